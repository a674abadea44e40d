#include "data/report/pdf_report_writer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace talvoren {

namespace {

// Page geometry, in points.
constexpr double kPageWidth = 595.28;
constexpr double kPageHeight = 841.89;
constexpr double kBodyLeft = 44;
constexpr double kBodyTop = 44;
constexpr double kBodyRight = 44;
constexpr double kBodyBottom = 40;
constexpr double kBodyWidth = kPageWidth - kBodyLeft - kBodyRight;
constexpr double kCoverMargin = 54;
constexpr double kCoverWidth = kPageWidth - 2 * kCoverMargin;
constexpr double kImageMaxHeight = 240;

const QColor kInk(0x32, 0x2C, 0x26);
const QColor kMuted(0x72, 0x6A, 0x61);
const QColor kFaint(0x9A, 0x90, 0x85);
const QColor kAccent(0x8A, 0x6F, 0x5C);
const QColor kRule(0xE5, 0xDB, 0xCF);
const QColor kFill(0xF1, 0xE9, 0xDD);
const QColor kSpeaker(0x46, 0x50, 0x6A);
const QColor kQuoteBar(0xC9, 0xB7, 0x9E);
const QColor kCardBackground(0xFF, 0xFF, 0xFF);

PdfTextStyle style(double size, const QColor& color, bool bold = false) {
  PdfTextStyle s;
  s.pointSize = size;
  s.color = color;
  s.bold = bold;
  return s;
}

// What an element hands the page: its height and how to draw it with its
// top at a given y (its x is its own).
struct Piece {
  double height = 0;
  std::function<void(double y)> draw;
};

// Something placed in the flow of a page, possibly in several pieces.
class Flow {
 public:
  virtual ~Flow() = default;
  virtual bool done() const = 0;
  // Takes the largest leading piece that fits in `available` and advances
  // past it; none when nothing fits. With `force` (the page or the box holds
  // nothing yet) a piece is always given, even one taller than `available`,
  // so that every step advances.
  virtual std::optional<Piece> take(double available, bool force) = 0;
  // What is left, as if placed whole.
  virtual double remainingHeight() const = 0;
  // A box (a card, a row, a quote) moves whole to the next page when it fits
  // there; only one taller than a page is split. Plain text runs on.
  virtual bool keepsTogether() const { return false; }
};

// A text split by lines.
class TextFlow : public Flow {
 public:
  TextFlow(PdfText text, double x) : text_(std::move(text)), x_(x) {}
  bool done() const override { return from_ >= text_.lineCount(); }
  double remainingHeight() const override { return text_.rangeHeight(from_, text_.lineCount()); }
  std::optional<Piece> take(double available, bool force) override {
    int to = text_.linesFitting(from_, available);
    if (to == from_) {
      if (!force) return std::nullopt;
      to = from_ + 1;
    }
    const int from = std::exchange(from_, to);
    return Piece{text_.rangeHeight(from, to), [this, from, to](double y) { text_.drawLines(from, to, x_, y); }};
  }

 private:
  PdfText text_;
  double x_;
  int from_ = 0;
};

// Something that stays whole: a picture, a bar, a rule, a short title row.
class WholeFlow : public Flow {
 public:
  WholeFlow(double height, std::function<void(double y)> draw) : height_(height), draw_(std::move(draw)) {}
  bool done() const override { return done_; }
  double remainingHeight() const override { return done_ ? 0 : height_; }
  std::optional<Piece> take(double available, bool force) override {
    if (height_ > available + 1e-6 && !force) return std::nullopt;
    done_ = true;
    return Piece{height_, draw_};
  }

 private:
  double height_;
  std::function<void(double y)> draw_;
  bool done_ = false;
};

// One row of cells side by side (a key/value row, a table row), split by
// lines: each piece holds, per cell, the lines that fit, with the row's
// padding above and below and, for a table, its fill and borders round the
// piece.
struct Cell {
  PdfText text;
  double x;  // of the text
  int from = 0;
};

struct RowLook {
  double left = 0;
  double width = 0;
  double padTop = 0;
  double padBottom = 0;
  std::optional<QColor> fill;
  std::optional<QColor> border;  // outer and inner 0.5 lines
  std::vector<double> columnEdges;  // inner edges, x
};

class RowFlow : public Flow {
 public:
  RowFlow(std::vector<Cell> cells, RowLook look, PdfDocument* doc)
      : cells_(std::move(cells)), look_(std::move(look)), doc_(doc) {}

