"""Frame pacing of the real program.

By default a scene that moves is drawn at about 60 frames per second; an idle
editor (title dismissed, empty scene) draws nothing until something changes
and uses a small share of one core. The panel is not redrawn while nothing in
it changes, yet a click on it still lands (its release is held back until the
panel has drawn the press). With --uncapped the frames come as fast as the
machine draws them, well above 60.
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args  # noqa: E402

CAP = 60.0
# One free particle: enough for the scene to move, so every period is drawn.
LEVEL = "1 0\n0.000000 0.500000 0 1 0.001000 0.010000\n"
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time of the process (all its threads) so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def frame_rate(app, seconds):
    """Scene frames per second over about `seconds`, counted by the program."""
    a = app.state()
    t0 = time.time()
    time.sleep(seconds)
    b = app.state()
    t1 = time.time()
    return (int(b["frame"]) - int(a["frame"])) / (t1 - t0), a, b


def best_frame_rate(app, seconds, good, tries=3):
    """frame_rate until good(fps) holds, at most `tries` times: a busy
    machine may hold the program back for a moment, never speed it up."""
    for _ in range(tries):
        fps, a, b = frame_rate(app, seconds)
        if good(fps):
            break
    return fps, a, b


def dismiss_title(app):
    app.click(40, 40)
    app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
    # Away from both windows: no motion events while measuring.
    app.xdo("mousemove", 1500, 1100)
    time.sleep(0.5)


def main():
    args = main_args()
    with App(args, files={"level.txt": LEVEL}) as app:
        app.wait_ready()
        layout = app.panel_layout()
        dismiss_title(app)

        pid = app.proc.pid
        c0, t0 = cpu_seconds(pid), time.time()
        time.sleep(2.0)
        c1, t1 = cpu_seconds(pid), time.time()
        share = (c1 - c0) / (t1 - t0)
        check(share < 0.30, "an idle editor uses %.1f %% of one core (under 30 %%)" % (100 * share))
        fps, a, b = frame_rate(app, 1.0)
        # The two captures of frame_rate are drawn on request.
        check(int(b["frame"]) - int(a["frame"]) <= 2, "an empty scene is not redrawn (%.1f frames/s)" % fps)

        # A key is input: the frame after it is drawn, and with a particle
        # loaded the scene moves on at the cap.
        app.key("o")
        app.wait_state(lambda st: st["s0.particles"] == "1", "a particle loaded")
        app.xdo("mousemove", 1500, 1100)
        fps, a, b = best_frame_rate(app, 2.0, lambda fps: fps >= 40.0)
        check(40.0 <= fps <= CAP * 1.04, "capped frame rate about 60 (%.1f frames/s)" % fps)
        check(a["panelFrames"] == b["panelFrames"],
              "the panel is not redrawn while nothing in it changes (%s, %s)" % (a["panelFrames"], b["panelFrames"]))

        # A click on the panel still lands, and the panel goes quiet again.
        app.panel_click("CreateMode", layout)
        st = app.wait_state(lambda st: st["createMode"] == "1", "CreateMode ticked by a click", timeout=10)
        check(int(st["panelFrames"]) > int(b["panelFrames"]), "the click redrew the panel")
        app.xdo("mousemove", 1500, 1100)
        time.sleep(0.5)
        _, a, b = frame_rate(app, 1.0)
        check(a["panelFrames"] == b["panelFrames"], "quiet again after the click")
        app.panel_click("CreateMode", layout)
        app.wait_state(lambda st: st["createMode"] == "0", "CreateMode unticked by a second click", timeout=10)
        app.key("Escape")
        check(app.wait_exit(10) == 1, "Escape ends the program with status 1")

    with App(args, argv=["--uncapped"]) as app:
        app.wait_ready()
        dismiss_title(app)
        fps, _, _ = best_frame_rate(app, 2.0, lambda fps: fps > CAP * 1.2)
        check(fps > CAP * 1.2, "--uncapped draws faster than the cap (%.1f frames/s)" % fps)
        check("unknown argument" not in app.stderr(), "--uncapped is a known argument")
        app.key("Escape")
        check(app.wait_exit(10) == 1, "Escape ends the uncapped program with status 1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
