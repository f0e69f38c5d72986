#!/usr/bin/env python3
"""Checks the tracker's figure measures, categories and polygon gap scores written by a test.

Usage: figure_measures.py CASES. Each line of CASES is one case and its answer from the library:
  width|height|area SCALE FRAMEWIDTH HORIZON(or -) : x0 y0 x1 y1 ... = value
  category W H FILL = human vehicle small other type
  gap LIMIT : A points : B points = score near
Measures use a flat ground of SCALE virtual units a metre (virtual v = (p * 16384 + w // 2) // w)
with an optional horizontal horizon at y = HORIZON (virtual units). Prints "ok" when all hold."""
import math
import sys

errors = []


def virt(p, w):
    return (p * 16384 + w // 2) // w


def pts(text):
    v = [int(t) for t in text.split()]
    return list(zip(v[0::2], v[1::2]))


def close(a, b, tol=1e-4):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= tol * max(1.0, abs(b))


def extremes(points, key):
    lo = hi = 0
    for i, p in enumerate(points):
        if key(p) < key(points[lo]):
            lo = i
        if key(p) > key(points[hi]):
            hi = i
    return points[lo], points[hi]


def measure(kind, scale, w, horizon, points):
    v = [(virt(x, w), virt(y, w)) for x, y in points]
    if kind == 'area':
        g = [(x / scale, y / scale) for x, y in v]
        s = sum(g[i][0] * g[(i + 1) % len(g)][1] - g[(i + 1) % len(g)][0] * g[i][1] for i in range(len(g)))
        return abs(s) / 2
    if kind == 'width':
        a, b = extremes(v, lambda p: p[0])
        if horizon is None:
            return math.hypot(a[0] - b[0], a[1] - b[1]) / scale
        f, k = (b, a) if abs(b[1] - horizon) > abs(a[1] - horizon) else (a, b)
        return abs(k[0] - f[0]) / scale
    if horizon is None:
        return 0.0
    top, foot = extremes(v, lambda p: p[1])
    return (foot[1] - top[1]) / scale


def trapezoid(x, a, b, c, d):
    if x < a or x > d:
        return 0.0
    if b <= x <= c:
        return 1.0
    if x < b:
        return (x - a) / (b - a)
    return (d - x) / (d - c)


def degrees(w, h):
    hh = 0.0 if abs(w) < 1e-6 else min(trapezoid(h, .5, 1.2, 2.3, 2.9), trapezoid(w, .1, .3, 1, 1.5),
                                       trapezoid(h / w, 1, 1.5, 3, 10))
    vv = min(trapezoid(h, .8, 2, 80, 85), trapezoid(w, 1.5, 2, 8, 15))
    ss = min(trapezoid(h, -2, -1, .5, 1.2), trapezoid(w, -1, -.5, 1, 1.2))
    return (min(hh, 1 - vv, 1 - ss), min(vv, 1 - hh, 1 - ss), min(ss, 1 - hh, 1 - vv),
            min(1 - hh, 1 - vv, 1 - ss) ** 4)


def category(w, h, fill):
    hu, ve, sm, ot = degrees(w, h)
    if hu >= max(ve, sm, ot):
        return 2
    if ve >= max(hu, sm, ot):
        return 2 if w <= 4 and h <= 4 and fill < 0.4 else 3
    if sm >= max(hu, ve, ot):
        return 4
    return 1


def seg_d2(x1, y1, x2, y2, px, py):
    ux, uy = x2 - x1, y2 - y1
    if ux == 0 and uy == 0:
        return (px - x1) ** 2 + (py - y1) ** 2
    h = ux * (px - x1) + uy * (py - y1)
    l = ux * (x2 - px) + uy * (y2 - py)
    if h < 0 and l > 0:
        return (px - x1) ** 2 + (py - y1) ** 2
    if h >= 1 and l < 0:
        return (px - x2) ** 2 + (py - y2) ** 2
    k = ux * (py - y1) - uy * (px - x1)
    return k * k // (ux * ux + uy * uy)


def contains(poly, p):
    inside = False
    q = poly[-1]
    for r in poly:
        if min(r[1], q[1]) <= p[1] < max(r[1], q[1]):
            dy = q[1] - r[1]
            lhs = (p[0] - r[0]) * dy
            rhs = (q[0] - r[0]) * (p[1] - r[1])
            if (dy > 0 and lhs < rhs) or (dy < 0 and rhs < lhs):
                inside = not inside
        q = r
    return inside


def box(poly):
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def gap(limit, a, b):
    la, ta, ra, ba = box(a)
    lb, tb, rb, bb = box(b)
    gx = max(0, abs((la + ra) // 2 - (lb + rb) // 2) - (ra - la) // 2 - (rb - lb) // 2)
    gy = max(0, abs((ta + ba) // 2 - (tb + bb) // 2) - (ba - ta) // 2 - (bb - tb) // 2)
    g = gx * gx + gy * gy
    if g > limit:
        return g * 256, 0
    if any(contains(b, p) for p in a) or any(contains(a, p) for p in b):
        d = 0
    else:
        d = min(min(seg_d2(*e[j], *e[(j + 1) % len(e)], *p) for j in range(len(e)) for p in v)
                for v, e in ((a, b), (b, a)))
    near = 1 if d < limit else 0
    if d > 0:
        return d, near
    ca = (sum(p[0] for p in a) // len(a), sum(p[1] for p in a) // len(a))
    cb = (sum(p[0] for p in b) // len(b), sum(p[1] for p in b) // len(b))
    c = (ca[0] - cb[0]) ** 2 + (ca[1] - cb[1]) ** 2
    return (-2147483648 if c == 0 else trunc_div(-2147483648, c)), near


for line in open(sys.argv[1]):
    line = line.strip()
    if not line:
        continue
    head, answer = line.split(' = ')
    kind = head.split()[0]
    if kind in ('width', 'height', 'area'):
        setting, points = head.split(' : ')
        _, scale, w, horizon = setting.split()
        want = measure(kind, float(scale), int(w), None if horizon == '-' else float(horizon), pts(points))
        if not close(float(answer), want):
            errors.append('%s: %s, want %r' % (line, answer, want))
    elif kind == 'category':
        _, w, h, fill = head.split()
        got = [float(t) for t in answer.split()]
        want = list(degrees(float(w), float(h))) + [category(float(w), float(h), float(fill))]
        if not all(close(g, x) for g, x in zip(got[:4], want[:4])) or int(got[4]) != want[4]:
            errors.append('%s: want %r' % (line, want))
    else:
        setting, a, b = head.split(' : ')
        want = gap(int(setting.split()[1]), pts(a), pts(b))
        if tuple(int(t) for t in answer.split()) != want:
            errors.append('%s: want %r' % (line, want))
print('\n'.join(errors) if errors else 'ok')
sys.exit(1 if errors else 0)
