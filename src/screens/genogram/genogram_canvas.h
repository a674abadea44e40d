#pragma once

// The genogram editor's drawing surface: white, as large as the editor sizes
// it, painted with the genogram routine, with one touch area per person
// (66 x 84 from (x - 33, y - 33), a later person's area on top). A press that
// moves less than kTapSlop before its release is a tap; beyond that it is a
// drag, reported move by move.
//
// The canvas repaints only itself, and keeps what it drew of its visible
// part in a layer of its own: a repaint that the document did not cause (a
// dialog's scrim or a snack bar over it, a tooltip) copies the layer instead
// of drawing every relation again. Any change calls invalidate(). The
// outlines of the emotional curves are kept between paints, keyed by their
// geometry: an edit that moves none of their persons fills them again
// without stroking them anew.
//
// Keyboard: the canvas is one stop of the window's Tab order, and Tab and
// Shift+Tab walk through its persons in list order before they leave it.
// The arrow keys move the focused person by kKeyStep (kFineKeyStep with
// Shift) as a drag does, Enter or Space taps it, Delete asks for its
// removal. The focused person carries the theme's focus ring. For assistive
// technology each person is a child of the canvas with its name and details.

#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <tuple>

namespace talvoren {

struct GenogramData;

class GenogramCanvas : public QWidget {
  Q_OBJECT

 public:
  // Pointer movement, in logical pixels of Manhattan length from the press,
  // up to which a press and release still count as a tap. Mouse hands shake
  // by a pixel or two on a click; a deliberate drag passes 4 at once.
  static constexpr int kTapSlop = 4;
  static constexpr double kTouchHalfWidth = 33;
  static constexpr double kTouchAbove = 33;
  static constexpr double kTouchHeight = 84;
  static constexpr double kKeyStep = 10;
  static constexpr double kFineKeyStep = 1;

  explicit GenogramCanvas(const GenogramData& data, QWidget* parent = nullptr);

  void setHighlights(std::optional<QString> selectedId, std::optional<QString> pendingId);
  // The document changed: the next paint draws it anew.
  void invalidate();
  // Off in connect mode: drags then move nothing (and are still no taps).
  void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }

  // The id of the topmost person whose touch area holds `point`.
  std::optional<QString> personAt(QPointF point) const;
  // The touch area of the person at (x, y).
  static QRectF touchArea(double x, double y);

  // The person the keyboard is on, while one is.
  std::optional<QString> focusedId() const;
  void setFocusedId(const QString& id);
  const GenogramData& document() const { return data_; }

 signals:
  void personTapped(const QString& id);
  void personDragged(const QString& id, QPointF delta);
  void personDeleteRequested(const QString& id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  int indexOf(const std::optional<QString>& id) const;
  int focusedIndex() const;
  void focusIndex(int index);
  void paintFocusRing(QPainter& painter);
  // The part of the canvas its scroll area shows (all of it when it has none).
  QRect shownRect() const;
  void drawLayer(const QRect& area);

  // One curve as the drawing routine hands it over.
  using CurveKey = std::tuple<double, double, double, double, double, double, double>;
  struct Outline {
    QPainterPath path;
    quint64 paint = 0;  // the last paint that drew it
  };
  friend class CurveCacheSink;

  const GenogramData& data_;
  std::map<CurveKey, Outline> outlines_;
  quint64 paints_ = 0;
  QPixmap layer_;
  QRect layerRect_;  // canvas coordinates of layer_
  bool layerValid_ = false;
  std::optional<QString> selectedId_;
  std::optional<QString> pendingId_;
  bool dragEnabled_ = true;
  std::optional<QString> focusedId_;
  bool keyboardFocus_ = false;  // the ring shows only for keyboard focus
  // The press in progress.
  std::optional<QString> pressedId_;
  QPointF pressGlobal_;
  QPointF lastGlobal_;
  bool dragging_ = false;
};

}  // namespace talvoren
