#pragma once

// Small measuring helpers the benchmarks share.

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace talvoren::bench {

// The wall time `work` takes, in milliseconds.
double timeMs(const std::function<void()>& work);

// The middle value (the upper one of an even count); 0 for none.
double median(std::vector<double> values);

// The process's peak resident memory ("VmHWM") and its resident memory now
// ("VmRSS") in MB, from /proc/self/status (Linux); -1 when unknown.
double peakResidentMb();
double residentMb();

// Runs the event loop for `ms` milliseconds.
void runFor(double ms);
// Runs the event loop until `done` answers true; false after `timeoutMs`.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 60000);

using SteadyClock = std::chrono::steady_clock;

// The machine's first `count` load averages (over 1, 5 and 15 minutes), as
// /proc/loadavg gives them; "?" when unknown.
QString loadAverage(int count = 3);

// The environment of a benchmark's child process: this one's, with the
// toolkit's runtime folder a private one made in `root`.
QProcessEnvironment childEnvironment(const QString& root);

double msBetween(SteadyClock::time_point a, SteadyClock::time_point b);

// A scale bench's workspace size: its name on the command line and its
// transcript segments.
struct ScaleSize {
  const char* name;
  qint64 segments;
};
// The size and the number of runs asked for by "SIZE [--runs N]", SIZE one of
// 300k, 1m, 3m and 6m (runs: 3 unless said); none, with the usage printed
// for `program`, when no size is given.
struct ScaleArgs {
  ScaleSize size;
  int runs = 3;
};
std::optional<ScaleArgs> scaleArgs(int argc, char** argv, const char* program);

// The ticks of a precise 5 ms timer on the UI thread, kept as they come, so
// that the stall after a chosen moment can be read once the work is done.
class TickLog {
 public:
  static constexpr int kIntervalMs = 5;
  TickLog();
  void start();
  void stop();
  // The longest time beyond the interval that the event loop went without a
  // tick after `from`; with `until`, the wait from the last tick to it counts
  // too. Never below 0.
  double longestStallAfter(SteadyClock::time_point from,
                           std::optional<SteadyClock::time_point> until = std::nullopt) const;

 private:
  QTimer timer_;
  std::vector<SteadyClock::time_point> ticks_;
};

// The longest gap between two ticks of a 5 ms timer on the UI thread, in
// milliseconds: how long the event loop was kept from running.
class StallMeter {
 public:
  StallMeter();
  void start();
  // The longest gap since start().
  double stop();

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  double longest_ = 0;
};

}  // namespace talvoren::bench
