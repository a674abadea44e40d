/*
 * Builds in memory a fixed clinical report for the report benchmarks, together with a drawn
 * genogram PNG that it embeds. benchReport appends Block values to a ReportDoc in reading order:
 * the cover, the overview, the chart sections and the genogram image. When there are sessions, a
 * progress table and session cards follow, and then an optional transcript appendix. All text
 * comes from utterance and date, which derive it from integer seeds, so the same arguments give
 * the same document.
 */
#include "support/report_documents.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace talvoren::bench {

namespace {

// A null text leaves b.text as Block's default, while an empty but non-null string is still
// assigned.
Block block(BlockKind kind, const QString& text = QString()) {
  Block b;
  b.kind = kind;
  if (!text.isNull()) b.text = text;
  return b;
}

// Counselling-like sentences to draw utterances and journal values from.
const QStringList& phrases() {
  // The list is built once, on first use, and returned by reference, so callers index it without
  // copying it.
  static const QStringList list{
      QStringLiteral("요즘 잠을 잘 못 자서 아침마다 많이 피곤해요."),
      QStringLiteral("회사에서 팀장님과 이야기할 때 긴장이 돼서 말이 잘 안 나와요."),
      QStringLiteral("그때 어떤 마음이 드셨는지 조금 더 이야기해 주시겠어요?"),
      QStringLiteral("주말에는 가족들과 산책을 하면서 조금 나아졌어요."),
      QStringLiteral("I tried the breathing exercise twice this week."),
      QStringLiteral("어머니와 통화한 뒤로 마음이 복잡했어요."),
      QStringLiteral("지난 회기에 말씀하신 목표를 다시 살펴볼까요?"),
      QStringLiteral("친구에게 먼저 연락해 보는 게 생각보다 어렵지 않았어요."),
      QStringLiteral("불안할 때 몸에서 어떤 느낌이 드는지 적어 보셨나요?"),
      QStringLiteral("네, 가슴이 답답하고 손이 차가워지는 느낌이었어요."),
  };
  return list;
}

// Between 20 and 200 characters, picked by `seed`.
QString utterance(int seed) {
  const QStringList& list = phrases();
  // The target length runs from 20 to 200 because (seed*37)%181 lies in 0..180. For seed 3, 111 %
  // 181 = 111, which gives a target of 131 characters.
  const int target = 20 + (seed * 37) % 181;
  QString text;
  // Phrases are joined with single spaces, starting at index seed and stepping by 3 modulo the
  // list size, until the text reaches the target. It is then cut to exactly target characters and
  // trimmed, so a cut that ends on a space comes out one character shorter.
  for (int i = 0; text.size() < target; ++i) {
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += list[(seed + i * 3) % list.size()];
  }
  return text.left(target).trimmed();
}

QString date(int session) {
  // The month advances once every four sessions and cycles through 12 values; the day is 1 +
  // (session*7)%28. Both are zero-padded to two digits, so session 5 gives month 02 and day 08.
  return QStringLiteral("2024.%1.%2")
      .arg(1 + (session / 4) % 12, 2, 10, QLatin1Char('0'))
      .arg(1 + (session * 7) % 28, 2, 10, QLatin1Char('0'));
}

}  // namespace

QByteArray benchGenogramPng() {
  QImage image(1200, 900, QImage::Format_RGB32);
  image.fill(QColor(0xFF, 0xFF, 0xFF));
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x32, 0x2C, 0x26), 3));
    QFont font;
    font.setPixelSize(22);
    p.setFont(font);
    // Three rows of four figures are drawn: squares where i + generation is even and circles
    // otherwise, each with a label below it. Odd columns get a line back to the figure before
    // them, and the first two rows get a line down to the next row.
    for (int generation = 0; generation < 3; ++generation) {
      const int y = 120 + generation * 280;
      for (int i = 0; i < 4; ++i) {
        const int x = 120 + i * 260;
        if ((i + generation) % 2 == 0) p.drawRect(x, y, 90, 90);
        else p.drawEllipse(x, y, 90, 90);
        p.drawText(x - 10, y + 120, QStringLiteral("Person %1").arg(generation * 4 + i + 1));
        if (i % 2 == 1) p.drawLine(x - 170, y + 45, x, y + 45);
        if (generation < 2) p.drawLine(x + 45, y + 90, x + 45, y + 280);
      }
    }
  }
  // The PNG is encoded into a byte array through a QBuffer, without touching the disk.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

