// The painted shared widgets as assistive technology gets them: a role and
// the text they show, read afresh after a change; dialogs named by their
// titles; snack bars and error lines announced as they appear.

#include "widgets/accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "screens/clients/avatar.h"
#include "screens/dashboard/dashboard_parts.h"
#include "screens/dashboard/sparkline.h"
#include "support/accessibility_audit.h"
#include "support/announcements.h"
#include "support/event_wait.h"
#include "texts/app_strings.h"
#include "widgets/choice_dialog.h"
#include "widgets/divider.h"
#include "widgets/scrim_dialog.h"
#include "widgets/segmented_buttons.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/status_badge.h"
#include "widgets/styled_text.h"
#include "widgets/theme_fixture.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using talvoren::test::accessibilityProblems;
using talvoren::test::pumpEvents;

namespace {

// Both helpers go through Qt's accessibility factory. nameOf dereferences the result, so it only
// works on objects Qt can give an interface.
QAccessibleInterface* iface(QObject* object) { return QAccessible::queryAccessibleInterface(object); }
QString nameOf(QObject* object) { return iface(object)->text(QAccessible::Name); }

// Every event the program raises, while it lives.
class EventLog {
 public:
  // One raised event. count matches by type and object only; child is kept but never compared.
  struct Entry {
    QAccessible::Event type;
    QObject* object;
    int child;
  };
  // setAccessibleEventWatcher installs the recording hook and returns the watcher it replaced,
  // which the destructor puts back. This lets logs nest and stops recording when a log leaves
  // scope. The hook captures this, so a log must stay where it was built while it is installed.
  EventLog() {
    previous_ = setAccessibleEventWatcher([this](QAccessibleEvent& e) { entries.append({e.type(), e.object(), e.child()}); });
  }
  ~EventLog() { setAccessibleEventWatcher(previous_); }
  int count(QAccessible::Event type, QObject* object) const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [&](const Entry& e) { return e.type == type && e.object == object; }));
  }
  QList<Entry> entries;

 private:
  AccessibleEventWatcher previous_;
};

// Each test builds its widgets into one window with a vertical layout under the light theme. add
// returns the widget with its own type so the test can keep using it, and show pumps events so
// painting and accessibility updates settle before the checks.
class AccessibleWidgets : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window_.resize(640, 480);
    new QVBoxLayout(&window_);
  }
  template <typename W>
  W* add(W* widget) {
    window_.layout()->addWidget(widget);
    return widget;
  }
  void show() {
    window_.show();
    pumpEvents(10);
  }
  QWidget window_;
};

// Each shared widget must map to a role by what it shows. A dialogTitle label and a headlineSmall
// StyledText read as headings and other text as static text. Avatars read as graphics named by
// their letter, the spinner as a progress bar named by the in-progress string, and the divider as
// a separator with no name. The window audit must then report nothing.
TEST_F(AccessibleWidgets, PaintedWidgetsHaveARoleAndTheTextTheyShow) {
  auto* body = add(new ThemedLabel(QStringLiteral("No clients yet."), TextRole::bodySmall));
  auto* title = add(new ThemedLabel(QStringLiteral("Delete?"), TextRole::dialogTitle));
  auto* styled = add(new StyledText(QStringLiteral("12"), TextLook{.role = TextRole::bodyLarge, .size = 46}));
  auto* heading = add(new StyledText(QStringLiteral("Today"), TextLook{.role = TextRole::headlineSmall}));
  auto* badge = add(new StatusBadge(QStringLiteral("waiting")));
  auto* avatar = add(new Avatar(13));
  avatar->setLetter(QStringLiteral("K"));
  auto* letter = add(new LetterAvatar(QStringLiteral("J"), 13));
  auto* spinner = add(new Spinner);
  auto* divider = add(new Divider);
  show();
  const struct {
    QWidget* widget;
    QAccessible::Role role;
    QString name;
  } cases[] = {
      {body, QAccessible::StaticText, QStringLiteral("No clients yet.")},
      {title, QAccessible::Heading, QStringLiteral("Delete?")},
      {styled, QAccessible::StaticText, QStringLiteral("12")},
      {heading, QAccessible::Heading, QStringLiteral("Today")},
      {badge, QAccessible::StaticText, clientStatusLabel(QStringLiteral("waiting"))},
      {avatar, QAccessible::Graphic, QStringLiteral("K")},
      {letter, QAccessible::Graphic, QStringLiteral("J")},
      {spinner, QAccessible::ProgressBar, S::a11yInProgress()},
      {divider, QAccessible::Separator, QString()},
  };
  for (const auto& c : cases) {
    // The class name tags any failure with the widget it came from.
    SCOPED_TRACE(c.widget->metaObject()->className());
    EXPECT_EQ(iface(c.widget)->role(), c.role);
    EXPECT_EQ(nameOf(c.widget), c.name);
  }
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
}

