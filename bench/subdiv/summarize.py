#!/usr/bin/env python3
"""Side-by-side tables of scripts/bench-subdiv.sh's runs (Markdown on stdout).

Arguments: the runs folder, then optionally the tool's rows and the check's
lines. Each run file is <label>.<mesh>.<level>.<warm|cold>.<round>.json. A
warm run's time is the best of its repetitions; the tables give the median
over the rounds. Ratios are ours / peer: below 1 means ours is faster.
"""
import json
import os
import re
import statistics
import sys

LABELS = ["ours", "ours-positions", "ours-4t", "opensubdiv+normals", "opensubdiv", "cgal", "openmesh"]
# Like with like first (what each interpolates: ours and opensubdiv+normals
# positions and normals, the others positions), then the cross pair.
PAIRS = [("ours", "opensubdiv+normals"), ("ours-positions", "opensubdiv"), ("ours-positions", "cgal"),
         ("ours-positions", "openmesh"), ("ours", "opensubdiv"), ("ours", "ours-4t")]
MESHES = ["bird", "icosphere", "hemisphere"]
GOAL = 0.5


def load(folder):
    times, peaks, faces = {}, {}, {}
    for name in os.listdir(folder):
        m = re.match(r"(.+)\.(\w+)\.(\d+)\.(warm|cold)\.(\d+)\.json$", name)
        if not m:
            continue
        label, mesh, level, mode = m.group(1), m.group(2), int(m.group(3)), m.group(4)
        try:
            with open(os.path.join(folder, name)) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        runs = [b for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"
                and not b.get("error_occurred")]
        if not runs:
            continue
        unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[runs[0].get("time_unit", "ns")]
        best = min(b["real_time"] for b in runs) * unit
        times.setdefault((label, mesh, level, mode), []).append(best)
        faces[(mesh, level)] = runs[0].get("faces", 0)
        if mode == "warm" and "peakB_per_face" in runs[0]:
            peaks.setdefault((label, mesh, level), []).append(runs[0]["peakB_per_face"])
    median = lambda d: {k: statistics.median(v) for k, v in d.items()}
    return median(times), median(peaks), faces


def fmt(v):
    if v is None:
        return ""
    return "%.3g" % v if v < 10 else "%.0f" % v


def ratio(a, b):
    return a / b if a is not None and b else None


def fmt_ratio(r):
    return "" if r is None else "%.2f" % r


def row(cells):
    print("| " + " | ".join(cells) + " |")


def cells_of(faces):
    for mesh in MESHES:
        for level in range(1, 6):
            if (mesh, level) in faces:
                yield mesh, level


def table(times, faces, mode):
    print("\n%s: cumulative time from level 0 to level L, ms (median of rounds)\n" % mode.capitalize())
    head = ["mesh", "L", "faces"] + LABELS + ["%s/%s" % p for p in PAIRS]
    row(head)
    print("|" + "---|" * len(head))
    for mesh, level in cells_of(faces):
        get = lambda label: times.get((label, mesh, level, mode))
        cells = [mesh, str(level), "{:,}".format(int(faces[(mesh, level)]))]
        cells += [fmt(get(label)) for label in LABELS]
        cells += [fmt_ratio(ratio(get(a), get(b))) for a, b in PAIRS]
        row(cells)


def goal_lines(times, faces):
    """Per pair and mode: the range of the ratio over levels 1-4 and how many meet the goal."""
    print("\nRatios over levels 1-4 of the three meshes (goal: at most %.1f on one thread)\n" % GOAL)
    row(["pair", "mode", "lowest", "highest", "at most %.1f" % GOAL])
    print("|---|---|---|---|---|")
    for a, b in PAIRS[:-1]:
        for mode in ("warm", "cold"):
            rs = [ratio(times.get((a, m, l, mode)), times.get((b, m, l, mode))) for m, l in cells_of(faces) if l <= 4]
            rs = [r for r in rs if r is not None]
            if rs:
                row(["%s/%s" % (a, b), mode, "%.2f" % min(rs), "%.2f" % max(rs),
                     "%d of %d" % (sum(r <= GOAL for r in rs), len(rs))])


def peak_table(peaks, faces):
    print("\nHeap peak during the refinement, bytes per output face (warm runs)\n")
    head = ["mesh", "L"] + LABELS
    row(head)
    print("|" + "---|" * len(head))
    for mesh, level in cells_of(faces):
        row([mesh, str(level)] + [fmt(peaks.get((l, mesh, level))) for l in LABELS])


def tool_table(path):
    runs = {}
    for line in open(path):
        m = re.match(r"tool threads=(\d+) seconds=([\d.]+) peak_kB=(\d+)", line.strip())
        if m:
            runs.setdefault(int(m.group(1)), []).append((float(m.group(2)), int(m.group(3))))
    if not runs:
        return
    face_count = 20480 * 4 ** 5
    print("\nThe subdivide tool, icosphere to level 5 (%s faces), text written to /dev/null (median)\n"
          % "{:,}".format(face_count))
    print("| threads | wall s | peak resident MB | peak resident bytes per face |")
    print("|---|---|---|---|")
    for threads in sorted(runs):
        wall = statistics.median(r[0] for r in runs[threads])
        peak = statistics.median(r[1] for r in runs[threads])
        print("| %d | %.2f | %.0f | %.1f |" % (threads, wall, peak / 1024, peak * 1024 / face_count))


def main():
    times, peaks, faces = load(sys.argv[1])
    if len(sys.argv) > 3 and os.path.exists(sys.argv[3]):
        print("Output checks of this run:\n")
        for line in open(sys.argv[3]):
            if line.startswith("check:"):
                print("    " + line.rstrip())
    for mode in ("warm", "cold"):
        table(times, faces, mode)
    goal_lines(times, faces)
    peak_table(peaks, faces)
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        tool_table(sys.argv[2])


if __name__ == "__main__":
    main()
