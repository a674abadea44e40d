#include "data/workspace/session_search.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "platform/app_paths.h"
#include "support/event_wait.h"
#include "support/test_support.h"

namespace talvoren {
// Readable failures: a row shows as its id.
static void PrintTo(const SessionRow& row, std::ostream* os) { *os << row.id.toStdString(); }
}  // namespace talvoren

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const QString kPass = QStringLiteral("search-test-passphrase");
using SteadyClock = std::chrono::steady_clock;

QDateTime day(int d, int h = 10) { return QDateTime(QDate(2024, 5, d), QTime(h, 0)); }

class SessionSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths::setRoots(dir.file(QStringLiteral("support")), dir.file(QStringLiteral("documents")),
                       dir.file(QStringLiteral("tmp")), dir.file(QStringLiteral("config")));
    db = AppDatabase::openAt(dir.file(QStringLiteral("workspace/local.db")), kPass);
    dao = std::make_shared<LibraryDao>(db);
  }
  void TearDown() override {
    dao.reset();
    db->close();
    AppPaths::resetRoots();
  }

  void addClient(const QString& id, const QString& name) {
    db->clients().insert(ClientsCompanion::insert(id, name, day(1)));
  }
  void addSession(const QString& id, std::optional<QString> name, std::optional<QString> client, const QDateTime& at,
                  const QString& status = QStringLiteral("completed")) {
    Session s;
    s.id = id;
    s.name = std::move(name);
    s.clientId = std::move(client);
    s.status = status;
    s.startedAt = at;
    s.sampleRate = 16000;
    s.numChannels = 1;
    db->sessions().insertRow(s);
  }
  void addLines(const QString& sessionId, const QStringList& lines) {
    for (const QString& line : lines) {
      SegmentsCompanion s;
      s.sessionId = sessionId;
      s.idx = nextIdx++;
      s.speakerLabel = QStringLiteral("client");
      s.startMs = 0;
      s.endMs = 0;
      s.content = line;
      db->segments().insert(s);
    }
  }
  // A line stored as these bytes exactly, well-formed UTF-8 or not.
  void addRawLine(const QString& sessionId, const QByteArray& bytes) {
    db->execute(QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, content) "
                               "VALUES (?, ?, 'client', 0, 0, CAST(? AS TEXT));"),
                {sessionId, nextIdx++, bytes});
  }

  static QSet<QString> idsOf(const std::vector<SessionRow>& rows) {
    QSet<QString> out;
    for (const SessionRow& r : rows) out.insert(r.id);
    return out;
  }

  TempDir dir;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<LibraryDao> dao;
  qint64 nextIdx = 0;
};

