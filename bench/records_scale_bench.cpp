// The records view's search on workspaces the size of years of practice.
// A plain program (not Google Benchmark): the keys are fed from the main
// thread's event loop, as the view feeds them, and timers on that loop
// measure how long it is kept from running.
//
// One size a run, so that the peak memory is that size's:
//   records_scale_bench SIZE [--runs N]      SIZE: 300k, 1m, 3m or 6m
//
// The workspace: SIZE transcript segments in sessions of 600 to 1,000 lines
// (so 6,000 sessions at 6m) over one client for every 15 sessions (400 at
// 6m), each line 20 to 80 characters of Korean or English words drawn from
// a vocabulary of some thousands with a skewed frequency, as speech has.
// One session in a hundred says "lighthouse" once. Built once under
// $TALVOREN_BENCH_CACHE (a temporary folder when unset) and reused.
//
// Reported, each with the machine's load:
//   open: from the list's request to the answer of a search sent as soon as
//     the list has arrived, and to the text being held; the longest time a
//     job posted to the database thread every 2 ms waited meanwhile.
//   typing: the last key to its answer on the main thread, for a rare word, a
//     word found nowhere, two letters, one and two Hangul syllables, a
//     Hangul word found nowhere, and patterns with "_" once, "__" and a "%"
//     inside (median of the runs).
//   stall: the longest stall of the main loop while Records opens (the
//     list, the text read in slices) and while the last owner lets the search
//     go (freed on a worker, as the window does).
//   memory: the text held (resident growth) and the process's peak.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "data/workspace/library_dao.h"
#include "data/workspace/session_search.h"
#include "db/async.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/bench_data.h"
#include "support/measure.h"
#include "support/private_home.h"

using namespace talvoren;
using talvoren::bench::loadAverage;
using talvoren::bench::median;
using talvoren::bench::msBetween;
using talvoren::bench::SteadyClock;

namespace {

const QString kPass = QStringLiteral("bench-passphrase-0123456789abcdef");

// --- the workspace ------------------------------------------------------------

class Speech {
 public:
  explicit Speech(std::mt19937& random) : random_(random) {
    // Hangul syllables of every initial, ten common vowels and six finals.
    const int vowels[] = {0, 4, 8, 13, 18, 20, 1, 6, 12, 17};
    const int finals[] = {0, 4, 8, 21, 16, 1};
    for (int initial = 0; initial < 19; ++initial)
      for (int v : vowels)
        for (int f : finals) syllables_.push_back(QChar(0xAC00 + (initial * 21 + v) * 28 + f));
    std::shuffle(syllables_.begin(), syllables_.end(), random_);
    for (int i = 0; i < 3000; ++i) {
      QString word;
      const int n = 1 + static_cast<int>(random_() % 4);
      for (int s = 0; s < n; ++s) word += syllables_[skewed(syllables_.size())];
      korean_.push_back(word);
    }
    const char* common[] = {"i",     "you",   "the",    "and",   "to",     "it",    "was",   "that",  "my",
                            "feel",  "felt",  "week",   "sleep", "work",   "home",  "mother", "father", "sister",
                            "said",  "think", "really", "maybe", "again",  "talk",  "about", "when",  "what",
                            "how",   "tired", "anxious", "better", "breathing", "exercise", "okay", "hmm", "yes"};
    for (const char* w : common) english_.push_back(QString::fromLatin1(w));
    const char* letters = "eeeeeeetttttaaaaoooiiinnnsssrrhhlldcumfpgwybvk";
    while (english_.size() < 2500) {
      QString word;
      const int n = 2 + static_cast<int>(random_() % 8);
      for (int c = 0; c < n; ++c) word += QChar(letters[random_() % std::strlen(letters)]);
      english_.push_back(word);
    }
  }

  QString line(bool lighthouse) {
    const bool korean = random_() % 10 < 6;
    const int target = 20 + static_cast<int>(random_() % 61);
    QString out;
    if (lighthouse) out = QStringLiteral("the lighthouse ");
    while (out.size() < target) {
      if (!out.isEmpty()) out += u' ';
      const std::vector<QString>& words = korean ? korean_ : english_;
      out += words[skewed(words.size())];
    }
    return out.left(std::max<qsizetype>(target, lighthouse ? 20 : 0));
  }

