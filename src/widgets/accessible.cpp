#include "widgets/accessible.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace talvoren {
namespace {

AccessibleEventWatcher& watcher() {
  static AccessibleEventWatcher current;
  return current;
}

QHash<const QObject*, AccessibleTraits>& registry() {
  static QHash<const QObject*, AccessibleTraits> traits;
  return traits;
}

// A widget described by its traits, looked up on every question so that a
// later description counts and a gone widget answers nothing.
class TraitsInterface : public QAccessibleWidget {
 public:
  explicit TraitsInterface(QWidget* widget) : QAccessibleWidget(widget, registry().value(widget).role) {}

  QAccessible::Role role() const override {
    const auto it = registry().constFind(object());
    return it == registry().constEnd() ? QAccessibleWidget::role() : it->role;
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    if (role() == QAccessible::Dialog) state.modal = true;
    if (role() == QAccessible::StaticText || role() == QAccessible::Heading) state.readOnly = true;
    if (role() == QAccessible::ProgressBar) state.busy = true;
    if (auto* button = qobject_cast<QAbstractButton*>(widget()); button && button->isCheckable()) {
      state.checkable = true;
      state.checked = button->isChecked();
    }
    return state;
  }

  // A button keeps its press for the reader's "click".
  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (qobject_cast<QAbstractButton*>(widget())) names.prepend(pressAction());
    return names;
  }
  void doAction(const QString& name) override {
    auto* button = qobject_cast<QAbstractButton*>(widget());
    if (button && name == pressAction() && button->isEnabled())
      button->click();
    else
      QAccessibleWidget::doAction(name);
  }

  QString text(QAccessible::Text t) const override {
    const auto it = registry().constFind(object());
    if (it == registry().constEnd()) return QAccessibleWidget::text(t);
    switch (t) {
      case QAccessible::Name:
        if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
        return it->name ? it->name() : QString();
      case QAccessible::Description:
        if (it->description) return it->description();
        return QAccessibleWidget::text(t);
      case QAccessible::Value:
        return it->value ? it->value() : QString();
      default:
        return QAccessibleWidget::text(t);
    }
  }
};

QAccessibleInterface* traitsFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !registry().contains(object)) return nullptr;
  return new TraitsInterface(static_cast<QWidget*>(object));
}

}  // namespace

void installAccessibleInterfaces() {
  static const bool installed = [] {
    QAccessible::installFactory(traitsFactory);
    return true;
  }();
  Q_UNUSED(installed);
}

