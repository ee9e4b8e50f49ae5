#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test: unit, drawing and
# end-to-end (with a one-minute soak of the real program), first in the normal
# build and then under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# replay of the fuzz corpora. Headless under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"

scripts/install-deps.sh --with-dev-tools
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

echo "== tests (normal build) =="
ctest --test-dir build --output-on-failure -j"$JOBS"

echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer) =="
scripts/build.sh build-asan -DKELVANE_SANITIZE=ON -DKELVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS"
echo "== fuzz corpora replay (libFuzzer targets, clang, ASan + UBSan) =="
scripts/fuzz.sh replay
echo "All tests passed."
