/*
 * Builds the standard records calls over one workspace. Each call captures the database, the DAO,
 * the shared search and an observe hook; it runs its reads and writes through runOnDatabase on the
 * database thread and hands file work to runAsync. The search is kept in step with the data:
 * listing hands it the rows, replacing segments and deleting a session are reported to it, and a
 * detail load takes its held segments before reading the table. Playback and WAV export run in two
 * stages: the chunks are read on the database thread, then the exporter runs on the pool, behind a
 * QPointer. useSessionExports adds the workbook and PDF exports: the bytes are built on the pool,
 * the path is asked for on the user-interface thread, and the file is written on the pool.
 */
#include "screens/records/records_services.h"

#include <QMetaObject>
#include <QPromise>
#include <QPointer>
#include <QWidget>

#include "core/bundled_font.h"
#include "data/export/session_exporter.h"
#include "data/workspace/session_search.h"
#include "db/async.h"
#include "platform/freed_memory.h"
#include "screens/support/file_dialogs.h"
#include "texts/app_strings.h"

namespace talvoren {

// Refused characters are removed before trimming, so spaces left at either end by a removed
// character are dropped too. For example, "Ann/Lee " with ordinal 2 gives "AnnLee_" followed by
// the local yyyyMMdd date and "_2". A name made only of refused characters leaves the result
// starting with "_". The date is that of the local calendar, not the stored time zone.
QString wavBaseNameFor(const std::optional<QString>& clientName, const QDateTime& startedAt, int ordinalInDay) {
  QString name = clientName ? *clientName : S::unassignedClient();
  static const QString kRefused = QStringLiteral("\\/:*?\"<>|");
  name.removeIf([](QChar c) { return kRefused.contains(c); });
  return name.trimmed() + u'_' + startedAt.toLocalTime().toString(QStringLiteral("yyyyMMdd")) + u'_' +
         QString::number(ordinalInDay);
}

// The custom deleter moves the delete onto runDetached, so whichever thread drops the last
// reference never waits for the text to be freed. returnFreedMemory runs in the same detached job,
// after the search is gone.
std::shared_ptr<SessionSearch> RecordsServices::makeSearch(std::shared_ptr<LibraryDao> dao) {
  return std::shared_ptr<SessionSearch>(new SessionSearch(std::move(dao)),
                                        [](SessionSearch* search) {
                                          runDetached([search] {
                                            delete search;
                                            returnFreedMemory();
                                          });
                                        });
}

RecordsServices RecordsServices::standard(const ImportedBackup& backup, std::shared_ptr<LibraryDao> dao,
                                          std::function<void(const char*)> observeWork,
                                          std::shared_ptr<SessionSearch> search) {
  // Wraps the optional hook so every job can call it without checking; an empty observeWork makes
  // each call do nothing.
  auto observe = [observeWork](const char* call) {
    if (observeWork) observeWork(call);
  };
  // Without a shared search, these services make one of their own, and it lives only as long as
  // they do.
  if (!search) search = makeSearch(dao);
  const std::shared_ptr<AppDatabase> db = dao->db();
  // The backup's own folder is always given: a session whose stored chunk
  // folder does not exist here (a PC backup restored on another computer)
  // is found under "recordings" beside the database.
  const std::optional<QString> folder =
      backup.dir.isEmpty() ? std::nullopt : std::optional<QString>(backup.dir);
  // The file key is copied into every file job as it stands; an absent key is passed on as absent.
  const std::optional<QByteArray> key = backup.fileKey;

  RecordsServices s;
  // The search gets the rows on the database thread before they go to `done`. loadInBackground is
  // called only after the listing job has been handed to runOnDatabase.
  s.listSessions = [db, dao, search, observe](QObject* context, Done<std::vector<SessionRow>> done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, search, observe] {
          observe("listSessions");
          std::vector<SessionRow> rows = dao->completedSessions();
          // Searches queued after this job answer from this list.
          search->listed(rows);
          return rows;
        },
        std::move(done), std::move(failed));
    // The searchable text is read once for the workspace, in short slices on
    // the database thread; searches before it is held ask the database.
    search->loadInBackground();
  };
  // The view's `seq` argument is ignored. The number comes from announceNext on the calling thread
  // before anything is posted, so numbers rise in the order of the calls.
  s.searchSessions = [db, search, observe](QObject* context, const QString& query, quint64,
                                           Done<std::optional<std::vector<SessionRow>>> done, Failed failed) {
    // The view's own count starts again with every view, the search's runs
    // on for the workspace: a view built again would read as overtaken.
    const quint64 seq = search->announceNext();
    // Before the text is held the search reads the lines in slices on the
    // database thread, its answer coming from the last of them.
    using Rows = std::optional<std::vector<SessionRow>>;
    // A promise replaces runOnDatabase's return value because the answer comes from the last slice
    // of the search, not from the posted job. whenReady, given the promise's future, hands the
    // outcome to `done` or `failed`.
    auto promise = std::make_shared<QPromise<std::shared_ptr<detail::Outcome<Rows>>>>();
    promise->start();
    detail::whenReady<Rows>(context, promise->future(), std::move(done), std::move(failed));
    db->thread().post([search, observe, query, seq, promise] {
      // Called once, either by the search with its rows (none when it was overtaken) or by the
      // catch below. It wraps the rows or the exception in one Outcome and finishes the promise.
      auto answer = [promise](Rows rows, std::exception_ptr failure) {
        auto outcome = std::make_shared<detail::Outcome<Rows>>();
        if (failure)
          outcome->error = failure;
        else
          outcome->value.emplace(std::move(rows));
        promise->addResult(std::move(outcome));
        promise->finish();
      };
      // A throw from the hook or from starting the search becomes a failed outcome, so the promise
      // still finishes instead of the exception leaving the database thread's job.
      try {
        observe("searchSessions");
        search->searchInSlices(query, seq, answer);
      } catch (...) {
        answer(std::nullopt, std::current_exception());
      }
    });
  };
  // When the id no longer exists, `session` is empty, but the segments, summaries and journal are
  // still read for it.
  s.loadDetail = [db, dao, search, observe](QObject* context, const QString& sessionId,
                                            Done<SessionDetailData> done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, search, observe, sessionId] {
          observe("loadDetail");
          SessionDetailData data;
          data.session = dao->sessionById(sessionId);
          // The text held for the search spares a read of the whole segments table.
          if (std::optional<std::vector<Segment>> held = search->heldSegments(sessionId))
            data.segments = std::move(*held);
          else
            data.segments = dao->segments(sessionId);
          data.summaries = dao->summaries(sessionId);
          data.journal = dao->journal(sessionId);
          return data;
        },
        std::move(done), std::move(failed));
  };
  // The search is told only after the DAO write returns: if the write throws, the search keeps its
  // old text, and the failure reaches `failed`.
  s.replaceSegments = [db, dao, search, observe](QObject* context, const QString& sessionId,
                                                 std::vector<SegmentInput> segments, DoneVoid done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, search, observe, sessionId, segments = std::move(segments)] {
          observe("replaceSegments");
          dao->replaceSegments(sessionId, segments);
          search->segmentsReplaced(sessionId, segments);
        },
        std::move(done), std::move(failed));
  };
  // The same order as for segments: the search forgets the session only once the DAO has deleted
  // it.
  s.deleteSession = [db, dao, search, observe](QObject* context, const QString& sessionId, DoneVoid done,
                                               Failed failed) {
    runOnDatabase(
        context, db,
        [dao, search, observe, sessionId] {
          observe("deleteSession");
          dao->deleteSession(sessionId);
          search->sessionDeleted(sessionId);
        },
        std::move(done), std::move(failed));
  };
  // `guard` watches the context between the two stages. The first stage only reads the session's
  // chunk list.
  s.assemblePlayback = [db, dao, observe, folder, key](QObject* context, const Session& session,
                                                       Done<AssembleReport> onReport, Done<QString> done,
                                                       Failed failed) {
    QPointer<QObject> guard(context);
    runOnDatabase(
        context, db,
        [dao, observe, id = session.id] {
          observe("chunksOf");
          return dao->chunksOf(id);
        },
        [guard, observe, folder, key, session, onReport, done, failed](std::vector<RecordingChunk> chunks) {
          // If the context went away while the chunks were being read, nothing more runs: neither
          // `done` nor `failed` is called.
          if (!guard) return;
          // The report is handed back to the user-interface thread from the
          // worker; it is queued before the path, so it arrives first.
          auto report = [pane = PostTarget(guard.data()), onReport](const AssembleReport& r) {
            if (onReport) pane.post([onReport, r] { onReport(r); });
          };
          // The exporter runs on the pool with the chunks moved in. Its path goes to `done`, and
          // any throw goes to `failed`.
          runAsync(
              guard.data(),
              [observe, folder, key, session, chunks = std::move(chunks), report] {
                observe("assembleWavToTemp");
                return RecordingExporter::assembleWavToTemp(folder, chunks, key, report, session);
              },
              done, failed);
        },
        failed);
  };
  // The client name and the day's ordinal are both read in one database job, then combined by
  // wavBaseNameFor.
  s.wavBaseName = [db, dao, observe](QObject* context, const Session& session, Done<QString> done, Failed failed) {
    runOnDatabase(
        context, db,
        [dao, observe, session] {
          observe("wavBaseName");
          return wavBaseNameFor(dao->clientNameOf(session.clientId), session.startedAt,
                                dao->sessionOrdinalInDay(session));
        },
        std::move(done), std::move(failed));
  };
  // Only reorders the arguments into the free function's order, with the base name first.
  s.pickWavSaveLocation = [](QWidget* parent, const QString& baseName) {
    return talvoren::pickWavSaveLocation(baseName, parent);
  };
  // The same two stages as assemblePlayback, with no separate report callback: the exporter's
  // report is the result handed to `done`.
  s.writeWav = [db, dao, observe, folder, key](QObject* context, const Session& session, const QString& targetPath,
                                               Done<AssembleReport> done, Failed failed) {
    QPointer<QObject> guard(context);
    runOnDatabase(
        context, db,
        [dao, observe, id = session.id] {
          observe("chunksOf");
          return dao->chunksOf(id);
        },
        [guard, observe, folder, key, session, targetPath, done, failed](std::vector<RecordingChunk> chunks) {
          if (!guard) return;
          runAsync(
              guard.data(),
              [observe, folder, key, session, targetPath, chunks = std::move(chunks)] {
                observe("writeWavTo");
                return RecordingExporter::writeWavTo(folder, chunks, key, targetPath, session);
              },
              done, failed);
        },
        failed);
  };
  // The standard set uses the application's save dialog and an empty font function, so the bundled
  // font is used.
  useSessionExports(s, &talvoren::pickSaveLocation, {}, observeWork);
  return s;
}

