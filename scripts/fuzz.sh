#!/usr/bin/env bash
# Fuzzing of the file readers (libFuzzer, clang, AddressSanitizer + UBSan).
#   scripts/fuzz.sh replay                          run every corpus file once (part of the test command)
#   scripts/fuzz.sh campaign [RUNS] [JOBS] [NAME..] long run per target (default 10,000,000 executions
#                                                   in 1 process; fuzz_level fuzz_model fuzz_mp3 or all),
#                                                   new finds are merged into the corpus folders
# FUZZ_SKIP_BUILD=1 skips the build (for campaigns started side by side on one build).
# FUZZ_MAX_SECONDS=N ends each campaign after N seconds, whatever RUNS says.
set -euo pipefail
cd "$(dirname "$0")/.."
MODE="${1:-replay}"
RUNS="${2:-10000000}"
JOBS="${3:-1}"
shift $(($# > 3 ? 3 : $#))
ONLY=("$@")
if [[ "${FUZZ_SKIP_BUILD:-0}" != "1" ]]; then
  scripts/install-deps.sh --with-dev-tools
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DKELVANE_FUZZ=ON -DKELVANE_TESTS=OFF -DKELVANE_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target fuzz_all >/dev/null
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The harnesses hand each input over through a file: keep it in memory.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
root="$PWD"
status=0
for bin in build-fuzz/tests/fuzz/fuzz_*; do
  [[ -x "$bin" ]] || continue
  name="$(basename "$bin")"
  if ((${#ONLY[@]})) && [[ ! " ${ONLY[*]} " == *" $name "* ]]; then continue; fi
  corpus="tests/fuzz/corpus/${name#fuzz_}"
  [[ -d "$corpus" ]] || continue
  case "$MODE" in
    replay)
      files=("$corpus"/*)
      echo "== $name: replaying ${#files[@]} files"
      "$bin" -rss_limit_mb=2048 -timeout=20 "${files[@]}" >"build-fuzz/$name.log" 2>&1 || {
        status=1
        tail -n 40 "build-fuzz/$name.log"
      }
      ;;
    campaign)
      echo "== $name: $RUNS executions in $JOBS process(es)"
      work="build-fuzz/campaign-$name"
      mkdir -p "$work/new"
      # Each job runs its share; logs are $work/fuzz-<job>.log.
      limit=()
      if [[ -n "${FUZZ_MAX_SECONDS:-}" ]]; then limit=(-max_total_time="$FUZZ_MAX_SECONDS"); fi
      (cd "$work" && "$root/$bin" -runs=$((RUNS / JOBS)) "${limit[@]}" -jobs="$JOBS" -workers="$JOBS" -rss_limit_mb=2048 \
        -timeout=20 -max_len=65536 -print_final_stats=1 -artifact_prefix="$root/build-fuzz/$name-" \
        new "$root/$corpus" >driver.log 2>&1) || status=1
      if ((JOBS == 1)); then tail -n 15 "$work/driver.log"; else
        for log in "$work"/fuzz-*.log; do grep -hE "^#[0-9]+.*DONE|ERROR|SUMMARY" "$log" | tail -n 3; done
      fi
      # keep what the campaign found interesting, minimised into the corpus
      "$bin" -merge=1 "$corpus" "$work/new" >"$work/merge.log" 2>&1 || true
      echo "   corpus: $(ls "$corpus" | wc -l) files"
      ;;
    *)
      echo "usage: $0 replay|campaign [RUNS] [JOBS] [NAME...]" >&2
      exit 2
      ;;
  esac
done
exit $status
