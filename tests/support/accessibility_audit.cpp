#include "support/accessibility_audit.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QFocusFrame>
#include <QFrame>
#include <QStackedWidget>
#include <QMetaEnum>
#include <QTextDocument>
#include <QWidget>

#include <typeinfo>

#include "widgets/scrim_dialog.h"
#include "widgets/styled_text.h"
#include "widgets/themed_label.h"

namespace talvoren::test {
namespace {

constexpr int kMaxDepth = 64;  // a tree deeper than this loops back on itself

bool isInteractive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::Link:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::HotkeyField:
      return true;
    default:
      return false;
  }
}

bool isText(QAccessible::Role role) {
  switch (role) {
    case QAccessible::StaticText:
    case QAccessible::Heading:
    case QAccessible::Paragraph:
    case QAccessible::Note:
    case QAccessible::AlertMessage:
    case QAccessible::Notification:
      return true;
    default:
      return false;
  }
}

// Roles that say nothing of what the object is: AT-SPI shows them as
// "filler" or "panel".
bool isGeneric(QAccessible::Role role) {
  return role == QAccessible::NoRole || role == QAccessible::Client || role == QAccessible::Pane;
}

QString roleName(QAccessible::Role role) {
  const char* key = QMetaEnum::fromType<QAccessible::Role>().valueToKey(role);
  return key ? QString::fromLatin1(key) : QStringLiteral("0x%1").arg(int(role), 0, 16);
}

QString className(QAccessibleInterface* iface) {
  QObject* object = iface->object();
  return object ? QString::fromLatin1(object->metaObject()->className()) : QStringLiteral("(no object)");
}

QString normalized(QString text) {
  text.replace(QChar::LineSeparator, QLatin1Char(' '));
  text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
  text.replace(QChar::Nbsp, QLatin1Char(' '));
  return text.simplified();
}

// The text a widget shows: the program's painted texts, or a `text`
// property, as plain text; empty when it has none.
QString shownText(const QObject* object) {
  if (!object) return {};
  if (auto* label = qobject_cast<const ThemedLabel*>(object)) return normalized(label->text());
  if (auto* styled = qobject_cast<const StyledText*>(object)) return normalized(styled->text());
  const int index = object->metaObject()->indexOfProperty("text");
  if (index < 0) return {};
  const QVariant value = object->metaObject()->property(index).read(object);
  if (value.typeId() != QMetaType::QString) return {};
  QString text = value.toString();
  if (Qt::mightBeRichText(text)) {
    QTextDocument document;
    document.setHtml(text);
    text = document.toPlainText();
  }
  return normalized(text);
}

bool hasTextProperty(const QObject* object) {
  return object && (qobject_cast<const ThemedLabel*>(object) || qobject_cast<const StyledText*>(object) ||
                    object->metaObject()->indexOfProperty("text") >= 0);
}

// A widget that paints nothing of its own: a container, a spacer, a
// scroll area's viewport, the focus frame. The dynamic type, not the meta
// object, tells: a subclass without Q_OBJECT that paints has the class name
// of its base.
bool isPlainContainer(const QObject* object) {
  if (!object) return true;
  const std::type_info& type = typeid(*object);
  return type == typeid(QWidget) || type == typeid(QFrame) || type == typeid(QStackedWidget) ||
         type == typeid(QFocusFrame) || qobject_cast<const QAbstractScrollArea*>(object) != nullptr;
}

class Audit {
 public:
  QStringList problems;

  void walk(QAccessibleInterface* iface, const QStringList& path, int depth, bool inDialog = false) {
    if (!iface || !iface->isValid()) return;
    const QAccessible::State state = iface->state();
    if (state.invisible) return;  // nor is anything inside it seen
    if (auto* widget = qobject_cast<QWidget*>(iface->object()); widget && !widget->isVisible()) return;

    const QAccessible::Role role = iface->role();
    const QString name = normalized(iface->text(QAccessible::Name));
    QStringList here = path;
    here << (name.isEmpty() ? QStringLiteral("[%1]").arg(roleName(role)) : QStringLiteral("\"%1\"").arg(name));
    check(iface, role, name, state, here);
    // A frame or a border inside a dialog reaches a screen reader as a
    // window of its own, an inactive one whose controls it leaves unread.
    if (inDialog && (role == QAccessible::Window || role == QAccessible::Border))
      report(iface, role, here, QStringLiteral("a frame inside a dialog"));
    const bool dialogBelow = inDialog || role == QAccessible::Dialog || qobject_cast<ScrimDialog*>(iface->object());

    if (depth >= kMaxDepth) {
      report(iface, role, here, QStringLiteral("a tree deeper than %1 levels").arg(kMaxDepth));
      return;
    }
    const int count = iface->childCount();
    for (int i = 0; i < count; ++i) walk(iface->child(i), here, depth + 1, dialogBelow);
  }

