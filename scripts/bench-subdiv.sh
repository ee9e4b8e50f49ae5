#!/usr/bin/env bash
# Builds and runs the Loop subdivision benchmark: our library (as the demo
# runs it), its literal linear-scan form, and the peer libraries OpenSubdiv,
# CGAL and OpenMesh (installed here by scripts/install-bench-deps.sh; they
# are needed by this benchmark only). Prints the side-by-side tables; the raw
# results stay in <build>/bench-subdiv/. Extra arguments go to the benchmark
# (e.g. --benchmark_filter=bird). Build dir: $BUILD_DIR or build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
REPETITIONS="${REPETITIONS:-5}"
scripts/install-deps.sh
scripts/install-bench-deps.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_subdiv -j"$(nproc)"
OUT="$BUILD_DIR/bench-subdiv"
mkdir -p "$OUT"
# The library's own console lines (the ours-console runs) go to console.log;
# the benchmark's table is on stderr.
"$BUILD_DIR"/bench/subdiv/bench_subdiv --benchmark_repetitions="$REPETITIONS" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$OUT/results.json" --benchmark_out_format=json "$@" >"$OUT/console.log"
python3 bench/subdiv/summarize.py "$OUT/results.json" | tee "$OUT/summary.md"
