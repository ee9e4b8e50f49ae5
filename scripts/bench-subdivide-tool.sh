#!/usr/bin/env bash
# The subdivide tool on the 20,480-triangle icosphere to level 5 (20,971,520
# faces, 1.9 GB of text): wall time and peak resident memory (/usr/bin/time)
# on one thread (core $CORE, default 4) and on four (cores $CORES4, default
# 4-7), the rows in turn, the text to /dev/null and to a file (synced and
# renamed into place, as the tool always does). Medians over $ROUNDS rounds
# (default 5). Every row's report line is checked, and every file against the
# text the printf writer gave before the chunked one (its digest after the
# first line, which names the input).
#
# Build dir: $BUILD_DIR or build (configured with the benchmarks, the default);
# results in <build>/bench-subdivide-tool/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
ROUNDS="${ROUNDS:-5}"
CORE="${CORE:-4}"
CORES4="${CORES4:-4-7}"
cmake --build "$BUILD_DIR" --target subdivide bench_subdiv -j"$(nproc)" >/dev/null
BUILD="$(cd "$BUILD_DIR" && pwd)"
TOOL="$BUILD/tools/subdivide/subdivide"
mkdir -p "$BUILD/bench-subdivide-tool"
cd "$BUILD/bench-subdivide-tool"
"$BUILD/bench/subdiv/bench_subdiv" --write-icosphere icosphere.obj 2>/dev/null
# The text after its first line, as the printf writer made it.
EXPECTED_MD5=56b8758f8039829314914201bf98f598
EXPECTED_LINE="vertices, 20971520 faces"

: >rows.txt
for round in $(seq "$ROUNDS"); do
  for target in null file; do
    for threads in 1 4; do
      cores=$CORE
      [[ $threads == 4 ]] && cores=$CORES4
      out=/dev/null
      [[ $target == file ]] && out=level5.obj
      /usr/bin/time -f "$target $threads %e %M" -a -o rows.txt \
        taskset -c "$cores" "$TOOL" --quiet --threads "$threads" icosphere.obj 5 "$out" >report.txt
      grep -q "wrote $out: level 5, 1 groups, 10485762 $EXPECTED_LINE" report.txt ||
        { echo "row $target $threads: unexpected report: $(cat report.txt)" >&2; exit 1; }
      if [[ $target == file ]]; then
        [[ "$(tail -n +2 level5.obj | md5sum | cut -c1-32)" == "$EXPECTED_MD5" ]] ||
          { echo "row $target $threads: the text differs" >&2; exit 1; }
        rm -f level5.obj
      fi
    done
  done
  echo "round $round of $ROUNDS done" >&2
done

python3 - rows.txt <<'EOF' | tee summary.md
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    target, threads, seconds, kb = line.split()
    rows.setdefault((target, threads), []).append((float(seconds), int(kb)))
print("| text to | 1 thread s | 4 threads s | 1 thread / 4 threads | peak resident kB (1 / 4) |")
print("|---|---|---|---|---|")
for target, label in (("null", "/dev/null"), ("file", "a file (synced)")):
    one, four = rows[(target, "1")], rows[(target, "4")]
    m1 = statistics.median(s for s, _ in one)
    m4 = statistics.median(s for s, _ in four)
    print(f"| {label} | {m1:.2f} | {m4:.2f} | {m1 / m4:.2f} | {max(k for _, k in one)} / {max(k for _, k in four)} |")
EOF