// The log starts after show, so only the changes below are counted. Each text or status change
// must raise exactly one NameChanged for its widget, and switching the label to titleLarge turns
// it into a heading without adding a second one.
TEST_F(AccessibleWidgets, ATextReadsItsNewTextAndTellsThatItChanged) {
  auto* label = add(new ThemedLabel(QStringLiteral("Saving…"), TextRole::bodySmall));
  auto* styled = add(new StyledText(QStringLiteral("…"), TextLook{}));
  auto* badge = add(new StatusBadge(QStringLiteral("active")));
  show();
  EventLog log;
  label->setText(QStringLiteral("Saved"));
  styled->setText(QStringLiteral("3"));
  badge->setStatus(QStringLiteral("ended"));
  label->setRole(TextRole::titleLarge);
  EXPECT_EQ(nameOf(label), QStringLiteral("Saved"));
  EXPECT_EQ(iface(label)->role(), QAccessible::Heading);
  EXPECT_EQ(nameOf(styled), QStringLiteral("3"));
  EXPECT_EQ(nameOf(badge), clientStatusLabel(QStringLiteral("ended")));
  for (QObject* changed : {static_cast<QObject*>(label), static_cast<QObject*>(styled), static_cast<QObject*>(badge)})
    EXPECT_EQ(log.count(QAccessible::NameChanged, changed), 1);
  // An elided single line still reads whole.
  label->setWordWrap(false);
  label->setText(QStringLiteral("A text far too long for the narrow room it is given here"));
  label->setFixedWidth(40);
  ASSERT_TRUE(label->isElided());
  EXPECT_EQ(nameOf(label), QStringLiteral("A text far too long for the narrow room it is given here"));
}

// The name is the shared hint string, while the description lists the counts in order. After
// S::setKo the description comes back in the other language at once, so it is built when read, not
// when the counts are set.
TEST_F(AccessibleWidgets, TheSparklineIsAChartThatReadsItsCounts) {
  auto* line = add(new Sparkline);
  line->setCounts({0, 2, 5});
  show();
  EXPECT_EQ(iface(line)->role(), QAccessible::Chart);
  EXPECT_EQ(nameOf(line), S::dashActivityHint());
  EXPECT_EQ(iface(line)->text(QAccessible::Description), QStringLiteral("Sessions per week, oldest first: 0, 2, 5"));
  S::setKo(true);
  EXPECT_EQ(iface(line)->text(QAccessible::Description), QString::fromUtf8("주별 상담 기록(오래된 주부터): 0, 2, 5"));
}

// accessibleRowText joins the title and subtitle with a comma and a space and turns the subtitle's
// line break into a space. With no subtitle the title stands alone.
TEST_F(AccessibleWidgets, ARowsTextHasItsSubtitle) {
  EXPECT_EQ(accessibleRowText(QStringLiteral("Kim"), QStringLiteral("3 records\nActive")),
            QStringLiteral("Kim, 3 records Active"));
  EXPECT_EQ(accessibleRowText(QStringLiteral("Kim"), QString()), QStringLiteral("Kim"));
}

// setIconButtonText gives a button with no visible text both its accessible name and its tooltip
// from one string, so the audit finds nothing to flag.
TEST_F(AccessibleWidgets, AnIconButtonIsNamedByItsTooltip) {
  auto* button = add(new QPushButton);
  setIconButtonText(button, S::darkModeOff());
  show();
  EXPECT_EQ(nameOf(button), S::darkModeOff());
  EXPECT_EQ(button->toolTip(), S::darkModeOff());
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
}

