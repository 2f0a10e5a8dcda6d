"""Every name of the main window that the window's QML uses must be served by the program.

Lists, from the QML and JavaScript of ui/ (tests and screenshot scenes left out), every
main-window property the views read and every callback they raise, and fails for

  - a property that no program code writes (outside tests), unless main_window.table
    marks it under [set by the UI] (the views alone write it, e.g. a panel's open state);
  - a callback that no handler group of the program installs a handler on (the stand-ins
    that only log "not available yet" do not count);
  - a name the QML uses on the main window that the table does not know at all.

A property the views show but nothing fills is an element that can never appear (a notice
card with no writer), and a callback without a handler a button that does nothing.

    table_coverage_test.py <repository root>
"""
import os
import re
import sys

# Where the QML reaches the main window: `mw.name`, `main_window.name`, also through
# another item (`host.main_window.name`, `bar.mw.name`).
MEMBER = re.compile(r"\b(?:mw|main_window)\s*\.\s*([A-Za-z_]\w*)")
# The names of a HostWiring list entry: "view_name=window_name" or "name".
WIRING = re.compile(r"\b(two_way|one_way)\s*:\s*\[([^\]]*)\]", re.S)
STRING = re.compile(r"\"([A-Za-z_][A-Za-z0-9_=]*)\"|'([A-Za-z_][A-Za-z0-9_=]*)'")
# A file that reaches the main window by a computed name (`mw[name]`) or writes through
# PropertyLink: its string literals name main-window members.
BY_NAME = re.compile(r"\b(?:mw|main_window)\s*\[|PropertyLink\.write\s*\(")
# What program code does to the window.
SETTER = re.compile(r"\bset_([A-Za-z_]\w*)\s*\(")
SET_BY_NAME = re.compile(r"setProperty\s*\(\s*\"([A-Za-z_]\w*)\"")
INSTALL = re.compile(r"(?:\.|->)\s*(on_[A-Za-z_]\w*)\s*\(")

# Members every QObject has, and what QML itself reads off any object.
QOBJECT = {"objectName", "destroyed", "toString"}


def read_table(path):
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1].strip()
                sections.setdefault(current, [])
                continue
            sections[current].append([field.strip() for field in line.split("|")])
    return sections


class Table:
    def __init__(self, path):
        s = read_table(path)
        self.properties = {row[0]: row for row in s.get("property", [])}
        self.settings_keyed = {name for name, row in self.properties.items() if len(row) > 3 and row[3]}
        self.computed = {row[0] for row in s.get("computed", [])}
        self.callbacks = {row[0] for row in s.get("callback", [])}
        self.window_callbacks = {row[0] for row in s.get("window callback", [])}
        self.functions = {row[0] for row in s.get("function", [])}
        self.aliases = {row[0]: row[1] for row in s.get("alias", [])}
        self.ui_set = {row[0] for row in s.get("set by the UI", [])}

    def canonical(self, name):
        return self.aliases.get(name, name)

    def kind(self, name):
        """'property', 'callback', 'window', 'function' or None for a name the window
        does not have (invokers come as invoke_<callback>)."""
        if name.startswith("invoke_"):
            called = self.canonical(name[len("invoke_"):])
            if called in self.callbacks:
                return "callback"
            if called in self.window_callbacks:
                return "window"
            return None
        name = self.canonical(name)
        if name in self.properties or name in self.computed:
            return "property"
        if name in self.callbacks:
            return "callback"
        if name in self.window_callbacks:
            return "window"
        if name in self.functions:
            return "function"
        return None


def files_under(root, suffixes, skip):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in skip)
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.join(folder, name)


def qml_uses(ui, table):
    """{name: [file:line, ...]} of the main-window members the views use, and the
    unknown names used as members of the main window."""
    uses, unknown = {}, {}
    for path in files_under(ui, (".qml", ".js"), {"tests", "screenshots", "tools"}):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(path, ui)

        def note(name, at, sure):
            line = text.count("\n", 0, at) + 1
            kind = table.kind(name)
            if kind is None:
                if sure and name not in QOBJECT:
                    unknown.setdefault(name, []).append(f"{where}:{line}")
                return
            uses.setdefault(name, []).append(f"{where}:{line}")

        for m in MEMBER.finditer(text):
            note(m.group(1), m.start(1), True)
        for m in WIRING.finditer(text):
            for s in STRING.finditer(m.group(2)):
                entry = s.group(1) or s.group(2)
                note(entry.split("=")[-1], m.start(2) + s.start(), True)
        if BY_NAME.search(text) or "link_property" in text:
            for s in STRING.finditer(text):
                name = s.group(1) or s.group(2)
                if "=" not in name:
                    note(name, s.start(), False)
    return uses, unknown


