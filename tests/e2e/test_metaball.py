"""The metaball surface in the real program: a click in Metaball mode makes a
lit blob at the click; 'r' shrinks it; unticking "Metaball Display" hides and
freezes it; ticking it again lets it fall, and the surface follows."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, to_pixel, to_world, wait_for  # noqa: E402


def blob(img, background):
    """Covered pixels that are not background: count, centroid, distinct colours."""
    n = sx = sy = 0
    colours = set()
    d = img.data
    for y in range(img.h):
        row = y * img.w * 3
        for x in range(img.w):
            i = row + x * 3
            c = (d[i], d[i + 1], d[i + 2])
            if c != background:
                n += 1
                sx += x
                sy += y
                colours.add(c)
    if n == 0:
        return 0, None, 0
    return n, (sx / n, sy / n), len(colours)


def main():
    args = main_args()
    with App(args) as app:
        app.wait_ready()
        layout = app.panel_layout()
        for label in ("CreateMode", "Metaball", "Metaball Display", "Gravity:"):
            check(label in layout, "panel has %r" % label)

        app.click(20, 20)
        app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
        background = app.capture().pixel(5, 5)

        app.panel_click("CreateMode", layout)
        app.panel_click("Metaball", layout)
        app.wait_state(lambda st: st["createMode"] == "1" and st["primitiveType"] == "3", "create mode, metaballs")

        # A click makes the metaball: its message, its index, its lit blob.
        cx, cy = 500, 300
        app.click(cx, cy)
        wx, wy = to_world(cx, cy)
        pattern = re.compile(r"Ball At: (\S+) (\S+)\n(\d+)\n")
        try:
            m = wait_for(lambda: pattern.search(app.stdout()), 10, 0.05, "Ball At line and index")
        except TimeoutError:
            m = None
        check(m is not None, "click prints \"Ball At: x y\" then the index (%r)" % app.stdout()[-200:])
        check(abs(float(m.group(1)) - wx) < 1e-6 and abs(float(m.group(2)) - wy) < 1e-6 and m.group(3) == "0",
              "at the mapped click (%f, %f), index 0" % (wx, wy))
        st = app.wait_state(lambda st: st["elements"] == "1" and int(st["triangleCount"]) > 0, "surface drawn")
        check(float(st["threshold"]) == 0.75, "threshold starts at the panel's 0.75")

        n0, centre0, colours0 = blob(app.capture(), background)
        # Radius sqrt(0.01 / 0.75) = 0.115 world units, about 46 pixels.
        check(4000 < n0 < 9000, "a blob of about pi * 46^2 pixels (%d)" % n0)
        check(abs(centre0[0] - cx) < 4 and abs(centre0[1] - cy) < 4, "centred on the click (%s)" % (centre0,))
        check(colours0 > 30, "shaded by the lights (%d colours)" % colours0)

        # 'r' eight times: threshold 1.55, radius 0.080, a smaller blob.
        app.key(*["r"] * 8)
        st = app.wait_state(lambda st: abs(float(st["threshold"]) - 1.55) < 1e-4, "threshold 1.55")
        check(float(st["metaballThreshold"]) == 0.75, "the panel keeps its own threshold")
        n1, centre1, _ = blob(app.capture(), background)
        check(0 < n1 < n0 * 0.7, "fewer surface pixels after 'r' x 8 (%d < %d)" % (n1, n0))
        check(abs(centre1[0] - cx) < 4 and abs(centre1[1] - cy) < 4, "still at the click")

        # Unticked: no surface and no particle drawn, and no motion even with
        # gravity on and create mode off.
        app.panel_type("Gravity:", "1", layout)
        app.wait_state(lambda st: float(st["s1.gravity"]) == 1.0, "gravity in the metaball system")
        app.panel_click("Metaball Display", layout)
        app.wait_state(lambda st: st["metaballDisplay"] == "0", "metaball display off")
        n2, _, _ = blob(app.capture(), background)
        check(n2 == 0, "nothing drawn while hidden (%d pixels)" % n2)
        app.panel_click("CreateMode", layout)
        app.wait_state(lambda st: st["createMode"] == "0", "create mode off")
        frozen = app.state()["s1.p"][0]
        time.sleep(0.5)
        st = app.state()
        check(st["s1.p"][0][1:5] == frozen[1:5] and abs(frozen[2] - wy) < 1e-6,
              "the metaball stays at its click while hidden (%s)" % st["s1.p"][0])

        # Ticked again: it falls from where it was, and the surface goes with it.
        app.panel_click("Metaball Display", layout)
        app.wait_state(lambda st: st["metaballDisplay"] == "1", "metaball display on")
        st = app.wait_state(lambda st: st["s1.p"][0][2] <= -0.999, "the metaball falls to the floor")
        px, py = to_pixel(st["s1.p"][0][1], st["s1.p"][0][2])
        n3, centre3, _ = blob(app.capture(), background)
        check(n3 > 0, "the surface is back (%d pixels)" % n3)
        check(abs(centre3[0] - px) < 10 and py - 40 < centre3[1] <= py and centre3[1] > cy + 300,
              "the blob lies on the floor with its particle (%s, particle at %d, %d)" % (centre3, px, py))
        check(app.alive(), "program still running")
        app.key("Escape")
        app.wait_exit(10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
