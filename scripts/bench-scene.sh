#!/usr/bin/env bash
# Frame rate of the whole scene (both systems, the metaball surface, the
# spectrum bars, music playing) in a real GL context: under a private Xvfb
# (Mesa llvmpipe) unless a display is given with DISPLAY.
#   scripts/bench-scene.sh [frames]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
XVFB_PID=""
cleanup() { [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true; }
trap cleanup EXIT
if [[ -z "${DISPLAY:-}" ]]; then
  DISPLAY_FILE="$(mktemp)"
  Xvfb -displayfd 4 -screen 0 1600x1200x24 -nolisten tcp 4>"$DISPLAY_FILE" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do [[ -s "$DISPLAY_FILE" ]] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$DISPLAY_FILE")"
  rm -f "$DISPLAY_FILE"
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
# One core, as the goal is stated for one core.
exec taskset -c 0 ./build/bench/scene/bench_scene "${1:-600}"
