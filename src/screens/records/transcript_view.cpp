#include "screens/records/transcript_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAction>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "screens/records/recording_player.h"
#include "screens/records/transcript_accessible.h"
#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "widgets/accessible.h"

namespace talvoren {

namespace {

// Rows whose estimated top lies within this distance are measured before the
// first frame; a detail pane never shows more of the transcript at once.
constexpr int kFirstMeasureHeight = 1600;
// How often the height follows the rows measured below the view.
constexpr int kGrowEveryMs = 250;
constexpr int kArrowWidth = 12;

const QString kCounselor = QStringLiteral("counselor");

QString withLineSeparators(QString text) { return text.replace(QLatin1Char('\n'), QChar::LineSeparator); }

// The text's lines at `width`, laid out as the editor lays them out: wrapped
// at word boundaries or anywhere, one fixed line height, the baseline at four
// fifths of the line.
int layOutText(QTextLayout& layout, int width, int lineHeight) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int count = 0;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, count * lineHeight + lineHeight * 0.8 - line.ascent()));
    ++count;
  }
  layout.endLayout();
  return std::max(1, count);
}

bool isWide(QChar c) { return c.unicode() >= 0x1100; }

}  // namespace

struct TranscriptView::Fonts {
  QFont text;
  QFont speaker;
  QFont time;
  int textLine = 26;
  int speakerLine = 26;
  int timeLine = 16;
  double narrowAdvance = 8;
  double wideAdvance = 15;
  QColor ink;
  QColor muted;
  QColor selection;
};