// Every answer of the held text is the database's answer, row for row and in
// its order, also after a deletion and a replaced transcript that the search
// was told of.
TEST_F(SessionSearchTest, AnswersExactlyWhatTheDatabaseSearchAnswers) {
  addClient(QStringLiteral("c1"), QStringLiteral("김하늘"));
  addClient(QStringLiteral("c2"), QStringLiteral("Mary ÄLBERT"));
  addClient(QStringLiteral("c3"), QStringLiteral("abc_def"));
  addSession(QStringLiteral("s1"), QStringLiteral("Morning Check-in"), QStringLiteral("c1"), day(20));
  addLines(QStringLiteral("s1"), {QStringLiteral("요즘 잠을 잘 못 자서 피곤해요"), QStringLiteral("I feel TIRED today"),
                                  QStringLiteral("100% sure")});
  addSession(QStringLiteral("s2"), std::nullopt, QStringLiteral("c2"), day(19));
  addLines(QStringLiteral("s2"), {QStringLiteral("abc"), QStringLiteral("ÀB는 여기")});
  addSession(QStringLiteral("s3"), QStringLiteral("상담 3회기"), std::nullopt, day(18));
  addLines(QStringLiteral("s3"), {QStringLiteral("a-c"), QStringLiteral("x%y")});
  addSession(QStringLiteral("s4"), QStringLiteral("Tired notes"), std::nullopt, day(17), QStringLiteral("recording"));
  addLines(QStringLiteral("s4"), {QStringLiteral("abc tired")});
  addSession(QStringLiteral("s5"), QStringLiteral(""), QStringLiteral("c3"), day(16));
  addLines(QStringLiteral("s5"), {QStringLiteral("nothing here")});
  // Bytes the phone may have written badly: an overlong "À", U+FFFE, a lead
  // byte without its continuation, and a NUL (LIKE reads up to it).
  addSession(QStringLiteral("s6"), QStringLiteral("damaged"), std::nullopt, day(15));
  addRawLine(QStringLiteral("s6"), QByteArray::fromHex("e08380"));
  addRawLine(QStringLiteral("s6"), QByteArray::fromHex("efbfbe"));
  addRawLine(QStringLiteral("s6"), QByteArray::fromHex("c341"));
  addRawLine(QStringLiteral("s6"), QByteArray::fromHex("6869006a6b"));
  addSession(QStringLiteral("s7"), QStringLiteral("to delete"), std::nullopt, day(14));
  addLines(QStringLiteral("s7"), {QStringLiteral("zebra crossing")});
  addSession(QStringLiteral("s8"), std::nullopt, std::nullopt, day(13));
  addLines(QStringLiteral("s8"), {QStringLiteral("old words")});
  // Two at the same time: their order is the database's.
  addSession(QStringLiteral("s9"), QStringLiteral("Twin A"), std::nullopt, day(12));
  addSession(QStringLiteral("s10"), QStringLiteral("Twin B"), std::nullopt, day(12));
  addLines(QStringLiteral("s9"), {QStringLiteral("twin line")});
  addLines(QStringLiteral("s10"), {QStringLiteral("twin line")});
  addSession(QStringLiteral("s11"), QStringLiteral("empty"), std::nullopt, day(11));
  // A client whose row is gone.
  db->execute(QStringLiteral("PRAGMA foreign_keys = OFF;"));
  addSession(QStringLiteral("s12"), QStringLiteral("orphan"), QStringLiteral("gone"), day(10));
  db->execute(QStringLiteral("PRAGMA foreign_keys = ON;"));
  addLines(QStringLiteral("s12"), {QStringLiteral("gone client")});

  SessionSearch unloaded(dao);
  SessionSearch held(dao);
  EXPECT_EQ(held.load(), dao->completedSessions());

  dao->deleteSession(QStringLiteral("s7"));
  held.sessionDeleted(QStringLiteral("s7"));
  unloaded.sessionDeleted(QStringLiteral("s7"));
  const std::vector<SegmentInput> replaced = {{QStringLiteral("client"), 0, 1, QStringLiteral("  New Words  ")},
                                              {QStringLiteral("client"), 1, 2, QString()},
                                              {QStringLiteral("counselor"), 2, 3, QStringLiteral("ÉCOLE")}};
  dao->replaceSegments(QStringLiteral("s8"), replaced);
  held.segmentsReplaced(QStringLiteral("s8"), replaced);

  const QSet<QString> all = {"s1", "s2", "s3", "s5", "s6", "s8", "s9", "s10", "s11", "s12"};
  QSet<QString> withLines = all;
  withLines.remove(QStringLiteral("s11"));
  struct Case {
    QString query;
    QSet<QString> expected;
  };
  const std::vector<Case> cases = {
      {QString(), all},
      {QStringLiteral("   "), all},
      {QStringLiteral("피곤"), {"s1"}},
      {QStringLiteral("피곤해요"), {"s1"}},
      {QStringLiteral("ㅍ"), {}},
      {QStringLiteral("tired"), {"s1"}},  // the "recording" session is never listed
      {QStringLiteral("TiReD"), {"s1"}},
      {QStringLiteral(" tired "), {"s1"}},
      {QStringLiteral("MORNING check"), {"s1"}},
      {QStringLiteral("하늘"), {"s1"}},
      {QStringLiteral("mary"), {"s2"}},
      {QStringLiteral("älbert"), {"s2"}},  // names lower-case beyond ASCII
      {QStringLiteral("ÄLBERT"), {"s2"}},
      {QStringLiteral("ÀB"), {"s2"}},
      {QStringLiteral("àb"), {}},  // transcripts only fold ASCII
      {QStringLiteral("À"), {"s2", "s6"}},  // the overlong form reads as "À" in SQLite
      {QStringLiteral("ÉCOLE"), {"s8"}},
      {QStringLiteral("école"), {}},
      {QStringLiteral("상담"), {"s3"}},
      {QStringLiteral("%"), withLines},
      {QStringLiteral("%%"), withLines},
      {QStringLiteral("_"), withLines},
      {QStringLiteral("__"), withLines},
      {QStringLiteral("a_c"), {"s2", "s3"}},  // "_" is one character in a transcript...
      {QStringLiteral("c_d"), {"s5"}},  // ...and itself in a client name
      {QStringLiteral("abc_def"), {"s5"}},
      {QStringLiteral("abc"), {"s2", "s5"}},
      {QStringLiteral("_a"), {"s1", "s6"}},
      {QStringLiteral("x%y"), {"s3"}},
      {QStringLiteral("100%"), {"s1"}},
      {QString(QChar(0xFFFD)), {"s6"}},
      {QStringLiteral("hi"), {"s5", "s6"}},
      {QStringLiteral("jk"), {}},  // after the NUL
      // LIKE reads the pattern up to the NUL: "%a", lines that end in "a".
      {QStringLiteral("a") + QChar(0) + QStringLiteral("zz"), {"s6"}},
      {QStringLiteral("Twin"), {"s9", "s10"}},
      {QStringLiteral("twin line"), {"s9", "s10"}},
      {QStringLiteral("gone"), {"s12"}},
      {QStringLiteral("zebra"), {}},  // deleted
      {QStringLiteral("to delete"), {}},
      {QStringLiteral("old words"), {}},  // replaced
      {QStringLiteral("new words"), {"s8"}},
      {QStringLiteral("  new WORDS "), {"s8"}},
      {QStringLiteral("e"), {"s1", "s2", "s5", "s6", "s8", "s9", "s10", "s11", "s12"}},
  };
  quint64 seq = 0;
  for (const Case& c : cases) {
    const std::vector<SessionRow> expected = dao->searchSessions(c.query);
    EXPECT_EQ(idsOf(expected), c.expected) << c.query.toStdString();
    ++seq;
    held.announce(seq);
    EXPECT_EQ(held.search(c.query, seq), expected) << c.query.toStdString();
    unloaded.announce(seq);
    EXPECT_EQ(unloaded.search(c.query, seq), expected) << c.query.toStdString();
  }
}

