#include "data/workspace/session_search.h"

#include "db/async.h"
#include "platform/thread_group.h"

#include <QHash>
#include <QSet>
#include <QThread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <bit>
#include <cstring>
#include <functional>
#include <limits>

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

// --- characters and character pairs ----------------------------------------
//
// A gram is one character (its code in the high half, the low half zero) or
// two characters that follow each other within one line. Characters beyond
// the Basic Multilingual Plane share codes in the surrogate range, which no
// well-formed character has: their grams say "may occur", never "occurs".

inline quint32 gramChar(quint32 c) { return c < 0x10000 ? c : 0xD800 | (c & 0x7FF); }
inline bool sharedCode(quint32 c) { return c >= 0x10000; }

// The distinct grams of some text, collected in an open-addressing table
// that is reused from one session to the next.
class GramCollector {
 public:
  void add(quint32 gram) {
    if ((used_ + 1) * 2 > table_.size()) grow();
    size_t at = slot(gram);
    while (table_[at] != 0) {
      if (table_[at] == gram) return;
      at = (at + 1) & (table_.size() - 1);
    }
    table_[at] = gram;
    keys_.push_back(gram);
    ++used_;
  }
  // The grams collected, ascending; the collector is empty afterwards.
  std::vector<quint32> take() {
    std::fill(table_.begin(), table_.end(), 0u);
    std::vector<quint32> out(keys_.begin(), keys_.end());
    std::sort(out.begin(), out.end());
    keys_.clear();
    used_ = 0;
    return out;
  }

 private:
  size_t slot(quint32 gram) const { return (gram * 0x9E3779B1u) >> shift_; }
  void grow() {
    const size_t size = table_.empty() ? 4096 : table_.size() * 2;
    table_.assign(size, 0u);
    shift_ = 32 - static_cast<int>(std::countr_zero(size));
    for (const quint32 k : keys_) {
      size_t at = slot(k);
      while (table_[at] != 0) at = (at + 1) & (size - 1);
      table_[at] = k;
    }
  }

  std::vector<quint32> table_;  // 0: free (no gram is 0)
  std::vector<quint32> keys_;
  size_t used_ = 0;
  int shift_ = 32;
};

// The grams of held text (lines separated by NUL), strictly well-formed.
std::vector<quint32> gramsOf(const QByteArray& text) {
  thread_local GramCollector collector;
  const auto* z = reinterpret_cast<const unsigned char*>(text.constData());
  const auto* end = z + text.size();
  quint32 previous = 0;
  while (z < end) {
    if (*z == 0) {
      previous = 0;
      ++z;
      continue;
    }
    const quint32 c = gramChar(readChar(z));
    collector.add(c << 16);
    if (previous) collector.add(previous << 16 | c);
    previous = c;
  }
  return collector.take();
}

// --- where in a session a piece of the query may be ------------------------
//
// A session's lines are cut into at most 64 blocks of whole lines. Every key
// of its text (three characters in a row, two characters one or two places
// apart, two in a row) is hashed to a row of a table that holds one bit per
// block: the blocks that may hold it. A line that matches holds every key of
// every piece of the query between its "%"s, "_" taking any one character,
// so only the blocks left in all the query's rows can hold a match; the rest
// of the text is never read. Most wildcard queries are pieces of common
// letters that every session holds somewhere but few blocks hold together.

constexpr quint32 kPair = 0x100000;  // above every character code
constexpr quint32 kGap1 = 0x100001;  // a, one character, c
constexpr quint32 kGap2 = 0x100002;  // a, two characters, c

inline quint64 keyHash(quint32 a, quint32 b, quint32 c) {
  return ((quint64(a) << 42) | (quint64(b) << 21) | c) * 0x9E3779B97F4A7C15ull;
}

// The keys that end at the last of `window`'s four characters (oldest
// first, 0 where none is known: a line's start, or "_" in a query).
template <typename Add>
void keysEndingAt(const quint32 (&window)[4], Add&& add) {
  const quint32 c = window[3];
  if (!c) return;
  if (window[2]) add(keyHash(kPair, window[2], c));
  if (window[1]) {
    add(keyHash(window[1], kGap1, c));
    if (window[2]) add(keyHash(window[1], window[2], c));
  }
  if (window[0]) add(keyHash(window[0], kGap2, c));
}

inline void shiftIn(quint32 (&window)[4], quint32 c) {
  window[0] = window[1];
  window[1] = window[2];
  window[2] = window[3];
  window[3] = c;
}

constexpr int kMaxBlocks = 64;
// A block is at least this long, so that short sessions keep few rows.
constexpr qsizetype kLeastBlockBytes = 256;
// Rows for each character of the longest block: half a byte of table for
// each character of the session. A block's bit is then set in about half the
// rows, and the three to six keys of a piece of a query together leave few
// blocks; more rows leave fewer, at a cost in memory.
constexpr quint64 kRowsPerChar = 4;

struct BlockFilter {
  std::vector<quint64> rows;
  std::vector<quint32> starts;  // each block's first byte in the text, then the text's size

