#!/usr/bin/env bash
# Builds the release launcher with the community's servers and packs it as a .deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target corvane-launcher
(cd build/release && cpack -G DEB)
ls build/release/*.deb
