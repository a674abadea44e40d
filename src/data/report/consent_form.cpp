/*
 * Sets the consent form in three passes. buildPdf lays out each text at its width to learn its
 * size, layout turns those sizes into rectangles, and buildPdf draws each part at its rectangle.
 * bodyHeight and layout walk the same sequence: title, statements with the retention row after the
 * third, two check rows, then the signature row. The two must change together, or the body is no
 * longer centred above the footer. The per-language texts sit in a table keyed by language code,
 * built once on first use.
 */
#include "data/report/consent_form.h"

#include <QHash>

#include <algorithm>

#include "core/bundled_font.h"
#include "data/report/pdf_document.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

// The form's measures, in points.
constexpr double kTitleSize = 17;
constexpr double kTitleGap = 18;
constexpr double kBodySize = 11;
constexpr double kBodyLineSpacing = 3;
constexpr double kPointGap = 8;
constexpr double kRetentionIndent = 12;
constexpr double kRetentionGap = 4;
constexpr double kCheckLead = 6;
constexpr double kCheckGap = 6;
constexpr double kCheckSize = 11.5;
constexpr double kCheckBox = 11;
constexpr double kCheckBoxDrop = 1.5;
constexpr double kCheckBoxBorder = 0.9;
constexpr double kCheckBoxGap = 7;
constexpr double kSignatureLead = 28;
constexpr double kSignatureGap = 14;
// The writing lines of the signature row share its free width 3 : 3 : 2.
constexpr std::array<double, 3> kSignatureFlex{3, 3, 2};
// The height of a writing line's box, and also the least height of every bottom-aligned row.
constexpr double kUnderlineHeight = 12;
constexpr double kUnderlineWidth = 0.8;
constexpr double kFooterSize = 8.5;

const QColor kFooterGrey(158, 158, 158);
const QColor kBoxGrey(66, 66, 66);
const QColor kUnderlineGrey(97, 97, 97);

const QString kBlank = QString(14, QLatin1Char('_'));

// Every language lists its five statements in the same order, because the layout puts the
// retention row after the third one whatever the language.
QHash<QString, ConsentTexts> makeTexts() {
  QHash<QString, ConsentTexts> t;
  t.insert(QStringLiteral("ko"),
           ConsentTexts{
               QStringLiteral("상담 세션 녹음 및 기록 동의서"),
               {QStringLiteral("상담사 ") + kBlank +
                    QStringLiteral(" 은(는) 상담 품질 향상 및 기록을 위해 본 세션을 녹음하고, 기기 내 소프트웨어로 "
                                   "전사(축어록)·요약합니다."),
                QStringLiteral("녹음 및 기록물은 상담사의 기기에만 저장되며, 외부 서버로 전송되지 않습니다."),
                QStringLiteral("기록물의 보관 및 파기는 상담사가 관리하며, 보유 기간은 아래와 같습니다."),
                QStringLiteral("귀하는 언제든지 동의를 철회하고 기록물의 파기를 요청할 수 있습니다."),
                QStringLiteral("상담 내용에는 건강·정신건강 등 민감정보가 포함될 수 있습니다.")},
               QStringLiteral("보유 기간"),
               QStringLiteral("위 내용을 이해하였으며 녹음 및 기록에 동의합니다."),
               QStringLiteral("민감정보 처리에 동의합니다."),
               QStringLiteral("내담자 성명"),
               QStringLiteral("서명"),
               QStringLiteral("날짜"),
               QStringLiteral("Talvoren 제공 템플릿 — 법률 자문이 아니며, 필요 시 전문가 검토를 권장합니다."),
           });
  t.insert(QStringLiteral("en"),
           ConsentTexts{
               QStringLiteral("Consent to Recording of Counseling Session"),
               {QStringLiteral("The counselor ") + kBlank +
                    QStringLiteral(" will record this session and transcribe/summarize it with on-device software for "
                                   "record-keeping and quality of care."),
                QStringLiteral("Recordings and records are stored only on the counselor's device and are not "
                               "transmitted to any external server."),
                QStringLiteral("The counselor manages retention and disposal of the records; the retention period is "
                               "stated below."),
                QStringLiteral("You may withdraw consent at any time and request that the records be destroyed."),
                QStringLiteral("Session content may include sensitive information such as health or mental-health "
                               "details.")},
               QStringLiteral("Retention period"),
               QStringLiteral("I have understood the above and consent to the recording and record-keeping."),
               QStringLiteral("I consent to the processing of sensitive information."),
               QStringLiteral("Client name"),
               QStringLiteral("Signature"),
               QStringLiteral("Date"),
               QStringLiteral("Template provided by Talvoren — not legal advice; professional review is recommended "
                              "where required."),
           });
  t.insert(QStringLiteral("es"),
           ConsentTexts{
               QStringLiteral("Consentimiento para la grabación de la sesión de consejería"),
               {QStringLiteral("El/la consejero/a ") + kBlank +
                    QStringLiteral(" grabará esta sesión y la transcribirá/resumirá con software en el dispositivo, "
                                   "para fines de registro y calidad de la atención."),
                QStringLiteral("Las grabaciones y los registros se guardan únicamente en el dispositivo del consejero "
                               "y no se transmiten a ningún servidor externo."),
                QStringLiteral("El consejero gestiona la conservación y eliminación de los registros; el período de "
                               "conservación se indica abajo."),
                QStringLiteral("Usted puede retirar su consentimiento en cualquier momento y solicitar la destrucción "
                               "de los registros."),
                QStringLiteral("El contenido de la sesión puede incluir información sensible, como datos de salud o "
                               "salud mental.")},
               QStringLiteral("Período de conservación"),
               QStringLiteral("He comprendido lo anterior y doy mi consentimiento para la grabación y el registro."),
               QStringLiteral("Doy mi consentimiento para el tratamiento de información sensible."),
               QStringLiteral("Nombre del cliente"),
               QStringLiteral("Firma"),
               QStringLiteral("Fecha"),
               QStringLiteral("Plantilla proporcionada por Talvoren — no constituye asesoramiento legal; se recomienda "
                              "revisión profesional cuando sea necesario."),
           });
  return t;
}