  quint64 everyBlock() const {
    const size_t n = starts.empty() ? 0 : starts.size() - 1;
    return n >= 64 ? ~quint64(0) : (quint64(1) << n) - 1;
  }
  quint64 blocksHolding(quint64 hash) const { return rows[rowOf(hash)]; }
  size_t rowOf(quint64 hash) const {
    return static_cast<size_t>((static_cast<unsigned __int128>(hash) * rows.size()) >> 64);
  }
};

// Of strictly well-formed held text (lines separated by NUL).
BlockFilter blocksOf(const QByteArray& text) {
  BlockFilter filter;
  const auto* base = reinterpret_cast<const unsigned char*>(text.constData());
  const qsizetype size = text.size();
  const qsizetype least = std::max(kLeastBlockBytes, (size + kMaxBlocks - 1) / kMaxBlocks);
  // The blocks, and the characters of the longest.
  qsizetype most = 0;
  qsizetype chars = 0;
  filter.starts.push_back(0);
  for (qsizetype at = 0; at < size;) {
    const void* nul = std::memchr(base + at, 0, static_cast<size_t>(size - at));
    const qsizetype next = nul ? static_cast<const unsigned char*>(nul) - base + 1 : size;
    for (qsizetype i = at; i < next; ++i) chars += (base[i] & 0xC0) != 0x80;
    at = next;
    if (at - filter.starts.back() >= least || at == size) {
      filter.starts.push_back(static_cast<quint32>(at));
      most = std::max(most, chars);
      chars = 0;
    }
  }
  filter.rows.assign(std::max<quint64>(64, static_cast<quint64>(most) * kRowsPerChar), 0);
  for (size_t b = 0; b + 1 < filter.starts.size(); ++b) {
    const quint64 bit = quint64(1) << b;
    const auto* z = base + filter.starts[b];
    const auto* end = base + filter.starts[b + 1];
    quint32 window[4] = {0, 0, 0, 0};
    while (z < end) {
      if (*z == 0) {
        window[0] = window[1] = window[2] = window[3] = 0;
        ++z;
        continue;
      }
      shiftIn(window, gramChar(readChar(z)));
      keysEndingAt(window, [&](quint64 hash) { filter.rows[filter.rowOf(hash)] |= bit; });
    }
  }
  return filter;
}

// One listed session and the text of its transcript.
struct Entry {
  SessionRow row;
  QString name;    // lower-cased, none as empty
  QString client;  // lower-cased, none as empty
  QByteArray text;  // every transcript line, as appendLine keeps it
  bool plain = true;  // strictUtf8(text)
  bool textKnown = true;  // false while its text is still to be read
  // Its lines in the order of `text`, while they are known to be what the
  // table holds; the content as stored where lowering or a NUL changed it.
  std::vector<HeldLine> lines;
  std::vector<QByteArray> originals;
  bool linesHeld = true;
  // The grams of `text` when it is plain, ascending, and where its keys are.
  std::vector<quint32> grams;
  BlockFilter blocks;

  explicit Entry(SessionRow r) { setRow(std::move(r)); }
  void setRow(SessionRow r) {
    row = std::move(r);
    name = row.name.value_or(QString()).toLower();
    client = row.clientName.value_or(QString()).toLower();
  }
  // Its detail is read from the database from now on.
  void dropLines() {
    linesHeld = false;
    lines = {};
    originals = {};
  }
  // The text is complete: its grams are worked out.
  void textRead() {
    text.squeeze();
    lines.shrink_to_fit();
    plain = strictUtf8(text.constData(), text.size());
    grams = plain ? gramsOf(text) : std::vector<quint32>();
    blocks = plain ? blocksOf(text) : BlockFilter();
    textKnown = true;
  }
  void forgetText() {
    text = {};
    grams = {};
    blocks = {};
    dropLines();
    linesHeld = true;
    textKnown = false;
  }
  bool hasGram(quint32 g) const { return std::binary_search(grams.begin(), grams.end(), g); }
};

// Whether the held text of a line (lowered, cut at a NUL) reads back as the
// stored content.
bool heldAsStored(QByteArrayView content) {
  for (const char c : content)
    if (c == '\0' || (c >= 'A' && c <= 'Z')) return false;
  return true;
}

enum class Found { No, Yes, Overtaken };

// How often each byte occurs in the held text: a stretch of the query is
// looked for at its rarest byte, so that the text is mostly passed over by
// memchr. Counted when the text is loaded; later edits only make it a
// little less exact, never an answer wrong.
using ByteCounts = std::array<quint64, 256>;

