#!/usr/bin/env bash
# Makes sure the Debian packages the kit builds with are present. As root it
# installs what is missing; otherwise it stops and prints the command to run.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libbenchmark-dev zlib1g-dev libdeflate-dev libisal-dev libmd-dev groff-base
  pkg-config dpkg-dev file librsvg2-bin jq)
if [ "${KIT_WITH_CLANG:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# What tests/recipes runs the README's archive recipes with; without them
# those steps are skipped.
if [ "${KIT_WITH_RECIPES:-0}" = 1 ]; then
  packages+=(parallel munge slurmctld slurmd slurm-client)
fi
# What the benchmark scripts of bench/ run beside the kit's programs: igzip
# (stream_bench.sh) and strace (cdfspan_bench.sh counts system calls with it).
if [ "${KIT_WITH_BENCH:-0}" = 1 ]; then
  packages+=(isal strace)
fi
# CI's compiler cache, which lets its plain Release build reuse the objects of
# the release preset's.
if [ "${KIT_WITH_CCACHE:-0}" = 1 ]; then
  packages+=(ccache)
fi
# Building the Debian packages (scripts/package.sh) and checking them.
if [ "${KIT_WITH_PACKAGING:-0}" = 1 ]; then
  packages+=(debhelper lintian)
fi
# The style checks (scripts/lint.sh).
if [ "${KIT_WITH_LINT:-0}" = 1 ]; then
  packages+=(clang-tidy clang-format shellcheck)
fi
# The Python module cdfread (src/python), for Debian's python3, and its
# tests (python3-netcdf4: the to_netcdf round trips); installed without what
# they recommend (plotting, docs...),
# which the module does not use.
lean=(python3-dev pybind11-dev python3-numpy python3-pytest python3-xarray python3-dask python3-distributed
  python3-netcdf4)
if [ "${KIT_WITH_PACKAGING:-0}" = 1 ]; then
  lean+=(dh-python)
fi

absent() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(absent "${packages[@]}")
mapfile -t missing_lean < <(absent "${lean[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
  echo "installing: ${missing[*]} ${missing_lean[*]}" >&2
  apt-get update -qq
  [ ${#missing[@]} -eq 0 ] || apt-get install -y -qq "${missing[@]}" >/dev/null
  [ ${#missing_lean[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing_lean[@]}" >/dev/null
else
  echo "missing Debian packages; run: sudo apt-get install -y ${missing[*]}" \
    "&& sudo apt-get install -y --no-install-recommends ${missing_lean[*]}" >&2
  exit 1
fi