// Black and regular weight unless told otherwise; only the title passes bold.
PdfTextStyle style(double size, const QColor& color = QColor(0, 0, 0), bool bold = false) {
  PdfTextStyle s;
  s.pointSize = size;
  s.color = color;
  s.bold = bold;
  return s;
}

// The colon and space become part of the label's measured width, so the writing line starts right
// after them.
QString labelled(const QString& label) { return label + QStringLiteral(": "); }

// A row whose items sit on one bottom line, as tall as its tallest item.
double bottomAlignedRowHeight(std::initializer_list<double> heights) {
  // Starts at the underline's height, so a row of short labels still fits its writing line: labels
  // 10 and 13 high give 13, labels all 9 high give 12.
  double h = kUnderlineHeight;
  for (double item : heights) h = std::max(h, item);
  return h;
}

// The box sits kCheckBoxDrop below the row top, so a check row is at least 1.5 + 11 = 12.5 high
// even when its text is shorter.
double checkRowHeight(double textHeight) { return std::max(kCheckBoxDrop + kCheckBox, textHeight); }

double retentionRowHeight(const ConsentMeasures& m) { return bottomAlignedRowHeight({m.retentionLabel.height()}); }

double signatureRowHeight(const ConsentMeasures& m) {
  return bottomAlignedRowHeight(
      {m.signatureLabels[0].height(), m.signatureLabels[1].height(), m.signatureLabels[2].height()});
}

// Sums exactly what layout places, in the same order and with the same gaps; with k == 2 the
// retention row follows the third statement. Because of this, layout's signature row ends at top
// plus this height.
double bodyHeight(const ConsentMeasures& m) {
  double h = m.titleHeight + kTitleGap;
  for (std::size_t k = 0; k < m.pointHeights.size(); ++k) {
    h += m.pointHeights[k] + kPointGap;
    if (k == 2) h += kRetentionGap + retentionRowHeight(m);
  }
  h += kCheckLead + checkRowHeight(m.checkHeights[0]) + kCheckGap + checkRowHeight(m.checkHeights[1]);
  return h + kSignatureLead + signatureRowHeight(m);
}

// One writing line: a box whose bottom edge alone is drawn, inside the box.
void drawUnderline(PdfDocument& doc, const QRectF& box) {
  // Half the stroke width up from the bottom, so the stroke's lower edge lies on the box's bottom
  // instead of spilling below it.
  const double y = box.bottom() - kUnderlineWidth / 2;
  doc.drawLine(QPointF(box.left(), y), QPointF(box.right(), y), kUnderlineGrey, kUnderlineWidth);
}

