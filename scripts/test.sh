#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test.
#
# With --sanitize: builds the tests alone into build-sanitize/ with the
# address and undefined-behaviour sanitizers and runs every test there. Any
# undefined behaviour stops the test that meets it; memory left unfreed when a
# test ends fails it (leaks wholly inside system libraries are listed, with the
# reason, in scripts/sanitizers/lsan.supp).
#
# With --tsan: builds the tests alone into build-tsan/ with the thread sanitizer
# and runs every test there; a data race or a lock taken in two orders fails the
# test. Qt, glib, mpv and cairo are not built with the sanitizer: what lies wholly
# inside them is silenced in scripts/sanitizers/tsan.supp.
#
# Each mode doubles the build or more, so CI leaves them out.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=plain
skip=
for arg in "$@"; do
  case "$arg" in
    --sanitize) mode=sanitize ;;
    --tsan) mode=tsan ;;
    *) echo "usage: $0 [--sanitize | --tsan]" >&2; exit 2 ;;
  esac
done
bash "$here/scripts/setup.sh"
supp="$here/scripts/sanitizers"
case "$mode" in
  sanitize)
    build="${BUILD_DIR:-$here/build-sanitize}"
    BUILD_DIR="$build" CMAKE_EXTRA_ARGS="-DTALVOREN_SANITIZE=ON ${CMAKE_EXTRA_ARGS:-}" bash "$here/scripts/build.sh" talvoren_tests
    # glib keeps freed small blocks for reuse; freed to the C library, a block
    # nobody frees shows as a leak.
    export G_SLICE=always-malloc
    export ASAN_OPTIONS="detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    ;;
  tsan)
    build="${BUILD_DIR:-$here/build-tsan}"
    BUILD_DIR="$build" CMAKE_EXTRA_ARGS="-DTALVOREN_TSAN=ON ${CMAKE_EXTRA_ARGS:-}" bash "$here/scripts/build.sh" talvoren_tests
    # A report makes the test's process end with 66 when it exits. What the
    # libraries built without the sanitizer allocate, free or copy through the
    # C library is theirs alone (ignore_noninstrumented_modules), as are their
    # other reads and writes, which it never sees. second_deadlock_stack shows
    # where both locks of a lock-order report were taken; die_after_fork=0 lets
    # a test start a tool as a child process.
    # glib hands its small blocks from thread to thread under locks of its
    # own; with the C library's allocator the sanitizer sees each block's reuse.
    export G_SLICE=always-malloc
    export TSAN_OPTIONS="suppressions=$supp/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:die_after_fork=0:print_suppressions=0${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
    # Left out of this mode alone: the sanitizer's build of this test crashes
    # inside the C++ runtime's unwinder (_Unwind_RaiseException, reading a
    # frame address gone wrong) as the editor's destructor catches what the
    # save it hands over throws; the sanitizer then aborts ("nested bug").
    # Nothing is reported about the program's own code, and the plain and
    # --sanitize runs keep the test.
    skip='^GenogramViewTest\.AnOnSaveThatThrowsCountsAsAFailedSave$'
    ;;
  plain)
    build="${BUILD_DIR:-$here/build}"
    bash "$here/scripts/build.sh"
    ;;
esac
export QT_QPA_PLATFORM=offscreen
cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 ${skip:+-E "$skip"}
