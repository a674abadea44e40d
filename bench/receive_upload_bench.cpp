// One "/recv" upload of the phone's backup over loopback into a running
// WirelessReceiver: the 4-byte length, the encrypted keys header and a zip
// of 50 or 500 MiB, sent with a Content-Length from a file in the page cache
// by a sender thread, while this thread runs the event loop as the window
// would. Each upload is paired with a plain copy of the same bytes made just
// before it (read the source file, write a new file, fsync, as the server
// writes its received file); "x_copy" is the median ratio of upload to copy.
//
// Counters: "x_copy"; "peak_rss_MiB", how far the process's peak resident
// memory rose above its size before the upload (the high-water mark is
// reset before each run), which must not grow with the upload's size;
// "ui_stall_ms", the longest gap beyond 5 ms between the ticks of a 5 ms
// timer on the receiver's thread while the upload ran.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "data/link/receive_server.h"
#include "platform/app_paths.h"
#include "platform/folder_handle.h"
#include "support/phone_backup_builder.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QByteArray kKeysJson = R"({"db_passphrase":"phone-pass-7Qh3k9LwXr2mZp1s","file_key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";

qint64 statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return 0;
}

void resetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void writeAllOrDie(int fd, const char* data, qint64 n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, static_cast<size_t>(n));
    if (w <= 0) std::abort();
    data += w;
    n -= w;
  }
}

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<WirelessReceiver> receiver;
  QByteArray key;
  int port = 0;
  std::atomic<int> received{0};
  QString lastPath;

  Fixture() {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoren_bench_XXXXXX");
    AppPaths::setRoots(dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp"),
                       dir->filePath("config"));
    QDir().mkpath(dir->filePath("tmp"));
    WirelessReceiverOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    o.localAddresses = [] { return QStringList{"192.168.0.7"}; };
    receiver = std::make_unique<WirelessReceiver>(
        [this](const QString& path, std::shared_ptr<ReceivedKeys> keys) {
          keys->clear();
          lastPath = path;
          ++received;
        },
        o);
    receiver->start();
    port = receiver->port();
    key = PairingIdentityStore::load().key;
  }

  QString source(qint64 mib) const { return dir->filePath(QString("source_%1.bin").arg(mib)); }

  void makeSource(qint64 mib) const {
    if (QFile::exists(source(mib))) return;
    const int fd = ::open(QFile::encodeName(source(mib)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> piece(kMiB);
    for (qint64 i = 0; i < mib; ++i) {
      for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
      writeAllOrDie(fd, piece.data(), kMiB);
    }
    ::close(fd);
  }

  // Seconds taken to copy the source into a new file and sync it.
  double plainCopy(qint64 mib) const {
    const auto start = std::chrono::steady_clock::now();
    const QByteArray out = QFile::encodeName(dir->filePath("copy.bin"));
    const int in = ::open(QFile::encodeName(source(mib)).constData(), O_RDONLY);
    const int o = ::open(out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(kMiB);
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0) writeAllOrDie(o, buf.data(), n);
    ::fsync(o);
    ::close(o);
    ::close(in);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::unlink(out.constData());
    return s;
  }

  // Sends the whole upload on this thread; the answer's status line.
  std::string send(qint64 mib) const {
    const QByteArray header = test::encryptChunk(key, kKeysJson);
    const qint64 zipLength = mib * kMiB;
    const qint64 total = 4 + header.size() + zipLength;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    const std::string head = "POST /recv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(total) +
                             "\r\n\r\n";
    writeAllOrDie(s, head.data(), static_cast<qint64>(head.size()));
    const unsigned char n[4] = {static_cast<unsigned char>(header.size() >> 24),
                                static_cast<unsigned char>(header.size() >> 16),
                                static_cast<unsigned char>(header.size() >> 8),
                                static_cast<unsigned char>(header.size())};
    writeAllOrDie(s, reinterpret_cast<const char*>(n), 4);
    writeAllOrDie(s, header.constData(), header.size());
    const int in = ::open(QFile::encodeName(source(mib)).constData(), O_RDONLY);
    std::vector<char> buf(kMiB);
    ssize_t r;
    while ((r = ::read(in, buf.data(), buf.size())) > 0) writeAllOrDie(s, buf.data(), r);
    ::close(in);
    char answer[256] = {};
    const ssize_t got = ::recv(s, answer, sizeof answer - 1, 0);
    ::close(s);
    const std::string text(answer, got > 0 ? static_cast<size_t>(got) : 0);
    return text.substr(0, text.find("\r\n"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_RecvUpload(benchmark::State& state) {
  Fixture& f = fixture();
  const qint64 mib = state.range(0);
  f.makeSource(mib);
  std::vector<double> ratios;
  double peakMiB = 0;
  double stallMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double copy = f.plainCopy(mib);
    const int before = f.received.load();
    const qint64 rssBefore = statusKb("VmRSS");
    resetPeakRss();
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> sent{false};
    std::string status;
    std::thread sender([&] {
      status = f.send(mib);
      sent = true;
    });
    QEventLoop loop;
    QTimer tick;
    QElapsedTimer since;
    since.start();
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      worst = std::max(worst, since.elapsed());
      since.restart();
      if (sent && f.received.load() > before) loop.quit();
    });
    tick.start(5);
    loop.exec();
    sender.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    if (status != "HTTP/1.1 200 OK") state.SkipWithError(("upload answered: " + status).c_str());
    ratios.push_back(seconds / copy);
    peakMiB = std::max(peakMiB, double(statusKb("VmHWM") - rssBefore) / 1024.0);
    stallMs = std::max(stallMs, double(std::max<qint64>(0, worst - 5)));
    QFile::remove(f.lastPath);
    state.ResumeTiming();
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_copy"] = ratios[ratios.size() / 2];
  state.counters["peak_rss_MiB"] = peakMiB;
  state.counters["ui_stall_ms"] = stallMs;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mib * kMiB);
}

void BM_PlainCopy(benchmark::State& state) {
  Fixture& f = fixture();
  const qint64 mib = state.range(0);
  f.makeSource(mib);
  for (auto _ : state) f.plainCopy(mib);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * mib * kMiB);
}

BENCHMARK(BM_PlainCopy)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecvUpload)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RecvUpload)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  fixture().receiver->stop();
  fixture().receiver->waitUntilIdle(30000);
  return 0;
}
