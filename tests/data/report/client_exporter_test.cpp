#include "data/report/client_exporter.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <signal.h>

#include <atomic>
#include <mutex>

#include "core/bundled_font.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/event_wait.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::TempDir;
using talvoren::test::waitUntil;

namespace {

QByteArray pngOf(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(QPen(Qt::darkBlue, 4));
  painter.drawRect(20, 20, width - 40, height - 40);
  painter.drawLine(0, 0, width, height);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::string exceptionTextForTest(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
  return {};
}

struct Finished {
  std::optional<bool> written;
  std::exception_ptr error;
  bool ended() const { return written.has_value() || error != nullptr; }
};

class ClientExporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(dir);
    out = dir.file(QStringLiteral("out"));
    QDir().mkpath(out);
    db = AppDatabase::openAt(dir.file(QStringLiteral("workspace/local.db")), QStringLiteral("exporter-test"));
    dao = std::make_shared<LibraryDao>(db);
    ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("김민지"),
                                                  QDateTime(QDate(2024, 1, 1), QTime(9, 0)));
    c.chiefComplaint = givenText(QStringLiteral("잠을 잘 못 잔다"));
    c.genogramJson = givenText(QStringLiteral("{\"people\":[],\"relations\":[]}"));
    db->clients().insert(c);
    addSession(QStringLiteral("s1"), QDateTime(QDate(2024, 2, 1), QTime(10, 0)));
    addSession(QStringLiteral("s2"), QDateTime(QDate(2024, 2, 8), QTime(10, 0)));
    uiThread = QThread::currentThread();
    context.now = QDateTime(QDate(2025, 3, 1), QTime(9, 30));
  }
  void TearDown() override {
    db->thread().run([d = db] { d->close(); }).waitForFinished();
    AppPaths::resetRoots();
    EXPECT_TRUE(onUiThread.isEmpty()) << onUiThread.join(u',').toStdString();
  }

  void addSession(const QString& id, const QDateTime& at) {
    Session s;
    s.id = id;
    s.clientId = QStringLiteral("c1");
    s.status = QStringLiteral("completed");
    s.startedAt = at;
    s.durationMs = 50 * 60000;
    s.sampleRate = 16000;
    s.numChannels = 1;
    s.chunkDirPath = dir.file(QStringLiteral("workspace/recordings/") + id);
    db->sessions().insertRow(s);
    for (qint64 idx = 0; idx < 4; ++idx) {
      SegmentsCompanion g;
      g.sessionId = id;
      g.idx = idx;
      g.speakerLabel = idx % 2 == 0 ? QStringLiteral("counselor") : QStringLiteral("client");
      g.startMs = idx * 1000;
      g.endMs = idx * 1000 + 900;
      g.content = id + QStringLiteral(" 이야기 ") + QString::number(idx);
      db->segments().insert(g);
    }
  }

  // The standard services with a genogram stub, the bundled face and a
  // picker answering `target`, each recording what it was asked.
  ClientExporter::Services services(std::optional<QString> target) {
    ClientExporter::Services s;
    s.pickSaveLocation = [this, target](const QString& name, const QString& label, const QString& extension) {
      picks.push_back({name, label, extension});
      if (beforeSave) beforeSave();
      return target;
    };
    s.renderGenogram = [this](const std::optional<QString>& json) -> std::optional<QByteArray> {
      std::lock_guard lock(mutex);
      genogramCalls << json.value_or(QStringLiteral("<none>"));
      return picture;
    };
    s.fontBytes = [this] {
      ++fontReads;
      return font;
    };
    s.observeWork = [this](const char* step) {
      std::lock_guard lock(mutex);
      steps << QString::fromLatin1(step);
      if (QThread::currentThread() == uiThread) onUiThread << QString::fromLatin1(step);
    };
    return s;
  }

  Finished run(const ClientExportChoices& choices, ClientExporter::Services s,
               const QString& clientId = QStringLiteral("c1")) {
    Finished result;
    auto* exporter = new ClientExporter(dao, std::move(s), &owner);
    exporter->start(
        clientId, choices, context, [&result](bool written) { result.written = written; },
        [&result](std::exception_ptr error) { result.error = error; });
    EXPECT_TRUE(waitUntil([&] { return result.ended(); }, 60000));
    // The exporter ends itself once it has answered.
    EXPECT_TRUE(waitUntil([&] { return owner.findChildren<ClientExporter*>().isEmpty(); }));
    return result;
  }

  struct Pick {
    QString name, label, extension;
  };

  TempDir dir;
  QString out;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<LibraryDao> dao;
  QObject owner;
  ReportBuildContext context;
  QThread* uiThread = nullptr;
  std::mutex mutex;
  QStringList steps;
  QStringList onUiThread;
  QStringList genogramCalls;
  std::vector<Pick> picks;
  std::function<void()> beforeSave;
  std::optional<QByteArray> picture = pngOf(400, 300);
  QByteArray font = bundledFontBytes();
  std::atomic<int> fontReads{0};
};

