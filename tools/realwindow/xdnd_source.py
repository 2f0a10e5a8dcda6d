"""A tiny X drag source for real-window tests: a small window that offers one file.

It speaks the source side of the X drag-and-drop protocol (version 5) through libX11:
a press on its window starts the drag, pointer motion sends Enter/Position to the
drop-aware top-level window under the pointer, the release sends Drop (or Leave when
the target refused), and it answers the target's requests for the XdndSelection with
a text/uri-list. The test drives it with real pointer events (xdotool): press on this
window, move over the target, release.

Run as a program: xdnd_source.py <file> <x> <y> [size]. It prints "ready" once its
window is mapped, and exits 0 when the target reports the drop accepted, 1 when it was
refused or not finished, 2 on a timeout.

From a test: `with DragSource(display, path) as source: w.drag(source.centre, target)`
then `source.wait()`.
"""
import ctypes
import os
import subprocess
import sys
import time
import urllib.parse

_BUTTON_PRESS, _BUTTON_RELEASE, _MOTION, _SEL_REQUEST, _SEL_NOTIFY, _CLIENT = 4, 5, 6, 30, 31, 33
_MASKS = (1 << 2) | (1 << 3) | (1 << 6) | (1 << 13)  # press, release, pointer and button motion
_PROP_REPLACE = 0
_XA_ATOM = 4


class _Event(ctypes.Structure):
    """XEvent as 24 longs; the fields are read by their offsets in 8-byte words."""
    _fields_ = [("l", ctypes.c_long * 24)]


def _int_pair(word):
    """Two C ints packed in one 8-byte word (little endian): (low, high)."""
    low = word & 0xFFFFFFFF
    high = (word >> 32) & 0xFFFFFFFF
    return (low - (1 << 32) if low >= 1 << 31 else low), (high - (1 << 32) if high >= 1 << 31 else high)


