"""Mouse editing in the real program: build a chain with clicks, save it,
let it fall under gravity, and drag a particle with the left button."""
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, H, W, check, main_args, parse_level, to_pixel, to_world, wait_for  # noqa: E402


def main():
    args = main_args()
    with App(args) as app:
        app.wait_ready()
        layout = app.panel_layout()
        _, _, ww, wh = app.window_geometry(app.main)
        check((ww, wh) == (W, H), "main window is %dx%d" % (ww, wh))

        app.click(400, 400)
        app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
        check(int(app.state()["s0.particles"]) == 0, "the dismissing click made nothing")

        app.panel_click("CreateMode", layout)
        app.panel_click("Particle Chain", layout)
        app.wait_state(lambda st: st["createMode"] == "1" and st["primitiveType"] == "1", "create mode, chains")

        clicks = [(200, 300), (400, 250), (600, 420)]
        for x, y in clicks:
            app.click(x, y)
        st = app.wait_state(lambda st: int(st["s0.particles"]) == 3, "three particles")
        check(st["chainActive"] == "1", "chain open after the clicks")
        app.click(700, 100, button=3)
        st = app.wait_state(lambda st: st["chainActive"] == "0", "right click closes the chain")
        check(int(st["s0.particles"]) == 3 and int(st["s0.springs"]) == 2, "right click on empty space made nothing")

        app.key("s")
        level = os.path.join(app.cwd, "level.txt")
        wait_for(lambda: os.path.exists(level) and os.path.getsize(level) > 0, 10, 0.1, "level.txt")
        time.sleep(0.2)
        with open(level) as f:
            particles, springs = parse_level(f.read())
        check(len(particles) == 3 and len(springs) == 2, "level.txt holds 3 particles and 2 springs")
        world = [to_world(x, y) for x, y in clicks]
        for i, (p, (wx, wy)) in enumerate(zip(particles, world)):
            check(abs(p[0] - wx) < 1e-5 and abs(p[1] - wy) < 1e-5,
                  "particle %d at the mapped click (%f, %f) vs (%f, %f)" % (i, p[0], p[1], wx, wy))
            check(p[2] == 0 and p[3] == 1, "particle %d unfixed with flag 1" % i)
        for j, s in enumerate(springs):
            a, b = world[j], world[j + 1]
            d = math.hypot(a[0] - b[0], a[1] - b[1])
            check(int(s[0]) == j and int(s[1]) == j + 1 and abs(s[4] - d) < 1e-5,
                  "spring %d joins %d-%d with rest length %f (click distance %f)" % (j, s[0], s[1], s[4], d))

        app.panel_type("Gravity:", "1", layout)
        app.wait_state(lambda st: float(st["s0.gravity"]) == 1.0, "gravity raised in system 0")
        app.panel_click("CreateMode", layout)
        app.wait_state(lambda st: st["createMode"] == "0", "create mode off")

        # The chain falls and the square holds it.
        lowest = [p[1] for p in particles]
        end = time.time() + 15
        fell = False
        samples = 0
        outside = []
        while time.time() < end:
            ps = app.state().get("s0.p", [])
            samples += 1
            outside += [p for p in ps if not (all(math.isfinite(v) for v in p) and -1.0 <= p[1] <= 1.0
                                              and -1.0 <= p[2] <= 1.0)]
            if all(p[2] <= -0.95 for p in ps):
                fell = True
                break
            time.sleep(0.2)
        check(not outside, "every particle finite and inside the square in %d samples %s" % (samples, outside[:3]))
        check(fell, "the chain fell to the floor (from y %s)" % lowest)

        # A left drag pulls a particle towards the pointer.
        st = app.state()
        p = st["s0.p"][1]
        px, py = to_pixel(p[1], p[2])
        app.press(px, py)
        st = app.wait_state(lambda st: st["s0.p"][1][7] == 1, "the pressed particle is selected")
        start_y = p[2]
        app.move(px, 150)
        target = to_world(px, 150)
        st = app.wait_state(lambda st: st["s0.p"][1][2] > start_y + 0.2, "the particle follows the pointer upwards")
        q = st["s0.p"][1]
        check(math.hypot(q[1] - target[0], q[2] - target[1]) < math.hypot(p[1] - target[0], p[2] - target[1]),
              "it came nearer the pointer")
        app.release(px, 150)
        app.wait_state(lambda st: all(q[7] == 0 for q in st["s0.p"]), "release clears the selection")

        # Console messages reach the console at once.
        app.panel_click("CreateMode", layout)
        app.panel_click("Particle", layout)
        app.wait_state(lambda st: st["createMode"] == "1" and st["primitiveType"] == "0", "particle mode")
        app.click(100, 100)
        app.click(100, 100)
        app.wait_stdout("Cannot create on top of existing particle\n", 10)
        st = app.state()
        check(int(st["s0.particles"]) == 4, "a press on a particle creates nothing")

        app.key("Escape")
        app.wait_exit(10)


if __name__ == "__main__":
    main()