TranscriptView::TranscriptView(QWidget* parent) : QWidget(parent), fonts_(std::make_unique<Fonts>()) {
  TranscriptAccessible::install();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Rows measured below the view make the widget taller, many times while a
  // long transcript opens; what is already on screen stays as it is, so a
  // taller widget paints only what it newly shows (a new width repaints all).
  setAttribute(Qt::WA_StaticContents);
  tops_.push_back(0);

  editor_ = new QTextEdit(this);
  editor_->setObjectName(QStringLiteral("transcriptEditor"));
  editor_->setFrameStyle(QFrame::NoFrame);
  editor_->setAcceptRichText(false);
  // Tab leaves the transcript: its lines are reached with the arrow keys.
  editor_->setTabChangesFocus(true);
  editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  editor_->setLineWrapMode(QTextEdit::WidgetWidth);
  editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  editor_->document()->setDocumentMargin(0);
  editor_->viewport()->setAutoFillBackground(false);
  editor_->hide();
  editor_->installEventFilter(this);
  connect(editor_, &QTextEdit::textChanged, this, &TranscriptView::editorTextChanged);

  connect(&AppTheme::instance(), &AppTheme::changed, this, &TranscriptView::themeChanged);
  themeChanged();
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::themeChanged() {
  const AppTheme& theme = AppTheme::instance();
  Fonts& f = *fonts_;
  const QFont oldText = f.text;
  const int oldLine = f.textLine;
  f.text = theme.font(TextRole::bodyMedium);
  // The speaker column is 96 wide at every text scale: its label is set in
  // the small label size so "Counselor01" still fits at the largest scale.
  f.speaker = theme.font(TextRole::labelMedium);
  f.speaker.setWeight(QFont::DemiBold);
  f.time = theme.font(TextRole::labelMedium);
  f.time.setWeight(QFont::Normal);
  f.textLine = theme.lineHeight(TextRole::bodyMedium);
  f.speakerLine = theme.lineHeight(TextRole::labelMedium) + 4;
  f.timeLine = theme.lineHeight(TextRole::labelMedium);
  const QFontMetricsF metrics(f.text);
  const double spacing = f.text.letterSpacing();
  f.narrowAdvance = metrics.averageCharWidth() + spacing;
  f.wideAdvance = metrics.horizontalAdvance(QChar(0xAC00)) + spacing;
  f.ink = theme.color(TextRole::bodyMedium);
  f.muted = VellumColors::inkTertiary(theme.theme().scheme);
  f.selection = theme.theme().scheme.primaryContainer;

  // The editor must look like the painted row it covers: no frame, no
  // padding, no fill of its own.
  editor_->setStyleSheet(QStringLiteral("QTextEdit, QTextEdit:focus { border: 0px; padding: 0px; "
                                        "background: transparent; color: %1; selection-background-color: %2; "
                                        "selection-color: %1; }")
                             .arg(f.ink.name(QColor::HexArgb), f.selection.name(QColor::HexArgb)));
  editor_->setFont(f.text);

  if (f.text != oldText || f.textLine != oldLine) {
    // The advances follow the face and size alone: a change of colours
    // keeps them.
    countAllAdvances();
    triedHeight_.reset();
    if (width_ > 0) adoptWidth(width_);
    if (editorRow_ >= 0) loadEditor(editorRow_);
    updateGeometry();
  }
  update();
}

void TranscriptView::setLines(std::vector<TranscriptLine> lines) {
  lines_ = std::move(lines);
  countAllAdvances();
  triedHeight_.reset();
  heights_.assign(lines_.size(), 0);
  exact_.assign(lines_.size(), 0);
  tops_.assign(lines_.size() + 1, 0);
  estimatedLeft_ = 0;
  measureCursor_ = 0;
  relabel();
  if (width_ > 0) adoptWidth(width_);
  editorRow_ = -1;
  if (!lines_.empty()) {
    loadEditor(0);
    editor_->show();
  } else {
    editor_->hide();
  }
  QAccessibleEvent reorder(this, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&reorder);
  updateGeometry();
  update();
}

void TranscriptView::setGenericNames(bool on) {
  if (on == generic_) return;
  generic_ = on;
  if (generic_ && menu_) menu_->close();
  relabel();
}

void TranscriptView::relabel() {
  options_ = speakerOptions(lines_);
  genericLabels_ = generic_ ? genericLabels(lines_, S::ko()) : QStringList();
  nameEditor();
  update();
}

void TranscriptView::nameEditor() {
  if (editorRow_ < 0 || editorRow_ >= lineCount()) return;
  const QString name =
      shownSpeaker(editorRow_) + QStringLiteral(", ") + formatMinutesSeconds(lines_[static_cast<size_t>(editorRow_)].startMs);
  if (editor_->accessibleName() != name) editor_->setAccessibleName(name);
}

QString TranscriptView::shownSpeaker(int row) const {
  if (row < 0 || row >= lineCount()) return {};
  if (generic_ && row < genericLabels_.size()) return genericLabels_.at(row);
  return speakerLabel(lines_[static_cast<size_t>(row)].speaker);
}

void TranscriptView::chooseSpeaker(int row, const QString& speakerId) {
  if (row < 0 || row >= lineCount() || speakerId.isEmpty()) return;
  lines_[static_cast<size_t>(row)].speaker = speakerId;
  relabel();
  emit speakerChosen(row, speakerId);
}

QMenu* TranscriptView::openSpeakerMenu(int row) {
  if (generic_ || row < 0 || row >= lineCount()) return nullptr;
  if (menu_) menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setAccessibleName(SA::speakerChoice());
  const QString current = lines_[static_cast<size_t>(row)].speaker;
  QAction* active = nullptr;
  for (const QString& id : options_) {
    QAction* action = menu->addAction(speakerLabel(id));
    action->setCheckable(true);
    action->setChecked(id == current);
    if (id == current) active = action;
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, row, id] { chooseSpeaker(row, id); });
  }
  connect(menu, &QMenu::aboutToHide, this, [this] {
    menuRow_ = -1;
    update();
  });
  menu_ = menu;
  menuRow_ = row;
  menu->popup(mapToGlobal(speakerRect(row).bottomLeft()));
  if (active) menu->setActiveAction(active);
  update(rowRect(row));
  return menu;
}

void TranscriptView::swapRoles() {
  talvoren::swapRoles(lines_);
  relabel();
}

