#!/usr/bin/env bash
# Frame rate of the whole scene (both systems, the metaball surface, the
# spectrum bars, music playing) in a real GL context: under a private Xvfb
# (Mesa llvmpipe) unless a display is given with DISPLAY.
#   scripts/bench-scene.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# One core, as the goal is stated for one core.
exec scripts/with-display.sh taskset -c 0 ./build/bench/scene/bench_scene "${1:-600}"
