#include "screens/clients/rich_text_editor.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QDeadlineTimer>
#include <QComboBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

#include "core/delta_codec.h"
#include "screens/clients/chart_icons.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/flow_layout.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

constexpr int kToolIcon = 18;

// Where the editor's own mark of a list line sits, as its layout draws it: a
// square a third of the line spacing wide, one blank's advance left of the
// text, centred on the first line. Computed the same way so that the mark a
// bulleted line draws itself covers it exactly.
QRectF nativeMarkBox(const QTextBlock& block, const QPointF& offset) {
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return {};
  const QFontMetrics metrics(block.charFormat().font());
  QPointF pos = (offset + layout->position()).toPoint();
  pos += layout->lineAt(0).naturalTextRect().topLeft().toPoint();
  const qreal side = metrics.lineSpacing() / 3;
  QRectF box(pos, QSizeF(side, side));
  box.translate(-metrics.horizontalAdvance(u' ') - side, metrics.height() / 2 - side / 2);
  return box;
}

// Where the editor's own number of a numbered line sits, for `text`: as its
// layout draws it, one blank's advance left of the line's text, in the
// line's own font.
QRectF nativeNumberBox(const QTextBlock& block, const QPointF& offset, const QString& text) {
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return {};
  const QFontMetrics metrics(block.charFormat().font());
  QPointF pos = (offset + layout->position()).toPoint();
  const QRectF textRect = layout->lineAt(0).naturalTextRect();
  pos += textRect.topLeft().toPoint();
  const qreal width = metrics.horizontalAdvance(text);
  const qreal gap = metrics.horizontalAdvance(u' ');
  if (block.textDirection() == Qt::RightToLeft) return QRectF(pos.x() + textRect.width() + gap, pos.y(), width, metrics.height());
  return QRectF(pos.x() - gap - width, pos.y(), width, metrics.height());
}

// The lines from the one at the top of the view down to the first below it
// (or the first not laid out yet): a long section has thousands of lines.
template <class Visit>
void forLinesInView(const QTextEdit& editor, const QPointF& offset, Visit visit) {
  const QTextDocument* doc = editor.document();
  const QRectF visible = QRectF(editor.viewport()->rect());
  const int top = doc->documentLayout()->hitTest(QPointF(0, -offset.y()), Qt::FuzzyHit);
  QTextBlock first = top > 0 ? doc->findBlock(top) : doc->begin();
  if (first.previous().isValid()) first = first.previous();
  for (QTextBlock block = first; block.isValid(); block = block.next()) {
    const QTextLayout* placed = block.layout();
    if (!placed || placed->lineCount() == 0) break;
    if (placed->position().y() + offset.y() > visible.bottom()) break;
    visit(block);
  }
}

// The font of a line's text: its first run's, or the line's own when empty.
QTextCharFormat lineTextFormat(const QTextBlock& block) {
  const QTextBlock::iterator first = block.begin();
  if (!first.atEnd() && first.fragment().isValid()) return first.fragment().charFormat();
  return block.charFormat();
}

// Qt lays a long document out after every change of its width (the editor
// shown, the window resized) in steps on a 10 ms timer, each step twice as
// long as the one before, up to 200,000 characters: for a section of a few
// thousand lines the late steps hold the window for tens of milliseconds.
// The pacer takes those steps over: at each tick it lays out whole lines for
// a few milliseconds and lets the window go on. What is on screen is laid
// out by the paint as before; a jump far down lays out up to there at once.
class LayoutPacer : public QObject {
 public:
  static constexpr int kSliceMs = 3;

