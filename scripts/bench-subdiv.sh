#!/usr/bin/env bash
# Loop subdivision side by side: our library (the demo's steps, on 1 and on 4
# threads) and the peer libraries OpenSubdiv, CGAL and OpenMesh (installed
# here by scripts/install-bench-deps.sh; they are needed by this benchmark
# only), on the bird, a 20,480-triangle icosphere and an open hemisphere at
# levels 1-4.
#
# What each row interpolates: "ours" as the demo runs it, positions and
# normals (6 floats a point); "ours-positions" the same steps from a model
# without normals (3 floats; the library still writes (0, 0, 0) normals);
# "opensubdiv+normals" a 6-float primvar, "opensubdiv" positions; CGAL and
# OpenMesh positions (their documented Loop calls carry nothing else). The
# tables pair like with like (ours / opensubdiv+normals, ours-positions /
# opensubdiv and the other peers) and keep the cross pair ours / opensubdiv.
#
# Every row is a fresh process, and the rows take turns: for each round, mesh
# and level, ours, OpenSubdiv with normals, ours without, OpenSubdiv without,
# CGAL, OpenMesh, then ours on 4 threads. Single-thread rows are pinned to one
# core ($CORE, default 8), the 4-thread rows to four ($CORES4, default 8-11).
# Warm rows time the refinement on a heap that already held it (best of 3 in
# the process); cold rows time the first and only refinement of a fresh
# process, page faults and all. The tables give the median over $ROUNDS
# rounds (default 3). Then ours alone on 1 and 4 threads at icosphere level 5.
# Before the rows, the output is checked (nothing is timed if it differs):
# ours against the literal reference form, ours without normals against ours,
# and every peer's points against ours at level 3 of every mesh; every row
# checks its face count. After them the subdivide tool's wall time and peak
# resident memory at icosphere level 5 are measured.
#
# Build dir: $BUILD_DIR or build-bench; results in <build>/bench-subdiv/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-bench}"
ROUNDS="${ROUNDS:-3}"
CORE="${CORE:-8}"
CORES4="${CORES4:-8-11}"
MESHES="${MESHES:-bird icosphere hemisphere}"
LEVELS="${LEVELS:-1 2 3 4}"
scripts/install-deps.sh
scripts/install-bench-deps.sh
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVANE_BENCH=ON -DKELVANE_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target bench_subdiv subdivide -j"$(nproc)"
BENCH="$BUILD_DIR/bench/subdiv/bench_subdiv"
TOOL="$BUILD_DIR/tools/subdivide/subdivide"
OUT="$BUILD_DIR/bench-subdiv"
rm -rf "$OUT/runs"
mkdir -p "$OUT/runs"

# The output checks, inside the run: nothing is timed if one fails.
taskset -c "$CORE" "$BENCH" --check 2>&1 | tee "$OUT/check.txt"

# One row: <label> <impl> <mesh> <level> <warm|cold> <round> <cores> [bench options].
row() {
  local label=$1 impl=$2 mesh=$3 level=$4 mode=$5 round=$6 cores=$7
  shift 7
  local options=(--benchmark_filter="^${impl//+/\\+}/$mesh/$level/" --benchmark_out_format=json
    --benchmark_out="$OUT/runs/$label.$mesh.$level.$mode.$round.json")
  if [[ $mode == cold ]]; then
    options+=(--cold)
  else
    options+=(--benchmark_repetitions=3 --benchmark_min_time=0.1)
  fi
  taskset -c "$cores" "$BENCH" "${options[@]}" "$@" >/dev/null 2>&1 || echo "row $label $mesh $level $mode failed" >&2
}

for round in $(seq "$ROUNDS"); do
  for mesh in $MESHES; do
    for level in $LEVELS; do
      for mode in warm cold; do
        row ours ours "$mesh" "$level" "$mode" "$round" "$CORE" --threads 1
        row opensubdiv+normals opensubdiv+normals "$mesh" "$level" "$mode" "$round" "$CORE"
        row ours-positions ours-positions "$mesh" "$level" "$mode" "$round" "$CORE" --threads 1
        row opensubdiv opensubdiv "$mesh" "$level" "$mode" "$round" "$CORE"
        row cgal cgal "$mesh" "$level" "$mode" "$round" "$CORE"
        row openmesh openmesh "$mesh" "$level" "$mode" "$round" "$CORE"
        row ours-4t ours "$mesh" "$level" "$mode" "$round" "$CORES4" --threads 4
      done
    done
  done
  echo "round $round of $ROUNDS done" >&2
done

# Threads: the library's steps on the icosphere to level 5, 1 and 4 threads
# in turn (ours only: the peers have no thread setting here).
for round in $(seq "$ROUNDS"); do
  for mode in warm cold; do
    row ours ours icosphere 5 "$mode" "$round" "$CORE" --threads 1
    row ours-4t ours icosphere 5 "$mode" "$round" "$CORES4" --threads 4
  done
done

# The tool on the icosphere to level 5: wall time and peak resident memory
# (the written text goes to /dev/null), 1 and 4 threads in turn.
"$BENCH" --write-icosphere "$OUT/icosphere.obj" 2>/dev/null
: >"$OUT/tool.txt"
for round in $(seq "$ROUNDS"); do
  for threads in 1 4; do
    cores=$CORE
    [[ $threads == 4 ]] && cores=$CORES4
    /usr/bin/time -f "tool threads=$threads seconds=%e peak_kB=%M" -a -o "$OUT/tool.txt" \
      taskset -c "$cores" "$TOOL" --quiet --threads "$threads" "$OUT/icosphere.obj" 5 /dev/null >/dev/null
  done
done

python3 bench/subdiv/summarize.py "$OUT/runs" "$OUT/tool.txt" "$OUT/check.txt" | tee "$OUT/summary.md"