namespace {

// Asks where to save the built bytes and writes them there; cancelling the
// dialog answers false.
void saveExport(QPointer<QWidget> guard, const RecordsServices::SavePicker& pick, const QString& baseName,
                const QString& extension, QByteArray bytes, const std::function<void(const char*)>& observe,
                const RecordsServices::Done<bool>& done, const RecordsServices::Failed& failed) {
  // Nothing is asked when the widget is already gone.
  if (!guard) return;
  std::optional<QString> path;
  try {
    // The filter label is the upper-cased extension: "pdf" offers a "PDF" group.
    path = pick(guard.data(), Exporter::suggestedName(baseName, extension), extension.toUpper(), extension);
  } catch (...) {
    failed(std::current_exception());
    return;
  }
  // Checked again after the picker returns: the widget may be gone by then, and guard.data() would
  // be null.
  if (!guard) return;
  // An absent and an empty path both count as a cancel, so nothing is written and `done(false)` is
  // called.
  if (!path || path->isEmpty()) {
    done(false);
    return;
  }
  // The bytes are moved into the write job. `done(true)` is called only after Exporter::write
  // returns.
  runAsync(
      guard.data(),
      [observe, target = *path, bytes = std::move(bytes)] {
        observe("writeSessionExport");
        Exporter::write(target, bytes);
      },
      [done] { done(true); }, failed);
}

}  // namespace