// The group carries the name set on it, each segment reads as a radio button, and only the current
// one reports checked. Clicking the segment already chosen must leave it checked and current,
// unlike a plain checkable button, which would toggle off.
TEST_F(AccessibleWidgets, SegmentsAreRadioButtonsInANamedGroupWithTheChosenChecked) {
  auto* segments = add(new SegmentedButtons({QStringLiteral("100"), QStringLiteral("112"), QStringLiteral("125")}));
  segments->setAccessibleName(S::textScale());
  show();
  segments->setCurrent(1);
  EXPECT_EQ(iface(segments)->role(), QAccessible::Grouping);
  EXPECT_EQ(nameOf(segments), S::textScale());
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* segment = iface(segments->button(i));
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    EXPECT_EQ(bool(segment->state().checked), i == 1) << i;
  }
  // Pressing the chosen one keeps it chosen.
  segments->button(1)->click();
  EXPECT_TRUE(segments->button(1)->isChecked());
  EXPECT_EQ(segments->current(), 1);
}

// Opening raises one DialogStart and done raises one DialogEnd for the dialog object; the title
// becomes the name and the message the description. Pending events run after done, before the next
// dialog opens.
TEST_F(AccessibleWidgets, AnInAppDialogIsAModalDialogNamedByItsTitle) {
  show();
  EventLog log;
  auto* dialog = new ScrimDialog(&window_);
  dialog->setTitle(QStringLiteral("Delete?"));
  dialog->setMessage(QStringLiteral("This client will be deleted."));
  dialog->addAction(QStringLiteral("Cancel"), ButtonKind::text, 0);
  dialog->open();
  QAccessibleInterface* shown = iface(dialog);
  EXPECT_EQ(shown->role(), QAccessible::Dialog);
  EXPECT_TRUE(shown->state().modal);
  EXPECT_EQ(shown->text(QAccessible::Name), QStringLiteral("Delete?"));
  EXPECT_EQ(shown->text(QAccessible::Description), QStringLiteral("This client will be deleted."));
  EXPECT_EQ(log.count(QAccessible::DialogStart, dialog), 1);
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
  dialog->done(0);
  EXPECT_EQ(log.count(QAccessible::DialogEnd, dialog), 1);
  pumpEvents(5);

  // A progress dialog has no title: it is named by its line.
  auto* progress = new ProgressDialog(&window_, QStringLiteral("Looking for your phone…"));
  // With no title, the progress dialog's name follows its text, and setText renames it.
  progress->open();
  EXPECT_EQ(nameOf(progress), QStringLiteral("Looking for your phone…"));
  progress->setText(QStringLiteral("Opening…"));
  EXPECT_EQ(nameOf(progress), QStringLiteral("Opening…"));
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
  progress->done(0);
}

// Fourteen Tab presses each start from whatever has focus. Every stop must be a push button, never
// the scroll area itself, and an entry reached must lie fully inside the viewport. The first
// thirteen stops, sorted, must equal the entries plus Cancel, so each is visited once per round in
// whatever order.
TEST_F(AccessibleWidgets, TabInAChoiceDialogStopsOnlyAtItsButtons) {
  show();
  QApplication::setActiveWindow(&window_);
  QStringList entries;
  for (int i = 0; i < 12; ++i) entries << QStringLiteral("Start · 2026.04.%1 09:05").arg(i + 1, 2, 10, QLatin1Char('0'));
  auto* dialog = new ChoiceDialog(&window_, QStringLiteral("Pick a point to roll back to"), entries);
  dialog->addAction(QStringLiteral("Cancel"), ButtonKind::text, ScrimDialog::kNoAnswer);
  dialog->open();
  pumpEvents(10);
  auto* area = dialog->findChild<QScrollArea*>();
  ASSERT_NE(area, nullptr);
  QStringList stops;
  for (int i = 0; i < 14; ++i) {
    // The key goes synchronously to the widget focused now, so each press starts from where the
    // last one left the keyboard.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, area);
    auto* button = qobject_cast<QPushButton*>(now);
    ASSERT_NE(button, nullptr) << now->metaObject()->className();
    stops << button->text();
    // The entry the keyboard is on is scrolled into view.
    if (area->widget()->isAncestorOf(button)) {
      // The button's rectangle is mapped into viewport coordinates. Containment means it is wholly
      // visible, not just touching the edge.
      const QRect inView(button->mapTo(area->viewport(), QPoint(0, 0)), button->size());
      EXPECT_TRUE(area->viewport()->rect().contains(inView)) << button->text().toStdString();
    }
  }
  // Thirteen stops: each entry and Cancel once, then round again.
  QStringList once = stops.mid(0, 13);
  once.sort();
  QStringList expected = entries + QStringList{QStringLiteral("Cancel")};
  expected.sort();
  EXPECT_EQ(once, expected);
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
  dialog->done(ScrimDialog::kNoAnswer);
}

