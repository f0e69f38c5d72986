"""Outside reference for the heat path's B-spline: reads "order samples" and then one "x y" line
per control point from stdin, prints one "x y" line per sample, by the Cox-de Boor recursion
written from the textbook definition (open uniform knots, last sample the last point)."""
import sys


def basis(t, i, k, u):
    if k == 1:
        return 1.0 if t[i] <= u < t[i + 1] else 0.0
    value = 0.0
    if t[i + k - 1] != t[i]:
        value += (u - t[i]) / (t[i + k - 1] - t[i]) * basis(t, i, k - 1, u)
    if t[i + k] != t[i + 1]:
        value += (t[i + k] - u) / (t[i + k] - t[i + 1]) * basis(t, i + 1, k - 1, u)
    return value


def main():
    lines = sys.stdin.read().split("\n")
    order, samples = map(int, lines[0].split())
    points = [tuple(map(float, l.split())) for l in lines[1:] if l.strip()]
    n = len(points) - 1
    k = order
    t = [0.0 if i < k else float(i - k + 1) if i <= n else float(n - k + 2) for i in range(n + k + 1)]
    step = (n - k + 2) / (samples - 1)
    u = 0.0
    for _ in range(samples - 1):
        x = sum(basis(t, i, k, u) * points[i][0] for i in range(n + 1))
        y = sum(basis(t, i, k, u) * points[i][1] for i in range(n + 1))
        print(int(x), int(y))
        u += step
    print(int(points[-1][0]), int(points[-1][1]))


main()
