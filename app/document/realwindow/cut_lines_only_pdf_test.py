"""A PDF whose page holds only its own cut line, dropped on the window while a PNG is
open: the program refuses it with the plain reason (its page prints nothing) and the
PNG stays open, ready for its next step.

Usage: cut_lines_only_pdf_test.py <kestraline program> <realwindow folder>
"""
import os
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
from realwindow import RealWindow  # noqa: E402
from steps import pdf_bytes, red_badge_png  # noqa: E402
from xdnd_source import DragSource  # noqa: E402

REFUSAL = "\u201ccut line.pdf\u201d couldn't be opened (its page has no printed artwork)."


def cut_line_pdf(path):
    """A 200 pt page with one rectangle stroked in the CutContour spot colour."""
    content = b"/CS0 CS 1 SCN 1 w 20 20 160 160 re S"
    with open(path, "wb") as f:
        f.write(pdf_bytes([
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /ColorSpace << /CS0 5 0 R >> >>"
            b" /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"[/Separation /CutContour /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0 0]"
            b" /N 1 >>]",
        ]))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        badge = os.path.join(folder, "badge.png")
        red_badge_png(badge)
        pdf = os.path.join(folder, "cut line.pdf")
        cut_line_pdf(pdf)
        with RealWindow(program, args=[badge]) as w:
            try:
                w.wait_item(name="badge.png", role="statictext", timeout=60)
                w.wait_item(name="Next", role="button", enabled=True, timeout=60)
                with DragSource(w.display, pdf) as source:
                    w.drag(source.centre, (740, 470), steps=20)
                    verdict = source.wait(30)
                assert verdict == 0, f"the window did not take the dropped file (verdict {verdict})"
                said = set()

                def refused():
                    seen = {i.name for i in w.items() if "cut line.pdf" in i.name}
                    said.update(seen)
                    return REFUSAL in seen
                try:
                    w.wait_until(refused, 30, "the refusal")
                except Exception:
                    raise AssertionError(f"the refusal reads {sorted(said)}")
                w.wait_item(name="badge.png", role="statictext", timeout=10)
                w.click(w.wait_item(name="Next", role="button", enabled=True, stable=0.5))
                w.wait_item(name="Print & Cut Sticker", role="pagetab", timeout=30)
                w.close_window()
                if w.wait_exit(60) != 0:
                    raise AssertionError("the program did not end cleanly")
            except Exception:
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
