"""Undo and redo in the real program: a chain built by clicks, Ctrl+Z, Ctrl+Y
and Ctrl+Shift+Z; FLUSH! and Ctrl+Z; 'o' and Ctrl+Z; the saved level after."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import App, check, main_args, parse_level, wait_for  # noqa: E402


def placed(st):
    """Position and fixed flag of every plain particle."""
    return [(p[1], p[2], p[5]) for p in st.get("s0.p", [])]


def counts(st):
    return int(st["s0.particles"]), int(st["s0.springs"])


def main():
    args = main_args()
    with App(args) as app:
        app.wait_ready()
        layout = app.panel_layout()
        app.click(400, 400)
        app.wait_state(lambda st: st["titleShown"] == "0", "title dismissed")

        app.key("ctrl+z")
        app.wait_stdout("Nothing to undo\n", 10)
        app.key("ctrl+y")
        app.wait_stdout("Nothing to redo\n", 10)

        app.panel_click("CreateMode", layout)
        app.panel_click("Particle Chain", layout)
        app.wait_state(lambda st: st["createMode"] == "1" and st["primitiveType"] == "1", "create mode, chains")
        for x, y in [(200, 300), (400, 250), (600, 420)]:
            app.click(x, y)
        st = app.wait_state(lambda st: counts(st) == (3, 2), "three particles, two springs")
        built = placed(st)

        app.key("ctrl+z")
        app.wait_stdout("Undo: chain link (1 particle, 1 spring)\n", 10)
        st = app.wait_state(lambda st: counts(st) == (2, 1), "Ctrl+Z took the last link away")
        check(st["chainActive"] == "1", "the chain is still open")
        app.key("ctrl+y")
        app.wait_stdout("Redo: chain link (1 particle, 1 spring)\n", 10)
        st = app.wait_state(lambda st: counts(st) == (3, 2), "Ctrl+Y brought it back")
        check(placed(st) == built, "the redone chain is the one built")
        app.key("ctrl+z", "ctrl+shift+z")
        wait_for(lambda: app.stdout().count("Redo: chain link") == 2, 10, 0.1, "Ctrl+Shift+Z redoes too")
        st = app.wait_state(lambda st: counts(st) == (3, 2), "three particles again")

        app.click(700, 100, button=3)
        app.wait_state(lambda st: st["chainActive"] == "0", "right click closes the chain")

        app.panel_click("FLUSH!", layout)
        app.wait_state(lambda st: counts(st) == (0, 0), "FLUSH! emptied the scene")
        app.key("ctrl+z")
        app.wait_stdout("Undo: FLUSH! (3 particles, 2 springs)\n", 10)
        st = app.wait_state(lambda st: counts(st) == (3, 2), "Ctrl+Z brought the flushed chain back")
        check(placed(st) == built, "every particle where it was (create mode holds the scene)")

        # 'o' appends level.txt (saved just now), then Ctrl+Z takes it away.
        app.key("s")
        level = os.path.join(app.cwd, "level.txt")
        wait_for(lambda: os.path.exists(level) and os.path.getsize(level) > 0, 10, 0.1, "level.txt")
        time.sleep(0.2)
        app.key("o")
        app.wait_state(lambda st: counts(st) == (6, 4), "'o' appended the level")
        app.key("ctrl+z")
        app.wait_stdout("Undo: level level.txt (3 particles, 2 springs)\n", 10)
        app.wait_state(lambda st: counts(st) == (3, 2), "Ctrl+Z took the level away")
        app.key("o")  # the next file in turn: level1.txt
        st = app.wait_state(lambda st: counts(st)[0] > 3, "'o' appended level1.txt")
        app.key("ctrl+z")
        app.wait_stdout("Undo: level level1.txt", 10)
        st = app.wait_state(lambda st: counts(st) == (3, 2), "and Ctrl+Z that one")
        check(placed(st) == built, "the chain untouched by the loads and their undos")

        # The letters z and y keep their meaning.
        app.key("z")
        app.wait_state(lambda st: st["useArcBall"] == "1", "'z' still turns the arcball on")
        app.key("y")

        os.remove(level)
        app.key("s")
        wait_for(lambda: os.path.exists(level) and os.path.getsize(level) > 0, 10, 0.1, "level.txt again")
        time.sleep(0.2)
        with open(level) as f:
            particles, springs = parse_level(f.read())
        check(len(particles) == 3 and len(springs) == 2, "'s' writes the undone scene: 3 particles, 2 springs")
        check(all(0 <= s[0] < 3 and 0 <= s[1] < 3 for s in springs), "every spring names a saved particle")

        # Undo back to the start, in order.
        for _ in range(5):
            app.key("ctrl+z")
        app.wait_stdout("Nothing to undo\n", 10)
        st = app.wait_state(lambda st: counts(st) == (0, 0), "everything undone")
        out = app.stdout()
        tail = out[out.index("Undo: level level1.txt"):]
        check(tail.count("Undo: ") == 4, "after the level, the three clicks were undone one by one")
        check(app.alive(), "the program is running")
        app.key("Escape")
        app.wait_exit(10)


if __name__ == "__main__":
    main()
