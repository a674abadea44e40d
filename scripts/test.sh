#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#
# With --sanitize: builds the tests alone into build-sanitize/ with the
# address and undefined-behaviour sanitizers (any undefined behaviour stops the
# test that meets it; leaks are not checked) and runs every test there. It
# doubles the build, so CI leaves it out.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done
bash "$here/scripts/setup.sh"
if [ "$sanitize" = 1 ]; then
  build="${BUILD_DIR:-$here/build-sanitize}"
  BUILD_DIR="$build" CMAKE_EXTRA_ARGS="-DTALVOREN_SANITIZE=ON ${CMAKE_EXTRA_ARGS:-}" bash "$here/scripts/build.sh" talvoren_tests
  export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
else
  build="${BUILD_DIR:-$here/build}"
  bash "$here/scripts/build.sh"
fi
export QT_QPA_PLATFORM=offscreen
cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600