def program_sources(root):
    """The program's C++ outside tests: the logic, the views' C++ side, the window's
    hand-written part (not the recording fake, which is the tests')."""
    skip = {"tests", "fuzz", "bench", "realwindow", "testing", "screenshots", "node_modules", "build"}
    for top in ("app", "ui", "platform", "aipkg", "updater"):
        for path in files_under(os.path.join(root, top), (".cpp", ".h"), skip):
            if os.path.basename(path).startswith("recording_main_window"):
                continue
            yield path


def program_writes_and_handlers(root):
    written, installed = set(), set()
    for path in program_sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        written.update(SETTER.findall(text))
        written.update(SET_BY_NAME.findall(text))
        # The stand-ins are installed on every callback and serve none.
        if os.path.basename(path) != "unbuilt_handlers.cpp":
            installed.update(INSTALL.findall(text))
    return written, installed


def check(root):
    table = Table(os.path.join(root, "ui", "main_window", "main_window.table"))
    uses, unknown = qml_uses(os.path.join(root, "ui"), table)
    written, installed = program_writes_and_handlers(root)
    failures = []

    for name in sorted(table.ui_set):
        if table.canonical(name) not in table.properties:
            failures.append(f"[set by the UI] names {name}, which is no property of the table")
        elif table.canonical(name) in written:
            failures.append(f"[set by the UI] marks {name}, but program code writes it: drop the mark")

    read = {}
    raised = {}
    for name, places in uses.items():
        kind = table.kind(name)
        if kind == "property":
            read.setdefault(table.canonical(name), []).extend(places)
        elif kind == "callback":
            called = table.canonical(name[len("invoke_"):] if name.startswith("invoke_") else name)
            raised.setdefault(called, []).extend(places)

    for name in sorted(read):
        if name in table.computed or name in table.settings_keyed or name in table.ui_set:
            continue
        if name not in written:
            failures.append(f"property {name} is read by the views ({', '.join(read[name][:3])}) but no program "
                            f"code writes it; write it where the program knows it, or mark it under [set by the UI]")
    for name in sorted(raised):
        if name not in installed:
            failures.append(f"callback {name} is raised by the views ({', '.join(raised[name][:3])}) but no "
                            f"handler is installed on it")
    for name in sorted(unknown):
        failures.append(f"the views use {name} on the main window ({', '.join(unknown[name][:3])}), "
                        f"which the table does not name")

    print(f"{len(read)} properties read and {len(raised)} callbacks raised by the views")
    return failures


def check_fixtures():
    """The check on small repositories of its own: it must fail exactly where a view
    reads what nothing writes or raises what nothing handles."""
    import tempfile

    table = """[property]
shown_text | string | | | |
ui_flag    | bool   | | | |
[set by the UI]
ui_flag    | a switch
[callback]
on_go      |
[alias]
old_text   | shown_text |
"""
    qml = """Item {
    property QtObject mw
    Text { text: mw.old_text }
    Switch { checked: host.main_window.ui_flag }
    MouseArea { onClicked: mw.invoke_on_go() }
}
"""
    cases = [
        # (name, program code, expected failures' beginnings)
        ("everything served", "w.set_shown_text(x); window.on_go(handler);", []),
        ("an unwritten text", "window.on_go(handler);", ["property shown_text"]),
        ("only a stand-in handles", "w.set_shown_text(x);", ["callback on_go"]),
        ("a UI mark on what the program writes", "w.set_shown_text(x); w.set_ui_flag(true); w.on_go(h);",
         ["[set by the UI] marks ui_flag"]),
    ]
    problems = []
    for name, code, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for folder in ("ui/main_window", "ui/panel/qml", "app/src", "app/main", "app/tests"):
                os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, "ui/main_window/main_window.table"), "w") as f:
                f.write(table)
            with open(os.path.join(root, "ui/panel/qml/Panel.qml"), "w") as f:
                f.write(qml)
            with open(os.path.join(root, "app/src/logic.cpp"), "w") as f:
                f.write(code)
            # Neither tests nor the stand-ins serve the window.
            with open(os.path.join(root, "app/tests/logic_test.cpp"), "w") as f:
                f.write("w.set_shown_text(x); w.on_go(h);")
            with open(os.path.join(root, "app/main/unbuilt_handlers.cpp"), "w") as f:
                f.write("w.on_go(stand_in);")
            found = check(root)
        got = [next((e for e in expected if f.startswith(e)), f) for f in found]
        if sorted(got) != sorted(expected):
            problems.append(f"{name}: expected {expected}, got {found}")
    return problems


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--fixtures":
        problems = check_fixtures()
        for p in problems:
            print("FAIL:", p)
        return 1 if problems else 0
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "..", "..")
    failures = check(os.path.abspath(root))
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
