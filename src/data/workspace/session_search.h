#pragma once

// The records view's session search. It gives exactly what
// LibraryDao::searchSessions gives (same matching, same order) but answers
// from the session list and transcript text it holds in memory once loaded,
// so a keystroke is answered in a few milliseconds even over a million
// transcript lines. Every change the view makes to the workspace is passed on
// to it; anything else that changes the workspace makes the window build a
// new view, and with it a new search.
//
// Searches are numbered. Announcing a newer number stops an older search
// that is running: a scan of the held text gives up, and a query on the
// database (before the text is loaded) is interrupted. A search that was
// overtaken answers none, so an old answer never replaces a newer one.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "data/workspace/library_dao.h"

namespace talvoren {

class SessionSearch {
 public:
  explicit SessionSearch(std::shared_ptr<LibraryDao> dao);
  ~SessionSearch();

  // Database thread: reads the completed sessions and their transcript text
  // and answers the full list (completedSessions). Until it has run, every
  // search asks the database, but for a pattern longer than the database
  // takes, which reads the text first.
  std::vector<SessionRow> load();
  // Database thread: the sessions that match `query`, or none when a search
  // with a higher number was announced before or while this one ran.
  std::optional<std::vector<SessionRow>> search(const QString& query, quint64 seq);
  // Database thread: the transcript of a listed session from the text held
  // for searching, as LibraryDao::segments gives it; none before load() and
  // when the held text cannot answer (the session is not listed, or the view
  // replaced its lines since).
  std::optional<std::vector<Segment>> heldSegments(const QString& sessionId) const;
  // Any thread: search `seq` is on its way; older ones stop.
  void announce(quint64 seq);

  // Database thread, after the view changed the workspace.
  void segmentsReplaced(const QString& sessionId, const std::vector<SegmentInput>& segments);
  void sessionDeleted(const QString& sessionId);

 private:
  struct Index;

  bool overtaken(quint64 seq) const { return seq < newest_.load(); }
  // Before the text is held: the database's own search, interruptible.
  std::optional<std::vector<SessionRow>> searchDatabase(const QString& query, quint64 seq);

  std::shared_ptr<LibraryDao> dao_;
  std::unique_ptr<Index> index_;  // none until load() succeeded
  std::atomic<quint64> newest_{0};
  // The database search that runs, for announce() to interrupt.
  std::mutex runningMutex_;
  quint64 runningSeq_ = 0;
  quint64 runningToken_ = 0;  // 0: none
};

}  // namespace talvoren
