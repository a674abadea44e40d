/*
 * Lets a screen reader walk the transcript's painted rows. A factory, installed once, builds a
 * TranscriptAccessible for each TranscriptView. That list interface reports one child per line,
 * then the editor while it is visible. part() makes each TranscriptPart on first request and keeps
 * its registered id by row and kind, so later requests return the same object. A part holds only a
 * guarded view pointer, its row and its kind, and reads the view afresh on every question. The ids
 * are deleted when the list interface is destroyed.
 */
#include "screens/records/transcript_accessible.h"

#include <QMenu>
#include <QPointer>
#include <QTextEdit>
#include <QWindow>

#include "screens/records/recording_player.h"
#include "screens/records/transcript_view.h"
#include "texts/app_strings.h"
#include "texts/app_strings_access.h"

namespace talvoren {

namespace {

using Part = TranscriptAccessible::Part;

// One painted part of the transcript. It reads the view on every question,
// so it stays right while lines are edited, relabelled or swapped; a row
// that has gone answers as invalid.
class TranscriptPart : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  TranscriptPart(TranscriptView* view, int row, Part kind) : view_(view), row_(row), kind_(kind) {}

  // view_ goes null when the view is destroyed. part() never makes a negative row, so the upper
  // bound is the only row check needed.
  bool isValid() const override { return view_ && row_ < view_->lineCount(); }
  QObject* object() const override { return nullptr; }
  // Parts have no QObject, so the toolkit knows them only by registered id; their window is the
  // view's top-level window handle.
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }

  // Going through part() hands back the cached line object, so parent() and child() agree on
  // identity.
  QAccessibleInterface* parent() const override {
    if (!view_) return nullptr;
    if (kind_ == Part::line) return QAccessible::queryAccessibleInterface(view_.data());
    return owner()->part(row_, Part::line);
  }
  // Only line parts have children: the speaker at index 0 and the time at index 1.
  int childCount() const override { return kind_ == Part::line && isValid() ? 2 : 0; }
  QAccessibleInterface* child(int index) const override {
    if (kind_ != Part::line || !isValid()) return nullptr;
    if (index == 0) return owner()->part(row_, Part::speaker);
    if (index == 1) return owner()->part(row_, Part::time);
    return nullptr;
  }
  // A pointer comparison works because part() returns the same object for the same row and kind.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < childCount(); ++i)
      if (this->child(i) == child) return i;
    return -1;
  }
  // x and y are screen coordinates, matching rect(), which maps to global.
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (child(i)->rect().contains(x, y)) return child(i);
    return nullptr;
  }

  QAccessible::Role role() const override {
    switch (kind_) {
      case Part::line:
        return QAccessible::ListItem;
      case Part::speaker:
        // With generic names the label is only a label.
        return view_ && view_->genericNames() ? QAccessible::StaticText : QAccessible::ComboBox;
      case Part::time:
        return QAccessible::StaticText;
    }
    return QAccessible::NoRole;
  }

  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    const TranscriptLine& line = view_->lines()[static_cast<size_t>(row_)];
    switch (kind_) {
      case Part::line:
        if (t == QAccessible::Name) return transcriptLineName(*view_, row_);
        return {};
      case Part::speaker:
        // With generic names the speaker is read as plain text. Otherwise it acts as a combo box,
        // whose name is the choice prompt and whose value is the current speaker.
        if (view_->genericNames()) return t == QAccessible::Name ? view_->shownSpeaker(row_) : QString();
        if (t == QAccessible::Name) return SA::speakerChoice();
        if (t == QAccessible::Value) return view_->shownSpeaker(row_);
        return {};
      case Part::time:
        return t == QAccessible::Name ? formatMinutesSeconds(line.startMs) : QString();
    }
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  // A line covers its whole row. The speaker rect is split: the bottom timeLineHeight pixels hold
  // the time and the rest holds the label. For example, a 40-pixel speaker rect with a 16-pixel
  // time line gives the label the top 24 pixels.
  QRect rect() const override {
    if (!isValid()) return {};
    QRect local = view_->rowRect(row_);
    const QRect speaker = view_->speakerRect(row_);
    const int labelHeight = speaker.height() - view_->timeLineHeight();
    if (kind_ == Part::speaker) local = speaker.adjusted(0, 0, 0, -view_->timeLineHeight());
    if (kind_ == Part::time) local = speaker.adjusted(0, labelHeight, 0, 0);
    return QRect(view_->mapToGlobal(local.topLeft()), local.size());
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    if (!view_->isVisible()) s.invisible = true;
    const QRect shown = view_->visibleRegion().boundingRect();
    // A row whose rect misses the bounding box of the view's visible region is reported offscreen.
    if (!shown.intersects(view_->rowRect(row_))) s.offscreen = true;
    if (kind_ == Part::line) {
      s.focusable = true;
      s.selectable = true;
      // A line counts as selected while the editor sits on it. A speaker counts as expanded while
      // the speaker menu is open on its row.
      s.selected = view_->editorRow() == row_;
      s.focused = view_->focusedRow() == row_;
      s.multiLine = view_->lines()[static_cast<size_t>(row_)].text.contains(u'\n');
    } else if (kind_ == Part::speaker && !view_->genericNames()) {
      s.hasPopup = true;
      s.expandable = true;
      s.expanded = view_->menuRow() == row_;
    } else {
      s.readOnly = true;
    }
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The action interface is the only extra interface offered.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }

  QStringList actionNames() const override {
    if (!isValid()) return {};
    if (kind_ == Part::line) return {setFocusAction()};
    if (kind_ == Part::speaker && !view_->genericNames()) return {showMenuAction(), pressAction()};
    return {};
  }
  void doAction(const QString& name) override {
    if (!isValid()) return;
    if (kind_ == Part::line && name == setFocusAction()) view_->focusLine(row_);
    // Both speaker actions focus the row first and then open the speaker menu on it.
    if (kind_ == Part::speaker && (name == showMenuAction() || name == pressAction())) {
      view_->focusLine(row_);
      view_->openSpeakerMenu(row_);
    }
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    // These keys are only reported to the screen reader; nothing here binds them.
    if (kind_ == Part::speaker && name == showMenuAction()) return {QStringLiteral("Shift+F10"), QStringLiteral("Menu")};
    return {};
  }

 private:
  // The factory makes the view's own interface, so the cast holds once install() has run.
  TranscriptAccessible* owner() const {
    return static_cast<TranscriptAccessible*>(QAccessible::queryAccessibleInterface(view_.data()));
  }

  QPointer<TranscriptView> view_;
  int row_;
  Part kind_;
};

