#include "data/report/consent_form.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>

#include "core/bundled_font.h"
#include "data/report/pdf_document.h"
#include "data/report/pdf_tools.h"
#include "screens/settings/recording_desktop.h"
#include "screens/settings/settings_view.h"
#include "support/event_wait.h"
#include "support/shell_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "widgets/choice_dialog.h"
#include "widgets/snack_bar.h"

namespace talvoren {
namespace {

using test::TempDir;

// The page's text as laid out on it, line by line (`pdftotext -layout`,
// which also keeps a hyphen that ends a line).
QString layoutText(const QString& pdf) {
  return test::runPdfTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                                        QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
}

// A pattern for `piece` as set on the page: each of its spaces a real space
// or a line break, and between two other characters at most a line break
// (the piece wrapped there) with the next line's indentation, never a space.
QRegularExpression asSet(const QString& piece) {
  QString pattern;
  for (qsizetype i = 0; i < piece.size(); ++i) {
    const QChar c = piece[i];
    if (c == QLatin1Char(' ')) {
      pattern += QStringLiteral("\\s+");
      continue;
    }
    if (i > 0 && piece[i - 1] != QLatin1Char(' ')) pattern += QStringLiteral("(?:\\n *)?");
    pattern += QRegularExpression::escape(QString(c));
  }
  return QRegularExpression(pattern);
}

QString writePdf(const TempDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.file(name);
  test::writeAll(path, bytes);
  return path;
}

// A word's box on the page from `pdftotext -bbox`: the first word equal to
// `word` at or after `from`.
struct WordBox {
  QString word;
  QRectF box;
};

QList<WordBox> pdfWords(const QString& pdf) {
  static const QRegularExpression row(QStringLiteral(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
  const QString html = test::runPdfTool(QStringLiteral("pdftotext"),
                                        {QStringLiteral("-bbox"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf,
                                         QStringLiteral("-")});
  QList<WordBox> words;
  for (auto it = row.globalMatch(html); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const double x0 = m.captured(1).toDouble(), y0 = m.captured(2).toDouble();
    words.append({m.captured(5), QRectF(QPointF(x0, y0), QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
  }
  return words;
}

struct LanguageCase {
  const char* code;
  // The texts the form must show: "fr" falls back to English.
  const char* textsOf;
};

class ConsentFormByLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(ConsentFormByLanguage, IsOneA4PageWithEveryTextOnceInReadingOrderWithRealSpaces) {
  const ConsentTexts& t = ConsentTemplate::texts(QString::fromLatin1(GetParam().textsOf));
  TempDir dir;
  const QString pdf = writePdf(dir, QStringLiteral("form.pdf"), ConsentTemplate::buildPdf(QString::fromLatin1(GetParam().code)));

  const QList<QSizeF> pages = test::pdfPageSizes(pdf);
  ASSERT_EQ(pages.size(), 1);
  EXPECT_NEAR(pages[0].width(), 595.28, 0.01);
  EXPECT_NEAR(pages[0].height(), 841.89, 0.01);
  EXPECT_TRUE(test::qpdfChecks(pdf));

  const QString text = layoutText(pdf);
  // Every piece in the order a reader meets it, each after the last.
  QStringList expected{t.title};
  for (int k = 0; k < 5; ++k) {
    expected << QString::number(k + 1) + QStringLiteral(". ") + t.points[static_cast<std::size_t>(k)];
    if (k == 2) expected << t.retentionLabel + QStringLiteral(":");
  }
  expected << t.consentRecording << t.consentSensitive << t.nameLabel + QStringLiteral(":")
           << t.signatureLabel + QStringLiteral(":") << t.dateLabel + QStringLiteral(":") << t.footer;
  qsizetype at = 0;
  for (const QString& piece : expected) {
    const QRegularExpressionMatch found = asSet(piece).match(text, at);
    ASSERT_TRUE(found.hasMatch()) << "missing or out of order: " << piece.toStdString() << "\nin:\n"
                                  << text.toStdString();
    at = found.capturedEnd();
  }
  // The retention line once, and only under statement 3 (whose own text
  // may name the period: the label is known by its colon).
  const QRegularExpression retentionLine = asSet(t.retentionLabel + QStringLiteral(":"));
  EXPECT_EQ(text.count(retentionLine), 1) << text.toStdString();
  const qsizetype retention = text.indexOf(retentionLine);
  EXPECT_GT(retention, text.indexOf(asSet(QStringLiteral("3. ") + t.points[2])));
  EXPECT_LT(retention, text.indexOf(asSet(QStringLiteral("4. ") + t.points[3])));
  EXPECT_TRUE(t.points[0].contains(QStringLiteral(" ______________ ")));

  // The bundled face alone, embedded, with its text copyable; cairo may
  // give the Latin glyphs a simple subset of their own beside the CID
  // subset of the rest: two rows of the one face.
  const QList<test::PdfFontRow> fonts = test::pdfFonts(pdf);
  ASSERT_FALSE(fonts.isEmpty());
  ASSERT_LE(fonts.size(), 2);
  for (const test::PdfFontRow& f : fonts) {
    EXPECT_EQ(f.name, QStringLiteral("NanumGothic"));
    EXPECT_TRUE(f.embedded);
    EXPECT_TRUE(f.unicodeMap);
    EXPECT_NE(f.type, QStringLiteral("Type 3"));
  }
}

TEST_P(ConsentFormByLanguage, TheBodyIsCentredAboveTheFooterWhereItIsDrawn) {
  const QString code = QString::fromLatin1(GetParam().code);
  ConsentLayout at;
  TempDir dir;
  const QString pdf = writePdf(dir, QStringLiteral("form.pdf"), ConsentTemplate::buildPdf(code, bundledFontBytes(), &at));

  EXPECT_EQ(at.content, QRectF(48, 48, 595.28 - 96, 841.89 - 96));
  EXPECT_NEAR(at.footer.bottom(), at.content.bottom(), 1e-9);
  const double above = at.body.top() - at.content.top();
  const double below = at.footer.top() - at.body.bottom();
  EXPECT_GT(above, 20);
  EXPECT_NEAR(above, below, 1e-9);
  // The body's rectangle is its contents' own: title at its top, signature
  // row at its bottom.
  EXPECT_DOUBLE_EQ(at.title.top(), at.body.top());
  for (const QRectF& line : at.signatureLines) EXPECT_NEAR(line.bottom(), at.body.bottom(), 1e-9);

  // What was drawn sits where the layout says: the title's first word at the
  // body's top, the footer's last at the bottom margin, the date label on
  // the body's bottom line.
  const QList<WordBox> words = pdfWords(pdf);
  ASSERT_FALSE(words.isEmpty());
  const ConsentTexts& t = ConsentTemplate::texts(code);
  EXPECT_EQ(words.first().word, t.title.section(QLatin1Char(' '), 0, 0));
  EXPECT_NEAR(words.first().box.top(), at.title.top(), 3);
  EXPECT_NEAR(words.first().box.left(), at.content.left(), 1);
  const QString footerEnd = t.footer.section(QLatin1Char(' '), -1);
  const auto last = std::find_if(words.begin(), words.end(), [&](const WordBox& w) { return w.word == footerEnd; });
  ASSERT_NE(last, words.end());
  EXPECT_NEAR(last->box.bottom(), at.content.bottom(), 3);
  const auto date = std::find_if(words.begin(), words.end(),
                                 [&](const WordBox& w) { return w.word == t.dateLabel + QStringLiteral(":"); });
  ASSERT_NE(date, words.end());
  EXPECT_NEAR(date->box.left(), at.signatureLabels[2].left(), 1);
  EXPECT_NEAR(date->box.bottom(), at.body.bottom(), 4);
}

INSTANTIATE_TEST_SUITE_P(Languages, ConsentFormByLanguage,
                         ::testing::Values(LanguageCase{"ko", "ko"}, LanguageCase{"en", "en"},
                                           LanguageCase{"es", "es"}, LanguageCase{"fr", "en"}),
                         [](const auto& info) { return std::string(info.param.code); });

TEST(ConsentForm, KoreanLinesBreakBetweenWords) {
  const ConsentTexts& t = ConsentTemplate::texts(QStringLiteral("ko"));
  TempDir dir;
  const QString pdf = writePdf(dir, QStringLiteral("form.pdf"), ConsentTemplate::buildPdf(QStringLiteral("ko")));
  QStringList all{t.title, t.retentionLabel + u':', t.consentRecording, t.consentSensitive, t.footer};
  for (const QString& point : t.points) all << point;
  const QString text = test::pdfText(pdf);
  EXPECT_EQ(test::hangulWordsBroken(text, all.join(u' ')), QStringList()) << text.toStdString();
}

TEST(ConsentForm, TextsOfUnknownCodesAreTheEnglishOnes) {
  EXPECT_EQ(ConsentTemplate::texts(QStringLiteral("en")).title,
            QStringLiteral("Consent to Recording of Counseling Session"));
  EXPECT_EQ(ConsentTemplate::texts(QStringLiteral("es")).dateLabel, QStringLiteral("Fecha"));
  EXPECT_EQ(ConsentTemplate::texts(QStringLiteral("ko")).retentionLabel, QStringLiteral("보유 기간"));
  for (const char* code : {"fr", "", "KO", "en-US"})
    EXPECT_EQ(&ConsentTemplate::texts(QString::fromLatin1(code)), &ConsentTemplate::texts(QStringLiteral("en"))) << code;
}

// A face that does not load fails the form with a text for the user; the
// form is never given with text no reader can see.
TEST(ConsentForm, AFontThatDoesNotLoadFailsTheForm) {
  S::setKo(false);
  for (const QByteArray& bytes : {QByteArray(), QByteArray("not a font at all"), bundledFontBytes().left(4096)}) {
    try {
      ConsentTemplate::buildPdf(QStringLiteral("ko"), bytes);
      ADD_FAILURE() << "built a form without a face, from " << bytes.size() << " bytes";
    } catch (const PdfError& e) {
      EXPECT_TRUE(e.text().startsWith(S::consentTemplateFailed() + QLatin1Char('\n'))) << e.text().toStdString();
      EXPECT_GT(e.text().size(), S::consentTemplateFailed().size() + 1);
    }
  }
}

// Made-up sizes: the layout's rules, seen without any font.
TEST(ConsentFormLayout, PlacesTheRowsByTheirRules) {
  const QRectF content(48, 48, 499.28, 745.89);
  struct Case {
    const char* name;
    double labelHeight;  // below and above the writing line's 12 points
  };
  for (const Case c : {Case{"short labels", 10}, Case{"tall labels", 16}}) {
    SCOPED_TRACE(c.name);
    ConsentMeasures m;
    m.titleHeight = 40;
    m.pointHeights = {30, 15, 30, 15, 45};
    m.retentionLabel = QSizeF(80, c.labelHeight);
    m.checkHeights = {9, 30};  // one shorter than its box, one taller
    m.signatureLabels = {QSizeF(60, c.labelHeight), QSizeF(50, c.labelHeight), QSizeF(30, c.labelHeight)};
    m.footerHeight = 11;
    const ConsentLayout at = ConsentTemplate::layout(m, content);

    // Centred in the space above the footer.
    EXPECT_DOUBLE_EQ(at.footer.top(), content.bottom() - 11);
    EXPECT_NEAR(at.body.top() - content.top(), at.footer.top() - at.body.bottom(), 1e-9);
    const double row = std::max(12.0, c.labelHeight);
    EXPECT_NEAR(at.body.height(),
                40 + 18 + (30 + 15 + 30 + 15 + 45) + 5 * 8 + 4 + row + 6 + 12.5 + 6 + 30 + 28 + row, 1e-9);

    // Statements one under the other, 8 apart; the retention row between 3
    // and 4 only, 4 below 3, indented 12, its line to the right edge and on
    // the label's bottom.
    EXPECT_DOUBLE_EQ(at.points[1].top(), at.points[0].bottom() + 8);
    const QRectF label = at.retentionLabel;
    EXPECT_DOUBLE_EQ(std::min(label.top(), at.retentionLine.top()), at.points[2].bottom() + 4);
    EXPECT_DOUBLE_EQ(at.points[3].top(), std::max(label.bottom(), at.retentionLine.bottom()) + 8);
    EXPECT_DOUBLE_EQ(label.left(), content.left() + 12);
    EXPECT_DOUBLE_EQ(at.retentionLine.left(), label.right());
    EXPECT_DOUBLE_EQ(at.retentionLine.right(), content.right());
    EXPECT_DOUBLE_EQ(at.retentionLine.bottom(), label.bottom());
    EXPECT_DOUBLE_EQ(at.retentionLine.height(), 12);

    // Check rows: an 11-point box 1.5 down, its text 7 beside it; a row as
    // tall as the taller of the two, 6 apart, 6 after the statements.
    EXPECT_DOUBLE_EQ(at.checkTexts[0].top(), at.points[4].bottom() + 8 + 6);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(at.checkBoxes[i], QRectF(content.left(), at.checkTexts[i].top() + 1.5, 11, 11));
      EXPECT_DOUBLE_EQ(at.checkTexts[i].left(), content.left() + 18);
      EXPECT_DOUBLE_EQ(at.checkTexts[i].right(), content.right());
    }
    EXPECT_DOUBLE_EQ(at.checkTexts[1].top(), at.checkTexts[0].top() + 12.5 + 6);

    // The signature row: 28 below the checks, every item on one bottom line,
    // the lines sharing the free width 3 : 3 : 2 with 14 between the items.
    const double free = content.width() - (60 + 50 + 30) - 28;
    const std::array<double, 3> widths{free * 3 / 8, free * 3 / 8, free * 2 / 8};
    EXPECT_DOUBLE_EQ(std::min(at.signatureLabels[0].top(), at.signatureLines[0].top()),
                     at.checkTexts[1].bottom() + 28);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(at.signatureLabels[i].bottom(), at.body.bottom());
      EXPECT_DOUBLE_EQ(at.signatureLines[i].bottom(), at.body.bottom());
      EXPECT_DOUBLE_EQ(at.signatureLines[i].left(), at.signatureLabels[i].right());
      EXPECT_NEAR(at.signatureLines[i].width(), widths[i], 1e-9);
      if (i > 0) EXPECT_DOUBLE_EQ(at.signatureLabels[i].left(), at.signatureLines[i - 1].right() + 14);
    }
    EXPECT_NEAR(at.signatureLines[2].right(), content.right(), 1e-9);
  }
}

// The settings row with the real builder: the chosen language's form is
// offered under its own name and written whole; a face that does not load
// shows its text and writes nothing.
class ConsentFormInSettings : public test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.desktop = desktop.services();
    services.settings.consentPauseMs = 0;
  }
  void choose(int entry) {
    auto* view = qobject_cast<SettingsView*>(shell->contentWidget());
    ASSERT_NE(view, nullptr);
    auto* button = view->findChild<QPushButton*>(QStringLiteral("saveConsentForm"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    ASSERT_TRUE(waitForDialog(QStringLiteral("consentLanguagePicker")));
    auto* picker = qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("consentLanguagePicker")));
    ASSERT_NE(picker, nullptr);
    picker->entryButtons().at(entry)->click();
  }
  test::RecordingDesktop desktop;
};

TEST_F(ConsentFormInSettings, SpanishIsOfferedUnderItsNameAndWritten) {
  const QString target = root.file(QStringLiteral("chosen.pdf"));
  desktop.saveAnswer = target;
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->selectDestination(DesktopShell::Settings);
  choose(2);
  ASSERT_TRUE(waitForSnack(S::consentTemplateSaved()));
  ASSERT_EQ(desktop.saves.size(), 1);
  EXPECT_EQ(desktop.saves[0].suggestedName, QStringLiteral("consent_form_es.pdf"));
  EXPECT_TRUE(layoutText(target).contains(asSet(ConsentTemplate::texts(QStringLiteral("es")).title)));
  EXPECT_EQ(test::pdfPageSizes(target).size(), 1);
}

TEST_F(ConsentFormInSettings, AFontThatDoesNotLoadShowsItsTextAndWritesNothing) {
  services.settings.buildConsentPdf = [](const QString& code) {
    return ConsentTemplate::buildPdf(code, QByteArray("not a font"));
  };
  desktop.saveAnswer = root.file(QStringLiteral("never.pdf"));
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->selectDestination(DesktopShell::Settings);
  choose(0);
  ASSERT_TRUE(test::waitUntil([&] { return !snack().isEmpty(); }));
  EXPECT_TRUE(snack().startsWith(S::consentTemplateFailed() + QLatin1Char('\n'))) << snack().toStdString();
  EXPECT_TRUE(desktop.saves.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root.file(QStringLiteral("never.pdf"))));
}

}  // namespace
}  // namespace talvoren
