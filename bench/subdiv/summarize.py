#!/usr/bin/env python3
"""Side-by-side tables from bench_subdiv's JSON output (Markdown on stdout).

Times are the fastest repetition ("min" aggregate) when repetitions were run,
otherwise the single result. Ratios are ours / peer: below 1 means ours is faster.
"""
import json
import sys

IMPLS = ["ours", "ours-records", "ours-console", "ours+rebuild", "opensubdiv", "opensubdiv+normals", "cgal", "openmesh", "literal"]


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"]).split("/real_time")[0]
        parts = name.split("/")
        if len(parts) < 3:
            continue
        impl, mesh, level = parts[0], parts[1], int(parts[2])
        kind = b.get("aggregate_name", "")
        if b.get("run_type") == "aggregate" and kind != "min":
            continue
        if b.get("error_occurred"):
            continue
        ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        rows[(impl, mesh, level)] = {"ms": ms, **{k: b[k] for k in ("faces", "peak_MB", "kept_MB", "B_per_face",
                                                                  "peakB_per_face") if k in b}}
    return rows


def fmt_ms(v):
    if v is None:
        return ""
    return "%.3g" % v if v < 10 else "%.0f" % v if v >= 1000 else "%.1f" % v


def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else ""


def main():
    rows = load(sys.argv[1])
    impls = [i for i in IMPLS if any(k[0] == i for k in rows)]
    meshes = []
    for k in rows:
        if k[1] not in meshes:
            meshes.append(k[1])
    levels = sorted({k[2] for k in rows})
    get = lambda i, m, l, f="ms": rows.get((i, m, l), {}).get(f)

    print("Cumulative time from level 0 to level L, ms (fastest run)\n")
    peers = [p for p in ("opensubdiv", "opensubdiv+normals", "cgal", "openmesh") if p in impls]
    bases = [b for b in ("ours", "ours-records") if b in impls]
    head = ["mesh", "L", "faces"] + impls + [b + "/" + p for b in bases for p in peers] + (
        ["ours+rebuild/" + p for p in ("cgal", "openmesh") if p in impls and "ours+rebuild" in impls])
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for m in meshes:
        for l in levels:
            faces = next((get(i, m, l, "faces") for i in impls if get(i, m, l, "faces")), None)
            if faces is None:
                continue
            cells = [m, str(l), "{:,}".format(int(faces))] + [fmt_ms(get(i, m, l)) for i in impls]
            cells += [ratio(get(b, m, l), get(p, m, l)) for b in bases for p in peers]
            if "ours+rebuild" in impls:
                cells += [ratio(get("ours+rebuild", m, l), get(p, m, l)) for p in ("cgal", "openmesh") if p in impls]
            print("| " + " | ".join(cells) + " |")

    print("\nHeap: peak during the refinement / held by the result, MB; bytes per output face held\n")
    mem_impls = [i for i in impls if i not in ("ours-console",)]
    head = ["mesh", "L"] + [i + " peak/kept (B/face)" for i in mem_impls]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for m in meshes:
        for l in levels:
            cells = [m, str(l)]
            any_cell = False
            for i in mem_impls:
                p, k, b = get(i, m, l, "peak_MB"), get(i, m, l, "kept_MB"), get(i, m, l, "B_per_face")
                if p is None:
                    cells.append("")
                else:
                    any_cell = True
                    cells.append("%.1f / %.1f (%.0f)" % (p, k, b))
            if any_cell:
                print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
