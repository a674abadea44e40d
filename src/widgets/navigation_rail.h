#pragma once

// The navigation rail on the left of the main window: an optional header
// (the wordmark) at the top, then the destinations, each an icon above its
// label, labels always shown. The selected destination has a pill-shaped
// indicator behind a filled icon. Keyboard: Tab reaches the rail, the arrow
// keys (and Home/End) move between destinations, Enter/Space select. For
// assistive technology the rail is a list of page tabs, one per destination,
// the current one selected.

#include "theme/glyphs.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace talvoren {

struct RailDestination {
  Glyph glyph;
  QString label;
};

class NavigationRail : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kIndicatorWidth = 56;
  static constexpr int kIndicatorHeight = 32;
  static constexpr int kIconSize = 24;
  static constexpr int kMinWidth = 88;

  explicit NavigationRail(QWidget* parent = nullptr);

  // Dashboard, Case notes, Records and Settings, in this order.
  static QList<RailDestination> appDestinations();

  void setDestinations(const QList<RailDestination>& destinations);
  const QList<RailDestination>& destinations() const { return destinations_; }

  // A widget shown above the destinations; the rail takes ownership.
  void setHeader(QWidget* header);

  int selectedIndex() const { return selected_; }
  // Moves the indicator without emitting destinationSelected.
  void setSelectedIndex(int index);
  // The destination the keyboard is on.
  int focusedIndex() const { return focused_; }
  // Selects the destination as a click on it does, and reports it.
  void activate(int index);

  // Geometry of a destination and of its indicator, in rail coordinates.
  QRect destinationRect(int index) const;
  QRect indicatorRect(int index) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  // The user picked a destination (also the one already selected).
  void destinationSelected(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int indexAt(const QPoint& point) const;
  int destinationsTop() const;
  int destinationHeight() const;
  void layOutHeader();
  void moveFocus(int index);
  // Tells assistive technology which destination has the focus.
  void announceFocus();
  void announceSelection(int previous);

  QList<RailDestination> destinations_;
  QPointer<QWidget> header_;
  int selected_ = 0;
  int hovered_ = -1;
  int pressed_ = -1;
  int focused_ = 0;
  bool keyboardFocus_ = false;  // the focus ring shows only for keyboard focus
};

}  // namespace talvoren
