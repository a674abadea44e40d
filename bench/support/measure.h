#pragma once

// Small measuring helpers the benchmarks share.

#include <functional>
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

}  // namespace talvoren::bench
