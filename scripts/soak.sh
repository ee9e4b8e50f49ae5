#!/usr/bin/env bash
# Long soak of the real program: a seeded stream of random mouse, panel, key
# and resize input under a private Xvfb, with saved levels checked and the
# resident-memory curve printed.
#   scripts/soak.sh [minutes] [seed]          (default 30 minutes)
#   BUILD_DIR=build-asan scripts/soak.sh 10   soak the sanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES="${1:-30}"
SEED="${2:-20261220}"
BUILD_DIR="${BUILD_DIR:-build}"
if [[ "$BUILD_DIR" == "build" ]]; then
  scripts/build.sh build
fi
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
exec python3 tests/e2e/test_soak.py --build-dir "$BUILD_DIR" --source-dir . \
  --seconds "$((MINUTES * 60))" --seed "$SEED"
