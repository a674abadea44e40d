#include "data/workspace/session_search.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <functional>

namespace talvoren {
namespace {

// --- SQLite's LIKE, reproduced -------------------------------------------
//
// The transcript half of the search must answer exactly what
// `content LIKE '%' || query || '%'` answers in SQLite (built without ICU):
// "%" any run of characters, "_" one character, no escape character, and
// letters equal regardless of case for ASCII only. Characters are read the
// way SQLite reads them, damaged UTF-8 included, so that text the phone wrote
// badly matches here as it matches there.

// The value bits of a UTF-8 lead byte 0xC0 + i.
constexpr unsigned char kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};

// One character of NUL-terminated text, as SQLite reads it: a lead byte takes
// every continuation byte that follows, however many; an overlong form, a
// surrogate, U+FFFE and U+FFFF read as U+FFFD; any other byte reads as itself.
inline quint32 readAny(const unsigned char*& z) {
  quint32 c = *z++;
  if (c >= 0xC0) {
    c = kLeadBits[c - 0xC0];
    while ((*z & 0xC0) == 0x80) c = (c << 6) + (0x3F & *z++);
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  }
  return c;
}
inline quint32 readChar(const unsigned char*& z) { return *z < 0x80 ? *z++ : readAny(z); }

inline quint32 asciiLower(quint32 c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline quint32 asciiUpper(quint32 c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// "No match anywhere further on" ends the search at once, as in SQLite: a
// "%" that failed at every position cannot succeed from an earlier one.
enum class Like { Match, NoMatch, NoMatchFurther };

Like likeCompare(const unsigned char* pattern, const unsigned char* text) {
  quint32 c;
  quint32 c2;
  while ((c = readChar(pattern)) != 0) {
    if (c == '%') {
      // Runs of "%" and "_": each "_" takes one character.
      while ((c = readChar(pattern)) == '%' || c == '_')
        if (c == '_' && readAny(text) == 0) return Like::NoMatchFurther;
      if (c == 0) return Like::Match;
      if (c < 0x80) {
        // Try the rest at every place that holds the next character, in either case.
        const char stop[3] = {static_cast<char>(asciiUpper(c)), static_cast<char>(asciiLower(c)), 0};
        for (;;) {
          text += std::strcspn(reinterpret_cast<const char*>(text), stop);
          if (*text == 0) break;
          ++text;
          const Like r = likeCompare(pattern, text);
          if (r != Like::NoMatch) return r;
        }
      } else {
        while ((c2 = readChar(text)) != 0) {
          if (c2 != c) continue;
          const Like r = likeCompare(pattern, text);
          if (r != Like::NoMatch) return r;
        }
      }
      return Like::NoMatchFurther;
    }
    c2 = readChar(text);
    if (c == c2) continue;
    if (c < 0x80 && c2 < 0x80 && asciiLower(c) == asciiLower(c2)) continue;
    if (c == '_' && c2 != 0) continue;
    return Like::NoMatch;
  }
  return *text == 0 ? Like::Match : Like::NoMatch;
}

// Strictly well-formed UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF). In such text a character of the pattern can only be matched by
// its own bytes.
bool strictUtf8(const char* data, qsizetype size) {
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* end = p + size;
  while (p < end) {
    const unsigned char b = *p++;
    if (b < 0x80) continue;
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end - p < more) return false;
    if (*p < low || *p > high) return false;
    ++p;
    for (int i = 1; i < more; ++i, ++p)
      if ((*p & 0xC0) != 0x80) return false;
  }
  return true;
}

void lowerAscii(char* p, qsizetype n) {
  for (qsizetype i = 0; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] + 32);
}

// Adds one transcript line to a session's held text: its bytes up to the
// first NUL (where LIKE stops reading), ASCII letters lowered, then a NUL.
// Lowering both the text and the pattern changes no answer, since letters
// only ever compare regardless of ASCII case, and it lets a plain byte search
// find where a match may start.
void appendLine(QByteArray& text, QByteArrayView line) {
  if (line.isEmpty()) {
    text.append('\0');
    return;
  }
  const void* nul = std::memchr(line.data(), 0, static_cast<size_t>(line.size()));
  const qsizetype n = nul ? static_cast<const char*>(nul) - line.data() : line.size();
  const qsizetype at = text.size();
  text.append(line.data(), n);
  lowerAscii(text.data() + at, n);
  text.append('\0');
}

// The longest LIKE pattern SQLite takes, in bytes (its default
// SQLITE_MAX_LIKE_PATTERN_LENGTH): a longer one fails the statement, so such
// a query is always answered from the held text.
constexpr qsizetype kLongestDatabasePattern = 50000;

// How many lines are compared between two looks at the newest search number.
constexpr int kLinesPerCheck = 64;

// The columns of one transcript line beside its held text, so that the
// detail of a session is answered without reading the whole table again.
struct HeldLine {
  qint64 id = 0;
  qint64 idx = 0;
  qint64 startMs = 0;
  qint64 endMs = 0;
  quint32 speaker = 0;   // in Index::speakers
  qint32 original = -1;  // in Entry::originals; -1: the held text is the content
};

// One listed session and the text of its transcript.
struct Entry {
  SessionRow row;
  QByteArray text;  // every transcript line, as appendLine keeps it
  bool plain = true;  // strictUtf8(text)
  // Its lines in the order of `text`, while they are known to be what the
  // table holds; the content as stored where lowering or a NUL changed it.
  std::vector<HeldLine> lines;
  std::vector<QByteArray> originals;
  bool linesHeld = true;

