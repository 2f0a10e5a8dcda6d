"""Reaching a control of the Advanced sidebar in the real window.

The wheel scrolls the sidebar with an animation, while the item map may still show a
control where it was before; and the map keeps controls that the sidebar has scrolled
out of sight, with their places above or below it. A click on such a place lands on
whatever lies there now (seen: the white underprint box instead of "Remove background",
the window header instead of a cut type). So a control is clicked only once the whole of
it shows inside the sidebar and it has stopped moving.
"""


def into_view(w, **query):
    """The item matching the query, once the sidebar is scrolled so that all of it shows
    and it keeps its place."""
    sidebar = w.wait_item(object="sidebar_scroll", timeout=10)
    for turn in range(60):
        item = w.wait_item(stable=0.5, shown=False, timeout=30, **query)
        above = item.y < sidebar.y + 8
        if not above and item.y + item.h <= sidebar.y + sidebar.h - 8:
            return item
        # A pointer move to where the pointer already is waits long for a motion that
        # never comes: wheel one pixel apart each turn.
        w.wheel(sidebar.cx + turn % 2, sidebar.cy, clicks=1, up=above)
    raise AssertionError(f"could not scroll {query} into the sidebar's view")