// Random transcripts and names of a few awkward characters, and random
// queries of the same characters: the held text never answers differently.
TEST_F(SessionSearchTest, AListedSessionsTranscriptComesFromTheHeldTextAsTheDatabaseGivesIt) {
  addSession(QStringLiteral("a"), std::nullopt, std::nullopt, day(1));
  addSession(QStringLiteral("b"), std::nullopt, std::nullopt, day(2));
  addSession(QStringLiteral("live"), std::nullopt, std::nullopt, day(3), QStringLiteral("recording"));
  addSession(QStringLiteral("empty"), std::nullopt, std::nullopt, day(4));
  // Lines of both sessions interleaved, written out of idx order, with equal
  // idx values, other speakers and times, upper case, a NUL and damaged UTF-8.
  const auto line = [&](const QString& session, qint64 idx, const QString& speaker, const QByteArray& content) {
    db->execute(QStringLiteral("INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, content) "
                               "VALUES (?, ?, ?, ?, ?, CAST(? AS TEXT));"),
                {session, idx, speaker, idx * 1000 + 7, idx * 1000 + 900, content});
  };
  line("a", 3, "counselor", "Upper Case Line");
  line("b", 0, "client", "다른 세션");
  line("a", 1, "client", "lower only, 한국어");
  line("a", 1, "내담자", QByteArray("before\0AFTER NUL", 16));
  line("live", 0, "client", "not listed");
  line("a", 0, "counselor", "\xff\xfe damaged \xc3");
  line("a", 2, "", "");
  line("b", 0, "client", "Same idx, later row");

  SessionSearch search(dao);
  EXPECT_EQ(search.heldSegments("a"), std::nullopt);  // nothing held before the load
  search.load();
  for (const char* id : {"a", "b", "empty"}) {
    const std::optional<std::vector<Segment>> held = search.heldSegments(id);
    ASSERT_TRUE(held) << id;
    EXPECT_EQ(*held, dao->segments(id)) << id;
  }
  EXPECT_EQ(search.heldSegments("a")->size(), 5u);
  EXPECT_EQ(search.heldSegments("live"), std::nullopt);  // not a listed session
  EXPECT_EQ(search.heldSegments("none"), std::nullopt);

  // The view's own edits: new lines have ids only the database knows.
  dao->replaceSegments("a", {SegmentInput{"client", 0, 10, "new"}});
  search.segmentsReplaced("a", {SegmentInput{"client", 0, 10, "new"}});
  EXPECT_EQ(search.heldSegments("a"), std::nullopt);
  EXPECT_EQ(*search.heldSegments("b"), dao->segments("b"));
  search.sessionDeleted("b");
  EXPECT_EQ(search.heldSegments("b"), std::nullopt);
}

TEST_F(SessionSearchTest, RandomQueriesAgreeWithTheDatabase) {
  std::mt19937 random(20240515);
  const QStringList alphabet = {"a", "B", "c", "_", "%", "가", "À", "à", " ", "x", "é", "\u0080"};
  const std::vector<QByteArray> damaged = {QByteArray::fromHex("e08380"), QByteArray::fromHex("efbfbe"),
                                           QByteArray::fromHex("c341"),   QByteArray::fromHex("80"),
                                           QByteArray::fromHex("f5808080"), QByteArray::fromHex("eda080"),
                                           QByteArray::fromHex("c0af61")};
  auto word = [&](int most) {
    QString w;
    const int n = static_cast<int>(random() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < n; ++i) w += alphabet[static_cast<int>(random() % alphabet.size())];
    return w;
  };
  for (int c = 0; c < 5; ++c) addClient(QStringLiteral("c%1").arg(c), word(4));
  for (int s = 0; s < 40; ++s) {
    const QString id = QStringLiteral("s%1").arg(s);
    std::optional<QString> client;
    if (random() % 3 != 0) client = QStringLiteral("c%1").arg(random() % 5);
    std::optional<QString> name;
    if (random() % 4 != 0) name = word(4);
    addSession(id, name, client, day(1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24)));
    const int lines = static_cast<int>(random() % 5);
    for (int l = 0; l < lines; ++l) {
      if (random() % 6 == 0)
        addRawLine(id, word(3).toUtf8() + damaged[random() % damaged.size()] + word(3).toUtf8());
      else
        addLines(id, {word(7)});
    }
  }

  SessionSearch held(dao);
  held.load();
  int nonEmpty = 0;
  for (quint64 seq = 1; seq <= 600; ++seq) {
    QString query = word(4);
    if (seq % 7 == 0) query = u' ' + query + u' ';
    const std::vector<SessionRow> expected = dao->searchSessions(query);
    if (!expected.empty()) ++nonEmpty;
    held.announce(seq);
    ASSERT_EQ(held.search(query, seq), expected) << query.toStdString();
  }
  EXPECT_GT(nonEmpty, 100);  // the queries did find things
}

