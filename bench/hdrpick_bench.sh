#!/bin/bash
# Throughput of hdrpick beside cat on the same generated source tree.
#
# Usage: hdrpick_bench.sh HDRPICK_BINARY [TOTAL_MB] [FILES] [RUNS]
#
# Generates FILES source files of about TOTAL_MB megabytes in all (default 4000 files, 200 MB) in
# a temporary directory, in two mixes:
#   code  routines with a documentation block each, code lines and comments outside blocks
#         (about a fifth of the lines are printed)
#   doc   nearly every line is a comment inside a block, so nearly every line is printed
# Both programs read all files of a mix in one run with their output sent to /dev/null, after a
# warm-up run that puts the files in the page cache; the best of RUNS runs (default 7) counts.
set -euo pipefail

bin=${1:?usage: hdrpick_bench.sh HDRPICK_BINARY [TOTAL_MB] [FILES] [RUNS]}
total_mb=${2:-200}
nfiles=${3:-4000}
runs=${4:-7}
[[ -x $bin ]] || { echo "not executable: $bin" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hdrpick_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Writes nfiles files of about total_mb/nfiles megabytes each under $tmp/$1; $2 is the share of
# lines that sit in documentation blocks, in percent.
generate() {
  local mix=$1 doc_pct=$2
  mkdir -p "$tmp/$mix"
  awk -v dir="$tmp/$mix" -v nfiles="$nfiles" -v file_bytes=$((total_mb * 1000000 / nfiles)) \
      -v doc_pct="$doc_pct" -v seed=$((17 + doc_pct)) '
    function words(n,   s, i) {
      s = w[int(rand() * nw)]
      for (i = 1; i < n; i++) s = s " " w[int(rand() * nw)]
      return s
    }
    function emit(line) { print line > path; bytes += length(line) + 1 }
    BEGIN {
      srand(seed)
      nw = split("sweep energy analyser step level gain table voltage the of a to and is for " \
                 "with from each value count record time epoch file index offset slope mode", w)
      for (i = 0; i < nw; i++) w[i] = w[i + 1]
      for (f = 0; f < nfiles; f++) {
        path = sprintf("%s/f%05d.pro", dir, f)
        bytes = 0
        for (r = 0; bytes < file_bytes; r++) {
          nd = doc_pct >= 90 ? 200 : 10 + int(rand() * 30)
          emit(";+")
          emit("; NAME:")
          emit(";   routine_" f "_" r)
          emit(";")
          for (i = 0; i < nd; i++) emit(";   " words(3 + int(rand() * 9)))
          emit(";-")
          nc = doc_pct >= 90 ? 4 : int(nd * (100 - doc_pct) / doc_pct)
          emit("pro routine_" f "_" r ", arg1, arg2")
          for (i = 0; i < nc; i++) {
            x = rand()
            if (x < 0.1) emit("  ; " words(2 + int(rand() * 6)))
            else if (x < 0.15) emit("")
            else emit("  v" i " = arg1 * " int(rand() * 1000) " + arg2  ; " words(2))
          }
          emit("end")
          emit("")
        }
        close(path)
      }
    }'
}

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# Prints the best wall time in microseconds of running "$@" on the mix's files $runs times.
best_of() {
  local best=0 t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(now)
    "$@" "${files[@]}" >/dev/null
    t1=$(now)
    ((best == 0 || t1 - t0 < best)) && best=$((t1 - t0))
  done
  echo "$best"
}

printf '%-5s %8s %10s %12s %12s %7s\n' mix MB out_MB hdrpick_MB/s cat_MB/s ratio
for mix_pct in code:20 doc:95; do
  mix=${mix_pct%%:*}
  generate "$mix" "${mix_pct#*:}"
  files=("$tmp/$mix"/*.pro)
  bytes=$(cat "${files[@]}" | wc -c)
  out=$("$bin" "${files[@]}" | wc -c)
  "$bin" "${files[@]}" >/dev/null  # warm-up
  t_pick=$(best_of "$bin")
  t_cat=$(best_of cat)
  awk -v m="$mix" -v b="$bytes" -v o="$out" -v tp="$t_pick" -v tc="$t_cat" 'BEGIN {
    printf "%-5s %8.1f %10.1f %12.0f %12.0f %7.2f\n", m, b / 1e6, o / 1e6, b / tp, b / tc, tp / tc
  }'
  rm -rf "${tmp:?}/$mix"
done