TEST_F(ClientExporterTest, WritesEachFormatWhereThePickerSaysAndOnlyThePdfReadsTheFont) {
  struct Case {
    ReportFormat format;
    ReportLang lang;
    ReportStyle style;
    QByteArray magic;
    QString label;
  };
  const Case cases[] = {
      {ReportFormat::pdf, ReportLang::ko, ReportStyle::clinical, "%PDF-", QStringLiteral("PDF")},
      {ReportFormat::excel, ReportLang::ko, ReportStyle::timeline, "PK\x03\x04", QStringLiteral("XLSX")},
      {ReportFormat::hwp, ReportLang::ko, ReportStyle::clinical, "PK\x03\x04", QStringLiteral("HWPX")},
      {ReportFormat::pdf, ReportLang::en, ReportStyle::timeline, "%PDF-", QStringLiteral("PDF")},
      {ReportFormat::word, ReportLang::en, ReportStyle::clinical, "PK\x03\x04", QStringLiteral("DOCX")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label.toStdString() + (c.lang == ReportLang::ko ? " ko" : " en"));
    picks.clear();
    fontReads = 0;
    const QString target = out + QStringLiteral("/report.") + reportFormatExtension(c.format);
    ClientExportChoices choices;
    choices.format = c.format;
    choices.lang = c.lang;
    choices.style = c.style;
    const Finished result = run(choices, services(target));
    ASSERT_FALSE(result.error) << exceptionTextForTest(result.error);
    EXPECT_EQ(result.written, std::optional<bool>(true));
    EXPECT_TRUE(talvoren::test::readAll(target).startsWith(c.magic));
    ASSERT_EQ(picks.size(), 1u);
    // One type group: the extension in capitals and the extension itself.
    EXPECT_EQ(picks[0].label, c.label);
    EXPECT_EQ(picks[0].extension, reportFormatExtension(c.format));
    EXPECT_TRUE(picks[0].name.endsWith(QStringLiteral("_20250301.") + reportFormatExtension(c.format)))
        << picks[0].name.toStdString();
    EXPECT_EQ(fontReads.load(), c.format == ReportFormat::pdf ? 1 : 0);
  }
  // Only the report file: no transient file is left beside it.
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 4);
  EXPECT_EQ(steps.count(QStringLiteral("gather")), 5);
  EXPECT_EQ(steps.count(QStringLiteral("save")), 5);
}

TEST_F(ClientExporterTest, TheGenogramIsDrawnFromTheChartUnlessOnlySessionsAreAsked) {
  for (ReportScope scope : {ReportScope::all, ReportScope::chartOnly, ReportScope::sessionsOnly}) {
    genogramCalls.clear();
    ClientExportChoices choices;
    choices.format = ReportFormat::excel;
    choices.scope = scope;
    const Finished result = run(choices, services(out + QStringLiteral("/r.xlsx")));
    ASSERT_EQ(result.written, std::optional<bool>(true));
    if (scope == ReportScope::sessionsOnly)
      EXPECT_TRUE(genogramCalls.isEmpty());
    else
      EXPECT_EQ(genogramCalls, QStringList{QStringLiteral("{\"people\":[],\"relations\":[]}")});
  }
}

