"""What a screen reader hears: the program's accessibility tree read over AT-SPI.

A test runs under its own session bus (`on_session_bus()` starts one with
dbus-run-session and runs the test again inside it), starts the program with Qt's
accessibility bridge switched on (`BRIDGE_ENV`), and reads the tree as assistive
technology does:

    on_session_bus()
    with RealWindow(program, env=BRIDGE_ENV) as w:
        tree = AtspiTree(w.proc.pid)
        slider = tree.wait(role="slider", name="")
        assert slider.value == (0.0, -5.0, 5.0, 0.1)

Every node is read in one pass (role, name, description, states, value, actions,
children), so a test compares plain values. Reads are calls into the program over
the bus, answered by its window's thread.
"""
import atexit
import os
import shutil
import sys
import tempfile
import time
from dataclasses import dataclass, field

from realwindow import Placed, matching

# The bridge comes up with the program; it must not wait for a screen reader to ask.
BRIDGE_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}


def on_session_bus():
    """Runs this test again inside a private session bus, unless it already has one of its own.

    The accessibility bus that the session bus starts puts its socket in the runtime
    folder, or in ~/.cache without one: a folder of the test's own keeps two such
    tests apart, where a shared one let each take over or remove the other's socket
    (the program then registered on the other test's bus, or the reader found no bus)."""
    if os.environ.get("KL_ATSPI_SESSION") == "1":
        runtime = os.environ.get("KL_ATSPI_RUNTIME")
        if runtime:
            atexit.register(shutil.rmtree, runtime, True)
        return
    runtime = tempfile.mkdtemp(prefix="kl-atspi-")
    env = dict(os.environ, KL_ATSPI_SESSION="1", KL_ATSPI_RUNTIME=runtime, XDG_RUNTIME_DIR=runtime)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, env)


def session_env():
    """What the program needs to reach the same session bus (RealWindow drops it by default)."""
    return dict(BRIDGE_ENV, DBUS_SESSION_BUS_ADDRESS=os.environ["DBUS_SESSION_BUS_ADDRESS"])


@dataclass
class Node(Placed):
    role: str
    name: str
    description: str = ""
    states: set = field(default_factory=set)
    # (current, minimum, maximum, minimum increment), or None without a value interface.
    value: tuple = None
    actions: list = field(default_factory=list)
    text: str = None  # the text interface's whole text, where there is one
    x: int = 0
    y: int = 0
    w: int = 0
    h: int = 0
    depth: int = 0
    children: list = field(default_factory=list)
    parent: "Node" = None
    accessible: object = None

    @property
    def enabled(self):
        return "enabled" in self.states

    @property
    def shown(self):
        return "showing" in self.states and self.w > 0 and self.h > 0

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def describe(self):
        extra = ""
        if self.value is not None:
            extra += f" value={self.value}"
        if self.actions:
            extra += f" actions={self.actions}"
        if self.text is not None:
            extra += f" text={self.text!r}"
        if self.description:
            extra += f" description={self.description!r}"
        return f"{'  ' * self.depth}{self.role} {self.name!r} {sorted(self.states)}{extra}"


def _pyatspi():
    import pyatspi  # Debian's python3-pyatspi: run the tests with /usr/bin/python3
    return pyatspi


# How long one call waits for the program's answer, in milliseconds. The library's own
# wait is under a second, and a window's thread held up that long on a loaded machine
# made a read of the tree fail, or lose a node's states or actions without a word.
CALL_WAIT_MS = 60000


def _gone(error):
    """Whether a call failed because its node is no longer in the program's tree."""
    return "No such object" in str(error)


def _optional(read, default):
    """What `read` returns, or `default` where the node lacks that part; a node gone
    while it was read fails the whole read."""
    try:
        return read()
    except NotImplementedError:
        return default
    except Exception as error:
        if _gone(error):
            raise
        return default


class AtspiTree:
    def __init__(self, pid, timeout=60):
        _pyatspi().setTimeout(CALL_WAIT_MS, CALL_WAIT_MS)
        self.pid = pid
        self.app = self._find_app(timeout)

    def _find_app(self, timeout):
        pyatspi = _pyatspi()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    app = desktop.getChildAtIndex(i)
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            time.sleep(0.3)
        raise AssertionError(f"the program (pid {self.pid}) did not appear on the accessibility bus")

    def read(self, timeout=60):
        """The whole tree, read now. A read that meets a node gone while it read (a step's
        controls replaced by the next step's) read a tree that was changing: it is made
        again, for up to `timeout` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self._read(self.app, 0, None)
            except Exception as error:
                if not _gone(error) or time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def _read(self, acc, depth, parent):
        pyatspi = _pyatspi()
        node = Node(role=acc.getRoleName(), name=acc.name or "", depth=depth, parent=parent, accessible=acc)
        node.description = _optional(lambda: acc.description or "", "")
        node.states = _optional(lambda: {pyatspi.stateToString(s) for s in acc.getState().getStates()}, set())

        def value():
            v = acc.queryValue()
            return v.currentValue, v.minimumValue, v.maximumValue, v.minimumIncrement
        node.value = _optional(value, None)

        def actions():
            action = acc.queryAction()
            return [action.getName(i) for i in range(action.nActions)]
        node.actions = _optional(actions, [])

        def text():
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        node.text = _optional(text, None)

        def extents():
            e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return e.x, e.y, e.width, e.height
        node.x, node.y, node.w, node.h = _optional(extents, (0, 0, 0, 0))
        if depth < 120:
            for i in range(acc.childCount):
                child = _optional(lambda: acc.getChildAtIndex(i), None)
                if child is not None:
                    node.children.append(self._read(child, depth + 1, node))
        return node

    def nodes(self):
        return list(self.read().walk())

    def find_all(self, role=None, name=None, contains=None, shown=True, within=None):
        return matching((within or self.read()).walk(), name=name, role=role, contains=contains, shown=shown)

    def find(self, **query):
        found = self.find_all(**query)
        return found[0] if found else None

    def wait(self, timeout=30, condition=None, **query):
        """The first node matching the query (and `condition`, when given)."""
        deadline = time.monotonic() + timeout
        while True:
            for n in self.find_all(**query):
                if condition is None or condition(n):
                    return n
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for a node {query}\n" + self.dump())
            time.sleep(0.2)

    def focused(self):
        found = [n for n in self.read().walk() if "focused" in n.states]
        return found[-1] if found else None

    def dump(self, limit=400):
        lines = [n.describe() for n in self.read().walk() if n.shown or n.depth < 3]
        return "\n".join(lines[:limit])

    @staticmethod
    def do_action(node, name):
        action = node.accessible.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == name:
                return action.doAction(i)
        raise AssertionError(f"{node.role} {node.name!r} has no action {name!r}: {node.actions}")

    @staticmethod
    def set_value(node, value):
        node.accessible.queryValue().currentValue = value