// The LIKE pattern of one query, with the longest stretch of it that has no
// wildcard: in strictly well-formed text, a line can only match where those
// bytes occur, so the other lines need not be compared at all. For the same
// reason a session whose grams lack one of the pattern's cannot match, and
// only the blocks that may hold all of its keys are read.
class TranscriptMatcher {
 public:
  TranscriptMatcher(QByteArray pattern, const ByteCounts& counts) : pattern_(std::move(pattern)) {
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
      int wildcards = 0;
      bool shared = false;
      for (qsizetype i = 0; i <= pattern_.size(); ++i) {
        if (i < pattern_.size() && pattern_[i] != '%' && pattern_[i] != '_') continue;
        if (i < pattern_.size()) ++wildcards;
        if (i - start > literal_.size()) literal_ = pattern_.mid(start, i - start);
        if (i > start) addGrams(pattern_.mid(start, i - start), shared);
        start = i + 1;
      }
      // Bigrams first: they rule out more sessions.
      std::sort(grams_.begin(), grams_.end(), [](quint32 a, quint32 b) {
        return ((a & 0xFFFF) != 0) > ((b & 0xFFFF) != 0) || (((a & 0xFFFF) != 0) == ((b & 0xFFFF) != 0) && a < b);
      });
      grams_.erase(std::unique(grams_.begin(), grams_.end()), grams_.end());
      // The keys of the stretches between "%"s, where "_" is any one character.
      quint32 window[4] = {0, 0, 0, 0};
      for (const auto* z = reinterpret_cast<const unsigned char*>(pattern_.constData()); *z;) {
        const quint32 c = readChar(z);
        if (c == '%') {
          window[0] = window[1] = window[2] = window[3] = 0;
          continue;
        }
        shiftIn(window, c == '_' ? 0 : gramChar(c));
        keysEndingAt(window, [&](quint64 hash) { keys_.push_back(hash); });
      }
      std::sort(keys_.begin(), keys_.end());
      keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
      // "%" + one or two characters + "%": a session holding that gram has
      // a line that matches.
      const qsizetype inner = pattern_.size() - 2;
      settled_ = !shared && wildcards == 2 && pattern_.size() > 2 && pattern_.front() == '%' &&
                 pattern_.back() == '%' && inner > 0 && characters(pattern_.mid(1, inner)) <= 2;
      indexed_ = !grams_.empty();
    }
    for (qsizetype i = 1; i < literal_.size(); ++i)
      if (counts[static_cast<unsigned char>(literal_[i])] < counts[static_cast<unsigned char>(literal_[anchor_])])
        anchor_ = i;
    // A byte found every few dozen places stops memchr too often: two bytes
    // are looked for together then.
    quint64 total = 0;
    for (const quint64 n : counts) total += n;
    pairs_ = literal_.size() >= 2 &&
             counts[static_cast<unsigned char>(literal_[anchor_])] * kPairAbove > total;
  }

  // Whether a line of `e` matches; gives up once `newest` passes `seq`.
  Found anyLine(const Entry& e, const std::atomic<quint64>& newest, quint64 seq) const {
    if (indexed_ && e.plain) {
      for (const quint32 g : grams_)
        if (!e.hasGram(g)) return Found::No;
      if (settled_) return Found::Yes;
      quint64 blocks = e.blocks.everyBlock();
      for (const quint64 h : keys_)
        if (!(blocks &= e.blocks.blocksHolding(h))) return Found::No;
      // Each run of blocks that may hold a match, read as one stretch of lines.
      const char* text = e.text.constData();
      while (blocks) {
        const int first = std::countr_zero(blocks);
        const int past = first + std::countr_one(blocks >> first);
        blocks = past >= 64 ? 0 : blocks & (~quint64(0) << past);
        const Found found = scan(text + e.blocks.starts[first], text + e.blocks.starts[past], true, newest, seq);
        if (found != Found::No) return found;
      }
      return Found::No;
    }
    return scan(e.text.constData(), e.text.constData() + e.text.size(), e.plain, newest, seq);
  }

 private:
  // Whether a line of [begin, end) (whole lines) matches. In text that is
  // not strictly well-formed a character of the pattern may be matched by
  // other bytes: every line is compared.
  Found scan(const char* begin, const char* end, bool plain, const std::atomic<quint64>& newest,
             quint64 seq) const {
    const auto overtaken = [&] { return seq < newest.load(std::memory_order_relaxed); };
    if (!plain || literal_.isEmpty()) {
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

  static int characters(const QByteArray& piece) {
    int n = 0;
    for (const auto* z = reinterpret_cast<const unsigned char*>(piece.constData()); *z;) {
      readChar(z);
      ++n;
    }
    return n;
  }
  void addGrams(const QByteArray& piece, bool& shared) {
    quint32 previous = 0;
    int n = 0;
    for (const auto* z = reinterpret_cast<const unsigned char*>(piece.constData()); *z; ++n) {
      const quint32 raw = readChar(z);
      shared = shared || sharedCode(raw);
      const quint32 c = gramChar(raw);
      if (previous) grams_.push_back(previous << 16 | c);
      previous = c;
    }
    if (n == 1) grams_.push_back(previous << 16);
  }
  bool matches(const char* line) const {
    return likeCompare(reinterpret_cast<const unsigned char*>(pattern_.constData()),
                       reinterpret_cast<const unsigned char*>(line)) == Like::Match;
  }
  // Where the literal first occurs in [from, end), or `end`.
  const char* find(const char* from, const char* end) const {
    const char anchor = literal_[anchor_];
    const size_t size = static_cast<size_t>(literal_.size());
    const char* at = from + anchor_;
#ifdef __SSE2__
    // Two bytes of the literal at once, sixteen places at a time: the
    // rarest byte alone is common enough in speech ("h", "t") that a
    // byte-at-a-time search stops every few words.
    if (pairs_) {
      const qsizetype second = anchor_ + 1 < literal_.size() ? anchor_ + 1 : anchor_ - 1;
      const qsizetype offset = second - anchor_;  // 1 or -1
      const __m128i first = _mm_set1_epi8(anchor);
      const __m128i next = _mm_set1_epi8(literal_[second]);
      for (; at + 16 + std::max<qsizetype>(0, offset) <= end; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, next))));
        while (mask) {
          const char* start = at + std::countr_zero(mask) - anchor_;
          if (start + size > end) return end;
          if (std::memcmp(start, literal_.constData(), size) == 0) return start;
          mask &= mask - 1;
        }
      }
    }