  LayoutPacer(QTextDocument* doc, QObject* parent) : QObject(parent), doc_(doc) {
    layout_ = doc->documentLayout();
    layout_->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != layout_ || event->type() != QEvent::Timer) return false;
    if (!isStepTimer(static_cast<QTimerEvent*>(event)->timerId())) return false;
    const QDeadlineTimer deadline(kSliceMs);
    bool progressed = false;
    while (!deadline.hasExpired()) {
      const QTextBlock next = firstUnlaidBlock();
      if (!next.isValid()) break;
      // Lays out from where the layout stands to past this line.
      layout_->blockBoundingRect(next);
      if (next.layout()->lineCount() == 0) break;
      progressed = true;
    }
    // The layout's own step is not taken; its timer ticks again while any
    // of the document is still to be laid out. A line this cannot lay out
    // (a hidden one) is left to that step.
    return progressed;
  }

 private:
  // The layout's step timer repeats; the timer that only reports a new
  // document size fires once, at once.
  bool isStepTimer(int id) const {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(layout_->thread());
    if (!dispatcher) return false;
    for (const auto& timer : dispatcher->registeredTimers(layout_))
      if (timer.timerId == id) return timer.interval > 0;
    return false;
  }

  // The lines are laid out from the top down: the first line without a
  // layout ends the laid-out part.
  QTextBlock firstUnlaidBlock() const {
    int low = 0;
    int high = doc_->blockCount();
    while (low < high) {
      const int mid = low + (high - low) / 2;
      if (doc_->findBlockByNumber(mid).layout()->lineCount() > 0)
        low = mid + 1;
      else
        high = mid;
    }
    return low < doc_->blockCount() ? doc_->findBlockByNumber(low) : QTextBlock();
  }

  QTextDocument* doc_;
  QAbstractTextDocumentLayout* layout_ = nullptr;
};

}  // namespace

// --- the editor -----------------------------------------------------------------

RichTextEditor::RichTextEditor(QTextDocument* document, const QString& placeholder, QWidget* parent)
    : QTextEdit(parent) {
  setObjectName(QStringLiteral("richTextEditor"));
  setDocument(document);
  setPlaceholderText(placeholder);
  setAcceptRichText(false);
  setTabChangesFocus(false);
  setLineWrapMode(QTextEdit::WidgetWidth);
  new LayoutPacer(document, this);
  refreshLook();
  connect(&AppTheme::instance(), &AppTheme::changed, this, &RichTextEditor::refreshLook);
}

qreal RichTextEditor::bodyPixelSize() {
  const AppTheme& app = AppTheme::instance();
  return app.theme().style(TextRole::bodyLarge).size * app.scale();
}

void RichTextEditor::refreshLook() {
  // The document takes the field font from the editor; the sized runs are
  // resized by the chart, which owns the document.
  viewport()->update();
}

bool RichTextEditor::canInsertFromMimeData(const QMimeData* source) const {
  return source && (source->hasText() || source->hasHtml());
}

void RichTextEditor::insertFromMimeData(const QMimeData* source) {
  if (!source) return;
  const QString text = rich_text::plainTextFrom(*source);
  if (text.isEmpty()) return;
  QTextCursor cursor = textCursor();
  rich_text::insertPlainText(cursor, text);
  setTextCursor(cursor);
  ensureCursorVisible();
}

bool RichTextEditor::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab stays a character here; with Ctrl it leaves, as from a page of tabs.
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    const bool alt = key->modifiers() & Qt::AltModifier;
    if (ctrl && !alt && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
      const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
      QWidget::focusNextPrevChild(!back);
      return true;
    }
  }
  return QTextEdit::event(event);
}

void RichTextEditor::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ShiftModifier)) {
    // A soft line break would be stored as U+2028; it starts a line instead.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                    event->isAutoRepeat(), static_cast<ushort>(event->count()));
    QTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
    return;
  }
  if (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier && !isReadOnly()) {
    // At a list line's start the line leaves its list at its own indent;
    // the editor's own handling would store it one level deeper.
    QTextCursor cursor = textCursor();
    if (rich_text::leaveListAtLineStart(cursor)) {
      setTextCursor(cursor);
      event->accept();
      return;
    }
  }
  QTextEdit::keyPressEvent(event);
}

