// Assembling a 60-minute 16 kHz mono 16-bit recording (115,200,000 bytes of
// audio in 360 encrypted chunks of 10 seconds) for playback and for export,
// cold (no valid playback copy: every chunk is decrypted) and from the
// playback copy. Each run is paired with a plain copy of the same chunk bytes
// into one file (read, write, fsync, rename over the previous copy) made just
// before it; the counter "x_copy" is the median of the runs' ratios to their
// copies.
//
// The chunk files are read from the page cache: "cold" means that no valid
// playback copy exists, not that the disk is cold.

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>


#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "data/workspace/recording_exporter.h"
#include "platform/app_paths.h"
#include "support/phone_backup_builder.h"
#include "support/private_home.h"

using namespace talvoren;

namespace {

constexpr int kChunks = 360;
constexpr int kChunkBytes = 16000 * 2 * 10;  // 10 s of 16 kHz mono 16-bit

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  QString chunkDir;
  QByteArray key = QByteArray(32, '\x42');
  std::vector<RecordingChunk> rows;
  Session session;

  Fixture() {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoren_bench_XXXXXX");
    AppPaths::setRoots(dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp"),
                       dir->filePath("config"));
    chunkDir = dir->filePath("recordings/s1");
    QDir().mkpath(chunkDir);
    QDir().mkpath(dir->filePath("tmp"));
    QByteArray plain(kChunkBytes, '\0');
    for (int i = 0; i < kChunks; ++i) {
      for (int j = 0; j < kChunkBytes; ++j) plain[j] = static_cast<char>((i * 31 + j * 7) & 0xFF);
      const QString name = QStringLiteral("chunk_%1.enc").arg(i);
      writeFile(chunkDir + "/" + name, test::encryptChunk(key, plain));
      RecordingChunk r;
      r.id = i + 1;
      r.sessionId = "s1";
      r.seq = i;
      r.fileName = name;
      r.byteLength = kChunkBytes;
      rows.push_back(r);
    }
    session.id = "s1";
    session.status = "done";
    session.sampleRate = 16000;
    session.numChannels = 1;
    session.chunkDirPath = chunkDir;
    plainCopy();  // leaves the copy that each later copy replaces
  }

  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
  }

  // Every chunk file's bytes into one file beside an earlier copy, flushed
  // to disk and renamed over it (as the assembly replaces its WAV); seconds
  // taken.
  double plainCopy() const {
    const auto start = std::chrono::steady_clock::now();
    const QByteArray part = QFile::encodeName(dir->filePath("copy.bin.part"));
    const QByteArray out = QFile::encodeName(dir->filePath("copy.bin"));
    const int o = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(1 << 20);
    for (const RecordingChunk& r : rows) {
      const int in = ::open(QFile::encodeName(chunkDir + "/" + r.fileName).constData(), O_RDONLY);
      ssize_t n;
      while ((n = ::read(in, buf.data(), buf.size())) > 0)
        if (::write(o, buf.data(), static_cast<size_t>(n)) != n) std::abort();
      ::close(in);
    }
    ::fsync(o);
    ::close(o);
    if (::rename(part.constData(), out.constData()) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  QString play() const {
    return RecordingExporter::assembleWavToTemp(std::nullopt, rows, key, {}, session);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Each measured run is paired with a plain copy made just before it (outside
// the timing); "x_copy" is the median of the runs' ratios to their copies.
template <class Op>
void measure(benchmark::State& state, Op op) {
  Fixture& f = fixture();
  std::vector<double> ratios;
  for (auto _ : state) {
    state.PauseTiming();
    const double copy = f.plainCopy();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    op();
    ratios.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / copy);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_copy"] = ratios[ratios.size() / 2];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunks * int64_t(kChunkBytes));
}

void BM_PlainCopy(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) f.plainCopy();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunks * int64_t(kChunkBytes));
}

void BM_AssembleCold(benchmark::State& state) {
  Fixture& f = fixture();
  f.play();
  const QString sig = RecordingExporter::playbackFolder() + "/play_s1.wav.sig";
  // No valid playback copy: every chunk is decrypted again and the old WAV
  // replaced.
  measure(state, [&] {
    QFile::remove(sig);
    benchmark::DoNotOptimize(f.play());
  });
}

void BM_AssembleFromCache(benchmark::State& state) {
  Fixture& f = fixture();
  f.play();
  measure(state, [&] { benchmark::DoNotOptimize(f.play()); });
}

void BM_ExportCold(benchmark::State& state) {
  Fixture& f = fixture();
  QDir(RecordingExporter::playbackFolder()).removeRecursively();
  const QString target = f.dir->filePath("export.wav");
  measure(state, [&] {
    benchmark::DoNotOptimize(RecordingExporter::writeWavTo(std::nullopt, f.rows, f.key, target, f.session));
  });
}

void BM_ExportFromCache(benchmark::State& state) {
  Fixture& f = fixture();
  f.play();
  const QString target = f.dir->filePath("export.wav");
  measure(state, [&] {
    benchmark::DoNotOptimize(RecordingExporter::writeWavTo(std::nullopt, f.rows, f.key, target, f.session));
  });
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AssembleCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_AssembleFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ExportCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ExportFromCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