// Orca reads neither an alert event nor a new name of an object without the
// focus; it reads a notification that appears. Each snack bar is handed to
// one as it shows, once, and the focus stays on the field being typed in.
TEST_F(AccessibleWidgets, ASnackBarIsReadOutOnceAsItAppearsAndTheFocusStaysWhereItWas) {
  // The field keeps the focus throughout, so the reading has to come from a separate notification
  // widget that never takes it.
  auto* field = add(new QLineEdit);
  field->setAccessibleName(QStringLiteral("Chief complaint"));
  show();
  QApplication::setActiveWindow(&window_);
  field->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(talvoren::test::waitUntil([field] { return field->hasFocus(); }));
  EventLog log;
  talvoren::test::AnnouncementSpy spy;
  SnackBarHost* host = SnackBarHost::of(&window_);
  // Two shows in a row: the first is displayed and read, and the second waits in the host's queue.
  // The name, the alert count and the spoken lines therefore reflect only the first.
  host->show(QStringLiteral("Saved."));
  host->show(QStringLiteral("Import done — 3 new records added"));
  EXPECT_EQ(iface(host)->role(), QAccessible::AlertMessage);
  EXPECT_EQ(nameOf(host), QStringLiteral("Saved."));
  EXPECT_EQ(log.count(QAccessible::Alert, host), 1);
  EXPECT_EQ(spy.spoken(), QStringList{QStringLiteral("Saved.")});
  // announcerOf returns the window's notification widget that carries the spoken text. NoFocus
  // keeps it from pulling the keyboard off the field.
  QWidget* voice = announcerOf(&window_);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(iface(voice)->role(), QAccessible::Notification);
  EXPECT_EQ(voice->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(accessibilityProblems(&window_), QStringList{});
  // The queued one is read when its turn comes, not before.
  host->dismissCurrent();
  // Dismissing brings the queued message up, which raises a second alert and gives the announcer
  // its text as its name.
  EXPECT_EQ(nameOf(host), QStringLiteral("Import done — 3 new records added"));
  EXPECT_EQ(log.count(QAccessible::Alert, host), 2);
  EXPECT_EQ(spy.spoken(), (QStringList{"Saved.", "Import done — 3 new records added"}));
  EXPECT_EQ(nameOf(voice), QStringLiteral("Import done — 3 new records added"));
  EXPECT_TRUE(field->hasFocus());
  // With nothing left in the queue, dismissing speaks nothing more.
  host->dismissCurrent();
  EXPECT_EQ(spy.spoken().size(), 2);
}

// announce does nothing for a hidden widget, neither the Alert event nor the spoken line. Once the
// label is shown, the same call raises one of each with the label's text.
TEST_F(AccessibleWidgets, AHiddenLineIsNotAnnounced) {
  auto* line = add(new ThemedLabel(QStringLiteral("Login failed."), TextRole::bodySmall));
  line->hide();
  show();
  EventLog log;
  talvoren::test::AnnouncementSpy spy;
  announce(line);
  EXPECT_EQ(log.count(QAccessible::Alert, line), 0);
  EXPECT_TRUE(spy.spoken().isEmpty());
  line->show();
  announce(line);
  EXPECT_EQ(log.count(QAccessible::Alert, line), 1);
  EXPECT_EQ(spy.spoken(), QStringList{QStringLiteral("Login failed.")});
}

}  // namespace
