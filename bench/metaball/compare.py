#!/usr/bin/env python3
"""Runs one or more builds of metaball_bench in turn on one pinned core and
prints the side-by-side table (Markdown) of medians over the rounds.

  bench/metaball/compare.py [--core 13] [--rounds 5] [--min-time 0.3] \
      before=/path/to/old/metaball_bench after=build/bench/metaball/metaball_bench

Each round runs every build once, in the order given, so the builds alternate.
Ratios are taken inside one process (plain / fast of the same run), then the
median over the rounds. A benchmark that failed its bit-for-bit check stops
the table with its error.
"""
import argparse
import json
import statistics
import subprocess
import sys


def run(binary, core, min_time):
    out = subprocess.run(["taskset", "-c", str(core), binary, "--benchmark_format=json",
                          "--benchmark_min_time=%g" % min_time],
                         check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            if "no AVX" in b.get("error_message", ""):
                continue
            sys.exit("%s %s: %s" % (binary, b["name"], b.get("error_message")))
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
        times[b["name"]] = b["real_time"] * scale
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--core", type=int, default=13)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--min-time", type=float, default=0.3)
    ap.add_argument("builds", nargs="+", help="label=path")
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    runs = {label: [] for label, _ in builds}
    for r in range(args.rounds):
        for label, path in builds:
            runs[label].append(run(path, args.core, args.min_time))
            print("round %d: %s done" % (r + 1, label), file=sys.stderr)

    def median(label, name):
        values = [t[name] for t in runs[label] if name in t]
        return statistics.median(values) if values else None

    def ratio(label, plain, fast):
        values = [t[plain] / t[fast] for t in runs[label] if plain in t and fast in t]
        return statistics.median(values) if values else None

    counts = sorted({int(n.split("/")[-1]) for t in runs[builds[0][0]] for n in t})
    print("Times in microseconds (median of %d rounds, core %d); ratio = plain / fast in the same run.\n"
          % (args.rounds, args.core))
    for part in ("Frame", "Field", "Polygonise"):
        kinds = ["Fast", "Fast8", "Fast4"] if part != "Polygonise" else ["Fast"]
        head = ["elements", "plain"]
        for label, _ in builds:
            for k in kinds:
                head += ["%s %s" % (label, k), "ratio"]
        print("**%s**\n" % part)
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for n in counts:
            plain = median(builds[-1][0], "%s/Plain/%d" % (part, n))
            row = [str(n), "%.0f" % plain if plain else ""]
            for label, _ in builds:
                for k in kinds:
                    t = median(label, "%s/%s/%d" % (part, k, n))
                    q = ratio(label, "%s/Plain/%d" % (part, n), "%s/%s/%d" % (part, k, n))
                    row += ["%.1f" % t if t else "", "%.1f" % q if q else ""]
            print("| " + " | ".join(row) + " |")
        print()


if __name__ == "__main__":
    main()
