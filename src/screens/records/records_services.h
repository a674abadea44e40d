#pragma once

// Everything the records view and its session detail call outside
// themselves. Each call answers later, on the user-interface thread, through
// `done` or `failed`, and only while `context` still exists; the standard
// set runs database work on the workspace's database thread and file work on
// the worker pool. Tests replace single calls to hold back or fail an answer.

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/export/session_export.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"
#include "data/workspace/recording_exporter.h"

class QWidget;

namespace talvoren {

class SessionSearch;

// The four reads of one session detail, in one job.
struct SessionDetailData {
  std::optional<Session> session;  // none when the id no longer exists
  std::vector<Segment> segments;
  std::vector<Summary> summaries;
  std::vector<JournalRow> journal;
};

struct RecordsServices {
  template <class T>
  using Done = std::function<void(T)>;
  using DoneVoid = std::function<void()>;
  using Failed = std::function<void(std::exception_ptr)>;

  // The completed sessions (the list at creation).
  std::function<void(QObject* context, Done<std::vector<SessionRow>> done, Failed failed)> listSessions;
  // Announces a search at once (on the calling thread), then searches;
  // answers none when a newer search overtook it. `seq` is the view's own,
  // rising with its keys; the standard services number the workspace's
  // searches themselves.
  std::function<void(QObject* context, const QString& query, quint64 seq,
                     Done<std::optional<std::vector<SessionRow>>> done, Failed failed)>
      searchSessions;
  std::function<void(QObject* context, const QString& sessionId, Done<SessionDetailData> done, Failed failed)>
      loadDetail;
  std::function<void(QObject* context, const QString& sessionId, std::vector<SegmentInput> segments, DoneVoid done,
                     Failed failed)>
      replaceSegments;
  // Disposing the player first is the caller's part; this removes the
  // session, its recordings and its playback copy.
  std::function<void(QObject* context, const QString& sessionId, DoneVoid done, Failed failed)> deleteSession;
  // The playback WAV of the session; `onReport` runs on the user-interface
  // thread before `done`, only while `context` exists.
  std::function<void(QObject* context, const Session& session, Done<AssembleReport> onReport, Done<QString> done,
                     Failed failed)>
      assemblePlayback;
  // The proposed base name of the session's WAV export: client name,
  // start date and the session's number on that day.
  std::function<void(QObject* context, const Session& session, Done<QString> done, Failed failed)> wavBaseName;
  // The save dialog; none when cancelled.
  std::function<std::optional<QString>(QWidget* parent, const QString& baseName)> pickWavSaveLocation;
  std::function<void(QObject* context, const Session& session, const QString& targetPath, Done<AssembleReport> done,
                     Failed failed)>
      writeWav;
  // The session exporter's two forms; an empty function hides its button.
  // Each answers false when the user cancelled the save dialog.
  std::function<void(QWidget* context, std::vector<ExportSegment> lines, const QString& baseName, Done<bool> done,
                     Failed failed)>
      exportTranscriptXlsx;
  std::function<void(QWidget* context, std::vector<ExportSegment> lines, const QString& baseName,
                     std::vector<ExportSummary> summaries, Done<bool> done, Failed failed)>
      exportPdf;

  // The save dialog of the session exports: proposes `suggestedName` and
  // offers one type group (`filterLabel`, `extension` without its dot);
  // none when cancelled.
  using SavePicker = std::function<std::optional<QString>(QWidget* parent, const QString& suggestedName,
                                                          const QString& filterLabel, const QString& extension)>;

  // The calls of `backup`'s workspace. Recordings are looked up in the
  // backup's own folder too, so a session whose stored chunk folder belongs
  // to another computer still plays. `observeWork`, when given, is called at
  // the start of every piece of work with the call's name, on the thread
  // that runs it (tests check that none runs on the user-interface thread).
  //
  // `search` is the workspace's search, kept across views; none makes one
  // for these services alone.
  static RecordsServices standard(const ImportedBackup& backup, std::shared_ptr<LibraryDao> dao,
                                  std::function<void(const char* call)> observeWork = {},
                                  std::shared_ptr<SessionSearch> search = {});
  // A search on `dao` whose last owner, whichever thread lets it go, frees
  // it on a worker: its text runs to hundreds of megabytes.
  static std::shared_ptr<SessionSearch> makeSearch(std::shared_ptr<LibraryDao> dao);

  // Gives `services` the session exports: the workbook or PDF is built on
  // the worker pool in the interface language of the press, `pick` asks
  // where to save on the user-interface thread, and the file is written on
  // the worker pool through an atomic replace. `fontBytes` (empty: the
  // bundled face) is read on the worker; `observeWork` as for standard().
  static void useSessionExports(RecordsServices& services, SavePicker pick, std::function<QByteArray()> fontBytes = {},
                                std::function<void(const char* call)> observeWork = {});
};

// The WAV base name of a session: the client's full stored name (or
// "no_client" in the interface language) without the characters a file name
// cannot hold, "_", the start date as yyyyMMdd, "_", the day's ordinal.
QString wavBaseNameFor(const std::optional<QString>& clientName, const QDateTime& startedAt, int ordinalInDay);

}  // namespace talvoren