  bool done() const override {
    return std::all_of(cells_.begin(), cells_.end(), [](const Cell& c) { return c.from >= c.text.lineCount(); });
  }

  bool keepsTogether() const override { return true; }
  double remainingHeight() const override {
    double tallest = 0;
    for (const Cell& c : cells_) tallest = std::max(tallest, c.text.rangeHeight(c.from, c.text.lineCount()));
    return done() ? 0 : look_.padTop + look_.padBottom + tallest;
  }

  std::optional<Piece> take(double available, bool force) override {
    const double inner = available - look_.padTop - look_.padBottom;
    std::vector<std::pair<int, int>> ranges;
    bool progress = false;
    for (const Cell& c : cells_) {
      const int to = c.text.linesFitting(c.from, inner);
      ranges.emplace_back(c.from, to);
      progress = progress || to > c.from;
    }
    if (!progress) {
      if (!force) return std::nullopt;
      for (std::size_t i = 0; i < cells_.size(); ++i)
        if (cells_[i].from < cells_[i].text.lineCount()) ranges[i].second = cells_[i].from + 1;
    }
    double tallest = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      tallest = std::max(tallest, cells_[i].text.rangeHeight(ranges[i].first, ranges[i].second));
      cells_[i].from = ranges[i].second;
    }
    const double height = look_.padTop + tallest + look_.padBottom;
    return Piece{height, [this, ranges = std::move(ranges), height](double y) {
                   const QRectF box(look_.left, y, look_.width, height);
                   if (look_.fill) doc_->fillRect(box, *look_.fill);
                   for (std::size_t i = 0; i < cells_.size(); ++i)
                     cells_[i].text.drawLines(ranges[i].first, ranges[i].second, cells_[i].x, y + look_.padTop);
                   if (look_.border) {
                     doc_->strokeRect(box, *look_.border, 0.5);
                     for (double x : look_.columnEdges)
                       doc_->drawLine(QPointF(x, y), QPointF(x, y + height), *look_.border, 0.5);
                   }
                 }};
  }

 private:
  std::vector<Cell> cells_;
  RowLook look_;
  PdfDocument* doc_;
};

// An indented passage with a bar along its left edge, split by lines; each
// piece has its own bar and padding.
class QuoteFlow : public Flow {
 public:
  static constexpr double kPadLeft = 8;
  static constexpr double kPadTop = 2;
  static constexpr double kPadBottom = 2;
  static constexpr double kBarWidth = 2;

  QuoteFlow(PdfText text, double x, PdfDocument* doc) : text_(std::move(text)), x_(x), doc_(doc) {}
  bool done() const override { return from_ >= text_.lineCount(); }
  bool keepsTogether() const override { return true; }
  double remainingHeight() const override {
    return done() ? 0 : kPadTop + text_.rangeHeight(from_, text_.lineCount()) + kPadBottom;
  }
  std::optional<Piece> take(double available, bool force) override {
    int to = text_.linesFitting(from_, available - kPadTop - kPadBottom);
    if (to == from_) {
      if (!force) return std::nullopt;
      to = from_ + 1;
    }
    const int from = std::exchange(from_, to);
    const double height = kPadTop + text_.rangeHeight(from, to) + kPadBottom;
    return Piece{height, [this, from, to, height](double y) {
                   doc_->fillRect(QRectF(x_, y, kBarWidth, height), kQuoteBar);
                   text_.drawLines(from, to, x_ + kPadLeft, y + kPadTop);
                 }};
  }

 private:
  PdfText text_;
  double x_;
  PdfDocument* doc_;
  int from_ = 0;
};

// An element of a flow: a gap, a page break, or something drawn.
struct Element {
  double gap = 0;
  bool pageBreak = false;
  std::unique_ptr<Flow> flow;

  static Element space(double points) { return Element{points, false, nullptr}; }
  static Element breakPage() { return Element{0, true, nullptr}; }
  static Element of(std::unique_ptr<Flow> flow) { return Element{0, false, std::move(flow)}; }
};