#endif
    while (at < end) {
      const void* hit = std::memchr(at, anchor, static_cast<size_t>(end - at));
      if (!hit) return end;
      const char* start = static_cast<const char*>(hit) - anchor_;
      if (start + size > end) return end;
      if (std::memcmp(start, literal_.constData(), size) == 0) return start;
      at = static_cast<const char*>(hit) + 1;
    }
    return end;
  }

  QByteArray pattern_;  // lowered, up to the first NUL
  QByteArray literal_;  // empty: every line is compared
  qsizetype anchor_ = 0;  // the literal's rarest byte
  bool pairs_ = false;    // look for it together with the byte after it
  // The anchor is looked for with the byte beside it when more than one
  // byte in this many of the text is the anchor.
  static constexpr quint64 kPairAbove = 48;
  std::vector<quint32> grams_;  // every plain session that matches holds them all
  std::vector<quint64> keys_;  // and the blocks where a line matches may hold these
  bool indexed_ = false;
  bool settled_ = false;  // holding them is matching
};

// Appends one row of (session_id, content, id, idx, speaker_label, start_ms,
// end_ms) to its entry's text and lines.
class LineReader {
 public:
  using Lookup = std::function<Entry*(const QString& sessionId)>;
  LineReader(std::vector<QString>& speakers, Lookup lookup) : speakers_(speakers), lookup_(std::move(lookup)) {}

  void add(std::span<const QByteArrayView> columns) {
    const QByteArrayView id = columns[0];
    // The lines of one session mostly follow each other, so the last id is
    // compared before any lookup.
    if (!haveLast_ || id.size() != lastId_.size() ||
        std::memcmp(id.data(), lastId_.constData(), static_cast<size_t>(id.size())) != 0) {
      lastId_ = id.toByteArray();
      haveLast_ = true;
      last_ = lookup_(QString::fromUtf8(id));
    }
    if (!last_) return;
    const QByteArrayView content = columns[1];
    if (!content.data()) {
      last_->dropLines();
      return;
    }
    appendLine(last_->text, content);
    if (!last_->linesHeld) return;
    HeldLine line;
    bool ok[4] = {false, false, false, false};
    line.id = columns[2].toLongLong(&ok[0]);
    line.idx = columns[3].toLongLong(&ok[1]);
    line.startMs = columns[5].toLongLong(&ok[2]);
    line.endMs = columns[6].toLongLong(&ok[3]);
    // A value the typed read would take otherwise: that session's detail
    // asks the database.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || !columns[4].data()) {
      last_->dropLines();
      return;
    }
    line.speaker = speakerOf(columns[4]);
    if (!heldAsStored(content)) {
      line.original = static_cast<qint32>(last_->originals.size());
      last_->originals.push_back(content.toByteArray());
    }
    last_->lines.push_back(line);
  }

 private:
  // Speakers take turns among a few labels: the last two are compared first.
  quint32 speakerOf(QByteArrayView label) {
    for (int i = 0; i < 2; ++i)
      if (recent_[i] && label == QByteArrayView(recentLabel_[i])) return recentId_[i];
    const QByteArray speaker = label.toByteArray();
    auto known = speakerIds_.constFind(speaker);
    if (known == speakerIds_.constEnd()) {
      known = speakerIds_.insert(speaker, static_cast<quint32>(speakers_.size()));
      speakers_.push_back(QString::fromUtf8(speaker));
    }
    recent_[1] = recent_[0];
    recentLabel_[1] = recentLabel_[0];
    recentId_[1] = recentId_[0];
    recent_[0] = true;
    recentLabel_[0] = speaker;
    recentId_[0] = *known;
    return *known;
  }

  std::vector<QString>& speakers_;
  Lookup lookup_;
  QHash<QByteArray, quint32> speakerIds_;
  bool recent_[2] = {false, false};
  QByteArray recentLabel_[2];
  quint32 recentId_[2] = {0, 0};
  QByteArray lastId_;
  bool haveLast_ = false;
  Entry* last_ = nullptr;
};

const QString kSegmentColumns = QStringLiteral(
    "SELECT \"session_id\", \"content\", \"id\", \"idx\", \"speaker_label\", \"start_ms\", \"end_ms\" FROM "
    "\"segments\"");

