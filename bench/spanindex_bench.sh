#!/bin/bash
# spanindex on an archive of small CDF files, beside its goals:
#
#   first   the first full index with -j 2, beside the README's xargs recipe
#           with -P 2 (find, xargs cdfspan, the sort): goal at most 1.2 times
#   same    an update with nothing changed, beside
#           find DIR -type f -printf '%s %T@ %C@ %i %p\n' (one stat a file,
#           the floor): goal at most 1.5 times
#   changed an update after 1 % of the files were added, 0.1 % changed with
#           their modification times kept and 0.1 % deleted, beside the floor
#           plus cdfspan over the added and changed files alone: goal at most
#           1 times that sum
#
# Usage: spanindex_bench.sh SPANINDEX CDFSPAN ARCHIVE_MAKE [SETS] [FILES] [RUNS]
#
# The tree: SETS data sets (default 500) of FILES daily files each (default
# 400: 200,000 files), each file 24 records of one zVariable Epoch written by
# the test builder (tests/support/archive_make), in year folders, in a
# temporary directory; in the page cache after a first run. Each figure is
# taken RUNS times (default 3), the runs of a comparison in turns; the best,
# median and worst wall times are reported, and the ratios of the best and of
# the medians. Before each update the index and state of the run before it are
# put back, so that every turn does the same work.
set -euo pipefail
usage='usage: spanindex_bench.sh SPANINDEX CDFSPAN ARCHIVE_MAKE [SETS] [FILES] [RUNS]'
spanindex=$(realpath "${1:?$usage}")
cdfspan=$(realpath "${2:?$usage}")
make=$(realpath "${3:?$usage}")
sets=${4:-500}
files=${5:-400}
runs=${6:-3}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/spanindex_bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/archive
t0=$(date +%s)
"$make" tree "$tree" "$sets" "$files" 24
total=$((sets * files))
printf '%d files in %d data sets made in %d s; %d cores\n' "$total" "$sets" \
  $(($(date +%s) - t0)) "$(nproc)"

# The CPU time (user and system) in milliseconds of a shell's finished
# children, from what `times` wrote to the file $1.
cpu() {
  awk 'NR == 2 {
    split($1, u, /[ms]/); split($2, s, /[ms]/)
    printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * 1000 }' "$1"
}

# Wall time in milliseconds of a command; its CPU time is added to the file
# $tmp/cpu.NAME, NAME the command's first word.
ms() {
  local t0 t1
  times >"$tmp/times.0"
  t0=$(date +%s%N)
  "$@"
  t1=$(date +%s%N)
  times >"$tmp/times.1"
  echo $(($(cpu "$tmp/times.1") - $(cpu "$tmp/times.0"))) >>"$tmp/cpu.$1"
  echo $(((t1 - t0) / 1000000))
}

# Best, median and worst of the arguments.
spread() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }'
}

recipe() {
  (
    cd "$tmp"
    find "$tree" -iname '*.cdf' -print0 |
      xargs -0 -r -n 200 -P 2 stdbuf -eL "$cdfspan" >index.unsorted 2>errors.log || [ $? -eq 123 ]
    LC_ALL=C awk '{ n = $NF; sub(/  [0-9]+$/, ""); print n " " $0 }' index.unsorted |
      LC_ALL=C sort -s -k4 |
      LC_ALL=C awk '{ n = $1; sub(/^[0-9]+ /, ""); print $0 "  " n }' >recipe.idx
  )
}
first() {
  rm -f "$tmp"/first.idx*
  "$spanindex" -j 2 --errors "$tmp/first.err" "$tmp/first.idx" "$tree" || [ $? -eq 1 ]
}
floor() {
  find "$tree" -type f -printf '%s %T@ %C@ %i %p\n' >/dev/null
}
update() {
  "$spanindex" -j 2 --errors "$tmp/idx.err" "$tmp/idx" "$tree" || [ $? -eq 1 ]
}
save() {
  mkdir -p "$tmp/saved"
  cp -p "$tmp"/idx "$tmp"/idx.state "$tmp"/idx.err "$tmp/saved/"
}
restore() {
  cp -p "$tmp"/saved/idx "$tmp"/saved/idx.state "$tmp"/saved/idx.err "$tmp/"
}
report() {
  local what=$1 goal=$2 a b
  shift 2
  read -r -a a <<<"$(spread "${@:1:runs}")"
  read -r -a b <<<"$(spread "${@:runs+1}")"
  printf '%-34s %7s %7s %7s   %7s %7s %7s   %5s %5s   %s\n' "$what" "${a[@]}" "${b[@]}" \
    "$(awk -v x="${a[0]}" -v y="${b[0]}" 'BEGIN { printf "%.2f", x / y }')" \
    "$(awk -v x="${a[1]}" -v y="${b[1]}" 'BEGIN { printf "%.2f", x / y }')" "$goal"
}
# The CPU times of the commands named, as report shows wall times.
report_cpu() {
  local what=$1 name a b
  shift
  local sums=()
  for ((i = 0; i < runs; i++)); do sums+=(0); done
  for name in "${@:2}"; do
    mapfile -t a <"$tmp/cpu.$name"
    for ((i = 0; i < runs; i++)); do sums[i]=$((sums[i] + a[i])); done
  done
  mapfile -t a <"$tmp/cpu.$1"
  report "$what" "" "${a[@]}" "${sums[@]}"
}

