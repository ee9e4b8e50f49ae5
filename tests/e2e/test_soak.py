"""Soak: a long seeded stream of random input into the real program.

Clicks and drags of all three buttons in both windows, every panel control,
the keys, window resizes down to 1 pixel. Passes when the process is alive at
the end, every saved level.txt parses with finite numbers, and resident memory
stays bounded. The panel layout is read once from the test-hook build; the
soak itself drives the plain `kelvane` binary, uncapped, so the simulation
takes as many steps between inputs as the machine can draw.

    test_soak.py --build-dir B --source-dir S [--seconds 60] [--events N] [--seed N]

It stops after --seconds or after --events input actions, whichever comes
first (--events 0: no bound on the actions).
"""
import argparse
import math
import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check  # noqa: E402

KEYS = ["o", "s", "c", "r", "e", "q", "z", "i", "j", "k", "l", "space", "Up", "Down"]


def parse_level(text):
    """Returns (particles, springs) or raises ValueError."""
    tok = text.split()
    n, m = int(tok[0]), int(tok[1])
    if n < 0 or m < 0 or len(tok) != 2 + 6 * n + 5 * m:
        raise ValueError("counts do not match the body")
    vals = tok[2:]
    for i in range(n):
        x, y, fixed, flag, radius, mass = vals[6 * i:6 * i + 6]
        for v in (x, y, radius, mass):
            if not math.isfinite(float(v)):
                raise ValueError("non-finite particle value %r" % v)
        int(fixed), int(flag)
    base = 6 * n
    for j in range(m):
        a, b, k, d, rest = vals[base + 5 * j:base + 5 * j + 5]
        if not (0 <= int(a) < n and 0 <= int(b) < n):
            raise ValueError("spring index out of range")
        for v in (k, d, rest):
            if not math.isfinite(float(v)):
                raise ValueError("non-finite spring value %r" % v)
    return n, m


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--seconds", type=float, default=float(os.environ.get("KELVANE_SOAK_SECONDS", "60")))
    p.add_argument("--events", type=int, default=int(os.environ.get("KELVANE_SOAK_EVENTS", "0")))
    p.add_argument("--seed", type=int, default=int(os.environ.get("KELVANE_SOAK_SEED", "20261220")))
    p.add_argument("--binary", default=None, help="program to soak (default: build/kelvane)")
    args = p.parse_args()
    rng = random.Random(args.seed)
    print("soak: seed %d, %.0f s, %s actions" % (args.seed, args.seconds, args.events or "unbounded"), flush=True)

    # Control rectangles, from one short run of the hook build.
    with App(args) as probe:
        probe.wait_ready()
        layout = probe.panel_layout()
    check(len(layout) >= 28, "panel layout has every control (%d)" % len(layout))

    binary = args.binary or os.path.join(os.path.abspath(args.build_dir), "kelvane")
    with App(args, hooks=False, binary=binary, argv=["--uncapped"]) as app:
        app.wait_ready()
        panel = app.find_window("Kelvane Panel")
        pid = app.proc.pid
        labels = sorted(layout)
        a_presses = 0
        saves_checked = 0
        rss = []
        start = time.time()
        next_sample = start
        next_save = start + 5
        actions = 0
        main_size = (800, 800)
        while time.time() - start < args.seconds and (args.events <= 0 or actions < args.events):
            check_alive = app.alive()
            if not check_alive:
                break
            r = rng.random()
            try:
                if r < 0.30:  # click or drag in the main window, any button, anywhere
                    button = rng.choice([1, 1, 1, 2, 3])
                    pts = [(rng.randint(-100, main_size[0] + 100), rng.randint(-100, main_size[1] + 100))
                           for _ in range(rng.choice([1, 1, 2, 8, 20]))]
                    pts = [(max(0, x), max(0, y)) for x, y in pts]
                    if len(pts) == 1:
                        app.click(pts[0][0], pts[0][1], button)
                    else:
                        app.drag(pts, button, step_delay=0.005)
                elif r < 0.55:  # a panel control (FLUSH! now and then keeps the scene bounded)
                    label = rng.choice(labels)
                    x, y, w, h = layout[label]
                    cx, cy = x + rng.randint(0, max(0, w - 1)), y + rng.randint(0, max(0, h - 1))
                    app.click(cx, cy, 1, wid=panel)
                    if rng.random() < 0.3:  # type a value into a field
                        app.click(cx, cy, 1, wid=panel)
                        value = rng.choice(["0", "-1", "1e9", "-1e9", "0.5", "25", "5000", "abc", "nan", "inf"])
                        app.xdo("type", "--delay", "5", "--", value)
                        app.xdo("key", "Return")
                elif r < 0.85:
                    key = rng.choice(KEYS + (["a"] if a_presses < 3 else []))
                    if key == "a":
                        a_presses += 1
                    app.key(key)
                elif r < 0.92:
                    w = rng.choice([1, 2, 50, 400, 800, 1200])
                    h = rng.choice([1, 2, 50, 400, 800, 1000])
                    app.xdo("windowsize", app.main, w, h, check=False)
                    main_size = (w, h)
                else:
                    app.move(rng.randint(0, 800), rng.randint(0, 800))
            except Exception as e:  # an X error on a vanished window is not the program's fault
                print("action error: %s" % e, flush=True)
            actions += 1
            now = time.time()
            if now >= next_save:
                app.key("s")
                time.sleep(0.3)
                path = os.path.join(app.cwd, "level.txt")
                if os.path.exists(path):
                    with open(path) as f:
                        text = f.read()
                    try:
                        n, m = parse_level(text)
                    except (ValueError, IndexError) as e:
                        check(False, "saved level.txt parses: %s" % e)
                    saves_checked += 1
                    if n > 20000:  # keep the scene bounded: FLUSH!
                        x, y, w, h = layout["FLUSH!"]
                        app.click(x + w // 2, y + h // 2, 1, wid=panel)
                next_save = now + 5
            if now >= next_sample:
                rss.append((round(now - start), rss_kib(pid)))
                next_sample = now + max(1.0, args.seconds / 30)
        check(app.alive(), "program alive after %d actions" % actions)
        check(saves_checked > 0, "checked %d saved levels" % saves_checked)
        print("rss curve (s, KiB): " + " ".join("%d:%d" % x for x in rss), flush=True)
        elapsed = time.time() - start
        half = [v for t, v in rss if t >= elapsed / 2]
        peak = max(v for _, v in rss)
        check(peak < 2 * 1024 * 1024, "resident memory below 2 GiB (peak %d KiB)" % peak)
        if len(half) >= 2:
            check(half[-1] < 1.5 * half[0] + 200 * 1024, "memory flat in the second half (%d -> %d KiB)" %
                  (half[0], half[-1]))
        # Back to a normal size so the pointer (and the keyboard focus) can reach it.
        app.xdo("windowsize", app.main, 800, 800, check=False)
        time.sleep(0.5)
        app.key("Escape")
        check(app.wait_exit(60) == 1, "Escape ends the program with status 1")


if __name__ == "__main__":
    main()