// A session card: a bordered, rounded box round a column of parts, split
// between its parts and inside a part (a value by its lines); every piece
// gets its own box with the padding all round.
class CardFlow : public Flow {
 public:
  static constexpr double kPad = 11;
  static constexpr double kRadius = 8;

  CardFlow(std::vector<Element> parts, double x, double width, PdfDocument* doc)
      : parts_(std::move(parts)), x_(x), width_(width), doc_(doc) {}

  bool done() const override { return next_ >= parts_.size(); }
  bool keepsTogether() const override { return true; }

  double remainingHeight() const override {
    if (done()) return 0;
    double height = 2 * kPad;
    for (std::size_t i = next_; i < parts_.size(); ++i)
      height += parts_[i].flow ? parts_[i].flow->remainingHeight() : parts_[i].gap;
    return height;
  }

  std::optional<Piece> take(double available, bool force) override {
    const double inner = available - 2 * kPad;
    std::vector<std::pair<double, Piece>> pieces;  // offset, piece
    double used = 0;
    while (next_ < parts_.size()) {
      Element& part = parts_[next_];
      if (!part.flow) {
        // A gap never opens a piece: at the top of a continued card it goes.
        if (!pieces.empty()) used += std::clamp(inner - used, 0.0, part.gap);
        ++next_;
        continue;
      }
      std::optional<Piece> piece = part.flow->take(inner - used, force && pieces.empty());
      if (!piece) break;
      pieces.emplace_back(used, std::move(*piece));
      used += pieces.back().second.height;
      if (!part.flow->done()) break;
      ++next_;
    }
    if (pieces.empty()) return std::nullopt;
    const double height = 2 * kPad + used;
    return Piece{height, [this, pieces = std::move(pieces), height](double y) {
                   const QRectF box(x_, y, width_, height);
                   doc_->fillRect(box, kCardBackground, kRadius);
                   for (const auto& [offset, piece] : pieces) piece.draw(y + kPad + offset);
                   // Inset by half the line so that the border lies inside the box.
                   doc_->strokeRect(box.adjusted(0.25, 0.25, -0.25, -0.25), kRule, 0.5, kRadius);
                 }};
  }

 private:
  std::vector<Element> parts_;
  double x_;
  double width_;
  PdfDocument* doc_;
  std::size_t next_ = 0;
};

QString textOf(const std::optional<QString>& text) { return text.value_or(QString()); }

std::vector<PdfRun> transcriptRuns(const Block& block) {
  return {{textOf(block.speaker) + QStringLiteral("  "), style(10, kSpeaker, true)}, {textOf(block.text), style(10, kInk)}};
}

class ReportLayout {
 public:
  ReportLayout(const ReportDoc& report, PdfDocument& doc) : report_(report), doc_(doc) {}

  void run() {
    const std::vector<Block>& blocks = report_.blocks;
    std::size_t first = 0;
    if (!blocks.empty() && blocks.front().kind == BlockKind::cover) {
      coverPage(blocks.front());
      first = 1;
      // The cover is a page of its own: a break right after it is no page.
      if (blocks.size() > 1 && blocks[1].kind == BlockKind::pageBreak) first = 2;
    }
    // A transcript can run to thousands of lines, each its own text: they
    // are shaped ahead on workers while the pages before them are drawn.
    std::vector<PdfTextBatch::Request> lines;
    for (std::size_t i = first; i < blocks.size(); ++i)
      if (blocks[i].kind == BlockKind::transcriptLine) lines.push_back({transcriptRuns(blocks[i]), kBodyWidth, 0});
    transcript_.emplace(doc_, std::move(lines));
    for (std::size_t i = first; i < blocks.size(); ++i) {
      std::vector<Element> elements = blockElements(blocks[i]);
      for (Element& element : elements) place(element);
    }
    // A document with nothing at all still has a page, with its footer.
    if (!usedFirstPage_) openPage();
  }

 private:
  // The region the current page offers.
  struct Region {
    double top;
    double bottom;
  };

  double footerHeight() {
    ensureFooterTexts();
    return 8 + 0.5 + footerRowHeight_;
  }

  double bodyBottom() { return kPageHeight - kBodyBottom - footerHeight(); }

