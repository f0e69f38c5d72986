#!/usr/bin/env python3
"""8-connected labelling of the pixels equal to 255 in a raw 8-bit image, written without the
library's fill: union-find over the raster, regions listed in the order of their first pixel.

Usage: label8.py RAW WIDTH HEIGHT; prints one line per region: "count minx miny maxx maxy"."""
import sys

data = open(sys.argv[1], 'rb').read()
w, h = int(sys.argv[2]), int(sys.argv[3])
assert len(data) == w * h
parent = {}


def find(a):
    while parent[a] != a:
        parent[a] = parent[parent[a]]
        a = parent[a]
    return a


def union(a, b):
    ra, rb = find(a), find(b)
    if ra != rb:
        parent[max(ra, rb)] = min(ra, rb)


for y in range(h):
    for x in range(w):
        if data[y * w + x] != 255:
            continue
        i = y * w + x
        parent[i] = i
        for dx, dy in ((-1, -1), (0, -1), (1, -1), (-1, 0)):
            nx, ny = x + dx, y + dy
            if 0 <= nx < w and 0 <= ny < h and data[ny * w + nx] == 255:
                union(i, ny * w + nx)
regions = {}
for i in sorted(parent):
    r = find(i)
    x, y = i % w, i // w
    if r not in regions:
        regions[r] = [0, x, y, x, y]
    reg = regions[r]
    reg[0] += 1
    reg[1], reg[2] = min(reg[1], x), min(reg[2], y)
    reg[3], reg[4] = max(reg[3], x), max(reg[4], y)
for r in sorted(regions):
    print(*regions[r])
