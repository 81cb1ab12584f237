#!/usr/bin/env bash
# Builds the kit (release preset) and runs each tool on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
# The programs and the Python module only; the tests and benchmarks of this preset are built by
# `cmake --build --preset release` when wanted.
cmake --build --preset release -j"$(nproc)" \
  --target dactab hdrpick cdfspan cdfinfo spangaps spanplot _cdfread >/dev/null
bin=build/release
echo "== dactab"
"$bin"/instrlib/dactab
echo "== hdrpick samples/sweep.pro"
"$bin"/instrlib/hdrpick samples/sweep.pro
# cdfspan exits with 1 whatever happens; only another status is a failure.
cdfspan=$PWD/$bin/src/cdf/cdfspan/cdfspan
echo "== cdfspan on test files (in tests/data/cdf)"
(cd tests/data/cdf &&
  "$cdfspan" run1_a.cdf z_hourly.cdf v27_r.cdf cvar_gzip6.cdf epoch16.cdf tt2000.cdf) ||
  [ $? -eq 1 ]
echo "== cdfspan on a file that is not a CDF (the report goes to standard error)"
(cd tests/data/cdf && "$cdfspan" not_a_cdf.cdf) || [ $? -eq 1 ]
echo "== cdfinfo on test files (in tests/data/cdf)"
(cd tests/data/cdf && "$OLDPWD/$bin"/src/cdf/cdfinfo/cdfinfo r_dims_col.cdf v27_z.cdf)
echo "== the Python module cdfread on a test file"
PYTHONPATH=$bin/src/python/site /usr/bin/python3 -c '
import cdfread
with cdfread.open("tests/data/cdf/cvar_gzip6.cdf") as f:
    print(list(f), f["B"].shape, f["B"][998:, 1], f["Epoch"][-1])'
echo "== spangaps on the sample indexes (in samples/index)"
(cd samples/index && "$OLDPWD/$bin"/src/coverage/spangaps sc1_fgm_srvy.idx sc1_fpi_dis_moms.idx)
echo "== spanplot on the sample indexes, written to $bin/coverage.svg"
(cd samples/index && "$OLDPWD/$bin"/src/coverage/spanplot sc1_fgm_srvy.idx sc1_fpi_dis_moms.idx) \
  >"$bin"/coverage.svg
