"""Drives the real kelvane binary in a real window under a private Xvfb.

Usage in a test script (tests/e2e/test_*.py):

    from harness import App, main_args, check
    args = main_args()
    with App(args) as app:            # starts Xvfb, copies data into a temp cwd
        app.wait_ready()              # main window mapped and first frame drawn
        app.click(400, 400)           # left click in main-window pixels
        st = app.state()              # dict of the program state (test-hook build)
        img = app.capture()           # Image of the main window's back buffer
    check(cond, "message")

The test-hook build (kelvane_testhooks) is used unless hooks=False; the hooks
print nothing, so console output is that of the real program.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

REPO_DATA = ["image_data/title.raw", "sound_data/funk.mp3", "model_data/bird.obj", "level1.txt", "level2.txt"]


def main_args():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", required=True)
    p.add_argument("--source-dir", required=True)
    return p.parse_args()


def check(cond, msg):
    if not cond:
        print("FAIL: " + msg, flush=True)
        sys.exit(1)
    print("ok: " + msg, flush=True)


def wait_for(pred, timeout=20.0, interval=0.05, what="condition"):
    end = time.time() + timeout
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(interval)
    raise TimeoutError("timed out waiting for " + what)


class Image:
    def __init__(self, w, h, data):
        self.w, self.h, self.data = w, h, data

    def pixel(self, x, y):
        """(r, g, b) at window pixel x, y (origin top-left)."""
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, pred):
        n = 0
        d = self.data
        for i in range(0, len(d), 3):
            if pred(d[i], d[i + 1], d[i + 2]):
                n += 1
        return n

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.w, self.h))
            f.write(self.data)


# The main window's start-up size and the program's window-to-world mapping.
W = H = 800


def to_world(px, py):
    return 2.0 * px / W - 1.0, 2.0 * (H - py - 1) / H - 1.0


def to_pixel(x, y):
    return int(round((x + 1.0) * W / 2.0)), int(round(H - 1 - (y + 1.0) * H / 2.0))


def parse_level(text):
    """(particles, springs) of a level file as lists of floats, one list per
    line; ValueError when the counts do not match the body."""
    tok = text.split()
    n, m = int(tok[0]), int(tok[1])
    if n < 0 or m < 0 or len(tok) != 2 + 6 * n + 5 * m:
        raise ValueError("counts do not match the body")
    vals = tok[2:]
    particles = [[float(v) for v in vals[6 * i:6 * i + 6]] for i in range(n)]
    base = 6 * n
    springs = [[float(v) for v in vals[base + 5 * j:base + 5 * j + 5]] for j in range(m)]
    return particles, springs


def read_ppm(path):
    with open(path, "rb") as f:
        raw = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", raw)
    w, h = int(m.group(1)), int(m.group(2))
    return Image(w, h, raw[m.end():m.end() + w * h * 3])


class Xvfb:
    """A private X server, so tests run in parallel.

    -noreset: without it the server resets whenever its last client leaves
    (an xdotool call, say) and refuses connections meanwhile, so a program
    starting at that moment fails to open the display. The number is drawn
    from a large range so parallel tests rarely try the same one; the server
    is checked before it is handed out."""

    def __init__(self, size="1600x1200x24", attempts=8):
        for attempt in range(attempts):
            self._start(size)
            if self._answers():
                return
            self.close()
            time.sleep(0.1 * (attempt + 1))
        raise RuntimeError("could not start a working Xvfb")

    def _start(self, size):
        rng = random.Random()
        while True:
            n = rng.randrange(100, 30000)
            if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
                break
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", ":%d" % n, "-displayfd", str(w), "-screen", "0", size,
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        buf = b""
        end = time.time() + 30
        while not buf.endswith(b"\n") and time.time() < end:
            chunk = os.read(r, 64)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        self.display = ":" + buf.decode().strip()

    def _answers(self):
        if self.display == ":" or self.proc.poll() is not None:
            return False
        env = dict(os.environ, DISPLAY=self.display)
        r = subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode == 0 and self.proc.poll() is None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class App:
    """One run of the program in a fresh temporary working directory.

    files: {relative path: bytes or None}; None removes a data file that would
    otherwise be copied from the repository (e.g. to test a missing title).
    argv: arguments for the program (["--uncapped"] draws as fast as it can).
    """

    def __init__(self, args, hooks=True, files=None, copy_data=True, env=None, binary=None, argv=None):
        self.args = args
        self.build_dir = os.path.abspath(args.build_dir)
        self.source_dir = os.path.abspath(args.source_dir)
        self.hooks = hooks
        self.files = files or {}
        self.copy_data = copy_data
        self.extra_env = env or {}
        self.binary = binary or os.path.join(self.build_dir, "kelvane_testhooks" if hooks else "kelvane")
        self.argv = list(argv or [])  # program arguments, e.g. ["--uncapped"]
        self.proc = None
        self.xvfb = None

    # -- lifecycle -------------------------------------------------------
    def __enter__(self):
        self.cwd = tempfile.mkdtemp(prefix="kelvane-e2e-")
        self.hook_dir = os.path.join(self.cwd, ".hooks")
        os.makedirs(self.hook_dir)
        if self.copy_data:
            for rel in REPO_DATA:
                src = os.path.join(self.source_dir, rel)
                if os.path.exists(src) and rel not in self.files:
                    os.makedirs(os.path.dirname(os.path.join(self.cwd, rel)) or self.cwd, exist_ok=True)
                    os.symlink(src, os.path.join(self.cwd, rel))
        for rel, content in self.files.items():
            path = os.path.join(self.cwd, rel)
            if content is None:
                if os.path.lexists(path):
                    os.remove(path)
                continue
            os.makedirs(os.path.dirname(path) or self.cwd, exist_ok=True)
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        self.xvfb = Xvfb()
        env = dict(os.environ)
        env["DISPLAY"] = self.xvfb.display
        env.setdefault("SDL_AUDIODRIVER", "dummy")
        if self.hooks:
            env["KELVANE_HOOK_DIR"] = self.hook_dir
        env.update(self.extra_env)
        self.env = env
        self.stdout_path = os.path.join(self.cwd, ".stdout")
        self.stderr_path = os.path.join(self.cwd, ".stderr")
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([self.binary] + self.argv, cwd=self.cwd, env=env, stdout=self._out, stderr=self._err)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._out.close()
        self._err.close()
        if exc[0] is not None:
            sys.stdout.write("--- program stdout ---\n" + self.stdout()[-4000:] + "\n")
            sys.stdout.write("--- program stderr ---\n" + self.stderr()[-4000:] + "\n")
        if self.xvfb:
            self.xvfb.close()
        shutil.rmtree(self.cwd, ignore_errors=True)
        return False

    # -- console ---------------------------------------------------------
    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_stdout(self, text, timeout=20.0):
        return wait_for(lambda: text in self.stdout(), timeout, what="stdout %r" % text)

    def wait_exit(self, timeout=20.0):
        return self.proc.wait(timeout)

    def alive(self):
        return self.proc.poll() is None

    # -- X ---------------------------------------------------------------
    def xdo(self, *a, check=True):
        r = subprocess.run(["xdotool"] + [str(x) for x in a], env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (a, r.stderr))
        return r.stdout.strip()

    def find_window(self, name, timeout=20.0):
        def look():
            r = subprocess.run(["xdotool", "search", "--name", "^%s$" % re.escape(name)], env=self.env,
                               capture_output=True, text=True)
            ids = r.stdout.split()
            return ids[0] if ids else None
        return wait_for(look, timeout, 0.1, "window %r" % name)

    def window_geometry(self, wid):
        out = self.xdo("getwindowgeometry", "--shell", wid)
        d = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(d["X"]), int(d["Y"]), int(d["WIDTH"]), int(d["HEIGHT"])

    def wait_ready(self, timeout=30.0):
        self.main = self.find_window("Kelvane Systems Editor", timeout)
        if self.hooks:
            self.state(timeout=timeout)
        return self.main

    def move(self, x, y, wid=None):
        self.xdo("mousemove", "--window", wid or self.main, x, y)

    def press(self, x, y, button=1, wid=None):
        self.move(x, y, wid)
        self.xdo("mousedown", button)

    def release(self, x, y, button=1, wid=None):
        self.move(x, y, wid)
        self.xdo("mouseup", button)

    def click(self, x, y, button=1, wid=None):
        self.move(x, y, wid)
        self.xdo("mousedown", button)
        time.sleep(0.05)
        self.xdo("mouseup", button)
        time.sleep(0.05)

    def drag(self, points, button=1, wid=None, step_delay=0.01):
        """Press at points[0], move through the rest, release at the last."""
        self.press(points[0][0], points[0][1], button, wid)
        for (x, y) in points[1:]:
            time.sleep(step_delay)
            self.move(x, y, wid)
        time.sleep(step_delay)
        self.xdo("mouseup", button)

    def key(self, *keys, wid=None):
        """xdotool key names: 'a', 'space', 'Escape', 'Up', 'Down', ..."""
        w = wid or self.main
        x, y, ww, hh = self.window_geometry(w)
        self.xdo("mousemove", "--window", w, ww // 2, hh // 2)
        for k in keys:
            self.xdo("key", "--clearmodifiers", k)
            time.sleep(0.03)

    # -- test hooks -------------------------------------------------------
    def _request(self, timeout=20.0):
        for name in ("state.txt", "frame.ppm", "panel_layout.txt"):
            p = os.path.join(self.hook_dir, name)
            if os.path.exists(p):
                os.remove(p)
        req = os.path.join(self.hook_dir, "request")
        open(req, "w").close()
        wait_for(lambda: not os.path.exists(req) and os.path.exists(os.path.join(self.hook_dir, "state.txt")),
                 timeout, 0.02, "test hook (is the program drawing frames?)")

    def state(self, timeout=20.0):
        """Program state after the next drawn frame, as a dict.

        Scalars map name -> str; per-particle lines are lists under
        's0.p', 's1.p' (index x y vx vy fixed hovered selected onFloor) and
        springs under 's0.s', 's1.s' (index first second k b rest).
        """
        self._request(timeout)
        st = {}
        with open(os.path.join(self.hook_dir, "state.txt")) as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if parts[0].endswith(".p") or parts[0].endswith(".s"):
                    st.setdefault(parts[0], []).append([float(v) for v in parts[1:]])
                else:
                    st[parts[0]] = parts[1] if len(parts) > 1 else ""
        return st

    def wait_state(self, pred, what, timeout=20.0):
        """The first state() for which pred holds."""
        return wait_for(lambda: (lambda st: st if pred(st) else None)(self.state()), timeout, 0.1, what)

    def panel_click(self, label, layout=None):
        """Clicks the middle of a panel control (labels as panel_layout() gives them)."""
        x, y, w, h = (layout or self.panel_layout())[label]
        self.click(x + w // 2, y + h // 2, 1, wid=self.find_window("Kelvane Panel"))

    def panel_type(self, label, text, layout=None):
        """Types a value into a panel field and commits it with Return."""
        self.panel_click(label, layout)
        time.sleep(0.1)
        self.xdo("key", "--clearmodifiers", "ctrl+a")
        self.xdo("type", "--delay", "20", "--", text)
        self.xdo("key", "Return")

    def capture(self, timeout=20.0):
        self._request(timeout)
        return read_ppm(os.path.join(self.hook_dir, "frame.ppm"))

    def panel_layout(self, timeout=20.0):
        """label -> (x, y, w, h) in panel-window pixels, as the panel drew it."""
        self._request(timeout)
        path = os.path.join(self.hook_dir, "panel_layout.txt")
        wait_for(lambda: os.path.exists(path), timeout, 0.02, "panel layout")
        layout = {}
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    continue
                label, rest = line.rsplit("\t", 1)
                layout[label] = tuple(int(float(v)) for v in rest.split())
        return layout
