/*
 * Tests a dialog that is opened from any widget, covers that widget's whole window with a dimming
 * scrim and shows a centred card of title, message, body and action buttons. Each dialog sends its
 * answer once through `finished`, and the fixture's `twoActions` routes every answer into
 * `answers_` so tests can compare the full sequence. While dialogs are open, the window behind
 * gets no keys or shortcuts, and only the newest dialog reacts. `topmost` and `openDialogs` report
 * that stack. `ProgressDialog` builds on it as a dialog with a spinner that cannot be dismissed
 * and whose line is announced.
 */
#include "widgets/scrim_dialog.h"

#include "support/announcements.h"
#include "support/event_wait.h"
#include "widgets/spinner.h"
#include "widgets/theme_fixture.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

using namespace talvoren;
using talvoren::test::click;

namespace {

class ScrimDialogTest : public talvoren::test::ThemedTest {
 protected:
  // A light theme and an 800×600 shown window whose only child is a line edit at (10,10), which
  // serves both as an anchor for dialogs and as a target for keys.
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    field_ = new QLineEdit(window_.get());
    field_->setGeometry(10, 10, 200, 44);
    window_->show();
  }
  // The dialog is given `field_`, not the window, so each test also checks that it climbs to
  // `field_`'s window; Cancel answers 0 and Delete answers 1.
  ScrimDialog* twoActions() {
    auto* dialog = new ScrimDialog(field_);
    dialog->setTitle(QStringLiteral("Delete?"));
    dialog->setMessage(QStringLiteral("This cannot be undone."));
    dialog->addAction(QStringLiteral("Cancel"), ButtonKind::text, 0);
    dialog->addAction(QStringLiteral("Delete"), ButtonKind::danger, 1);
    QObject::connect(dialog, &ScrimDialog::finished, window_.get(), [this](int a) { answers_.append(a); });
    return dialog;
  }
  // Sends only a key press, with text just for Key_A so a line edit would type "a"; `sendEvent`
  // hands it straight to `target`, so the dialog has to stop it even though the field itself is
  // the receiver.
  static void key(QWidget* target, int k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, k == Qt::Key_A ? QStringLiteral("a") : QString());
    QApplication::sendEvent(target, &press);
  }

  // Before the window: a dialog still open when the window goes answers as it
  // is destroyed, and its answer lands here.
  QList<int> answers_;
  std::unique_ptr<QWidget> window_;
  QLineEdit* field_ = nullptr;
};

// (790, 590) lies in the 800×600 scrim well outside a centred card, so it must read darker than
// half the lightest surface's lightness.
TEST_F(ScrimDialogTest, CoversTheWindowAndCentresTheCard) {
  ScrimDialog* dialog = twoActions();
  dialog->open();
  EXPECT_EQ(dialog->parentWidget(), window_.get());
  EXPECT_EQ(dialog->geometry(), window_->rect());
  EXPECT_EQ(dialog->card()->geometry().center(), window_->rect().center());
  EXPECT_GE(dialog->card()->width(), ScrimDialog::kMinContentWidth + 2 * ScrimDialog::kPadding);
  EXPECT_EQ(ScrimDialog::topmost(field_), dialog);

  const QImage image = talvoren::test::grabImage(window_.get());
  const QColor scrim = QColor::fromRgb(image.pixel(790, 590));
  const QColor base = theme().scheme.surfaceContainerLowest;
  EXPECT_LT(scrim.lightness(), base.lightness() / 2);  // the window is dimmed
  const QRect card = dialog->card()->geometry();
  // Four pixels above the card's bottom edge is inside the card but below its text, so it shows
  // the card's own fill.
  EXPECT_EQ(QColor(image.pixel(card.center().x(), card.bottom() - 4)), theme().scheme.surfaceContainerHigh);

  // A resize of the window must carry both the scrim and the card's centre with it.
  window_->resize(500, 400);
  EXPECT_EQ(dialog->geometry(), window_->rect());
  EXPECT_EQ(dialog->card()->geometry().center(), window_->rect().center());
}

// The dialog does not vanish at once on answering: it is gone only after deferred deletes are
// delivered, so `QPointer` watches for that moment.
TEST_F(ScrimDialogTest, AnActionAnswersOnceAndTheDialogGoesAway) {
  QPointer<ScrimDialog> dialog = twoActions();
  dialog->open();
  dialog->actions().at(1)->click();
  dialog->done(0);  // too late: ignored
  EXPECT_EQ(answers_, QList<int>{1});
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(dialog.isNull());
}