  void ensureFooterTexts() {
    if (footerLeft_) return;
    footerLeft_.emplace(doc_.layoutText(report_.confidential, style(7.5, kFaint), 0));
    footerRight_.emplace(doc_.layoutText(report_.generated, style(7.5, kFaint), 0));
    const PdfText probe = doc_.layoutText(QStringLiteral("0"), style(7.5, kFaint), 0);
    footerRowHeight_ = std::max({footerLeft_->height(), footerRight_->height(), probe.height()});
  }

  // Opens the next body page and draws its footer.
  void openPage() {
    if (usedFirstPage_) doc_.newPage();
    usedFirstPage_ = true;
    pageOpen_ = true;
    pageEmpty_ = true;
    y_ = kBodyTop;
    region_ = Region{kBodyTop, bodyBottom()};
    drawFooter(doc_.pageCount());
  }

  void drawFooter(int number) {
    const double top = bodyBottom() + 8;
    doc_.drawLine(QPointF(kBodyLeft, top + 0.25), QPointF(kBodyLeft + kBodyWidth, top + 0.25), kRule, 0.5);
    const double row = top + 0.5;
    auto centred = [&](const PdfText& text) { return row + (footerRowHeight_ - text.height()) / 2; };
    footerLeft_->draw(kBodyLeft, centred(*footerLeft_));
    const double rightX = kBodyLeft + kBodyWidth - footerRight_->width();
    footerRight_->draw(rightX, centred(*footerRight_));
    const PdfText page = doc_.layoutText(QString::number(number), style(7.5, kFaint), 0);
    // Between the two lines, in the middle of the space they leave.
    const double leftEnd = kBodyLeft + footerLeft_->width();
    const double middle = (leftEnd + std::max(rightX, leftEnd)) / 2;
    page.draw(middle - page.width() / 2, centred(page));
  }

  void place(Element& element) {
    if (element.pageBreak) {
      pageOpen_ = false;  // the next element that draws opens the page
      return;
    }
    if (!element.flow) {
      // A gap draws nothing: it opens no page and is dropped at a page's top.
      if (pageOpen_ && !pageEmpty_) y_ += std::clamp(region_.bottom - y_, 0.0, element.gap);
      return;
    }
    Flow& flow = *element.flow;
    while (!flow.done()) {
      if (!pageOpen_) openPage();
      const double available = region_.bottom - y_;
      if (flow.keepsTogether() && !pageEmpty_) {
        const double rest = flow.remainingHeight();
        if (rest > available + 1e-6 && rest <= region_.bottom - region_.top + 1e-6) {
          pageOpen_ = false;
          continue;
        }
      }
      std::optional<Piece> piece = flow.take(available, pageEmpty_);
      if (!piece) {
        if (pageEmpty_) throw PdfError(QStringLiteral("The report layout did not advance"));
        pageOpen_ = false;
        continue;
      }
      piece->draw(y_);
      y_ += piece->height;
      pageEmpty_ = false;
    }
  }

  // --- The cover page --------------------------------------------------

  void coverPage(const Block& cover) {
    usedFirstPage_ = true;
    const double top = kCoverMargin;
    const double bottom = kPageHeight - kCoverMargin;
    const double x = kCoverMargin;

    // Pinned to the bottom: a rule, then the two footer lines.
    const PdfText left = doc_.layoutText(report_.confidential, style(8, kFaint), 0);
    const PdfText right = doc_.layoutText(report_.generated, style(8, kFaint), 0);
    const double rowHeight = std::max(left.height(), right.height());
    const double ruleY = bottom - rowHeight - 0.5;
    doc_.drawLine(QPointF(x, ruleY + 0.25), QPointF(x + kCoverWidth, ruleY + 0.25), kRule, 0.5);
    left.draw(x, ruleY + 0.5 + (rowHeight - left.height()) / 2);
    right.draw(x + kCoverWidth - right.width(), ruleY + 0.5 + (rowHeight - right.height()) / 2);

    std::vector<Element> column;
    if (cover.eyebrow) {
      PdfTextStyle eyebrow = style(9, kFaint);
      eyebrow.letterSpacing = 1.4;
      column.push_back(text(cover.eyebrow->toUpper(), eyebrow, x, kCoverWidth));
    }
    column.push_back(Element::space(6));
    column.push_back(bar(x, 46, 3, kAccent));
    column.push_back(Element::space(16));
    column.push_back(text(textOf(cover.title), style(26, kInk, true), x, kCoverWidth));
    if (cover.subtitle) {
      column.push_back(Element::space(10));
      column.push_back(text(*cover.subtitle, style(14, kMuted), x, kCoverWidth));
    }
    column.push_back(Element::space(26));
    kvGrid(column, cover.items, true, x, kCoverWidth);
    if (!cover.tags.isEmpty()) {
      column.push_back(Element::space(20));
      chips(column, cover.tags, x, kCoverWidth);
    }

    // Centred in the content area; a column too tall for the space above
    // the pinned lines starts at the top and goes on on the next page.
    const double room = ruleY - top;
    double height = 0;
    for (const Element& e : column) height += e.flow ? e.flow->remainingHeight() : e.gap;
    const double start = height <= room ? std::min(top + (bottom - top - height) / 2, ruleY - height) : top;
    pageOpen_ = true;
    pageEmpty_ = false;  // the pinned lines are on it; the column may split
    y_ = start;
    region_ = Region{top, ruleY};
    for (Element& e : column) place(e);
    pageOpen_ = false;
  }