void TranscriptView::focusLine(int row, bool cursorAtEnd) {
  if (row < 0 || row >= lineCount()) return;
  const bool moved = row != editorRow_;
  const bool hadFocus = editor_->hasFocus();
  // Loading the line is the program's doing: a screen reader told of the
  // new text and caret would read the text alone, without its speaker.
  withoutAccessibleEvents(editor_, [&] {
    if (moved) loadEditor(row);
    if (cursorAtEnd) editor_->moveCursor(QTextCursor::End);
  });
  editor_->show();
  editor_->setFocus(Qt::OtherFocusReason);
  if (moved && hadFocus) {
    // The focus stays on the one editor, and a focus event for the object a
    // reader already stands on is nothing new to it: the editor comes back
    // as another object, which the reader reads whole, speaker, time and text.
    renewAccessibleIdentity(editor_);
    QAccessibleEvent focus(editor_, QAccessible::Focus);
    sendAccessibleEvent(focus);
  }
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w)) {
      area->ensureWidgetVisible(editor_, 0, 24);
      break;
    }
  }
}

int TranscriptView::focusedRow() const {
  if (editorRow_ >= 0 && editor_->hasFocus()) return editorRow_;
  return menuRow_;
}

void TranscriptView::loadEditor(int row) {
  const bool sameRow = row == editorRow_;
  const int cursorAt = sameRow ? editor_->textCursor().position() : 0;
  const int oldRow = editorRow_;
  editorRow_ = row;
  placeEditor();
  loadingEditor_ = true;
  editor_->setPlainText(lines_[static_cast<size_t>(row)].text);
  applyLineHeight();
  QTextCursor cursor = editor_->textCursor();
  cursor.setPosition(std::min(cursorAt, static_cast<int>(editor_->document()->characterCount()) - 1));
  editor_->setTextCursor(cursor);
  loadingEditor_ = false;
  nameEditor();
  if (oldRow >= 0 && oldRow != row) update(rowRect(oldRow));
  update(rowRect(row));
}

