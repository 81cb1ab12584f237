#!/usr/bin/env bash
# spangaps and spanplot as a user runs them: index files and standard input,
# a line that is not an index line, an index that cannot be read, an empty
# one, and the exit status of each.
#
# Usage: cli_check.sh SPANGAPS SPANPLOT
set -euo pipefail
gaps=${1:?usage: cli_check.sh SPANGAPS SPANPLOT}
plot=${2:?usage: cli_check.sh SPANGAPS SPANPLOT}
gaps=$(realpath "$gaps")
plot=$(realpath "$plot")
work=$(mktemp -d "${TMPDIR:-/tmp}/cli_check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command; its output, messages and status go to out, err and rc.
run() {
  local rc=0
  "$@" >out 2>err || rc=$?
  echo "$rc" >rc
}

expect() {  # FILE, then the expected text on standard input
  diff -u - "$1" || fail "$1 of: $last"
}

printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '2016-01-03/00:00:00 2016-01-03/23:59:59  c.cdf  86400' >good.idx
printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  'Error: filename = b.cdf, could not find either rvar or zvar named '"'"'Epoch'"'"'.' \
  '2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  86400' >mixed.idx
: >empty.idx

last="spangaps good.idx mixed.idx empty.idx"
run "$gaps" good.idx mixed.idx empty.idx
expect out <<'TXT'
== good.idx: 2 files, 172800 records, 2016-01-01/00:00:00 to 2016-01-03/23:59:59, record spacing 1s
gap 2016-01-01/23:59:59 2016-01-03/00:00:00  1d00:00:01  a.cdf  c.cdf
== mixed.idx: 2 files, 172800 records, 2016-01-01/00:00:00 to 2016-01-02/23:59:59, record spacing 1s
== empty.idx: no index lines
TXT
echo "spangaps: mixed.idx:2: not an index line" | expect err
echo 1 | expect rc

last="spangaps < good.idx"
run "$gaps" <good.idx
head -c 20 out | grep -qx '== standard input: 2' || fail "standard input is not named: $(cat out)"
echo 0 | expect rc

last="spangaps missing.idx good.idx"
run "$gaps" missing.idx good.idx
echo "spangaps: missing.idx: No such file or directory" | expect err
grep -q '^== good.idx' out || fail "the readable index after a missing one is not reported"
echo 1 | expect rc

# Past ten, the lines that are not index lines are counted, not listed.
seq 1 25 >numbers.idx
last="spangaps numbers.idx"
run "$gaps" numbers.idx
[ "$(wc -l <err)" = 11 ] || fail "$(cat err)"
tail -n 1 err | grep -qx 'spangaps: numbers.idx: 15 more lines are not index lines' || fail "$(tail -n 1 err)"

last="spanplot good.idx mixed.idx"
run "$plot" good.idx mixed.idx
echo "spanplot: mixed.idx:2: not an index line" | expect err
echo 1 | expect rc
grep -q '</svg>' out || fail "spanplot wrote no picture"

last="spanplot good.idx"
run "$plot" good.idx
echo 0 | expect rc
[ ! -s err ] || fail "$(cat err)"
echo "cli checks passed"