TEST_F(ClientExporterTest, TheSuggestedNameMasksTheClientUnlessNamesAreRevealed) {
  ClientExportChoices choices;
  choices.format = ReportFormat::excel;
  ASSERT_EQ(run(choices, services(std::nullopt)).written, std::optional<bool>(false));
  context.namesRevealed = true;
  ASSERT_EQ(run(choices, services(std::nullopt)).written, std::optional<bool>(false));
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_FALSE(picks[0].name.contains(QStringLiteral("김민지"))) << picks[0].name.toStdString();
  EXPECT_TRUE(picks[0].name.startsWith(maskName(QStringLiteral("김민지")))) << picks[0].name.toStdString();
  EXPECT_TRUE(picks[1].name.startsWith(QStringLiteral("김민지_"))) << picks[1].name.toStdString();
}

TEST_F(ClientExporterTest, ACancelledSaveIsNoFailureAndWritesNothing) {
  const Finished result = run({}, services(std::nullopt));
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.written, std::optional<bool>(false));
  EXPECT_FALSE(steps.contains(QStringLiteral("save")));
  EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ClientExporterTest, AFailureAtAnyStepFailsTheExportAndWritesNothing) {
  const QString blocker = out + QStringLiteral("/not-a-folder");
  talvoren::test::writeAll(blocker, "x");
  struct Case {
    const char* name;
    QString clientId;
    std::optional<QByteArray> picture;
    QByteArray font;
    QString target;
    bool picked;  // the save dialog was reached
  };
  const QByteArray goodFont = bundledFontBytes();
  const Case cases[] = {
      {"unknown client", QStringLiteral("nobody"), pngOf(40, 30), goodFont, out + QStringLiteral("/a.pdf"), false},
      {"undecodable picture", QStringLiteral("c1"), QByteArray("0123456789"), goodFont, out + QStringLiteral("/b.pdf"),
       false},
      {"font that is no font", QStringLiteral("c1"), pngOf(40, 30), QByteArray(4096, 'f'), out + QStringLiteral("/c.pdf"),
       false},
      {"folder under a file", QStringLiteral("c1"), pngOf(40, 30), goodFont, blocker + QStringLiteral("/d.pdf"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picks.clear();
    picture = c.picture;
    font = c.font;
    const Finished result = run({}, services(c.target), c.clientId);
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.written.has_value());
    EXPECT_EQ(picks.size(), c.picked ? 1u : 0u);
  }
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("not-a-folder")});
  EXPECT_EQ(talvoren::test::readAll(blocker), QByteArray("x"));
}

TEST_F(ClientExporterTest, AWriteFailingHalfWayLeavesTheFileItReplacesAsItWas) {
  const QString target = out + QStringLiteral("/report.pdf");
  const QByteArray before = QByteArray("an older report, kept byte for byte\n").repeated(8);
  talvoren::test::writeAll(target, before);
  // Files may grow to 4 KiB only, and going over fails the write instead of
  // killing the process; set when the save dialog answers, so that only the
  // report's own write meets it.
  std::optional<talvoren::test::FileSizeLimit> limit;
  beforeSave = [&limit] { limit.emplace(4096); };
  const Finished result = run({}, services(target));
  limit.reset();
  EXPECT_TRUE(result.error);
  EXPECT_EQ(talvoren::test::readAll(target), before);
  EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("report.pdf")});
}

TEST_F(ClientExporterTest, AWorkspaceClosedBeforeTheGatheringFailsTheExport) {
  db->thread().run([d = db] { d->close(); }).waitForFinished();
  const Finished result = run({}, services(out + QStringLiteral("/r.pdf")));
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(picks.empty());
}

TEST_F(ClientExporterTest, AnExporterGoneWithItsOwnerAnswersNobody) {
  bool answered = false;
  {
    QObject shortLived;
    auto* exporter = new ClientExporter(dao, services(out + QStringLiteral("/r.pdf")), &shortLived);
    exporter->start(
        QStringLiteral("c1"), {}, context, [&](bool) { answered = true; }, [&](std::exception_ptr) { answered = true; });
  }
  // The gathering still runs on the database thread; its answer finds no one.
  db->thread().run([] {}).waitForFinished();
  talvoren::test::pumpEvents(300);
  EXPECT_FALSE(answered);
  EXPECT_TRUE(picks.empty());
}

}  // namespace
