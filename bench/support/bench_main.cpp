/*
 * Shared benchmark main: the PrivateHome object lasts through initialization, every run and
 * shutdown.
 */
#include "support/bench_main.h"

#include <benchmark/benchmark.h>

#include "support/private_home.h"

namespace talvoren::bench {

int runBenchmarks(int argc, char** argv) {
  const test::PrivateHome home;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace talvoren::bench
