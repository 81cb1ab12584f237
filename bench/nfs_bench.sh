#!/bin/bash
# The README's one-machine recipe (find | xargs -P N cdfspan) on a model of a network file
# system, for several numbers of processes N: slow_io, preloaded into every cdfspan, makes each
# open and read wait DELAY_US microseconds (default 500) before it is done, as it would wait on
# the server, while the data come from the local disk. The same runs without the delay give the
# local figures beside them.
#
# Usage: nfs_bench.sh CDFSPAN_BINARY SLOW_IO_LIBRARY [FILES] [RUNS] [DELAY_US] [BATCH]
#
# FILES copies (default 2000) of three fixtures of different layouts (z_hourly, cvar_gzip6,
# v27_r) in one temporary directory, in the page cache after a first run, in batches of BATCH
# files (xargs -n, default 50: 40 batches, so that up to 40 processes get work). The best and the
# median wall time of RUNS runs (default 3) are reported for each N, with and without the delay.
# Starting a process costs far more than a file, so the batches are large enough for the files
# to outweigh it.
set -euo pipefail

span=$(realpath "${1:?usage: nfs_bench.sh CDFSPAN_BINARY SLOW_IO_LIBRARY [FILES] [RUNS] [DELAY_US] [BATCH]}")
lib=$(realpath "${2:?usage: nfs_bench.sh CDFSPAN_BINARY SLOW_IO_LIBRARY [FILES] [RUNS] [DELAY_US] [BATCH]}")
files=${3:-2000}
runs=${4:-3}
delay=${5:-500}
batch=${6:-50}
data=$(cd "$(dirname "$0")/../tests/data/cdf" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/nfs_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
kinds=(z_hourly cvar_gzip6 v27_r)
for ((i = 0; i < files; i++)); do
  k=${kinds[i % ${#kinds[@]}]}
  cp "$data/$k.cdf" "$tmp/$(printf '%04d_%s.cdf' "$i" "$k")"
done

# Wall time in microseconds of the recipe with N processes and a delay of US.
run() {
  local n=$1 us=$2 t0 t1
  t0=$(date +%s%N)
  find "$tmp" -iname '*.cdf' -print0 |
    xargs -0 -r -n "$batch" -P "$n" env LD_PRELOAD="$lib" SLOW_IO_US="$us" "$span" \
      >"$tmp.out" 2>&1 || [ $? -eq 123 ]
  t1=$(date +%s%N)
  [ "$(wc -l <"$tmp.out")" = "$files" ] || { echo "not one line per file" >&2; exit 1; }
  echo $(((t1 - t0) / 1000))
}

# Best and median of the arguments.
best_median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'
}

run 1 0 >/dev/null # the page cache
printf '%d files in batches of %d, %s ms per open and read; %d cores\n' "$files" "$batch" \
  "$(awk -v d="$delay" 'BEGIN { print d / 1000 }')" "$(nproc)"
printf 'seconds, best and median of %d runs\n' "$runs"
printf '%-6s %18s %18s\n' "-P" "network model" "local"
for n in 1 2 4 8 16 32 64; do
  slow=() fast=()
  for ((r = 0; r < runs; r++)); do
    slow+=("$(run "$n" "$delay")")
    fast+=("$(run "$n" 0)")
  done
  read -r sb sm <<<"$(best_median "${slow[@]}")"
  read -r fb fm <<<"$(best_median "${fast[@]}")"
  awk -v n="$n" -v sb="$sb" -v sm="$sm" -v fb="$fb" -v fm="$fm" \
    'BEGIN { printf "%-6d %8.3f %8.3f  %8.3f %8.3f\n", n, sb / 1e6, sm / 1e6, fb / 1e6, fm / 1e6 }'
done