  // Its detail is read from the database from now on.
  void dropLines() {
    linesHeld = false;
    lines = {};
    originals = {};
  }
};

// Whether the held text of a line (lowered, cut at a NUL) reads back as the
// stored content.
bool heldAsStored(QByteArrayView content) {
  for (const char c : content)
    if (c == '\0' || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

enum class Found { No, Yes, Overtaken };

// The LIKE pattern of one query, with the longest stretch of it that has no
// wildcard: in strictly well-formed text, a line can only match where those
// bytes occur, so the other lines need not be compared at all.
class TranscriptMatcher {
 public:
  explicit TranscriptMatcher(QByteArray pattern) : pattern_(std::move(pattern)) {
    const qsizetype nul = pattern_.indexOf('\0');
    if (nul >= 0) pattern_.truncate(nul);
    lowerAscii(pattern_.data(), pattern_.size());
    // U+FFFD (and what reads as it) matches damaged or unusual bytes, so
    // such a pattern is compared line by line.
    const QString decoded = QString::fromUtf8(pattern_);
    const bool plain = strictUtf8(pattern_.constData(), pattern_.size()) && !decoded.contains(QChar(0xFFFD)) &&
                       !decoded.contains(QChar(0xFFFE)) && !decoded.contains(QChar(0xFFFF));
    if (plain) {
      qsizetype start = 0;
      for (qsizetype i = 0; i <= pattern_.size(); ++i) {
        if (i < pattern_.size() && pattern_[i] != '%' && pattern_[i] != '_') continue;
        if (i - start > literal_.size()) literal_ = pattern_.mid(start, i - start);
        start = i + 1;
      }
    }
    if (literal_.size() > 1)
      searcher_.emplace(literal_.constData(), literal_.constData() + literal_.size());
  }

  // Whether a line of `e` matches; gives up once `newest` passes `seq`.
  Found anyLine(const Entry& e, const std::atomic<quint64>& newest, quint64 seq) const {
    const auto overtaken = [&] { return seq < newest.load(std::memory_order_relaxed); };
    const char* begin = e.text.constData();
    const char* end = begin + e.text.size();
    if (!e.plain || literal_.isEmpty()) {
      int counted = 0;
      for (const char* line = begin; line < end; line += std::strlen(line) + 1) {
        if (++counted == kLinesPerCheck) {
          counted = 0;
          if (overtaken()) return Found::Overtaken;
        }
        if (matches(line)) return Found::Yes;
      }
      return Found::No;
    }
    for (const char* from = begin; from < end;) {
      const char* hit = find(from, end);
      if (hit == end) return Found::No;
      const char* line = hit;
      while (line > begin && line[-1] != '\0') --line;
      if (matches(line)) return Found::Yes;
      if (overtaken()) return Found::Overtaken;
      from = line + std::strlen(line) + 1;
    }
    return Found::No;
  }

 private:
  bool matches(const char* line) const {
    return likeCompare(reinterpret_cast<const unsigned char*>(pattern_.constData()),
                       reinterpret_cast<const unsigned char*>(line)) == Like::Match;
  }
  const char* find(const char* from, const char* end) const {
    if (searcher_) return std::search(from, end, *searcher_);
    const void* at = std::memchr(from, literal_[0], static_cast<size_t>(end - from));
    return at ? static_cast<const char*>(at) : end;
  }

  QByteArray pattern_;  // lowered, up to the first NUL
  QByteArray literal_;  // empty: every line is compared
  std::optional<std::boyer_moore_horspool_searcher<const char*>> searcher_;
};

}  // namespace

struct SessionSearch::Index {
  std::vector<Entry> entries;  // completedSessions order
  std::vector<QString> speakers;  // the distinct speaker labels, shared by the lines

  Entry* find(const QString& sessionId) {
    for (Entry& e : entries)
      if (e.row.id == sessionId) return &e;
    return nullptr;
  }
};

SessionSearch::SessionSearch(std::shared_ptr<LibraryDao> dao) : dao_(std::move(dao)) {}
SessionSearch::~SessionSearch() = default;

std::vector<SessionRow> SessionSearch::load() {
  auto index = std::make_unique<Index>();
  const std::shared_ptr<AppDatabase>& db = dao_->db();
  // One read transaction: the list and the text are of the same moment.
  db->transaction([&] {
    std::vector<SessionRow> rows = dao_->completedSessions();
    QHash<QString, size_t> byId;
    index->entries.reserve(rows.size());
    for (SessionRow& row : rows) {
      byId.insert(row.id, index->entries.size());
      index->entries.push_back(Entry{std::move(row), {}, true});
    }
    // The lines of one session mostly follow each other, so the last id is
    // compared before any lookup.
    QByteArray lastId;
    bool haveLast = false;
    Entry* last = nullptr;
    QHash<QByteArray, quint32> speakerIds;
    db->selectEachText(QStringLiteral("SELECT \"session_id\", \"content\", \"id\", \"idx\", \"speaker_label\", "
                                      "\"start_ms\", \"end_ms\" FROM \"segments\";"),
                       {}, [&](std::span<const QByteArrayView> columns) {
                         const QByteArrayView id = columns[0];
                         if (!haveLast || id.size() != lastId.size() ||
                             std::memcmp(id.data(), lastId.constData(), static_cast<size_t>(id.size())) != 0) {
                           lastId = id.toByteArray();
                           haveLast = true;
                           const auto it = byId.constFind(QString::fromUtf8(id));
                           last = it == byId.constEnd() ? nullptr : &index->entries[*it];
                         }
                         if (!last) return;
                         const QByteArrayView content = columns[1];
                         if (!content.data()) {
                           last->dropLines();
                           return;
                         }
                         appendLine(last->text, content);
                         if (!last->linesHeld) return;
                         HeldLine line;
                         bool ok[4] = {false, false, false, false};
                         line.id = columns[2].toLongLong(&ok[0]);
                         line.idx = columns[3].toLongLong(&ok[1]);
                         line.startMs = columns[5].toLongLong(&ok[2]);
                         line.endMs = columns[6].toLongLong(&ok[3]);
                         // A value the typed read would take otherwise: that
                         // session's detail asks the database.
                         if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !columns[4].data()) {
                           last->dropLines();
                           return;
                         }
                         const QByteArray speaker = columns[4].toByteArray();
                         auto known = speakerIds.constFind(speaker);
                         if (known == speakerIds.constEnd()) {
                           known = speakerIds.insert(speaker, static_cast<quint32>(index->speakers.size()));
                           index->speakers.push_back(QString::fromUtf8(speaker));
                         }
                         line.speaker = *known;
                         if (!heldAsStored(content)) {
                           line.original = static_cast<qint32>(last->originals.size());
                           last->originals.push_back(content.toByteArray());
                         }
                         last->lines.push_back(line);
                       });
  });
  std::vector<SessionRow> rows;
  rows.reserve(index->entries.size());
  for (Entry& e : index->entries) {
    e.text.squeeze();
    e.lines.shrink_to_fit();
    e.plain = strictUtf8(e.text.constData(), e.text.size());
    rows.push_back(e.row);
  }
  index_ = std::move(index);
  return rows;
}

std::optional<std::vector<SessionRow>> SessionSearch::search(const QString& query, quint64 seq) {
  if (overtaken(seq)) return std::nullopt;
  const QString q = query.trimmed();
  // The pattern exactly as the database is given it.
  const QByteArray pattern = (QStringLiteral("%") + q + QStringLiteral("%")).toUtf8();
  if (!index_ && pattern.size() > kLongestDatabasePattern) load();
  if (!index_) return searchDatabase(query, seq);

  std::vector<SessionRow> out;
  if (q.isEmpty()) {
    for (const Entry& e : index_->entries) out.push_back(e.row);
    return out;
  }

  const TranscriptMatcher transcript(pattern);
  const QString needle = q.toLower();
  for (const Entry& e : index_->entries) {
    if (overtaken(seq)) return std::nullopt;
    if (sessionNameContains(e.row, needle)) {
      out.push_back(e.row);
      continue;
    }
    switch (transcript.anyLine(e, newest_, seq)) {
      case Found::Yes:
        out.push_back(e.row);
        break;
      case Found::No:
        break;
      case Found::Overtaken:
        return std::nullopt;
    }
  }
  if (overtaken(seq)) return std::nullopt;
  return out;
}

std::optional<std::vector<SessionRow>> SessionSearch::searchDatabase(const QString& query, quint64 seq) {
  const std::shared_ptr<AppDatabase>& db = dao_->db();
  const quint64 token = db->newInterruptToken();
  {
    std::lock_guard lock(runningMutex_);
    runningSeq_ = seq;
    runningToken_ = token;
  }
  const auto finished = [&] {
    std::lock_guard lock(runningMutex_);
    if (runningToken_ == token) runningToken_ = 0;
  };
  std::optional<std::vector<SessionRow>> rows;
  try {
    db->runInterruptible(token, [&] {
      // Looked at again under the mark: a newer number announced before the
      // mark was set found nothing to interrupt.
      if (overtaken(seq)) return;
      rows = dao_->searchSessions(query);
    });
  } catch (const SqlError& e) {
    finished();
    if (e.interrupted() && overtaken(seq)) return std::nullopt;
    throw;
  } catch (...) {
    finished();
    throw;
  }
  finished();
  if (!rows || overtaken(seq)) return std::nullopt;
  return rows;
}

std::optional<std::vector<Segment>> SessionSearch::heldSegments(const QString& sessionId) const {
  if (!index_) return std::nullopt;
  const Entry* e = index_->find(sessionId);
  if (!e || !e->linesHeld) return std::nullopt;
  std::vector<Segment> out;
  out.reserve(e->lines.size());
  const char* text = e->text.constData();
  for (const HeldLine& line : e->lines) {
    const size_t held = std::strlen(text);
    Segment s;
    s.id = line.id;
    s.sessionId = sessionId;
    s.idx = line.idx;
    s.speakerLabel = index_->speakers[line.speaker];
    s.startMs = line.startMs;
    s.endMs = line.endMs;
    s.content = line.original < 0 ? QString::fromUtf8(text, static_cast<qsizetype>(held))
                                  : QString::fromUtf8(e->originals[static_cast<size_t>(line.original)]);
    out.push_back(std::move(s));
    text += held + 1;
  }
  // The table's order (the order the lines were read in) settles equal idx
  // values, as it does for the database's sort.
  std::stable_sort(out.begin(), out.end(), [](const Segment& a, const Segment& b) { return a.idx < b.idx; });
  return out;
}

void SessionSearch::announce(quint64 seq) {
  quint64 cur = newest_.load();
  while (cur < seq && !newest_.compare_exchange_weak(cur, seq)) {
  }
  quint64 token = 0;
  {
    std::lock_guard lock(runningMutex_);
    if (runningToken_ != 0 && runningSeq_ < seq) token = runningToken_;
  }
  // The token is of that search alone: once it has ended, this stops nothing.
  if (token != 0) dao_->db()->interrupt(token);
}

void SessionSearch::segmentsReplaced(const QString& sessionId, const std::vector<SegmentInput>& segments) {
  if (!index_) return;
  Entry* e = index_->find(sessionId);
  if (!e) return;  // not a completed session: never listed
  // What LibraryDao::replaceSegments stores: every content as given.
  QByteArray text;
  for (const SegmentInput& s : segments) appendLine(text, s.content.toUtf8());
  e->text = std::move(text);
  e->plain = strictUtf8(e->text.constData(), e->text.size());
  // The new lines got their ids from the database: their detail is read there.
  e->dropLines();
}

void SessionSearch::sessionDeleted(const QString& sessionId) {
  if (!index_) return;
  std::erase_if(index_->entries, [&](const Entry& e) { return e.row.id == sessionId; });
}

}  // namespace talvoren