// Works out the grams of many sessions on the cores there are, but one: the
// window's thread keeps a core to itself.
// Answers how often each byte occurs in their text.
ByteCounts textsRead(std::vector<Entry*>& entries) {
  const int workers = std::clamp(QThread::idealThreadCount() - 1, 1, 8);
  std::atomic<size_t> next{0};
  std::mutex countsMutex;
  ByteCounts counts{};
  auto work = [&] {
    ByteCounts own{};
    for (size_t i = next++; i < entries.size(); i = next++) {
      entries[i]->textRead();
      for (const char c : entries[i]->text) ++own[static_cast<unsigned char>(c)];
    }
    std::lock_guard lock(countsMutex);
    for (size_t b = 0; b < own.size(); ++b) counts[b] += own[b];
  };
  runTogether(static_cast<int>(std::clamp<size_t>(entries.size(), 1, static_cast<size_t>(workers))),
              [&](int) { work(); });
  return counts;
}

// Sessions compared by one thread at a time, how long one thread compares
// before others join, and how many must be left for each thread that joins.
constexpr size_t kEntriesPerTake = 16;
constexpr auto kShareAfter = std::chrono::microseconds(1000);
constexpr size_t kEntriesToShare = 64;
std::atomic<bool> gShareAtOnce{false};

// Runs `visit(i)` for every i in [0, n) until one visit answers false;
// answers whether every visit ran. A run that is not over after a
// millisecond is shared among threads (this one among them): most queries
// end sooner than threads start.
template <typename Visit>
bool visitAll(size_t n, Visit&& visit) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  const auto take = [&] {
    const size_t first = next.fetch_add(kEntriesPerTake);
    if (first >= n || stopped.load(std::memory_order_relaxed)) return false;
    for (size_t i = first, last = std::min(n, first + kEntriesPerTake); i < last; ++i) {
      if (!visit(i)) {
        stopped = true;
        return false;
      }
    }
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  while (!gShareAtOnce.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() - started < kShareAfter)
    if (!take()) return !stopped;
  const size_t left = n - std::min(n, next.load());
  // Two threads even on two cores: the window's thread waits for the answer.
  const int cores = QThread::idealThreadCount();
  const size_t threads = static_cast<size_t>(std::min(cores, std::clamp(cores - 1, 2, 8)));
  ThreadGroup helpers;
  for (size_t t = 1; t < threads && t * kEntriesToShare <= left; ++t)
    helpers.start([&] {
      while (take()) {
      }
    });
  try {
    while (take()) {
    }
  } catch (...) {
    stopped = true;
    helpers.hold(std::current_exception());
  }
  helpers.finish();
  return !stopped;
}

}  // namespace

struct SessionSearch::Index {
  std::vector<Entry> entries;  // completedSessions order
  std::vector<QString> speakers;  // the distinct speaker labels, shared by the lines
  size_t unknown = 0;  // entries whose text is still to be read
  ByteCounts bytes{};

  Entry* find(const QString& sessionId) {
    for (Entry& e : entries)
      if (e.row.id == sessionId) return &e;
    return nullptr;
  }
  const Entry* find(const QString& sessionId) const { return const_cast<Index*>(this)->find(sessionId); }
};

// A read of the list and the text in progress.
struct SessionSearch::Reading {
  std::unique_ptr<Index> index = std::make_unique<Index>();
  QHash<QString, size_t> byId;
  std::unique_ptr<LineReader> lines;
  bool listed = false;
  qint64 after = std::numeric_limits<qint64>::min();  // the last segment id read
};

namespace {

// Segments read by the first statement of a slice; the next ones read as
// many as the slice's time left allows.
constexpr qint64 kFirstRows = 64;
// Segments read by one statement of a read that has no time limit.
constexpr qint64 kRowsUnbounded = 4096;
// How long one slice may keep the database thread.
constexpr double kSliceMs = 12;

}  // namespace

SessionSearch::SessionSearch(std::shared_ptr<LibraryDao> dao) : dao_(std::move(dao)) {}

void SessionSearch::shareAtOnceForTesting(bool atOnce) { gShareAtOnce = atOnce; }
SessionSearch::~SessionSearch() = default;

bool SessionSearch::readStep(Reading& reading, std::optional<double> budgetMs) {
  const auto started = std::chrono::steady_clock::now();
  const auto spent = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  Index& index = *reading.index;
  if (!reading.listed) {
    std::vector<SessionRow> rows = dao_->completedSessions();
    index.entries.reserve(rows.size());
    for (SessionRow& row : rows) {
      reading.byId.insert(row.id, index.entries.size());
      index.entries.emplace_back(std::move(row));
    }
    reading.lines = std::make_unique<LineReader>(index.speakers, [&reading](const QString& id) -> Entry* {
      const auto it = reading.byId.constFind(id);
      return it == reading.byId.constEnd() ? nullptr : &reading.index->entries[*it];
    });
    reading.listed = true;
  }
  // In id order, which is the table's own: equal idx values keep the order
  // a whole read of the table gives them.
  const QString slice = kSegmentColumns + QStringLiteral(" WHERE \"id\" > ? ORDER BY \"id\" LIMIT ?;");
  qint64 limit = budgetMs ? kFirstRows : kRowsUnbounded;
  for (;;) {
    const double before = spent();
    qint64 rows = 0;
    dao_->db()->selectEachText(slice, {reading.after, limit}, [&](std::span<const QByteArrayView> columns) {
      ++rows;
      reading.after = columns[2].toLongLong();
      reading.lines->add(columns);
    });
    if (rows < limit) return true;
    if (!budgetMs) continue;
    const double now = spent();
    if (now >= *budgetMs) return false;
    // As many rows as the time left holds, at the pace of the last ones.
    const double perRow = std::max(1e-4, (now - before) / static_cast<double>(rows));
    limit = std::clamp<qint64>(static_cast<qint64>((*budgetMs - now) / perRow), 16, kRowsUnbounded);
  }
}

