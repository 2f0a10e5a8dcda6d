"""The real program in a real X server, driven by real pointer and key events.

A test starts kestraline under Xvfb with private folders, finds controls in the read-only
map the program writes when TESSAVAL_TEST_ITEM_MAP is set (its accessibility tree and its
named items, in screen pixels), and drives them with xdotool: the events reach the program
exactly as a user's would. Screenshots come from the X server itself.

    with RealWindow(program, args=[png]) as w:
        w.click(w.wait_item(name="Next", role="button"))
        w.key("ctrl+s")

Leaving the block stops the program and Xvfb, and fails the test when the program printed a
QML warning (unless allow_warnings is set).
"""
import atexit
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

# A QML warning names its file and line ("qrc:/.../X.qml:12:5: ...", "file:///...qml:3: ...")
# or comes from the QML engine's own categories.
QML_WARNING = re.compile(r"\.qml:\d+(:\d+)?:|^qml: |QML [A-Za-z]+: |Binding loop detected|ReferenceError|TypeError")

# The program makes its map five times a second in a frame, once the frame's layouts
# are done. A map older than this means the window's thread is held up: what it shows
# may be moving already, and a click sent now is handled only after the hold-up.
FRESH_MAP = 0.5


class Placed:
    """A thing on screen at x, y of size w x h (screen pixels), and its centre."""

    @property
    def cx(self):
        return self.x + self.w // 2

    @property
    def cy(self):
        return self.y + self.h // 2


@dataclass
class Item(Placed):
    name: str
    role: str
    x: int
    y: int
    w: int
    h: int
    states: set = field(default_factory=set)
    value: str = ""
    description: str = ""
    object: str = ""
    depth: int = 0
    # A slider's or spin box's range and step (None without a value range).
    minimum: float = None
    maximum: float = None
    step: float = None

    @property
    def enabled(self):
        return "disabled" not in self.states

    @property
    def shown(self):
        return self.w > 0 and self.h > 0 and not ({"invisible", "offscreen"} & self.states)


class Image:
    """A screenshot's pixels (8-bit RGB)."""

    def __init__(self, path):
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              stdout=subprocess.PIPE).stdout
        # P6 header: magic, width, height, maximum, each separated by white space, then
        # exactly one white-space byte before the pixels. The pixels themselves may start
        # with bytes that read as white space (a dark 0x0b0c0f), so split only the header.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not header:
            raise RuntimeError("screenshot is not a PPM image")
        self.width, self.height = int(header.group(1)), int(header.group(2))
        self.pixels = data[header.end(): header.end() + self.width * self.height * 3]
        self.path = path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i: i + 3])

    def region(self, x0, y0, x1, y1):
        """Every pixel of the rectangle [x0, x1) x [y0, y1), clipped to the image."""
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                yield x, y, self.pixel(x, y)


class Region:
    """Pixels of a rectangle of the screen (8-bit RGB), addressed in screen coordinates.
    They come as the 24-bit display keeps them: four bytes a pixel, blue first."""

    def __init__(self, x, y, width, height, data):
        self.x, self.y, self.width, self.height = x, y, width, height
        self.data = data

    def pixel(self, x, y):
        """The pixel's (r, g, b); () outside the rectangle, as off a screenshot's edge."""
        if not (self.x <= x < self.x + self.width and self.y <= y < self.y + self.height):
            return ()
        i = ((y - self.y) * self.width + (x - self.x)) * 4
        b, g, r = self.data[i: i + 3]
        return r, g, b


def matching(items, name=None, role=None, object=None, contains=None, shown=True):
    """The items (of the map, or nodes read over the accessibility bus) that match every
    part of the query given: exact name, role, object name, a part of the name, shown."""
    out = []
    for item in items:
        if name is not None and item.name != name:
            continue
        if role is not None and item.role != role:
            continue
        if object is not None and getattr(item, "object", None) != object:
            continue
        if contains is not None and contains not in item.name:
            continue
        if shown and not item.shown:
            continue
        out.append(item)
    return out