// Expected trace: the scrim tap gives kNoAnswer; the fixed dialog ignores both the tap and Escape,
// so the list stays at one entry; `done(0)` appends 0; Escape on the escapable dialog appends
// kNoAnswer.
TEST_F(ScrimDialogTest, ATapOnTheScrimOrEscapeDismissesOnlyWhenAllowed) {
  ScrimDialog* dismissible = twoActions();
  dismissible->open();
  click(dismissible, dismissible->card()->geometry().center());  // on the card: nothing
  EXPECT_TRUE(answers_.isEmpty());
  click(dismissible, QPoint(3, 3));
  EXPECT_EQ(answers_, QList<int>{ScrimDialog::kNoAnswer});

  ScrimDialog* fixed = twoActions();
  fixed->setDismissible(false);
  fixed->open();
  click(fixed, QPoint(3, 3));
  key(fixed->actions().first(), Qt::Key_Escape);
  EXPECT_EQ(answers_.size(), 1);
  EXPECT_FALSE(fixed->isFinished());

  ScrimDialog* escapable = twoActions();
  // The fixed dialog is answered here so that its 0 sits between the two kNoAnswer entries in the
  // expected list.
  fixed->done(0);
  escapable->open();
  key(escapable->actions().first(), Qt::Key_Escape);
  EXPECT_EQ(answers_, (QList<int>{ScrimDialog::kNoAnswer, 0, ScrimDialog::kNoAnswer}));
}

// The shortcut event goes straight to the `QShortcut`, so a count of 0 shows the dialog blocks
// shortcuts at delivery, not only at key routing; after `done` the same event counts once.
TEST_F(ScrimDialogTest, TheWindowBehindGetsNoKeysOrShortcuts) {
  int shortcuts = 0;
  auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), window_.get());
  QObject::connect(shortcut, &QShortcut::activated, [&shortcuts] { ++shortcuts; });
  ScrimDialog* dialog = twoActions();
  dialog->open();

  key(field_, Qt::Key_A);
  EXPECT_TRUE(field_->text().isEmpty());
  QShortcutEvent event(QKeySequence(QStringLiteral("Ctrl+S")), false);
  QApplication::sendEvent(shortcut, &event);
  EXPECT_EQ(shortcuts, 0);

  dialog->done(0);
  key(field_, Qt::Key_A);
  EXPECT_EQ(field_->text(), QStringLiteral("a"));
  QApplication::sendEvent(shortcut, &event);
  EXPECT_EQ(shortcuts, 1);
}

// A scrim tap on the upper dialog answers only that one; the lower one stays open and becomes
// topmost.
TEST_F(ScrimDialogTest, OnlyTheNewestOfStackedDialogsTakesInput) {
  ScrimDialog* lower = twoActions();
  lower->open();
  ScrimDialog* upper = twoActions();
  upper->open();
  EXPECT_EQ(ScrimDialog::openDialogs(window_.get()), (QList<ScrimDialog*>{lower, upper}));
  click(upper, QPoint(3, 3));
  EXPECT_EQ(answers_, QList<int>{ScrimDialog::kNoAnswer});
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), lower);
  EXPECT_FALSE(lower->isFinished());
  // Answered here so no dialog is left open when the fixture's window is destroyed.
  lower->done(1);
}

// `exec` is called without `open`. The zero-delay click is queued, so it runs inside `exec`'s own
// event loop, and Delete's 1 is the value `exec` returns.
TEST_F(ScrimDialogTest, ExecWaitsForTheAnswer) {
  ScrimDialog* dialog = twoActions();
  QTimer::singleShot(0, dialog, [dialog] { dialog->actions().at(1)->click(); });
  EXPECT_EQ(dialog->exec(), 1);
}

TEST_F(ScrimDialogTest, ClosingTheWindowEndsTheDialogWithoutAnAnswer) {
  ScrimDialog* dialog = twoActions();
  // 42 is not a possible answer, so a value left unchanged would show that `finished` was never
  // sent.
  int answer = 42;
  QObject::connect(dialog, &ScrimDialog::finished, [&answer](int a) { answer = a; });
  dialog->open();
  answers_.clear();
  window_.reset();
  EXPECT_EQ(answer, ScrimDialog::kNoAnswer);
}

