"""The control panel window driven with real X input."""
import sys

from harness import App, check, main_args, wait_for


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def main():
    args = main_args()
    with App(args) as app:
        main_win = app.wait_ready()
        panel = app.find_window("Kelvane Panel")
        check(panel != main_win, "panel window \"Kelvane Panel\" exists beside the main window")
        mx, my, mw, mh = app.window_geometry(main_win)
        px, py, pw, ph = app.window_geometry(panel)
        check(px >= mx + mw, "panel sits right of the main window (%d >= %d)" % (px, mx + mw))
        layout = app.panel_layout()
        check("WireFrame" in layout and "Spring K:" in layout and "Gravity:" in layout, "layout lists the controls")
        check(all(y + h <= ph for (_, y, _, h) in layout.values()), "every control fits in the panel window")

        st = app.state()
        check(st["polygonMode"] == "fill" and st["titleShown"] == "1", "starts filled, title shown")

        app.click(*centre(layout["WireFrame"]), wid=panel)
        app.wait_state(lambda s: s["polygonMode"] == "line", "wireframe on")
        st = app.state()
        check(st["wireFrame"] == "1", "WireFrame click draws outlines")
        check(st["titleShown"] == "1", "a click in the panel does not reach the main window")
        app.click(*centre(layout["WireFrame"]), wid=panel)
        app.wait_state(lambda s: s["polygonMode"] == "fill", "wireframe off")
        check(app.state()["wireFrame"] == "0", "second WireFrame click fills again")

        app.click(*centre(layout["Spring K:"]), wid=panel)
        app.key("3", "0", "Return", wid=panel)
        app.wait_state(lambda s: float(s["springK"]) != 6.0, "Spring K changed")
        check(float(app.state()["springK"]) == 25.0, "typing 30 into Spring K: leaves 25")

        app.click(*centre(layout["Gravity:"]), wid=panel)
        app.key("minus", "6", "Return", wid=panel)
        app.wait_state(lambda s: float(s["gravity"]) != 0.0, "Gravity changed")
        st = app.state()
        check(float(st["gravity"]) == -5.0, "typing -6 into Gravity: leaves -5")
        check(float(st["s0.gravity"]) == -5.0 and float(st["s1.gravity"]) == -5.0,
              "Gravity is pushed into both systems")

        # A click in the main window where the panel has CreateMode: only the
        # main window's handler sees it (the title goes, the checkbox stays).
        app.click(*centre(layout["CreateMode"]), wid=main_win)
        app.wait_state(lambda s: s["titleShown"] == "0", "title dismissed")
        check(app.state()["createMode"] == "0", "a click in the main window does not reach the panel")
        check(app.alive(), "program still running")

    with App(args, hooks=False) as app:
        app.wait_ready()
        app.find_window("Kelvane Panel")
        app.key("Escape")
        check(app.wait_exit() == 1, "Escape in the main window ends the program with status 1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