std::vector<RichTextEditor::Mark> RichTextEditor::bulletMarks() const {
  std::vector<Mark> marks;
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  const QRectF visible = QRectF(viewport()->rect());
  const qreal body = bodyPixelSize();
  forLinesInView(*this, offset, [&](const QTextBlock& block) {
    if (DeltaCodec::listKind(block) != ListKind::Bullet) return;
    const QRectF native = nativeMarkBox(block, offset);
    if (native.isNull()) return;
    const QTextLayout* layout = block.layout();
    const QTextLine first = layout->lineAt(0);
    const QRectF lineBox = first.naturalTextRect().translated(offset + layout->position());
    if (lineBox.bottom() < visible.top() || lineBox.top() > visible.bottom()) return;

    const QTextCharFormat format = lineTextFormat(block);
    const TextSize size = DeltaCodec::textSize(format);
    std::optional<qreal> stylePx;
    if (size != TextSize::Normal) stylePx = DeltaCodec::pixelSize(size, body);
    const rich_text::BulletMark rule = rich_text::bulletMark(DeltaCodec::indentLevel(block), stylePx);

    QFont font = format.font();
    if (rule.pixelSize) font.setPixelSize(std::max(1, static_cast<int>(std::lround(*rule.pixelSize))));
    const QFontMetricsF metrics(font);
    Mark mark;
    mark.block = block.blockNumber();
    mark.glyph = rule.glyph;
    mark.pixelSize = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // Right-aligned where the editor's own mark ends, on the line's baseline.
    const qreal right = native.right();
    const qreal width = metrics.horizontalAdvance(rule.glyph);
    const qreal baseline = lineBox.top() + first.ascent() + rule.dropPx;
    mark.box = QRectF(right - width, baseline - metrics.ascent(), width, metrics.height());
    marks.push_back(mark);
  });
  return marks;
}

std::vector<RichTextEditor::Mark> RichTextEditor::numberMarks() const {
  std::vector<Mark> marks;
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  forLinesInView(*this, offset, [&](const QTextBlock& block) {
    if (DeltaCodec::listKind(block) != ListKind::Ordered) return;
    const QString number = rich_text::numberMark(block);
    if (number == block.textList()->itemText(block)) return;
    Mark mark;
    mark.block = block.blockNumber();
    mark.glyph = number;
    mark.pixelSize = QFontInfo(block.charFormat().font()).pixelSize();
    mark.box = nativeNumberBox(block, offset, number);
    if (!mark.box.isNull()) marks.push_back(mark);
  });
  return marks;
}

void RichTextEditor::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  const std::vector<Mark> marks = bulletMarks();
  const std::vector<Mark> numbers = numberMarks();
  if (marks.empty() && numbers.empty()) return;
  const Theme& theme = AppTheme::instance().theme();
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
  for (const Mark& mark : numbers) {
    const QTextBlock block = document()->findBlockByNumber(mark.block);
    // The editor's own number, counted within its list, goes under the fill.
    const QRectF own = nativeNumberBox(block, offset, block.textList()->itemText(block));
    painter.fillRect(own.united(mark.box).adjusted(-1, 0, 1, 0), theme.colors.fieldFill);
    const QTextCharFormat format = block.charFormat();
    painter.setFont(format.font());
    const QBrush ink = format.foreground();
    painter.setPen(ink.style() != Qt::NoBrush ? ink.color() : theme.colors.ink);
    painter.drawText(mark.box, Qt::AlignLeft | Qt::AlignVCenter, mark.glyph);
  }
  for (const Mark& mark : marks) {
    const QTextBlock block = document()->findBlockByNumber(mark.block);
    // The editor's own disc goes under the field's fill first.
    painter.fillRect(nativeMarkBox(block, offset).adjusted(-1, -1, 1, 1), theme.colors.fieldFill);
    const QTextCharFormat format = lineTextFormat(block);
    QFont font = format.font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(mark.pixelSize))));
    painter.setFont(font);
    const QBrush ink = format.foreground();
    painter.setPen(ink.style() != Qt::NoBrush ? ink.color() : theme.colors.ink);
    const QFontMetricsF metrics(font);
    painter.drawText(QPointF(mark.box.left(), mark.box.top() + metrics.ascent()), mark.glyph);
  }
}

// --- the toolbar ----------------------------------------------------------------