// SQLite refuses a LIKE pattern over 50,000 bytes; 17,000 Hangul syllables
// are 51,000. Such a query is answered like any other, held text or not.
TEST_F(SessionSearchTest, APatternLongerThanTheDatabaseTakesIsAnsweredFromTheText) {
  QString pasted;
  for (int i = 0; i < 17000; ++i) pasted += QChar(u'가' + (i * 7) % 400);
  ASSERT_GT(pasted.toUtf8().size(), 50000);
  addSession(QStringLiteral("s1"), QStringLiteral("one"), std::nullopt, day(3));
  addLines(QStringLiteral("s1"), {QStringLiteral("앞 ") + pasted + QStringLiteral(" 뒤")});
  addSession(QStringLiteral("s2"), QStringLiteral("two"), std::nullopt, day(4));
  addLines(QStringLiteral("s2"), {pasted.left(100)});
  EXPECT_THROW(dao->searchSessions(pasted), SqlError);  // the limit this is about

  SessionSearch held(dao);
  held.load();
  SessionSearch unloaded(dao);
  quint64 seq = 0;
  for (SessionSearch* search : {&held, &unloaded}) {
    search->announce(++seq);
    const auto found = search->search(pasted, seq);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(idsOf(*found), QSet<QString>{"s1"});
    search->announce(++seq);
    const auto none = search->search(pasted + QStringLiteral("없음"), seq);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(SessionSearchTest, AnOlderSearchAnswersNoneOnceANewerOneIsAnnounced) {
  addSession(QStringLiteral("s1"), QStringLiteral("alpha"), std::nullopt, day(3));
  SessionSearch held(dao);
  held.load();
  SessionSearch unloaded(dao);
  for (SessionSearch* search : {&held, &unloaded}) {
    search->announce(1);
    ASSERT_TRUE(search->search(QStringLiteral("alpha"), 1).has_value());
    search->announce(3);
    EXPECT_EQ(search->search(QStringLiteral("alpha"), 2), std::nullopt);
    EXPECT_EQ(search->search(QStringLiteral("alpha"), 1), std::nullopt);
    EXPECT_EQ(search->search(QString(), 2), std::nullopt);
    search->announce(2);  // an older announcement changes nothing
    EXPECT_EQ(search->search(QStringLiteral("alpha"), 2), std::nullopt);
    const auto newest = search->search(QStringLiteral("alpha"), 3);
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(idsOf(*newest), QSet<QString>{"s1"});
  }
}

// Every listed session's text is held at once, as gram sets beside the text:
// a search is answered the same whichever sessions it can rule out.
TEST_F(SessionSearchTest, CharactersBeyondTheBasicPlaneAreNeverTakenForOneAnother) {
  // U+1F600 and U+10600 share their low bits; neither is the other.
  addSession(QStringLiteral("smile"), QStringLiteral("one"), std::nullopt, day(5));
  addLines(QStringLiteral("smile"), {QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("b")});
  addSession(QStringLiteral("linear"), QStringLiteral("two"), std::nullopt, day(4));
  addLines(QStringLiteral("linear"), {QStringLiteral("a") + QString::fromUcs4(U"\U00010600") + QStringLiteral("b")});
  addSession(QStringLiteral("pair"), QStringLiteral("three"), std::nullopt, day(3));
  addLines(QStringLiteral("pair"), {QStringLiteral("ab"), QStringLiteral("ba")});

  SessionSearch held(dao);
  held.load();
  quint64 seq = 0;
  for (const QString& query : {QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"a\U0001F600"),
                               QString::fromUcs4(U"\U00010600b"), QStringLiteral("ab"), QStringLiteral("ba"),
                               QStringLiteral("a_b"), QStringLiteral("b%a"), QStringLiteral("aa")}) {
    held.announce(++seq);
    EXPECT_EQ(held.search(query, seq), dao->searchSessions(query)) << query.toStdString();
  }
}

// Transcripts long enough to be cut into many blocks of lines, each session
// with one line that a query with wildcards must find wherever that line lies,
// among lines of other letters; beside each, a session of lines that hold
// the query's pieces but not in the order or at the distance it asks for.
// Every answer is the database's, finds the first and passes over the second.
TEST_F(SessionSearchTest, WildcardQueriesFindTheOneLineOfALongTranscriptThatMatches) {
  const QString smile = QString::fromUcs4(U"\U0001F600");
  const QString linear = QString::fromUcs4(U"\U00010600");  // shares its low bits with U+1F600
  struct Case {
    QByteArray line;  // stored as these bytes
    QString query;
    std::vector<QByteArray> misses;
  };
  const std::vector<Case> cases = {
      {"a light on", QStringLiteral("l_ght"), {"lght", "ligt", "l  ght"}},
      {"light", QStringLiteral("_ight"), {"ight"}},
      {"ligh.", QStringLiteral("ligh_"), {"ligh", "xligh"}},
      {"lo ht", QStringLiteral("l__ht"), {"l_ht", "lht", "lo  ht"}},
      {"A LIGHT", QStringLiteral("l_GhT"), {"LGHT"}},
      {"마음이 편해요", QStringLiteral("마_이"), {"마이", "마음음이"}},  // "_" takes a Hangul syllable's three bytes
      {"마음이요", QStringLiteral("마__요"), {"마음요", "마음이이요"}},
      {"light at the house", QStringLiteral("light%house"), {"light", "house", "house light"}},
      {"lag then hat", QStringLiteral("l_g%h_t"), {"lag", "hat", "hat lag", "lg ht"}},
      {"마음이 참 편해요", QStringLiteral("마_%편_"), {"마음이", "편해요", "편해요 마음"}},
      {("xa" + smile + "by").toUtf8(), QStringLiteral("a") + smile + QStringLiteral("b"),
       {("a" + linear + "b").toUtf8()}},
      {(smile + linear + "c").toUtf8(), smile + QStringLiteral("_c"), {(linear + smile + "c").toUtf8()}},
      {("a" + smile + "b").toUtf8(), QStringLiteral("a_b"), {"ab", ("a" + smile + smile + "b").toUtf8()}},
      // Damaged bytes: a lead byte alone and an overlong form are one character each.
      {QByteArray::fromHex("78c379"), QStringLiteral("x_y"), {"xy", QByteArray::fromHex("78c3a9c379")}},
      {QByteArray::fromHex("78e083807a"), QStringLiteral("x_z"), {"xz"}},
      // Read up to the NUL, the pattern ends the line: "%l_ght".
      {"a light", QStringLiteral("l_ght") + QChar(0) + QStringLiteral("more"), {"lights", "light on"}},
  };
  // Lines of letters and syllables no query holds.
  std::mt19937 random(20261217);
  const QStringList filler = {"k", "m", "n", "p", "q", "r", "v", "w", "0", "7", "가", "나", "다", "라", "바", "사"};
  const auto fill = [&](const QString& id, int lines, int at, const std::vector<QByteArray>& own) {
    for (int l = 0; l < lines; ++l) {
      if (l == at)
        for (const QByteArray& line : own) addRawLine(id, line);
      QString text;
      const int n = 10 + static_cast<int>(random() % 30);
      for (int i = 0; i < n; ++i) text += filler[static_cast<int>(random() % filler.size())];
      addLines(id, {text});
    }
    if (at >= lines)
      for (const QByteArray& line : own) addRawLine(id, line);
  };
  db->transaction([&] {
    for (size_t c = 0; c < cases.size(); ++c) {
      const QString found = QStringLiteral("found%1").arg(c);
      const QString passed = QStringLiteral("passed%1").arg(c);
      addSession(found, std::nullopt, std::nullopt, day(1 + static_cast<int>(c)));
      addSession(passed, std::nullopt, std::nullopt, day(1 + static_cast<int>(c), 12));
      // First, last or any line; the near misses spread over the session.
      const int lines = 300;
      const int at = c % 3 == 0 ? 0 : c % 3 == 1 ? lines : static_cast<int>(random() % lines);
      fill(found, lines, at, {cases[c].line});
      fill(passed, lines, static_cast<int>(random() % lines), cases[c].misses);
    }
  });

  SessionSearch held(dao);
  held.load();
  quint64 seq = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    const QString& query = cases[c].query;
    const std::vector<SessionRow> expected = dao->searchSessions(query);
    const QSet<QString> ids = idsOf(expected);
    EXPECT_TRUE(ids.contains(QStringLiteral("found%1").arg(c))) << query.toStdString();
    EXPECT_FALSE(ids.contains(QStringLiteral("passed%1").arg(c))) << query.toStdString();
    held.announce(++seq);
    EXPECT_EQ(held.search(query, seq), expected) << query.toStdString();
  }
}