  void chips(std::vector<Element>& out, const QStringList& tags, double x, double width) {
    // Laid out left to right and wrapped, 6 apart both ways; each line of
    // chips stays whole.
    struct Chip {
      std::shared_ptr<PdfText> text;
      double width;
      double height;
    };
    std::vector<std::vector<Chip>> lines(1);
    double lineWidth = 0;
    for (const QString& tag : tags) {
      auto t = std::make_shared<PdfText>(doc_.layoutText(tag, style(8.5, kAccent), width - 16));
      const Chip chip{t, t->width() + 16, t->height() + 6};
      if (!lines.back().empty() && lineWidth + 6 + chip.width > width + 1e-6) {
        lines.emplace_back();
        lineWidth = 0;
      }
      lineWidth += (lines.back().empty() ? 0 : 6) + chip.width;
      lines.back().push_back(chip);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out.push_back(Element::space(6));
      double height = 0;
      for (const Chip& c : lines[i]) height = std::max(height, c.height);
      out.push_back(Element::of(std::make_unique<WholeFlow>(height, [this, line = lines[i], x](double y) {
        double at = x;
        for (const Chip& c : line) {
          doc_.fillRect(QRectF(at, y, c.width, c.height), kFill, 9);
          c.text->draw(at + 8, y + 3);
          at += c.width + 6;
        }
      })));
    }
  }

  // --- Body elements ---------------------------------------------------

  Element text(const QString& content, const PdfTextStyle& s, double x, double width, double spacing = 0) {
    return Element::of(std::make_unique<TextFlow>(doc_.layoutText(content, s, width, spacing), x));
  }

  Element bar(double x, double width, double height, const QColor& color) {
    return Element::of(std::make_unique<WholeFlow>(
        height, [this, x, width, height, color](double y) { doc_.fillRect(QRectF(x, y, width, height), color); }));
  }

  void kvGrid(std::vector<Element>& out, const std::vector<KeyValue>& items, bool cover, double x, double width) {
    const double labelWidth = cover ? 80 : 92;
    const double size = cover ? 10 : 9.5;
    for (const KeyValue& item : items) {
      std::vector<Cell> cells;
      cells.push_back(Cell{doc_.layoutText(item.key, style(size, kFaint), labelWidth), x});
      cells.push_back(Cell{doc_.layoutText(item.value, style(size, kInk), width - labelWidth), x + labelWidth});
      RowLook look;
      look.left = x;
      look.width = width;
      out.push_back(Element::of(std::make_unique<RowFlow>(std::move(cells), look, &doc_)));
      out.push_back(Element::space(4));
    }
  }

