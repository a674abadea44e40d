#pragma once

// The main of a benchmark that needs nothing of its own before its runs.

namespace talvoren::bench {

// Runs the registered benchmarks with the user's folders pointed at a private
// home ("support/private_home.h"); answers the exit code.
int runBenchmarks(int argc, char** argv);

}  // namespace talvoren::bench
