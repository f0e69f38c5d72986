#!/usr/bin/env python3
"""Reference forms of the 1.x image conversions, straight from their formulas, for the tests.

usage: convert_reference.py OP WIDTH HEIGHT IN OUT
  yuyv-block   YUYV rows -> 4:2:0 block samples (row-major macroblocks)
  block-yuv|block-rgb|block-yuyv|block-uyvy|block-gray   block samples -> rows of that format
               (four-byte formats get 0 in the byte the library leaves unwritten)
  gray-2|gray-4|gray-8|gray-16   gray rows reduced by that factor
  samples-K    rows of four-byte samples (WIDTH in samples) reduced by 2^K: each target sample the
               truncated mean, byte by byte, of the 2^K x 2^K samples it covers
  samples-walk the halvings by 2, 4 and 8 each made from the one before, then the direct
               reductions by 4 and 8, one after the other
  pair-F-T     rows of pixel format F -> rows of format T (formats 0-8 by number), through the
               intermediate formats of the conversion matrix; bytes the library leaves unwritten are 0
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


def samples(k, w, h, src):
    f = 1 << k
    out = bytearray()
    for ty in range(h // f):
        for tx in range(w // f):
            for c in range(4):
                s = sum(src[((ty * f + y) * w + tx * f + x) * 4 + c] for y in range(f) for x in range(f))
                out.append(s // (f * f))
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


# Images as lists of pixels (row-major): format 0/1 an int, RGB a (B, G, R), YUV a (Y, U, V).
def unpack(fmt, w, h, src):
    if fmt in (0, 1, 6):
        return list(src[:w * h])
    if fmt in (2, 3):
        return [tuple(src[4 * i:4 * i + 3]) for i in range(w * h)]
    if fmt == 7:
        return src
    raise ValueError(fmt)


def pack(fmt, w, h, px):
    if fmt in (0, 1):
        return bytes(px)
    return b''.join(bytes(p) + b'\0' for p in px)


def luma(b, g, r):
    return (77 * r + 150 * g + 29 * b) >> 8


def packed_to_yuv(second_from_first, off_y, off_c, w, h, src):
    out = []
    n = w // 2
    for y in range(h):
        row = src[y * w * 2:(y + 1) * w * 2]
        s = [row[4 * k:4 * k + 4] for k in range(n)]
        Y = [s[k // 2][off_y + 2 * (k % 2)] for k in range(w)]
        C = [[s[k // 2][off_c + 2 * c] for c in range(2)] for k in range(w)]
        for k in range(n - 1):
            for c in range(2):
                c0, c1 = s[k][off_c + 2 * c], s[k + 1][off_c + 2 * c]
                first = (3 * c0 + c1 + 2) >> 2
                C[2 * k + 1][c] = first
                C[2 * k + 2][c] = ((first if second_from_first else c0) + 3 * c1 + 2) >> 2
        out += [(Y[k], C[k][0], C[k][1]) for k in range(w)]
    return out


def yuv_to_packed(yuyv, w, h, px):
    out = bytearray()
    for y in range(h):
        for j in range(w // 2):
            a, b = px[y * w + 2 * j], px[y * w + 2 * j + 1]
            u, v = (a[1] + b[1] + 1) >> 1, (a[2] + b[2] + 1) >> 1
            out += bytes((a[0], u, b[0], v) if yuyv else (u, a[0], v, b[0]))
    return bytes(out)


def yuv_to_block(w, h, px):
    out = bytearray()
    for by in range(h // 16):
        for bx in range(w // 16):
            p = lambda x, y: px[(by * 16 + y) * w + bx * 16 + x]
            for q in range(4):
                out += bytes(p((q % 2) * 8 + i % 8, (q // 2) * 8 + i // 8)[0] for i in range(64))
            for c in (1, 2):
                out += bytes((p(2 * j, 2 * i)[c] + p(2 * j + 1, 2 * i)[c] + p(2 * j, 2 * i + 1)[c] +
                              p(2 * j + 1, 2 * i + 1)[c] + 2) >> 2 for i in range(8) for j in range(8))
    return bytes(out)


def pair(f, t, w, h, src):
    """The conversion of format f rows into format t rows by the route of the matrix."""
    if f == 8:
        if t == 0:
            raise ValueError('not offered')
        return block_to({1: 'gray', 2: 'rgb', 3: 'yuv', 4: 'yuyv', 5: 'uyvy'}[t], w, h, src)
    if f == 4 and t == 8:
        return yuyv_block(w, h, src)
    if f in (4, 5):
        if t == 9 - f:
            return bytes(src[i ^ 1] for i in range(len(src)))
        if t == 1:
            return bytes(src[2 * i + (f - 4)] for i in range(w * h))
        px = packed_to_yuv(f == 5, 0 if f == 4 else 1, 1 if f == 4 else 0, w, h, src)
        return convert_pixels(3, t, w, h, px)
    return convert_pixels(f, t, w, h, unpack(f, w, h, src))


def bayer_rgb(w, h, src):
    out = [(0, 0, 0)] * (w * h)
    p = lambda x, y: src[y * w + x]
    for y in range(1, h - 1):
        for x in range(1, w - 1):
            l, r, a, b = p(x - 1, y), p(x + 1, y), p(x, y - 1), p(x, y + 1)
            cross = (l + r + a + b) >> 2
            diag = (p(x - 1, y - 1) + p(x + 1, y - 1) + p(x - 1, y + 1) + p(x + 1, y + 1)) >> 2
            own = p(x, y)
            if y % 2 == 0 and x % 2 == 0:    # green on a G R row
                R, G, B = (l + r) >> 1, own, (a + b) >> 1
            elif y % 2 == 0:                 # red
                R, G, B = own, cross, diag
            elif x % 2 == 0:                 # blue
                R, G, B = diag, cross, own
            else:                            # green on a B G row
                R, G, B = (a + b) >> 1, own, (l + r) >> 1
            out[y * w + x] = (B, G, R)
    return out


def bayer_yuyv(w, h, src):
    """RGB Bayer rows (G R / B G) -> YUYV rows, four pixels at a time; a width of 4n + 2 ends with
    one colour over its last two columns."""
    out = bytearray()
    yuv = lambda r, g, b: (clamp((77 * r + 150 * g + 29 * b) >> 8), clamp(((128 * b - 43 * r - 85 * g) >> 8) + 128),
                           clamp(((128 * r - 107 * g - 21 * b) >> 8) + 128))
    main = w - 2 if w % 4 == 2 else w
    groups = main // 4
    for y in range(h):
        c = src[y * w:(y + 1) * w]
        up = src[(1 if y == 0 else y - 1) * w:][:w]
        down = src[(h - 2 if y == h - 1 else y + 1) * w:][:w]
        va = lambda x: (up[x] + down[x] + 1) >> 1
        gr = y % 2 == 0
        for g in range(groups):
            x = 4 * g
            if g == 0 or g == groups - 1:
                c0, c1, c2, c3 = c[x:x + 4]
                v = [va(x + k) for k in range(4)]
                if gr:
                    px = [(c1, c0, v[0]), (c1, (c0 + c2 + 2 * v[1]) >> 2, (v[0] + v[2]) >> 1),
                          ((c1 + c3) >> 1, c2, v[2]), (c3, v[3], v[2])]
                else:
                    px = [(v[1], v[0], c0), (v[1], c1, (c0 + c2) >> 1),
                          ((v[1] + v[3]) >> 1, (c1 + c3 + 2 * v[2]) >> 2, c2), (v[3], c3, c2)]
                for a, b in ((px[0], px[1]), (px[2], px[3])):
                    ya, yb = yuv(*a), yuv(*b)
                    out += bytes((ya[0], ya[1], yb[0], yb[2]))
                continue
            px = []
            for k in range(4):
                i = x + k
                l, r = c[i - 1], c[i + 1]
                if gr and k % 2 == 0:      # green on a G R row
                    px.append(((l + r + 1) >> 1, c[i], va(i)))
                elif gr:                   # red
                    px.append((c[i], (l + r + 2 * va(i) + 2) >> 2, (va(i - 1) + va(i + 1) + 1) >> 1))
                elif k % 2 == 0:           # blue
                    px.append(((va(i - 1) + va(i + 1) + 1) >> 1, (l + r + 2 * va(i) + 2) >> 2, c[i]))
                else:                      # green on a B G row
                    px.append((va(i), c[i], (l + r + 1) >> 1))
            for a, b in ((px[0], px[1]), (px[2], px[3])):
                ya, yb = yuv(*a), yuv(*b)
                out += bytes((ya[0], (ya[1] + yb[1] + 1) >> 1, yb[0], (ya[2] + yb[2] + 1) >> 1))
        if main != w:
            x = w - 2
            rgb = (c[x + 1], c[x], va(x)) if gr else (va(x + 1), c[x + 1], c[x])
            t = yuv(*rgb)
            out += bytes((t[0], t[1], t[0], t[2]))
    return bytes(out)


def bayer_blocks(t, w, h, src):
    """YUV Bayer blocks (Ytl, Ybr, U, V) to gray (1), RGB (2) or YUV (3) pixels; unwritten ones 0."""
    bw, bh = w // 2, h // 2
    B = lambda i, j: src[(j * bw + i) * 4:(j * bw + i) * 4 + 4]
    zero = 0 if t == 1 else (0, 0, 0)
    out = [zero] * (w * h)
    rnd = 2 if t == 3 else 0
    tr = lambda i, j: (B(i, j)[0] + B(i, j)[1] + B(i + 1, j)[0] + B(i, j - 1)[1] + rnd) >> 2
    bl = lambda i, j: (B(i, j)[0] + B(i, j)[1] + B(i - 1, j)[1] + B(i, j + 1)[0] + rnd) >> 2
    rgb = lambda y, u, v: (clamp((256 * y + 454 * u - 58112) >> 8), clamp((256 * y - 88 * u - 183 * v + 34688) >> 8),
                           clamp((256 * y + 359 * v - 45952) >> 8))
    for j in range(bh):
        for i in range(bw):
            o = B(i, j)
            border = i == 0 or j == 0 or i == bw - 1 or j == bh - 1
            at = lambda dx, dy: (j * 2 + dy) * w + i * 2 + dx
            if border:
                if t == 2:
                    for dy in (0, 1):
                        for dx in (0, 1):
                            out[at(dx, dy)] = rgb(o[dy], o[2], o[3])
                continue
            lum = {(0, 0): o[0], (1, 0): tr(i, j), (0, 1): bl(i, j), (1, 1): o[1]}
            if t == 1:
                for k, v in lum.items():
                    out[at(*k)] = v
            elif t == 3:
                for (dx, dy), y in lum.items():
                    sx, sy = (1 if dx else -1), (1 if dy else -1)
                    c = [(9 * o[n] + 3 * B(i + sx, j)[n] + 3 * B(i, j + sy)[n] + B(i + sx, j + sy)[n] + 8) >> 4 for n in (2, 3)]
                    out[at(dx, dy)] = (y, c[0], c[1])
            else:
                U = lambda dx, dy: B(i + dx, j + dy)[2]
                V = lambda dx, dy: B(i + dx, j + dy)[3]
                out[at(0, 0)] = rgb(o[0], (U(-1, 0) + o[2]) >> 1, (o[3] + V(0, -1)) >> 1)
                out[at(1, 0)] = rgb(lum[(1, 0)], o[2], (o[3] + V(1, 0) + V(0, -1) + V(1, -1)) >> 2)
                out[at(0, 1)] = rgb(lum[(0, 1)], (o[2] + U(-1, 0) + U(0, 1) + U(-1, 1)) >> 2, o[3])
                out[at(1, 1)] = rgb(o[1], (o[2] + U(0, 1)) >> 1, (o[3] + V(1, 0)) >> 1)
    return out


def convert_pixels(f, t, w, h, px):
    if f == 7:
        if t in (1, 2):
            return pack(t, w, h, bayer_blocks(t, w, h, px))
        return convert_pixels(3, t, w, h, bayer_blocks(3, w, h, px))
    if f == 6 and t == 2:
        return pack(2, w, h, bayer_rgb(w, h, px))
    if f == 6 and t == 4:
        return bayer_yuyv(w, h, bytes(px))
    if f == t:
        return pack(f, w, h, px)
    if f == 0 and t in (1, 2):
        return convert_pixels(1, t, w, h, [(256 - v) % 256 for v in px])
    if f == 1:
        if t == 0:
            return bytes(int(v != 0) for v in px)
        if t == 2:
            return pack(2, w, h, [(v, v, v) for v in px])
        return convert_pixels(3, t, w, h, [(v, 128, 128) for v in px])
    if f == 2:
        if t == 1:
            return bytes(luma(*p) for p in px)
        yuv = [(luma(b, g, r), ((128 * b - 43 * r - 85 * g) >> 8) + 128, ((128 * r - 107 * g - 21 * b) >> 8) + 128)
               for b, g, r in px]
        return convert_pixels(3, t, w, h, yuv)
    if f == 3:
        if t == 1:
            return bytes(p[0] for p in px)
        if t == 2:
            return pack(2, w, h, [(clamp((256 * y + 454 * u - 58112) >> 8), clamp((256 * y - 88 * u - 183 * v + 34688) >> 8),
                                   clamp((256 * y + 359 * v - 45952) >> 8)) for y, u, v in px])
        if t in (4, 5):
            return yuv_to_packed(t == 4, w, h, px)
        if t == 8:
            return yuv_to_block(w, h, px)
    raise ValueError('not offered')


def main():
    op, w, h, src_path, out_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    src = open(src_path, 'rb').read()
    if op == 'yuyv-block':
        out = yuyv_block(w, h, src)
    elif op.startswith('block-'):
        out = block_to(op[6:], w, h, src)
    elif op.startswith('gray-'):
        out = reduce(int(op[5:]), w, h, src)
    elif op == 'samples-walk':
        out, prev = bytearray(), src
        for k in range(3):
            prev = samples(1, w >> k, h >> k, prev)
            out += prev
        for k in range(2, 4):
            out += samples(k, w, h, src)
    elif op.startswith('samples-'):
        out = samples(int(op[8:]), w, h, src)
    elif op.startswith('pair-'):
        f, t = op.split('-')[1:]
        out = pair(int(f), int(t), w, h, src)
    elif op == 'serial':
        out = serial(src)
    else:
        sys.exit('unknown op ' + op)
    open(out_path, 'wb').write(out)


if __name__ == '__main__':
    main()
