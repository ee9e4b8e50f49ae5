"""Level files and the simulation in the real program.

Crafted level.txt, level1.txt and level2.txt in the working directory. While
the title is still shown, 'o' four times appends level.txt, level1.txt,
level2.txt and level.txt again; 's' then writes exactly the four loads, their
spring indices shifted. After the title is dismissed (CreateMode off, gravity
0) stretched springs move their free particles, a particle pulled towards an
anchor outside the square stops at its border, a lone particle at rest stays
put, and the drawing shows fixed particles white and springs grey.
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, to_pixel, wait_for  # noqa: E402


# (x, y, fixed, flag, radius, mass) and (first, second, stiffness, damping, rest)
LEVEL = (
    [(0.5, 0.5, 1, 1, 0.001, 0.01), (0.9, 0.5, 0, 1, 0.001, 0.01)],
    [(0, 1, 6, 0.12, 0.1)],
)
LEVEL1 = (
    [(1.5, 0.0, 1, 1, 0.001, 0.01), (0.5, 0.0, 0, 1, 0.001, 0.01), (-0.5, -0.5, 0, 1, 0.001, 0.01)],
    [(0, 1, 6, 0.12, 0.1)],
)
LEVEL2 = (
    [(-0.6, -0.8, 1, 1, 0.001, 0.01), (0.2, -0.8, 1, 1, 0.001, 0.01), (-0.2, 0.3, 0, 7, 0.002, 0.02)],
    [(0, 1, 25, 0.5, 0.8)],
)


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def level_text(level):
    particles, springs = level
    out = ["%d %d\n" % (len(particles), len(springs))]
    out += ["%f %f %d %d %f %f\n" % (f32(x), f32(y), fx, fl, f32(r), f32(m)) for x, y, fx, fl, r, m in particles]
    out += ["%d %d %f %f %f\n" % (a, b, f32(k), f32(d), f32(rest)) for a, b, k, d, rest in springs]
    return "".join(out)


def appended(*levels):
    particles, springs = [], []
    for ps, ss in levels:
        base = len(particles)
        particles += ps
        springs += [(a + base, b + base, k, d, rest) for a, b, k, d, rest in ss]
    return particles, springs


def near(rgb, want, tol=3):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def main():
    args = main_args()
    files = {"level.txt": level_text(LEVEL), "level1.txt": level_text(LEVEL1), "level2.txt": level_text(LEVEL2)}
    with App(args, files=files) as app:
        app.wait_ready()
        st = app.state()
        check(st["titleShown"] == "1", "title shown at start")

        app.key("o", "o", "o", "o")
        wait_for(lambda: app.state()["s0.particles"] == "10", 20, 0.1, "four loads")
        app.key("s")
        path = os.path.join(app.cwd, "level.txt")
        expected = level_text(appended(LEVEL, LEVEL1, LEVEL2, LEVEL))
        wait_for(lambda: open(path).read() == expected, 20, 0.1, "saved level.txt")
        check(True, "'o' four times then 's' writes the four loads, indices shifted")
        out = app.stdout()
        for line in ("Current Size 0 0\nHave got 2 1\n", "Current Size 2 1\nHave got 3 1\n",
                     "Current Size 5 2\nHave got 3 1\n", "Current Size 8 3\nHave got 2 1\n"):
            check(line in out, "console reports %r" % line.split("\n")[0])
        st = app.state()
        check(st["titleShown"] == "1" and st["levelIndex"] == "1", "title still shown, level index back at 1")
        start = {int(p[0]): p for p in st["s0.p"]}

        # Dismiss the title away from every particle; nothing is selected.
        app.click(40, 40)
        wait_for(lambda: app.state()["titleShown"] == "0", 20, 0.1, "title dismissed")
        check(app.state()["createMode"] == "0" and app.state()["gravity"] == "0.000000", "CreateMode off, gravity 0")

        moved = False
        end = time.time() + 20
        inside = True
        while time.time() < end:
            st = app.state()
            ps = {int(p[0]): p for p in st["s0.p"]}
            for i, p in ps.items():
                if p[5] == 0 and not (-1 <= p[1] <= 1 and -1 <= p[2] <= 1):
                    inside = False
            moved = abs(ps[1][1] - start[1][1]) > 1e-3
            if moved and ps[3][1] == 1.0:
                break
            time.sleep(0.1)
        check(moved, "a free particle on a stretched spring moves")
        check(ps[3][1] == 1.0, "a particle pulled towards an anchor outside stops at the border x = 1")
        check(inside, "free particles stay inside the square")
        check(ps[4][1:3] == start[4][1:3] and ps[7][1:3] == start[7][1:3], "lone particles at rest stay put")
        check(ps[0][1:3] == start[0][1:3] and ps[2][1:3] == start[2][1:3], "fixed particles stay put")

        img = app.capture()
        fx, fy = to_pixel(-0.6, -0.8)
        check(near(img.pixel(fx, fy), (255, 255, 255)), "fixed particle drawn white: %r" % (img.pixel(fx, fy),))
        mx, my = to_pixel(-0.2, -0.8)
        grey = [img.pixel(mx, my + d) for d in (-1, 0, 1)]
        check(any(near(c, (166, 166, 166)) for c in grey), "spring drawn grey: %r" % (grey,))
        lx, ly = to_pixel(-0.2, 0.3)
        check(near(img.pixel(lx, ly), (255, 0, 0)), "free particle drawn red: %r" % (img.pixel(lx, ly),))
        check(app.alive(), "still running")
    return 0


if __name__ == "__main__":
    sys.exit(main())