void RecordsServices::useSessionExports(RecordsServices& services, SavePicker pick,
                                        std::function<QByteArray()> fontBytes,
                                        std::function<void(const char*)> observeWork) {
  auto observe = [observeWork](const char* call) {
    if (observeWork) observeWork(call);
  };
  // An empty font function means the bundled face, read through bundledFontBytes.
  if (!fontBytes) fontBytes = &bundledFontBytes;
  // SessionExportTexts::current() is captured while the job is built on the pressing thread, so
  // the interface language at the press is used, even if it changes before the build runs.
  services.exportTranscriptXlsx = [pick, observe](QWidget* context, std::vector<ExportSegment> lines,
                                                  const QString& baseName, Done<bool> done, Failed failed) {
    QPointer<QWidget> guard(context);
    runAsync(
        context,
        [observe, lines = std::move(lines), texts = SessionExportTexts::current()] {
          observe("buildSessionXlsx");
          return Exporter::transcriptXlsx(lines, texts);
        },
        [guard, pick, observe, baseName, done, failed](QByteArray bytes) {
          saveExport(guard, pick, baseName, QStringLiteral("xlsx"), std::move(bytes), observe, done, failed);
        },
        failed);
  };
  // fontBytes() is called inside the pool job, so reading the font never happens on the
  // user-interface thread.
  services.exportPdf = [pick, fontBytes, observe](QWidget* context, std::vector<ExportSegment> lines,
                                                  const QString& baseName, std::vector<ExportSummary> summaries,
                                                  Done<bool> done, Failed failed) {
    QPointer<QWidget> guard(context);
    runAsync(
        context,
        [observe, fontBytes, lines = std::move(lines), summaries = std::move(summaries),
         texts = SessionExportTexts::current()] {
          observe("buildSessionPdf");
          return Exporter::pdf(lines, summaries, texts, fontBytes());
        },
        [guard, pick, observe, baseName, done, failed](QByteArray bytes) {
          saveExport(guard, pick, baseName, QStringLiteral("pdf"), std::move(bytes), observe, done, failed);
        },
        failed);
  };
}

}  // namespace talvoren
