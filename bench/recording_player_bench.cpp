// The recording player on the real engine (libmpv, audio output "null").
//
// First play: a 60-minute 16 kHz mono 16-bit recording (360 encrypted chunks
// of 10 seconds in a session folder), from the press of play to the engine
// reporting playback, cold (no playback copy: every chunk is decrypted) and
// from the playback copy. The loader assembles on a worker, as the session
// detail's does. Each run is paired with RecordingExporter::assembleWavToTemp
// alone, made just before it in the same state of the cache; "x_assemble" is
// the median of the runs' ratios to it. "stall_ms" is the longest gap between
// the ticks of a 1 ms timer on the user-interface thread during any run
// (press to playback); "BM_IdleLoopStall" gives the same meter's floor on an
// idle loop under the machine's current load.
//
// Output gain: a known tone played at slider values 100, 150 and 300 through
// mpv's "pcm" output into a WAV file; peak and RMS of the output over those
// of the input, measured over the second half of the file (the volume is set
// just after the file opens); "expected" is the slider's linear gain. The
// "300, default ceiling" run sets the engine's raw, cubic volume to 300
// without raising "volume-max" first, to show what the ceiling does.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>


#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "data/workspace/recording_exporter.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "platform/media_engine.h"
#include "screens/records/recording_player.h"
#include "support/phone_backup_builder.h"
#include "support/private_home.h"
#include "support/wav_levels.h"

using namespace talvoren;
using talvoren::test::WavLevels;
using talvoren::test::wavLevels;
using talvoren::test::wavSecondHalf;

