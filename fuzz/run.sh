#!/usr/bin/env bash
# Builds the `fuzz` preset and runs a fuzzer for a bounded time (seconds,
# default 60): the reader's (target `reader`, the default) on a copy of the
# seed corpus and the kept regression inputs, or the coverage tools' index
# parsing (target `index`) on the sample indexes; the seeds are never
# written. Any finding fails the run: a
# crash, a sanitizer report, a broken harness invariant, a unit over 5 s or
# 2 GiB, and also a unit slower than 1 s. Findings are kept in
# build/fuzz/findings/ for minimizing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
target=${2:-reader}
case $target in
  reader) seeds=(fuzz/corpus/* fuzz/regressions/*) dict=(-dict=fuzz/cdf.dict) ;;
  index) seeds=(samples/index/*) dict=() ;;
  *) echo "usage: run.sh [SECONDS] [reader|index]" >&2; exit 2 ;;
esac

KIT_WITH_CLANG=1 bash scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "fuzz_$target"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
cp "${seeds[@]}" "$work/corpus/" 2>/dev/null || true

status=0
build/fuzz/fuzz/"fuzz_$target" "${dict[@]}" -max_total_time="$seconds" -timeout=5 \
  -rss_limit_mb=2048 -report_slow_units=1 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" 2>"$work/log" || status=$?
grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units)' "$work/log" || true

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  tail -n 60 "$work/log" >&2
  mkdir -p build/fuzz/findings
  cp "$work/findings/"* build/fuzz/findings/ 2>/dev/null || true
  echo "fuzz: findings kept in build/fuzz/findings/: $(find "$work/findings" -type f -printf '%f ')" >&2
  exit 1
fi
echo "fuzz: $target: no findings in ${seconds} s"