void SessionSearch::beginLoad() {
  std::unique_lock lock(mutex_);
  if (loading_++ == 0) journal_.clear();
}

void SessionSearch::failLoad() {
  std::unique_lock lock(mutex_);
  if (--loading_ == 0) journal_.clear();
}

void SessionSearch::endLoad(std::unique_ptr<Index> index) {
  std::vector<Entry*> all;
  all.reserve(index->entries.size());
  for (Entry& e : index->entries) all.push_back(&e);
  index->bytes = textsRead(all);
  {
    std::unique_lock lock(mutex_);
    // What changed while the text was read, in its order; a change already
    // in what was read gives the same result again.
    for (const Change& change : journal_) change(*index);
    if (--loading_ == 0) journal_.clear();
    std::swap(index_, index);
  }
  // The index replaced (if any) is freed here, outside the lock.
  index.reset();
  catchUpLater();
}

std::vector<SessionRow> SessionSearch::load() {
  beginLoad();
  Reading reading;
  try {
    // One read transaction: the list and the text are of the same moment.
    dao_->db()->transaction([&] { readStep(reading, std::nullopt); });
  } catch (...) {
    failLoad();
    throw;
  }
  std::vector<SessionRow> rows;
  rows.reserve(reading.index->entries.size());
  for (const Entry& e : reading.index->entries) rows.push_back(e.row);
  endLoad(std::move(reading.index));
  return rows;
}

void SessionSearch::loadInBackground() {
  if (loadStarted_.exchange(true)) return;
  beginLoad();
  readSliceLater(std::make_shared<Reading>());
}

void SessionSearch::readSliceLater(std::shared_ptr<Reading> reading) {
  std::weak_ptr<SessionSearch> weak = weak_from_this();
  dao_->db()->thread().post([weak, reading] {
    const std::shared_ptr<SessionSearch> self = weak.lock();
    if (!self) return;
    // A search that reads the lines in slices goes first: the read goes on
    // once no such search is left.
    if (self->scansRunning_ > 0) {
      self->readingHeld_ = reading;
      return;
    }
    bool finished = false;
    try {
      finished = self->readStep(*reading, kSliceMs);
    } catch (...) {
      self->failLoad();
      self->loadStarted_ = false;  // the next visit tries again
      return;
    }
    if (!finished) return self->readSliceLater(reading);
    // Working out the characters is for the pool: the database thread goes on.
    runDetached([weak, reading] {
      if (const std::shared_ptr<SessionSearch> self = weak.lock()) self->endLoad(std::move(reading->index));
    });
  });
}

// A search in slices: the lines read so far, by the table's key.
struct SessionSearch::DatabaseScan {
  QString query;
  quint64 seq = 0;
  Answer answer;
  QSet<QString> matched;
  bool begun = false;
  qint64 after = 0;  // every line up to this id has been read
  qint64 last = 0;   // the highest id when the scan began
  qint64 span = 0;   // ids read by the next statement
};

namespace {

// How long one slice of a search may keep the database thread, and how long
// each statement of it should take.
constexpr double kScanSliceMs = 16;
constexpr double kScanStatementMs = 4;
// Lines read by the first statement of a search, few: a line may be long.
constexpr qint64 kFirstScanSpan = 64;

}  // namespace

void SessionSearch::searchInSlices(const QString& query, quint64 seq, Answer answer) {
  const QString q = query.trimmed();
  const QByteArray pattern = (QStringLiteral("%") + q + QStringLiteral("%")).toUtf8();
  if (q.isEmpty() || held() || pattern.size() > kLongestDatabasePattern || overtaken(seq)) {
    std::optional<std::vector<SessionRow>> rows;
    try {
      rows = search(query, seq);
    } catch (...) {
      answer(std::nullopt, std::current_exception());
      return;
    }
    answer(std::move(rows), nullptr);
    return;
  }
  auto scan = std::make_shared<DatabaseScan>();
  scan->query = q;
  scan->seq = seq;
  scan->answer = std::move(answer);
  scan->span = kFirstScanSpan;
  ++scansRunning_;
  scanSlice(std::move(scan));
}

