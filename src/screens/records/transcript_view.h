#pragma once

// The transcript of the session detail as one widget: every line is painted
// as a row (speaker and start time in a 96-wide column, then the text), and
// a single text editor sits over one row at a time, the one the user
// clicked or tabbed to. Thousands of lines open without a stall because
// nothing per line is a widget and the exact height of each row is measured
// in short slices after the first frame (rows start from an estimate and
// every row that is painted is measured first).
//
// The widget has no scroll bars of its own: it takes its whole height in the
// detail's scrolling column and paints only the rows that are exposed.
//
// From the keyboard the transcript is one stop: Tab enters the editor on the
// line last edited and the next Tab leaves; Up on a line's first text line
// and Down on its last move between lines; the Menu key and Shift+F10 open
// the line's speaker drop-down.

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

#include "screens/records/transcript_lines.h"

class QMenu;
class QTextEdit;

namespace talvoren {

class TranscriptView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpeakerColumnWidth = 96;
  static constexpr int kPaddingV = 8;
  static constexpr int kPaddingLeft = 12;
  static constexpr int kPaddingRight = 12;
  static constexpr int kGap = 12;
  static constexpr int kFocusBorderWidth = 2;
  // How long one slice of measuring may hold the user-interface thread.
  static constexpr int kMeasureSliceMs = 4;

  explicit TranscriptView(QWidget* parent = nullptr);
  ~TranscriptView() override;

  void setLines(std::vector<TranscriptLine> lines);
  const std::vector<TranscriptLine>& lines() const { return lines_; }
  int lineCount() const { return static_cast<int>(lines_.size()); }

  // With generic names the speaker column shows the generic label and offers
  // no drop-down.
  void setGenericNames(bool on);
  bool genericNames() const { return generic_; }
  // The label the row's speaker column shows.
  QString shownSpeaker(int row) const;
  const QStringList& options() const { return options_; }

  // The drop-down's choice: sets the speaker of `row` and emits speakerChosen.
  void chooseSpeaker(int row, const QString& speakerId);
  // Opens the speaker drop-down of `row` (none with generic names on), its
  // current speaker active so the arrow keys start from it.
  QMenu* openSpeakerMenu(int row);
  // The row whose drop-down is open (-1 when none is).
  int menuRow() const { return menuRow_; }
  void swapRoles();

  // Puts the editor on `row` and gives it the keyboard focus, the caret at
  // the start of a line newly reached or, with `cursorAtEnd`, at its end.
  void focusLine(int row, bool cursorAtEnd = false);
  // The row under the editor (-1 without lines).
  int editorRow() const { return editorRow_; }
  // The row painted as focused (-1 when the editor does not have the focus).
  int focusedRow() const;
  QTextEdit* editor() const { return editor_; }

  // The row's rectangle in this widget.
  QRect rowRect(int row) const;
  int rowAt(int y) const;
  // The speaker column of the row: its label above its start time.
  QRect speakerRect(int row) const;
  int timeLineHeight() const;
  // How the row is painted now.
  TranscriptRowLook rowLook(int row) const;

  // Every row has its exact height at the current width.
  bool isMeasured() const;
  // Measures the rows still estimated, at once.
  void finishMeasuring();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  // The user typed in `row`.
  void textEdited(int row);
  // A speaker was chosen for `row` in the drop-down.
  void speakerChosen(int row, const QString& speakerId);
  // Every row has been measured at the current width.
  void measured();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Fonts;

  void themeChanged();
  void relabel();
  int textX() const;
  int textWidthFor(int width) const;
  int rowHeightForText(int textHeight) const;
  int estimateRow(int row, int textWidth) const;
  void countAdvances(int row);
  void countAllAdvances();
  int measureRow(const QString& text, int textWidth) const;
  // Adopts `width`: every row estimated, the first screenful measured, the
  // rest measured in slices.
  void adoptWidth(int width);
  void scheduleMeasuring();
  void measureSlice();
  // Measures rows [first, last] that are still estimated; true when a height changed.
  bool measureRange(int first, int last);
  void recomputeTops();
  void placeEditor();
  void loadEditor(int row);
  void editorTextChanged();
  void applyLineHeight();
  // The editor is named after its line's speaker and time, which a screen
  // reader announces as the line is reached.
  void nameEditor();
  QRect textRect(int row) const;

  std::vector<TranscriptLine> lines_;
  bool generic_ = false;
  QStringList genericLabels_;
  QStringList options_;

  std::unique_ptr<Fonts> fonts_;
  int width_ = 0;  // the width the heights below belong to; 0 before the first layout
  std::vector<int> heights_;
  // Per row, the advance of its text's first line and of each further one.
  std::vector<double> firstAdvances_;
  std::vector<std::vector<double>> laterAdvances_;
  std::vector<char> exact_;
  std::vector<int> tops_;  // size lines + 1
  int measureCursor_ = 0;
  int estimatedLeft_ = 0;
  bool sliceQueued_ = false;
  bool geometryPending_ = false;  // a new height not yet given to the layout
  QElapsedTimer geometryClock_;   // since the height was last given
  bool relayoutQueued_ = false;
  // The estimated height at a width the layout tried (it asks several times
  // while it settles), until the lines or the fonts change.
  mutable std::optional<std::pair<int, int>> triedHeight_;

  QTextEdit* editor_ = nullptr;
  int editorRow_ = -1;
  bool loadingEditor_ = false;
  QPointer<QMenu> menu_;
  int menuRow_ = -1;
};

}  // namespace talvoren
