"""Reaching a control of the Advanced sidebar in the real window, and the steps of the
cut tests built on it: the opened file in Advanced, the Standard cut with a typed offset,
a save with Ctrl+S.

The wheel scrolls the sidebar with an animation, while the item map may still show a
control where it was before; and the map keeps controls that the sidebar has scrolled
out of sight, with their places above or below it. A click on such a place lands on
whatever lies there now (seen: the white underprint box instead of "Remove background",
the window header instead of a cut type). So a control is clicked only once the whole of
it shows inside the sidebar and it has stopped moving.
"""
import glob
import os
import time


def into_view(w, **query):
    """The item matching the query, once the sidebar is scrolled so that all of it shows
    and it keeps its place."""
    sidebar = w.wait_item(object="sidebar_scroll", timeout=10)
    for _ in range(60):
        item = w.wait_item(stable=0.5, shown=False, timeout=30, **query)
        above = item.y < sidebar.y + 8
        if not above and item.y + item.h <= sidebar.y + sidebar.h - 8:
            return item
        w.wheel(sidebar.cx, sidebar.cy, clicks=1, up=above)
    raise AssertionError(f"could not scroll {query} into the sidebar's view")


def to_advanced(w, file_name):
    """From the opened `file_name` to the Advanced view with its first trace done."""
    w.wait_item(name=file_name, role="statictext", timeout=60)
    # The header re-flows when the tracing status appears after the opened
    # file's trace: click the mode tab once it stays put.
    w.click(w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30))
    # The button reads "Tracing…" while a trace runs; it reads "Retrace" once it is done,
    # and is reported enabled only where a retrace is possible (not for vector artwork).
    w.wait_item(name="Retrace", role="button", shown=False, timeout=90)


def choose_standard_cut(w):
    w.click(into_view(w, name="Standard", role="pagetab"))
    w.wait_until(lambda: "checked" in w.find(name="Standard", role="pagetab").states, 10,
                 "the Standard cut to be chosen")


def type_offset(w, field, text, shown):
    """Types `text` into the cut line offset field and presses Enter; the field then
    shows the window's formatted value `shown`."""
    w.double_click(field)
    w.key("ctrl+a")
    w.type_text(text)
    w.key("Return")
    w.wait_until(lambda: w.find(name="Cut line offset in millimetres").value == shown, 20,
                 "the field to show the stored offset")


def save_svg(w, what):
    """Ctrl+S in the Advanced view: the path and text of the SVG it saves into the
    program's pictures folder."""
    out_folder = os.path.join(w.home, "Pictures", "Kestraline")
    before = set(glob.glob(os.path.join(out_folder, "*.svg")))
    w.key("ctrl+s")
    new = w.wait_until(lambda: set(glob.glob(os.path.join(out_folder, "*.svg"))) - before, 30, f"the SVG saved {what}")
    saved = new.pop()
    w.wait_until(lambda: os.path.getsize(saved) > 0, 10, "the saved SVG's bytes")
    time.sleep(0.5)
    with open(saved, encoding="utf-8") as f:
        return saved, f.read()
