#!/usr/bin/env bash
# The shared library exports exactly the functions cdfread.h declares, each
# in the version node CDFREAD_1, and the Debian symbols file lists exactly
# those: no symbol of the C++ library or of libstdc++ leaks out, and none is
# missing from the package's list.
# Usage: symbols_check.sh LIBRARY HEADER SYMBOLS_FILE
set -euo pipefail
lib=$1 header=$2 symbols=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libcdfread.so.1 ] || { echo "FAIL: SONAME '$soname'"; exit 1; }

# Defined dynamic symbols other than the version node itself, as name@version.
nm -D --defined-only "$lib" | awk '$2 != "A" {print $3}' | sed 's/@@*/@/' | sort >"$work/exported"
sed -n 's/^[a-z][a-z0-9_ *]*[ *]\(cdfread_[a-z0-9_]*\)(.*/\1@CDFREAD_1/p' "$header" | sort >"$work/declared"
sed -n 's/^ \(cdfread_[a-z0-9_]*@CDFREAD_1\) .*/\1/p' "$symbols" | sort >"$work/listed"

[ -s "$work/declared" ] || { echo "FAIL: no function found in $header"; exit 1; }
status=0
diff -u --label declared --label exported "$work/declared" "$work/exported" || status=1
diff -u --label declared --label "in ${symbols##*/}" "$work/declared" "$work/listed" || status=1
[ $status = 0 ] && echo "$(wc -l <"$work/exported") symbols, all declared and listed"
exit $status