void TranscriptView::applyLineHeight() {
  QTextCursor all(editor_->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(fonts_->textLine, QTextBlockFormat::FixedHeight);
  all.mergeBlockFormat(format);
}

void TranscriptView::placeEditor() {
  if (editorRow_ < 0 || editorRow_ >= lineCount()) return;
  const QRect r = textRect(editorRow_);
  if (editor_->geometry() != r) editor_->setGeometry(r);
}

void TranscriptView::editorTextChanged() {
  if (loadingEditor_ || editorRow_ < 0 || editorRow_ >= lineCount()) return;
  const size_t row = static_cast<size_t>(editorRow_);
  lines_[row].text = editor_->toPlainText();
  countAdvances(editorRow_);
  triedHeight_.reset();
  const int textHeight = static_cast<int>(std::ceil(editor_->document()->size().height()));
  const int height = rowHeightForText(std::max(textHeight, fonts_->textLine));
  if (width_ > 0 && !exact_[row]) {
    exact_[row] = 1;
    --estimatedLeft_;
  }
  if (height != heights_[row]) {
    heights_[row] = height;
    recomputeTops();
    placeEditor();
    updateGeometry();
    update();
  }
  emit textEdited(editorRow_);
}

int TranscriptView::textX() const { return kPaddingLeft + kSpeakerColumnWidth + kGap; }

int TranscriptView::textWidthFor(int width) const { return std::max(40, width - textX() - kPaddingRight); }

int TranscriptView::rowHeightForText(int textHeight) const {
  const int column = fonts_->speakerLine + fonts_->timeLine;
  return std::max(column, textHeight) + 2 * kPaddingV;
}

void TranscriptView::countAdvances(int row) {
  // Widths from the font's average and Hangul advances, one sum per line of
  // the text: the estimate at any width is then a few divisions. Most rows
  // are one line, kept without a list of their own.
  const auto r = static_cast<std::size_t>(row);
  double sum = 0;
  std::vector<double> later;
  for (QChar c : lines_[r].text) {
    if (c == u'\n') {
      later.push_back(0.0);
      continue;
    }
    (later.empty() ? sum : later.back()) += isWide(c) ? fonts_->wideAdvance : fonts_->narrowAdvance;
  }
  firstAdvances_[r] = sum;
  laterAdvances_[r] = std::move(later);
}

void TranscriptView::countAllAdvances() {
  firstAdvances_.assign(lines_.size(), 0.0);
  laterAdvances_.assign(lines_.size(), {});
  for (int row = 0; row < lineCount(); ++row) countAdvances(row);
}

int TranscriptView::estimateRow(int row, int textWidth) const {
  // The row is measured exactly before it is painted, so this only has to
  // be near.
  const auto r = static_cast<std::size_t>(row);
  int lines = 1 + static_cast<int>(firstAdvances_[r] / textWidth);
  for (const double advance : laterAdvances_[r]) lines += 1 + static_cast<int>(advance / textWidth);
  return rowHeightForText(lines * fonts_->textLine);
}

int TranscriptView::measureRow(const QString& text, int textWidth) const {
  QTextLayout layout(withLineSeparators(text), fonts_->text);
  return rowHeightForText(layOutText(layout, textWidth, fonts_->textLine) * fonts_->textLine);
}

void TranscriptView::adoptWidth(int width) {
  width_ = width;
  const int textWidth = textWidthFor(width);
  const size_t n = lines_.size();
  for (size_t i = 0; i < n; ++i) heights_[i] = estimateRow(static_cast<int>(i), textWidth);
  std::fill(exact_.begin(), exact_.end(), 0);
  estimatedLeft_ = static_cast<int>(n);
  measureCursor_ = 0;
  recomputeTops();
  int last = 0;
  while (last < static_cast<int>(n) && tops_[static_cast<size_t>(last)] < kFirstMeasureHeight) ++last;
  if (last > 0) measureRange(0, last - 1);
  recomputeTops();
  placeEditor();
  scheduleMeasuring();
}

bool TranscriptView::measureRange(int first, int last) {
  const int textWidth = textWidthFor(width_);
  bool changed = false;
  first = std::max(first, 0);
  last = std::min(last, lineCount() - 1);
  for (int i = first; i <= last; ++i) {
    const size_t row = static_cast<size_t>(i);
    if (exact_[row]) continue;
    const int h = measureRow(lines_[row].text, textWidth);
    exact_[row] = 1;
    --estimatedLeft_;
    if (h != heights_[row]) {
      heights_[row] = h;
      changed = true;
    }
  }
  return changed;
}

void TranscriptView::scheduleMeasuring() {
  if (sliceQueued_ || estimatedLeft_ <= 0) return;
  sliceQueued_ = true;
  // On a timer, not as a posted call: a chain of posted calls keeps the
  // window's own timers (animations, the caret) from running until it ends.
  QTimer::singleShot(1, Qt::PreciseTimer, this, &TranscriptView::measureSlice);
}

void TranscriptView::measureSlice() {
  sliceQueued_ = false;
  if (width_ <= 0) return;
  QElapsedTimer clock;
  clock.start();
  bool changed = false;
  // What is on screen first, then on down from the top.
  const QRect shown = visibleRegion().boundingRect();
  if (!shown.isEmpty()) changed = measureRange(rowAt(shown.top()), rowAt(shown.bottom()));
  // Rows that changed only below the view move nothing on screen: the
  // widget grows (or shrinks) and nothing is painted again.
  bool movesShown = changed;
  const int textWidth = textWidthFor(width_);
  while (measureCursor_ < lineCount() && clock.elapsed() < kMeasureSliceMs) {
    const size_t row = static_cast<size_t>(measureCursor_++);
    if (exact_[row]) continue;
    const int h = measureRow(lines_[row].text, textWidth);
    exact_[row] = 1;
    --estimatedLeft_;
    if (h != heights_[row]) {
      if (!movesShown && tops_[row] <= shown.bottom()) movesShown = true;
      heights_[row] = h;
      changed = true;
    }
  }
  if (changed) {
    recomputeTops();
    placeEditor();
    geometryPending_ = true;
    if (movesShown) update();
  }
  // Each new height lays the whole detail column out again: while only
  // rows below the view change, the height follows a few times a second.
  if (geometryPending_ && (movesShown || estimatedLeft_ <= 0 || !geometryClock_.isValid() ||
                           geometryClock_.elapsed() >= kGrowEveryMs)) {
    geometryPending_ = false;
    geometryClock_.start();
    updateGeometry();
  }
  if (estimatedLeft_ > 0)
    scheduleMeasuring();
  else
    emit measured();
}

bool TranscriptView::isMeasured() const { return width_ > 0 && estimatedLeft_ <= 0; }

void TranscriptView::finishMeasuring() {
  if (width_ <= 0 || estimatedLeft_ <= 0) return;
  if (measureRange(0, lineCount() - 1)) {
    recomputeTops();
    placeEditor();
    updateGeometry();
    update();
  }
  emit measured();
}

void TranscriptView::recomputeTops() {
  tops_.resize(lines_.size() + 1);
  int y = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i];
  }
  tops_[lines_.size()] = y;
}

