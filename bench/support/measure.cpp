/*
 * Measuring helpers for the benchmarks: timing, medians, memory read from /proc, event-loop
 * pumping with timeouts, a child environment, and two timer-driven detectors of UI-thread stalls.
 * TickLog records every tick and works out the stall later for any window, while StallMeter keeps
 * only the longest gap between ticks as it runs. Both timers fire only while the event loop is
 * being pumped, by exec, runFor or runUntil.
 */
#include "support/measure.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvoren::bench {

namespace {
// Takes the first number after the key, in kB, and divides by 1024; "VmRSS: 123456 kB" gives about
// 120.6. Returns -1 when the file or field is missing.
double statusMb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray key(field);
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
  return -1;
}
}  // namespace

double timeMs(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this takes the upper of the two middle values, not their average; an empty
  // vector gives 0.
  return values.empty() ? 0 : values[values.size() / 2];
}

double peakResidentMb() { return statusMb("VmHWM:"); }
double residentMb() { return statusMb("VmRSS:"); }

void runFor(double ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// done is checked before any pumping, so a condition already true returns at once; returns false
// only after more than timeoutMs.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

QString loadAverage(int count) {
  QFile f(QStringLiteral("/proc/loadavg"));
  if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  // Keeps the first count space-separated fields; 3 gives the 1, 5 and 15 minute averages.
  return QString::fromLatin1(f.readAll()).section(u' ', 0, count - 1);
}

QProcessEnvironment childEnvironment(const QString& root) {
  const QString runtime = root + QStringLiteral("/runtime");
  QDir().mkpath(runtime);
  // Owner-only access, as the XDG base directory rules expect for XDG_RUNTIME_DIR.
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  return env;
}

double msBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TickLog::TickLog() {
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { ticks_.push_back(SteadyClock::now()); });
}

void TickLog::start() { timer_.start(kIntervalMs); }

void TickLog::stop() { timer_.stop(); }

double TickLog::longestStallAfter(SteadyClock::time_point from, std::optional<SteadyClock::time_point> until) const {
  double worst = 0;
  SteadyClock::time_point previous = from;
  for (const auto& t : ticks_) {
    // Ticks at or before from are skipped, and the first gap is measured from from itself, so a
    // delay before the first tick still counts.
    if (t <= from) continue;
    worst = std::max(worst, msBetween(previous, t) - kIntervalMs);
    previous = t;
  }
  // Counts the time since the last tick, so a stall still going on at until is seen.
  if (until) worst = std::max(worst, msBetween(previous, *until) - kIntervalMs);
  return std::max(worst, 0.0);
}

StallMeter::StallMeter() {
  timer_.setInterval(5);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    // Holds the raw gap, not less the interval. After start the clock is invalid, so the first
    // tick only starts it.
    if (clock_.isValid()) longest_ = std::max(longest_, static_cast<double>(clock_.nsecsElapsed()) / 1e6);
    clock_.restart();
  });
}

void StallMeter::start() {
  longest_ = 0;
  clock_.invalidate();
  timer_.start();
}

double StallMeter::stop() {
  timer_.stop();
  return longest_;
}

std::optional<ScaleArgs> scaleArgs(int argc, char** argv, const char* program) {
  static constexpr ScaleSize kSizes[] = {{"300k", 300000}, {"1m", 1000000}, {"3m", 3000000}, {"6m", 6000000}};
  std::optional<ScaleSize> size;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    for (const ScaleSize& s : kSizes)
      if (std::strcmp(argv[i], s.name) == 0) size = s;
    // The value after --runs is still checked as a size name. A non-number gives 0, which becomes
    // 1, and a later size name wins.
    if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  if (!size) {
    std::fprintf(stderr, "usage: %s 300k|1m|3m|6m [--runs N]\n", program);
    return std::nullopt;
  }
  return ScaleArgs{*size, runs};
}

}  // namespace talvoren::bench
