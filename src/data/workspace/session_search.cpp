#include "data/workspace/session_search.h"

// Placeholder until the held-text index lands: every search asks the database.

namespace talvoren {

struct SessionSearch::Index {};

SessionSearch::SessionSearch(std::shared_ptr<LibraryDao> dao) : dao_(std::move(dao)) {}
SessionSearch::~SessionSearch() = default;

std::vector<SessionRow> SessionSearch::load() { return dao_->completedSessions(); }

std::optional<std::vector<SessionRow>> SessionSearch::search(const QString& query, quint64 seq) {
  if (seq < newest_.load()) return std::nullopt;
  auto rows = dao_->searchSessions(query);
  if (seq < newest_.load()) return std::nullopt;
  return rows;
}

void SessionSearch::announce(quint64 seq) {
  quint64 cur = newest_.load();
  while (cur < seq && !newest_.compare_exchange_weak(cur, seq)) {
  }
}

void SessionSearch::segmentsReplaced(const QString&, const std::vector<SegmentInput>&) {}
void SessionSearch::sessionDeleted(const QString&) {}

}  // namespace talvoren