ReportDoc benchReport(int sessions, int transcriptLines) {
  ReportDoc doc;
  doc.title = QStringLiteral("김*지 · 상담 종합 리포트");
  doc.fileBase = QStringLiteral("김*지_상담종합리포트_20240601");
  doc.confidential = QStringLiteral("기밀 · 내담자 동의 하 열람");
  doc.generated = QStringLiteral("생성 2024.06.01");

  Block cover = block(BlockKind::cover);
  cover.title = QStringLiteral("상담 종합 리포트");
  cover.subtitle = QStringLiteral("김*지");
  cover.eyebrow = QStringLiteral("Talvoren · 상담 종합 리포트");
  cover.tags = {QStringLiteral("불안"), QStringLiteral("수면"), QStringLiteral("직장"), QStringLiteral("가족"),
                QStringLiteral("대인관계"), QStringLiteral("자기돌봄")};
  cover.items = {{QStringLiteral("상담 기간"), QStringLiteral("2024.01.08 – 2024.05.27")},
                 {QStringLiteral("총 회기"), QStringLiteral("%1회기 · 개인상담").arg(sessions)},
                 {QStringLiteral("주호소"), QStringLiteral("직장 내 대인관계 불안과 수면 문제")},
                 {QStringLiteral("상태"), QStringLiteral("active")}};
  doc.blocks.push_back(cover);
  doc.blocks.push_back(block(BlockKind::pageBreak));

  doc.blocks.push_back(block(BlockKind::heading, QStringLiteral("사례 개요")));
  Block overview = block(BlockKind::keyValues);
  overview.items = {{QStringLiteral("주호소"), QStringLiteral("직장 내 대인관계 불안과 수면 문제")},
                    {QStringLiteral("상담 유형"), QStringLiteral("개인상담")},
                    {QStringLiteral("상담 기간"), QStringLiteral("2024.01.08 – 2024.05.27")},
                    {QStringLiteral("총 회기"), QStringLiteral("%1회기").arg(sessions)}};
  doc.blocks.push_back(overview);
  const QStringList sections{QStringLiteral("접수 정보"), QStringLiteral("사례 개념화"), QStringLiteral("상담 계획")};
  for (int s = 0; s < sections.size(); ++s) {
    doc.blocks.push_back(block(BlockKind::heading, sections[s]));
    for (int f = 0; f < 3; ++f) {
      doc.blocks.push_back(block(BlockKind::subheading, QStringLiteral("항목 %1").arg(f + 1)));
      QString paragraph;
      for (int k = 0; k < 6; ++k) paragraph += utterance(s * 10 + f * 3 + k) + QLatin1Char(' ');
      doc.blocks.push_back(block(BlockKind::paragraph, paragraph.trimmed()));
    }
  }
  doc.blocks.push_back(block(BlockKind::heading, QStringLiteral("가계도")));
  Block image = block(BlockKind::image, QStringLiteral("가계도"));
  image.image = benchGenogramPng();
  doc.blocks.push_back(image);

  // With no sessions, the progress table, the session cards and the note are all skipped, and so
  // is the appendix below.
  if (sessions > 0) {
    doc.blocks.push_back(block(BlockKind::pageBreak));
    doc.blocks.push_back(block(BlockKind::heading, QStringLiteral("회기 경과")));
    ReportTable table;
    table.headers = {QStringLiteral("회기"), QStringLiteral("날짜"), QStringLiteral("주요 내용")};
    table.widths = {0.12, 0.22, 0.66};
    for (int i = 0; i < sessions; ++i)
      table.rows.push_back({QString::number(i + 1), date(i), utterance(i).left(80)});
    Block tableBlock = block(BlockKind::table);
    tableBlock.table = table;
    doc.blocks.push_back(tableBlock);
    for (int i = 0; i < sessions; ++i) {
      SessionCard card;
      card.title = QStringLiteral("%1회기 · %2").arg(i + 1).arg(date(i));
      // Session durations run from 40 to 59 minutes.
      card.meta = QStringLiteral("%1분").arg(40 + i % 20);
      card.items = {{QStringLiteral("호소 내용"), utterance(i * 5)},
                    {QStringLiteral("상담 내용"), utterance(i * 5 + 1) + QLatin1Char(' ') + utterance(i * 5 + 2)},
                    {QStringLiteral("과제"), utterance(i * 5 + 3)}};
      Block cardBlock = block(BlockKind::sessionCard);
      cardBlock.card = card;
      doc.blocks.push_back(cardBlock);
    }
    doc.blocks.push_back(block(BlockKind::note, QStringLiteral("요약과 축어록은 AI가 생성했으며 검토가 필요합니다.")));
  }

  if (transcriptLines > 0 && sessions > 0) {
    doc.blocks.push_back(block(BlockKind::pageBreak));
    doc.blocks.push_back(block(BlockKind::heading, QStringLiteral("부록 · 축어록")));
    // Ceiling division gives each session perSession lines, except possibly the last. 20,000 lines
    // over 50 sessions give 400 each, and 10 lines over 3 sessions give 4, 4 and 2. With 3 lines
    // over 5 sessions, only the first three sessions get a subheading.
    const int perSession = (transcriptLines + sessions - 1) / sessions;
    int written = 0;
    for (int s = 0; s < sessions && written < transcriptLines; ++s) {
      doc.blocks.push_back(block(BlockKind::subheading, QStringLiteral("%1회기 · %2").arg(s + 1).arg(date(s))));
      for (int k = 0; k < perSession && written < transcriptLines; ++k, ++written) {
        Block line = block(BlockKind::transcriptLine, utterance(written));
        // The speaker alternates within each session and starts with the counselor, because k
        // restarts at 0 for every session.
        line.speaker = k % 2 == 0 ? QStringLiteral("상담자") : QStringLiteral("내담자");
        doc.blocks.push_back(line);
      }
    }
  }
  return doc;
}

}  // namespace talvoren::bench