RichTextToolbar::RichTextToolbar(RichTextEditor* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("richTextToolbar"));
  auto* flow = new FlowLayout(this, 4, 4);
  flow->setContentsMargins(0, 0, 0, 0);

  size_ = new QComboBox(this);
  size_->setObjectName(QStringLiteral("textSize"));
  size_->setToolTip(S::rtFontSize());
  size_->addItem(S::rtSizeSmall(), static_cast<int>(TextSize::Small));
  size_->addItem(S::rtSizeNormal(), static_cast<int>(TextSize::Normal));
  size_->addItem(S::rtSizeLarge(), static_cast<int>(TextSize::Large));
  size_->addItem(S::rtSizeHuge(), static_cast<int>(TextSize::Huge));
  size_->setCurrentIndex(1);
  size_->setAccessibleName(S::rtFontSize());
  size_->setAccessibleDescription(S::rtFontSize());
  // Reached by Tab, never taken by a click: a click leaves the focus in the text.
  size_->setFocusPolicy(Qt::TabFocus);
  flow->addWidget(size_);
  connect(size_, &QComboBox::activated, this, &RichTextToolbar::applySize);

  bold_ = addTool("bold", S::rtBold());
  italic_ = addTool("italic", S::rtItalic());
  underline_ = addTool("underline", S::rtUnderline());
  bullet_ = addTool("bulletList", S::rtBulletList());
  indent_ = addTool("indent", S::rtIndent());
  outdent_ = addTool("outdent", S::rtOutdent());
  for (QToolButton* b : {bold_, italic_, underline_, bullet_}) b->setCheckable(true);
  for (QToolButton* b : {bold_, italic_, underline_, bullet_, indent_, outdent_}) flow->addWidget(b);

  connect(bold_, &QToolButton::clicked, this, [this](bool on) { edit([on](QTextCursor& c) { rich_text::setBold(c, on); }); });
  connect(italic_, &QToolButton::clicked, this,
          [this](bool on) { edit([on](QTextCursor& c) { rich_text::setItalic(c, on); }); });
  connect(underline_, &QToolButton::clicked, this,
          [this](bool on) { edit([on](QTextCursor& c) { rich_text::setUnderline(c, on); }); });
  connect(bullet_, &QToolButton::clicked, this, [this] { edit([](QTextCursor& c) { rich_text::toggleBulletList(c); }); });
  connect(indent_, &QToolButton::clicked, this, [this] { edit([](QTextCursor& c) { rich_text::changeIndent(c, 1); }); });
  connect(outdent_, &QToolButton::clicked, this, [this] { edit([](QTextCursor& c) { rich_text::changeIndent(c, -1); }); });

  for (QWidget* control : std::initializer_list<QWidget*>{size_, bold_, italic_, underline_, bullet_, indent_, outdent_})
    control->installEventFilter(this);
  if (editor_) {
    editor_->installEventFilter(this);
    connect(editor_, &QTextEdit::cursorPositionChanged, this, &RichTextToolbar::refresh);
    connect(editor_, &QTextEdit::currentCharFormatChanged, this, &RichTextToolbar::refresh);
    connect(editor_->document(), &QTextDocument::contentsChanged, this, &RichTextToolbar::refresh);
  }
  refreshLook();
  connect(&AppTheme::instance(), &AppTheme::changed, this, &RichTextToolbar::refreshLook);
  refresh();
}

QToolButton* RichTextToolbar::addTool(const char* name, const QString& tip) {
  auto* button = new QToolButton(this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

void RichTextToolbar::applySize(int index) {
  if (index < 0 || index >= size_->count()) return;
  size_->setCurrentIndex(index);
  const auto size = static_cast<TextSize>(size_->itemData(index).toInt());
  edit([size](QTextCursor& c) { rich_text::setTextSize(c, size, RichTextEditor::bodyPixelSize()); });
}

namespace {

enum class FormatKey { none, bold, italic, underline, indent, outdent, bullet, larger, smaller };

FormatKey formatKeyOf(const QKeyEvent& key) {
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier) {
    switch (key.key()) {
      case Qt::Key_B:
        return FormatKey::bold;
      case Qt::Key_I:
        return FormatKey::italic;
      case Qt::Key_U:
        return FormatKey::underline;
      case Qt::Key_BracketRight:
        return FormatKey::indent;
      case Qt::Key_BracketLeft:
        return FormatKey::outdent;
      default:
        return FormatKey::none;
    }
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier)) {
    // The shifted keys arrive as their own characters on most layouts.
    switch (key.key()) {
      case Qt::Key_8:
      case Qt::Key_Asterisk:
        return FormatKey::bullet;
      case Qt::Key_Period:
      case Qt::Key_Greater:
        return FormatKey::larger;
      case Qt::Key_Comma:
      case Qt::Key_Less:
        return FormatKey::smaller;
      default:
        return FormatKey::none;
    }
  }
  return FormatKey::none;
}

}  // namespace

