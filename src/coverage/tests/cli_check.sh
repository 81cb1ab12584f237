#!/usr/bin/env bash
# spangaps and spanplot as a user runs them: index files and standard input,
# a line that is not an index line, an index that cannot be read, an empty
# one, and the exit status of each; and indexes shaped like real archives:
# daily one-record files, a change of cadence, fill and pad times, an index
# updated by appending, CR LF line ends; and the files cdfspan refused
# (--refused).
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
== good.idx: 2 files, 172800 records, 2016-01-01/00:00:00 to 2016-01-03/23:59:59, record spacing 1s, 66.7% covered
gap 2016-01-01/23:59:59 2016-01-03/00:00:00  1d00:00:01  a.cdf  c.cdf
== mixed.idx: 2 files, 172800 records, 2016-01-01/00:00:00 to 2016-01-02/23:59:59, record spacing 1s, 100% covered
== empty.idx: no index lines
TXT
echo "spangaps: mixed.idx:2: not an index line: the first time is not yyyy-mm-dd/hh:mm:ss" |
  expect err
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
echo "spanplot: mixed.idx:2: not an index line: the first time is not yyyy-mm-dd/hh:mm:ss" |
  expect err
echo 1 | expect rc
grep -q '</svg>' out || fail "spanplot wrote no picture"

last="spanplot good.idx"
run "$plot" good.idx
echo 0 | expect rc
[ ! -s err ] || fail "$(cat err)"
# Daily summary files of one record each, one day missing: that day is a gap.
for d in 01 02 03 05 06; do
  echo "2016-01-$d/00:00:00 2016-01-$d/00:00:00  sum_201601$d.cdf  1"
done >daily.idx
last="spangaps daily.idx"
run "$gaps" daily.idx
expect out <<'TXT'
== daily.idx: 5 files, 5 records, 2016-01-01/00:00:00 to 2016-01-06/00:00:00, record spacing 86400s, 83.3% covered
gap 2016-01-03/00:00:00 2016-01-05/00:00:00  2d00:00:00  sum_20160103.cdf  sum_20160105.cdf
TXT

# Ten days of 4-second data, then twenty of 1-second data: no gap at the
# midnights of the 4-second days, whatever the data set's typical spacing.
{
  for d in $(seq -w 1 10); do
    echo "2016-01-$d/00:00:00 2016-01-$d/23:59:56  slow_$d.cdf  21600"
  done
  for d in $(seq -w 11 30); do
    echo "2016-01-$d/00:00:00 2016-01-$d/23:59:59  fast_$d.cdf  86400"
  done
} >cadence.idx
last="spangaps cadence.idx"
run "$gaps" cadence.idx
expect out <<'TXT'
== cadence.idx: 30 files, 1944000 records, 2016-01-01/00:00:00 to 2016-01-30/23:59:59, record spacing 1s, 100% covered
TXT

# A fill time and a pad time: named, and out of the span, gaps and overlaps.
printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '   0-01-01/00:00:00    0-01-01/00:00:00  master_00000000.cdf  1' \
  '2016-01-02/00:00:00 9999-12-31/23:59:59  broken.cdf  86400' \
  '2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  86400' >fill.idx
last="spangaps fill.idx"
run "$gaps" fill.idx
expect out <<'TXT'
== fill.idx: 4 files, 259201 records, 2016-01-01/00:00:00 to 2016-01-02/23:59:59, record spacing 1s, 100% covered
pad    0-01-01/00:00:00    0-01-01/00:00:00  master_00000000.cdf
fill 2016-01-02/00:00:00 9999-12-31/23:59:59  broken.cdf
TXT

# Times no spacecraft could have: Unix milliseconds read as a CDF epoch
# (year 49), and a time more than a year after the index was written.
printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '  49-03-12/10:20:00   49-03-12/10:21:39  unix_ms.cdf  100' \
  '2016-01-02/00:00:00 2400-01-02/23:59:59  future.cdf  86400' >odd.idx
