#pragma once

// The records view's session search. It gives exactly what
// LibraryDao::searchSessions gives (same matching, same order) but answers
// from the session list and transcript text it holds in memory once loaded.
// Beside each session's text it keeps the set of characters and character
// pairs that occur in it, so that a keystroke compares only the sessions
// that can hold the query: a query of one or two characters is answered from
// those sets alone. A longer one reads only the blocks of lines, in the few
// sessions left, that may hold every run of characters in it ("_" counting
// as any one character), which keeps queries with wildcards fast too.
//
// One search lives as long as its workspace is open, across visits to
// Records. The text is read on the database thread in slices of a few
// milliseconds each, so other work never waits long behind it; changes made
// meanwhile are noted and applied to what was read. The view passes on its own saves and
// deletions; every list it reads tells the search which sessions are gone,
// renamed or new (new ones are read on the search's thread); a merge names
// the session whose transcript it replaced.
//
// Searches are numbered. Announcing a newer number stops an older search
// that is running: a scan of the held text gives up, and a query on the
// database (before the text is held) is interrupted. A search that was
// overtaken answers none, so an old answer never replaces a newer one.

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "data/workspace/library_dao.h"

namespace talvoren {

class SessionSearch : public std::enable_shared_from_this<SessionSearch> {
 public:
  explicit SessionSearch(std::shared_ptr<LibraryDao> dao);
  // Frees the held text: a window lets the last owner go on a worker.
  ~SessionSearch();

  // Reads the completed sessions and their transcript text on the calling
  // thread and answers the full list (completedSessions). Until it has run,
  // every search asks the database, but for a pattern longer than the
  // database takes, which reads the text first.
  std::vector<SessionRow> load();
  // The same read as jobs on the database thread that each stop after a few
  // milliseconds, the characters worked out on the worker pool; once (again
  // after a failure). Only for a search owned by a shared pointer.
  void loadInBackground();
  // The held text answers searches: it is loaded and no listed session's
  // text is still to be read.
  bool held() const;

  // The sessions that match `query`, or none when a search with a higher
  // number was announced before or while this one ran. Before the text is
  // held it queries the database: on the database thread then.
  std::optional<std::vector<SessionRow>> search(const QString& query, quint64 seq);
  // The same answer, for the database thread's queue: before the text is
  // held the transcript lines are read in slices, each a job of its own that
  // holds the thread a few milliseconds, so that a detail, a save or the
  // Dashboard goes between them; the text's own read waits meanwhile. Once
  // the text is held, or a newer search is announced, the slices end.
  // `answer` runs once, on the database thread: the rows (none when
  // overtaken) or the failure. Only for a search owned by a shared pointer,
  // called on the database thread.
  using Answer = std::function<void(std::optional<std::vector<SessionRow>> rows, std::exception_ptr failure)>;
  void searchInSlices(const QString& query, quint64 seq, Answer answer);
  // The transcript of a listed session from the text held for searching, as
  // LibraryDao::segments gives it; none before load() and when the held text
  // cannot answer (the session is not listed, or the view replaced its lines
  // since).
  std::optional<std::vector<Segment>> heldSegments(const QString& sessionId) const;
  // Any thread: search `seq` is on its way; older ones stop.
  void announce(quint64 seq);
  // Any thread: announces and answers a number above every one announced so
  // far. The search outlives the views that number their own keys from 1,
  // so a view built again takes its numbers from here.
  quint64 announceNext();

  // A long scan of the held text is shared among threads after a
  // millisecond; a test has it shared from the start.
  static void shareAtOnceForTesting(bool atOnce);

  // After the view changed the workspace.
  void segmentsReplaced(const QString& sessionId, const std::vector<SegmentInput>& segments);
  void sessionDeleted(const QString& sessionId);
  // A list just read (completedSessions): its order, names and client names
  // are taken over, sessions no longer in it are dropped, and sessions not
  // held yet are read on the database thread.
  void listed(const std::vector<SessionRow>& rows);
  // The transcript of `sessionId` changed outside the view (a merge): it is
  // read again on the database thread.
  void sessionChanged(const QString& sessionId);

 private:
  struct Index;
  struct Reading;
  struct DatabaseScan;
  using Change = std::function<void(Index&)>;

  // One step of a read: at most `budgetMs` of reading (none: to the end);
  // true once every segment has been read.
  bool readStep(Reading& reading, std::optional<double> budgetMs);
  void beginLoad();
  void endLoad(std::unique_ptr<Index> index);
  void failLoad();
  void readSliceLater(std::shared_ptr<Reading> reading);
  // One slice of a search in slices, then the next one queued.
  void scanSlice(std::shared_ptr<DatabaseScan> scan);

  bool overtaken(quint64 seq) const { return seq < newest_.load(); }
  // Interrupts the database search that runs when it is older than `seq`.
  void stopOlderThan(quint64 seq);
  // Before the text is held: the database's own search, interruptible.
  std::optional<std::vector<SessionRow>> searchDatabase(const QString& query, quint64 seq);
  // Applies `change` to the held index and, while a load runs, keeps it for
  // the index being read; then reads sessions whose text is missing.
  void apply(Change change);
  void catchUpLater();
  void catchUp();

  std::shared_ptr<LibraryDao> dao_;
  mutable std::shared_mutex mutex_;  // index_, loading_, journal_
  std::unique_ptr<Index> index_;     // none until load() succeeded
  int loading_ = 0;
  std::vector<Change> journal_;  // the changes since a running load began
  std::atomic<quint64> newest_{0};
  // The database search that runs, for announce() to interrupt.
  std::mutex runningMutex_;
  quint64 runningSeq_ = 0;
  quint64 runningToken_ = 0;  // 0: none
  std::atomic<bool> loadStarted_{false};
  // On the database thread: the searches in slices under way, and the read
  // of the text that waits for them to end.
  int scansRunning_ = 0;
  std::shared_ptr<Reading> readingHeld_;
  std::atomic<bool> catchUpQueued_{false};
};

}  // namespace talvoren
