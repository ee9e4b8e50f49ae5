#!/usr/bin/env bash
# Installs what is missing, builds, then runs every test: unit, drawing and
# end-to-end, first in the normal build (with a short soak of the real program)
# and then under AddressSanitizer and UndefinedBehaviorSanitizer, then a
# replay of the fuzz corpora. Headless under Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"

scripts/install-deps.sh --with-dev-tools
if [[ -z "${DISPLAY:-}" ]]; then
  # No display: everything below runs again inside a private Xvfb.
  exec scripts/with-display.sh "$0" "$@"
fi
scripts/build.sh build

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