// Matching on the class name and returning null for anything else leaves other widgets to the
// toolkit's other factories.
QAccessibleInterface* makeTranscriptAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("talvoren::TranscriptView") && object && object->isWidgetType())
    return new TranscriptAccessible(static_cast<TranscriptView*>(object));
  return nullptr;
}

}  // namespace

TranscriptAccessible::TranscriptAccessible(TranscriptView* view) : QAccessibleWidget(view, QAccessible::List) {}

// Part ids were registered with the toolkit, which holds the objects, so they are removed from its
// registry here.
TranscriptAccessible::~TranscriptAccessible() {
  for (const QAccessible::Id id : std::as_const(parts_)) QAccessible::deleteAccessibleInterface(id);
}

void TranscriptAccessible::install() {
  // The function-local static runs installFactory once, even when install() is called many times
  // or from several threads.
  static const bool installed = [] {
    QAccessible::installFactory(&makeTranscriptAccessible);
    return true;
  }();
  (void)installed;
}

TranscriptView* TranscriptAccessible::view() const { return static_cast<TranscriptView*>(widget()); }

QAccessibleInterface* TranscriptAccessible::part(int row, Part kind) const {
  if (row < 0) return nullptr;
  // Three kinds fit in steps of four. Row 3's speaker (kind 1) has key 3*4+1 = 13, and its time
  // has key 14.
  const qint64 key = static_cast<qint64>(row) * 4 + static_cast<int>(kind);
  if (const auto it = parts_.constFind(key); it != parts_.constEnd()) return QAccessible::accessibleInterface(*it);
  auto* made = new TranscriptPart(view(), row, kind);
  // The registered id is kept so that later lookups return this object rather than a new one.
  parts_.insert(key, QAccessible::registerAccessibleInterface(made));
  return made;
}

int TranscriptAccessible::childCount() const {
  const TranscriptView* v = view();
  // The editor counts as the last child only while it is visible relative to the view.
  return v->lineCount() + (v->editor()->isVisibleTo(v) ? 1 : 0);
}

QAccessibleInterface* TranscriptAccessible::child(int index) const {
  const TranscriptView* v = view();
  if (index < 0) return nullptr;
  if (index < v->lineCount()) return part(index, Part::line);
  if (index == v->lineCount() && v->editor()->isVisibleTo(v)) return QAccessible::queryAccessibleInterface(v->editor());
  return nullptr;
}

int TranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const {
  if (!child) return -1;
  const TranscriptView* v = view();
  // The editor's index is lineCount, the same slot child() gives it.
  if (child->object() == v->editor()) return v->editor()->isVisibleTo(v) ? v->lineCount() : -1;
  for (auto it = parts_.constBegin(); it != parts_.constEnd(); ++it) {
    if (QAccessible::accessibleInterface(it.value()) != child) continue;
    // Speaker and time parts are children of their line, not of the list. Cached rows beyond the
    // current line count also answer -1.
    if (it.key() % 4 != static_cast<int>(Part::line)) return -1;
    const int row = static_cast<int>(it.key() / 4);
    return row < v->lineCount() ? row : -1;
  }
  return -1;
}

QAccessibleInterface* TranscriptAccessible::focusChild() const {
  const TranscriptView* v = view();
  // Only the editor is reported here; a focused row shows up through its own focused state.
  if (v->editor()->hasFocus()) return QAccessible::queryAccessibleInterface(v->editor());
  return nullptr;
}

QString TranscriptAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) {
    const QString own = QAccessibleWidget::text(t);
    // If no accessible name is set on the widget, the list falls back to the transcript label.
    return own.isEmpty() ? S::transcript() : own;
  }
  return QAccessibleWidget::text(t);
}

QString transcriptLineName(const TranscriptView& view, int row) {
  if (row < 0 || row >= view.lineCount()) return {};
  const TranscriptLine& line = view.lines()[static_cast<size_t>(row)];
  // For example, the result is the shown speaker, then ", ", then the formatted start, then ": "
  // and the text with its whitespace runs and line breaks collapsed to single spaces. Empty text
  // drops the colon part.
  QString name = view.shownSpeaker(row) + QStringLiteral(", ") + formatMinutesSeconds(line.startMs);
  const QString text = line.text.simplified();
  if (!text.isEmpty()) name += QStringLiteral(": ") + text;
  return name;
}

}  // namespace talvoren