last="spangaps odd.idx"
run "$gaps" odd.idx
expect out <<'TXT'
== odd.idx: 3 files, 172900 records, 2016-01-01/00:00:00 to 2016-01-01/23:59:59, record spacing 1s, 100% covered
implausible   49-03-12/10:20:00   49-03-12/10:21:39  unix_ms.cdf
implausible 2016-01-02/00:00:00 2400-01-02/23:59:59  future.cdf
TXT
# Written (as its time says) in 2399, the index may hold times of 2400.
touch -d 2399-06-01 odd.idx
run "$gaps" odd.idx
[ "$(grep -c '^implausible' out)" = 1 ] || fail "$(cat out)"

# An index updated by appending the lines of a new run: the file that grew
# is relisted, and its later line is used.
printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '2016-01-02/00:00:00 2016-01-02/05:59:59  b.cdf  21600' >old.idx
printf '%s\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  86400' \
  '2016-01-03/00:00:00 2016-01-03/23:59:59  c.cdf  86400' >new.idx
last="cat old.idx new.idx | spangaps"
run "$gaps" < <(cat old.idx new.idx)
expect out <<'TXT'
== standard input: 3 files, 259200 records, 2016-01-01/00:00:00 to 2016-01-03/23:59:59, record spacing 1s, 100% covered
duplicate a.cdf
relisted 2016-01-02/00:00:00 2016-01-02/23:59:59  86400  b.cdf
TXT

# CR LF line ends are line ends; a trailing blank is named.
printf '%s\r\n' \
  '2016-01-01/00:00:00 2016-01-01/23:59:59  a.cdf  86400' \
  '2016-01-02/00:00:00 2016-01-02/23:59:59  b.cdf  86400 ' \
  '2016-01-03/00:00:00 2016-01-03/23:59:59  c.cdf  86400' >crlf.idx
last="spangaps crlf.idx"
run "$gaps" crlf.idx
echo "spangaps: crlf.idx:2: not an index line: a trailing blank after the record count" | expect err
head -n 1 out | grep -q '^== crlf.idx: 2 files, ' || fail "$(head -n 1 out)"

# The files cdfspan refused, named in their data set; a line of another
# program is named; --refused without a file, and -- before an index file
# of that name.
printf '%s\n' 'Unable to open CDF file: b.cdf (b)' 'status = -2113' \
  'NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported' \
  'xargs: cdfspan: terminated by signal 9' >errors.log
last="spangaps --refused errors.log good.idx"
run "$gaps" --refused errors.log good.idx
expect out <<'TXT'
== good.idx: 2 files, 1 refused, 172800 records, 2016-01-01/00:00:00 to 2016-01-03/23:59:59, record spacing 1s, 66.7% covered
refused b.cdf
gap 2016-01-01/23:59:59 2016-01-03/00:00:00  1d00:00:01  a.cdf  c.cdf
TXT
echo "spangaps: errors.log:4: not a message of cdfspan" | expect err
echo 1 | expect rc
# Standard input is read once, though the refused files are matched first.
last="spangaps --refused errors.log < good.idx"
run "$gaps" --refused errors.log <good.idx
head -n 2 out | tail -n 1 | grep -qx 'refused b.cdf' || fail "$(cat out)"
last="spanplot --refused=errors.log good.idx"
run "$plot" --refused=errors.log good.idx
grep -q '1 file refused</title>' out || fail "spanplot does not mark the refused file"
echo 1 | expect rc
for tool in "$gaps" "$plot"; do
  last="${tool##*/} --refused"
  run "$tool" --refused
  echo "${tool##*/}: --refused needs the name of a file of cdfspan's messages" | expect err
  echo 2 | expect rc
  [ ! -s out ] || fail "$last wrote $(cat out)"
done
last="spangaps -- --refused"
run "$gaps" -- --refused
echo "spangaps: --refused: No such file or directory" | expect err

echo "cli checks passed"
