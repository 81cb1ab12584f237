#!/usr/bin/env bash
# Builds the Debian packages (instrkit, libcdfread1, libcdfread-dev and
# python3-cdfread) the way Debian
# builds them (dpkg-buildpackage and debhelper, from debian/), from a copy of
# the source tree without its build directories, and writes them to
# build/packages/. Then checks them with lintian, where any error or warning
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
KIT_WITH_PACKAGING=1 bash scripts/deps.sh

# The package version comes from debian/changelog; the kit's from CMake.
# Both must say the same.
deb_version=$(dpkg-parsechangelog -S Version)
cmake_version=$(sed -n 's/^project(instrkit VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$deb_version" != "$cmake_version" ]; then
  echo "package.sh: debian/changelog is at $deb_version, CMakeLists.txt at $cmake_version" >&2
  exit 1
fi

out=build/packages
rm -rf "$out"
stage=$out/instrkit-$deb_version
mkdir -p "$stage"
tar -c --exclude=./build --exclude=./out --exclude=./.git . | tar -x -C "$stage"
# dpkg-buildpackage writes the packages, .buildinfo and .changes beside the
# tree it builds, that is into $out.
(cd "$stage" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; echo "package.sh: the build failed; see $out/build.log" >&2; exit 1; }
rm -rf "$stage"

changes=$out/instrkit_${deb_version}_$(dpkg-architecture -q DEB_HOST_ARCH).changes
lintian --pedantic --fail-on error,warning "$changes"
ls "$out"/*.deb