 private:
  // Low indices far more often, as the words of speech.
  size_t skewed(size_t n) {
    const double u = std::uniform_real_distribution<double>(0, 1)(random_);
    return std::min(n - 1, static_cast<size_t>(n * u * u * u));
  }
  std::mt19937& random_;
  std::vector<QChar> syllables_;
  std::vector<QString> korean_;
  std::vector<QString> english_;
};

using Size = talvoren::bench::ScaleSize;

QString workspaceFile(const QString& cache, const Size& size) {
  const QString folder = cache + QStringLiteral("/records_") + QString::fromLatin1(size.name);
  const QString file = folder + QStringLiteral("/local.db");
  if (QFileInfo::exists(file + QStringLiteral(".done"))) return file;
  QFile::remove(file);
  const auto started = SteadyClock::now();
  std::mt19937 random(20261217);
  Speech speech(random);
  const qint64 sessions = size.segments / 800;
  const qint64 clients = std::max<qint64>(20, sessions / 15);
  auto db = AppDatabase::openAt(file, kPass);
  db->transaction([&] {
    bench::addClients(*db, clients, 0);
    bench::addSessions(*db, folder, sessions, clients, 1700000000);
  });
  qint64 written = 0;
  for (qint64 s = 0; s < sessions; ++s) {
    const qint64 lines = s + 1 == sessions ? std::max<qint64>(1, size.segments - written)
                                            : 600 + static_cast<qint64>(random() % 401);
    db->transaction([&] {
      constexpr int kBatch = 400;
      for (qint64 from = 0; from < lines; from += kBatch) {
        const qint64 to = std::min(lines, from + kBatch);
        QString sql = QStringLiteral(
            "INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, content) VALUES ");
        SqlArgs args;
        for (qint64 i = from; i < to; ++i) {
          sql += i == from ? QStringLiteral("(?, ?, ?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?, ?, ?)");
          args.push_back(QStringLiteral("s_%1").arg(s));
          args.push_back(i);
          args.push_back(i % 2 == 0 ? QStringLiteral("counselor") : QStringLiteral("client"));
          args.push_back(i * 3000);
          args.push_back(i * 3000 + 2500);
          args.push_back(speech.line(s % 100 == 7 && i == lines / 2));
        }
        db->execute(sql + u';', args);
      }
    });
    written += lines;
  }
  db->checkpointTruncate();
  db->close();
  QFile done(file + QStringLiteral(".done"));
  if (done.open(QIODevice::WriteOnly)) done.write("1");
  std::fprintf(stderr, "built %s: %lld sessions, %lld segments, %.0f MB in %.0f s\n", size.name,
               static_cast<long long>(sessions), static_cast<long long>(written), QFileInfo(file).size() / 1048576.0,
               msBetween(started, SteadyClock::now()) / 1000);
  return file;
}

// --- measuring ------------------------------------------------------------------

// How long jobs posted to the database thread every 2 ms wait to run.
class DatabaseWait {
 public:
  explicit DatabaseWait(std::shared_ptr<AppDatabase> db) : db_(std::move(db)) {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (*pending_) return;
      *pending_ = true;
      const auto posted = SteadyClock::now();
      auto worst = worst_;
      auto pending = pending_;
      db_->thread().post([posted, worst, pending] {
        *worst = std::max(*worst, msBetween(posted, SteadyClock::now()));
        *pending = false;
      });
    });
  }
  void start() { timer_.start(); }
  double stop() {
    timer_.stop();
    db_->thread().run([] {}).waitForFinished();
    return *worst_;
  }

 private:
  std::shared_ptr<AppDatabase> db_;
  QTimer timer_;
  std::shared_ptr<double> worst_ = std::make_shared<double>(0);
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
};

quint64 gSeq = 0;

