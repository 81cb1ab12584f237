#!/usr/bin/env bash
# The kit as a user gets it. Each step is one CTest test (see CMakeLists.txt
# beside this file, which sets the environment below):
#
#   install    cmake --install into a fresh prefix
#   files      every program, man page, header and package file is there
#   dactab     the installed dactab prints the golden report
#   hdrpick    the installed hdrpick on the bundled sample source
#   cdfspan    the installed cdfspan on a good and a bad fixture, and the
#              installed spanindex on the same files
#   cdfinfo    the installed cdfinfo's text and JSON on fixtures
#   coverage   the installed spangaps and spanplot on the bundled sample indexes
#   man        each installed man page formats without a groff warning, and
#              within 80 columns
#   consumer   examples/consumer builds against the prefix and runs
#   c_example  examples/c builds against the prefix's C interface through
#              pkg-config and runs
#   python     the Python module cdfread imports from the prefix with Debian's
#              python3, and xarray finds it by its entry point
#   deb        the packages of scripts/package.sh, installed into this machine
#              with apt-get: every program in them runs, the consumer and the
#              C example build against libcdfread-dev, python3-cdfread
#              imports and opens a real file through xarray; all are removed
#              afterwards
#
# Environment: KIT_SOURCE, KIT_BUILD (trees), KIT_WORK (scratch directory of
# this step), KIT_PREFIX, KIT_LIBDIR (install prefix and its library
# directory), KIT_PACKAGES (where scripts/package.sh writes the packages),
# CMAKE, CC, CXX, GENERATOR, SANITIZE_FLAGS (empty unless the kit is built with
# sanitizers; a program linking the static library needs them too),
# KIT_REAL_DATA (the shared folder of real mission files, if present).
set -euo pipefail
step=${1:?usage: check.sh STEP}
src=$KIT_SOURCE
prefix=$KIT_PREFIX
fixtures=$src/tests/data/cdf

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command, keeping its stdout, stderr and exit status in $KIT_WORK.
run() {
  local rc=0
  "$@" >"$KIT_WORK/out" 2>"$KIT_WORK/err" || rc=$?
  echo "$rc" >"$KIT_WORK/rc"
}

# Compares a file of the last run with the expected text (a file, or - for
# standard input), showing a diff on mismatch.
expect() {
  local what=$1 expected=$2
  diff -u --label expected --label "$what" "$expected" "$KIT_WORK/$what" ||
    fail "$what differs from what was expected"
}

expect_rc() {
  [ "$(cat "$KIT_WORK/rc")" = "$1" ] || fail "exit status $(cat "$KIT_WORK/rc"), not $1"
}

# Builds examples/consumer in $KIT_WORK/build with the CMake arguments given,
# checks that it found cdfread's package file in the directory named first,
# and runs it.
check_consumer() {
  local want_dir=$1
  shift
  "$CMAKE" -S "$src/examples/consumer" -B "$KIT_WORK/build" -G "$GENERATOR" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" \
    >"$KIT_WORK/configure.log" 2>&1 ||
    { cat "$KIT_WORK/configure.log" >&2; fail "configuring the consumer"; }
  found=$(sed -n 's/^cdfread_DIR:PATH=//p' "$KIT_WORK/build/CMakeCache.txt")
  [ "$found" = "$want_dir" ] || fail "found cdfread in $found, not $want_dir"
  "$CMAKE" --build "$KIT_WORK/build" >"$KIT_WORK/build.log" 2>&1 ||
    { cat "$KIT_WORK/build.log" >&2; fail "building the consumer"; }
  # Per-variable GZIP blocks, so the inflate of the static library's
  # libdeflate dependency runs too.
  check_example_runs "$KIT_WORK/build/cdfvars" <<'EOF'
zVariable B        type 21, 1 dims, 1000 records
zVariable Epoch    type 31, 0 dims, 5000 records, last 2010-11-05 00:20:49.750
EOF
}

# Runs an example program on cvar_gzip6.cdf, whose listing is standard
# input, and on a missing file, which it reports under its own name.
check_example_runs() {
  local prog=$1
  (cd "$fixtures" && run "$prog" cvar_gzip6.cdf)
  expect_rc 0
  expect out -
  (cd "$fixtures" && run "$prog" missing.cdf)
  expect_rc 1
  echo "${prog##*/}: missing.cdf: NO_SUCH_CDF: no such CDF file" | expect err -
}

