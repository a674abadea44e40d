#pragma once

// A pane beside a view's main part (a list, a side panel) that gives up its
// width before the main part does: it keeps its preferred width while its row
// leaves the rest at least `rest` pixels, and narrows, down to its least
// width, when the row is narrower. The widths are at a text scale of 1 and
// follow the scale. The row's layout must give the main part a stretch
// factor: the pane takes the spare width before it, up to its cap.

#include <QObject>

class QWidget;

namespace talvoren {

struct PaneWidths {
  int preferred = 0;
  int least = 0;
  int rest = 0;  // what the row keeps for everything beside the pane
};

class PaneWidth : public QObject {
 public:
  // Sizes `pane` within `row` (an ancestor whose width the pane shares) now
  // and whenever the row's width or the text scale changes.
  static PaneWidth* attach(QWidget* pane, QWidget* row, PaneWidths widths);

  // The pane's widest in a row this wide, at `scale`.
  static int widthFor(const PaneWidths& widths, int rowWidth, double scale);

  void refit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  PaneWidth(QWidget* pane, QWidget* row, PaneWidths widths);

  QWidget* pane_;
  QWidget* row_;
  PaneWidths widths_;
};

}  // namespace talvoren
