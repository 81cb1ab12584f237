#!/usr/bin/env bash
# The README's examples, run as printed: in order, from the repository root,
# in one shell, once the kit is built, each compared with what the README
# shows.
#
# What is run, and how (write README blocks to fit these rules):
#
# - A ```console block is a session: a line "$ COMMAND" is a command, and
#   the lines after it that begin with "> " continue it (as the shell's
#   second prompt shows them). The other lines, up to the next command or the
#   end of the block, are what the command prints: standard output and
#   standard error together, in the order written. A line "..." alone stands
#   for any number of lines, none included. Exit statuses are not compared
#   (cdfspan always exits with 1).
# - A ```sh block is one command, run whole; it must exit with status 0, and
#   what it prints is not compared.
# - Blocks of any other language (```text for output of files not in the
#   repository, ```cmake, ...) are not run.
# - A console or sh block is not run when the last non-blank line before its
#   fence is "<!-- not run: REASON -->", the reason saying why for the reader
#   (a file not in the repository, the network, a cluster, root, installing
#   packages, a build of its own), or "<!-- recipe: NAME -->": the archive
#   recipes, which tests/recipes runs on an archive tree of its own.
# - Each block must end where it started, in the root: one that leaves the
#   shell in another directory fails (enter folders in a subshell,
#   "(cd DIR && ...)"), and the next block starts in the root again.
#
# Everything runs in one bash shell, so what a block exports or defines
# holds for the blocks after it, with standard input from /dev/null. The
# root is a scratch directory holding a symbolic link to every entry of the
# source tree except build/, and build/release linked to the build under
# test, where the README's PATH line looks for the programs: what the blocks
# write lands in the scratch directory.
#
# Usage: run.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$(realpath "${1:?usage: run.sh SOURCE_DIR BUILD_DIR WORK_DIR}")
build=$(realpath "${2:?usage: run.sh SOURCE_DIR BUILD_DIR WORK_DIR}")
work=${3:?usage: run.sh SOURCE_DIR BUILD_DIR WORK_DIR}

rm -rf "$work"
mkdir -p "$work/root/build" "$work/parts"
work=$(realpath "$work")
root=$work/root
parts=$work/parts
for entry in "$src"/* "$src"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=${entry##*/}
  [ "$name" = build ] || [ "$name" = .git ] || ln -s "$entry" "$root/$name"
done
ln -s "$build" "$root/build/release"

# Cuts the README into parts: NNNN.cmd (the command), NNNN.kind ("console"
# or "sh", the README line and the number of the block), and for console
# commands NNNN.want.
awk -v parts="$parts" '
  function part_file(ext) { return sprintf("%s/%04d.%s", parts, n, ext) }
  function start(kind, line) {
    ++n
    printf "%s %d %d\n", kind, line, blocks > part_file("kind")
    close(part_file("kind"))
    printf "" > part_file("cmd")
    if (kind == "console") printf "" > part_file("want")
  }
  function finish() {
    if (n > 0) { close(part_file("cmd")); close(part_file("want")) }
  }
  inside && $0 ~ "^ *```$" { finish(); inside = 0; next }
  inside && lang == "sh" { print substr($0, indent + 1) > part_file("cmd"); next }
  inside && lang == "console" {
    text = substr($0, indent + 1)
    if (text ~ /^\$ /) {
      finish(); start("console", NR); print substr(text, 3) > part_file("cmd")
      have_cmd = 1; cont = 1
    } else if (cont && text ~ /^> /) {
      print substr(text, 3) > part_file("cmd")
    } else if (!have_cmd) {
      printf "README.md:%d: output before any command in a console block\n", NR > "/dev/stderr"
      bad = 1
    } else {
      print text > part_file("want"); cont = 0
    }
    next
  }
  inside { next }
  /^ *```/ {
    indent = index($0, "`") - 1
    lang = substr($0, indent + 4)
    inside = 1
    have_cmd = 0
    ++blocks
    skipped = last ~ /^ *<!-- (not run: .+|recipe: [^ ]+) -->$/
    if (skipped || (lang != "console" && lang != "sh")) { lang = "" ; next }
    if (lang == "sh") start("sh", NR)
    next
  }
  NF { last = $0 }
  END { finish(); exit bad }
' "$src/README.md"

# The runner: every part in order, in this one shell, without the options of
# this script. After the last part of a block it notes where the shell is
# and goes back to the root.
{
  printf 'cd %q || exit 1\n' "$root"
  previous=
  for kind_file in "$parts"/*.kind; do
    base=${kind_file%.kind}
    read -r _ _ block <"$kind_file"
    if [ -n "$previous" ] && [ "$block" != "$previous_block" ]; then
      printf 'pwd >%q; cd %q || exit 1\n' "$previous.end" "$root"
    fi
    printf '{ source %q; } >%q 2>&1 </dev/null; echo $? >%q\n' "$base.cmd" "$base.out" "$base.rc"
    previous=$base previous_block=$block
  done
  [ -z "$previous" ] || printf 'pwd >%q\n' "$previous.end"
} >"$work/runner.sh"
env -u CDPATH bash --norc --noprofile "$work/runner.sh"

# Whether the lines of GOT match those of WANT, "..." lines of WANT matching
# any run of lines.
matches() {
  awk '
    function m(i, j,   key, r) {
      key = i "," j
      if (key in memo) return memo[key]
      if (i > nw) r = j > ng
      else if (want[i] == "...") r = m(i + 1, j) || (j <= ng && m(i, j + 1))
      else r = j <= ng && want[i] == got[j] && m(i + 1, j + 1)
      return memo[key] = r
    }
    FILENAME == ARGV[1] { want[++nw] = $0; next }
    { got[++ng] = $0 }
    END { exit m(1, 1) ? 0 : 1 }
  ' "$1" "$2"
}

failed=0
count=0
for kind_file in "$parts"/*.kind; do
  base=${kind_file%.kind}
  read -r kind line _ <"$kind_file"
  rc=$(cat "$base.rc")
  count=$((count + 1))
  if [ "$kind" = sh ]; then
    if [ "$rc" != 0 ]; then
      echo "FAIL: README.md:$line: the sh block exits with status $rc:" >&2
      sed 's/^/    /' "$base.cmd" "$base.out" >&2
      failed=1
    fi
  elif ! matches "$base.want" "$base.out"; then
    echo "FAIL: README.md:$line: \$ $(head -n 1 "$base.cmd") (exit status $rc) prints:" >&2
    diff -u --label README --label printed "$base.want" "$base.out" >&2 || true
    failed=1
  fi
  if [ -f "$base.end" ] && [ "$(cat "$base.end")" != "$root" ]; then
    echo "FAIL: README.md:$line: the block ends in $(cat "$base.end"), not in the root" >&2
    failed=1
  fi
done
[ "$count" -gt 0 ] || {
  echo "FAIL: no block of README.md was run" >&2
  exit 1
}
[ "$failed" = 0 ] || exit 1
echo "$count README commands ran as printed"
