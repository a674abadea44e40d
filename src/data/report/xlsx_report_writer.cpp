/*
 * Flattens a ReportDoc into the three-column rows of one sheet and hands them to XlsxWriter to
 * package. A SheetRows collector starts with the header row of the report's language and keeps
 * only rows with content. rows() walks the blocks in order, carrying the current group and field
 * as running state, so where a block lands depends on the headings before it.
 */
#include "data/report/xlsx_report_writer.h"

#include "data/report/xlsx_writer.h"

namespace talvoren {

namespace {

bool korean(ReportLang lang) { return lang == ReportLang::ko; }

// Collects the rows; every row has three cells and a non-blank content.
class SheetRows {
 public:
  explicit SheetRows(ReportLang lang) {
    rows_.push_back(korean(lang) ? QStringList{QStringLiteral("구분"), QStringLiteral("항목"), QStringLiteral("내용")}
                                 : QStringList{QStringLiteral("Group"), QStringLiteral("Field"), QStringLiteral("Content")});
  }

  void add(const QString& group, const QString& field, const QString& content) {
    // Content is trimmed before it is stored, so a value of only spaces adds no row; group and
    // field are kept exactly as given.
    const QString text = content.trimmed();
    if (text.isEmpty()) return;
    rows_.push_back({group, field, text});
  }

  // Moves the rows out and leaves the collector's vector in a moved-from state, so it is called
  // once, after the last add.
  std::vector<QStringList> take() { return std::move(rows_); }

 private:
  std::vector<QStringList> rows_;
};

}  // namespace

std::vector<QStringList> XlsxReportWriter::rows(const ReportDoc& doc, ReportLang lang) {
  SheetRows sheet(lang);
  // The group starts as the document title, so blocks before the first heading are grouped under
  // it.
  QString group = doc.title;
  QString field;  // empty: none
  for (const Block& block : doc.blocks) {
    const QString text = block.text.value_or(QString());
    switch (block.kind) {
      case BlockKind::cover: {
        // A cover with a title groups its items under that title instead of the running group, and
        // it leaves the running group unchanged.
        const QString coverGroup = block.title.value_or(group);
        for (const KeyValue& item : block.items) sheet.add(coverGroup, item.key, item.value);
        break;
      }
      case BlockKind::heading:
        // A heading without text keeps the previous group but still clears the field.
        if (block.text) group = *block.text;
        field.clear();
        break;
      case BlockKind::subheading:
        field = text;
        break;
      case BlockKind::paragraph:
        sheet.add(group, field, text);
        // A subheading's field names only the next paragraph; key-value, quote, card, table and
        // transcript rows take their field from elsewhere.
        field.clear();
        break;
      case BlockKind::keyValues:
        for (const KeyValue& item : block.items) sheet.add(group, item.key, item.value);
        break;
      case BlockKind::quote:
        sheet.add(group, korean(lang) ? QStringLiteral("인용") : QStringLiteral("Quote"), text);
        break;
      case BlockKind::sessionCard: {
        if (!block.card) break;
        const SessionCard& card = *block.card;
        if (card.headline) {
          sheet.add(card.title, korean(lang) ? QStringLiteral("핵심") : QStringLiteral("Summary"), *card.headline);
        }
        for (const KeyValue& item : card.items) sheet.add(card.title, item.key, item.value);
        break;
      }
      case BlockKind::table: {
        if (!block.table) break;
        for (const QStringList& row : block.table->rows) {
          // With three or more cells, the first cell joins the group and the rest form the
          // content. For example, {"3", "A", "B", "C"} under group "Progress" gives group
          // "Progress 3", field "A" and content "B · C". A row of fewer than two cells leaves no
          // row.
          if (row.size() >= 3) {
            sheet.add(group + QLatin1Char(' ') + row[0], row[1], row.mid(2).join(QStringLiteral(" · ")));
          } else if (row.size() == 2) {
            sheet.add(group, row[0], row[1]);
          }
        }
        break;
      }
      case BlockKind::transcriptLine:
        sheet.add(group, block.speaker.value_or(QString()), text);
        break;
      case BlockKind::image:
      case BlockKind::divider:
      case BlockKind::pageBreak:
      case BlockKind::note:
        break;
    }
  }
  return sheet.take();
}

QByteArray XlsxReportWriter::build(const ReportDoc& doc, ReportLang lang) {
  // The third width is the widest, for the content column.
  return XlsxWriter::build({22.0, 22.0, 78.0}, rows(doc, lang),
                           korean(lang) ? QStringLiteral("상담 리포트") : QStringLiteral("Report"));
}

}  // namespace talvoren