# Builds examples/c/cdftimes.c with the C compiler and what pkg-config says
# of cdfread, as its comment shows, and runs it.
check_c_example() {
  local cflags libs loaded
  cflags=$(pkg-config --cflags cdfread) || fail "pkg-config finds no cdfread"
  libs=$(pkg-config --libs cdfread)
  # shellcheck disable=SC2086 # the flags are words
  "$CC" -std=c99 -pedantic-errors -Wall -Wextra -Werror $SANITIZE_FLAGS -o "$KIT_WORK/cdftimes" \
    "$src/examples/c/cdftimes.c" $cflags $libs $C_EXAMPLE_LDFLAGS >"$KIT_WORK/build.log" 2>&1 ||
    { cat "$KIT_WORK/build.log" >&2; fail "building the C example"; }
  # The library the example runs with is the one installed.
  loaded=$(ldd "$KIT_WORK/cdftimes" | awk '$1 == "libcdfread.so.1" {print $3}')
  [ "$(realpath "${loaded:-/nonexistent}")" = "$(realpath "$C_EXAMPLE_LIBDIR/libcdfread.so.1")" ] ||
    fail "the C example does not load $C_EXAMPLE_LIBDIR/libcdfread.so.1: $(ldd "$KIT_WORK/cdftimes")"
  check_example_runs "$KIT_WORK/cdftimes" <<'EOF'
zVariable B: CDF_REAL4 [3], 1000 records
zVariable Epoch: CDF_EPOCH, 5000 records, 2010-11-05T00:00:00.000000000Z to 2010-11-05T00:20:49.750000000Z
EOF
}

# Imports cdfread with Debian's python3, from the directory given (empty: as
# installed in the system), checks that it came from there, and opens a
# fixture and, when present, a real mission file through xarray's
# entry point.
check_python() {
  local dir=$1 real=${KIT_REAL_DATA:-}/ac_h2_sis_20101105_v06.cdf
  [ -f "$real" ] || real=
  (cd "$fixtures" && run env ${dir:+PYTHONPATH="$dir"} /usr/bin/python3 -c '
import sys, xarray, cdfread
print(cdfread.__file__.startswith(sys.argv[1] or "/usr/lib/python3/dist-packages/"))
with xarray.open_dataset("cvar_gzip6.cdf", engine="cdfread") as ds:
    print(ds["B"].dims, ds["B"].dtype, ds["Epoch"].values[-1])
if sys.argv[2]:
    with xarray.open_dataset(sys.argv[2], engine="cdfread") as ds:
        assert ds["flux_He"].dims == ("Epoch", "label_ebands_flux_He"), ds
' "$dir" "$real")
  expect_rc 0
  expect out - <<'EOF'
True
('record_1000', 'dim1') float32 2010-11-05T00:20:49.750000000
EOF
}

# The first two lines of the message for not_a_cdf.cdf, which cdfspan and
# cdfinfo write alike.
expect_not_a_cdf() {
  head -n 2 "$KIT_WORK/err" >"$KIT_WORK/err2"
  expect err2 - <<'EOF'
Unable to open CDF file: not_a_cdf.cdf (not_a_cdf)
status = -2113
EOF
}

fresh_work() {
  rm -rf "$KIT_WORK"
  mkdir -p "$KIT_WORK"
}

fresh_work

case $step in
  install)
    rm -rf "$prefix"
    "$CMAKE" --install "$KIT_BUILD" --prefix "$prefix" >"$KIT_WORK/install.log" ||
      { cat "$KIT_WORK/install.log" >&2; fail "cmake --install"; }
    ;;

  files)
    wanted=(bin/dactab bin/cdfspan bin/cdfinfo bin/hdrpick bin/spangaps bin/spanplot bin/spanindex
      share/man/man1/dactab.1 share/man/man1/cdfspan.1 share/man/man1/cdfinfo.1
      share/man/man1/hdrpick.1
      share/man/man1/spangaps.1 share/man/man1/spanplot.1 share/man/man1/spanindex.1
      "$KIT_LIBDIR/cmake/cdfread/cdfreadConfig.cmake"
      "$KIT_LIBDIR/cmake/cdfread/cdfreadConfigVersion.cmake"
      "$KIT_LIBDIR/cmake/cdfread/cdfreadTargets.cmake"
      include/cdfread.h "$KIT_LIBDIR/libcdfread.so.1" "$KIT_LIBDIR/pkgconfig/cdfread.pc")
    for h in "$src"/src/cdf/include/cdf/*.h; do wanted+=("include/cdf/${h##*/}"); done
    for f in "${wanted[@]}"; do
      [ -f "$prefix/$f" ] || fail "not installed: $f"
    done
    for f in bin/dactab bin/cdfspan bin/cdfinfo bin/hdrpick bin/spangaps bin/spanplot bin/spanindex; do
      [ -x "$prefix/$f" ] || fail "not executable: $f"
    done
    compgen -G "$prefix/$KIT_LIBDIR/libcdfread.*" >/dev/null || fail "no libcdfread in $KIT_LIBDIR"
    [ "$(readlink "$prefix/$KIT_LIBDIR/libcdfread.so")" = libcdfread.so.1 ] ||
      fail "libcdfread.so is not a link to libcdfread.so.1"
    grep -qx "prefix=$prefix" "$prefix/$KIT_LIBDIR/pkgconfig/cdfread.pc" ||
      fail "cdfread.pc does not name the prefix installed into"
    ;;

  dactab)
    run "$prefix/bin/dactab"
    expect_rc 0
    expect out "$src/instrlib/tests/data/dactab.golden"
    expect err /dev/null
    ;;

  hdrpick)
    # A relative path, so the banner does not depend on where the tree is.
    (cd "$src/samples" && run "$prefix/bin/hdrpick" sweep.pro no-such-file.pro)
    expect_rc 0
    expect out "$src/tests/install/sweep.pro.expected"
    expect err /dev/null
    # The man page's example over a whole tree, as printed, on file names
    # with a blank, a quote and a newline: every file gets its banner.
    tree=$KIT_WORK/tree
    rm -rf "$tree" && mkdir -p "$tree/src/sub"
    for name in "a b.pro" "it's.pro" $'new\nline.pro' "sub/x.pro"; do
      printf ';+\n; %s\n;-\n' "$name" >"$tree/src/$name"
    done
    example=$(groff -man -Tutf8 -P -cbou "$prefix/share/man/man1/hdrpick.1" |
      sed -n '/^ *\$ find /,/doc\.txt$/p' | sed 's/^ *\$ //; s/^ *//')
    [ -n "$example" ] || fail "hdrpick.1 has no find example"
    (cd "$tree" && LC_ALL=C PATH=$prefix/bin:$PATH bash -c "$example")
    (cd "$tree" && "$prefix/bin/hdrpick" "src/a b.pro" "src/it's.pro" $'src/new\nline.pro' \
      src/sub/x.pro) >"$KIT_WORK/want"
    cmp -s "$KIT_WORK/want" "$tree/doc.txt" || fail "hdrpick.1's example: $example"
    ;;

  cdfspan)
    # A GZIP-compressed file (libdeflate at run time), a file that is not a
    # CDF, then a good one: the bad file is reported and skipped, and the
    # status is 1 as always.
    (cd "$fixtures" && run "$prefix/bin/cdfspan" cvar_gzip6.cdf not_a_cdf.cdf run1_a.cdf)
    expect_rc 1
    expect out - <<'EOF'
