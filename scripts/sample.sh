#!/usr/bin/env bash
# Builds the kit (release preset) and runs each tool on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"$(nproc)" >/dev/null
bin=build/release
echo "== dactab"
"$bin"/instrlib/dactab
