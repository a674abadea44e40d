// The session detail's workbook and PDF buttons through the real exporter:
// built and written off the user-interface thread, offered in a save dialog
// (a double with set answers), and every way out told or, when cancelled,
// left silent.

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QThreadPool>
#include <QXmlStreamReader>

#include "core/bundled_font.h"
#include "core/zip_archive.h"
#include "data/export/session_exporter.h"
#include "data/report/pdf_document.h"
#include "data/report/pdf_tools.h"
#include "detail_fixture.h"

namespace talvoren::test {
namespace {

// Fixture that routes the session detail's exports through a save-dialog double and a hook that
// notes which export calls run on the user-interface thread; each test sets answer before pressing
// a button.
class SessionExportButtons : public DetailFixture {
 protected:
  // One record per save-dialog call, holding the three arguments exactly as the exporter passed
  // them.
  struct Ask {
    QString suggestedName;
    QString filterLabel;
    QString extension;
  };

  // The base setup runs first because root and services come from it; session s1 gets a counselor
  // line at 0 ms and a client line at 7000 ms, which the workbook shows as 00:07.
  void SetUp() override {
    DetailFixture::SetUp();
    outDir = root.file(QStringLiteral("out"));
    QDir().mkpath(outDir);
    useExports();
    addSession(QStringLiteral("s1"));
    addLines(QStringLiteral("s1"), {{"counselor", 0, "How was the week?"}, {"client", 7000, "잠을 조금 잤어요."}});
    addSummary(QStringLiteral("s1"), QStringLiteral("short"), QStringLiteral("Sleep improved."));
  }

  // Reinstalls the exports on services, so a test can swap in other font bytes and then reopen the
  // pane to pick them up.
  void useExports(std::function<QByteArray()> fontBytes = {}) {
    RecordsServices::useSessionExports(
        *services,
        [this](QWidget*, const QString& suggested, const QString& label, const QString& extension) {
          // Every dialog call is logged before answering, so tests can count asks even when the
          // answer is a cancel.
          asks.push_back({suggested, label, extension});
          return answer;
        },
        std::move(fontBytes), [this](const char* call) {
          // The hook can be called from any thread, but only calls made on the user-interface
          // thread are kept, and the list is written under callsMutex.
          if (QThread::currentThread() == uiThread) {
            std::lock_guard lock(callsMutex);
            uiThreadCalls << QString::fromLatin1(call);
          }
        });
  }

  QPushButton* button(const char* name) const { return child<QPushButton>(name); }

  // Waits until the export's button is free again.
  bool waitForEnd(const char* name) {
    // Returns false if the button is still disabled after 30000 ms, meaning the export never
    // reported its end.
    return waitUntil([&] { return button(name)->isEnabled(); }, 30000);
  }

  QString outDir;
  // The path the dialog double returns; std::nullopt plays a cancelled dialog.
  std::optional<QString> answer;
  std::vector<Ask> asks;
};

TEST_F(SessionExportButtons, BothButtonsWriteTheirFilesWhereTheDialogSays) {
  open(QStringLiteral("s1"));
  ASSERT_TRUE(button("excelButton")->isVisible());
  ASSERT_TRUE(button("pdfButton")->isVisible());

  answer = outDir + QStringLiteral("/t.xlsx");
  button("excelButton")->click();
  // The press holds its button until the export answers.
  EXPECT_FALSE(button("excelButton")->isEnabled());
  ASSERT_TRUE(waitForSnack(S::excelExported()));
  EXPECT_TRUE(button("excelButton")->isEnabled());
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].suggestedName, QStringLiteral("transcript_s1.xlsx"));
  EXPECT_EQ(asks[0].filterLabel, QStringLiteral("XLSX"));
  EXPECT_EQ(asks[0].extension, QStringLiteral("xlsx"));
  {
    ZipReader zip(*answer);
    // The sheet is read with a 1 << 20 byte cap, and every text element is collected in document
    // order: the header row first, then one row per transcript line.
    QXmlStreamReader sheet(zip.read(*zip.find(QStringLiteral("xl/worksheets/sheet1.xml")), 1 << 20));
    QStringList cells;
    while (!sheet.atEnd())
      if (sheet.readNext() == QXmlStreamReader::StartElement && sheet.name() == u"t") cells << sheet.readElementText();
    EXPECT_EQ(cells, (QStringList{"Speaker", "Time", "Content", "Counselor", "00:00", "How was the week?", "Client",
                                  "00:07", "잠을 조금 잤어요."}));
  }

