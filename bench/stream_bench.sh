#!/bin/bash
# cdfspan on a whole-file GZIP CDF with a huge image, beside `igzip -dc` inflating the same
# stream: decoding dominates, so igzip (ISA-L's own tool) is the floor.
#
# Usage: stream_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [IMAGE_GIB] [RUNS]
#
# cdf_make writes a file whose image is IMAGE_GIB GiB (default 5) of free space followed by the
# "Epoch" block, so the last record lies at the very end of the image and cdfspan must decode
# all of it; GZIP level 6 makes it about a megabyte per GiB. The stream (the CCR's data, from
# file offset 40) is copied out as a .gz file for igzip. Best and median wall times of RUNS runs
# each (default 5), taking turns, and cdfspan's peak resident memory (GNU time) are reported.
set -euo pipefail

span=${1:?usage: stream_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [IMAGE_GIB] [RUNS]}
make=${2:?usage: stream_bench.sh CDFSPAN_BINARY CDF_MAKE_BINARY [IMAGE_GIB] [RUNS]}
gib=${3:-5}
runs=${4:-5}
command -v igzip >/dev/null || { echo "igzip not found (Debian package isal)" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/stream_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$make" gzip "$tmp/big.cdf" $((gib << 30)) 6
ccr_size=$(od -An -tu8 --endian=big -j8 -N8 "$tmp/big.cdf" | tr -d ' ')
tail -c +41 "$tmp/big.cdf" | head -c $((ccr_size - 32)) >"$tmp/big.gz"

"$span" "$tmp/big.cdf" || (($? == 1))
t_span=() t_igzip=()
for ((r = 0; r < runs; r++)); do
  t0=${EPOCHREALTIME/[.,]/}
  "$span" "$tmp/big.cdf" >/dev/null || (($? == 1))
  t1=${EPOCHREALTIME/[.,]/}
  igzip -dc "$tmp/big.gz" >/dev/null
  t2=${EPOCHREALTIME/[.,]/}
  t_span+=($((t1 - t0)))
  t_igzip+=($((t2 - t1)))
done
# cdfspan exits with 1 by design; GNU time's last line is the peak in KiB.
rss=$({ /usr/bin/time -f %M "$span" "$tmp/big.cdf" >/dev/null; } 2>&1 | tail -n 1 || true)
best_median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
read -r sb sm <<<"$(best_median "${t_span[@]}")"
read -r ib im <<<"$(best_median "${t_igzip[@]}")"
echo "image $gib GiB, file $(stat -c %s "$tmp/big.cdf") bytes, $runs runs each; seconds"
awk -v sb="$sb" -v sm="$sm" -v ib="$ib" -v im="$im" -v rss="$rss" 'BEGIN {
  printf "%-10s %8s %8s\n", "", "best", "median"
  printf "%-10s %8.2f %8.2f\n", "cdfspan", sb / 1e6, sm / 1e6
  printf "%-10s %8.2f %8.2f\n", "igzip -dc", ib / 1e6, im / 1e6
  printf "%-10s %8.2f %8.2f\n", "ratio", sb / ib, sm / im
  printf "cdfspan peak resident memory: %.1f MiB\n", rss / 1024
}'