// An empty check box, its border inside the square.
void drawCheckBox(PdfDocument& doc, const QRectF& box) {
  // Insetting by half the border keeps the stroked square within the 11-point box that layout
  // reserved.
  const double inset = kCheckBoxBorder / 2;
  doc.strokeRect(box.adjusted(inset, inset, -inset, -inset), kBoxGrey, kCheckBoxBorder);
}

}  // namespace

const ConsentTexts& ConsentTemplate::texts(const QString& languageCode) {
  static const QHash<QString, ConsentTexts> all = makeTexts();
  const auto it = all.constFind(languageCode);
  // Unknown codes fall back to English; the "en" lookup cannot miss because makeTexts always
  // inserts it.
  return it != all.constEnd() ? *it : *all.constFind(QStringLiteral("en"));
}

double ConsentTemplate::checkTextWidth(const QRectF& content) {
  // Clamped at zero, so content narrower than box plus gap (18 points) never gives a negative wrap
  // width.
  return std::max(0.0, content.width() - kCheckBox - kCheckBoxGap);
}

ConsentLayout ConsentTemplate::layout(const ConsentMeasures& m, const QRectF& content) {
  ConsentLayout out;
  out.content = content;
  const double x = content.left();
  const double width = content.width();

  // The footer is pinned to the content's bottom edge; the body is then placed in the space above
  // it.
  out.footer = QRectF(x, content.bottom() - m.footerHeight, width, m.footerHeight);
  const double height = bodyHeight(m);
  // Centres the body between the content's top and the footer's top: with content top 48, footer
  // top 780 and a body 600 high, top is 48 + (732 - 600) / 2 = 114.
  const double top = content.top() + (out.footer.top() - content.top() - height) / 2;
  out.body = QRectF(x, top, width, height);

  double y = top;
  out.title = QRectF(x, y, width, m.titleHeight);
  y += m.titleHeight + kTitleGap;

  // Statements stack with kPointGap after each one; the third is followed by the indented
  // retention row before its gap.
  for (std::size_t k = 0; k < out.points.size(); ++k) {
    out.points[k] = QRectF(x, y, width, m.pointHeights[k]);
    y += m.pointHeights[k];
    if (k == 2) {
      y += kRetentionGap;
      const double rowHeight = retentionRowHeight(m);
      const double rowLeft = x + kRetentionIndent;
      const QSizeF label = m.retentionLabel;
      // Label and line share the row's bottom edge: each one's top is the row bottom minus its own
      // height.
      out.retentionLabel = QRectF(rowLeft, y + rowHeight - label.height(), label.width(), label.height());
      const double lineLeft = rowLeft + label.width();
      // The line runs from the label's end to the content's right edge, and is zero wide when the
      // label reaches that edge.
      out.retentionLine = QRectF(lineLeft, y + rowHeight - kUnderlineHeight,
                                 std::max(0.0, content.right() - lineLeft), kUnderlineHeight);
      y += rowHeight;
    }
    y += kPointGap;
  }

  y += kCheckLead;
  for (std::size_t i = 0; i < out.checkBoxes.size(); ++i) {
    if (i > 0) y += kCheckGap;
    // The box is set kCheckBoxDrop below the row top, while its text starts at the row top.
    out.checkBoxes[i] = QRectF(x, y + kCheckBoxDrop, kCheckBox, kCheckBox);
    out.checkTexts[i] = QRectF(x + kCheckBox + kCheckBoxGap, y, checkTextWidth(content), m.checkHeights[i]);
    y += checkRowHeight(m.checkHeights[i]);
  }

  y += kSignatureLead;
  const double rowHeight = signatureRowHeight(m);
  double labelsWidth = 0;
  for (const QSizeF& label : m.signatureLabels) labelsWidth += label.width();
  // The free width is what the three labels and the two gaps leave, shared 3 : 3 : 2 among the
  // lines. With width 499, labels 160 wide and gaps 28, 311 is left, giving lines of 116.625,
  // 116.625 and 77.75.
  const double free = std::max(0.0, width - labelsWidth - kSignatureGap * (kSignatureFlex.size() - 1));
  double flexSum = 0;
  for (double f : kSignatureFlex) flexSum += f;
  double itemLeft = x;
  for (std::size_t i = 0; i < out.signatureLabels.size(); ++i) {
    if (i > 0) itemLeft += kSignatureGap;
    const QSizeF label = m.signatureLabels[i];
    out.signatureLabels[i] = QRectF(itemLeft, y + rowHeight - label.height(), label.width(), label.height());
    itemLeft += label.width();
    const double lineWidth = free * kSignatureFlex[i] / flexSum;
    out.signatureLines[i] = QRectF(itemLeft, y + rowHeight - kUnderlineHeight, lineWidth, kUnderlineHeight);
    itemLeft += lineWidth;
  }
  return out;
}