class _Source:
    def __init__(self, path, x, y, size):
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                            ctypes.c_ulong]
        for name, args in (("XSelectInput", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]),
                           ("XMapRaised", [ctypes.c_void_p, ctypes.c_ulong]),
                           ("XFlush", [ctypes.c_void_p]),
                           ("XPending", [ctypes.c_void_p]),
                           ("XNextEvent", [ctypes.c_void_p, ctypes.POINTER(_Event)]),
                           ("XSendEvent", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                           ctypes.POINTER(_Event)]),
                           ("XSetSelectionOwner", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                   ctypes.c_ulong]),
                           ("XChangeProperty", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                                ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]),
                           ("XTranslateCoordinates", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                      ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_int),
                                                      ctypes.POINTER(ctypes.c_ulong)]),
                           ("XGetWindowProperty", [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                                   ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                                   ctypes.POINTER(ctypes.c_ulong),
                                                   ctypes.POINTER(ctypes.c_ulong),
                                                   ctypes.POINTER(ctypes.c_void_p)]),
                           ("XFree", [ctypes.c_void_p])):
            getattr(x11, name).argtypes = args
        self.x = x11
        self.dpy = x11.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("cannot open the X display")
        self.root = x11.XDefaultRootWindow(self.dpy)
        atom = lambda name: x11.XInternAtom(self.dpy, name.encode(), 0)  # noqa: E731
        self.a = {n: atom(n) for n in ("XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus",
                                       "XdndLeave", "XdndDrop", "XdndFinished", "XdndActionCopy",
                                       "text/uri-list", "TARGETS")}
        self.payload = ("file://" + urllib.parse.quote(os.path.abspath(path)) + "\r\n").encode()
        self.win = x11.XCreateSimpleWindow(self.dpy, self.root, x, y, size, size, 0, 0, 0x3070d0)
        x11.XSelectInput(self.dpy, self.win, _MASKS)
        x11.XMapRaised(self.dpy, self.win)
        x11.XFlush(self.dpy)
        self.target = 0
        self.accepted = False
        self.dropped = False
        self.finished = None

    def aware(self, window):
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.x.XGetWindowProperty(self.dpy, window, self.a["XdndAware"], 0, 1, 0, _XA_ATOM,
                                           ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                           ctypes.byref(after), ctypes.byref(data))
        if data:
            self.x.XFree(data)
        return status == 0 and count.value > 0

    def window_at(self, rx, ry):
        """The drop-aware window under the root point, walking down from the root."""
        window = self.root
        while True:
            wx, wy, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
            self.x.XTranslateCoordinates(self.dpy, self.root, window, rx, ry, ctypes.byref(wx), ctypes.byref(wy),
                                         ctypes.byref(child))
            if not child.value or child.value == self.win:
                return 0
            if self.aware(child.value):
                return child.value
            window = child.value

    def send(self, window, kind, *data):
        ev = _Event()
        ev.l[0] = _CLIENT
        ev.l[4] = window
        ev.l[5] = self.a[kind]
        ev.l[6] = 32
        for i, value in enumerate(data):
            ev.l[7 + i] = value
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)

    def answer(self, ev):
        """A SelectionRequest: the list of targets, or the file's URI."""
        requestor, selection, target, prop, when = ev.l[5], ev.l[6], ev.l[7], ev.l[8], ev.l[9]
        if target == self.a["TARGETS"]:
            atoms = (ctypes.c_ulong * 2)(self.a["TARGETS"], self.a["text/uri-list"])
            self.x.XChangeProperty(self.dpy, requestor, prop, _XA_ATOM, 32, _PROP_REPLACE, atoms, 2)
        elif target == self.a["text/uri-list"]:
            self.x.XChangeProperty(self.dpy, requestor, prop, target, 8, _PROP_REPLACE, self.payload,
                                   len(self.payload))
        else:
            prop = 0  # refused
        reply = _Event()
        reply.l[0] = _SEL_NOTIFY
        reply.l[4], reply.l[5], reply.l[6], reply.l[7], reply.l[8] = requestor, selection, target, prop, when
        self.x.XSendEvent(self.dpy, requestor, 0, 0, ctypes.byref(reply))
        self.x.XFlush(self.dpy)

    def motion(self, rx, ry, when):
        target = self.window_at(rx, ry)
        if target != self.target:
            if self.target:
                self.send(self.target, "XdndLeave", self.win)
            self.target, self.accepted = target, False
            if target:
                self.send(target, "XdndEnter", self.win, 5 << 24, self.a["text/uri-list"])
        if self.target:
            self.send(self.target, "XdndPosition", self.win, 0, (rx << 16) | ry, when, self.a["XdndActionCopy"])

    def run(self, timeout):
        print("ready", flush=True)
        deadline = time.monotonic() + timeout
        dragging = False
        while time.monotonic() < deadline:
            if not self.x.XPending(self.dpy):
                time.sleep(0.005)
                continue
            ev = _Event()
            self.x.XNextEvent(self.dpy, ctypes.byref(ev))
            kind = ev.l[0] & 0xFFFFFFFF
            if kind == _BUTTON_PRESS and not dragging:
                dragging = True
                self.x.XSetSelectionOwner(self.dpy, self.a["XdndSelection"], self.win, ev.l[7])
            elif kind == _MOTION and dragging:
                self.motion(*_int_pair(ev.l[9]), ev.l[7])
            elif kind == _BUTTON_RELEASE and dragging:
                dragging = False
                rx, ry = _int_pair(ev.l[9])
                self.motion(rx, ry, ev.l[7])
                # The target answers the last position before the drop is decided.
                settle = time.monotonic() + 2
                while self.target and time.monotonic() < settle and not self.accepted:
                    self.pump()
                if self.target and self.accepted:
                    self.send(self.target, "XdndDrop", self.win, 0, ev.l[7])
                    self.dropped = True
                elif self.target:
                    self.send(self.target, "XdndLeave", self.win)
                    return 1
                else:
                    return 1
            else:
                self.handle(ev, kind)
            if self.finished is not None:
                return 0 if self.finished else 1
        return 2

    def pump(self):
        while self.x.XPending(self.dpy):
            ev = _Event()
            self.x.XNextEvent(self.dpy, ctypes.byref(ev))
            self.handle(ev, ev.l[0] & 0xFFFFFFFF)
        time.sleep(0.005)

    def handle(self, ev, kind):
        if kind == _SEL_REQUEST:
            self.answer(ev)
        elif kind == _CLIENT:
            message, data = ev.l[5], ev.l[7:12]
            if message == self.a["XdndStatus"] and data[0] == self.target:
                self.accepted = bool(data[1] & 1)
            elif message == self.a["XdndFinished"] and self.dropped:
                self.finished = bool(data[1] & 1)


class DragSource:
    """The source as a child process on the test's X display, for a `with` block."""

    def __init__(self, display, path, x=1500, y=40, size=80, timeout=60):
        self.centre = (x + size // 2, y + size // 2)
        env = dict(os.environ, DISPLAY=display)
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), path, str(x), str(y), str(size),
                                      str(timeout)], env=env, stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError("the drag source did not start")
        time.sleep(0.2)
        return self

    def wait(self, timeout=30):
        """The source's verdict: 0 accepted, 1 refused or not finished, 2 timed out."""
        return self.proc.wait(timeout)

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


if __name__ == "__main__":
    file, left, top = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    side = int(sys.argv[4]) if len(sys.argv) > 4 else 80
    limit = float(sys.argv[5]) if len(sys.argv) > 5 else 60
    sys.exit(_Source(file, left, top, side).run(limit))
