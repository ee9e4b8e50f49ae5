"""Subdivision demo end to end: the key 'a' reads ./model_data/bird.obj at the
first press and refines it by one step per press, reporting every stage on
the console; without the model the first press ends the program with exit
status -1 (255)."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, wait_for  # noqa: E402

# An octahedron split into two groups, with an empty group between them.
MODEL = ("v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
         "g top\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\ng empty\n"
         "g bottom\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n")
PATH = "./model_data/bird.obj"

FIRST_PRESS = [
    "Opening " + PATH,
    "X:1.000000 Y:0.000000 Z:0.000000 ",
    "Parsed obj file " + PATH,
    "Groups:3",
    "Faces:8",
    "Vertices:6",
    "Normals:0",
    "UVs: 0",
    "Building 0th Set of Half Edges...Done",
    "Calculating Normals...Done",
    "Starting Subdivision...Time to Subdivide: #",
    "Time to Subdivide: #",
    "Subdivision Complete",
]
SECOND_PRESS = [
    "Building Half Edge...",
    "Total Time for Verts # Total Time for Pairing #",
    "Total Time for Bound-Sharp # Total Time for Valence #",
    "Total Time for Verts # Total Time for Pairing #",
    "Total Time for Bound-Sharp # Total Time for Valence #",
    "Done",
    "Starting Subdivision...Time to Subdivide: #",
    "Time to Subdivide: #",
    "Subdivision Complete",
]


def matches(line, expected):
    """expected with # for a time in seconds ("%f"); the times must be small numbers."""
    pattern = "".join("([0-9]+\\.[0-9]{6})" if c == "#" else re.escape(c) for c in expected)
    m = re.fullmatch(pattern, line)
    return m is not None and all(0.0 <= float(t) < 5.0 for t in m.groups())


def expect_lines(lines, expected, what):
    check(len(lines) >= len(expected), "%s: %d lines (got %d)" % (what, len(expected), len(lines)))
    for i, want in enumerate(expected):
        check(matches(lines[i], want), "%s line %d is %r (got %r)" % (what, i + 1, want, lines[i]))


def main():
    args = main_args()
    with App(args, hooks=False, files={"model_data/bird.obj": MODEL}) as app:
        app.wait_ready()
        app.key("a")
        app.wait_stdout("Subdivision Complete\n")
        app.key("a")
        wait_for(lambda: app.stdout().count("Subdivision Complete\n") == 2, 20, what="second step")
        out = app.stdout()
        start = out.find("Opening " + PATH + "\n")
        check(start >= 0, "the first press opens the model")
        lines = out[start:].split("\n")
        expect_lines(lines, FIRST_PRESS, "first press")
        expect_lines(lines[len(FIRST_PRESS):], SECOND_PRESS, "second press")
        check(app.alive(), "the program keeps running after two steps")

    # A missing or malformed model leaves the editor running with its scene:
    # the reader's message, a line that the model was not loaded, and the next
    # press tries again.
    level = "2 1\n0.1 0.2 0 1 0.001 0.01\n-0.3 0.2 1 1 0.001 0.01\n0 1 6 0.12 0.4\n"
    for what, model, reason in [
            ("missing", None, "Cannot Open %s...\n" % PATH),
            ("malformed", "v 1 0 0\nv 1 2 3 x\n", "Error! Vertex vector size not 3\n")]:
        with App(args, hooks=True, files={"model_data/bird.obj": model, "level.txt": level}) as app:
            app.wait_ready()
            app.key("o")
            scene = app.wait_state(lambda st: len(st.get("s0.p", [])) == 2, "the level loaded")
            failed = "Opening %s\n%sThe subdivision model was not loaded; press 'a' to try again\n" % (PATH, reason)
            for press in (1, 2):
                app.key("a")
                wait_for(lambda: app.stdout().count(failed) == press, 20, what="%s model, press %d" % (what, press))
                check(app.alive(), "%s model: the program keeps running after press %d" % (what, press))
            check("Quitting!" not in app.stdout(), "%s model: nothing says the program quits" % what)
            after = app.state()
            check(after.get("s0.p") == scene.get("s0.p") and after.get("s0.s") == scene.get("s0.s"),
                  "%s model: the scene is untouched" % what)
            os.makedirs(os.path.join(app.cwd, "model_data"), exist_ok=True)
            with open(os.path.join(app.cwd, PATH), "w") as f:
                f.write(MODEL)
            app.key("a")
            app.wait_stdout("Subdivision Complete\n")
            check(app.alive(), "%s model: the mended model is read at the next press" % what)


if __name__ == "__main__":
    main()
