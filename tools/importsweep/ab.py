#!/usr/bin/python3
"""Import time of two import_sweep builds over the same files, run in turn.

    tools/importsweep/ab.py OLD NEW [--rounds 5] FILE...

Each round opens every file with OLD, then with NEW (the order swapped every
other round), and sums the import times the tool reports; the min and median
of the sums are printed with their ratio.
"""
import argparse
import statistics
import subprocess
import tempfile


def total_ms(tool, files, out):
    total = 0
    for f in files:
        r = subprocess.run([tool, f, out], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
        head = r.stdout.decode(errors="replace").split("\n", 1)[0].split()
        if len(head) > 1 and head[1].isdigit():
            total += int(head[1])
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    sums = {args.old: [], args.new: []}
    with tempfile.TemporaryDirectory() as scratch:
        out = scratch + "/out"
        for i in range(args.rounds):
            order = [args.old, args.new] if i % 2 == 0 else [args.new, args.old]
            for tool in order:
                sums[tool].append(total_ms(tool, args.files, out))
    for name, tool in (("old", args.old), ("new", args.new)):
        print("%s: min %d ms, median %d ms  %s" % (name, min(sums[tool]), statistics.median(sums[tool]), sums[tool]))
    print("new/old: min %.3f, median %.3f" % (min(sums[args.new]) / max(1, min(sums[args.old])),
                                             statistics.median(sums[args.new]) / max(1, statistics.median(sums[args.old]))))


if __name__ == "__main__":
    main()
