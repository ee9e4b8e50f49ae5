#!/usr/bin/env bash
# Regenerates docs/bird-levels.png: model_data/bird.obj at subdivision levels
# 0 to 3, refined by our library and drawn off-screen with OSMesa (no display
# needed). Builds into build/ (or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target render_levels -j"$(nproc)"
mkdir -p docs
"$BUILD_DIR"/tools/render/render_levels model_data/bird.obj 3 docs/bird-levels.png