  answer = outDir + QStringLiteral("/r.pdf");
  button("pdfButton")->click();
  EXPECT_FALSE(button("pdfButton")->isEnabled());
  ASSERT_TRUE(waitForSnack(S::pdfExported()));
  ASSERT_EQ(asks.size(), 2u);
  EXPECT_EQ(asks[1].suggestedName, QStringLiteral("report_s1.pdf"));
  EXPECT_EQ(asks[1].filterLabel, QStringLiteral("PDF"));
  EXPECT_EQ(asks[1].extension, QStringLiteral("pdf"));
  const QString text = pdfText(*answer);
  for (const char* part : {"Talvoren", "Summary", "Key", "Sleep improved.", "AI-generated summary", "Transcript",
                           "How was the week?", "잠을 조금 잤어요."})
    EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << " in:\n" << text.toStdString();
  // With MultilineOption, ^ and $ match at each line of the extracted text, so the speaker label
  // and its words must sit on one line, separated only by spaces.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Counselor +How was the week\\?$"), QRegularExpression::MultilineOption)
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  // Only the two chosen files exist in the folder afterwards, with no other files left beside
  // them.
  EXPECT_EQ(QDir(outDir).entryList(QDir::Files, QDir::Name), (QStringList{"r.pdf", "t.xlsx"}));
}

TEST_F(SessionExportButtons, ACancelledDialogShowsNothingAndWritesNothing) {
  open(QStringLiteral("s1"));
  answer = std::nullopt;
  button("excelButton")->click();
  button("pdfButton")->click();
  // Both presses go out at once; the waits confirm both dialogs were asked and both buttons
  // released.
  ASSERT_TRUE(waitUntil([&] { return asks.size() == 2u; }, 30000));
  ASSERT_TRUE(waitForEnd("excelButton"));
  ASSERT_TRUE(waitForEnd("pdfButton"));
  // Extra pumping gives any late snack time to arrive before silence is asserted.
  pumpEvents(30);
  EXPECT_TRUE(snacks.isEmpty()) << snacks.join(u'|').toStdString();
  EXPECT_TRUE(QDir(outDir).isEmpty());
}

TEST_F(SessionExportButtons, AFailedBuildOrWriteShowsItsMessageAndKeepsTheOldFile) {
  const QString target = outDir + QStringLiteral("/r.pdf");
  writeAll(target, "the counsellor's earlier file");

  // The face does not load: nothing is asked, nothing written.
  useExports([] { return QByteArray("not a font"); });
  open(QStringLiteral("s1"));
  answer = target;
  button("pdfButton")->click();
  QString buildError;
  // The expected message is taken from building a PDF directly with the same bad font bytes, so
  // the test does not hard-code the PdfError text.
  try {
    Exporter::pdf({}, {}, SessionExportTexts::current(), QByteArray("not a font"));
  } catch (const PdfError& e) {
    buildError = e.text();
  }
  ASSERT_FALSE(buildError.isEmpty());
  ASSERT_TRUE(waitForSnack(S::exportError() + u'\n' + buildError)) << snacks.join(u'|').toStdString();
  // No dialog call means the build failed before the save dialog was reached.
  EXPECT_TRUE(asks.empty());
  EXPECT_EQ(readAll(target), QByteArray("the counsellor's earlier file"));
  EXPECT_TRUE(button("pdfButton")->isEnabled());

  // The write breaks off half-way. One PDF is made first, so that the
  // private font setup (a file of its own) is in place before files may
  // no longer grow: what fails then is the export's write.
  Exporter::pdf({}, {}, SessionExportTexts::current(), bundledFontBytes());
  useExports();
  open(QStringLiteral("s1"));
  snacks.clear();
  const std::size_t asked = asks.size();
  {
    // The limit stays in scope until the snack shows, so the export's write runs under it.
    test::FileSizeLimit limit(4);
    button("pdfButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, 30000));
  }
  // Exactly one more ask means this failure came after the dialog, in the write.
  EXPECT_EQ(asks.size(), asked + 1);
  EXPECT_TRUE(snacks.front().startsWith(S::exportError() + u'\n')) << snacks.front().toStdString();
  // The message carries more than the header and newline, so a detail follows it.
  EXPECT_GT(snacks.front().size(), S::exportError().size() + 1);
  EXPECT_EQ(readAll(target), QByteArray("the counsellor's earlier file"));

  const QString book = outDir + QStringLiteral("/t.xlsx");
  writeAll(book, "old workbook");
  answer = book;
  snacks.clear();
  {
    test::FileSizeLimit limit(4);
    button("excelButton")->click();
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }, 30000));
  }
  EXPECT_TRUE(snacks.front().startsWith(S::exportError() + u'\n')) << snacks.front().toStdString();
  EXPECT_EQ(readAll(book), QByteArray("old workbook"));
  EXPECT_TRUE(button("excelButton")->isEnabled());
}

TEST_F(SessionExportButtons, APaneClosedDuringTheBuildAsksNothing) {
  open(QStringLiteral("s1"));
  answer = outDir + QStringLiteral("/r.pdf");
  button("pdfButton")->click();
  // The pane is destroyed while its build may still be running, before the dialog could be
  // reached.
  delete pane;
  pane = nullptr;
  pumpEvents(200);
  // Waiting for the pool lets any build finish, and the following pumping delivers its queued
  // result, so a late ask would show up here.
  QThreadPool::globalInstance()->waitForDone();
  pumpEvents(50);
  EXPECT_TRUE(asks.empty());
  EXPECT_TRUE(QDir(outDir).isEmpty());
}

}  // namespace
}  // namespace talvoren::test
