#pragma once

// A check box in the look of the other controls: an 18-unit box with a
// rounded corner, outlined while clear and filled with the secondary colour
// and a check mark while set, its label in the body style beside it.

#include <QCheckBox>

#include "theme/check_indicator.h"

namespace talvoren {

class CheckBox : public QCheckBox {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = kCheckIndicatorSize;
  static constexpr int kGap = kCheckIndicatorGap;
  static constexpr int kMinHeight = 40;

  explicit CheckBox(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace talvoren
