#!/bin/bash
# Time and system calls per file of cdfspan beside the floor program (cdfspan_floor: open, fstat,
# a page each of the head, middle and tail, close) on the same batch of CDF files.
#
# Usage: cdfspan_bench.sh CDFSPAN_BINARY FLOOR_BINARY [COPIES] [RUNS]
#
# The batch is COPIES copies (default 200) of each of five fixtures of different layouts:
#   z_hourly     small zVariable file
#   cvar_gzip6   "Epoch" compressed per variable with GZIP
#   run1_a       86400 records in one large block
#   fragmented   records written one at a time: a deep index
#   v27_r        version 2.7, rVariable "Epoch"
# in one temporary directory, named so that the kinds alternate. Both programs read the whole
# batch in one run with their output sent to /dev/null, after a warm-up run that puts the files
# in the page cache; they take turns, RUNS runs each (default 31), and the best and the median
# wall times per file are reported with their ratios, less the time of a run over no file (the
# cost of starting the process, which in some sandboxes outweighs a thousand files). With strace installed, the system calls per file
# are counted too: those of a run over the batch less those of a run over no file, divided by
# the number of files.
set -euo pipefail

span=${1:?usage: cdfspan_bench.sh CDFSPAN_BINARY FLOOR_BINARY [COPIES] [RUNS]}
floor=${2:?usage: cdfspan_bench.sh CDFSPAN_BINARY FLOOR_BINARY [COPIES] [RUNS]}
copies=${3:-200}
runs=${4:-31}
for b in "$span" "$floor"; do [[ -x $b ]] || { echo "not executable: $b" >&2; exit 1; }; done
data=$(cd "$(dirname "$0")/../tests/data/cdf" && pwd)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cdfspan_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
kinds=(z_hourly cvar_gzip6 run1_a fragmented v27_r)
files=()
for ((i = 0; i < copies; i++)); do
  for k in "${kinds[@]}"; do
    f=$(printf '%04d_%s.cdf' "$i" "$k")
    cp "$data/$k.cdf" "$tmp/$f"
    files+=("$f")
  done
done
n=${#files[@]}
# The programs run in the batch's directory on bare names, so that the time of looking up long
# paths, the same for both, does not dilute the ratio.
span=$(realpath "$span")
floor=$(realpath "$floor")
cd "$tmp"

# cdfspan exits with 1 by design; only a crash (status above 1) stops the benchmark.
run() { "$@" >/dev/null 2>&1 || (($? == 1)); }

run "$span" "${files[@]}"
run "$floor" "${files[@]}"
# Each round times both programs on the batch and on no file at all: the second is the cost of
# starting a process, which is subtracted so that what remains is the price per file.
t_span=() t_floor=() t_span0=() t_floor0=()
for ((r = 0; r < runs; r++)); do
  t0=${EPOCHREALTIME/[.,]/}
  run "$span" "${files[@]}"
  t1=${EPOCHREALTIME/[.,]/}
  run "$floor" "${files[@]}"
  t2=${EPOCHREALTIME/[.,]/}
  run "$span"
  t3=${EPOCHREALTIME/[.,]/}
  run "$floor"
  t4=${EPOCHREALTIME/[.,]/}
  t_span+=($((t1 - t0)))
  t_floor+=($((t2 - t1)))
  t_span0+=($((t3 - t2)))
  t_floor0+=($((t4 - t3)))
done

# Prints the best and the median of the numbers given (microseconds).
best_median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
read -r sb sm <<<"$(best_median "${t_span[@]}")"
read -r fb fm <<<"$(best_median "${t_floor[@]}")"
read -r sb0 sm0 <<<"$(best_median "${t_span0[@]}")"
read -r fb0 fm0 <<<"$(best_median "${t_floor0[@]}")"
echo "$n files, $runs runs each; microseconds per file, less a run over no file"
awk -v n="$n" -v sb="$((sb - sb0))" -v sm="$((sm - sm0))" -v fb="$((fb - fb0))" \
    -v fm="$((fm - fm0))" -v s0="$sb0" -v f0="$fb0" 'BEGIN {
  printf "%-8s %8s %8s\n", "", "best", "median"
  printf "%-8s %8.2f %8.2f\n", "cdfspan", sb / n, sm / n
  printf "%-8s %8.2f %8.2f\n", "floor", fb / n, fm / n
  printf "%-8s %8.2f %8.2f\n", "ratio", sb / fb, sm / fm
  printf "process start: cdfspan %d us, floor %d us\n", s0, f0
}'

command -v strace >/dev/null || { echo "(strace not installed: no system call counts)"; exit 0; }
# Prints "name calls" for every system call of "$@" run over the arguments after it.
calls() { strace -f -c -U name,calls -o "$tmp/strace" "$@" >/dev/null 2>&1 || true; awk 'NF == 2 && $2 ~ /^[0-9]+$/' "$tmp/strace"; }
echo
echo "system calls per file"
for b in "$span" "$floor"; do
  # cdfspan with no file prints its usage: one write more than the per-file share warrants, which
  # is a thousandth of a call per file in a batch of 1000.
  { calls "$b" "${files[@]}" | sed 's/^/run /'; calls "$b" | sed 's/^/idle /'; } |
    awk -v n="$n" -v who="$(basename "$b")" '
      $1 == "run" { run[$2] = $3 } $1 == "idle" { idle[$2] = $3 }
      END {
        line = ""
        for (s in run) {
          d = (run[s] - idle[s]) / n
          if (s == "total") total = d
          else if (d >= 0.001) line = line sprintf("  %s %.3f", s, d)
        }
        printf "%-14s %6.3f %s\n", who, total, line
      }'
done