def scratch_folder(prefix):
    """A folder for a test's own files (pictures it makes, files it exports), removed
    when the test's process ends, however it ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, folder, True)
    return folder


class RealWindowError(AssertionError):
    pass


def _need(tool):
    if shutil.which(tool) is None:
        raise RealWindowError(f"{tool} is not installed (scripts/install-deps installs it)")


class RealWindow:
    def __init__(self, program, args=(), env=None, size=(1600, 1000), allow_warnings=False,
                 start_timeout=60, keep=None, tmp=None, work_area=None):
        for tool in ("Xvfb", "xdotool", "convert", "import"):
            _need(tool)
        self.program = program
        self.args = list(args)
        self.size = size
        # (x, y, width, height): the screen's free area, as a desktop's task bar leaves it.
        self.work_area = work_area
        self.allow_warnings = allow_warnings
        self.start_timeout = start_timeout
        # A caller that starts the program twice (quit, start again) passes the same tmp.
        self._own_tmp = tmp is None
        self.tmp = tmp or tempfile.mkdtemp(prefix="kl-realwindow-")
        self.keep = keep  # a folder to copy screenshots into, or None
        self.home = os.path.join(self.tmp, "home")
        self.config_dir = os.path.join(self.tmp, "config")
        self.data_dir = os.path.join(self.tmp, "data")
        self.runtime_dir = os.path.join(self.tmp, "runtime")
        for d in (self.home, self.config_dir, self.data_dir, self.runtime_dir):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        self.map_path = os.path.join(self.tmp, "item-map.json")
        # The stall benchmark sets KL_STALL_HEARTBEAT: the program then records how long
        # its UI thread was held up and how long its frames took (see stalls()).
        self.heartbeat_path = os.path.join(self.tmp, "heartbeat.txt") if os.environ.get("KL_STALL_HEARTBEAT") else None
        self.extra_env = dict(env or {})
        self.xvfb = None
        self.proc = None
        self.display = None
        self.window_id = None
        self._shots = 0
        self._stderr_path = None
        self._exit_code = None
        self.close_repeats = 0
        self.close_terminations = 0
        self.map_time = None  # when the program made the map read last (seconds since 1970)

    # -- start and stop -------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start_xvfb()
            self.start()
        except BaseException:
            self._stop_all()
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self._report_failure()
        self._stop_all()
        warnings = self.qml_warnings()
        if warnings and not self.allow_warnings and kind is None:
            raise RealWindowError("the program printed QML warnings:\n" + "\n".join(warnings))
        if self._own_tmp and kind is None and not os.environ.get("KL_REALWINDOW_KEEP"):
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _report_failure(self):
        """On a failed step, says what the window showed and what the program last printed:
        a run in CI leaves nothing else to look at."""
        try:
            shown = [f"  {i.role} {i.name!r}" + (f" [{i.object}]" if i.object else "")
                     for i in (self.items() or []) if i.name and "offscreen" not in i.states
                     and "invisible" not in i.states]
            sys.stderr.write("The window showed:\n" + "\n".join(shown[:80]) + "\n")
            if self.map_age() is not None:
                # An old map means the window's thread was held up when the step failed.
                sys.stderr.write(f"(in a map made {self.map_age():.1f} s before this report)\n")
            sys.stderr.write("The program printed last:\n" + self.output()[-3000:] + "\n")
            log = self.env().get("TESSAVAL_TEST_LOG_FILE")
            if log and os.path.exists(log):
                with open(log, encoding="utf-8", errors="replace") as f:
                    sys.stderr.write("The program's log ended with:\n" + f.read()[-3000:] + "\n")
        except Exception as error:  # the report must never hide the failure itself
            sys.stderr.write(f"(no report of the window: {error})\n")

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        w, h = self.size
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise RealWindowError("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    raise RealWindowError("Xvfb ended before it named its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        if self.work_area:
            # What a desktop publishes for its task bar; the program reads it as its
            # screen's available area.
            _need("xprop")
            subprocess.run(["xprop", "-root", "-format", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                            ",".join(str(int(v)) for v in self.work_area)], env=self._xenv(), check=True)

    def env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS")}
        env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": env.get("KL_REALWINDOW_BACKEND", "software"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_dir,
            "XDG_DATA_HOME": self.data_dir,
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "APPDATA": self.config_dir,
            "LOCALAPPDATA": self.data_dir,
            "TMPDIR": self.tmp,
            "TESSAVAL_TEST_ITEM_MAP": self.map_path,
            # The program's log lines with their times, for the report of a failed step.
            "TESSAVAL_TEST_LOG_FILE": os.path.join(self.tmp, "program-log.txt"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "0",
        })
        if self.heartbeat_path:
            env["TESSAVAL_TEST_HEARTBEAT"] = self.heartbeat_path
            # Each frame's layout (polish) time, as the render loop logs it.
            rules = env.get("QT_LOGGING_RULES", "")
            env["QT_LOGGING_RULES"] = ";".join(filter(None, [rules, "qt.scenegraph.time.renderloop=true"]))
        env.update(self.extra_env)
        return env

    def start(self, args=None):
        """Starts the program (again, after it ended) and waits for its window."""
        if args is not None:
            self.args = list(args)
        if os.path.exists(self.map_path):
            os.unlink(self.map_path)
        self._exit_code = None
        self._stderr_path = os.path.join(self.tmp, f"stderr-{int(time.time() * 1000)}.txt")
        self._stderr = open(self._stderr_path, "wb")
        self.proc = subprocess.Popen([self.program] + self.args, env=self.env(),
                                     stdin=subprocess.DEVNULL, stdout=self._stderr,
                                     stderr=subprocess.STDOUT)
        self.wait_until(lambda: self._map_items() is not None, self.start_timeout,
                        "the window to show its item map")
        self.window_id = self._find_window()
        # No window manager runs: give the window the keyboard as a click on it would.
        self._xdotool("windowfocus", "--sync", self.window_id)
        return self

    def _find_window(self):
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                                 env=self._xenv(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 text=True).stdout.split()
            # Popups and tooltips are windows of the program too: the main window is the largest.
            best, best_area = None, 0
            for wid in out:
                geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], env=self._xenv(),
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
                values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                area = int(values.get("WIDTH", 0)) * int(values.get("HEIGHT", 0))
                if area > best_area:
                    best, best_area = wid, area
            if best is not None:
                return best
            self._check_running()
            time.sleep(0.2)
        raise RealWindowError("the program's window did not appear")

    def _stop_all(self):
        if getattr(self, "_x", None) is not None:
            try:
                self._x.close()
            except Exception:
                pass
            self._x = None
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None and self._exit_code is None:
            self._exit_code = self.proc.returncode
        if getattr(self, "_stderr", None):
            self._stderr.close()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()

    def close_window(self, repeat_after=8.0):
        """Asks the window to close, as its title bar's close button does (WM_DELETE_WINDOW).

        A request that goes unanswered for `repeat_after` seconds is sent again, as a user
        would click again; if that is lost too, the program is asked to end as a session
        ending asks it (SIGTERM, which it answers by closing its window and saving as the
        close button does). Each repeat is counted in `close_repeats`, each such ending in
        `close_terminations`, and both are reported, so a test may insist on none."""
        for attempt in range(2):
            if attempt:
                self.close_repeats += 1
                sys.stderr.write("[realwindow] the close request went unanswered; asking again\n")
            self._send_close()
            deadline = time.monotonic() + repeat_after
            while self.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
            if self.proc.poll() is not None:
                return
        self.close_terminations += 1
        sys.stderr.write("[realwindow] two close requests went unanswered; ending the program with SIGTERM\n")
        self.proc.send_signal(signal.SIGTERM)

    def _send_close(self):
        from Xlib import X, display, protocol
        self.window_id = self._find_window()
        d = display.Display(self.display)
        window = d.create_resource_object("window", int(self.window_id))
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        # A round trip, not a flush: closing the connection straight after a flush lost
        # the request now and then on a loaded machine (it never reached the program).
        d.sync()
        d.close()

    def wait_exit(self, timeout=30):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise RealWindowError(f"the program did not end within {timeout} s; where its threads were:\n"
                                  + self._threads_of_program())
        self._exit_code = code
        self._stderr.close()
        return code

    def _threads_of_program(self):
        """Every thread's stack of the running program, when a debugger is at hand: a program
        that does not end leaves nothing else to tell why."""
        if not shutil.which("gdb"):
            return "(no debugger here)"
        out = subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 25"],
                             capture_output=True, text=True, timeout=120).stdout
        return "\n".join(line for line in out.splitlines() if line.startswith(("#", "Thread")))[-12000:]

    def _check_running(self):
        if self.proc.poll() is not None:
            raise RealWindowError(f"the program ended with code {self.proc.returncode}:\n"
                                  + self.output()[-4000:])

    # -- the UI thread's heartbeat ---------------------------------------------------------
    def stalls(self, since, until, output_from=0):
        """What the heartbeat recorded between two time.monotonic() readings: the longest
        time the UI thread was held up (ms), the frames longer than 50 ms and the longest
        frame layout (ms, from the program's output after offset `output_from`). None
        without the heartbeat."""
        if not self.heartbeat_path:
            return None
        since_ms, until_ms = since * 1000.0, until * 1000.0
        longest, slow_frames = 0.0, 0
        try:
            with open(self.heartbeat_path, encoding="ascii", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            lines = []
        for line in lines:
            parts = line.split()
            if len(parts) != 3:
                continue
            kind, start, end = parts[0], float(parts[1]), float(parts[2])
            if kind == "stall":
                # The part of the hold-up inside the step.
                longest = max(longest, min(end, until_ms) - max(start, since_ms))
            elif kind == "frame" and since_ms < end <= until_ms and end - start > 50:
                slow_frames += 1
        layouts = [int(ms) for ms in re.findall(r"polish=(\d+)", self.output()[output_from:])]
        return {"stall_ms": max(0.0, longest), "slow_frames": slow_frames, "layout_ms": max(layouts, default=0)}

    # -- preference files -------------------------------------------------------------------
    def preference_file(self, name):
        """Where the program keeps its preference file of that name (settings.json, smart-nest.json)."""
        return os.path.join(self.config_dir, "Tessaval", name)

    def stored_preference(self, name, key):
        """The key's value in that preference file, or None while it is missing, unreadable or a folder."""
        try:
            with open(self.preference_file(name), encoding="utf-8") as f:
                return json.load(f).get(key)
        except (OSError, ValueError):
            return None

    # -- output ---------------------------------------------------------------------------
    def output(self):
        """Everything the program printed so far (stdout and stderr), over all its starts."""
        text = ""
        for name in sorted(os.listdir(self.tmp)):
            if name.startswith("stderr-"):
                with open(os.path.join(self.tmp, name), "rb") as f:
                    text += f.read().decode("utf-8", "replace")
        return text

    def qml_warnings(self):
        return [line for line in self.output().splitlines() if QML_WARNING.search(line)]

    # -- the item map ---------------------------------------------------------------------
    def _map_items(self):
        try:
            with open(self.map_path, "rb") as f:
                data = json.load(f)
        except (OSError, ValueError):
            return None
        made = data.get("time")
        self.map_time = made / 1000.0 if isinstance(made, (int, float)) else None
        items = []
        for o in data.get("items", []):
            items.append(Item(name=o.get("name", ""), role=o.get("role", ""), x=o["x"], y=o["y"],
                              w=o["w"], h=o["h"], states=set(o.get("states", [])),
                              value=o.get("value", ""), description=o.get("description", ""),
                              object=o.get("object", ""), depth=o.get("depth", 0),
                              minimum=o.get("minimum"), maximum=o.get("maximum"), step=o.get("step")))
        return items

    def items(self):
        self._check_running()
        items = self._map_items()
        return items or []

    def find_all(self, name=None, role=None, object=None, contains=None, shown=True):
        return matching(self.items(), name=name, role=role, object=object, contains=contains, shown=shown)

    def find(self, **query):
        found = self.find_all(**query)
        return found[0] if found else None

    def wait_until(self, condition, timeout=30, what="the condition"):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc is not None:
                self._check_running()
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise RealWindowError(f"timed out after {timeout} s waiting for {what}")
            time.sleep(0.1)

    def map_age(self):
        """How long ago the program made the map read last, in seconds (None while it has
        made none, or when it does not say)."""
        return None if self.map_time is None else max(0.0, time.time() - self.map_time)

    def wait_item(self, timeout=30, enabled=None, stable=0.0, **query):
        """The first item matching the query (and `enabled`, when given). With `stable`, the
        item must also have kept its place for that many seconds: rows that appear when work
        finishes move the controls below them, and a click aimed at the old place misses.
        The time counts on the program's own clock of its maps, and the last map must be
        fresh: a map that is not made again because the window's thread is held up would
        otherwise look like a place kept, while a new row waits to be laid out."""
        seen = {}

        def found():
            for item in self.find_all(**query):
                if enabled is None or item.enabled == enabled:
                    if stable <= 0.0:
                        return item
                    place = (item.x, item.y, item.w, item.h)
                    made = self.map_time if self.map_time is not None else time.time()
                    if seen.get("place") != place:
                        seen["place"], seen["since"] = place, made
                    fresh = self.map_age() is None or self.map_age() <= FRESH_MAP
                    return item if fresh and made - seen["since"] >= stable else None
            seen.clear()
            return None
        return self.wait_until(found, timeout + stable, f"an item {query}")

    # -- input ----------------------------------------------------------------------------
    def _xenv(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def _xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], env=self._xenv(), check=True,
                       stdout=subprocess.DEVNULL)

    def pointer(self):
        """Where the pointer is, in screen pixels."""
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self._xenv(), check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move(self, x, y):
        x, y = int(x), int(y)
        # A synchronous move to where the pointer already is waits long for a motion
        # that never comes.
        if self.pointer() == (x, y):
            return
        self._xdotool("mousemove", "--sync", x, y)

    def click_at(self, x, y, button=1, repeat=1):
        self.move(x, y)
        self._xdotool("click", "--repeat", repeat, "--delay", 80, button)
        time.sleep(0.05)

    def click(self, item, button=1):
        if not item.enabled:
            raise RealWindowError(f"clicking a disabled item: {item}")
        self.click_at(item.cx, item.cy, button)

    def program_log(self):
        """What the program has written to its log so far."""
        path = self.env().get("TESSAVAL_TEST_LOG_FILE")
        if not path or not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def double_click(self, item):
        self.click_at(item.cx, item.cy, 1, repeat=2)

    def drag(self, start, end, steps=12, button=1):
        self.move(*start)
        self._xdotool("mousedown", button)
        for i in range(1, steps + 1):
            t = i / steps
            self.move(start[0] + (end[0] - start[0]) * t, start[1] + (end[1] - start[1]) * t)
            time.sleep(0.02)
        self._xdotool("mouseup", button)
        time.sleep(0.05)

    def resize(self, width, height):
        """Sizes the main window as a user dragging its corner would (no window manager
        runs to do it), then waits for the program to lay it out at that size."""
        self._xdotool("windowsize", "--sync", self.window_id, int(width), int(height))
        wanted = (int(width), int(height))

        def laid_out():
            root = self.find(object="header", shown=False)
            return root is not None and root.w == wanted[0]
        self.wait_until(laid_out, 10, f"the window laid out at {wanted[0]} x {wanted[1]}")

    def wheel(self, x, y, clicks=1, up=True):
        self.move(x, y)
        self._xdotool("click", "--repeat", clicks, "--delay", 60, 4 if up else 5)

    def key(self, *names):
        """xdotool key names: "Return", "Tab", "ctrl+s", "Right", "space"."""
        self._xdotool("key", "--delay", 60, *names)
        time.sleep(0.05)

    def type_text(self, text):
        self._xdotool("type", "--delay", 40, text)

    # -- the screen -----------------------------------------------------------------------
    def screenshot(self, name=None):
        self._shots += 1
        name = name or f"shot-{self._shots:02d}.png"
        path = os.path.join(self.tmp, name)
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.keep:
            os.makedirs(self.keep, exist_ok=True)
            shutil.copy(path, os.path.join(self.keep, name))
        return path

    def grab(self, name=None):
        return Image(self.screenshot(name))

    def grab_region(self, x, y, width, height):
        """The screen's pixels in a rectangle, read straight from the display: no file and
        no helper program in between, so a step that watches the screen for a change sees
        it within moments rather than a few tenths of a second later."""
        from Xlib import X, display
        if getattr(self, "_x", None) is None:
            self._x = display.Display(self.display)
        screen = self._x.screen()
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(screen.width_in_pixels, x + width), min(screen.height_in_pixels, y + height)
        if x1 <= x0 or y1 <= y0:
            return Region(x0, y0, 0, 0, b"")
        reply = screen.root.get_image(x0, y0, x1 - x0, y1 - y0, X.ZPixmap, 0xFFFFFFFF)
        return Region(x0, y0, x1 - x0, y1 - y0, reply.data)

    @staticmethod
    def pixel(png, x, y):
        return Image(png).pixel(x, y)
