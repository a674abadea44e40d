#pragma once

// The format-neutral client report: what the builder makes from one client's
// chart and sessions, and what the four writers (PDF, XLSX, DOCX, HWPX) lay
// out. Every text in it is already worded in the report's own language,
// which may differ from the window's; the writers add no words of their own
// beyond their fixed labels.
//
// A ReportDoc is built once and never changed; it is copied to the worker
// that writes it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace talvoren {

// Declaration order matters: the export dialog and the writers index these.
enum class ReportFormat { pdf, excel, word, hwp };
enum class ReportLang { ko, en };
enum class ReportScope { all, chartOnly, sessionsOnly };
enum class ReportStyle { clinical, timeline };

enum class BlockKind {
  cover,
  heading,
  subheading,
  paragraph,
  keyValues,
  quote,
  sessionCard,
  table,
  image,
  divider,
  pageBreak,
  note,
  transcriptLine,
};

struct KeyValue {
  QString key;
  QString value;

  bool operator==(const KeyValue&) const = default;
};

struct ReportTable {
  QStringList headers;
  std::vector<QStringList> rows;
  std::vector<double> widths;  // relative, summing to 1

  bool operator==(const ReportTable&) const = default;
};

struct SessionCard {
  QString title;
  QString meta;  // the duration, or empty
  std::vector<KeyValue> items;  // the journal values
  QStringList tags;  // always empty; no writer reads it
  std::optional<QString> headline;  // the first sentence, timeline layout only

  bool operator==(const SessionCard&) const = default;
};

// One unit of a report. Only `kind` is always set; the fields a kind does not
// use stay empty.
struct Block {
  std::vector<KeyValue> items;  // cover, keyValues
  std::optional<ReportTable> table;  // table
  std::optional<QByteArray> image;  // image: PNG bytes
  BlockKind kind = BlockKind::paragraph;
  // heading, subheading, paragraph, quote, note, transcriptLine (the
  // utterance), image (a caption no writer shows)
  std::optional<QString> text;
  std::optional<QString> title;  // cover: the report title
  std::optional<QString> subtitle;  // cover: the client's displayed name
  QStringList tags;  // cover: at most 6
  std::optional<QString> eyebrow;  // cover: the small line above the title
  std::optional<QString> speaker;  // transcriptLine
  std::optional<SessionCard> card;  // sessionCard

  bool operator==(const Block&) const = default;
};

struct ReportDoc {
  QString title;  // displayed name, " · ", the layout's title
  QString fileBase;  // suggested file name without extension
  std::vector<Block> blocks;
  QString confidential;  // footer line
  QString generated;  // footer line: the generation date

  bool operator==(const ReportDoc&) const = default;
};

// File extension and chip label of a format ("pdf"/"PDF", "xlsx"/"Excel",
// "docx"/"Word", "hwpx"/"HWP").
QString reportFormatExtension(ReportFormat format);
QString reportFormatLabel(ReportFormat format);

}  // namespace talvoren
