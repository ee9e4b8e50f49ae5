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
if [[ -z "${DISPLAY:-}" && -z "${KELVANE_IN_XVFB:-}" ]]; then
  # No display: the drawing tests run in a private Xvfb.
  KELVANE_IN_XVFB=1 exec scripts/with-display.sh "$0" "$@"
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
