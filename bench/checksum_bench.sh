#!/bin/bash
# cdfspan on a batch of checksummed CDF files beside md5sum on the same files: verifying the
# checksum reads every byte, so md5sum is the floor.
#
# Usage: checksum_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [RUNS]
#
# The batch: 300 copies of the checksummed fixture (9 KB), 40 files of 3 MB (kept whole in
# memory once read) and 4 of 12 MB (read in pieces), made by cdf_make, 174 MB in all. Both
# programs read the whole batch in one run with their output sent to /dev/null, after a warm-up
# run that puts the files in the page cache; they take turns, RUNS runs each (default 11), and
# the best and median wall times are reported with their ratio.
set -euo pipefail

span=${1:?usage: checksum_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [RUNS]}
make=${2:?usage: checksum_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [RUNS]}
runs=${3:-11}
data=$(cd "$(dirname "$0")/../tests/data/cdf" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/checksum_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
for ((i = 0; i < 300; i++)); do cp "$data/checksum.cdf" "$tmp/s$i.cdf"; done
"$make" checksummed "$tmp/m0.cdf" 3000000
for ((i = 1; i < 40; i++)); do cp "$tmp/m0.cdf" "$tmp/m$i.cdf"; done
"$make" checksummed "$tmp/l0.cdf" 12000000
for ((i = 1; i < 4; i++)); do cp "$tmp/l0.cdf" "$tmp/l$i.cdf"; done
span=$(realpath "$span")
cd "$tmp"
files=(*.cdf)

run() { "$@" >/dev/null 2>&1 || (($? == 1)); }
run "$span" "${files[@]}"
md5sum "${files[@]}" >/dev/null
t_span=() t_md5=()
for ((r = 0; r < runs; r++)); do
  t0=${EPOCHREALTIME/[.,]/}
  run "$span" "${files[@]}"
  t1=${EPOCHREALTIME/[.,]/}
  md5sum "${files[@]}" >/dev/null
  t2=${EPOCHREALTIME/[.,]/}
  t_span+=($((t1 - t0)))
  t_md5+=($((t2 - t1)))
done
best_median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
read -r sb sm <<<"$(best_median "${t_span[@]}")"
read -r mb mm <<<"$(best_median "${t_md5[@]}")"
echo "${#files[@]} files, $(du -sm . | cut -f1) MB, $runs runs each; milliseconds"
awk -v sb="$sb" -v sm="$sm" -v mb="$mb" -v mm="$mm" 'BEGIN {
  printf "%-8s %8s %8s\n", "", "best", "median"
  printf "%-8s %8.1f %8.1f\n", "cdfspan", sb / 1000, sm / 1000
  printf "%-8s %8.1f %8.1f\n", "md5sum", mb / 1000, mm / 1000
  printf "%-8s %8.2f %8.2f\n", "ratio", sb / mb, sm / mm
}'
