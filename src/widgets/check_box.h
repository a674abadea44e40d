#pragma once

// A check box in the look of the other controls: an 18-unit box with a
// rounded corner, outlined while clear and filled with the secondary colour
// and a check mark while set, its label in the body style beside it.

#include <QCheckBox>

class QPainter;

namespace talvoren {

// The box of a check box in `box`: outlined in onSurfaceVariant while clear,
// filled with the secondary colour and a check mark while set; both the
// toolkit's own check boxes and CheckBox draw it.
void paintCheckIndicator(QPainter& painter, const QRectF& box, bool on, bool enabled);

class CheckBox : public QCheckBox {
  Q_OBJECT

 public:
  static constexpr int kBoxSize = 18;
  static constexpr int kGap = 10;
  static constexpr int kMinHeight = 40;

  explicit CheckBox(const QString& text, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace talvoren