recipe # the page cache
printf 'ms: best, median, worst of %d runs; ratios of the best and of the medians\n' "$runs"
printf '%-34s %23s   %23s   %11s   %s\n' "" "spanindex" "beside" "ratio" "goal"

# The first full index.
rm -f "$tmp"/cpu.*
s=() r=()
for ((i = 0; i < runs; i++)); do
  s+=("$(ms first)")
  r+=("$(ms recipe)")
done
cmp -s "$tmp/first.idx" "$tmp/recipe.idx" || { echo "the first index is not the recipe's" >&2; exit 1; }
report "first index -j 2 / xargs -P 2" "<= 1.2" "${s[@]}" "${r[@]}"
report_cpu "  CPU time" first recipe

# Nothing changed.
cp "$tmp/first.idx" "$tmp/idx"
rm -f "$tmp/idx.state"
update
sleep 1.1 # past the second in which files changed just before a run are read again
update
rm -f "$tmp"/cpu.*
s=() f=()
for ((i = 0; i < runs; i++)); do
  s+=("$(ms update)")
  f+=("$(ms floor)")
done
report "update, nothing changed / find" "<= 1.5" "${s[@]}" "${f[@]}"
report_cpu "  CPU time" update floor

# 1 % added, 0.1 % changed in place with their times kept, 0.1 % deleted.
save
added=$((total / 100 / sets))
"$make" tree "$tmp/new" "$sets" "$((added > 0 ? added : 1))" 24 "$files"
(cd "$tmp/new" && find . -type f) >"$tmp/added"
cp -r "$tmp/new/." "$tree/"
find "$tree" -type f -name '*.cdf' | LC_ALL=C sort >"$tmp/all"
"$make" file "$tmp/other.cdf" 1999-01-01 24
mapfile -t changed < <(awk -v n="$((total / 1000))" 'NR % 1000 == 7 && c++ < n' "$tmp/all")
for f in "${changed[@]}"; do
  touch -r "$f" "$tmp/stamp"
  cat "$tmp/other.cdf" >"$f"
  touch -r "$tmp/stamp" "$f"
done
mapfile -t deleted < <(awk -v n="$((total / 1000))" 'NR % 1000 == 500 && c++ < n' "$tmp/all")
rm -f "${deleted[@]}"
sed "s#^\.#$tree#" "$tmp/added" >"$tmp/read"
printf '%s\n' "${changed[@]}" >>"$tmp/read"
sleep 1.1
cdfspan_changed() {
  xargs -d '\n' -a "$tmp/read" "$cdfspan" >/dev/null 2>&1 || [ $? -eq 123 ]
}
rm -f "$tmp"/cpu.*
s=() f=() c=()
for ((i = 0; i < runs; i++)); do
  restore
  s+=("$(ms update)")
  f+=("$(ms floor)")
  c+=("$(ms cdfspan_changed)")
done
sums=()
for ((i = 0; i < runs; i++)); do sums+=($((f[i] + c[i]))); done
printf '%d added, %d changed, %d deleted; cdfspan over the %d added and changed: %s ms\n' \
  "$(wc -l <"$tmp/added")" "${#changed[@]}" "${#deleted[@]}" "$(wc -l <"$tmp/read")" \
  "$(spread "${c[@]}")"
report "update, 1 % changed / find+cdfspan" "<= 1" "${s[@]}" "${sums[@]}"
report_cpu "  CPU time" update floor cdfspan_changed

# The update and a full index from scratch agree.
rm -f "$tmp"/check.idx*
"$spanindex" -j 2 --errors "$tmp/check.err" "$tmp/check.idx" "$tree" || [ $? -eq 1 ]
cmp -s "$tmp/idx" "$tmp/check.idx" || { echo "the update is not a full index" >&2; exit 1; }
