#!/usr/bin/env bash
# The README's archive recipes, run as the README prints them. Each recipe is
# the fenced block after a line "<!-- recipe: NAME -->" in README.md; only its
# archive, /data/archive, is replaced by a tree made here. Each step is one
# CTest test (see CMakeLists.txt beside this file):
#
#   xargs         find | xargs -P, one shared error file
#   xargs-errors  the same with an error file per process
#   parallel      GNU parallel with this machine as its only node (":")
#   slurm         a job array on a one-node Slurm cluster started and
#                 stopped here (needs root)
#   sets          the split of an index into one index per data set, with
#                 spangaps and spanplot naming the refused files of each, on
#                 the tree's index and on 1100 data sets under an open-files
#                 limit of 1024
#   man-examples  the command lines of the examples of spangaps(1) and
#                 spanplot(1), on files named in any case
#
# The indexing recipes' sort is also run on lines of one path listed twice:
# the later must stay last.
#
# The tree holds the test fixtures, copies of them under names with blanks,
# quotes, a backslash, a tab, a dollar and upper- and mixed-case extensions,
# the real mission files of ../shared/real-cdf when that folder is there, and
# files cdfspan refuses. A recipe is right when its index equals one cdfspan
# run over every .cdf file of the tree (in any case of the extension), listed
# in bytewise order, and its error file holds that run's messages, whole, and
# so names every refused file.
#
# Environment: KIT_SOURCE (the source tree), KIT_TOOLS (the directories of
# the built cdfspan, spangaps and spanplot, as in PATH), KIT_WORK (scratch
# directory of this step). Exits 77 when the step cannot run here.
set -euo pipefail
step=${1:?usage: run.sh STEP}
src=$KIT_SOURCE
work=$KIT_WORK
export PATH=$KIT_TOOLS:$PATH
fixtures=$src/tests/data/cdf
real=$src/../shared/real-cdf

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# CI installs everything a step needs (scripts/deps.sh), so there a step
# that cannot run has failed.
skip() {
  [ "${CI:-}" != true ] || fail "cannot run in CI: $*"
  echo "skipped: $*"
  exit 77
}

