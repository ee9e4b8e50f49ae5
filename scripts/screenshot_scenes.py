"""Screenshots for the README: one fresh run of the test-hook build per scene.

A scene is a function that drives the running program (see tests/e2e/harness.py
for what App can do) and returns when the frame to keep is on screen. Add one
by writing the function and listing it in SCENES.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import App, wait_for  # noqa: E402


def scene_title(app):
    """The first frame: the title picture."""


def scene_empty(app):
    """The scene right after the title is dismissed by a left click."""
    app.click(400, 400)
    wait_for(lambda: app.state()["titleShown"] == "0", 10, 0.05, "title dismissed")
    time.sleep(0.3)


def scene_structures(app):
    """The two sample levels loaded with 'o' and left to swing for a while."""
    scene_empty(app)
    app.key("o", "o", "o")  # level.txt (none here), level1.txt, level2.txt
    app.panel_type("Gravity:", "0.3")
    time.sleep(3.0)


def scene_metaballs(app):
    """Metaballs built by clicking in create mode: one lit surface."""
    scene_empty(app)
    app.panel_click("CreateMode")
    app.panel_click("Metaball")
    app.panel_type("Metaball Size", "0.004")
    for (x, y) in [(200, 300), (250, 270), (300, 300), (520, 220), (560, 250), (600, 220), (400, 420)]:
        app.click(x, y)
    time.sleep(0.5)


def scene_spectrum(app):
    """The music playing: spectrum bars along the bottom, the sample levels pulsing."""
    scene_empty(app)
    app.key("o", "o", "o")
    app.panel_click("Spring Muscle")
    app.key("space")
    time.sleep(3.0)


SCENES = [
    ("title", scene_title),
    ("empty", scene_empty),
    ("structures", scene_structures),
    ("metaballs", scene_metaballs),
    ("spectrum", scene_spectrum),
]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    p.add_argument("--out-dir", required=True)
    p.add_argument("--convert", default="convert")
    p.add_argument("scenes", nargs="*", help="names from SCENES (default: all)")
    args = p.parse_args()

    known = dict(SCENES)
    names = args.scenes or [name for name, _ in SCENES]
    unknown = [n for n in names if n not in known]
    if unknown:
        sys.exit("unknown scene(s): %s; known: %s" % (", ".join(unknown), ", ".join(known)))

    os.makedirs(args.out_dir, exist_ok=True)
    for name in names:
        with App(args) as app:
            app.wait_ready()
            known[name](app)
            img = app.capture()
        with tempfile.NamedTemporaryFile(suffix=".ppm") as ppm:
            img.save(ppm.name)
            out = os.path.join(args.out_dir, "screenshot-%s.png" % name)
            subprocess.run([args.convert, ppm.name, "-strip", out], check=True)
        print("wrote " + out, flush=True)


if __name__ == "__main__":
    main()
