// The report export as a counsellor reaches it: the chart's Export report
// button, the dialog, and a file of every offered format on disk.

#include <gtest/gtest.h>

#include <QPushButton>

#include "screens/clients/clients_fixture.h"
#include "screens/export/export_dialog.h"
#include "widgets/choice_chip.h"
#include "widgets/segmented_buttons.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// Needs nothing beyond the shared clients fixture; each test builds its own data.
class ExportFromChart : public ClientsFixture {};

TEST_F(ExportFromChart, TheChartsButtonWritesEveryOfferedFormat) {
  addClient(QStringLiteral("c1"), QStringLiteral("김민지"), [](ClientsCompanion& c) {
    c.chiefComplaint = givenText(QStringLiteral("불면"));
    // A one-person genogram, so the reports that include it have a real picture to draw.
    c.genogramJson = givenText(
        QStringLiteral("{\"people\":[{\"id\":\"p1\",\"label\":\"민지\",\"gender\":\"female\",\"x\":100,\"y\":100}],"
                       "\"relations\":[]}"));
  });
  addSession(QStringLiteral("s1"), QStringLiteral("c1"), QDateTime(QDate(2025, 2, 1), QTime(10, 0)),
             QStringLiteral("첫 회기"), 3000000);
  const QString out = root.file(QStringLiteral("reports"));
  QDir().mkpath(out);
  QStringList suggested;
  // Names each file after the call count, so the n-th export lands in report_n with the format's
  // extension, where the loop later looks for it.
  services->pickSaveLocation = [&](QWidget*, const QString& name, const QString&, const QString& extension) {
    suggested << name;
    return std::optional<QString>(out + QStringLiteral("/report_%1.%2").arg(suggested.size()).arg(extension));
  };
  ClientChart* chart = openChart(QStringLiteral("c1"));
  ASSERT_TRUE(chart);
  ASSERT_TRUE(chart->exportButton()->isEnabled());

  struct Case {
    int lang;  // segment: 0 Korean, 1 English
    ReportFormat format;
    QByteArray magic;
  };
  // These are all the formats each language offers: pdf and excel for both, hwp for Korean and
  // word for English. PDF files start with %PDF-, and the others with the zip signature PK
  // followed by bytes 3 and 4.
  const Case cases[] = {
      {0, ReportFormat::pdf, "%PDF-"}, {0, ReportFormat::excel, "PK\x03\x04"}, {0, ReportFormat::hwp, "PK\x03\x04"},
      {1, ReportFormat::pdf, "%PDF-"}, {1, ReportFormat::excel, "PK\x03\x04"}, {1, ReportFormat::word, "PK\x03\x04"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(reportFormatLabel(c.format).toStdString() + (c.lang == 0 ? " ko" : " en"));
    chart->exportButton()->click();
    // The chart's button opens the dialog under the object name exportDialog, which the fixture
    // looks up.
    auto* dialog = qobject_cast<ExportDialog*>(dialogNamed(QStringLiteral("exportDialog")));
    ASSERT_TRUE(dialog);
    dialog->languageButtons()->button(c.lang)->click();
    dialog->formatChip(c.format)->click();
    snacks.clear();
    QPointer<ExportDialog> guard(dialog);
    dialog->exportButton()->click();
    // A successful export closes the dialog, so the wait ends once it is gone or finished.
    ASSERT_TRUE(waitUntil([&] { return !guard || guard->isFinished(); }, 60000));
    ++n;
    // n counts the finished exports, matching the number of picker calls, so it names the file
    // just written.
    const QString file = out + QStringLiteral("/report_%1.%2").arg(n).arg(reportFormatExtension(c.format));
    EXPECT_TRUE(readAll(file).startsWith(c.magic)) << file.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks.last(), S::reportExported(reportFormatLabel(c.format)));
  }
  // The name is masked: names are not revealed in this window.
  for (const QString& name : suggested) EXPECT_FALSE(name.contains(QStringLiteral("김민지"))) << name.toStdString();
}

}  // namespace
