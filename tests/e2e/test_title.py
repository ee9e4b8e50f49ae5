"""Title screen end to end: shown from the first frame, kept through keys,
motion and presses, dismissed by the first left release; a missing title
image ends the program at start-up."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, wait_for  # noqa: E402

SIZE = 1024
WINDOW = 800
CLEAR = (135, 111, 162)


def load_title(source_dir):
    with open(os.path.join(source_dir, "image_data", "title.raw"), "rb") as f:
        raw = f.read()
    check(len(raw) == SIZE * SIZE * 3, "title.raw holds 1024 x 1024 RGB bytes")
    return raw


def title_pixel(raw, x, y):
    """Colour the title puts at window pixel (x, y), origin top-left."""
    col = min(SIZE - 1, int((x + 0.5) * SIZE / WINDOW))
    row = min(SIZE - 1, int((WINDOW - y - 0.5) * SIZE / WINDOW))  # file row 0 is the bottom
    i = (row * SIZE + col) * 3
    return tuple(raw[i:i + 3])


def near(a, b, tol):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def shows_title(img, raw, left=0):
    """Mean difference from the picture over a grid, and the share of
    grid points that show the clear colour instead; the picture's left edge
    is at window column left."""
    diff, clear, n = 0, 0, 0
    for gy in range(40):
        for gx in range(40):
            x, y = 10 + gx * 20, 10 + gy * 20
            got, want = img.pixel(x + left, y), title_pixel(raw, x, y)
            diff += sum(abs(p - q) for p, q in zip(got, want)) / 3.0
            clear += near(got, CLEAR, 2)
            n += 1
    return diff / n, clear / n


def clear_share(img):
    return img.count(lambda r, g, b: (r, g, b) == CLEAR) / float(img.w * img.h)


def expect_title(app, raw, when):
    img = app.capture()
    check((img.w, img.h) == (WINDOW, WINDOW), "frame is 800 x 800 " + when)
    diff, clear = shows_title(img, raw)
    check(diff < 12 and clear < 0.02, "frame shows the title picture %s (mean diff %.1f, clear %.3f)" %
          (when, diff, clear))
    check(app.state()["titleShown"] == "1", "titleShown is 1 " + when)


def main():
    args = main_args()
    raw = load_title(args.source_dir)

    with App(args) as app:
        app.wait_ready()
        expect_title(app, raw, "in the first frames")

        # 'x' is no command; 'z' twice toggles the metaball arcball there and back.
        app.key("x", "z", "z", "Up", "Down")
        expect_title(app, raw, "after keys")

        for (x, y) in [(100, 100), (700, 150), (400, 650), (20, 780), (400, 400)]:
            app.move(x, y)
            time.sleep(0.02)
        expect_title(app, raw, "after mouse motion")

        # A wider window: the picture keeps the full height, centred, with the
        # clear colour beside it.
        app.xdo("windowsize", app.main, 1000, WINDOW)
        img = wait_for(lambda: (lambda i: i if i.w == 1000 else None)(app.capture()), 10, 0.1, "resized frame")
        diff, clear = shows_title(img, raw, left=100)
        check(diff < 12 and clear < 0.02, "resized: picture centred at full height (mean diff %.1f)" % diff)
        sides = [img.pixel(x, y) for x in (0, 98, 901, 999) for y in (0, 400, 799)]
        check(all(c == CLEAR for c in sides), "resized: clear colour left and right of the picture")
        app.xdo("windowsize", app.main, WINDOW, WINDOW)
        wait_for(lambda: app.capture().w == WINDOW, 10, 0.1, "frame back at 800 x 800")
        expect_title(app, raw, "after resizing back")

        for button in (3, 2):  # right and middle clicks are not the dismissal
            app.click(400, 400, button=button)
        expect_title(app, raw, "after right and middle clicks")

        app.press(400, 400)
        time.sleep(0.2)
        expect_title(app, raw, "while the left button is held")

        app.release(400, 400)
        wait_for(lambda: app.state()["titleShown"] == "0", 10, 0.05, "titleShown 0 after the left release")
        img = app.capture()
        share = clear_share(img)
        # The press before the release is handled as usual and may have made a
        # particle; the rest is the bare background.
        check(share > 0.97, "scene after dismissal shows the clear colour (%.3f of the frame)" % share)
        corners = [img.pixel(x, y) for (x, y) in [(0, 0), (WINDOW - 1, 0), (0, WINDOW - 1), (WINDOW - 1, WINDOW - 1)]]
        check(all(c == CLEAR for c in corners), "corners show the clear colour %s" % (CLEAR,))

        app.click(600, 200)
        time.sleep(0.2)
        check(app.state()["titleShown"] == "0", "the title does not come back")
        check(app.alive(), "program still running")

    with App(args, hooks=False, files={"image_data/title.raw": None}) as app:
        rc = app.wait_exit(30)
        out = app.stdout()
        check(rc == 1, "missing title image: exit status 1 (got %r)" % rc)
        check(out.endswith("Texture file not found: ./image_data/title.raw...Quitting."),
              "missing title image: message without line end on stdout (got %r)" % out[-200:])

    print("test_title passed")


if __name__ == "__main__":
    main()
