/*
 * Drives ExportDialog from start to finish on top of ClientsFixture, with a client c1 that has an
 * empty genogram and one session. args() wires every outside dependency to a lambda the test
 * controls. The save location comes from target, and an empty target means the user cancelled. The
 * genogram picture comes from picture, the font from font, and the time is fixed. Setting
 * holdRenderer keeps the renderer in a polling loop until release is set, so a test can act while
 * an export is running; renders and entered report whether and when rendering ran. Tests read the
 * outcome through the dialog's accessors and the snacks the fixture collects.
 */
#include "screens/export/export_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include <atomic>

#include "core/bundled_font.h"
#include "screens/clients/clients_fixture.h"
#include "widgets/choice_chip.h"
#include "widgets/segmented_buttons.h"
#include "widgets/spinner.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// A 400×300 solid PNG that decodes cleanly, used as the genogram picture unless a case sets
// another.
QByteArray smallPng() {
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class ExportDialogTest : public ClientsFixture {
 protected:
  void SetUp() override {
    ClientsFixture::SetUp();
    // out starts empty, so the failure test can later assert that nothing but its blocker file is
    // left in it.
    out = root.file(QStringLiteral("out"));
    QDir().mkpath(out);
    addClient(QStringLiteral("c1"), QStringLiteral("김민지"), [](ClientsCompanion& c) {
      c.genogramJson = givenText(QStringLiteral("{\"people\":[]}"));
    });
    addSession(QStringLiteral("s1"), QStringLiteral("c1"), QDateTime(QDate(2025, 2, 1), QTime(10, 0)),
               QStringLiteral("첫 회기"), 3000000);
  }
  void TearDown() override {
    // Set before the base teardown, so a renderer still polling on a worker thread leaves its wait
    // loop instead of outliving the test.
    release = true;
    ClientsFixture::TearDown();
  }

  ExportDialog::Args args() {
    ExportDialog::Args a;
    a.dao = dao;
    a.clientId = clientId;
    // Records each call as name|label|extension along with its parent widget; returning an empty
    // target acts as a cancelled save.
    a.pickSaveLocation = [this](QWidget* parent, const QString& name, const QString& label, const QString& extension) {
      pickParents.push_back(parent);
      picked << name + u'|' + label + u'|' + extension;
      return target;
    };
    // entered marks that rendering has begun, so a held test can wait for the busy phase before
    // acting; the 2 ms sleep keeps the wait from spinning hot.
    a.renderGenogram = [this](const std::optional<QString>&) -> std::optional<QByteArray> {
      ++renders;
      entered = true;
      while (holdRenderer && !release) QThread::msleep(2);
      return picture;
    };
    a.fontBytes = [this] { return font; };
    a.now = [] { return QDateTime(QDate(2025, 3, 1), QTime(9, 0)); };
    // Keeps only the steps reported while on uiThread, with the list guarded by callsMutex.
    a.observeWork = [this](const char* step) {
      if (QThread::currentThread() == uiThread) {
        std::lock_guard lock(callsMutex);
        uiThreadCalls << QString::fromLatin1(step);
      }
    };
    return a;
  }

  ExportDialog* openDialog() {
    // The dialog is parented to the fixture window; pumping events lets it finish showing before a
    // test inspects visibility.
    auto* dialog = new ExportDialog(window.get(), args());
    dialog->open();
    pumpEvents(20);
    return dialog;
  }

  // Presses Export and waits until the export has answered or the dialog
  // has closed.
  void exportAndWait(ExportDialog* dialog) {
    // The dialog can delete itself, so the wait reads it through a QPointer. The wait ends when
    // the dialog is gone, finished or no longer busy, with a limit of 60 s.
    QPointer<ExportDialog> guard(dialog);
    dialog->exportButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !guard || guard->isFinished() || !guard->isBusy(); }, 60000));
  }

  // sendEvent delivers the key synchronously, so its effect is already visible when the call
  // returns.
  static void press(QWidget* widget, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }

  QString out;
  QString clientId = QStringLiteral("c1");
  std::optional<QString> target;
  // These defaults all succeed; the failure test overwrites them case by case.
  std::optional<QByteArray> picture = smallPng();
  QByteArray font = bundledFontBytes();
  std::vector<QWidget*> pickParents;
  QStringList picked;
  std::atomic<int> renders{0};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  // release is atomic because it changes while the renderer polls it; holdRenderer is set only
  // before an export starts.
  bool holdRenderer = false;
};

