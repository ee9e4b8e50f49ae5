"""Colours of the structures in the real program, whatever the lighting.

"Metaball Display" is unticked while the title is still shown, so no metaball
drawing ever switches lighting off: the particles and springs still show
their own colours (fixed white, free red, springs grey) from the first scene
frame on. Ticked again with a metaball made, the surface is lit and shaded
while the structures keep their colours.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, to_pixel  # noqa: E402

# Two fixed particles joined by a spring at its rest length, a lone free
# particle at rest: with gravity 0 nothing moves.
LEVEL = ("3 1\n"
         "-0.600000 -0.800000 1 1 0.001000 0.010000\n"
         "0.200000 -0.800000 1 1 0.001000 0.010000\n"
         "-0.200000 0.300000 0 1 0.001000 0.010000\n"
         "0 1 25.000000 0.500000 0.800000\n")

WHITE, RED, GREY = (255, 255, 255), (255, 0, 0), (166, 166, 166)


def near(rgb, want, tol=3):
    return all(abs(a - b) <= tol for a, b in zip(rgb, want))


def structure_colours(img):
    """(what, found, wanted) for a fixed particle, the free one and the spring."""
    fx, fy = to_pixel(-0.6, -0.8)
    lx, ly = to_pixel(-0.2, 0.3)
    mx, my = to_pixel(-0.2, -0.8)
    grey = [img.pixel(mx, my + d) for d in (-1, 0, 1)]
    return [("fixed particle white", img.pixel(fx, fy), WHITE, near(img.pixel(fx, fy), WHITE)),
            ("free particle red", img.pixel(lx, ly), RED, near(img.pixel(lx, ly), RED)),
            ("spring grey", grey, GREY, any(near(c, GREY) for c in grey))]


def main():
    args = main_args()
    with App(args, files={"level.txt": LEVEL}) as app:
        app.wait_ready()
        layout = app.panel_layout()
        app.key("o")
        app.wait_state(lambda st: st["s0.particles"] == "3", "level loaded under the title")
        app.panel_click("Metaball Display", layout)
        app.wait_state(lambda st: st["metaballDisplay"] == "0", "metaball display off before the first scene frame")

        app.click(40, 40)
        app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
        img = app.capture()
        for what, got, want, ok in structure_colours(img):
            check(ok, "%s with no metaball drawing yet (%r, want %r)" % (what, got, want))
        background = img.pixel(5, 5)
        check(near(background, (135, 111, 162)), "background is the clear colour (%r)" % (background,))

        # The surface, once shown, is lit; the structures keep their colours.
        app.panel_click("Metaball Display", layout)
        app.panel_click("CreateMode", layout)
        app.panel_click("Metaball", layout)
        app.wait_state(lambda st: st["metaballDisplay"] == "1" and st["createMode"] == "1" and
                       st["primitiveType"] == "3", "metaball display on, create mode, metaballs")
        cx, cy = 600, 250
        app.click(cx, cy)
        app.wait_state(lambda st: int(st["triangleCount"]) > 0, "surface drawn")
        img = app.capture()
        colours = set()
        for y in range(cy - 40, cy + 41, 2):
            for x in range(cx - 40, cx + 41, 2):
                c = img.pixel(x, y)
                if c != background:
                    colours.add(c)
        check(len(colours) > 30, "the surface is lit and shaded (%d colours)" % len(colours))
        for what, got, want, ok in structure_colours(img):
            check(ok, "%s beside the surface (%r, want %r)" % (what, got, want))
        check(app.alive(), "still running")
        app.key("Escape")
        app.wait_exit(10)
    return 0


if __name__ == "__main__":
    sys.exit(main())