// Long transcripts of a few letters, syllables and characters beyond the
// Basic Plane (two of them sharing their low bits), one with a damaged line,
// and random queries of the same characters with "_" and "%": the held text
// never answers differently from the database, whichever blocks it reads.
TEST_F(SessionSearchTest, RandomWildcardQueriesOnLongTranscriptsAgreeWithTheDatabase) {
  std::mt19937 random(20261218);
  const QStringList alphabet = {"a", "b", "c", "d", "E", "f", "가", "나", "다", " ",
                                QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U00010600")};
  const auto word = [&](int least, int most) {
    QString w;
    const int n = least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
    for (int i = 0; i < n; ++i) w += alphabet[static_cast<int>(random() % alphabet.size())];
    return w;
  };
  db->transaction([&] {
    for (int s = 0; s < 10; ++s) {
      const QString id = QStringLiteral("s%1").arg(s);
      addSession(id, std::nullopt, std::nullopt, day(1 + s));
      for (int l = 0; l < 150; ++l) {
        if (s == 3 && l == 70)
          addRawLine(id, word(1, 4).toUtf8() + QByteArray::fromHex("c3") + word(1, 4).toUtf8());
        else
          addLines(id, {word(3, 12)});
      }
    }
  });

  SessionSearch held(dao);
  held.load();
  int found = 0;
  int missed = 0;
  for (quint64 seq = 1; seq <= 800; ++seq) {
    QString query = word(2, 5);
    // One to three wildcards in it, at any place, the edges included.
    for (int w = 1 + static_cast<int>(seq % 3); w > 0; --w)
      query.insert(static_cast<int>(random() % (query.size() + 1)), random() % 3 == 0 ? u'%' : u'_');
    const std::vector<SessionRow> expected = dao->searchSessions(query);
    const size_t n = expected.size();
    found += n > 0 && n < 10;
    missed += n == 0;
    held.announce(seq);
    ASSERT_EQ(held.search(query, seq), expected) << query.toStdString();
  }
  // The queries found some sessions and passed over others.
  EXPECT_GT(found, 100);
  EXPECT_GT(missed, 100);
}

// Enough sessions that the held text is compared on several threads: the
// answer is still the database's, row for row and in the list's order, with
// matches by name, by client and by transcript spread through the list.
TEST_F(SessionSearchTest, ManySessionsComparedOnSeveralThreadsAnswerInTheListsOrder) {
  std::mt19937 random(20261219);
  const QStringList alphabet = {"a", "b", "c", "h", "t", "l", "가", "나", " ", "_"};
  const auto word = [&](int least, int most) {
    QString w;
    const int n = least + static_cast<int>(random() % static_cast<unsigned>(most - least + 1));
    for (int i = 0; i < n; ++i) w += alphabet[static_cast<int>(random() % alphabet.size())];
    return w;
  };
  for (int c = 0; c < 20; ++c) addClient(QStringLiteral("c%1").arg(c), word(2, 6));
  db->transaction([&] {
    for (int s = 0; s < 700; ++s) {
      const QString id = QStringLiteral("s%1").arg(s);
      std::optional<QString> client;
      if (s % 3 != 0) client = QStringLiteral("c%1").arg(s % 20);
      addSession(id, s % 5 == 0 ? std::optional<QString>(word(3, 8)) : std::nullopt, client,
                 day(1 + s % 28, s % 24));
      for (int l = 0; l < 12; ++l) addLines(id, {word(8, 30)});
    }
  });

  SessionSearch held(dao);
  held.load();
  SessionSearch::shareAtOnceForTesting(true);
  const std::shared_ptr<void> shareLater(nullptr, [](void*) { SessionSearch::shareAtOnceForTesting(false); });
  int found = 0;
  for (quint64 seq = 1; seq <= 300; ++seq) {
    QString query = word(2, 5);
    if (seq % 4 == 0) query.insert(static_cast<int>(random() % (query.size() + 1)), u'%');
    const std::vector<SessionRow> expected = dao->searchSessions(query);
    found += !expected.empty() && expected.size() < 700;
    held.announce(seq);
    ASSERT_EQ(held.search(query, seq), expected) << query.toStdString();
  }
  EXPECT_GT(found, 50);
}

// What a list tells and what a merge names reach the held text: new,
// renamed and removed sessions, a client's new name, a replaced transcript.
TEST_F(SessionSearchTest, AListAndAMergedSessionBringTheHeldTextUpToDate) {
  addClient(QStringLiteral("c1"), QStringLiteral("Old Name"));
  addSession(QStringLiteral("s1"), QStringLiteral("first"), QStringLiteral("c1"), day(3));
  addLines(QStringLiteral("s1"), {QStringLiteral("apples and pears")});
  addSession(QStringLiteral("s2"), QStringLiteral("second"), std::nullopt, day(4));
  addLines(QStringLiteral("s2"), {QStringLiteral("plums")});
  addSession(QStringLiteral("s3"), QStringLiteral("third"), std::nullopt, day(5));
  addLines(QStringLiteral("s3"), {QStringLiteral("cherries")});
  auto held = std::make_shared<SessionSearch>(dao);
  held->load();

  // As a merge and the chart would leave the workspace.
  addSession(QStringLiteral("s4"), QStringLiteral("merged"), std::nullopt, day(6));
  addLines(QStringLiteral("s4"), {QStringLiteral("새로 받은 축어록"), QStringLiteral("grapes")});
  db->execute(QStringLiteral("UPDATE clients SET real_name = 'New Name' WHERE id = 'c1';"));
  db->execute(QStringLiteral("UPDATE sessions SET name = 'renamed', started_at = ? WHERE id = 's2';"),
              {toSql(day(9))});
  dao->deleteSession(QStringLiteral("s3"));
  db->segments().deleteWhere(QStringLiteral("session_id = ?"), {QStringLiteral("s1")});
  addLines(QStringLiteral("s1"), {QStringLiteral("bananas now")});

  held->listed(dao->completedSessions());
  held->sessionChanged(QStringLiteral("s1"));
  ASSERT_TRUE(talvoren::test::waitUntil([&] { return held->held(); }, 10000));
  quint64 seq = 0;
  for (const QString& query :
       {QString(), QStringLiteral("grapes"), QStringLiteral("축어"), QStringLiteral("merged"), QStringLiteral("new"),
        QStringLiteral("old"), QStringLiteral("renamed"), QStringLiteral("second"), QStringLiteral("cherries"),
        QStringLiteral("apples"), QStringLiteral("bananas"), QStringLiteral("a")}) {
    held->announce(++seq);
    const auto rows = held->search(query, seq);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, dao->searchSessions(query)) << query.toStdString();
  }
  // The merged session's detail is the database's too.
  EXPECT_EQ(held->heldSegments(QStringLiteral("s4")), dao->segments(QStringLiteral("s4")));
  db->thread().run([] {}).waitForFinished();  // nothing of the search still queued
}

