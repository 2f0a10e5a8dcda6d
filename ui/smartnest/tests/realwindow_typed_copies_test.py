"""Copy counts typed from the keyboard in the Varov Azar queue, in the real program.

Two designs of different sizes are queued: the PNG the program was started with, and
a smaller one dropped on the window afterwards. A count of two digits is typed into
each design card's spin box at typing speed; the queue summary must count them whole,
and the nest PDF exported through the program's save dialog must place every copy
(each card once had the keyboard taken away after the first digit, so "25" became 2).

Usage: realwindow_typed_copies_test.py <kestraline program> <realwindow folder>
"""
import os
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from realwindow import RealWindow  # noqa: E402
from steps import red_badge_png, save_through_dialog, settled, to_prepare, write_png  # noqa: E402
from xdnd_source import DragSource  # noqa: E402
from realwindow_nest_test import add_design, cards, check_pdf, nest_length_mm, optimise_until_validated  # noqa: E402

COUNTS = (24, 13)


def type_count(w, index, count):
    spin = settled(w, lambda: cards(w)[index] if len(cards(w)) > index else None)
    w.click_at(spin.cx, spin.cy)
    w.key("ctrl+a")
    w.type_text(str(count))


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        badge = os.path.join(folder, "badge.png")
        red_badge_png(badge)
        dot = os.path.join(folder, "dot.png")
        write_png(dot, 60, 60, lambda x, y: (20, 90, 200, 255) if (x - 30) ** 2 + (y - 30) ** 2 < 700 else (0, 0, 0, 0))
        exported = os.path.join(folder, "typed.pdf")
        with RealWindow(program, args=[badge]) as w:
            try:
                to_prepare(w, "badge.png", "Print & Cut Sticker")
                w.click(w.wait_item(name="Varov Azar", role="button", timeout=60))
                add_design(w, 1)
                w.click(w.wait_item(name="Close Varov Azar", role="button"))
                w.wait_item(name="Make it yours.", role="statictext", timeout=30)
                with DragSource(w.display, dot) as source:
                    w.drag(source.centre, (740, 470), steps=20)
                    verdict = source.wait(30)
                assert verdict == 0, f"the window did not take the dropped file (verdict {verdict})"
                to_prepare(w, "dot.png", "Print & Cut Sticker")
                w.click(w.wait_item(name="Varov Azar", role="button", timeout=60))
                add_design(w, 2)

                total = 1 + 1
                for index, count in enumerate(COUNTS):
                    type_count(w, index, count)
                    total += count - 1
                    summary = f"Production queue: 2 designs \u00b7 {total} copies"
                    try:
                        w.wait_until(lambda: w.find(name=summary, role="statictext"), 20, summary)
                    except Exception:
                        shown = [i.name for i in w.items() if i.name.startswith("Production queue")]
                        raise AssertionError(f"typing {count} into card {index} left the queue at {shown}")

                optimise_until_validated(w)
                length = nest_length_mm(w)
                w.click(w.wait_item(name="Export best layout PDF\u2026", role="button", enabled=True))
                save_through_dialog(w, "Export Varov Azar PDF", exported)
                w.wait_until(lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 30,
                             "the exported nest PDF")
                check_pdf(exported, sum(COUNTS), length)
                w.close_window()
                if w.wait_exit(60) != 0:
                    raise AssertionError("the program did not end cleanly")
            except Exception:
                w.screenshot("failure.png")  # kept in the failed run's folder
                raise
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