 private:
  void report(QAccessibleInterface* iface, QAccessible::Role role, const QStringList& path, const QString& what) {
    problems << QStringLiteral("%1 (%2, %3) at %4").arg(what, roleName(role), className(iface),
                                                          path.join(QStringLiteral(" / ")));
  }

  void check(QAccessibleInterface* iface, QAccessible::Role role, const QString& name,
             const QAccessible::State& state, const QStringList& path) {
    QObject* object = iface->object();
    const QString value = normalized(iface->text(QAccessible::Value));
    const QString exposed = normalized(name + QLatin1Char(' ') + value);

    auto* dialog = qobject_cast<ScrimDialog*>(object);
    if (dialog || role == QAccessible::Dialog) {
      checkDialog(iface, role, name, dialog, path);
      return;
    }
    if (isInteractive(role)) {
      if (name.isEmpty()) report(iface, role, path, QStringLiteral("a control without a name"));
      return;
    }
    if (isText(role)) {
      QString shown = shownText(object);
      // A line cut by an ellipsis shows the start of the text it reads.
      if (shown.endsWith(QChar(0x2026))) shown = shown.chopped(1).trimmed();
      if (exposed.isEmpty() && (!hasTextProperty(object) || !shown.isEmpty()))
        report(iface, role, path, QStringLiteral("a text without its text"));
      else if (!shown.isEmpty() && !exposed.contains(shown))
        report(iface, role, path, QStringLiteral("a text that reads \"%1\" but shows \"%2\"").arg(exposed, shown));
      return;
    }
    if (!isGeneric(role)) return;
    if (state.focusable && qobject_cast<QAbstractScrollArea*>(object)) {
      // A stop of its own that a screen reader reads as nothing at all.
      if (name.isEmpty()) report(iface, role, path, QStringLiteral("a focusable scroll area without a name"));
    } else if (state.focusable) {
      report(iface, role, path, QStringLiteral("a focusable object without a role"));
      return;
    }
    if (!shownText(object).isEmpty()) {
      report(iface, role, path, QStringLiteral("a text without a role"));
      return;
    }
    if (iface->childCount() == 0 && !isPlainContainer(object))
      report(iface, role, path, QStringLiteral("a painted object without a role"));
  }

  void checkDialog(QAccessibleInterface* iface, QAccessible::Role role, const QString& name, ScrimDialog* dialog,
                   const QStringList& path) {
    if (role != QAccessible::Dialog) {
      report(iface, role, path, QStringLiteral("an in-app dialog that is not a dialog"));
      return;
    }
    QString title;
    if (dialog)
      title = normalized(dialog->title());
    else if (auto* widget = qobject_cast<QWidget*>(iface->object()))
      title = normalized(widget->windowTitle());
    if (name.isEmpty())
      report(iface, role, path, QStringLiteral("a dialog without a name"));
    else if (!title.isEmpty() && name != title)
      report(iface, role, path, QStringLiteral("a dialog named \"%1\", not by its title \"%2\"").arg(name, title));
  }
};

}  // namespace

QStringList accessibilityProblems(QWidget* root) {
  Audit audit;
  if (root && !root->isVisible()) {
    // Nothing hidden is seen, so nothing of it could be checked.
    audit.problems << QStringLiteral("the root %1 is not shown").arg(QString::fromLatin1(root->metaObject()->className()));
    return audit.problems;
  }
  QAccessibleInterface* iface = root ? QAccessible::queryAccessibleInterface(root) : nullptr;
  if (!iface) {
    audit.problems << QStringLiteral("no accessible interface for the root");
    return audit.problems;
  }
  audit.walk(iface, {}, 0);
  return audit.problems;
}

}  // namespace talvoren::test