// Long transcripts that make one search take a while, in the held text and
// in the database alike: each of 3,000 lines of a "y", 10,000 "x" and a tail
// that holds "x?y", "yw" and "x??w" (each run of "x_yw" but never all of it)
// compared against "x_yw" is read to its end (no session, and no line,
// can be ruled out without reading it).
class LongSearchTest : public SessionSearchTest {
 protected:
  void SetUp() override {
    SessionSearchTest::SetUp();
    db->transaction([&] {
      db->execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 200) "
                                 "INSERT INTO sessions (id, name, status, started_at, chunk_dir_path) "
                                 "SELECT 's' || i, 'session ' || i, 'completed', 1700000000 - i, '' FROM n;"));
      db->execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 3000) "
                                 "INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, content) "
                                 "SELECT 's' || (i % 200), i, 'client', 0, 0, "
                                 "'y' || replace(hex(zeroblob(10000)), '00', 'x') || 'zyq yw xabw' FROM n;"));
    });
  }

  // How long `search` takes when nothing stops it (the fastest of three), and
  // what it answers.
  static double fullRun(SessionSearch& search, quint64& seq) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      ++seq;
      search.announce(seq);
      const auto started = SteadyClock::now();
      const auto rows = search.search(kQuery, seq);
      best = std::min(best, std::chrono::duration<double>(SteadyClock::now() - started).count());
      EXPECT_TRUE(rows.has_value());
      if (rows) EXPECT_TRUE(rows->empty());
    }
    return best;
  }

  // Starts search `seq` on another thread, announces `seq + 1` after a tenth
  // of `full` seconds, and answers what the search gave and how long it took.
  static std::pair<std::optional<std::vector<SessionRow>>, double> overtakenRun(SessionSearch& search, quint64 seq,
                                                                                double full) {
    search.announce(seq);
    const auto started = SteadyClock::now();
    auto running = std::async(std::launch::async, [&] { return search.search(kQuery, seq); });
    std::this_thread::sleep_for(std::chrono::duration<double>(full / 10));
    search.announce(seq + 1);
    auto rows = running.get();
    return {std::move(rows), std::chrono::duration<double>(SteadyClock::now() - started).count()};
  }

  // searchInSlices queued on the database thread; its answer.
  std::future<std::optional<std::vector<SessionRow>>> inSlices(const std::shared_ptr<SessionSearch>& search,
                                                               const QString& query, quint64 seq) {
    auto answer = std::make_shared<std::promise<std::optional<std::vector<SessionRow>>>>();
    auto future = answer->get_future();
    db->thread().post([search, query, seq, answer] {
      search->searchInSlices(query, seq, [answer](std::optional<std::vector<SessionRow>> rows, std::exception_ptr failure) {
        if (failure)
          answer->set_exception(failure);
        else
          answer->set_value(std::move(rows));
      });
    });
    return future;
  }

  static inline const QString kQuery = QStringLiteral("x_yw");
};