int TranscriptView::heightForWidth(int width) const {
  if (lines_.empty()) return 0;
  if (width == width_) return tops_.back();
  // Another width the layout is trying out: an estimate, refined once the
  // width is adopted.
  if (triedHeight_ && triedHeight_->first == width) return triedHeight_->second;
  const int textWidth = textWidthFor(width);
  int total = 0;
  for (int row = 0; row < lineCount(); ++row) total += estimateRow(row, textWidth);
  triedHeight_ = std::make_pair(width, total);
  return total;
}

QSize TranscriptView::sizeHint() const {
  const int width = width_ > 0 ? width_ : 480;
  return {width, heightForWidth(width)};
}

QSize TranscriptView::minimumSizeHint() const { return {textX() + 40 + kPaddingRight, 0}; }

QRect TranscriptView::rowRect(int row) const {
  if (row < 0 || row >= lineCount()) return {};
  const size_t r = static_cast<size_t>(row);
  return QRect(0, tops_[r], width(), heights_[r]);
}

int TranscriptView::rowAt(int y) const {
  if (lines_.empty()) return -1;
  auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
  const int row = static_cast<int>(it - tops_.begin()) - 1;
  return std::clamp(row, 0, lineCount() - 1);
}

int TranscriptView::timeLineHeight() const { return fonts_->timeLine; }

QRect TranscriptView::speakerRect(int row) const {
  const size_t r = static_cast<size_t>(row);
  return QRect(kPaddingLeft, tops_[r] + kPaddingV, kSpeakerColumnWidth, fonts_->speakerLine + fonts_->timeLine);
}

QRect TranscriptView::textRect(int row) const {
  const size_t r = static_cast<size_t>(row);
  return QRect(textX(), tops_[r] + kPaddingV, textWidthFor(width_ > 0 ? width_ : width()),
               std::max(fonts_->textLine, heights_[r] - 2 * kPaddingV));
}

TranscriptRowLook TranscriptView::rowLook(int row) const {
  if (row < 0 || row >= lineCount()) return {};
  return transcriptRowLook(lines_[static_cast<size_t>(row)].speaker == kCounselor, row == focusedRow(),
                           AppTheme::instance().theme().scheme);
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() != width_ && width() > 0) {
    adoptWidth(width());
    updateGeometry();
    update();
  }
  placeEditor();
}

