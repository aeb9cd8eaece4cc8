#!/usr/bin/env python3
"""Compares the HTK feature files named line by line in two list files.

Prints the number of files, values and values that differ, and the largest
difference relative to the value, |a - b| / |b| (values below 1e-6 of the
largest magnitude of their component in that file are measured against that
floor), also in units of one single-precision step (2^-23 relative).
Usage: compare_htk.py A.list B.list
"""
import struct
import sys
from array import array


def read_htk(path):
    with open(path, "rb") as f:
        frames, _, size, _ = struct.unpack(">iihh", f.read(12))
        values = array("f")
        values.frombytes(f.read())
    if sys.byteorder == "little":
        values.byteswap()
    return frames, size // 4, values


def main():
    a_list = [l.strip() for l in open(sys.argv[1]) if l.strip()]
    b_list = [l.strip() for l in open(sys.argv[2]) if l.strip()]
    worst = 0.0
    count = differing = 0
    for a_path, b_path in zip(a_list, b_list):
        fa, ca, a = read_htk(a_path)
        fb, cb, b = read_htk(b_path)
        if (fa, ca) != (fb, cb):
            print(f"{a_path}: {fa} x {ca} against {fb} x {cb}")
            sys.exit(1)
        floors = [1e-6 * max(abs(b[r * cb + c]) for r in range(fb)) for c in range(cb)]
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                differing += 1
                worst = max(worst, abs(x - y) / max(abs(y), floors[i % cb], 1e-300))
        count += len(a)
    print(f"HTK: {len(a_list)} files, {count} values, {differing} differ; largest relative "
          f"difference {worst:.3g} ({worst / 2.0**-23:.2f} single-precision steps)")


if __name__ == "__main__":
    main()