void SessionSearch::scanSlice(std::shared_ptr<DatabaseScan> scan) {
  const auto started = std::chrono::steady_clock::now();
  const auto spent = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  // Whatever the scan answers, the read of the text may go on afterwards.
  const auto finish = [&](std::optional<std::vector<SessionRow>> rows, std::exception_ptr failure) {
    if (--scansRunning_ == 0 && readingHeld_) readSliceLater(std::move(readingHeld_));
    scan->answer(std::move(rows), failure);
  };
  try {
    if (overtaken(scan->seq)) return finish(std::nullopt, nullptr);
    // The text came in meanwhile: it answers at once.
    if (held()) return finish(search(scan->query, scan->seq), nullptr);
    if (!scan->begun) {
      const auto [first, last] = dao_->segmentIdBounds();
      scan->after = first - 1;
      scan->last = last;
      scan->begun = true;
    }
    while (spent() < kScanSliceMs) {
      if (scan->after >= scan->last) {
        // Lines added since the scan began are read too.
        const qint64 last = dao_->segmentIdBounds().second;
        if (last <= scan->after) {
          std::vector<SessionRow> rows = dao_->sessionsMatching(scan->query, scan->matched);
          return finish(overtaken(scan->seq) ? std::nullopt : std::optional(std::move(rows)), nullptr);
        }
        scan->last = last;
      }
      const double before = spent();
      const qint64 upTo = std::min(scan->last, scan->after + scan->span);
      dao_->transcriptMatchesIn(scan->query, scan->after, upTo, scan->matched);
      const double took = std::max(0.05, spent() - before);
      // As many lines as a statement's time holds, at the pace of the last ones.
      const double perMs = static_cast<double>(upTo - scan->after) / took;
      scan->span = std::clamp<qint64>(static_cast<qint64>(perMs * kScanStatementMs), 16, 1 << 20);
      scan->after = upTo;
    }
  } catch (...) {
    return finish(std::nullopt, std::current_exception());
  }
  std::weak_ptr<SessionSearch> weak = weak_from_this();
  dao_->db()->thread().post([weak, scan] {
    if (const std::shared_ptr<SessionSearch> self = weak.lock()) return self->scanSlice(scan);
    scan->answer(std::nullopt, nullptr);
  });
}

bool SessionSearch::held() const {
  std::shared_lock lock(mutex_);
  return index_ && index_->unknown == 0;
}

std::optional<std::vector<SessionRow>> SessionSearch::search(const QString& query, quint64 seq) {
  if (overtaken(seq)) return std::nullopt;
  const QString q = query.trimmed();
  // The pattern exactly as the database is given it.
  const QByteArray pattern = (QStringLiteral("%") + q + QStringLiteral("%")).toUtf8();
  if (!held() && pattern.size() > kLongestDatabasePattern) load();
  std::shared_lock lock(mutex_);
  if (!index_ || index_->unknown != 0) {
    lock.unlock();
    return searchDatabase(query, seq);
  }

  std::vector<SessionRow> out;
  if (q.isEmpty()) {
    for (const Entry& e : index_->entries) out.push_back(e.row);
    return out;
  }

  const TranscriptMatcher transcript(pattern, index_->bytes);
  const QString needle = q.toLower();
  const std::vector<Entry>& entries = index_->entries;
  // Compared on several threads; the answer keeps the list's order.
  std::vector<char> found(entries.size(), 0);
  const bool finished = visitAll(entries.size(), [&](size_t i) {
    if (overtaken(seq)) return false;
    const Entry& e = entries[i];
    if (e.name.contains(needle) || e.client.contains(needle)) {
      found[i] = 1;
      return true;
    }
    switch (transcript.anyLine(e, newest_, seq)) {
      case Found::Yes:
        found[i] = 1;
        return true;
      case Found::No:
        return true;
      case Found::Overtaken:
        return false;
    }
    return true;
  });
  if (!finished || overtaken(seq)) return std::nullopt;
  for (size_t i = 0; i < entries.size(); ++i)
    if (found[i]) out.push_back(entries[i].row);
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
  std::shared_lock lock(mutex_);
  if (!index_) return std::nullopt;
  const Entry* e = index_->find(sessionId);
  if (!e || !e->textKnown || !e->linesHeld) return std::nullopt;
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
  stopOlderThan(seq);
}

quint64 SessionSearch::announceNext() {
  const quint64 seq = newest_.fetch_add(1) + 1;
  stopOlderThan(seq);
  return seq;
}

void SessionSearch::stopOlderThan(quint64 seq) {
  quint64 token = 0;
  {
    std::lock_guard lock(runningMutex_);
    if (runningToken_ != 0 && runningSeq_ < seq) token = runningToken_;
  }
  // The token is of that search alone: once it has ended, this stops nothing.
  if (token != 0) dao_->db()->interrupt(token);
}

void SessionSearch::apply(Change change) {
  {
    std::unique_lock lock(mutex_);
    if (index_) change(*index_);
    if (loading_ > 0) journal_.push_back(std::move(change));
  }
  catchUpLater();
}

