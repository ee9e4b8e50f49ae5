#!/usr/bin/env bash
# Builds what is missing, runs the editor under a private Xvfb for each scene
# of scripts/screenshot_scenes.py and writes docs/screenshot-<scene>.png.
#
#   scripts/screenshot.sh [scene ...]     (default: every scene)
#   BUILD_DIR=build-x scripts/screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"

scripts/install-deps.sh
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# The test-hook build captures the back buffer, which is exact even when the
# window is covered; the title image is made by the build.
cmake --build "$BUILD_DIR" -j"$(nproc)" --target kelvane_testhooks title_image

# ImageMagick's own binary: a wrapper of the same name may come first on PATH.
CONVERT=/usr/bin/convert
[[ -x "$CONVERT" ]] || CONVERT="$(command -v convert)"

export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
exec python3 scripts/screenshot_scenes.py --build-dir "$BUILD_DIR" --source-dir . --out-dir docs \
  --convert "$CONVERT" "$@"
