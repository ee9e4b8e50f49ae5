"""Only the left button draws and drags, in the real program. The release that
dismisses the title ends the left hold: a later middle drag (the trackball)
or right drag never lays freeform particles, and never pulls the particle the
title's press landed on; a left drag afterwards still lays its stroke."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, to_pixel  # noqa: E402

# One free particle at rest (gravity 0 by default) for the title's press to land on.
LEVEL = "1 0\n0.000000 0.400000 0 1 0.001000 1.000000\n"
# Panel labels of the freeform modes 1 to 4 (the last name is also a primitive's).
FREEFORM = ["Single Particle", "Single Chain", "Box Chain", "Freeform Drawing/Metaball Chain"]


def stroke(y):
    return [(150 + 25 * i, y + (i % 3) * 8) for i in range(22)]


def counts(st):
    return int(st["s0.particles"]), int(st["s1.particles"]), int(st["elements"])


def main():
    args = main_args()
    with App(args, files={"level.txt": LEVEL}) as app:
        app.wait_ready()
        layout = app.panel_layout()
        app.key("o")
        app.wait_state(lambda st: st["s0.particles"] == "1", "the level's particle is there")
        px, py = to_pixel(0.0, 0.4)
        app.press(px, py)
        app.wait_state(lambda st: st["s0.p"][0][7] == 1, "the title's press selects the particle")
        app.release(px, py)
        st = app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
        let_go = st["s0.p"][0][7] == 0
        home = st["s0.p"][0][1:3]

        for mode in FREEFORM:
            app.panel_click(mode, layout)
            app.wait_state(lambda st: st["freeformMode"] == str(FREEFORM.index(mode) + 1), "freeform " + mode)
            for button, name in ((2, "middle"), (3, "right")):
                before = counts(app.state())
                app.drag(stroke(200 if button == 2 else 600), button=button)
                time.sleep(0.2)
                st = app.state()
                check(counts(st) == before, "%s, %s drag lays nothing (%s -> %s)" % (mode, name, before, counts(st)))
                p = st["s0.p"][0]
                check(abs(p[1] - home[0]) < 1e-6 and abs(p[2] - home[1]) < 1e-6 and p[7] == 0,
                      "%s, %s drag pulls nothing: the particle stays at %s (now %s)" % (mode, name, home, p[1:3]))

        # The left button still draws: a Single Particle stroke lays points.
        app.panel_click("Single Particle", layout)
        app.wait_state(lambda st: st["freeformMode"] == "1", "freeform Single Particle")
        before = counts(app.state())
        app.drag(stroke(700), button=1)
        st = app.wait_state(lambda st: counts(st)[0] > before[0], "a left drag lays particles")
        check(counts(st)[1:] == before[1:], "the left stroke laid plain particles only")
        check(let_go, "the dismissing release let the particle go")
        check(app.alive(), "still running")
        app.key("Escape")
        app.wait_exit(10)
    print("test_drag_buttons passed")


if __name__ == "__main__":
    main()