TEST_F(ExportDialogTest, ANewDialogStartsFromTheInterfaceLanguageAndPdf) {
  // Both languages are tried because the default language and the checked segment (0 Korean, 1
  // English) follow S when the dialog is built.
  for (bool ko : {true, false}) {
    S::setKo(ko);
    ExportDialog* dialog = openDialog();
    EXPECT_EQ(dialog->lang(), ko ? ReportLang::ko : ReportLang::en);
    EXPECT_EQ(dialog->format(), ReportFormat::pdf);
    EXPECT_EQ(dialog->style(), ReportStyle::clinical);
    EXPECT_EQ(dialog->scope(), ReportScope::all);
    EXPECT_TRUE(dialog->includeTranscript());
    EXPECT_EQ(dialog->languageButtons()->current(), ko ? 0 : 1);
    EXPECT_TRUE(dialog->formatChip(ReportFormat::pdf)->isChecked());
    EXPECT_TRUE(dialog->styleCard(ReportStyle::clinical)->isChecked());
    EXPECT_TRUE(dialog->transcriptBox()->isVisible());
    EXPECT_TRUE(dialog->transcriptBox()->isChecked());
    EXPECT_EQ(dialog->title(), S::exportReportTitle());
    // kNoAnswer closes the dialog without a result, so the next pass starts from a fresh dialog.
    dialog->done(ScrimDialog::kNoAnswer);
  }
  S::setKo(false);
}

