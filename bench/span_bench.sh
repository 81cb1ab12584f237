#!/bin/bash
# spangaps and spanplot on a million-line cdfspan index beside `LC_ALL=C sort` on the same file:
# ordering the lines is the heart of finding gaps, so sort is the yardstick for spangaps, and
# spangaps (which reads and orders the same lines) is the one for spanplot.
#
# Usage: span_bench.sh SPANGAPS SPANPLOT INDEX_MAKE [RUNS [LINES [PRODUCTS]]]
#
# INDEX_MAKE writes the index (LINES lines, default 1,000,000: about 107 MB; 10,000,000 need about
# 1.1 GB, and as much again for sort's temporary files) into a temporary directory: one data set,
# or PRODUCTS overlapping products in one index (200: every file overlaps, and spangaps' report
# is larger than the index). After a warm-up run of each command, which also puts the index in
# the page cache, the three take turns, RUNS runs each (default 7), output sent to /dev/null,
# and the best, median and worst wall times are reported with the ratios spangaps/sort and
# spanplot/sort (target at most 1.5 each). With GNU time installed as /usr/bin/time, one more
# run of each reports its peak resident memory (target: no more than sort's).
set -euo pipefail

usage='usage: span_bench.sh SPANGAPS SPANPLOT INDEX_MAKE [RUNS [LINES [PRODUCTS]]]'
gaps=${1:?$usage}
plot=${2:?$usage}
make=${3:?$usage}
runs=${4:-7}
lines=${5:-1000000}
products=${6:-1}
for b in "$gaps" "$plot" "$make"; do [[ -x $b ]] || { echo "not executable: $b" >&2; exit 1; }; done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/span_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
index=$tmp/index
"$make" "$index" "$lines" "$products"

# Both tools exit with 1 when a line is not an index line; only a crash (status above 1) stops
# the benchmark.
run() { "$@" >/dev/null 2>&1 || (($? == 1)); }
sort_index() { LC_ALL=C sort "$index"; }

run sort_index
run "$gaps" "$index"
run "$plot" "$index"
t_sort=() t_gaps=() t_plot=()
for ((r = 0; r < runs; r++)); do
  t0=${EPOCHREALTIME/[.,]/}
  run sort_index
  t1=${EPOCHREALTIME/[.,]/}
  run "$gaps" "$index"
  t2=${EPOCHREALTIME/[.,]/}
  run "$plot" "$index"
  t3=${EPOCHREALTIME/[.,]/}
  t_sort+=($((t1 - t0)))
  t_gaps+=($((t2 - t1)))
  t_plot+=($((t3 - t2)))
done

# Prints the best, the median and the worst of the numbers given (microseconds).
spread() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }'; }
read -r sb sm sw <<<"$(spread "${t_sort[@]}")"
read -r gb gm gw <<<"$(spread "${t_gaps[@]}")"
read -r pb pm pw <<<"$(spread "${t_plot[@]}")"
echo "$(wc -l <"$index") lines, $products product(s), $(du -m "$index" | cut -f1) MB, $runs runs each; milliseconds"
awk -v sb="$sb" -v sm="$sm" -v sw="$sw" -v gb="$gb" -v gm="$gm" -v gw="$gw" \
  -v pb="$pb" -v pm="$pm" -v pw="$pw" 'BEGIN {
  printf "%-18s %8s %8s %8s\n", "", "best", "median", "worst"
  printf "%-18s %8.1f %8.1f %8.1f\n", "sort", sb / 1000, sm / 1000, sw / 1000
  printf "%-18s %8.1f %8.1f %8.1f\n", "spangaps", gb / 1000, gm / 1000, gw / 1000
  printf "%-18s %8.1f %8.1f %8.1f\n", "spanplot", pb / 1000, pm / 1000, pw / 1000
  printf "%-18s %8.2f %8.2f %8.2f  (target <= 1.5)\n", "spangaps/sort", gb / sb, gm / sm, gw / sw
  printf "%-18s %8.2f %8.2f %8.2f  (target <= 1.5)\n", "spanplot/sort", pb / sb, pm / sm, pw / sw
}'

if ! /usr/bin/time --version 2>&1 | grep -q GNU; then
  echo "(GNU time not installed as /usr/bin/time: no peak memory)"
  exit 0
fi
# Prints the peak resident memory in MB of one run of "$@".
peak() {
  /usr/bin/time -f %M -o "$tmp/rss" "$@" >/dev/null 2>&1 || (($? == 1))
  awk 'END { printf "%.1f", $1 / 1024 }' "$tmp/rss"
}
echo
echo "peak resident memory, MB"
printf '%-18s %8s\n' sort "$(LC_ALL=C peak sort "$index")" spangaps "$(peak "$gaps" "$index")" \
  spanplot "$(peak "$plot" "$index")"