// Types `word` at eight keys a second, as the view does: each key announces
// its number and queues its search on the database thread; answers the last
// key's time to its answer on the main thread.
double typeWord(AppDatabase& db, const std::shared_ptr<SessionSearch>& search, const QString& word) {
  bool done = false;
  double lastMs = 0;
  int typed = 0;
  QTimer keys;
  keys.setTimerType(Qt::PreciseTimer);
  keys.setInterval(125);
  auto press = [&] {
    ++typed;
    const bool last = typed == word.size();
    if (last) keys.stop();
    const auto pressed = SteadyClock::now();
    const quint64 seq = ++gSeq;
    search->announce(seq);
    auto* watcher = new QFutureWatcher<bool>();
    QObject::connect(watcher, &QFutureWatcherBase::finished, [&, watcher, last, pressed] {
      watcher->deleteLater();
      if (!last) return;
      lastMs = msBetween(pressed, SteadyClock::now());
      done = true;
    });
    const QString query = word.left(typed);
    watcher->setFuture(db.thread().run([search, query, seq] { return search->search(query, seq).has_value(); }));
  };
  QObject::connect(&keys, &QTimer::timeout, press);
  press();
  keys.start();
  bench::runUntil([&] { return done; }, 600000);
  return lastMs;
}

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::optional<talvoren::bench::ScaleArgs> args = talvoren::bench::scaleArgs(argc, argv, "records_scale_bench");
  if (!args) return 2;
  const Size* size = &args->size;
  const int runs = args->runs;
  QTemporaryDir root(QDir::tempPath() + QStringLiteral("/talvoren_bench_XXXXXX"));
  const QString r = root.path();
  AppPaths::setRoots(r + QStringLiteral("/support"), r + QStringLiteral("/documents"), r + QStringLiteral("/tmp"),
                     r + QStringLiteral("/config"));
  QDir().mkpath(r + QStringLiteral("/tmp"));
  const QByteArray cacheEnv = qgetenv("TALVOREN_BENCH_CACHE");
  const QString cache = cacheEnv.isEmpty() ? r + QStringLiteral("/cache") : QString::fromLocal8Bit(cacheEnv);
  const QString file = workspaceFile(cache, *size);

  auto db = AppDatabase::openAt(file, kPass);
  db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
  auto dao = std::make_shared<LibraryDao>(db);
  const double before = bench::residentMb();

  // Opening Records: the list (which starts the read of the text), then a
  // search as soon as the list is there.
  auto search = std::make_shared<SessionSearch>(dao);
  DatabaseWait wait(db);
  bench::StallMeter stall;
  wait.start();
  stall.start();
  const auto opened = SteadyClock::now();
  auto* list = new QFutureWatcher<size_t>();
  bool answered = false;
  double listMs = 0, answerMs = 0;
  QObject::connect(list, &QFutureWatcherBase::finished, [&] {
    listMs = msBetween(opened, SteadyClock::now());
    list->deleteLater();
    const quint64 seq = ++gSeq;
    search->announce(seq);
    auto* first = new QFutureWatcher<bool>();
    QObject::connect(first, &QFutureWatcherBase::finished, [&, first] {
      answerMs = msBetween(opened, SteadyClock::now());
      first->deleteLater();
      answered = true;
    });
    first->setFuture(db->thread().run(
        [search, seq] { return search->search(QStringLiteral("lighthousez"), seq).has_value(); }));
  });
  list->setFuture(db->thread().run([dao, search] {
    std::vector<SessionRow> rows = dao->completedSessions();
    search->listed(rows);
    search->loadInBackground();
    return rows.size();
  }));
  bench::runUntil([&] { return answered; }, 600000);
  bench::runUntil([&] { return search->held(); }, 600000);
  const double heldMs = msBetween(opened, SteadyClock::now());
  const double dbWait = wait.stop();
  const double openStall = stall.stop();
  std::printf("open   %-4s list %.0f ms, first search answered %.0f ms, text held %.0f ms after opening; a job "
              "posted to the database thread waited at most %.1f ms; main loop's longest stall %.1f ms | load %s\n",
              size->name, listMs, answerMs, heldMs, dbWait, openStall, loadAverage().toUtf8().constData());
  std::printf("memory %-4s text held: +%.0f MB resident, peak %.0f MB so far\n", size->name,
              bench::residentMb() - before, bench::peakResidentMb());
  std::fflush(stdout);

  const struct {
    const char* label;
    QString word;
  } words[] = {
      {"rare word", QStringLiteral("lighthouse")},   {"nowhere", QStringLiteral("lighthousez")},
      {"two letters", QStringLiteral("ze")},         {"one syllable", QStringLiteral("링")},
      {"two syllables", QStringLiteral("마음")},     {"Hangul nowhere", QStringLiteral("등대지기님")},
      {"wildcard", QStringLiteral("l_ght")},         {"two wildcards", QStringLiteral("l__ht")},
      {"% inside", QStringLiteral("lig%use")},
  };
  for (const auto& w : words) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(typeWord(*db, search, w.word));
    std::printf("typing %-4s %-15s last key %.1f ms (median of %d, worst %.1f) | load %s\n", size->name, w.label,
                median(ms), runs, *std::max_element(ms.begin(), ms.end()), loadAverage().toUtf8().constData());
    std::fflush(stdout);
  }

  {
    bench::StallMeter meter;
    meter.start();
    // As the window lets the workspace's search go: freed on a worker.
    runDetached([held = std::move(search)]() mutable { held.reset(); });
    bench::runFor(1000);
    std::printf("stall  %-4s the workspace's search let go: longest stall %.1f ms\n", size->name, meter.stop());
  }
  std::printf("memory %-4s peak resident %.0f MB\n", size->name, bench::peakResidentMb());
  std::fflush(stdout);
  db->close();
  AppPaths::resetRoots();
  return 0;
}
