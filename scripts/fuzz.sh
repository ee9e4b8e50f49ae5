#!/usr/bin/env bash
# Fuzzing of the file readers (libFuzzer, clang, AddressSanitizer + UBSan).
#   scripts/fuzz.sh replay            run every corpus file once (part of the test command)
#   scripts/fuzz.sh campaign [RUNS]   long run per target (default 10,000,000 executions),
#                                     new finds are added to the corpus folders
set -euo pipefail
cd "$(dirname "$0")/.."
MODE="${1:-replay}"
RUNS="${2:-10000000}"
scripts/install-deps.sh --with-dev-tools
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for bin in build-fuzz/tests/fuzz/fuzz_*; do
  [[ -x "$bin" ]] || continue
  name="$(basename "$bin")"
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  [[ -d "$corpus" ]] || continue
  case "$MODE" in
    replay)
      files=("$corpus"/*)
      echo "== $name: replaying ${#files[@]} files"
      "$bin" -rss_limit_mb=2048 -timeout=20 "${files[@]}" >"build-fuzz/$name.log" 2>&1 || {
        status=1
        tail -40 "build-fuzz/$name.log"
      }
      ;;
    campaign)
      echo "== $name: $RUNS executions"
      mkdir -p "build-fuzz/new-$name"
      "$bin" -runs="$RUNS" -rss_limit_mb=2048 -timeout=20 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/$name-" "build-fuzz/new-$name" "$corpus" 2>&1 | tail -15 || status=1
      # keep what the campaign found interesting, minimised into the corpus
      "$bin" -merge=1 "$corpus" "build-fuzz/new-$name" >/dev/null 2>&1 || true
      ;;
    *)
      echo "usage: $0 replay|campaign [RUNS]" >&2
      exit 2
      ;;
  esac
done
exit $status
