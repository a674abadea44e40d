/*
 * Tests confirmDeleteTwice, which asks through two stacked ScrimDialogs in turn and, as these
 * cases check, reports yes only when both are confirmed. The fixture's answer() finds the topmost
 * dialog on the window, records its title, then presses cancel (action 0) or confirm (action 1),
 * or taps at (2, 2) on the dialog for tapping beside it. Each case plays a script of such steps,
 * then checks that no dialog is left, that the callback got its outcome and how many dialogs were
 * shown. Further tests cover the dialogs' texts and danger colour, a view hidden or deleted
 * between answers, and the form without a callback that returns the outcome.
 */
#include "widgets/confirm_delete.h"

#include "widgets/scrim_dialog.h"
#include "widgets/theme_fixture.h"

#include <QPushButton>
#include <QTimer>

#include <optional>

using namespace talvoren;

namespace {

enum class Step { cancel, confirm, tapBeside };

class ConfirmDeleteTest : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    // The light theme is fixed here because the texts test compares a painted pixel with this
    // theme's error colour.
    applyTheme(Brightness::light);
    window_ = std::make_unique<QWidget>();
    window_->resize(800, 600);
    view_ = new QWidget(window_.get());
    view_->resize(800, 600);
    window_->show();
  }
  // Answers the dialog on top; false when there is none.
  bool answer(Step step) {
    ScrimDialog* dialog = ScrimDialog::topmost(window_.get());
    if (!dialog) return false;
    // Each answered dialog adds one title, so titles_.size() counts the dialogs shown in a case.
    titles_ << dialog->title();
    if (step == Step::tapBeside)
      talvoren::test::click(dialog, QPoint(2, 2));
    else
      dialog->actions().at(step == Step::confirm ? 1 : 0)->click();
    return true;
  }

  std::unique_ptr<QWidget> window_;
  QWidget* view_ = nullptr;
  QStringList titles_;
};

TEST_F(ConfirmDeleteTest, OnlyTwoConfirmationsSayYes) {
  const struct {
    std::vector<Step> steps;
    bool outcome;
    int dialogs;
  } cases[] = {
      {{Step::cancel}, false, 1},
      {{Step::tapBeside}, false, 1},
      {{Step::confirm, Step::cancel}, false, 2},
      {{Step::confirm, Step::tapBeside}, false, 2},
      {{Step::confirm, Step::confirm}, true, 2},
  };
  for (const auto& c : cases) {
    titles_.clear();
    std::optional<bool> outcome;
    confirmDeleteTwice(view_, QStringLiteral("This record will be deleted."), QStringLiteral("Delete?"),
                       [&outcome](bool yes) { outcome = yes; });
    // ASSERT stops the case at once if a step finds no dialog to answer, instead of checking the
    // outcome of a half-played script.
    for (Step step : c.steps) ASSERT_TRUE(answer(step));
    // After the last step of every case nothing may stay open, whether the run ended after one
    // dialog or after two.
    EXPECT_EQ(ScrimDialog::topmost(window_.get()), nullptr);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(titles_.size(), c.dialogs);
  }
}

TEST_F(ConfirmDeleteTest, TheDialogsCarryTheTextsAndTheErrorButtons) {
  S::setKo(true);
  confirmDeleteTwice(view_, QStringLiteral("message"), QStringLiteral("title"), [](bool) {});
  ScrimDialog* first = ScrimDialog::topmost(window_.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title(), QStringLiteral("title"));
  EXPECT_EQ(first->message(), QStringLiteral("message"));
  ASSERT_EQ(first->actions().size(), 2);
  // S::setKo(true) at the start of this test is what makes the button texts Korean.
  EXPECT_EQ(first->actions().at(0)->text(), QString::fromUtf8("취소"));
  EXPECT_EQ(first->actions().at(1)->text(), QString::fromUtf8("삭제하기"));
  EXPECT_EQ(first->actions().at(1)->property("variant").toString(), QStringLiteral("danger"));
  first->actions().at(1)->click();

  ScrimDialog* second = ScrimDialog::topmost(window_.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->title(), QString::fromUtf8("정말 삭제할까요?"));
  EXPECT_EQ(second->message(), QString::fromUtf8("되돌릴 수 없습니다. 영구적으로 삭제됩니다."));
  EXPECT_EQ(second->actions().at(1)->text(), QString::fromUtf8("영구 삭제"));
  EXPECT_EQ(second->actions().at(1)->property("variant").toString(), QStringLiteral("danger"));

  // The confirming button is painted in the error colour.
  const QImage image = talvoren::test::grabImage(second->actions().at(1));
  // Samples 4 px in from the left at mid-height, inside the button's fill, against the error
  // colour of the light theme set in SetUp.
  EXPECT_EQ(QColor(image.pixel(4, image.height() / 2)), theme().scheme.error);
  // Cancelling the second dialog ends the run, so no dialog is left open when the test finishes.
  second->actions().at(0)->click();
}

TEST_F(ConfirmDeleteTest, AViewNoLongerShownAfterTheFirstAnswerGetsNo) {
  std::optional<bool> outcome;
  confirmDeleteTwice(view_, QStringLiteral("m"), QStringLiteral("t"), [&outcome](bool yes) { outcome = yes; });
  // Hidden between the two answers, the view gets false even though the first dialog is confirmed.
  view_->hide();
  ASSERT_TRUE(answer(Step::confirm));
  EXPECT_EQ(outcome, std::optional<bool>(false));
  EXPECT_EQ(ScrimDialog::topmost(window_.get()), nullptr);

  outcome.reset();
  view_->show();
  confirmDeleteTwice(view_, QStringLiteral("m"), QStringLiteral("t"), [&outcome](bool yes) { outcome = yes; });
  delete view_;
  // Nulled so the fixture keeps no pointer to the widget just deleted.
  view_ = nullptr;
  ASSERT_TRUE(answer(Step::confirm));
  EXPECT_EQ(outcome, std::optional<bool>(false));
}

TEST_F(ConfirmDeleteTest, TheWaitingFormReturnsTheOutcome) {
  // Both answers must be queued before the call, since it does not return until the run ends; the
  // second is queued only from inside the first because the second dialog exists only once the
  // first is confirmed.
  QTimer::singleShot(0, window_.get(), [this] {
    answer(Step::confirm);
    QTimer::singleShot(0, window_.get(), [this] { answer(Step::confirm); });
  });
  EXPECT_TRUE(confirmDeleteTwice(view_, QStringLiteral("m"), QStringLiteral("t")));
  QTimer::singleShot(0, window_.get(), [this] { answer(Step::tapBeside); });
  EXPECT_FALSE(confirmDeleteTwice(view_, QStringLiteral("m"), QStringLiteral("t")));
}

}  // namespace
