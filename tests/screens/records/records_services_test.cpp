// The standard records services against a real local workspace: where the
// recordings are looked for, and what the saved WAV holds.

#include "detail_fixture.h"

#include <QFile>

#include "db/async.h"

namespace talvoren::test {
namespace {

class RecordsServicesTest : public DetailFixture {
 protected:
  // Starts assembling the playback copy and waits for either the path or a failure; a failure
  // fails the check with its text, and an empty path comes back in that case.
  QString assemble(const Session& session) {
    std::optional<QString> path;
    std::optional<QString> error;
    services->assemblePlayback(
        window.get(), session, [](AssembleReport) {}, [&](QString p) { path = p; },
        [&](std::exception_ptr e) { error = exceptionText(e); });
    EXPECT_TRUE(waitUntil([&] { return path || error; }));
    EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
    return path.value_or(QString());
  }

  // Writes the session's WAV to target and returns the report, or nullopt when the service failed
  // or never answered within the wait.
  std::optional<AssembleReport> save(const Session& session, const QString& target) {
    std::optional<AssembleReport> report;
    std::optional<QString> error;
    services->writeWav(
        window.get(), session, target, [&](AssembleReport r) { report = r; },
        [&](std::exception_ptr e) { error = exceptionText(e); });
    EXPECT_TRUE(waitUntil([&] { return report || error; }));
    EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
    return report;
  }

  // A file that cannot be opened reads as an empty array, so a missing output compares unequal
  // instead of stopping the run.
  static QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

TEST_F(RecordsServicesTest, ASessionRestoredFromAnotherComputerPlaysAndSavesFromTheWorkspaceFolder) {
  Session session = addSession(QStringLiteral("s1"));
  const std::vector<QByteArray> pcms = addRecording(QStringLiteral("s1"), 3);
  // The stored folder is the other computer's; the chunks are in this
  // workspace's own "recordings" folder.
  backup.db->execute(QStringLiteral("UPDATE \"sessions\" SET \"chunk_dir_path\" = ? WHERE \"id\" = ?;"),
                     {root.file(QStringLiteral("other_pc/Talvoren/workspace/recordings/s1")), session.id});
  session = *dao->sessionById(session.id);

  // Header for three chunks of equal length at 16000 Hz mono, followed by the three chunks in
  // their order.
  const QByteArray expected =
      RecordingExporter::wavHeader(3 * pcms[0].size(), 16000, 1) + pcms[0] + pcms[1] + pcms[2];
  EXPECT_TRUE(contentOf(assemble(session)) == expected);
  const QString target = root.file(QStringLiteral("export.wav"));
  const auto report = save(session, target);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->gaps.isEmpty());
  EXPECT_TRUE(contentOf(target) == expected);
}

TEST_F(RecordsServicesTest, TheSavedWavIsTheSameAssembledAfreshOrCopiedFromThePlaybackCopy) {
  const Session session = addSession(QStringLiteral("s1"));
  const std::vector<QByteArray> pcms = addRecording(QStringLiteral("s1"), 2, 6400);
  // With chunk 0 deleted only chunk 1 is left, so both saves and the playback copy must hold a
  // header sized for pcms[1] followed by pcms[1] alone.
  QFile::remove(recordingsDir(QStringLiteral("s1")) + u'/' + chunkFileName(0));  // only chunk 1 survives
  const QByteArray expected = RecordingExporter::wavHeader(pcms[1].size(), 16000, 1) + pcms[1];

  const QString fresh = root.file(QStringLiteral("fresh.wav"));
  ASSERT_TRUE(save(session, fresh));
  EXPECT_TRUE(contentOf(fresh) == expected);

  // The playback copy is made first, so the second save can take its audio from that copy; the
  // report must still count the one missing chunk.
  const QString playback = assemble(session);
  EXPECT_TRUE(contentOf(playback) == expected);
  const QString copied = root.file(QStringLiteral("copied.wav"));
  const auto report = save(session, copied);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->missingCount(), 1);
  EXPECT_TRUE(contentOf(copied) == expected);
}

}  // namespace
}  // namespace talvoren::test