# Prints the README's block NAME, without the indentation of its fence.
recipe() {
  local text
  text=$(awk -v name="$1" '
    !inside && $0 ~ "^ *<!-- recipe: " name " -->$" { armed = 1; next }
    armed && /^ *```/ { indent = index($0, "`") - 1; armed = 0; inside = 1; next }
    inside && /^ *```$/ { exit }
    inside { print substr($0, indent + 1) }' "$src/README.md")
  [ -n "$text" ] || fail "README.md has no recipe '$1'"
  printf '%s\n' "$text"
}

# The recipe NAME with /data/archive replaced by the tree's top directory,
# quoted for the shell.
recipe_here() {
  local text quoted
  text=$(recipe "$1")
  [[ $text == */data/archive* ]] || fail "recipe '$1' does not index /data/archive"
  quoted=$(printf '%q' "$top")
  printf '%s\n' "${text//\/data\/archive/"$quoted"}"
}

# Runs shell text in the run directory, as a user pasting it would.
run_here() {
  (cd "$run" && bash -c "$1" </dev/null)
}

rm -rf "$work"
mkdir -p "$work/run" "$work/home"
export HOME=$work/home # GNU parallel keeps its state in ~/.parallel
run=$work/run
top="$work/the archive" # a blank in the archive's own path too

# Copies of fixtures under new names: the fixture, then its name here.
# shellcheck disable=SC2016 # names that must not be expanded
renamed=(
  run1_a.cdf "RUN 1 A.CDF"
  z_hourly.cdf "z hourly.Cdf"
  cvar_gzip6.cdf "it's \"quoted\".cdf"
  tt2000.cdf 'back\slash $HOME `id`.cdf'
  epoch16.cdf "-dash.CDF"
  v27_r.cdf " leading blank.cdf"
  v27_z.cdf $'tab\there.cdf'
  not_a_cdf.cdf "not a cdf.CDF"
  no_epoch.cdf "no epoch.Cdf"
  truncated.cdf "trun'cated.cdf"
)

build_archive() {
  local d i n=0
  # The fixtures as they are: a multi-file CDF with its value files, .CDF,
  # .Cdf and .cdF names, files that are no CDF at all, and refused files.
  d=$top/sc1/fgm/2016/01
  mkdir -p "$d"
  cp "$fixtures"/* "$d/"
  d="$top/sc1/fpi moms/2016/02"
  mkdir -p "$d"
  for ((i = 0; i < ${#renamed[@]}; i += 2)); do
    cp "$fixtures/${renamed[i]}" "$d/${renamed[i + 1]}"
  done
  if [ -d "$real" ]; then
    d=$top/sc2/mag/1997
    mkdir -p "$d"
    for f in "$real"/*.cdf; do
      n=$((n + 1))
      name=${f##*/}
      # Every other one with an upper-case extension.
      [ $((n % 2)) = 0 ] && name=${name%.cdf}.CDF
      cp "$f" "$d/$name"
    done
  else
    echo "note: no $real; the tree has no real mission files"
  fi
  # More of the same, so that the recipes' batches of 200 files are several.
  for c in a b c d; do
    mkdir -p "$top/sc3/fgm/$c"
    cp "$fixtures"/* "$top/sc3/fgm/$c/"
  done
  # Data sets at another depth, in year and month folders, below a folder
  # that holds files of its own; and one whose every file is refused.
  for d in sc4/fpi/l1/2016/01 sc4/fpi/l2/2016/01 sc4/fpi/2016 sc5/bad/2016-01-15; do
    mkdir -p "$top/$d"
    cp "$fixtures"/not_a_cdf.cdf "$top/$d/"
    [[ $d == sc5/* ]] || cp "$fixtures"/{run1_a,z_hourly,no_epoch}.cdf "$top/$d/"
  done

  # One cdfspan run over every file, in bytewise order of the paths: the
  # index every recipe must give.
  mapfile -t files < <(
    shopt -s globstar nocaseglob
    printf '%s\n' "$top"/**/*.cdf | LC_ALL=C sort
  )
  cdfspan "${files[@]}" >"$work/expected.idx" 2>"$work/expected.err" || true
  # The refused files: those the run does not list.
  cut -c42- "$work/expected.idx" | sed 's/  [0-9]*$//' >"$work/listed"
  mapfile -t refused < <(printf '%s\n' "${files[@]}" | LC_ALL=C comm -23 - "$work/listed")
  if [ ${#refused[@]} -lt 5 ] || [ "$(wc -l <"$work/expected.idx")" -lt 200 ]; then
    fail "the tree is not what the test needs: ${#refused[@]} refused, $(wc -l <"$work/expected.idx") listed"
  fi
  printf '%s\n' "${refused[@]}" | grep -qxF "$top/sc1/fpi moms/2016/02/not a cdf.CDF" ||
    fail "not a cdf.CDF was not refused"
}

# The recipe's index.txt and errors.log against the one run.
check_index() {
  diff -u --label expected --label index.txt "$work/expected.idx" "$run/index.txt" ||
    fail "the recipe's index differs from one cdfspan run over all files"
  diff -u --label expected --label errors.log <(LC_ALL=C sort "$work/expected.err") \
    <(LC_ALL=C sort "$run/errors.log") ||
    fail "the recipe's error file differs from one cdfspan run's messages"
  for f in "${refused[@]}"; do
    grep -qF -- "$f" "$run/errors.log" || fail "errors.log does not name $f"
  done
  echo "$(wc -l <"$run/index.txt") files listed, ${#refused[@]} refused"
}

# The recipe NAME's sort into index.txt keeps the later of two lines of one
# path last, so that spangaps uses it: here a file that grew from 45 records
# to 123, whose lines a sort on the path and the count would swap.
check_sort() {
  local text dir=$work/sort old new other
  text=$(recipe "$1" | sed -n '/^ *LC_ALL=C \(awk\|sort\)/,/> index\.txt$/p')
  [ -n "$text" ] || fail "recipe '$1' does not sort into index.txt"
  rm -rf "$dir"
  mkdir -p "$dir"
  other='2016-01-01/00:00:00 2016-01-01/23:59:59  /d/a.cdf  86400'
  old='2016-01-02/00:00:00 2016-01-02/05:59:59  /d/b.cdf  45'
  new='2016-01-02/00:00:00 2016-01-02/23:59:59  /d/b.cdf  123'
  printf '%s\n' "$old" "$other" >"$dir/index.0000"
  printf '%s\n' "$new" >"$dir/index.0001"
  cat "$dir/index.0000" "$dir/index.0001" >"$dir/index.unsorted"
  (cd "$dir" && bash -c "$text")
  printf '%s\n' "$other" "$old" "$new" | diff -u --label expected --label index.txt - "$dir/index.txt" ||
    fail "the sort of recipe '$1' does not keep the later line of a path last"
  spangaps "$dir/index.txt" | grep -qxF "relisted ${new%%  /*}  123  /d/b.cdf" ||
    fail "spangaps does not use the later line after the sort of recipe '$1'"
}

# The command lines ("$ ...", continued on lines that begin "> ") of the
# EXAMPLES of a man page, as printed.
man_examples() {
  awk '/^\.SH EXAMPLES/ { on = 1; next } /^\.SH / { on = 0 }
    on && /^\.EX/ { ex = 1; next } /^\.EE/ { ex = 0 }
    on && ex && /^[$>] / { print substr($0, 3) }' "$1" |
    sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\f[BIRP]//g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

case $step in
  xargs | xargs-errors)
    build_archive
    text=$(recipe_here "$step")
    run_here "$text" || true # xargs exits with 123, as the README says
    check_index
    check_sort "$step"
    ;;

  parallel)
    command -v parallel >/dev/null || skip "no GNU parallel (Debian package parallel)"
    build_archive
    echo : >"$run/nodes.txt"
    text=$(recipe_here parallel)
    run_here "$text" || true # the number of batches, as the README says
    check_index
    check_sort parallel
    ;;

  slurm)
    [ "$(id -u)" = 0 ] || skip "starting Slurm's daemons needs root"
    PATH=$PATH:/usr/sbin:/sbin # where the daemons are
    for c in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
      command -v "$c" >/dev/null || skip "no $c (Debian packages munge, slurmctld, slurmd)"
    done
    build_archive
    text=$(recipe_here slurm)
    marker='# when all jobs are done'
    [[ $text == *"$marker"* ]] || fail "the Slurm recipe has no line '$marker'"
    submit=${text%%"$marker"*}
    collect=${text#*"$marker"}
    collect=${collect#*$'\n'}

    # The cluster's files: under /tmp, since a socket's path is short; the
    # directories on the way to munge's socket must be searchable by all.
    cluster=$(mktemp -d /tmp/recipes-slurm.XXXXXX)
    pids=() # munged, slurmctld, slurmd
    alive() {
      local p
      for p; do kill -0 "$p" 2>/dev/null && return 0; done
      return 1
    }
    # Cancels what still runs and lets the step daemons report to the
    # controller before both daemons are told to stop; then ends whatever of
    # this cluster is left (daemons, step daemons, jobs: all carry its
    # SLURM_CONF), and munged.
    stop_cluster() {
      local i p
      if [ ${#pids[@]} -gt 1 ]; then
        scancel --quiet --user="$(id -un)" 2>/dev/null || true
        for ((i = 0; i < 100; i++)); do
          [ -z "$(squeue -h 2>/dev/null)" ] && break
          sleep 0.1
        done
        scontrol shutdown >/dev/null 2>&1 || true
        for ((i = 0; i < 100; i++)); do
          alive "${pids[@]:1}" || break
          sleep 0.1
        done
        for p in $(env -u SLURM_CONF grep -lzxF "SLURM_CONF=$SLURM_CONF" /proc/[0-9]*/environ 2>/dev/null |
          cut -d/ -f3); do
          [ "$p" = $$ ] || kill -KILL "$p" 2>/dev/null || true
        done
      fi
      [ ${#pids[@]} = 0 ] || kill "${pids[0]}" 2>/dev/null || true
      wait "${pids[@]}" 2>/dev/null || true
      rm -rf "$cluster"
    }
    trap stop_cluster EXIT
    trap 'exit 1' INT TERM HUP
    chmod 0711 "$cluster"
    mkdir -m 0700 "$cluster/munge" "$cluster/state" "$cluster/spool"
    mkdir -m 0711 "$cluster/socket"
    # A key of this cluster's own, readable by root alone.
    (umask 077 && head -c 1024 /dev/urandom >"$cluster/munge/key")
    munged --foreground --socket="$cluster/socket/munge" --key-file="$cluster/munge/key" \
      --pid-file="$cluster/munge/pid" --log-file="$cluster/munge/log" \
      --seed-file="$cluster/munge/seed" >"$cluster/munged.out" 2>&1 &
    pids+=($!)

    # Two free ports next to each other.
    listening() { grep -qi ":$(printf %04X "$1") [0-9A-F:]* 0A " /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
    port=$((20000 + RANDOM % 30000))
    while listening "$port" || listening $((port + 1)); do port=$((port + 2)); done
    host=$(uname -n)
    export SLURM_CONF=$cluster/slurm.conf
    # Built for a container: processes tracked through /proc, no cgroups, no
    # task binding, no accounting. The node claims 16 CPUs, so that the job
    # array's tasks run side by side whatever this machine has.
    cat >"$SLURM_CONF" <<EOF
ClusterName=recipes
SlurmctldHost=${host%%.*}(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$cluster/socket/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/slurmctld.log
SlurmdLogFile=$cluster/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MailProg=/bin/true
NodeName=recipes NodeAddr=127.0.0.1 CPUs=16 State=UNKNOWN
PartitionName=main Nodes=recipes Default=YES MaxTime=10 State=UP
EOF
    cluster_fail() {
      tail -n 20 "$cluster"/*.log "$cluster"/*.out >&2 || true
      fail "$*"
    }
    for ((i = 0; i < 100; i++)); do
      [ -S "$cluster/socket/munge" ] && break
      sleep 0.1
    done
    slurmctld -D >"$cluster/slurmctld.out" 2>&1 &
    pids+=($!)
    slurmd -D -N recipes >"$cluster/slurmd.out" 2>&1 &
    pids+=($!)
    for ((i = 0; i < 300; i++)); do
      [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && break
      sleep 0.1
    done
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] || cluster_fail "the Slurm node did not come up"

    run_here "$submit" || cluster_fail "submitting the job array failed"
    for ((i = 0; i < 1200; i++)); do
      queue=$(squeue -h 2>&1) && [ -z "$queue" ] && break
      sleep 0.1
    done
    [ -z "$queue" ] || cluster_fail "the jobs did not end within 2 minutes: $queue"
    run_here "$collect"
    [ "$(compgen -G "$run/index.[0-9]*" | wc -l)" = "$(compgen -G "$run/shard.*" | wc -l)" ] ||
      fail "not one index file per shard"
    check_index
    check_sort slurm
    ;;

  sets)
    build_archive
    cp "$work/expected.idx" "$run/index.txt"
    cp "$work/expected.err" "$run/errors.log"
    text=$(recipe_here sets)
    run_here "$text" 2>"$work/sets.err"
    # The folder that holds files beside two deeper data sets is named.
    printf 'data set sc4/fpi holds data set sc4/fpi/%s\n' l1 l2 |
      diff -u --label expected --label stderr - <(LC_ALL=C sort "$work/sets.err") ||
      fail "the split does not say what it should"
    # Each data set's file holds its lines, in the index's order: the
    # lines of files in the data set's folder or in date folders below it.
    sets=(sc1/fgm "sc1/fpi moms" sc3/fgm/a sc3/fgm/b sc3/fgm/c sc3/fgm/d sc4/fpi sc4/fpi/l1 sc4/fpi/l2)
    [ -d "$real" ] && sets+=(sc2/mag)
    for set in "${sets[@]}"; do
      name=${set//\//_}.idx
      LC_ALL=C awk -v p="  $top/$set/" '{ i = index($0, p); if (!i) next
        n = split(substr($0, i + length(p)), d, "/")
        for (k = 1; k < n; k++) if (d[k] !~ /^[0-9]+$/) next
        print }' "$work/expected.idx" >"$work/want"
      [ -s "$work/want" ] || fail "no lines of $set"
      diff -u --label expected --label "sets/$name" "$work/want" "$run/sets/$name" ||
        fail "sets/$name is not the data set's lines"
    done
    [ "$(find "$run/sets" -type f | wc -l)" = ${#sets[@]} ] || fail "sets/ holds other files"
    [ "$(tail -n 1 "$run/coverage.svg")" = "</svg>" ] || fail "spanplot wrote no whole picture"
    # Every refused file is named in the report of its data set, those of
    # sc5/bad, which has no index, after all data sets.
    for f in "${refused[@]}"; do
      dir=${f#"$top/"}
      dir=${dir%/*}
      while [[ ${dir##*/} =~ ^[0-9-]+$ ]]; do dir=${dir%/*}; done
      name=sets/${dir//\//_}.idx
      [ -f "$run/$name" ] || name=none
      printf '%s|%s\n' "$name" "$f"
    done | LC_ALL=C sort >"$work/want"
    LC_ALL=C awk '/^== refused files of none/ { set = "none"; next }
      /^== / { set = substr($0, 4, index($0, ": ") - 4); next }
      /^refused / { print set "|" substr($0, 9) }' "$run/gaps.txt" | LC_ALL=C sort >"$work/got"
    grep -q '^none|' "$work/want" || fail "the tree has no data set whose every file is refused"
    diff -u --label expected --label gaps.txt "$work/want" "$work/got" ||
      fail "spangaps does not name each refused file in its data set"
    grep -q '^== sets/sc4_fpi_l1.idx: 2 files, 2 refused, ' "$run/gaps.txt" ||
      fail "the refused files are not counted: $(grep sc4_fpi_l1 "$run/gaps.txt")"
    [ "$(grep -c 'refused</title>' "$run/coverage.svg")" = "$(grep -c '^== sets/.* [1-9][0-9]* refused' "$run/gaps.txt")" ] ||
      fail "spanplot does not mark each data set with refused files"

    # 1100 data sets, three levels deep, below a top of another depth, and
    # more of them than files may be open: the first line of every set,
    # then the second, so that the split must group them. One line lies
    # outside the top and one in a date folder right below it; both are
    # named and left out.
    rm -rf "$run"/sets "$run"/*.txt "$run"/*.svg
    : >"$run/errors.log"
    top="$work/a/b c/archive"
    for half in 0 1; do
      for ((i = 0; i < 1100; i++)); do
        printf '2016-01-%02d/00:00:00 2016-01-%02d/23:59:59  %s/m%04d/fpi/l2/2016/f_%d.cdf  86400\n' \
          $((half + 1)) $((half + 1)) "$top" "$i" "$half"
      done
    done >"$run/index.txt"
    stray1="2016-01-01/00:00:00 2016-01-01/23:59:59  $work/elsewhere/m/fpi/l2/f.cdf  86400"
    stray2="2016-01-01/00:00:00 2016-01-01/23:59:59  $top/2016/f.cdf  86400"
    printf '%s\n' "$stray1" "$stray2" >>"$run/index.txt"
    text=$(recipe_here sets)
    # (A hard limit below 1024 leaves the soft one lower still.)
    (ulimit -Sn 1024 2>/dev/null || true; run_here "$text") 2>"$work/sets.err"
    [ "$(find "$run/sets" -type f | wc -l)" = 1100 ] || fail "not 1100 data sets"
    for ((i = 0; i < 1100; i++)); do
      for half in 0 1; do
        printf '2016-01-%02d/00:00:00 2016-01-%02d/23:59:59  %s/m%04d/fpi/l2/2016/f_%d.cdf  86400\n' \
          $((half + 1)) $((half + 1)) "$top" "$i" "$half"
      done
    done >"$work/want"
    (LC_ALL=C && cat "$run"/sets/*.idx) >"$work/got"
    diff -q "$work/want" "$work/got" >/dev/null || fail "the 1100 data sets' files do not hold their lines"
    [ -f "$run/sets/m0000_fpi_l2.idx" ] || fail "no sets/m0000_fpi_l2.idx"
    printf 'not in a data set: %s\n' "$stray1" "$stray2" |
      diff -u --label expected --label stderr - "$work/sets.err" || fail "the stray lines are not named"
    [ "$(grep -c '^== ' "$run/gaps.txt")" = 1100 ] || fail "spangaps did not read 1100 data sets"

    # Data-set names too long for a file name, amid others: folders of 250
    # bytes (two data sets below one) and of 300 bytes of two-byte
    # characters. Each gets a name shortened with a hash, and no data set
    # after them is lost.
    rm -rf "$run"/sets "$run"/*.txt "$run"/*.svg
    top="$work/long"
    long1=$(printf 'x%.0s' {1..250})
    long2=$(printf '\303\251%.0s' {1..150})
    for set in a "$long1/fgm" "$long1/fpi" "$long2" z; do
      printf '2016-01-01/00:00:00 2016-01-01/23:59:59  %s/%s/2016/f.cdf  86400\n' "$top" "$set"
    done >"$run/index.txt"
    text=$(recipe_here sets)
    run_here "$text" 2>"$work/sets.err"
    [ ! -s "$work/sets.err" ] || fail "the split of long names says: $(cat "$work/sets.err")"
    [ "$(find "$run/sets" -type f | wc -l)" = 5 ] || fail "not 5 data sets: $(ls "$run/sets")"
    for f in "$run"/sets/*; do
      name=${f##*/}
      [ "$(printf %s "$name" | LC_ALL=C wc -c)" -le 255 ] || fail "a name of more than 255 bytes"
      [ "$(wc -l <"$f")" = 1 ] || fail "sets/$name holds $(wc -l <"$f") lines"
    done
    diff <(LC_ALL=C sort "$run/index.txt") <(cat "$run"/sets/* | LC_ALL=C sort) >/dev/null ||
      fail "the data sets of long names do not hold the index's lines"
    [ -f "$run/sets/z.idx" ] || fail "the data set after the long names is lost"
    [ "$(grep -c '^== ' "$run/gaps.txt")" = 5 ] || fail "spangaps did not read 5 data sets"
    ;;

  man-examples)
    # The examples of spangaps(1) and spanplot(1), /data being two data
    # sets of fixtures whose names end in .cdf, .CDF, .Cdf and .cdF: each
    # index lists every file cdfspan can read, whatever the case.
    data=$work/data
    mkdir -p "$data/fgm/2016/01" "$data/fpi/2016/02"
    cp "$fixtures"/* "$data/fgm/2016/01/"
    cp "$fixtures"/{UPPER.CDF,Mixed.Cdf,run1_a.cdf,not_a_cdf.cdf} "$data/fpi/2016/02/"
    text=$( (man_examples "$src/man/spangaps.1" && man_examples "$src/man/spanplot.1") |
      sed "s#/data/#$(printf '%q' "$data")/#g")
    [[ $text == *"spangaps fgm.idx fpi.idx"* && $text == *"spanplot "* ]] ||
      fail "the examples are not what this test runs: $text"
    run_here "$text" 2>"$work/examples.err" || true
    [ ! -s "$work/examples.err" ] || fail "the examples complain: $(cat "$work/examples.err")"
    for set in fgm fpi; do
      (
        shopt -s globstar nocaseglob
        cdfspan "$data/$set"/**/*.cdf 2>/dev/null || true
      ) | LC_ALL=C sort >"$work/want"
      LC_ALL=C sort "$run/$set.idx" | diff -u --label expected --label "$set.idx" "$work/want" - ||
        fail "$set.idx does not list every file"
    done
    grep -q 'UPPER.CDF' "$run/fpi.idx" || fail "fpi.idx does not list UPPER.CDF"
    [ -s "$run/coverage.png" ] || fail "spanplot's example drew nothing"
    ;;

  *)
    fail "unknown step $step"
    ;;
esac
echo "$step: ok"
