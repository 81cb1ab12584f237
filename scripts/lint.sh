#!/usr/bin/env bash
# The style checks; any finding fails the script:
#   - clang-format: every C++ file laid out as .clang-format says;
#   - shellcheck: every shell script;
#   - clang-tidy: the checks of .clang-tidy on every C++ source file.
# clang-tidy takes the compile commands of the release build (configured
# here if it is not yet; nothing is built), which covers the programs, the
# library, the tests and the benchmarks, and those of the fuzz preset for
# the fuzz targets; a source in neither (examples/consumer) gets the
# commands of its nearest neighbour.
# The static analyzer, by far the slowest check, runs on the kit's own code
# only, not on the tests, benchmarks and fuzz harnesses.
set -euo pipefail
cd "$(dirname "$0")/.."
KIT_WITH_LINT=1 KIT_WITH_CLANG=1 bash scripts/deps.sh

# The files of the tree, new ones included, ignored ones (build/) left out.
files() {
  git ls-files -co --exclude-standard -- "$@" | while IFS= read -r f; do
    if [ -f "$f" ]; then printf '%s\n' "$f"; fi
  done
}

status=0
mapfile -t cxx < <(files '*.cpp' '*.h')
echo "== clang-format: ${#cxx[@]} files"
clang-format --dry-run --Werror "${cxx[@]}" || status=1

# Scripts: *.sh and any other file starting with a shell's #! line.
mapfile -t scripts < <(files | while IFS= read -r f; do
  case $f in
    *.sh) printf '%s\n' "$f" ;;
    *) if head -n 1 "$f" | grep -qE '^#!.*[/ ](ba)?sh$'; then printf '%s\n' "$f"; fi ;;
  esac
done)
echo "== shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1

cmake --preset release >/dev/null
cmake --preset fuzz >/dev/null
mapfile -t sources < <(files '*.cpp')
echo "== clang-tidy: ${#sources[@]} files"
tidy() {
  local db=build/release extra=()
  if ! grep -qF "\"file\": \"$PWD/$1\"" build/release/compile_commands.json &&
    grep -qF "\"file\": \"$PWD/$1\"" build/fuzz/compile_commands.json; then
    db=build/fuzz
  fi
  case $1 in
    */tests/* | tests/* | bench/* | fuzz/*) extra=(--checks=-clang-analyzer-*) ;;
  esac
  # clang prints "N warnings generated." for warnings that the header
  # filter then hides; only the findings themselves are shown.
  clang-tidy -p "$db" --quiet --warnings-as-errors='*' "${extra[@]}" "$1" 2>&1 |
    grep -vE '^[0-9]+ warnings? generated\.$'
  return "${PIPESTATUS[0]}"
}
export -f tidy
# A file found clean is not checked again while nothing it is checked from
# has changed: its key hashes the file, every header and build file of the
# tree, the checks, clang-tidy's version and the installed packages (the
# system headers). Only clean results are kept, so findings always show.
# KIT_TIDY_CACHE= (empty) checks every file.
cache=${KIT_TIDY_CACHE-${XDG_CACHE_HOME:-$HOME/.cache}/instrkit-tidy}
if [ -n "$cache" ]; then
  mkdir -p "$cache"
  tree_key=$({
    clang-tidy --version
    cat .clang-tidy
    dpkg-query -W -f '${Package} ${Version}\n'
    files '*.h' 'CMakeLists.txt' '*/CMakeLists.txt' 'CMakePresets.json' | xargs -d '\n' sha256sum
  } | sha256sum | cut -d' ' -f1)
  export cache tree_key
fi
checked() {
  [ -n "${cache:-}" ] || { tidy "$1"; return; }
  local key
  key=$( { echo "$tree_key $1"; cat "$1"; } | sha256sum | cut -d' ' -f1)
  [ -e "$cache/$key" ] && return 0
  tidy "$1" && touch "$cache/$key"
}
export -f checked
# shellcheck disable=SC2016 # $1 is the inner shell's
printf '%s\n' "${sources[@]}" | xargs -d '\n' -P "$(nproc)" -I{} bash -c 'checked "$1"' checked {} ||
  status=1

if [ "$status" != 0 ]; then
  echo "lint: findings above" >&2
  exit 1
fi
echo "lint: no findings"