void SessionSearch::segmentsReplaced(const QString& sessionId, const std::vector<SegmentInput>& segments) {
  // What LibraryDao::replaceSegments stores: every content as given.
  QByteArray text;
  for (const SegmentInput& s : segments) appendLine(text, s.content.toUtf8());
  const bool plain = strictUtf8(text.constData(), text.size());
  auto grams = std::make_shared<const std::vector<quint32>>(plain ? gramsOf(text) : std::vector<quint32>());
  auto blocks = std::make_shared<const BlockFilter>(plain ? blocksOf(text) : BlockFilter());
  apply([sessionId, text, plain, grams, blocks](Index& index) {
    Entry* e = index.find(sessionId);
    if (!e) return;  // not a completed session: never listed
    if (!e->textKnown) --index.unknown;
    e->text = text;
    e->plain = plain;
    e->grams = *grams;
    e->blocks = *blocks;
    e->textKnown = true;
    // The new lines got their ids from the database: their detail is read there.
    e->dropLines();
  });
}

void SessionSearch::sessionDeleted(const QString& sessionId) {
  apply([sessionId](Index& index) {
    std::erase_if(index.entries, [&](const Entry& e) {
      if (e.row.id != sessionId) return false;
      if (!e.textKnown) --index.unknown;
      return true;
    });
  });
}

void SessionSearch::listed(const std::vector<SessionRow>& rows) {
  apply([rows](Index& index) {
    QHash<QString, size_t> held;
    for (size_t i = 0; i < index.entries.size(); ++i) held.insert(index.entries[i].row.id, i);
    std::vector<Entry> next;
    next.reserve(rows.size());
    size_t unknown = 0;
    for (const SessionRow& row : rows) {
      const auto it = held.constFind(row.id);
      if (it == held.constEnd()) {
        next.emplace_back(row);
        next.back().forgetText();
      } else {
        next.push_back(std::move(index.entries[*it]));
        next.back().setRow(row);
        held.erase(it);  // a second row of the same id is read again
      }
      if (!next.back().textKnown) ++unknown;
    }
    index.entries = std::move(next);
    index.unknown = unknown;
  });
}

void SessionSearch::sessionChanged(const QString& sessionId) {
  apply([sessionId](Index& index) {
    Entry* e = index.find(sessionId);
    if (!e || !e->textKnown) return;
    e->forgetText();
    ++index.unknown;
  });
}

void SessionSearch::catchUpLater() {
  {
    std::shared_lock lock(mutex_);
    if (!index_ || index_->unknown == 0) return;
  }
  std::weak_ptr<SessionSearch> weak = weak_from_this();
  // A search on the stack (a test) reads what is missing when it searches.
  if (weak.expired() || catchUpQueued_.exchange(true)) return;
  dao_->db()->thread().post([weak] {
    const std::shared_ptr<SessionSearch> self = weak.lock();
    if (!self) return;
    self->catchUpQueued_ = false;
    try {
      self->catchUp();
    } catch (...) {
      // Searches keep asking the database; the next change tries again.
    }
  });
}

void SessionSearch::catchUp() {
  std::vector<QString> ids;
  {
    std::shared_lock lock(mutex_);
    if (!index_) return;
    for (const Entry& e : index_->entries)
      if (!e.textKnown) ids.push_back(e.row.id);
  }
  if (ids.empty()) return;
  // Read apart from the held index, then taken over by the sessions still
  // waiting for it (a save meanwhile brought its own text).
  std::vector<Entry> read;
  std::vector<QString> speakers;
  read.reserve(ids.size());
  for (const QString& id : ids) read.emplace_back(SessionRow{id, std::nullopt, {}, std::nullopt});
  dao_->db()->transaction([&] {
    for (size_t i = 0; i < ids.size(); ++i) {
      Entry* target = &read[i];
      LineReader lines(speakers, [target](const QString&) { return target; });
      dao_->db()->selectEachText(kSegmentColumns + QStringLiteral(" WHERE \"session_id\" = ? ORDER BY \"id\";"),
                                 {ids[i]}, [&](std::span<const QByteArrayView> columns) { lines.add(columns); });
    }
  });
  for (Entry& e : read) e.textRead();
  std::unique_lock lock(mutex_);
  if (!index_) return;
  // The speakers of the lines read join the index's own.
  std::vector<quint32> speakerAt(speakers.size());
  for (size_t s = 0; s < speakers.size(); ++s) {
    const auto it = std::find(index_->speakers.begin(), index_->speakers.end(), speakers[s]);
    speakerAt[s] = static_cast<quint32>(it - index_->speakers.begin());
    if (it == index_->speakers.end()) index_->speakers.push_back(speakers[s]);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    Entry* e = index_->find(ids[i]);
    if (!e || e->textKnown) continue;
    Entry& r = read[i];
    for (HeldLine& line : r.lines) line.speaker = speakerAt[line.speaker];
    e->text = std::move(r.text);
    e->plain = r.plain;
    e->grams = std::move(r.grams);
    e->blocks = std::move(r.blocks);
    e->lines = std::move(r.lines);
    e->originals = std::move(r.originals);
    e->linesHeld = r.linesHeld;
    e->textKnown = true;
    --index_->unknown;
  }
}

}  // namespace talvoren
