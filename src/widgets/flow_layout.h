#pragma once

// A layout that sets its items left to right and wraps onto a new row when
// the next one no longer fits, like words in a paragraph. Each row is as high
// as its tallest item; the others are centred vertically in it. Hidden
// widgets take no place.
//
// The height depends on the width (heightForWidth), so a parent in a box
// layout grows by a row when it is made narrower. The size hint is everything
// on one row; the minimum is the widest single item.

#include <QLayout>
#include <QList>

namespace talvoren {

class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  explicit FlowLayout(QWidget* parent = nullptr, int horizontalGap = 8, int verticalGap = 8);
  ~FlowLayout() override;

  int horizontalGap() const { return horizontalGap_; }
  int verticalGap() const { return verticalGap_; }
  void setHorizontalGap(int gap);
  void setVerticalGap(int gap);
  // The last item keeps to the right end of its row, at least `gap` after
  // the item before it there: a group that sits on the right of the others
  // while they share one row, and wraps with them, still on the right, when
  // the row is too narrow. A negative gap turns it off (the default).
  void setLastAtRowEnd(int gap);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Lays the items out in `rect` (moving them only when `apply`); returns
  // the height used, margins included.
  int arrange(const QRect& rect, bool apply) const;
  const QLayoutItem* lastShown() const;
  int gapBefore(const QLayoutItem* item, const QLayoutItem* last) const;

  QList<QLayoutItem*> items_;
  int horizontalGap_;
  int verticalGap_;
  int lastGap_ = -1;
};

}  // namespace talvoren
