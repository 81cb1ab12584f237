#!/usr/bin/env bash
# cdfinfo as a user runs it, against what the listings of files written by
# the standard library establish: every file of tests/data/cdf and of the
# shared real files (when present) gives one line of JSON that jq parses,
# whose variables are those of the VALUES listing (name, kind, type,
# elements, dimensions, records); unreadable files are reported on standard
# error as cdfspan reports them and set the exit status 1; and attribute
# values of the real files agree with what their writers put in.
#
# Usage: cli_check.sh CDFINFO DATA_DIR REAL_DATA_DIR
set -euo pipefail
info=$(realpath "${1:?usage: cli_check.sh CDFINFO DATA_DIR REAL_DATA_DIR}")
data=$(realpath "${2:?usage: cli_check.sh CDFINFO DATA_DIR REAL_DATA_DIR}")
real=${3:?usage: cli_check.sh CDFINFO DATA_DIR REAL_DATA_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/cdfinfo_check.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The JSON of every file a VALUES listing names, as listing lines:
# file kind name type-code elements [dims] max-record.
check_listing() {
  local dir=$1 files
  mapfile -t files < <(awk '$2 != "open-failed" {print $1}' "$dir/VALUES" | sort -u)
  local rc=0
  (cd "$dir" && "$info" --json "${files[@]}") >"$work/json" 2>"$work/err" || rc=$?
  [ "$rc" = 0 ] || fail "exit status $rc on the readable files of $dir: $(head -n 3 "$work/err")"
  [ "$(wc -l <"$work/json")" = "${#files[@]}" ] || fail "not one line per file of $dir"
  jq -r '
    def code: {"CDF_INT1":1,"CDF_INT2":2,"CDF_INT4":4,"CDF_INT8":8,"CDF_UINT1":11,
      "CDF_UINT2":12,"CDF_UINT4":14,"CDF_REAL4":21,"CDF_REAL8":22,"CDF_EPOCH":31,
      "CDF_EPOCH16":32,"CDF_TIME_TT2000":33,"CDF_BYTE":41,"CDF_FLOAT":44,"CDF_DOUBLE":45,
      "CDF_CHAR":51,"CDF_UCHAR":52}[.];
    .file as $f | .variables[] |
    "\($f) \(.kind) \(.name) \(.type | code) \(.elements) [\(.dims | map(tostring) | join(","))] \(.records - 1)"
  ' "$work/json" | sort >"$work/got" || fail "jq could not read the JSON of $dir"
  awk '$2 != "open-failed" {print $1, $2, $3, $4, $5, $6, $7}' "$dir/VALUES" | sort >"$work/want"
  diff -u "$work/want" "$work/got" || fail "the variables of $dir differ from its VALUES"
}

check_listing "$data"
if [ -f "$real/VALUES" ]; then
  check_listing "$real"
  cd "$real"
  # One file's attributes written five ways (row and column majority, whole
  # file GZIP, variables compressed, RLE): the same attributes and entries.
  for f in a_cdf a_compressed_cdf a_col_major_cdf a_cdf_with_compressed_vars \
    a_rle_compressed_cdf; do
    "$info" --json "$f.cdf" | jq -cS '[.global_attributes, [.variables[] | .attributes]]'
  done | sort -u >"$work/same"
  [ "$(wc -l <"$work/same")" = 1 ] || fail "one file's attributes differ by layout or compression"
  # Values a writer's own test suite put in: UTF-8 strings kept whole,
  # 64-bit integers exact (read from the text: jq itself rounds them), an
  # EPOCH16 pair; and a 2.4 file's entries.
  "$info" --json testutf8.cdf >"$work/utf8"
  [ "$(jq -r '.global_attributes.utf8[2].value' "$work/utf8")" = "Chinese: 社安" ] ||
    fail "a UTF-8 string of testutf8.cdf"
  for want in '{"entry":17,"type":"CDF_INT8","value":23456789010}' \
    '{"entry":2,"type":"CDF_TIME_TT2000","value":255377355196014016}' \
    '"epTestDate":[{"entry":0,"type":"CDF_EPOCH16","value":[63251680091,22033044055]}]'; do
    grep -qF "$want" "$work/utf8" || fail "testutf8.cdf lacks $want"
  done
  [ "$("$info" --json ge_k0_cpi_19921231_v02.cdf |
    jq -c '.global_attributes.Project[0].value, (.variables[] | select(.name == "Epoch") |
      .attributes.FILLVAL)' | tr '\n' ' ')" = \
    '"ISTP>International Solar-Terrestrial Physics" {"type":"CDF_REAL8","value":-1e+31} ' ] ||
    fail "the attributes of a 2.4 file"
fi

# A file that is not a CDF among good ones: reported as cdfspan reports it,
# the others shown, status 1.
rc=0
(cd "$data" && "$info" z_hourly.cdf not_a_cdf.cdf missing.cdf v27_z.cdf) >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "exit status $rc with unreadable files, not 1"
diff -u - "$work/err" <<'END' || fail "the messages of unreadable files"
Unable to open CDF file: not_a_cdf.cdf (not_a_cdf)
status = -2113
NOT_A_CDF_OR_NOT_SUPPORTED: not a CDF file, or a version not supported
Unable to open CDF file: missing.cdf (missing)
status = -2067
NO_SUCH_CDF: no such CDF file
END
[ "$(grep -c '^[^ ]' "$work/out")" = 2 ] || fail "the readable files are not both shown"

# No file, or an unknown option: the usage, status 2.
for args in "" "--xml z_hourly.cdf"; do
  rc=0
  # shellcheck disable=SC2086
  "$info" $args >/dev/null 2>"$work/err" || rc=$?
  [ "$rc" = 2 ] || fail "exit status $rc for '$args', not 2"
  grep -q '^Usage: cdfinfo' "$work/err" || fail "no usage line for '$args'"
done

# "--" ends the options: a file named like an option is a file.
rc=0
(cd "$data" && "$info" --json -- --json) >/dev/null 2>"$work/err" || rc=$?
[ "$rc" = 1 ] || fail "exit status $rc for a missing file named --json, not 1"
grep -q '^Unable to open CDF file: --json' "$work/err" ||
  fail "a file named --json after -- is not taken as a file"
echo "cdfinfo cli: ok"