bool RichTextToolbar::formatKey(const QKeyEvent& key) {
  switch (formatKeyOf(key)) {
    case FormatKey::none:
      return false;
    case FormatKey::bold:
      bold_->click();
      break;
    case FormatKey::italic:
      italic_->click();
      break;
    case FormatKey::underline:
      underline_->click();
      break;
    case FormatKey::indent:
      indent_->click();
      break;
    case FormatKey::outdent:
      outdent_->click();
      break;
    case FormatKey::bullet:
      bullet_->click();
      break;
    case FormatKey::larger:
      applySize(std::min(size_->currentIndex() + 1, size_->count() - 1));
      break;
    case FormatKey::smaller:
      applySize(std::max(size_->currentIndex() - 1, 0));
      break;
  }
  return true;
}

bool RichTextToolbar::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (editor_ && watched == editor_) {
    if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::AltModifier) {
      if (type == QEvent::KeyPress) size_->setFocus(Qt::TabFocusReason);
      event->accept();
      return type == QEvent::KeyPress;
    }
    if (type == QEvent::ShortcutOverride) {
      // Ours before any window shortcut on the same keys.
      if (formatKeyOf(*key) != FormatKey::none) event->accept();
      return false;
    }
    return formatKey(*key);
  }
  if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && editor_ &&
      !(watched == size_ && size_->view()->isVisible())) {
    editor_->setFocus(Qt::OtherFocusReason);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

template <class Edit>
void RichTextToolbar::edit(Edit change) {
  if (!editor_) return;
  QTextCursor cursor = editor_->textCursor();
  change(cursor);
  editor_->setTextCursor(cursor);
  editor_->setFocus(Qt::OtherFocusReason);
  refresh();
}

void RichTextToolbar::refresh() {
  if (!editor_ || refreshing_) return;
  refreshing_ = true;
  const QTextCursor cursor = editor_->textCursor();
  const QTextCharFormat format = editor_->currentCharFormat();
  bold_->setChecked(DeltaCodec::isBold(format));
  italic_->setChecked(DeltaCodec::isItalic(format));
  underline_->setChecked(DeltaCodec::isUnderline(format));
  bullet_->setChecked(DeltaCodec::listKind(cursor.block()) == ListKind::Bullet);
  const int index = size_->findData(static_cast<int>(DeltaCodec::textSize(format)));
  if (index >= 0) size_->setCurrentIndex(index);
  refreshing_ = false;
}

void RichTextToolbar::refreshLook() {
  const AppTheme& app = AppTheme::instance();
  const QColor ink = app.theme().colors.ink;
  const int icon = static_cast<int>(std::lround(kToolIcon * app.scale()));
  const std::pair<QToolButton*, ChartIcon> icons[] = {
      {bold_, ChartIcon::bold},         {italic_, ChartIcon::italic}, {underline_, ChartIcon::underline},
      {bullet_, ChartIcon::bulletList}, {indent_, ChartIcon::indent}, {outdent_, ChartIcon::outdent},
  };
  for (const auto& [button, glyph] : icons) {
    button->setIcon(chartIcon(glyph, ink, icon));
    button->setIconSize(QSize(icon, icon));
  }
  size_->setFont(app.font(TextRole::labelLarge));
  updateGeometry();
}

// --- the section page -----------------------------------------------------------

RichTextSection::RichTextSection(const QString& title, QTextDocument* document, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("richTextSection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 20);
  outer->setSpacing(0);
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("richTextColumn"));
  column->setMaximumWidth(kMaxWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  title_ = new ThemedLabel(title, TextRole::labelLarge, column);
  title_->setObjectName(QStringLiteral("sectionTitle"));
  editor_ = new RichTextEditor(document, title, column);
  editor_->setAccessibleName(title);
  editor_->setAccessibleDescription(S::a11yRichTextKeys());
  toolbar_ = new RichTextToolbar(editor_, column);
  // Tab goes through the toolbar to the text below it, in the order shown.
  setTabOrder(toolbar_->outdentButton(), editor_);
  layout->addWidget(title_);
  layout->addWidget(toolbar_);
  layout->addWidget(editor_, 1);
  // At most 720 wide, at the left: the rest of the width stays empty.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(column, 1);
  row->addStretch(0);
  outer->addLayout(row, 1);
}

}  // namespace talvoren