TEST_F(ExportDialogTest, TheChipsFollowTheLanguageAndAFormatItLacksBecomesPdf) {
  struct Case {
    ReportLang from;
    ReportFormat format;
    ReportLang to;
    ReportFormat expected;
  };
  // Each row picks a format under one language and then switches. hwp exists only under Korean and
  // word only under English, so both fall back to pdf, while pdf and excel survive either switch.
  const Case cases[] = {
      {ReportLang::ko, ReportFormat::hwp, ReportLang::en, ReportFormat::pdf},
      {ReportLang::en, ReportFormat::word, ReportLang::ko, ReportFormat::pdf},
      {ReportLang::ko, ReportFormat::pdf, ReportLang::en, ReportFormat::pdf},
      {ReportLang::ko, ReportFormat::excel, ReportLang::en, ReportFormat::excel},
      {ReportLang::en, ReportFormat::pdf, ReportLang::ko, ReportFormat::pdf},
      {ReportLang::en, ReportFormat::excel, ReportLang::ko, ReportFormat::excel},
  };
  ExportDialog* dialog = openDialog();
  auto chooseLang = [&](ReportLang lang) { dialog->languageButtons()->button(lang == ReportLang::ko ? 0 : 1)->click(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(reportFormatLabel(c.format).toStdString());
    chooseLang(c.from);
    dialog->formatChip(c.format)->click();
    ASSERT_EQ(dialog->format(), c.format);
    chooseLang(c.to);
    EXPECT_EQ(dialog->lang(), c.to);
    EXPECT_EQ(dialog->format(), c.expected);
    // Shown: the new language's formats in order, the chosen one checked.
    QList<ReportFormat> shown;
    for (ReportFormat f : {ReportFormat::pdf, ReportFormat::excel, ReportFormat::word, ReportFormat::hwp}) {
      if (dialog->formatChip(f)->isVisible()) shown << f;
      // Hidden chips are checked too: only the resulting format may be checked, whether it is
      // shown or not.
      EXPECT_EQ(dialog->formatChip(f)->isChecked(), f == c.expected);
    }
    EXPECT_EQ(shown, ExportDialog::formatsFor(c.to));
  }
  // Pressing the chosen chip keeps it chosen.
  dialog->formatChip(ReportFormat::pdf)->click();
  dialog->formatChip(ReportFormat::pdf)->click();
  EXPECT_EQ(dialog->format(), ReportFormat::pdf);
  EXPECT_TRUE(dialog->formatChip(ReportFormat::pdf)->isChecked());
  EXPECT_EQ(ExportDialog::formatsFor(ReportLang::ko),
            (QList<ReportFormat>{ReportFormat::pdf, ReportFormat::excel, ReportFormat::hwp}));
  EXPECT_EQ(ExportDialog::formatsFor(ReportLang::en),
            (QList<ReportFormat>{ReportFormat::pdf, ReportFormat::excel, ReportFormat::word}));
}

TEST_F(ExportDialogTest, ClientRecordOnlyHidesTheTranscriptBoxButKeepsItsValue) {
  ExportDialog* dialog = openDialog();
  // Unticking the box before changing scope lets the test see whether its value survives being
  // hidden.
  dialog->transcriptBox()->click();
  EXPECT_FALSE(dialog->includeTranscript());
  dialog->scopeButtons()->button(1)->click();
  EXPECT_EQ(dialog->scope(), ReportScope::chartOnly);
  EXPECT_FALSE(dialog->transcriptBox()->isVisible());
  EXPECT_FALSE(dialog->choices().includeTranscript);
  dialog->scopeButtons()->button(2)->click();
  EXPECT_EQ(dialog->scope(), ReportScope::sessionsOnly);
  EXPECT_TRUE(dialog->transcriptBox()->isVisible());
  // Back in a scope with sessions, the box reappears still unticked, so hiding it did not reset
  // it.
  EXPECT_FALSE(dialog->transcriptBox()->isChecked());
  dialog->styleCard(ReportStyle::timeline)->click();
  // A second press on the chosen style card leaves it chosen, as with the format chips.
  dialog->styleCard(ReportStyle::timeline)->click();
  EXPECT_EQ(dialog->style(), ReportStyle::timeline);
  EXPECT_FALSE(dialog->styleCard(ReportStyle::clinical)->isChecked());
}

TEST_F(ExportDialogTest, AWrittenFileClosesTheDialogWithTheFormatsMessage) {
  target = out + QStringLiteral("/report.xlsx");
  ExportDialog* dialog = openDialog();
  dialog->formatChip(ReportFormat::excel)->click();
  bool sawBusy = false;
  // The checks run inside the busyChanged handler because the busy phase is over by the time
  // exportAndWait returns.
  QObject::connect(dialog, &ExportDialog::busyChanged, dialog, [&](bool busy) {
    if (!busy) return;
    sawBusy = true;
    // While it runs every choice and both buttons are disabled.
    EXPECT_FALSE(dialog->languageButtons()->isEnabled());
    EXPECT_FALSE(dialog->styleCard(ReportStyle::timeline)->isEnabled());
    EXPECT_FALSE(dialog->formatChip(ReportFormat::pdf)->isEnabled());
    EXPECT_FALSE(dialog->scopeButtons()->isEnabled());
    EXPECT_FALSE(dialog->transcriptBox()->isEnabled());
    EXPECT_FALSE(dialog->cancelButton()->isEnabled());
    EXPECT_FALSE(dialog->exportButton()->isEnabled());
    EXPECT_EQ(dialog->exportButton()->text(), S::exportRunning());
    EXPECT_TRUE(dialog->busySpinner()->isVisible());
  });
  QPointer<ExportDialog> guard(dialog);
  exportAndWait(dialog);
  EXPECT_TRUE(sawBusy);
  EXPECT_TRUE(!guard || guard->isFinished());
  // PK is the zip signature that an xlsx file begins with.
  EXPECT_TRUE(readAll(*target).startsWith("PK"));
  ASSERT_EQ(picked.size(), 1);
  // The picker receives the format's upper-case label and its extension; the suggested name before
  // them is not pinned here.
  EXPECT_TRUE(picked[0].endsWith(QStringLiteral(".xlsx|XLSX|xlsx"))) << picked[0].toStdString();
  // The save dialog sits on the window, not on the export dialog.
  EXPECT_EQ(pickParents.at(0), window.get());
  ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
  EXPECT_EQ(snacks, QStringList{S::reportExported(QStringLiteral("Excel"))});
  // A single render shows that the default full scope draws the genogram exactly once.
  EXPECT_EQ(renders.load(), 1);
}

TEST_F(ExportDialogTest, SessionsOnlyNeverDrawsTheGenogram) {
  target = out + QStringLiteral("/report.pdf");
  ExportDialog* dialog = openDialog();
  // Segment 2 of the scope buttons is sessionsOnly.
  dialog->scopeButtons()->button(2)->click();
  exportAndWait(dialog);
  EXPECT_TRUE(readAll(*target).startsWith("%PDF"));
  EXPECT_EQ(renders.load(), 0);
}

TEST_F(ExportDialogTest, ACancelledSaveKeepsTheDialogAndItsChoices) {
  // target is still empty here, so the picker reports a cancelled save.
  ExportDialog* dialog = openDialog();
  dialog->languageButtons()->button(0)->click();
  dialog->formatChip(ReportFormat::hwp)->click();
  dialog->styleCard(ReportStyle::timeline)->click();
  exportAndWait(dialog);
  ASSERT_EQ(picked.size(), 1);
  EXPECT_TRUE(picked[0].endsWith(QStringLiteral(".hwpx|HWPX|hwpx"))) << picked[0].toStdString();
  EXPECT_FALSE(dialog->isFinished());
  EXPECT_FALSE(dialog->isBusy());
  EXPECT_TRUE(dialog->exportButton()->isEnabled());
  EXPECT_EQ(dialog->exportButton()->text(), S::exportBtn());
  EXPECT_EQ(dialog->format(), ReportFormat::hwp);
  EXPECT_EQ(dialog->style(), ReportStyle::timeline);
  // Events are pumped first, so any late snackbar would have arrived before the emptiness check.
  pumpEvents(50);
  EXPECT_TRUE(snacks.isEmpty());
  // A second Export runs again.
  target = out + QStringLiteral("/again.hwpx");
  exportAndWait(dialog);
  EXPECT_TRUE(readAll(*target).startsWith("PK"));
}

TEST_F(ExportDialogTest, AFailureAtAnyStageShowsTheErrorAndKeepsTheDialog) {
  // A regular file named file makes any path beneath it unwritable, which forces the write stage
  // to fail.
  const QString blocker = out + QStringLiteral("/file");
  writeAll(blocker, "x");
  struct Case {
    const char* name;
    QString clientId;
    std::optional<QByteArray> picture;
    QByteArray font;
    QString target;
  };
  // There is one case per stage: loading the client, decoding the picture, loading the font and
  // writing the file.
  const Case cases[] = {
      {"unknown client", QStringLiteral("gone"), smallPng(), bundledFontBytes(), out + QStringLiteral("/a.pdf")},
      {"undecodable picture", QStringLiteral("c1"), QByteArray("0123456789"), bundledFontBytes(),
       out + QStringLiteral("/b.pdf")},
      {"bad font", QStringLiteral("c1"), smallPng(), QByteArray(2048, 'z'), out + QStringLiteral("/c.pdf")},
      {"failing write", QStringLiteral("c1"), smallPng(), bundledFontBytes(), blocker + QStringLiteral("/d.pdf")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snacks.clear();
    clientId = c.clientId;
    picture = c.picture;
    font = c.font;
    target = c.target;
    // Each case opens a fresh dialog, which reads the overwritten fixture fields through args().
    ExportDialog* dialog = openDialog();
    exportAndWait(dialog);
    EXPECT_FALSE(dialog->isFinished());
    EXPECT_FALSE(dialog->isBusy());
    EXPECT_TRUE(dialog->exportButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !snacks.isEmpty(); }));
    EXPECT_EQ(snacks, QStringList{S::exportError()});
    dialog->done(ScrimDialog::kNoAnswer);
  }
  // Only the blocker is left, so no failing stage wrote a partial or temporary file into out.
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"file"});
}