  void table(std::vector<Element>& out, const ReportTable& t) {
    std::size_t columns = static_cast<std::size_t>(t.headers.size());
    for (const QStringList& row : t.rows) columns = std::max(columns, static_cast<std::size_t>(row.size()));
    if (columns == 0) return;
    // The first three columns take the given widths; any others share what
    // is left, and widths that do not add up are scaled to the full width.
    std::vector<double> widths(columns, 0);
    double given = 0;
    std::size_t rest = 0;
    for (std::size_t i = 0; i < columns; ++i) {
      if (i < 3 && i < t.widths.size() && t.widths[i] > 0) {
        widths[i] = t.widths[i];
        given += t.widths[i];
      } else {
        ++rest;
      }
    }
    const double share = rest == 0 ? 0 : (given < 1 ? (1 - given) / rest : given / columns);
    double total = 0;
    for (double& w : widths) {
      if (w == 0) w = share > 0 ? share : 1.0 / columns;
      total += w;
    }
    std::vector<double> edges(columns + 1, kBodyLeft);
    for (std::size_t i = 0; i < columns; ++i) edges[i + 1] = edges[i] + kBodyWidth * widths[i] / total;

    auto row = [&](const QStringList& texts, const PdfTextStyle& s, double spacing, std::optional<QColor> fill) {
      std::vector<Cell> cells;
      for (std::size_t i = 0; i < columns; ++i) {
        const QString cell = i < static_cast<std::size_t>(texts.size()) ? texts[static_cast<qsizetype>(i)] : QString();
        const double cellWidth = std::max(1.0, edges[i + 1] - edges[i] - 14);
        cells.push_back(Cell{doc_.layoutText(cell, s, cellWidth, spacing), edges[i] + 7});
      }
      RowLook look;
      look.left = kBodyLeft;
      look.width = kBodyWidth;
      look.padTop = 5;
      look.padBottom = 5;
      look.fill = fill;
      look.border = kRule;
      look.columnEdges.assign(edges.begin() + 1, edges.end() - 1);
      out.push_back(Element::of(std::make_unique<RowFlow>(std::move(cells), std::move(look), &doc_)));
    };
    if (!t.headers.isEmpty()) row(t.headers, style(9, kMuted, true), 0, kFill);
    for (const QStringList& r : t.rows) row(r, style(9, kInk), 1.5, std::nullopt);
  }

  std::unique_ptr<Flow> sessionCard(const SessionCard& card) {
    const double x = kBodyLeft + CardFlow::kPad;
    const double width = kBodyWidth - 2 * CardFlow::kPad;
    std::vector<Element> parts;
    {
      std::optional<PdfText> meta;
      if (!card.meta.isEmpty()) meta.emplace(doc_.layoutText(card.meta, style(8.5, kFaint), 0));
      const double titleWidth = meta ? std::max(width / 2, width - meta->width() - 8) : width;
      PdfText title = doc_.layoutText(card.title, style(11, kAccent, true), titleWidth);
      const double height = std::max(title.height(), meta ? meta->height() : 0.0);
      if (height <= bodyBottom() - kBodyTop - 2 * CardFlow::kPad) {
        auto t = std::make_shared<PdfText>(std::move(title));
        std::shared_ptr<PdfText> m = meta ? std::make_shared<PdfText>(std::move(*meta)) : nullptr;
        parts.push_back(Element::of(std::make_unique<WholeFlow>(height, [t, m, x, width, height](double y) {
          // Bottom edges aligned.
          t->draw(x, y + height - t->height());
          if (m) m->draw(x + width - m->width(), y + height - m->height());
        })));
      } else {
        parts.push_back(Element::of(std::make_unique<TextFlow>(std::move(title), x)));
        if (meta) parts.push_back(Element::of(std::make_unique<TextFlow>(std::move(*meta), x)));
      }
    }
    if (card.headline && !card.headline->isEmpty()) {
      parts.push_back(Element::space(4));
      parts.push_back(text(*card.headline, style(10, kInk, true), x, width));
    }
    if (!card.items.empty()) {
      parts.push_back(Element::space(6));
      for (const KeyValue& item : card.items) {
        parts.push_back(text(item.key, style(8.5, kSpeaker, true), x, width));
        parts.push_back(text(item.value, style(9.5, kInk), x, width, 1.6));
        parts.push_back(Element::space(5));
      }
    }
    return std::make_unique<CardFlow>(std::move(parts), kBodyLeft, kBodyWidth, &doc_);
  }

