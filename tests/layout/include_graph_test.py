"""The house is one-way: the folders include each other without a cycle, and
the cores (sim/, metaball/, subdiv/, apart from their drawing files) include
nothing but the standard library, common/ and the cores below them.

    include_graph_test.py --source-dir S
"""
import argparse
import os
import re
import sys

FOLDERS = ["common", "platform", "sim", "metaball", "subdiv", "history", "sound", "title", "app", "edit"]
# What each core may include of the project, besides itself.
CORES = {"sim": {"common"}, "metaball": {"common", "sim"}, "subdiv": {"common"}}
# System headers of the drawing, window and sound libraries.
FOREIGN = re.compile(r"^(GL/|SDL|imgui|backends/|mpg123|kiss_fft|lame/)")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(root, folder):
    for base, _, files in os.walk(os.path.join(root, folder)):
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(base, name)


def find_cycle(graph):
    state = {}

    def visit(node, path):
        state[node] = 1
        for nxt in sorted(graph[node]):
            if state.get(nxt) == 1:
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [])
            if found:
                return found[found.index(found[-1]):]
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source-dir", required=True)
    root = p.parse_args().source_dir
    failures = []
    graph = {f: set() for f in FOLDERS}
    for folder in FOLDERS:
        for path in sources(root, folder):
            rel = os.path.relpath(path, root)
            text = open(path, encoding="utf-8", errors="replace").read()
            drawing = os.path.basename(path).endswith(("_draw.cpp", "_draw.h"))
            for kind, header in INCLUDE.findall(text):
                target = header.split("/")[0] if kind == '"' and "/" in header else None
                if target in graph and target != folder:
                    graph[folder].add(target)
                if folder in CORES and not drawing:
                    if kind == "<" and FOREIGN.match(header):
                        failures.append("%s: core file includes <%s>" % (rel, header))
                    if target in graph and target != folder and target not in CORES[folder]:
                        failures.append('%s: core file includes "%s"' % (rel, header))
    cycle = find_cycle(graph)
    if cycle:
        failures.append("folders include each other in a circle: " + " -> ".join(cycle))
    for line in failures:
        print("FAIL: " + line)
    if failures:
        return 1
    order = []
    remaining = {f: set(graph[f]) for f in graph}
    while remaining:
        ready = sorted(f for f, deps in remaining.items() if not deps & set(remaining))
        order.append(" ".join(ready))
        for f in ready:
            del remaining[f]
    print("ok: one-way, from the bottom: " + " | ".join(order))
    return 0


if __name__ == "__main__":
    sys.exit(main())
