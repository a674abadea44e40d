#pragma once

// Draws the rows of a list view as list tiles: a title in ink (size 16) and
// an optional subtitle in secondary ink (size 15), 16 in from the sides, at
// least 11 above and below, at least 44 high; the selected row has ink on
// primaryContainer. The title is the display role, the subtitle SubtitleRole.

#include <QStyledItemDelegate>

namespace talvoren {

// The list tiles' background in `rect`: the primary container when
// selected, a faint ink veil under the pointer, nothing otherwise.
void paintTileBackground(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect);
// The keyboard focus of a tile: a 2-wide rule in the primary colour just
// inside `rect`, drawn only while the focus came from the keyboard.
void paintTileFocus(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect);

class ListTileDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int SubtitleRole = Qt::UserRole + 0x100;
  static constexpr int kPaddingH = 16;

  explicit ListTileDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace talvoren
