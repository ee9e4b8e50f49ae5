"""Camera keys in a resized window: 'i', 'k', 'j' and 'l' reshape with the
window's own size, so after a resize a press and its opposite give back the
very same picture of a frozen scene, and a single press only widens or
narrows the view about the centre (never crops or squashes it)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, wait_for  # noqa: E402

# Fixed particles (drawn white) joined by springs: nothing in it moves.
CORNERS = [(-0.9, -0.9), (0.9, -0.9), (0.9, 0.9), (-0.9, 0.9), (0.5, 0.2)]
LEVEL = "%d 4\n" % len(CORNERS) + "".join("%f %f 1 1 0.001 1\n" % p for p in CORNERS) + \
    "".join("%d %d 1 0.1 0.5\n" % (i, i + 1) for i in range(4))
WHITE = (255, 255, 255)

# (window width, height, first key, its opposite, the state field and its value in between)
CASES = [
    (1000, 600, "j", "l", "fov", 91.0),
    (1000, 600, "i", "k", "back", -0.9),
    (500, 700, "l", "j", "fov", 89.0),
]


def white_centroid(img, near_px, reach=12):
    """Mean position of the white pixels within reach of a window pixel, or None."""
    xs, ys = [], []
    for y in range(max(0, near_px[1] - reach), min(img.h, near_px[1] + reach + 1)):
        for x in range(max(0, near_px[0] - reach), min(img.w, near_px[0] + reach + 1)):
            if img.pixel(x, y) == WHITE:
                xs.append(x)
                ys.append(y)
    return (sum(xs) / len(xs), sum(ys) / len(ys)) if xs else None


def expected_pixel(x, y, w, h, scale=1.0):
    """Window pixel of world point (x, y) in a w x h window; scale > 1 when the
    view is narrower than the default one."""
    aspect = w / float(h)
    return ((x * scale / aspect + 1.0) * w / 2.0, (1.0 - y * scale) * h / 2.0)


def wait_frame(app, w, h):
    """The next frame of the window's size (a resize takes a frame or two)."""
    return wait_for(lambda: (lambda i: i if (i.w, i.h) == (w, h) else None)(app.capture()), 10, 0.1,
                    "a %dx%d frame" % (w, h))


def main():
    args = main_args()
    with App(args, files={"level.txt": LEVEL}) as app:
        app.wait_ready()
        app.click(400, 400)
        app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")
        app.key("o")
        app.wait_state(lambda st: st["s0.particles"] == str(len(CORNERS)), "the frozen level is loaded")

        for w, h, key, opposite, field, between in CASES:
            what = "%dx%d, '%s' then '%s'" % (w, h, key, opposite)
            app.xdo("windowsize", app.main, w, h)
            app.move(w // 2, h // 2)  # where the keys put the pointer: over no particle
            before = wait_frame(app, w, h)
            aspect = w / float(h)
            shown = [(x, y) for (x, y) in CORNERS if abs(x) < 0.95 * aspect]
            for (x, y) in shown:
                want = expected_pixel(x, y, w, h)
                got = white_centroid(before, (int(round(want[0])), int(round(want[1]))))
                check(got is not None and abs(got[0] - want[0]) < 3 and abs(got[1] - want[1]) < 3,
                      "%s: particle (%g, %g) drawn at %s before the keys, expected %s" % (what, x, y, got, want))

            app.key(key)
            st = app.wait_state(lambda st: abs(float(st[field]) - between) < 1e-4, "%s after '%s'" % (field, key))
            middle = app.capture()
            check((middle.w, middle.h) == (w, h), "%s: after '%s' the frame keeps the window size (%dx%d)" %
                  (what, key, middle.w, middle.h))
            # The view changed about its centre: the particle farthest out moved
            # along the line to the centre, the same share in x and in y.
            far = max(shown, key=lambda p: abs(p[0]) + abs(p[1]))
            want = expected_pixel(far[0], far[1], w, h)
            got = white_centroid(middle, (int(round(want[0])), int(round(want[1]))), reach=80)
            check(got is not None, "%s: the outer particle is still in view after '%s'" % (what, key))
            sx = (got[0] - w / 2.0) / (want[0] - w / 2.0)
            sy = (h / 2.0 - got[1]) / (h / 2.0 - want[1])
            check(abs(sx - 1.0) > 0.005 and abs(sx - sy) < 0.02,
                  "%s: after '%s' the view is scaled evenly about the centre (x %.4f, y %.4f)" % (what, key, sx, sy))

            app.key(opposite)
            st = app.wait_state(lambda st: abs(float(st["fov"]) - 90.0) < 1e-4 and abs(float(st["back"]) + 1.0) < 1e-4,
                                "the camera back at the start after '%s'" % opposite)
            after = app.capture()
            same = (after.w, after.h) == (before.w, before.h) and after.data == before.data
            check(same, "%s: the picture is what it was (%dx%d vs %dx%d)" % (what, after.w, after.h, before.w, before.h))

        check(app.alive(), "still running")
        app.key("Escape")
        app.wait_exit(10)
    print("test_camera_keys passed")


if __name__ == "__main__":
    main()
