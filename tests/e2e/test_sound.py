"""Music in the real program (the harness runs SDL's dummy audio driver, which
keeps real time): Space starts the loop and the spectrum bars, the arrows change
the volume, a missing or broken music file only costs the music, and with
"Spring Muscle" ticked the springs follow the music's level."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, wait_for  # noqa: E402

BLUE_GREY = (77, 128, 171)
RED = (255, 0, 0)


def near(c, want, tol=2):
    return all(abs(a - b) <= tol for a, b in zip(c, want))


def bars(img):
    """Per window column: (height of the bar standing on the bottom row, is it red)."""
    cols = []
    for x in range(img.w):
        h, red = 0, False
        while h < img.h // 2 + 2:
            c = img.pixel(x, img.h - 1 - h)
            if near(c, BLUE_GREY):
                pass
            elif near(c, RED):
                red = True
            else:
                break
            h += 1
        cols.append((h, red))
    return cols


def dismiss_title(app):
    app.click(400, 400)
    app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")


def spring_rest(st):
    return st["s0.s"][0][5]


def music_plays(args):
    with App(args) as app:
        app.wait_ready()
        dismiss_title(app)
        before = bars(app.capture())
        check(all(h == 0 for h, _ in before), "no bars before Space")

        app.key("Up")
        st = app.wait_state(lambda st: st["volume"] == "10", "Up before Space")
        check(st["channel"] == "-1" and st["spectrumShown"] == "0", "Up before Space only changes the volume")

        app.key("space")
        st = app.wait_state(lambda st: st["spectrumShown"] == "1", "spectrum shown")
        check(int(st["channel"]) >= 0 and st["volume"] == "100", "Space plays on a channel at volume 100")
        st = app.wait_state(lambda st: float(st["levelRight"]) > 0.05, "music level", timeout=10)
        check(float(st["levelLeft"]) > 0.05, "both levels follow the music")

        first = bars(app.capture())
        time.sleep(0.4)
        second = bars(app.capture())
        for name, b in (("first", first), ("second", second)):
            standing = sum(1 for h, _ in b if h > 0)
            reds = sum(1 for _, r in b if r)
            check(standing >= 3, "%s frame: %d bars stand along the bottom" % (name, standing))
            check(reds == 1, "%s frame: exactly one red bar (%d)" % (name, reds))
            check(max(h for h, _ in b) <= 401, "%s frame: no bar above the middle" % name)
        check(first != second, "the bars move between two frames")

        # Bars a user can see: the first 128 bands span columns 0-199 (band i
        # at column 1.5625 i, one bar per column at most). Over a few seconds
        # of play at least half of them stand a tenth of the scale (40 px,
        # 9 dB) clear of the bottom; none reaches the middle.
        frames = []
        for _ in range(8):
            time.sleep(0.3)
            frames.append(bars(app.capture()))
        tall = [sum(1 for h, _ in b[:200] if h >= 40) for b in frames]
        check(sum(tall) >= 64 * len(frames), "most of the first 128 bands stand clear of the bottom: %s of 128" % tall)
        check(all(max(h for h, _ in b) < 400 for b in frames), "the loudest bands stay below the middle")

        first_channel = st["channel"]
        app.key("Up")
        app.wait_state(lambda st: st["volume"] == "110", "Up raises the volume to 110")
        app.key("Down", "Down")
        app.wait_state(lambda st: st["volume"] == "90", "Down twice lowers it to 90")
        # Volume 0 is silence: no bar and no red one.
        app.key(*["Down"] * 9)
        app.wait_state(lambda st: st["volume"] == "0", "Down to volume 0")
        time.sleep(0.3)
        silent = bars(app.capture())
        check(all(h == 0 and not r for h, r in silent), "silence draws no bar (%d stand)" %
              sum(1 for h, _ in silent if h > 0))
        app.key("space")
        st = app.wait_state(lambda st: st["volume"] == "100", "Space again sets 100")
        check(st["channel"] != first_channel and int(st["channel"]) >= 0, "Space again plays on a new channel")
        check("SOMETHING WRONG" not in app.stdout() and "SAMPLE NOT FOUND" not in app.stdout(),
              "no sound message when the music plays")
        check(app.alive(), "still running")


def no_music(args, what, content):
    with App(args, files={"sound_data/funk.mp3": content}) as app:
        app.wait_ready()
        dismiss_title(app)
        start = app.stdout()
        check("SOMETHING" not in start and "SAMPLE" not in start, "%s: start-up says nothing about the music" % what)
        app.key("space")
        app.wait_stdout("SAMPLE NOT FOUND\n")
        time.sleep(0.2)
        check(app.stdout()[len(start):] == "SOMETHING WRONG\nSAMPLE NOT FOUND\n", "%s: Space prints both messages" % what)
        st = app.wait_state(lambda st: st["spectrumShown"] == "1", "spectrum shown")
        check(st["channel"] == "-1" and st["volume"] == "100", "%s: no channel, volume 100" % what)
        app.key("Up")
        app.wait_state(lambda st: st["volume"] == "110", "Up with no channel")
        b = bars(app.capture())
        check(all(h == 0 for h, _ in b) and not any(r for _, r in b), "%s: no bar stands and none is red" % what)
        check(float(app.state()["levelRight"]) == 0.0, "%s: the level stays 0" % what)
        check(app.alive(), "%s: still running" % what)


def no_sound_device(args):
    # A driver that cannot open stands for a machine without a sound card.
    with App(args, env={"SDL_AUDIODRIVER": "no-such-driver"}) as app:
        app.wait_ready()
        dismiss_title(app)
        check("no audio device" in app.stderr(), "no device: said so on the console")
        app.key("space")
        st = app.wait_state(lambda st: float(st["levelRight"]) > 0.05, "no device: the level follows the music")
        check(int(st["channel"]) >= 0, "no device: the music still gets a channel")
        first = bars(app.capture())
        time.sleep(0.4)
        second = bars(app.capture())
        check(any(h > 0 for h, _ in first) and first != second, "no device: the bars move")
        check(app.alive(), "no device: still running")


LEVEL = "2 1\n0.500000 0.500000 1 0 0.001000 0.010000\n0.700000 0.500000 0 0 0.001000 0.010000\n" \
        "0 1 6.000000 0.120000 0.200000\n"


def muscles_follow_the_music(args):
    with App(args, files={"level.txt": LEVEL}) as app:
        app.wait_ready()
        layout = app.panel_layout()
        check("Spring Muscle" in layout, "the panel has Spring Muscle")
        dismiss_title(app)
        app.key("o")
        app.wait_state(lambda st: int(st["s0.springs"]) == 1, "level with one spring loaded")
        app.panel_click("Spring Muscle", layout)
        st = app.wait_state(lambda st: st["springMuscle"] == "1", "Spring Muscle ticked")
        rest0 = spring_rest(st)
        frame0 = int(st["frame"])
        time.sleep(0.6)
        st = app.state()
        check(int(st["frame"]) > frame0 + 5, "frames are being drawn")
        check(spring_rest(st) == rest0, "no music: the rest length stays %.9g" % rest0)

        app.key("space")
        st = app.wait_state(lambda st: spring_rest(st) != rest0, "rest length moves with the music", timeout=10)
        check(float(st["levelRight"]) > 0, "the music's right level drives the muscles")
        check(abs(spring_rest(st) - rest0) < 0.1, "the muscle change is small (%.9g)" % spring_rest(st))


def main():
    args = main_args()
    music_plays(args)
    no_music(args, "missing file", None)
    no_music(args, "text file", b"not music at all\n")
    no_music(args, "empty file", b"")
    no_sound_device(args)
    muscles_follow_the_music(args)


if __name__ == "__main__":
    main()
