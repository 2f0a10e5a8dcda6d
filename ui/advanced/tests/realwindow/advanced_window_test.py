"""The Advanced view in the real window, checked on the screen and on the saved file.

Opens a 400 x 300 PNG (left half red, right half blue) from the command line, switches to
Advanced with a click on the header's mode tab, and checks with pixel probes that the
ORIGINAL and the VECTOR pane both show the picture. Zooms with the wheel over the VECTOR pane
(both panes follow), pans with a drag, opens the SVG source view with the preview choice and
the diagnostics panel with a click on its header, saves the log with "Open log file" and
exports a PNG from the export menu (each file checked once the status names it), goes to the Wizard and back (the document,
the Source choice and the open panel stay), and saves with Ctrl+S: the SVG written to
the output folder must draw the red and the blue half (rsvg-convert).

Usage: advanced_window_test.py <kestraline program> <folder of realwindow.py>
"""
import glob
import os
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
sys.path.insert(0, sys.argv[2] if len(sys.argv) > 2
                else os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tools/realwindow"))
from realwindow import RealWindow  # noqa: E402
from steps import save_through_dialog, write_png  # noqa: E402

RED = (220, 30, 40)
BLUE = (30, 60, 210)


def halves_png(path, width=400, height=300):
    write_png(path, width, height, lambda x, y: RED if x < width // 2 else BLUE)


def near(pixel, colour, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def probe(w, png, x, y):
    return w.pixel(png, int(x), int(y))


def expect(w, png, x, y, colour, what):
    got = probe(w, png, x, y)
    assert near(got, colour), f"{what}: pixel ({int(x)}, {int(y)}) is {got}, not about {colour}"


def main():
    keep = os.environ.get("KL_REALWINDOW_KEEP")
    with tempfile.TemporaryDirectory() as folder:
        png = os.path.join(folder, "halves.png")
        halves_png(png)
        with RealWindow(PROGRAM, args=[png], keep=keep) as w:
            w.wait_item(name="halves.png", role="statictext", timeout=60)
            # The header re-flows when the tracing status appears after the opened
            # file's trace: click the mode tab once it stays put.
            tab = w.wait_item(name="Advanced", role="pagetab", stable=1.0, timeout=30)
            w.click(tab)
            w.wait_item(object="AdvancedView", timeout=30)
            original = w.wait_item(object="OriginalPreviewPane", timeout=30)
            vector = w.wait_item(object="VectorPreviewPane", timeout=30)
            assert original.x + original.w < vector.x, "the ORIGINAL pane must lie left of the VECTOR pane"
            assert abs(original.w - vector.w) <= 1, f"unequal panes: {original.w} and {vector.w}"

            # Both panes show the picture fitted in the middle: red left of the centre,
            # blue right of it. The VECTOR pane shows it once the trace is done.
            def shows_halves(pane, png_path):
                cx, cy = pane.cx, pane.cy
                return (near(probe(w, png_path, cx - pane.w * 0.2, cy), RED)
                        and near(probe(w, png_path, cx + pane.w * 0.2, cy), BLUE))
            w.wait_until(lambda: shows_halves(vector, w.screenshot("loaded.png")), 90, "the VECTOR pane to show the trace")
            loaded = w.screenshot("loaded.png")
            assert shows_halves(original, loaded), "the ORIGINAL pane does not show the opened picture"
            # Above the fitted picture the pane shows its own background.
            top_probe = vector.y + vector.h * 0.12
            assert not near(probe(w, loaded, vector.cx - vector.w * 0.2, top_probe), RED), \
                "the picture reaches the top of the pane before any zoom"

            # The wheel zooms about the pointer: the picture grows over the pane's top,
            # in both panes, since they share the view.
            w.wheel(vector.cx, vector.cy, clicks=4, up=True)
            def zoomed(png_path):
                return (near(probe(w, png_path, vector.cx - vector.w * 0.2, top_probe), RED)
                        and near(probe(w, png_path, original.cx - original.w * 0.2, top_probe), RED))
            w.wait_until(lambda: zoomed(w.screenshot("zoomed.png")), 20, "the wheel to zoom both panes")

            # A drag pans: the red/blue boundary follows the pointer to the right.
            right_of_centre = vector.cx + 80
            before = w.screenshot("before_pan.png")
            expect(w, before, right_of_centre, vector.cy, BLUE, "right of the centre before the pan")
            w.drag((vector.cx, vector.cy + 40), (vector.cx + 160, vector.cy + 40))
            w.wait_until(lambda: near(probe(w, w.screenshot("panned.png"), right_of_centre, vector.cy), RED), 20,
                         "the drag to pan the picture right")
            panned = w.screenshot("panned.png")
            expect(w, panned, original.cx + 80, original.cy, RED, "the ORIGINAL pane panned with it")

            # The preview choice's "Source" shows the SVG source view instead of the panes.
            w.click(w.wait_item(name="Source", role="pagetab"))
            w.wait_item(object="SvgSourceView", timeout=20)
            w.wait_until(lambda: w.find(object="OriginalPreviewPane") is None
                         and w.find(object="VectorPreviewPane") is None, 10, "the panes to go")
            # Alone in the centre row, it spans the width of both panes and their gap.
            w.wait_until(lambda: (s := w.find(object="SvgSourceView")) is not None
                         and abs(s.x - original.x) <= 1 and abs(s.x + s.w - vector.x - vector.w) <= 1, 10,
                         "the source view to span the centre row")
            w.wait_until(lambda: w.find(contains="<svg", role="statictext") is not None, 20,
                         "the SVG text in the source view")
            w.screenshot("source.png")

            # The diagnostics header opens the log and its button.
            w.click(w.wait_item(name="Diagnostics", role="statictext"))
            w.wait_item(name="Open log file", role="button", timeout=10)
            w.wait_item(object="LogTextView", timeout=10)
            # The panel opens in 160 ms to 200 px, the log below its 38 px header.
            w.wait_until(lambda: (log := w.find(object="LogTextView")) is not None and log.h == 162, 10,
                         "the log to fill the open panel")
            w.screenshot("diagnostics.png")

            # "Open log file" writes the kept lines to a new session log; the status
            # names it once it is written.
            logs = os.path.join(w.data_dir, "Tessaval", "logs")
            w.click(w.wait_item(name="Open log file", role="button", enabled=True))
            # The status alone (the log view below shows the same line among others).
            log_path = w.wait_until(lambda: next((t.name for t in w.find_all(role="statictext",
                                                                             contains="session-")
                                                  if t.name.startswith(os.path.join(logs, "session-"))), None),
                                    60, "the status to name the saved log")
            assert os.path.dirname(log_path) == logs and log_path.endswith(".log"), log_path
            with open(log_path, "rb") as f:
                log_text = f.read().decode("utf-8")
            assert "halves.png" in log_text and "\r\n" in log_text, f"the session log holds {log_text!r}"

            # PNG… from the export menu: the status tells the file once it is on disk,
            # drawn at twice the source's width.
            exported = os.path.join(folder, "exported.png")
            w.click(w.wait_item(name="Export\u2026", role="button", enabled=True))
            w.click(w.wait_item(name="PNG\u2026", role="button", timeout=10, stable=0.3))
            save_through_dialog(w, "Export PNG", exported)
            w.wait_item(name="Exported " + exported, role="statictext", timeout=120)
            shape = subprocess.run(["identify", "-format", "%m %w %h", exported], check=True, capture_output=True,
                                   text=True).stdout.split()
            assert shape == ["PNG", "800", "600"], f"the exported PNG is {shape}"

            # To the Wizard and back: a fresh view shows what the window kept, the
            # document, the Source choice and the open panel.
            w.click(w.wait_item(name="Wizard", role="pagetab"))
            w.wait_until(lambda: w.find(object="AdvancedView") is None, 20, "the Advanced view to go")
            w.wait_item(object="wizard_heading", timeout=20)
            w.click(w.wait_item(name="Advanced", role="pagetab"))
            w.wait_item(object="SvgSourceView", timeout=20)
            w.wait_item(object="LogTextView", timeout=10)
            assert "checked" in w.wait_item(name="Source", role="pagetab").states, "the Source choice was lost"

            # Back to both panes, then Ctrl+S saves the design to the output folder.
            w.click(w.wait_item(name="Compare", role="pagetab"))
            w.wait_item(object="VectorPreviewPane", timeout=20)
            w.key("ctrl+s")
            out_folder = os.path.join(w.home, "Pictures", "Kestraline")
            w.wait_until(lambda: glob.glob(os.path.join(out_folder, "*.svg")), 30, "the saved SVG")
            saved = glob.glob(os.path.join(out_folder, "*.svg"))
            assert len(saved) == 1, saved
            # The program's home folder goes with the window: keep the file.
            svg = os.path.join(folder, "saved.svg")
            w.wait_until(lambda: os.path.getsize(saved[0]) > 0, 10, "the saved SVG's bytes")
            with open(saved[0], "rb") as src, open(svg, "wb") as dst:
                dst.write(src.read())
            w.screenshot("saved.png")
            w.close_window()
            code = w.wait_exit(60)
            assert code == 0, f"the program ended with code {code}:\n{w.output()[-3000:]}"

        rendered = os.path.join(folder, "saved.png")
        subprocess.run(["rsvg-convert", "-w", "400", "-o", rendered, svg], check=True, timeout=60)
        size = subprocess.run(["identify", "-format", "%w %h", rendered], check=True, capture_output=True,
                              text=True).stdout.split()
        width, height = int(size[0]), int(size[1])
        rgb = subprocess.run(["convert", rendered, "-background", "white", "-flatten", "-depth", "8", "rgb:-"],
                             check=True, capture_output=True).stdout

        def at(x, y):
            i = (y * width + x) * 3
            return tuple(rgb[i:i + 3])
        assert near(at(width // 4, height // 2), RED), f"the saved SVG's left half is {at(width // 4, height // 2)}"
        assert near(at(3 * width // 4, height // 2), BLUE), \
            f"the saved SVG's right half is {at(3 * width // 4, height // 2)}"
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
