"""Outside reference for a figure trajectory crossing a line, written from its definition.

stdin: a first line "x0 y0 x1 y1" (the line, pixels), then one case a line: the centroids
"x y x y ...", oldest first. Prints one result a case: 0 no crossing, 1 "LeftToRight",
2 "RightToLeft".

The side of a centroid s is the sign of d = (s.y - y0)(x1 - x0) + (s.x - x0)(y0 - y1): 2 when
d < 0, 1 when d > 0; a centroid on the line (d = 0) has no side and is passed over. A crossing is
the first step, oldest first, from the last centroid with a side to one with the other side
whose segment meets the line's segment (ends included); the result is the newer side."""
import sys


def orient(a, b, c):
    v = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
    return (v > 0) - (v < 0)


def on_segment(a, b, p):
    return min(a[0], b[0]) <= p[0] <= max(a[0], b[0]) and min(a[1], b[1]) <= p[1] <= max(a[1], b[1])


def meets(p, q, a, b):
    o1, o2, o3, o4 = orient(p, q, a), orient(p, q, b), orient(a, b, p), orient(a, b, q)
    if o1 != o2 and o3 != o4:
        return True
    return ((o1 == 0 and on_segment(p, q, a)) or (o2 == 0 and on_segment(p, q, b)) or
            (o3 == 0 and on_segment(a, b, p)) or (o4 == 0 and on_segment(a, b, q)))


def crossing(line, points):
    x0, y0, x1, y1 = line
    last = None
    for s in points:
        d = (s[1] - y0) * (x1 - x0) + (s[0] - x0) * (y0 - y1)
        if d == 0:
            continue
        side = 2 if d < 0 else 1
        if last is not None and last[1] != side and meets(last[0], s, (x0, y0), (x1, y1)):
            return side
        last = (s, side)
    return 0


def main():
    rows = [r.split() for r in sys.stdin.read().split("\n") if r.strip()]
    line = tuple(map(int, rows[0]))
    for row in rows[1:]:
        v = list(map(int, row))
        print(crossing(line, list(zip(v[0::2], v[1::2]))))


if __name__ == "__main__":
    main()