// The short form, set in the face that bundledFontBytes returns.
QByteArray ConsentTemplate::buildPdf(const QString& languageCode) {
  return buildPdf(languageCode, bundledFontBytes());
}

QByteArray ConsentTemplate::buildPdf(const QString& languageCode, const QByteArray& fontBytes,
                                     ConsentLayout* layoutOut) {
  const ConsentTexts& t = texts(languageCode);
  try {
    // All measuring and placement below use contentRect, the page area inside kMargin.
    PdfDocument doc(kA4Portrait, kMargin, fontBytes);
    const QRectF content = doc.contentRect();
    const double width = content.width();

    const PdfText title = doc.layoutText(t.title, style(kTitleSize, QColor(0, 0, 0), true), width);
    std::vector<PdfText> points;
    for (std::size_t k = 0; k < t.points.size(); ++k)
      points.push_back(doc.layoutText(QString::number(k + 1) + QStringLiteral(". ") + t.points[k], style(kBodySize),
                                      width, kBodyLineSpacing));
    // Wrap width 0 for the labels: they are measured on one line, as ConsentMeasures expects.
    const PdfText retention = doc.layoutText(labelled(t.retentionLabel), style(kBodySize), 0);
    const std::array<PdfText, 2> checks{
        doc.layoutText(t.consentRecording, style(kCheckSize), checkTextWidth(content), kBodyLineSpacing),
        doc.layoutText(t.consentSensitive, style(kCheckSize), checkTextWidth(content), kBodyLineSpacing)};
    const std::array<PdfText, 3> labels{doc.layoutText(labelled(t.nameLabel), style(kBodySize), 0),
                                        doc.layoutText(labelled(t.signatureLabel), style(kBodySize), 0),
                                        doc.layoutText(labelled(t.dateLabel), style(kBodySize), 0)};
    const PdfText footer = doc.layoutText(t.footer, style(kFooterSize, kFooterGrey), width);

    // Only the measured sizes pass into layout, which never sees the texts themselves.
    ConsentMeasures m;
    m.titleHeight = title.height();
    for (std::size_t k = 0; k < points.size(); ++k) m.pointHeights[k] = points[k].height();
    m.retentionLabel = QSizeF(retention.width(), retention.height());
    for (std::size_t i = 0; i < checks.size(); ++i) m.checkHeights[i] = checks[i].height();
    for (std::size_t i = 0; i < labels.size(); ++i)
      m.signatureLabels[i] = QSizeF(labels[i].width(), labels[i].height());
    m.footerHeight = footer.height();
    const ConsentLayout at = layout(m, content);

    // Each text draws at its rectangle's top-left, and the lines and boxes draw into their own
    // rectangles.
    title.draw(at.title.left(), at.title.top());
    for (std::size_t k = 0; k < points.size(); ++k) points[k].draw(at.points[k].left(), at.points[k].top());
    retention.draw(at.retentionLabel.left(), at.retentionLabel.top());
    drawUnderline(doc, at.retentionLine);
    for (std::size_t i = 0; i < checks.size(); ++i) {
      drawCheckBox(doc, at.checkBoxes[i]);
      checks[i].draw(at.checkTexts[i].left(), at.checkTexts[i].top());
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i].draw(at.signatureLabels[i].left(), at.signatureLabels[i].top());
      drawUnderline(doc, at.signatureLines[i]);
    }
    footer.draw(at.footer.left(), at.footer.top());

    QByteArray bytes = doc.finishToBytes();
    // The layout is handed out only after finishToBytes succeeds, so a failed build leaves
    // *layoutOut untouched.
    if (layoutOut) *layoutOut = at;
    return bytes;
  } catch (const PdfError& e) {
    // Any PdfError from the document, such as a face that fails to load, is rethrown with the
    // consent-template message for the user on a line before the writer's own text.
    throw PdfError(S::consentTemplateFailed() + QLatin1Char('\n') + e.text());
  }
}

}  // namespace talvoren