namespace {

constexpr int kRate = 16000;
constexpr int kChunks = 360;
constexpr int kChunkBytes = kRate * 2 * 10;  // 10 s of 16-bit mono

// `samples` of a 440 Hz tone at `amplitude` (of full scale), 16-bit LE.
QByteArray tone(qint64 samples, double amplitude) {
  QByteArray pcm(static_cast<qsizetype>(samples * 2), '\0');
  for (qint64 i = 0; i < samples; ++i) {
    const auto v = static_cast<qint16>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / kRate)));
    qToLittleEndian(v, pcm.data() + 2 * i);
  }
  return pcm;
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) std::abort();
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir;
  QByteArray key = QByteArray(32, '\x42');
  std::vector<RecordingChunk> rows;
  Session session;

  Fixture() {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/talvoren_bench_XXXXXX");
    AppPaths::setRoots(dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp"),
                       dir->filePath("config"));
    const QString chunkDir = dir->filePath("recordings/s1");
    QDir().mkpath(chunkDir);
    QDir().mkpath(dir->filePath("tmp"));
    const QByteArray plain = tone(kChunkBytes / 2, 0.2);
    for (int i = 0; i < kChunks; ++i) {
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
    session.durationMs = 60LL * 60 * 1000;
    session.sampleRate = kRate;
    session.numChannels = 1;
    session.chunkDirPath = chunkDir;
  }

  QString assemble() const { return RecordingExporter::assembleWavToTemp(std::nullopt, rows, key, {}, session); }
  void dropCache() const { QFile::remove(RecordingExporter::playbackFolder() + "/play_s1.wav.sig"); }

  // The session detail's loader: the assembly on a worker.
  RecordingPlayer::Loader loader(QObject* context) const {
    return [this, context](auto done, auto failed) {
      runAsync(
          context, [this] { return assemble(); }, [done](const QString& path) { done(path); },
          [failed](const std::exception_ptr& e) { failed(exceptionText(e)); });
    };
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

double secondsSince(const QElapsedTimer& clock) { return static_cast<double>(clock.nsecsElapsed()) / 1e9; }

// The largest gap between the ticks of a 1 ms timer while it runs.
class StallMeter {
 public:
  StallMeter() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
  }
  void start() {
    clock_.start();
    last_ = 0;
    timer_.start();
  }
  // Counts the gap up to now as well.
  double stopMs() {
    timer_.stop();
    longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
    return static_cast<double>(longest_) / 1e6;
  }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

void firstPlay(benchmark::State& state, bool cold) {
  Fixture& f = fixture();
  f.assemble();  // a valid playback copy for the cached runs
  std::vector<double> ratios, plays, assemblies;
  double stall = 0;
  for (auto _ : state) {
    if (cold) f.dropCache();
    QElapsedTimer clock;
    clock.start();
    benchmark::DoNotOptimize(f.assemble());
    const double alone = secondsSince(clock);
    if (cold) f.dropCache();

    QObject context;
    RecordingPlayer player(f.loader(&context), f.session.durationMs);
    StallMeter meter;
    meter.start();
    clock.restart();
    player.toggle();
    while (!player.isPlaying() && player.errorText().isEmpty() && clock.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double play = secondsSince(clock);
    stall = std::max(stall, meter.stopMs());
    if (!player.isPlaying()) {
      state.SkipWithError(("no playback: " + player.errorText()).toUtf8().constData());
      break;
    }
    state.SetIterationTime(play);
    ratios.push_back(play / alone);
    plays.push_back(play * 1000);
    assemblies.push_back(alone * 1000);
    player.dispose();
  }
  if (ratios.empty()) return;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["x_assemble"] = median(ratios);
  state.counters["play_ms"] = median(plays);
  state.counters["assemble_ms"] = median(assemblies);
  state.counters["stall_ms"] = stall;
}

// The same meter over an idle loop for as long as a cold first play takes:
// the floor that the machine's load puts under "stall_ms".
void BM_IdleLoopStall(benchmark::State& state) {
  double stall = 0;
  for (auto _ : state) {
    StallMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    stall = std::max(stall, meter.stopMs());
  }
  state.counters["stall_ms"] = stall;
}

void BM_FirstPlayCold(benchmark::State& state) { firstPlay(state, true); }
void BM_FirstPlayCached(benchmark::State& state) { firstPlay(state, false); }

// --- output gain -----------------------------------------------------------

void outputGain(benchmark::State& state, int volume, bool raiseCeiling) {
  Fixture& f = fixture();
  constexpr double kAmplitude = 0.03;  // 27 times this still fits
  const QString input = f.dir->filePath("gain_in.wav");
  const QByteArray pcm = tone(kRate * 3, kAmplitude);
  writeFile(input, RecordingExporter::wavHeader(pcm.size(), kRate, 1) + pcm);
  const WavLevels in = wavLevels(wavSecondHalf(readFile(input)));

  WavLevels out;
  for (auto _ : state) {
    const QString output = f.dir->filePath(QStringLiteral("gain_out_%1.wav").arg(volume));
    QFile::remove(output);
    const MediaPlayer::EngineOptions options{{"ao", "pcm"}, {"ao-pcm-file", output}};
    bool ended = false;
    if (raiseCeiling) {
      RecordingPlayer player([&](auto done, auto) { done(input); }, 0, nullptr,
                             [&] { return MediaPlayer::createWithOptions(options); });
      player.setVolumeValue(volume);
      QObject::connect(player.engine(), &MediaPlayer::completedChanged, [&](bool c) { ended = ended || c; });
      player.toggle();
      QElapsedTimer clock;
      clock.start();
      while (!ended && player.errorText().isEmpty() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (!player.errorText().isEmpty()) state.SkipWithError(player.errorText().toUtf8().constData());
      player.dispose();  // the pcm output finishes its file
    } else {
      auto engine = MediaPlayer::createWithOptions(options);
      engine->setRawProperty("volume", QString::number(volume));
      QObject::connect(engine.get(), &MediaPlayer::completedChanged, [&](bool c) { ended = ended || c; });
      engine->open(input);
      QElapsedTimer clock;
      clock.start();
      while (!ended && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      engine.reset();
    }
    const std::vector<double> samples = wavSecondHalf(readFile(output));
    if (samples.empty()) {
      state.SkipWithError("the pcm output wrote no readable WAV");
      break;
    }
    out = wavLevels(samples);
  }
  state.counters["peak_ratio"] = out.peak / in.peak;
  state.counters["rms_ratio"] = out.rms / in.rms;
  // The player's slider is a linear gain; the raw engine volume is cubic.
  state.counters["expected"] = raiseCeiling ? volume / 100.0 : std::pow(volume / 100.0, 3);
  state.counters["clipped"] = out.peak >= 0.999 ? 1 : 0;
}

BENCHMARK(BM_IdleLoopStall)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FirstPlayCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_FirstPlayCached)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK_CAPTURE(outputGain, volume_100, 100, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(outputGain, volume_150, 150, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(outputGain, volume_300, 300, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(outputGain, volume_300_default_ceiling, 300, false)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const talvoren::test::PrivateHome home;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MediaEngine::ensureInitialized(QStringLiteral("null"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AppPaths::resetRoots();
  return 0;
}