void TranscriptView::paintEvent(QPaintEvent* event) {
  if (lines_.empty() || width_ <= 0) return;
  const QRect area = event->rect();
  int first = rowAt(area.top());
  int last = rowAt(area.bottom());
  // Rows still estimated are measured before they are drawn; the layout
  // catches up on the next turn of the event loop.
  if (measureRange(first, last)) {
    recomputeTops();
    first = rowAt(area.top());
    last = rowAt(area.bottom());
    measureRange(first, last);
    recomputeTops();
    if (!relayoutQueued_) {
      relayoutQueued_ = true;
      QTimer::singleShot(0, this, [this] {
        relayoutQueued_ = false;
        placeEditor();
        updateGeometry();
        update();
      });
    }
  }

  QPainter p(this);
  const Fonts& f = *fonts_;
  const QFontMetrics speakerMetrics(f.speaker);
  const int focused = focusedRow();
  const ColorScheme& scheme = AppTheme::instance().theme().scheme;
  for (int row = first; row <= last; ++row) {
    const TranscriptLine& line = lines_[static_cast<size_t>(row)];
    const QRect r = rowRect(row);
    const TranscriptRowLook look = transcriptRowLook(line.speaker == kCounselor, row == focused, scheme);
    if (look.background) p.fillRect(r, *look.background);
    if (look.leftBorder) p.fillRect(QRect(r.left(), r.top(), kFocusBorderWidth, r.height()), *look.leftBorder);

    const QRect speaker = speakerRect(row);
    const int arrow = generic_ ? 0 : kArrowWidth;
    const QString label =
        speakerMetrics.elidedText(shownSpeaker(row), Qt::ElideRight, speaker.width() - arrow);
    p.setFont(f.speaker);
    p.setPen(look.speaker);
    const QRect labelBox(speaker.left(), speaker.top(), speaker.width() - arrow, f.speakerLine);
    p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter, label);
    if (!generic_) {
      // A small chevron after the label: this is a drop-down.
      const double x = speaker.left() + speakerMetrics.horizontalAdvance(label) + 4;
      const double y = labelBox.center().y();
      QPainterPath chevron;
      chevron.moveTo(x, y - 2);
      chevron.lineTo(x + 7, y - 2);
      chevron.lineTo(x + 3.5, y + 2.5);
      chevron.closeSubpath();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.fillPath(chevron, look.speaker);
      p.setRenderHint(QPainter::Antialiasing, false);
    }
    p.setFont(f.time);
    p.setPen(f.muted);
    p.drawText(QRect(speaker.left(), speaker.top() + f.speakerLine, speaker.width(), f.timeLine),
               Qt::AlignLeft | Qt::AlignVCenter, formatMinutesSeconds(line.startMs));

    // The editor draws the text of its own row.
    if (row == editorRow_ && editor_->isVisible()) continue;
    const QRect text = textRect(row);
    QTextLayout layout(withLineSeparators(line.text), f.text);
    layOutText(layout, text.width(), f.textLine);
    p.setPen(f.ink);
    layout.draw(&p, text.topLeft());
  }
}

void TranscriptView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || lines_.empty()) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint at = event->position().toPoint();
  if (at.y() >= tops_.back()) return;
  const int row = rowAt(at.y());
  if (!generic_ && speakerRect(row).contains(at)) {
    focusLine(row);
    openSpeakerMenu(row);
    return;
  }
  focusLine(row);
  const QPoint inEditor = editor_->viewport()->mapFrom(this, at);
  editor_->setTextCursor(editor_->cursorForPosition(inEditor));
}

bool TranscriptView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      if (editorRow_ >= 0) update(rowRect(editorRow_));
    } else if (event->type() == QEvent::ContextMenu) {
      // From the keyboard the menu of a line is its speaker's, as a click on
      // the speaker gives; the pointer keeps the editor's own menu. The
      // Menu key may arrive both as a key and as this event.
      if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard && !generic_) {
        if (!menu_ && editorRow_ >= 0) openSpeakerMenu(editorRow_);
        return true;
      }
    } else if (event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      const bool menuKey = key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier;
      const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
      if ((menuKey || shiftF10) && !generic_ && editorRow_ >= 0) {
        openSpeakerMenu(editorRow_);
        return true;
      }
      // Up on the first line and Down on the last move to the next row.
      if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
        const QTextCursor cursor = editor_->textCursor();
        const QTextBlock block = cursor.block();
        const QTextLayout* layout = block.layout();
        const int lineInBlock = layout ? layout->lineForTextPosition(cursor.positionInBlock()).lineNumber() : 0;
        const bool up = key->key() == Qt::Key_Up;
        const bool atEdge = up ? (block == editor_->document()->firstBlock() && lineInBlock <= 0)
                               : (block == editor_->document()->lastBlock() &&
                                  (!layout || lineInBlock >= layout->lineCount() - 1));
        const int target = editorRow_ + (up ? -1 : 1);
        if (atEdge && target >= 0 && target < lineCount()) {
          focusLine(target, up);
          return true;
        }
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace talvoren
