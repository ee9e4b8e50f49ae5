#!/usr/bin/env bash
# Frame rate of the real program (both windows, uncapped) on the heavy scene of
# bench/scene, pinned to one core, under a private Xvfb (Mesa llvmpipe) unless
# a display is given with DISPLAY. Uses the build it is given as it is (build
# it first, e.g. scripts/build.sh build).
#   scripts/bench-scene.sh BUILD_DIR CORE [frames]
# To split the frame, run it again with LP_NO_RAST=1 (llvmpipe rasterises
# nothing) or GALLIUM_NOOP=1 (the driver does nothing): the differences are the
# pixel work and the driver's share. llvmpipe starts one raster thread per core
# the process may run on (none when pinned to one core, so it rasterises in the
# program's own thread), so CORE may also be a list such as 13,14.
set -euo pipefail
if [[ $# -lt 2 ]]; then
  echo "usage: $0 BUILD_DIR CORE [frames]" >&2
  exit 2
fi
BUILD_DIR="$(cd "$1" && pwd)"
CORE="$2"
FRAMES="${3:-600}"
BENCH="$BUILD_DIR/bench/scene/bench_scene"
if [[ ! -x "$BENCH" ]]; then
  echo "no $BENCH: build $BUILD_DIR with the benchmarks first" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
exec scripts/with-display.sh taskset -c "$CORE" "$BENCH" --uncapped "$FRAMES"
