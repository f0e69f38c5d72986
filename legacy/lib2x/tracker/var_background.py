#!/usr/bin/env python3
"""Recomputes the varying background model's fixed-point steps on frames a test wrote.

Usage: var_background.py INPUT. INPUT holds little-endian int32 values: dx, dy, max radius,
frame count, threshold_sq, var_factor, mean weight, slow mean weight, var weight, filter weight,
filter threshold, update period; then per frame its time (int64) and dx*dy pixels (bytes); then
the library's answers: per frame the foreground (dx*dy bytes, 0 or 1), and after the last frame
the means and the variances (dx*dy uint32 each). One slice: the variance maximum covers the
whole image every frame. Prints "ok" when every value agrees."""
import math
import struct
import sys

data = open(sys.argv[1], 'rb').read()
at = 0


def take(fmt):
    global at
    v = struct.unpack_from('<' + fmt, data, at)
    at += struct.calcsize('<' + fmt)
    return v


dx, dy, radius, frames, tsq, vfactor, mw, smw, vw, fw, fth, period = take('12i')
n = dx * dy
inputs = []
for _ in range(frames):
    (t,) = take('q')
    inputs.append((t, list(take('%dB' % n))))
answers = [list(take('%dB' % n)) for _ in range(frames)]
want_mean = list(take('%dI' % n))
want_var = list(take('%dI' % n))
M32 = 0xFFFFFFFF


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


T = int(f32(f32(math.sqrt(f32(float(tsq // 32768)))) * 8388608.0))


def line_max(vals, r):
    m = len(vals)
    out = [0] * m
    for k in range(m):
        if k <= r:
            lo, hi = 0, 2 * r
        elif k >= m - r - 1:
            lo, hi = m - 2 * r - 1, m - 1
        else:
            lo, hi = k - r, k + r
        out[k] = max(vals[lo:hi + 1])
    return out


filt = [0] * n
mean = [0] * n
var = [0] * n
last_frame = 0
last_update = 0
errors = []
for index, (t, px) in enumerate(inputs):
    fg = [0] * n
    if last_frame == 0:
        mean = [p << 23 for p in px]
        filt = [p << 7 for p in px]
        last_frame = last_update = t
    else:
        last_frame = t
        if t - last_update >= period:
            last_update = t
            for i, p in enumerate(px):
                f = ((p * fw + filt[i] * 256) * 128 - filt[i] * fw) >> 15
                filt[i] = f
                d = f - p * 128
                k = (mw >> 11) if abs(d) < fth else (smw >> 11)
                m = (mean[i] + k * (p * 8 - (mean[i] >> 20))) & M32
                mean[i] = m
                e = p - (m >> 23)
                var[i] = ((((e * e * vw) >> 16) & M32) + (((var[i] * (2 ** 31 - vw)) >> 31) & M32)) & M32
        v = var
        if radius:
            rows = [line_max(var[y * dx:(y + 1) * dx], radius) for y in range(dy)]
            cols = [line_max([rows[y][x] for y in range(dy)], radius) for x in range(dx)]
            v = [cols[x][y] for y in range(dy) for x in range(dx)]
        for i, p in enumerate(px):
            g = abs((p << 23) - mean[i])
            fg[i] = 1 if g > T and (g >> 18) * (g >> 17) > (vfactor >> 18) * (v[i] >> 13) else 0
        for x in range(dx):
            fg[x] = fg[(dy - 1) * dx + x] = 0
        for y in range(dy):
            fg[y * dx] = fg[y * dx + dx - 1] = 0
        seq = fg[:]
        fg = [seq[i] if 0 < i < n - 1 and seq[i - 1] and seq[i + 1] else 0 for i in range(n)]
    if fg != answers[index]:
        errors.append('frame %d: %d foreground pixels differ' % (index, sum(a != b for a, b in zip(fg, answers[index]))))
if mean != want_mean:
    errors.append('means differ')
if var != want_var:
    errors.append('variances differ')
print('\n'.join(errors) if errors else 'ok')
sys.exit(1 if errors else 0)