// A progress dialog cannot be dismissed, and its card keeps a fixed width of kWidth plus padding
// on both sides, however long the line. Answering it stops the spinner.
TEST_F(ScrimDialogTest, ProgressDialogIsFixedAndChangesItsLine) {
  auto* progress = new ProgressDialog(window_.get(), QStringLiteral("Looking for your phone…"));
  progress->open();
  EXPECT_FALSE(progress->isDismissible());
  EXPECT_TRUE(progress->spinner()->isVisible());
  EXPECT_TRUE(progress->spinner()->isAnimating());
  const QRect card = progress->card()->geometry();
  EXPECT_EQ(card.width(), ProgressDialog::kWidth + 2 * ScrimDialog::kPadding);
  progress->setText(QStringLiteral("Receiving… 1.5 / 12.0 MB"));
  EXPECT_EQ(progress->text(), QStringLiteral("Receiving… 1.5 / 12.0 MB"));
  EXPECT_EQ(progress->card()->geometry(), card);  // a longer line does not resize the card
  click(progress, QPoint(3, 3));
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), progress);
  progress->done(ScrimDialog::kNoAnswer);
  EXPECT_FALSE(progress->spinner()->isAnimating());
}

// Nothing in the dialog takes the focus that would say its line: the line
// is read out as the dialog appears and at each new step, not at each
// figure that counts up within a step.
TEST_F(ScrimDialogTest, AProgressLineIsReadOutAsItAppearsAndAtEachNewStep) {
  talvoren::test::AnnouncementSpy spy;
  auto* progress = new ProgressDialog(window_.get(), QStringLiteral("Looking for your phone…"));
  progress->open();
  // The announcement for the dialog appearing goes out only after events are processed.
  talvoren::test::pumpEvents(10);
  EXPECT_EQ(spy.spoken(), QStringList{QStringLiteral("Looking for your phone…")});
  // Of these five lines, only "1.5 / 12.0 MB" starts a new step. "2.0" and "12.0" only count
  // within it. The first "Merging sessions…" is a new step and its repeat is not, so three lines
  // are spoken in all.
  const char* lines[] = {"Receiving… 1.5 / 12.0 MB", "Receiving… 2.0 / 12.0 MB", "Receiving… 12.0 / 12.0 MB",
                         "Merging sessions…", "Merging sessions…"};
  for (const char* line : lines) progress->setText(QString::fromUtf8(line));
  EXPECT_EQ(spy.spoken(), (QStringList{"Looking for your phone…", "Receiving… 1.5 / 12.0 MB", "Merging sessions…"}));
  progress->done(ScrimDialog::kNoAnswer);
}

// A line that appears in the body, or a field that grows, fits the card
// again by itself, at the width the dialog keeps.
TEST_F(ScrimDialogTest, TheCardFollowsItsContent) {
  // The body has a 40px block above a hidden 30px line in a margin-free column, and its content
  // width is set to 360. Each pump lets the card lay itself out again.
  auto* dialog = new ScrimDialog(window_.get());
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* grower = new QWidget;
  grower->setFixedHeight(40);
  column->addWidget(grower);
  auto* line = new QWidget;
  line->setFixedHeight(30);
  line->hide();
  column->addWidget(line);
  dialog->setBody(body);
  dialog->setContentWidth(360);
  dialog->open();
  talvoren::test::pumpEvents(20);
  const QRect before = dialog->card()->geometry();

  line->show();
  talvoren::test::pumpEvents(20);
  const QRect withLine = dialog->card()->geometry();
  // At least 30, not exactly, since the column's spacing can appear together with the line.
  EXPECT_GE(withLine.height(), before.height() + 30);
  EXPECT_EQ(withLine.width(), before.width());
  EXPECT_EQ(withLine.center(), window_->rect().center());

  grower->setFixedHeight(140);
  talvoren::test::pumpEvents(20);
  // A growth of exactly 100px in the block's fixed height must come straight through to the card's
  // height.
  EXPECT_EQ(dialog->card()->height(), withLine.height() + 100);

  line->hide();
  talvoren::test::pumpEvents(20);
  // Hiding the line removes everything it added: for example, before 200 and withLine 236 give 336
  // after growing, and 300 once the line is hidden.
  EXPECT_EQ(dialog->card()->height(), withLine.height() + 100 - (withLine.height() - before.height()));
  dialog->done(ScrimDialog::kNoAnswer);
}

}  // namespace
