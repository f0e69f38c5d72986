#!/usr/bin/env python3
"""The planes of a UYVY frame and its miniature at power-of-two levels, as rounded k x k means.

Usage: uyvy_planes.py NATIVE W H MINIATURE w h LEVELS OUT. Level L comes from the native frame
below the miniature's level m (log2 of W / w), else from the miniature; it is the rounded mean
(sum + k*k/2) // (k*k) of k x k blocks of that source's plane, k = 2**(L - source level).
Writes, for kinds Y, U, V and each level, the plane's rows."""
import sys


def planes(path, w, h):
    data = open(path, 'rb').read()
    assert len(data) == w * h * 2
    y, u, v = [], [], []
    for r in range(h):
        row = data[r * w * 2:(r + 1) * w * 2]
        y.append([row[i] for i in range(len(row)) if i % 2 == 1])
        u.append([row[4 * j] for j in range(w // 2) for _ in (0, 1)])
        v.append([row[4 * j + 2] for j in range(w // 2) for _ in (0, 1)])
    return y, u, v


def means(plane, k):
    h, w = len(plane) // k, len(plane[0]) // k
    out = bytearray()
    for r in range(h):
        for c in range(w):
            s = sum(plane[r * k + j][c * k + i] for j in range(k) for i in range(k))
            out.append((s + k * k // 2) // (k * k))
    return bytes(out)


native = planes(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
mini = planes(sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
m = (int(sys.argv[2]) // int(sys.argv[5])).bit_length() - 1
out = bytearray()
for kind in range(3):
    for level in range(int(sys.argv[7])):
        source, base = (native, 0) if level < m else (mini, m)
        plane = source[kind]
        out += bytes(b for row in plane for b in row) if level == base else means(plane, 2 ** (level - base))
open(sys.argv[8], 'wb').write(out)