2010-11-05/00:00:00 2010-11-05/00:20:49  cvar_gzip6.cdf  5000
1995-01-01/00:00:00 1995-01-01/23:59:59  run1_a.cdf  86400
EOF
    expect_not_a_cdf
    [ "$(wc -l <"$KIT_WORK/err")" = 3 ] || fail "the open failure is not three lines"
    # The installed spanindex over the same files: the same lines, by path.
    mkdir "$KIT_WORK/arch"
    cp "$fixtures"/{cvar_gzip6,not_a_cdf,run1_a}.cdf "$KIT_WORK/arch/"
    (cd "$KIT_WORK" && run "$prefix/bin/spanindex" --errors errors.log index arch)
    expect_rc 1
    expect err /dev/null
    [ "$(cat "$KIT_WORK/index")" = "$(
      printf '%s\n' '2010-11-05/00:00:00 2010-11-05/00:20:49  arch/cvar_gzip6.cdf  5000' \
        '1995-01-01/00:00:00 1995-01-01/23:59:59  arch/run1_a.cdf  86400'
    )" ] || fail "spanindex's index: $(cat "$KIT_WORK/index")"
    grep -q '^Unable to open CDF file: arch/not_a_cdf.cdf' "$KIT_WORK/errors.log" ||
      fail "spanindex's errors log: $(cat "$KIT_WORK/errors.log")"
    ;;

  cdfinfo)
    # A whole-file-compressed file, one that is not a CDF, and a 2.7 one:
    # the bad file is reported as cdfspan reports it, and the status is 1.
    (cd "$fixtures" && run "$prefix/bin/cdfinfo" cfile_gzip6.cdf not_a_cdf.cdf v27_r.cdf)
    expect_rc 1
    expect out - <<'EOF'
