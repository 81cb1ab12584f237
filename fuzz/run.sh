#!/usr/bin/env bash
# Builds the `fuzz` preset and runs the reader fuzzer for a bounded time
# (seconds, default 60) on a copy of the seed corpus and the kept regression
# inputs; fuzz/corpus itself is never written. Any finding fails the run: a
# crash, a sanitizer report, a broken harness invariant, a unit over 5 s or
# 2 GiB, and also a unit slower than 1 s. Findings are kept in
# build/fuzz/findings/ for minimizing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

KIT_WITH_CLANG=1 bash scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target fuzz_reader

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/findings"
cp fuzz/corpus/* "$work/corpus/"
cp fuzz/regressions/* "$work/corpus/" 2>/dev/null || true

status=0
build/fuzz/fuzz/fuzz_reader -dict=fuzz/cdf.dict -max_total_time="$seconds" -timeout=5 \
  -rss_limit_mb=2048 -report_slow_units=1 -print_final_stats=1 \
  -artifact_prefix="$work/findings/" "$work/corpus" 2>"$work/log" || status=$?
grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units)' "$work/log" || true

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
  tail -n 60 "$work/log" >&2
  mkdir -p build/fuzz/findings
  cp "$work/findings/"* build/fuzz/findings/ 2>/dev/null || true
  echo "fuzz: findings kept in build/fuzz/findings/: $(ls "$work/findings" | tr '\n' ' ')" >&2
  exit 1
fi
echo "fuzz: no findings in ${seconds} s"
