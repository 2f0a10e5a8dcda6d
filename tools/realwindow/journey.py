"""Steps of a user journey in the real window: each step's wall time, and a screenshot strip.

    journey = Journey("sticker_from_png")
    with journey.step(w, "drop the PNG"):
        ...
    journey.report()

or, step by step, `journey.mark(w, "dropped")` ending each step where the last one ended.
Every step prints its wall time when it ends (a figure to watch, not a limit). When
KL_JOURNEY_SHOTS names a folder, each step ends with a screenshot there, in
<folder>/<journey>/NN-<step>.png, so the strip reads in order. With KL_STALL_HEARTBEAT
set (the stall benchmark sets it), each step's line also says how long the UI thread was
held up at most, how many frames took over 50 ms and the longest frame layout; report()
then names the worst hold-up of the journey.
"""
import contextlib
import os
import re
import shutil
import time


class Journey:
    def __init__(self, name):
        self.name = name
        self.times = []
        self.stalls = []  # (label, figures of RealWindow.stalls) with the heartbeat
        self.last_mark = time.monotonic()
        root = os.environ.get("KL_JOURNEY_SHOTS")
        self.shots = os.path.join(root, name) if root else None
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)
            for old in os.listdir(self.shots):
                if old.endswith(".png"):
                    os.unlink(os.path.join(self.shots, old))

    @contextlib.contextmanager
    def step(self, w, label, shot=True, since=None):
        """since: a time.monotonic() the step began at before the block (the program's launch)."""
        started = time.monotonic() if since is None else since
        output_from = len(w.output()) if w.heartbeat_path else 0
        yield
        ended = time.monotonic()
        seconds = ended - started
        self.times.append((label, seconds))
        line = f"[{self.name}] step {len(self.times):2d} {label}: {seconds:.2f} s"
        if w.heartbeat_path:
            # A hold-up is written once it is over: the tick after it lands at once.
            time.sleep(0.1)
            s = w.stalls(started, ended, output_from)
            self.stalls.append((label, s))
            line += (f"; longest stall {s['stall_ms']:.0f} ms, {s['slow_frames']} frames over 50 ms, "
                     f"longest layout {s['layout_ms']} ms")
        print(line, flush=True)
        if self.shots and shot:
            slug = re.sub(r"[^a-z0-9]+", "_", label.lower()).strip("_")
            shutil.copy(w.screenshot(), os.path.join(self.shots, f"{len(self.times):02d}-{slug}.png"))

    def mark(self, w, label):
        """Ends the step that began where the previous mark (or the journey) did."""
        with self.step(w, label, since=self.last_mark):
            pass
        self.last_mark = time.monotonic()

    def report(self):
        total = sum(s for _, s in self.times)
        print(f"[{self.name}] {len(self.times)} steps in {total:.2f} s", flush=True)
        if self.stalls:
            label, worst = max(self.stalls, key=lambda s: s[1]["stall_ms"])
            print(f"[{self.name}] worst stall {worst['stall_ms']:.0f} ms in \"{label}\"", flush=True)
