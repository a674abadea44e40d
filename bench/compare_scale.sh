#!/usr/bin/env bash
# Before and after in one run: the scale benchmarks of two builds, run one
# after the other at each size, plainly and pinned to two cores
# (taskset -c 0,1), then one table of the medians with the machine's load
# at each run's start. Figures drift on a shared machine; alternating the
# two builds run by run puts the drift on both.
#
#   bench/compare_scale.sh BEFORE_BUILD AFTER_BUILD [SIZES] [RUNS]
#
# BEFORE_BUILD and AFTER_BUILD are build folders; each bench/NAME found in
# both is compared: records_window_bench (one figure line per run, see its
# header), records_scale_bench (open, typing, stall and memory) and
# workspace_scale_bench (its counters, one size per filter). SIZES defaults
# to "300k 1m 3m", RUNS to 3; $BENCHES narrows the benches compared. The cached workspaces are kept in
# $TALVOREN_BENCH_CACHE (default /tmp/talvoren_scale_cache). Raw lines go to
# $OUT (default a new temporary folder), the table to standard output.
set -euo pipefail

before=${1:?usage: compare_scale.sh BEFORE_BUILD AFTER_BUILD [SIZES] [RUNS]}
after=${2:?usage: compare_scale.sh BEFORE_BUILD AFTER_BUILD [SIZES] [RUNS]}
sizes=${3:-300k 1m 3m}
runs=${4:-3}
export TALVOREN_BENCH_CACHE=${TALVOREN_BENCH_CACHE:-/tmp/talvoren_scale_cache}
mkdir -p "$TALVOREN_BENCH_CACHE"
out=${OUT:-$(mktemp -d /tmp/compare_scale_XXXXXX)}
mkdir -p "$out"
rows="$out/rows.tsv"  # bench, size, mode, build, figure, value, load
: >"$rows"

lines_of() {
  case "$1" in
    300k) echo 300000 ;; 1m) echo 1000000 ;; 3m) echo 3000000 ;; 6m) echo 6000000 ;;
    *) echo "unknown size $1" >&2; exit 2 ;;
  esac
}

load() { cut -d' ' -f1 /proc/loadavg; }

# One run of bench $1 of build $2 at size $3 in mode $4; its figures as rows.
run_one() {
  local bench=$1 build=$2 size=$3 mode=$4 label=$5
  local exe="$build/bench/$bench" prefix=() log
  [[ $mode == pinned ]] && prefix=(taskset -c 0,1)
  log="$out/${bench}_${size}_${mode}_${label}_$(date +%s%N).log"
  local at
  at=$(load)
  case "$bench" in
    records_window_bench)
      "${prefix[@]}" "$exe" "$size" --runs 1 >"$log" 2>"$log.err" || { echo "failed: $log" >&2; return 0; }
      awk -v b="$bench" -v s="$size" -v m="$mode" -v l="$label" -v at="$at" \
        '$1 == "window" { print b "\t" s "\t" m "\t" l "\t" $3 "\t" $5 "\t" at }' "$log" >>"$rows"
      ;;
    records_scale_bench)
      "${prefix[@]}" "$exe" "$size" --runs 3 >"$log" 2>"$log.err" || { echo "failed: $log" >&2; return 0; }
      {
        sed -nE 's/^open .*first search answered ([0-9.]+) ms, text held ([0-9.]+) ms.*waited at most ([0-9.]+) ms; main loop.s longest stall ([0-9.]+) ms.*/first_answer_ms \1\nheld_ms \2\ndb_thread_wait_ms \3\nstall_open_ms \4/p' "$log"
        sed -nE 's/^typing +[^ ]+ +(.+[^ ]) +last key ([0-9.]+) ms.*/key_\1_ms \2/p' "$log" | sed 's/ /_/; s/ /_/; s/_\([0-9.]*\)$/ \1/'
        sed -nE 's/^stall .*longest stall ([0-9.]+) ms/stall_let_go_ms \1/p' "$log"
        sed -nE 's/^memory .*peak resident ([0-9.]+) MB/peak_mb \1/p' "$log"
      } | awk -v b="$bench" -v s="$size" -v m="$mode" -v l="$label" -v at="$at" \
        'NF == 2 { print b "\t" s "\t" m "\t" l "\t" $1 "\t" $2 "\t" at }' >>"$rows"
      ;;
    workspace_scale_bench)
      "${prefix[@]}" "$exe" --benchmark_filter="/$(lines_of "$size")(/|\$)" --benchmark_format=json \
        --benchmark_out="$log.json" >"$log" 2>"$log.err" || { echo "failed: $log" >&2; return 0; }
      python3 - "$log.json" "$bench" "$size" "$mode" "$label" "$at" >>"$rows" <<'EOF'
import json, sys
path, bench, size, mode, label, at = sys.argv[1:]
skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "family_index", "per_family_instance_index", "aggregate_name"}
for b in json.load(open(path)).get("benchmarks", []):
    name = b["name"].split("/")[0].removeprefix("BM_")
    variant = "/".join(b["name"].split("/")[2:3])
    for key, value in b.items():
        if key not in skip and isinstance(value, (int, float)):
            fig = f"{name}{'/' + variant if variant else ''}.{key}"
            print(f"{bench}\t{size}\t{mode}\t{label}\t{fig}\t{value:.1f}\t{at}")
EOF
      ;;
  esac
}

benches=()
for b in ${BENCHES:-records_window_bench records_scale_bench workspace_scale_bench}; do
  if [[ -x $before/bench/$b && -x $after/bench/$b ]]; then benches+=("$b"); else echo "skipping $b: not in both builds" >&2; fi
done

for size in $sizes; do
  for mode in plain pinned; do
    for bench in "${benches[@]}"; do
      # records_scale_bench and workspace_scale_bench take their medians
      # themselves: one run each of them per build.
      n=$runs
      [[ $bench != records_window_bench ]] && n=1
      for ((i = 0; i < n; ++i)); do
        echo "$(date +%T) $bench $size $mode run $((i + 1))/$n" >&2
        run_one "$bench" "$before" "$size" "$mode" before
        run_one "$bench" "$after" "$size" "$mode" after
      done
    done
  done
done

# The table: per bench, size, figure and mode, the median before and after,
# each with the loads of its runs.
python3 - "$rows" <<'EOF'
import collections, statistics, sys
data = collections.defaultdict(lambda: {"before": [], "after": []})
order = []
for line in open(sys.argv[1]):
    bench, size, mode, build, fig, value, load = line.rstrip("\n").split("\t")
    key = (bench, size, fig, mode)
    if key not in data:
        order.append(key)
    data[key][build].append((float(value), load))

def cell(runs):
    if not runs:
        return "-", ""
    values = sorted(v for v, _ in runs)
    return f"{statistics.median_high(values):.1f}", " ".join(l for _, l in runs)

print(f"{'bench':<22} {'size':<5} {'figure':<34} {'mode':<7} {'before':>10} {'after':>10}  load before | after")
for key in order:
    bench, size, fig, mode = key
    b, bl = cell(data[key]["before"])
    a, al = cell(data[key]["after"])
    print(f"{bench:<22} {size:<5} {fig:<34} {mode:<7} {b:>10} {a:>10}  {bl} | {al}")
EOF
echo "raw figures: $rows" >&2
