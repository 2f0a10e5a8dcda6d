#!/usr/bin/env python3
"""Lists the UI texts that do not fit the width their component gives them.

Every screenshot scene of every group (ui/*/screenshots/scenes/*.json) is laid out by the
group's own shot tool, in the light theme, and each visible text that is elided, cut to
fewer lines, or wider than its box on one line is listed once per item and width. With
--font, the same is done with each family in place of the theme's UI font, so families
can be compared on the same texts: fewest cut first, then fewest of the elidable texts
that fit with less than 5 % to spare.

Usage: text_fit.py <build folder> [--font FAMILY]...
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

# The shot tool that links each group's QML module.
TOOLS = {
    "advanced": "ui/advanced/advancedshot",
    "common": "tools/uishot/uishot",
    "export": "ui/export/exportshot",
    "panels": "ui/panels/panelshot",
    "preview": "ui/preview/previewshot",
    "settings": "ui/settings/settingsshot",
    "smartnest": "ui/smartnest/smartnestshot",
    "smartselect": "ui/smartselect/smartselectshot",
    "textviews": "ui/textviews/textviewsshot",
    "wizard": "ui/wizard/wizardshot",
    "wizard_steps": "ui/wizard_steps/wizardstepsshot",
}


NEAR = 0.95


def cut_texts(build, source, family, scratch):
    """({(item, width, text): (needed, scene)} of the cut texts, the same of the elidable
    texts that fit) over every scene with `family` (None: the theme's)."""
    found, fitting = {}, {}
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QT_QUICK_BACKEND="software")
    for group, tool in sorted(TOOLS.items()):
        program = os.path.join(build, tool)
        for scene in sorted(glob.glob(os.path.join(source, "ui", group, "screenshots", "scenes", "*.json"))):
            command = [program, "--states", scene, "--out", scratch, "--theme", "light", "--cut-texts",
                       "--fitting-texts"]
            if family:
                command += ["--ui-font", family]
            run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
            if run.returncode != 0:
                sys.exit(f"{tool} failed on {scene}:\n{run.stderr}")
            for line in run.stdout.splitlines():
                if not line.startswith(("CUT\t", "FIT\t")):
                    continue
                kind, where, item, sizes, text = line.split("\t", 4)
                needed, width = sizes.split(" in ")
                into = found if kind == "CUT" else fitting
                into.setdefault((item, int(width), text), (int(needed), f"{group}/{where}"))
    return found, {k: v for k, v in fitting.items() if k not in found}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--font", action="append", default=[])
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    args = parser.parse_args()
    # The pictures are a by-product; several runs may go at once.
    scratch = tempfile.mkdtemp(prefix="text_fit_", dir=args.build)
    totals = []
    try:
        report(args, scratch, totals)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if len(totals) > 1:
        print("== families: cut, nearly cut")
        for cut, nearly, name in sorted(totals):
            print(f"  {name}: {cut}, {nearly}")


def report(args, scratch, totals):
    for family in args.font or [None]:
        found, fitting = cut_texts(args.build, args.source, family, scratch)
        # A text as wide as its own natural width is sized to it, not given a width.
        near = {k: v for k, v in fitting.items() if NEAR * k[1] <= v[0] < k[1]}
        name = family or "the theme's UI font"
        print(f"== {name}: texts that do not fit")
        for (item, width, text), (needed, where) in sorted(found.items()):
            print(f"  {item}: \"{text}\" needs {needed} px in {width} px ({where})")
        print(f"== {name}: elidable texts that fit with less than {round((1 - NEAR) * 100)} % to spare")
        for (item, width, text), (needed, where) in sorted(near.items()):
            print(f"  {item}: \"{text}\" needs {needed} px in {width} px ({where})")
        totals.append((len(found), len(near), name))


if __name__ == "__main__":
    main()
