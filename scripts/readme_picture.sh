#!/usr/bin/env bash
# Draws the picture the README shows: spanplot on the sample indexes in
# samples/index/ (a survey data set, a burst one beside it, and a plasma
# instrument's), written to docs/coverage.svg and rendered to
# docs/coverage.png with rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" --target spanplot >/dev/null
spanplot=$PWD/build/release/src/coverage/spanplot
mkdir -p docs
# Relative names, so that the rows are labelled with the index files' names.
(cd samples/index && "$spanplot" sc1_fgm_srvy.idx sc1_scm_brst.idx sc1_fpi_dis_moms.idx) >docs/coverage.svg
rsvg-convert -o docs/coverage.png docs/coverage.svg
echo "wrote docs/coverage.svg and docs/coverage.png"