TEST_F(LongSearchTest, AScanOfTheHeldTextGivesUpWhenANewerSearchIsAnnounced) {
  SessionSearch search(dao);
  search.load();
  quint64 seq = 0;
  const double full = fullRun(search, seq);
  ASSERT_GT(full, 0.05) << "the scan is too short to be interrupted half-way";
  const auto [rows, took] = overtakenRun(search, seq + 1, full);
  EXPECT_EQ(rows, std::nullopt);
  EXPECT_LT(took, full / 2) << "full " << full << " s";
}

TEST_F(LongSearchTest, ADatabaseSearchIsInterruptedWhenANewerSearchIsAnnounced) {
  SessionSearch search(dao);  // not loaded: every search asks the database
  quint64 seq = 0;
  const double full = fullRun(search, seq);
  ASSERT_GT(full, 0.05);
  const auto [rows, took] = overtakenRun(search, seq + 1, full);
  EXPECT_EQ(rows, std::nullopt);
  EXPECT_LT(took, full / 2) << "full " << full << " s";
  // The handle goes on as before, and the next search is not stopped.
  search.announce(seq + 3);
  EXPECT_TRUE(search.search(QStringLiteral("session 1"), seq + 3).has_value());
  EXPECT_EQ(dao->completedSessions().size(), 200u);
}