TEST_F(ExportDialogTest, ADialogDismissedMidExportStillSavesItsFileAndSaysNothing) {
  // Way 0 dismisses the dialog with Escape; way 1 clicks at (4, 4) in its top-left corner.
  for (int way : {0, 1}) {
    SCOPED_TRACE(way == 0 ? "escape" : "tap on the scrim");
    entered = false;
    release = false;
    holdRenderer = true;
    target = out + QStringLiteral("/dismissed%1.pdf").arg(way);
    ExportDialog* dialog = openDialog();
    QPointer<ExportDialog> guard(dialog);
    dialog->exportButton()->click();
    // Waiting for entered makes sure the dismissal lands while the worker is held inside the
    // renderer.
    ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
    EXPECT_TRUE(dialog->isBusy());
    // Dismissible while it runs.
    if (way == 0) {
      press(dialog, Qt::Key_Escape);
    } else {
      const QPointF corner(4, 4);
      QMouseEvent down(QEvent::MouseButtonPress, corner, dialog->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(dialog, &down);
      QMouseEvent up(QEvent::MouseButtonRelease, corner, dialog->mapToGlobal(corner), Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
      QApplication::sendEvent(dialog, &up);
    }
    // The dialog goes away on dismissal even though its export is still running.
    ASSERT_TRUE(waitUntil([&] { return !guard; }));
    release = true;
    // Once released, the export finishes on its own, and the file must appear even though no
    // dialog is left to report it.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(*target); }, 60000));
    EXPECT_TRUE(readAll(*target).startsWith("%PDF"));
    pumpEvents(100);
    EXPECT_TRUE(snacks.isEmpty());
  }
}

TEST_F(ExportDialogTest, ExportIsIgnoredWhileOneRuns) {
  holdRenderer = true;
  target = out + QStringLiteral("/once.pdf");
  ExportDialog* dialog = openDialog();
  // Calling run() directly skips the button, so the second call exercises the guard inside run
  // rather than a disabled button.
  dialog->run();
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  dialog->run();
  // Korean also offers excel, so the format would read excel if these setters had taken effect; it
  // stays pdf because choices are frozen while busy.
  dialog->setLang(ReportLang::ko);
  dialog->setFormat(ReportFormat::excel);
  EXPECT_EQ(dialog->format(), ReportFormat::pdf);
  release = true;
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(*target); }, 60000));
  pumpEvents(100);
  // One render and one picker call prove that the second run() started nothing.
  EXPECT_EQ(renders.load(), 1);
  EXPECT_EQ(picked.size(), 1);
}

TEST_F(ExportDialogTest, TheExportTakesTheNamesAsTheWindowShowsThem) {
  target = out + QStringLiteral("/named.xlsx");
  // The shared reveal state is switched on before the dialog opens, so the suggested file name
  // starts with the client's real name.
  NameReveal::instance().toggle();
  ASSERT_TRUE(NameReveal::instance().revealed());
  ExportDialog* dialog = openDialog();
  dialog->formatChip(ReportFormat::excel)->click();
  exportAndWait(dialog);
  ASSERT_EQ(picked.size(), 1);
  EXPECT_TRUE(picked[0].startsWith(QStringLiteral("김민지_"))) << picked[0].toStdString();
}

}  // namespace