cfile_gzip6.cdf
  CDF 3.6.4, NETWORK, row major, single-file, GZIP compressed, no checksum
  no global attributes
  zVariable B: CDF_REAL4, dims [3], 300 records
  zVariable Epoch: CDF_EPOCH, 482 records
v27_r.cdf
  CDF 2.7.2, NETWORK, row major, single-file, uncompressed, no checksum
  no global attributes
  rVariable Epoch: CDF_EPOCH, 500 records
EOF
    expect_not_a_cdf
    (cd "$fixtures" && run "$prefix/bin/cdfinfo" --json cvar_gzip6.cdf)
    expect_rc 0
    [ "$(jq -c '[.compression, [.variables[] | .name, .compression, .records]]' "$KIT_WORK/out")" = \
      '["none",["B","none",1000,"Epoch","GZIP",5000]]' ] || fail "cdfinfo --json: $(cat "$KIT_WORK/out")"
    ;;

  coverage)
    (cd "$src/samples/index" && run "$prefix/bin/spangaps" sc1_fgm_srvy.idx)
    expect_rc 0
    expect err /dev/null
    grep -qx '== sc1_fgm_srvy.idx: 88 files, 7568531 records, 2016-01-01/00:00:00 to 2016-03-31/23:59:59, record spacing 1s, 95.2% covered' \
      "$KIT_WORK/out" || fail "spangaps' summary: $(head -n 1 "$KIT_WORK/out")"
    [ "$(grep -c '^gap ' "$KIT_WORK/out")" = 3 ] || fail "spangaps does not find the 3 gaps"
    (cd "$src/samples/index" && run "$prefix/bin/spanplot" sc1_fgm_srvy.idx sc1_fpi_dis_moms.idx)
    expect_rc 0
    expect err /dev/null
    tail -n 1 "$KIT_WORK/out" | grep -qx '</svg>' || fail "spanplot wrote no whole picture"
    ;;

  man)
    for page in dactab cdfspan cdfinfo hdrpick spangaps spanplot spanindex; do
      file=$prefix/share/man/man1/$page.1
      for device in ps utf8; do
        run groff -man -T"$device" -ww -z "$file"
        expect_rc 0
        expect err /dev/null
      done
      # The page is about its program, and formats to some length.
      run groff -man -Tutf8 -P -cbou "$file"
      grep -q "^NAME" "$KIT_WORK/out" || fail "$page.1 has no NAME section"
      grep -q "$page" "$KIT_WORK/out" || fail "$page.1 does not name $page"
      [ "$(wc -l <"$KIT_WORK/out")" -gt 40 ] || fail "$page.1 is a stub"
      # Every line, examples included, fits a terminal of 80 columns.
      width=$(expand "$KIT_WORK/out" | LC_ALL=C.UTF-8 wc -L)
      [ "$width" -le 80 ] || fail "$page.1 has lines of $width columns: $(expand "$KIT_WORK/out" |
        LC_ALL=C.UTF-8 awk 'length($0) > 80' | head -n 2)"
    done
    ;;

  consumer)
    # A project of its own, finding the library only through the prefix.
    flags=()
    if [ -n "$SANITIZE_FLAGS" ]; then
      flags=(-DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE_FLAGS")
    fi
    check_consumer "$prefix/$KIT_LIBDIR/cmake/cdfread" -DCMAKE_PREFIX_PATH="$prefix" "${flags[@]}"
    ;;

  c_example)
    # A program of its own, finding the C interface through the prefix's
    # pkg-config file; the library's directory is not on the loader's path,
    # so the program carries it.
    C_EXAMPLE_LIBDIR=$prefix/$KIT_LIBDIR C_EXAMPLE_LDFLAGS="-Wl,-rpath,$prefix/$KIT_LIBDIR" \
      PKG_CONFIG_PATH=$prefix/$KIT_LIBDIR/pkgconfig check_c_example
    ;;

  python)
    dir=$prefix/lib/python3/dist-packages
    [ -d "$dir/cdfread" ] || { echo "the Python module is not built here: skipped"; exit 77; }
    check_python "$dir"
    ;;

  deb)
    # The packages are installed into this machine itself, as a user installs
    # them, so the step needs root, and it leaves alone a machine that has
    # either package installed already.
    debs=("$KIT_PACKAGES"/instrkit_*.deb "$KIT_PACKAGES"/libcdfread-dev_*.deb
      "$KIT_PACKAGES"/libcdfread1_*.deb "$KIT_PACKAGES"/python3-cdfread_*.deb)
    if [ ! -f "${debs[0]}" ] || [ ! -f "${debs[1]}" ] || [ ! -f "${debs[2]}" ] || [ ! -f "${debs[3]}" ]; then
      echo "no packages in $KIT_PACKAGES (bash scripts/package.sh builds them): skipped"
      exit 77
    fi
    [ "$(id -u)" = 0 ] || { echo "installing the packages needs root: skipped"; exit 77; }
    # The packages do not depend on this build; the suite without sanitizers
    # tests them, once.
    if [ -n "$SANITIZE_FLAGS" ]; then
      echo "sanitizer build: the packages are tested by the plain suite; skipped"
      exit 77
    fi
    for p in instrkit libcdfread-dev libcdfread1 python3-cdfread; do
      if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        echo "$p is installed on this machine already: skipped"
        exit 77
      fi
    done
    apt=(apt-get -y -q -o DPkg::Lock::Timeout=300)
    trap '"${apt[@]}" purge instrkit libcdfread-dev libcdfread1 python3-cdfread >/dev/null 2>&1' EXIT
    "${apt[@]}" install "${debs[@]}" >"$KIT_WORK/apt.log" 2>&1 ||
      { cat "$KIT_WORK/apt.log" >&2; fail "apt-get install"; }

    # Every program of the package starts (the dynamic loader finds what
    # Depends brought in) and ends by itself, and has its man page.
    dpkg -L instrkit >"$KIT_WORK/contents"
    mapfile -t programs < <(grep '^/usr/bin/.' "$KIT_WORK/contents")
    [ ${#programs[@]} -gt 0 ] || fail "instrkit holds no program"
    for prog in "${programs[@]}"; do
      name=${prog##*/}
      grep -qx "/usr/share/man/man1/$name.1.gz" "$KIT_WORK/contents" || fail "$name has no man page"
      run timeout 20 "$prog" </dev/null
      [ "$(cat "$KIT_WORK/rc")" -lt 124 ] ||
        fail "$name with no argument: exit status $(cat "$KIT_WORK/rc"): $(cat "$KIT_WORK/err")"
    done
    # Both packages carry the kit's licence: MIT (Debian's name: Expat), its
    # text whole, in the machine-readable copyright format.
    for p in instrkit libcdfread-dev; do
      copyright=/usr/share/doc/$p/copyright
      for line in 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        'License: Expat' ' Permission is hereby granted, free of charge, to any person obtaining a copy'; do
        grep -qxF "$line" "$copyright" || fail "$copyright does not grant the MIT licence: no '$line'"
      done
    done
    # And on real input.
    run /usr/bin/dactab
    expect_rc 0
    expect out "$src/instrlib/tests/data/dactab.golden"
    (cd "$fixtures" && run /usr/bin/cdfspan cvar_gzip6.cdf)
    expect_rc 1
    expect out - <<'EOF'
2010-11-05/00:00:00 2010-11-05/00:20:49  cvar_gzip6.cdf  5000
EOF
    (cd "$fixtures" && run /usr/bin/cdfinfo v27_r.cdf)
    expect_rc 0
    grep -qx '  rVariable Epoch: CDF_EPOCH, 500 records' "$KIT_WORK/out" ||
      fail "the packaged cdfinfo: $(cat "$KIT_WORK/out")"
    (cd "$src/samples/index" && run /usr/bin/spangaps sc1_fpi_dis_moms.idx)
    expect_rc 0
    [ "$(grep -c '^gap ' "$KIT_WORK/out")" = 2 ] || fail "the packaged spangaps does not find the 2 gaps"

    # The consumer finds the library in the multiarch directory, through
    # CMake's default search alone.
    multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
    check_consumer "/usr/lib/$multiarch/cmake/cdfread"

    # The C example builds through pkg-config's default search alone and
    # runs with the packaged shared library.
    [ "$(pkg-config --modversion cdfread)" = "$(dpkg-query -W -f='${Version}' libcdfread1)" ] ||
      fail "cdfread.pc's version is not the package's"
    C_EXAMPLE_LIBDIR=/usr/lib/$multiarch C_EXAMPLE_LDFLAGS='' check_c_example
    check_python ""
    ;;

  *)
    fail "unknown step $step"
    ;;
esac
echo "$step: ok"