// Saves and deletions made while the text is read are applied to what was
// read, whichever slice of the read they fall between.
TEST_F(LongSearchTest, ChangesMadeWhileTheTextIsReadAreKept) {
  auto search = std::make_shared<SessionSearch>(dao);
  search->loadInBackground();
  const std::vector<SegmentInput> lines = {{QStringLiteral("client"), 0, 1, QStringLiteral("fresh words")}};
  db->thread().run([&] {
    dao->replaceSegments(QStringLiteral("s5"), lines);
    search->segmentsReplaced(QStringLiteral("s5"), lines);
  }).waitForFinished();
  db->thread().run([&] {
    dao->deleteSession(QStringLiteral("s6"));
    search->sessionDeleted(QStringLiteral("s6"));
  }).waitForFinished();
  ASSERT_TRUE(talvoren::test::waitUntil([&] { return search->held(); }, 30000));
  quint64 seq = 0;
  for (const QString& query : {QStringLiteral("fresh"), QStringLiteral("session 6"), QStringLiteral("session 5"),
                               QStringLiteral("xx"), QString()}) {
    search->announce(++seq);
    const auto rows = search->search(query, seq);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, dao->searchSessions(query)) << query.toStdString();
  }
}

// A search issued while the text is still being read reads the lines in
// slices of its own; its answer is the database's, row for row, whether the
// text comes in before it ends or not.
TEST_F(LongSearchTest, ASearchWhileTheTextIsReadAnswersWhatTheDatabaseAnswers) {
  auto search = std::make_shared<SessionSearch>(dao);
  search->loadInBackground();
  quint64 seq = 0;
  for (const QString& query : {kQuery, QStringLiteral("session 12"), QStringLiteral("yq yw"), QStringLiteral("xabw"),
                               QStringLiteral("zzz"), QStringLiteral("y%q_yw"), QString()}) {
    search->announce(++seq);
    const auto rows = inSlices(search, query, seq).get();
    ASSERT_TRUE(rows.has_value()) << query.toStdString();
    EXPECT_EQ(*rows, dao->searchSessions(query)) << query.toStdString();
  }
  ASSERT_TRUE(talvoren::test::waitUntil([&] { return search->held(); }, 30000));
}

// While a search reads the lines in slices, a job queued on the database
// thread waits a few milliseconds, not for the whole search; a newer search
// makes the older one answer none, and answers itself.
TEST_F(LongSearchTest, ASearchInSlicesLetsOtherWorkInAndGivesWayToANewerOne) {
  const auto started = SteadyClock::now();
  const std::vector<SessionRow> expected = dao->searchSessions(kQuery);
  const double full = std::chrono::duration<double>(SteadyClock::now() - started).count();
  ASSERT_GT(full, 0.1) << "the search is too short to show slices";

  auto search = std::make_shared<SessionSearch>(dao);  // its text is never read
  search->announce(1);
  auto running = inSlices(search, kQuery, 1);
  double worst = 0;
  int waited = 0;
  while (running.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    const auto posted = SteadyClock::now();
    db->thread().run([] {}).waitForFinished();
    worst = std::max(worst, std::chrono::duration<double>(SteadyClock::now() - posted).count());
    ++waited;
  }
  EXPECT_EQ(running.get(), expected);
  EXPECT_GT(waited, 3);
  EXPECT_LT(worst, full / 3) << "full " << full << " s";

  search->announce(2);
  auto older = inSlices(search, kQuery, 2);
  std::this_thread::sleep_for(std::chrono::duration<double>(full / 10));
  search->announce(3);
  auto newer = inSlices(search, QStringLiteral("xabw"), 3);
  EXPECT_EQ(older.get(), std::nullopt);
  EXPECT_EQ(newer.get(), dao->searchSessions(QStringLiteral("xabw")));
}

// The text is read in short slices: a job queued on the database thread
// while it is read waits a few milliseconds, not for the whole read.
TEST_F(LongSearchTest, TheTextIsReadInSlicesThatLetOtherWorkIn) {
  double full = 0;
  {
    SessionSearch timed(dao);
    const auto started = SteadyClock::now();
    db->thread().run([&] { timed.load(); }).waitForFinished();
    full = std::chrono::duration<double>(SteadyClock::now() - started).count();
  }
  ASSERT_GT(full, 0.1) << "the read is too short to show slices";
  auto search = std::make_shared<SessionSearch>(dao);
  search->loadInBackground();
  double worst = 0;
  int waited = 0;
  while (!search->held()) {
    const auto posted = SteadyClock::now();
    db->thread().run([] {}).waitForFinished();
    worst = std::max(worst, std::chrono::duration<double>(SteadyClock::now() - posted).count());
    ++waited;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(waited, 3);
  EXPECT_LT(worst, full / 3) << "full " << full << " s";
}

}  // namespace
