#!/usr/bin/env python3
"""Side-by-side tables of scripts/bench-subdiv.sh's runs (Markdown on stdout).

Each run file is <label>.<mesh>.<level>.<warm|cold>.<round>.json. A warm
run's time is the best of its repetitions; the tables give the median over
the rounds. Ratios are ours / peer: below 1 means ours is faster.
"""
import json
import os
import re
import statistics
import sys

LABELS = ["ours", "ours-4t", "opensubdiv", "cgal", "openmesh"]
PEERS = ["opensubdiv", "cgal", "openmesh"]
MESHES = ["bird", "icosphere", "hemisphere"]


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
    return "%.2f" % (a / b) if a is not None and b else ""


def table(times, faces, mode):
    print("\n%s: cumulative time from level 0 to level L, ms (median of rounds)\n" % mode.capitalize())
    head = ["mesh", "L", "faces"] + LABELS + ["ours/" + p for p in PEERS] + ["ours-4t/opensubdiv", "ours/ours-4t"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for mesh in MESHES:
        for level in range(1, 6):
            if (mesh, level) not in faces:
                continue
            get = lambda label: times.get((label, mesh, level, mode))
            cells = [mesh, str(level), "{:,}".format(int(faces[(mesh, level)]))]
            cells += [fmt(get(label)) for label in LABELS]
            cells += [ratio(get("ours"), get(p)) for p in PEERS]
            cells += [ratio(get("ours-4t"), get("opensubdiv")), ratio(get("ours"), get("ours-4t"))]
            print("| " + " | ".join(cells) + " |")


def main():
    times, peaks, faces = load(sys.argv[1])
    for mode in ("warm", "cold"):
        table(times, faces, mode)
    print("\nHeap peak during the refinement, bytes per output face (warm runs)\n")
    head = ["mesh", "L"] + LABELS
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for mesh in MESHES:
        for level in range(1, 6):
            if (mesh, level) not in faces:
                continue
            print("| " + " | ".join([mesh, str(level)] + [fmt(peaks.get((l, mesh, level))) for l in LABELS]) + " |")
    if len(sys.argv) > 2 and os.path.exists(sys.argv[2]):
        runs = {}
        for line in open(sys.argv[2]):
            m = re.match(r"tool threads=(\d+) seconds=([\d.]+) peak_kB=(\d+)", line.strip())
            if m:
                runs.setdefault(int(m.group(1)), []).append((float(m.group(2)), int(m.group(3))))
        if runs:
            face_count = 20480 * 4 ** 5
            print("\nThe subdivide tool, icosphere to level 5 (%s faces), text written to /dev/null (median)\n"
                  % "{:,}".format(face_count))
            print("| threads | wall s | peak resident MB | peak resident bytes per face |")
            print("|---|---|---|---|")
            for threads in sorted(runs):
                wall = statistics.median(r[0] for r in runs[threads])
                peak = statistics.median(r[1] for r in runs[threads])
                print("| %d | %.2f | %.0f | %.1f |" % (threads, wall, peak / 1024, peak * 1024 / face_count))


if __name__ == "__main__":
    main()
