#!/usr/bin/env python3
"""Reference forms of the 1.x image conversions, straight from their formulas, for the tests.

usage: convert_reference.py OP WIDTH HEIGHT IN OUT
  yuyv-block   YUYV rows -> 4:2:0 block samples (row-major macroblocks)
  block-yuv|block-rgb|block-yuyv|block-uyvy|block-gray   block samples -> rows of that format
               (four-byte formats get 0 in the byte the library leaves unwritten)
  gray-2|gray-4|gray-8|gray-16   gray rows reduced by that factor
  serial       a saved serial form -> its format, sizes and packed rows (format 0 as 0/1 bytes)
"""
import struct
import sys


def clamp(v):
    return max(0, min(255, v))


def yuyv_block(w, h, src):
    out = bytearray()
    row = lambda y: src[y * w * 2:(y + 1) * w * 2]
    for by in range(h // 16):
        for bx in range(w // 16):
            ys = [[0] * 64 for _ in range(4)]
            for y in range(16):
                r = row(by * 16 + y)
                for x in range(16):
                    ys[(y // 8) * 2 + x // 8][(y % 8) * 8 + x % 8] = r[(bx * 16 + x) * 2]
            u, v = [], []
            for i in range(8):
                a, b = row(by * 16 + 2 * i), row(by * 16 + 2 * i + 1)
                for j in range(8):
                    s = (bx * 8 + j) * 4
                    u.append((a[s + 1] + b[s + 1] + 1) >> 1)
                    v.append((a[s + 3] + b[s + 3] + 1) >> 1)
            for blk in ys:
                out += bytes(blk)
            out += bytes(u) + bytes(v)
    return bytes(out)


def planes(blk):
    Y = [[blk[((y // 8) * 2 + x // 8) * 64 + (y % 8) * 8 + x % 8] for x in range(16)] for y in range(16)]
    cu, cv = blk[256:320], blk[320:384]
    U = [[cu[(y // 2) * 8 + x // 2] for x in range(16)] for y in range(16)]
    V = [[cv[(y // 2) * 8 + x // 2] for x in range(16)] for y in range(16)]
    return Y, U, V, cu, cv


def interpolate(c, P):
    for y in range(1, 15):
        for x in range(1, 15):
            ny, nx = y // 2, x // 2
            oy = ny + 1 if y % 2 else ny - 1
            ox = nx + 1 if x % 2 else nx - 1
            P[y][x] = (9 * c[ny * 8 + nx] + 3 * c[ny * 8 + ox] + 3 * c[oy * 8 + nx] + c[oy * 8 + ox] + 8) >> 4


def smooth(P):
    for r in (1, 3, 5):
        for x in range(16):
            P[r][x] = (3 * P[r][x] + P[r + 1][x] + 2) >> 2
            P[r + 1][x] = (3 * P[r + 1][x] + P[r][x] + 2) >> 2


def block_to(fmt, w, h, src):
    bpp = {'gray': 1, 'yuv': 4, 'rgb': 4, 'yuyv': 2, 'uyvy': 2}[fmt]
    out = bytearray(w * h * bpp)
    mbw = w // 16
    for n in range(len(src) // 384):
        by, bx = divmod(n, mbw)
        Y, U, V, cu, cv = planes(src[n * 384:(n + 1) * 384])
        if fmt == 'rgb':
            interpolate(cu, U)
            interpolate(cv, V)
        if fmt in ('yuyv', 'uyvy'):
            smooth(U)
            smooth(V)
        for y in range(16):
            for x in range(16):
                o = ((by * 16 + y) * w + bx * 16 + x) * bpp
                yy, u, v = Y[y][x], U[y][x], V[y][x]
                if fmt == 'gray':
                    out[o] = yy
                elif fmt == 'yuv':
                    out[o:o + 3] = bytes((yy, u, v))
                elif fmt == 'rgb':
                    r = clamp((256 * yy + 359 * v - 45952) >> 8)
                    g = clamp((256 * yy - 88 * u - 183 * v + 34688) >> 8)
                    b = clamp((256 * yy + 454 * u - 58112) >> 8)
                    out[o:o + 3] = bytes((b, g, r))
                elif x % 2 == 0:
                    y1 = Y[y][x + 1]
                    out[o:o + 4] = bytes((yy, u, y1, v) if fmt == 'yuyv' else (u, yy, v, y1))
    return bytes(out)


def reduce(f, w, h, src):
    out = bytearray()
    for ty in range(h // f):
        for tx in range(w // f):
            s = sum(src[(ty * f + y) * w + tx * f + x] for y in range(f) for x in range(f))
            out.append((s + f * f // 2) // (f * f))
    return bytes(out)


def serial(src):
    words = struct.unpack_from('<8I', src)
    assert words[0] == 1 and words[1] == len(src)
    fmt, dx, dy = words[4], words[5], words[6]
    size = [1, 1, 4, 4, 4, 4, 1, 4, 384][fmt]
    body = src[32:]
    if fmt == 0:
        rows = bytes((body[(i // 16) * 2 + (i % 16) // 8] >> (i % 8)) & 1 for i in range(dx * dy))
    else:
        rows = body[:dx * dy * size]
    return struct.pack('<3i', fmt, dx, dy) + rows


def main():
    op, w, h, src_path, out_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    src = open(src_path, 'rb').read()
    if op == 'yuyv-block':
        out = yuyv_block(w, h, src)
    elif op.startswith('block-'):
        out = block_to(op[6:], w, h, src)
    elif op.startswith('gray-'):
        out = reduce(int(op[5:]), w, h, src)
    elif op == 'serial':
        out = serial(src)
    else:
        sys.exit('unknown op ' + op)
    open(out_path, 'wb').write(out)


if __name__ == '__main__':
    main()