void setAccessibleTraits(QWidget* widget, AccessibleTraits traits) {
  installAccessibleInterfaces();
  const bool first = !registry().contains(widget);
  registry().insert(widget, std::move(traits));
  if (!first) return;
  QObject::connect(widget, &QObject::destroyed, [widget] { registry().remove(widget); });
  // An event sent while the widget was being made may have made it a plain
  // interface already; that one goes, and the next question makes this one.
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget);
  if (made && !dynamic_cast<TraitsInterface*>(made)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void notifyTextChanged(QWidget* widget) {
  QAccessibleEvent changed(widget, QAccessible::NameChanged);
  sendAccessibleEvent(changed);
}

void sendAccessibleEvent(QAccessibleEvent& event) {
  if (watcher()) watcher()(event);
  QAccessible::updateAccessibility(&event);
}

AccessibleEventWatcher setAccessibleEventWatcher(AccessibleEventWatcher next) {
  return std::exchange(watcher(), std::move(next));
}

QAccessible::Role accessibleTextRole(TextRole role) {
  switch (role) {
    case TextRole::displayLarge:
    case TextRole::displayMedium:
    case TextRole::displaySmall:
    case TextRole::headlineLarge:
    case TextRole::headlineMedium:
    case TextRole::headlineSmall:
    case TextRole::titleLarge:
    case TextRole::dialogTitle:
      return QAccessible::Heading;
    default:
      return QAccessible::StaticText;
  }
}

QString accessibleRowText(const QString& title, const QString& subtitle) {
  if (subtitle.isEmpty()) return title;
  return title + QStringLiteral(", ") + QString(subtitle).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void setIconButtonText(QAbstractButton* button, const QString& text) {
  button->setToolTip(text);
  button->setAccessibleName(text);
}

void makeRadioGroup(QButtonGroup* group) {
  group->setExclusive(true);
  const QList<QAbstractButton*> buttons = group->buttons();
  auto tabStop = [group] {
    const QList<QAbstractButton*> all = group->buttons();
    QAbstractButton* stop = group->checkedButton() ? group->checkedButton() : all.value(0);
    for (QAbstractButton* b : all) b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QAbstractButton* button : buttons) {
    button->setCheckable(true);
    setAccessibleTraits(button, {QAccessible::RadioButton, [button] { return QString(button->text()).remove(u'&'); }});
    QObject::connect(button, &QAbstractButton::toggled, group, tabStop);
  }
  tabStop();
}

namespace {

// The window's voice: a notification that a screen reader reads when it
// appears. Over AT-SPI an alert event reaches no reader and a changed name is
// read for nothing but the focused object, while a notification that is
// shown is read once, wherever the focus is; so every announced text is
// given to this one object, which appears with it and goes again after a
// while. It paints nothing and takes neither the mouse nor the focus.
class Announcer : public QWidget {
 public:
  static constexpr int kShownMs = 8000;

  explicit Announcer(QWidget* window) : QWidget(window) {
    // Found again by this name (the class has no meta-object of its own).
    setObjectName(QStringLiteral("announcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
    setAccessibleTraits(this, {QAccessible::Notification, [this] { return text_; }});
    gone_.setSingleShot(true);
    connect(&gone_, &QTimer::timeout, this, [this] {
      hide();
      text_.clear();
    });
  }

  static Announcer* of(QWidget* widget) {
    if (QWidget* found = announcerOf(widget)) return static_cast<Announcer*>(found);
    return new Announcer(widget->window());
  }

  void say(const QString& text) {
    text_ = text;
    // Shown again for each text, and the appearance told once, here (the
    // toolkit's own word of it is held back).
    withoutAccessibleEvents(this, [this] {
      hide();
      show();
    });
    lower();
    gone_.start(kShownMs);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    sendAccessibleEvent(shown);
  }

 private:
  QString text_;
  QTimer gone_;
};

}  // namespace

void announce(QWidget* widget) {
  if (!widget || !widget->isVisible()) return;
  notifyTextChanged(widget);
  // Readers on other platforms take the alert itself.
  QAccessibleEvent alert(widget, QAccessible::Alert);
  sendAccessibleEvent(alert);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  const QString text = iface ? iface->text(QAccessible::Name).simplified() : QString();
  if (!text.isEmpty()) announceText(widget, text);
}

namespace {

// The object whose events are being dropped and the handler that was in
// place before.
const QObject* quietObject = nullptr;
QAccessible::UpdateHandler outerHandler = nullptr;

void dropQuietEvents(QAccessibleEvent* event) {
  if (quietObject && event->object() == quietObject) return;
  // Everything else goes on as if this handler were not there.
  QAccessible::installUpdateHandler(outerHandler);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(&dropQuietEvents);
}

}  // namespace

void withoutAccessibleEvents(const QObject* object, const std::function<void()>& change) {
  if (quietObject) {  // one at a time; an inner call only runs its change
    change();
    return;
  }
  quietObject = object;
  outerHandler = QAccessible::installUpdateHandler(&dropQuietEvents);
  change();
  QAccessible::installUpdateHandler(outerHandler);
  outerHandler = nullptr;
  quietObject = nullptr;
}

void renewAccessibleIdentity(QObject* object) {
  QAccessibleInterface* iface = object ? QAccessible::queryAccessibleInterface(object) : nullptr;
  if (iface) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

void announceText(QWidget* near, const QString& text) {
  if (!near || text.isEmpty()) return;
  Announcer::of(near)->say(text);
}

QWidget* announcerOf(QWidget* widget) {
  if (!widget) return nullptr;
  return widget->window()->findChild<QWidget*>(QStringLiteral("announcer"), Qt::FindDirectChildrenOnly);
}

}  // namespace talvoren