  std::vector<Element> blockElements(const Block& block) {
    std::vector<Element> out;
    const double x = kBodyLeft;
    const double width = kBodyWidth;
    switch (block.kind) {
      case BlockKind::cover:
        break;
      case BlockKind::heading: {
        out.push_back(Element::space(14));
        PdfText title = doc_.layoutText(textOf(block.text), style(15, kInk, true), width);
        const double height = title.height() + 4 + 2;
        if (height <= bodyBottom() - kBodyTop) {
          // The title keeps its bar.
          auto t = std::make_shared<PdfText>(std::move(title));
          out.push_back(Element::of(std::make_unique<WholeFlow>(height, [this, t, x](double y) {
            t->draw(x, y);
            doc_.fillRect(QRectF(x, y + t->height() + 4, 34, 2), kAccent);
          })));
        } else {
          out.push_back(Element::of(std::make_unique<TextFlow>(std::move(title), x)));
          out.push_back(Element::space(4));
          out.push_back(bar(x, 34, 2, kAccent));
        }
        out.push_back(Element::space(8));
        break;
      }
      case BlockKind::subheading:
        out.push_back(Element::space(10));
        out.push_back(text(textOf(block.text), style(11.5, kAccent, true), x, width));
        out.push_back(Element::space(3));
        break;
      case BlockKind::paragraph:
        out.push_back(text(textOf(block.text), style(10.5, kInk), x, width, 2));
        out.push_back(Element::space(6));
        break;
      case BlockKind::keyValues:
        kvGrid(out, block.items, false, x, width);
        out.push_back(Element::space(6));
        break;
      case BlockKind::quote: {
        PdfTextStyle s = style(10, kMuted);
        s.italic = true;
        out.push_back(Element::of(std::make_unique<QuoteFlow>(
            doc_.layoutText(textOf(block.text), s, width - QuoteFlow::kPadLeft), x, &doc_)));
        out.push_back(Element::space(6));
        break;
      }
      case BlockKind::sessionCard:
        if (block.card) {
          out.push_back(Element::of(sessionCard(*block.card)));
          out.push_back(Element::space(2));
        }
        out.push_back(Element::space(8));
        break;
      case BlockKind::table:
        if (block.table) table(out, *block.table);
        out.push_back(Element::space(8));
        break;
      case BlockKind::image: {
        if (!block.image || block.image->isEmpty()) throw PdfError(QStringLiteral("An image block carries no picture"));
        auto image = std::make_shared<PdfImage>(*block.image);
        const QSize pixels = image->pixelSize();
        if (pixels.isEmpty()) throw PdfError(QStringLiteral("The picture has no pixels"));
        const double scale = std::min(width / pixels.width(), kImageMaxHeight / pixels.height());
        const QSizeF size(pixels.width() * scale, pixels.height() * scale);
        out.push_back(Element::of(std::make_unique<WholeFlow>(size.height(), [this, image, size, x](double y) {
          doc_.drawImage(*image, QRectF(QPointF(x, y), size));
        })));
        out.push_back(Element::space(8));
        break;
      }
      case BlockKind::divider:
        out.push_back(Element::space(6));
        out.push_back(Element::of(std::make_unique<WholeFlow>(0.5, [this, x, width](double y) {
          doc_.drawLine(QPointF(x, y + 0.25), QPointF(x + width, y + 0.25), kRule, 0.5);
        })));
        out.push_back(Element::space(6));
        break;
      case BlockKind::pageBreak:
        out.push_back(Element::breakPage());
        break;
      case BlockKind::note:
        out.push_back(Element::space(6));
        out.push_back(text(textOf(block.text), style(8, kFaint), x, width));
        out.push_back(Element::space(4));
        break;
      case BlockKind::transcriptLine: {
        // Taken in block order, the order the batch was made in.
        out.push_back(Element::of(std::make_unique<TextFlow>(transcript_->take(nextTranscriptLine_++), x)));
        out.push_back(Element::space(4));
        break;
      }
    }
    return out;
  }

  const ReportDoc& report_;
  PdfDocument& doc_;
  bool usedFirstPage_ = false;
  bool pageOpen_ = false;
  bool pageEmpty_ = true;
  double y_ = 0;
  Region region_{0, 0};
  std::optional<PdfTextBatch> transcript_;
  std::size_t nextTranscriptLine_ = 0;
  std::optional<PdfText> footerLeft_;
  std::optional<PdfText> footerRight_;
  double footerRowHeight_ = 0;
};

}  // namespace

QByteArray PdfReportWriter::build(const ReportDoc& doc, const QByteArray& fontBytes) {
  PdfDocument document(kA4Portrait, 0, fontBytes);
  ReportLayout(doc, document).run();
  return document.finishToBytes();
}

}  // namespace talvoren
