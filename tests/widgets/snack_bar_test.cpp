/*
 * Tests the snack bar host. `SnackBarHost::of` finds one host per top-level window, and the host
 * queues messages, showing one at a time. `dismissCurrent` moves to the next message and emits
 * `messageShown` for each one shown, hiding the host once the queue is empty. The bar floats near
 * the window's bottom edge, capped at kMaxWidth, and follows resizes. An optional action button
 * runs its callback once and then moves on to the next message.
 */
#include "widgets/snack_bar.h"

#include "widgets/theme_fixture.h"

#include <QPushButton>

using namespace talvoren;

namespace {

class SnackBarTest : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    window_.resize(900, 600);
    window_.show();
  }
  QWidget window_;
};

// Any widget in the window, however deeply nested, gets the window's one host, while a separate
// top-level widget gets a host of its own.
TEST_F(SnackBarTest, OneHostPerWindow) {
  auto* view = new QWidget(&window_);
  auto* nested = new QWidget(view);
  SnackBarHost* host = SnackBarHost::of(view);
  EXPECT_EQ(SnackBarHost::of(nested), host);
  EXPECT_EQ(SnackBarHost::of(&window_), host);
  QWidget other;
  EXPECT_NE(SnackBarHost::of(&other), host);
}

TEST_F(SnackBarTest, MessagesQueueAndShowOneAfterAnother) {
  SnackBarHost* host = SnackBarHost::of(&window_);
  QStringList shown;
  QObject::connect(host, &SnackBarHost::messageShown, host, [&shown](const QString& t) { shown << t; });
  host->show(QStringLiteral("Saved."));
  host->show(QStringLiteral("Deleted."));
  host->show(QStringLiteral("Restored."));
  EXPECT_EQ(host->currentText(), QStringLiteral("Saved."));
  EXPECT_EQ(host->queuedCount(), 2);
  host->dismissCurrent();
  EXPECT_EQ(host->currentText(), QStringLiteral("Deleted."));
  host->dismissCurrent();
  host->dismissCurrent();
  EXPECT_FALSE(host->isShowingMessage());
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(shown, (QStringList{"Saved.", "Deleted.", "Restored."}));
}

// The host belongs to the window rather than to the view that asked for it, so deleting the view
// keeps the message on screen.
TEST_F(SnackBarTest, AMessageOutlivesTheViewThatAskedForIt) {
  auto* view = new QWidget(&window_);
  SnackBarHost* host = SnackBarHost::of(view);
  host->show(QStringLiteral("Exported as PDF."));
  delete view;
  EXPECT_EQ(SnackBarHost::of(&window_)->currentText(), QStringLiteral("Exported as PDF."));
  EXPECT_TRUE(host->isVisible());
}

// At 900px wide the bar stops at kMaxWidth. At 400px it fills the width less kMargin on each side,
// with its bottom kMargin above the window's bottom edge.
TEST_F(SnackBarTest, FloatsAtTheBottomCentreAndFollowsTheWindow) {
  SnackBarHost* host = SnackBarHost::of(&window_);
  host->show(QStringLiteral("Backup saved.\n/home/user/Documents/backup.zip"));
  QRect bar = host->geometry();
  EXPECT_EQ(bar.width(), SnackBarHost::kMaxWidth);
  EXPECT_EQ(bar.center().x(), window_.rect().center().x());
  EXPECT_EQ(bar.bottom() + 1, window_.height() - SnackBarHost::kMargin);
  window_.resize(400, 500);
  bar = host->geometry();
  EXPECT_EQ(bar.width(), 400 - 2 * SnackBarHost::kMargin);
  EXPECT_EQ(bar.bottom() + 1, 500 - SnackBarHost::kMargin);
  const QImage image = talvoren::test::grabImage(host);
  EXPECT_EQ(QColor(image.pixel(image.width() / 2, 2)), theme().scheme.secondary);
}

// Clicking the action runs its callback exactly once and brings up the queued "Next" message. That
// message has no action, so the button is hidden.
TEST_F(SnackBarTest, TheActionRunsAndClosesTheBar) {
  SnackBarHost* host = SnackBarHost::of(&window_);
  int runs = 0;
  host->show(SnackBarMessage{QStringLiteral("Deleted."), 4000, QStringLiteral("Undo"), [&runs] { ++runs; }});
  host->show(QStringLiteral("Next"));
  ASSERT_TRUE(host->actionButton()->isVisibleTo(host));
  host->actionButton()->click();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(host->currentText(), QStringLiteral("Next"));
  EXPECT_FALSE(host->actionButton()->isVisibleTo(host));
}

}  // namespace
