#include "widgets/flow_layout.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

namespace talvoren {
namespace {

// Four fixed-size items in a flow with gaps of 8 across and 6 down and
// margins of 4 sideways, 3 above and below.
class FlowLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flow = new FlowLayout(&host, 8, 6);
    flow->setContentsMargins(4, 3, 4, 3);
    for (const QSize& size : {QSize(100, 20), QSize(60, 40), QSize(120, 30), QSize(50, 10)}) {
      auto* item = new QWidget(&host);
      item->setFixedSize(size);
      flow->addWidget(item);
      items.push_back(item);
    }
  }

  // Lays the items out at `width` and gives their geometries.
  std::vector<QRect> at(int width) {
    flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width)));
    std::vector<QRect> rects;
    for (QWidget* item : items) rects.push_back(item->isHidden() ? QRect() : item->geometry());
    return rects;
  }

  QWidget host;
  FlowLayout* flow = nullptr;
  std::vector<QWidget*> items;
};

// 304 is exactly the first three items with their gaps and the margins.
TEST_F(FlowLayoutTest, ItemsWrapWhenTheNextNoLongerFitsAndAreCentredInTheirRow) {
  struct Case {
    int width;
    int height;
    std::vector<QPoint> positions;
  };
  const Case cases[] = {
      {1000, 46, {{4, 13}, {112, 3}, {180, 8}, {308, 18}}},
      {304, 62, {{4, 13}, {112, 3}, {180, 8}, {4, 49}}},
      {303, 82, {{4, 13}, {112, 3}, {4, 49}, {132, 59}}},
      {50, 124, {{4, 3}, {4, 29}, {4, 75}, {4, 111}}},  // narrower than any item: one a row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(flow->heightForWidth(c.width), c.height);
    const std::vector<QRect> rects = at(c.width);
    for (size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].topLeft(), c.positions[i]) << "item " << i;
      EXPECT_EQ(rects[i].size(), items[i]->size());
    }
  }
}

TEST_F(FlowLayoutTest, HiddenItemsTakeNoPlace) {
  items[1]->hide();
  const std::vector<QRect> rects = at(1000);
  EXPECT_EQ(rects[0].topLeft(), QPoint(4, 8));  // the row is now 30 high
  EXPECT_EQ(rects[2].topLeft(), QPoint(112, 3));
  EXPECT_EQ(rects[3].topLeft(), QPoint(240, 13));
  EXPECT_EQ(flow->heightForWidth(1000), 36);
  EXPECT_EQ(flow->sizeHint(), QSize(4 + 100 + 8 + 120 + 8 + 50 + 4, 36));
}

TEST_F(FlowLayoutTest, TheHintIsOneRowAndTheMinimumTheWidestItem) {
  EXPECT_EQ(flow->sizeHint(), QSize(4 + 100 + 8 + 60 + 8 + 120 + 8 + 50 + 4, 3 + 40 + 3));
  EXPECT_EQ(flow->minimumSize(), QSize(4 + 120 + 4, 3 + 40 + 3));
  EXPECT_TRUE(flow->hasHeightForWidth());
  EXPECT_EQ(flow->expandingDirections(), Qt::Orientations());
}

TEST_F(FlowLayoutTest, GapsCanChange) {
  flow->setHorizontalGap(0);
  flow->setVerticalGap(0);
  EXPECT_EQ(at(1000)[1].topLeft(), QPoint(104, 3));
  EXPECT_EQ(flow->heightForWidth(50), 3 + 20 + 40 + 30 + 10 + 3);
}

// The last item as a group kept on the right, 12 after the one before it:
// 366 is exactly one row with that gap.
TEST_F(FlowLayoutTest, TheLastItemCanKeepToTheRightEndOfItsRow) {
  flow->setLastAtRowEnd(12);
  EXPECT_EQ(flow->sizeHint().width(), 4 + 100 + 8 + 60 + 8 + 120 + 12 + 50 + 4);
  const struct {
    int width;
    int height;
    QPoint last;
  } cases[] = {
      {1000, 46, {946, 18}},  // on the first row, at its right end
      {366, 46, {312, 18}},
      {365, 62, {311, 49}},  // wrapped, still at the right end
      {200, 82, {146, 59}},  // beside the third item on the second row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(flow->heightForWidth(c.width), c.height);
    const std::vector<QRect> rects = at(c.width);
    EXPECT_EQ(rects[3].topLeft(), c.last);
  }
  // Hidden, the item before it ends the row as usual.
  items[3]->hide();
  EXPECT_EQ(at(1000)[2].topLeft(), QPoint(180, 8));
}

TEST_F(FlowLayoutTest, TakenItemsLeaveTheFlow) {
  std::unique_ptr<QLayoutItem> taken(flow->takeAt(0));
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->widget(), items[0]);
  EXPECT_EQ(flow->count(), 3);
  EXPECT_EQ(flow->itemAt(3), nullptr);
  EXPECT_EQ(flow->takeAt(7), nullptr);
  EXPECT_EQ(flow->itemAt(0)->widget(), items[1]);
}

// In a window's column the row grows by a row when the window narrows.
TEST(FlowLayoutHostTest, AParentInAColumnTakesTheHeightOfItsRows) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  auto* row = new QWidget;
  auto* flow = new FlowLayout(row, 8, 8);
  for (int i = 0; i < 3; ++i) {
    auto* item = new QWidget;
    item->setFixedSize(100, 30);
    flow->addWidget(item);
  }
  column->addWidget(row);
  column->addStretch(1);
  window.resize(400, 300);
  window.show();
  column->activate();
  EXPECT_EQ(row->height(), 30);
  window.resize(250, 300);
  column->activate();
  EXPECT_EQ(row->height(), 30 + 8 + 30);
  window.resize(90, 300);
  column->activate();
  EXPECT_EQ(row->height(), 3 * 30 + 2 * 8);
}

}  // namespace
}  // namespace talvoren
