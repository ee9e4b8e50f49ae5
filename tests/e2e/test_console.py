"""The console a newcomer sees at start-up with no sound device: our own
one-line notice and nothing from the audio libraries (libasound's
"ALSA lib ..." diagnostics are silenced). ALSA_CARD names a card that no
machine has, so the ALSA path fails the same way on every machine."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, wait_for  # noqa: E402

NOTICE = "Sound: no audio device ("
SILENT = "), playing silently"

# (what, SDL_AUDIODRIVER: "" lets SDL choose, the notice is certain on this machine)
CASES = [
    ("ALSA asked for", "alsa", True),
    ("SDL's own choice", "", not os.path.exists("/dev/snd")),
]


def main():
    args = main_args()
    for what, driver, certain in CASES:
        env = {"SDL_AUDIODRIVER": driver, "ALSA_CARD": "KelvaneNoSuchCard"}
        with App(args, hooks=False, env=env) as app:
            app.wait_ready()
            if certain:
                wait_for(lambda: SILENT in app.stderr(), 20, 0.05, "the no-device notice")
            app.key("space")  # the music plays silently: still nothing from the libraries
            time.sleep(1.0)
            err = app.stderr().splitlines()
            out = app.stdout()
            check(not any("ALSA" in line and not line.startswith(NOTICE) for line in err),
                  "%s: no line of the audio libraries on the console: %r" % (what, err[:3]))
            check(all(line.startswith(NOTICE) and line.endswith(SILENT) for line in err) and len(err) <= 1,
                  "%s: stderr holds at most our one-line notice: %r" % (what, err))
            if certain:
                check(len(err) == 1, "%s: the notice is printed once" % what)
            check(out == "", "%s: nothing else on stdout: %r" % (what, out[:200]))
            check(app.alive(), "%s: still running" % what)
            app.key("Escape")
            app.wait_exit(10)
    print("test_console passed")


if __name__ == "__main__":
    main()
