#!/usr/bin/env python3
"""Reads a 24-bit bitmap with the format's own rules and writes its pixels as top-down RGB bytes.

Usage: bmp_rows.py IN OUT; prints "WIDTH HEIGHT". Fails on a file that does not hold as a bitmap
(wrong sizes, rows not padded to 4 bytes, a short file)."""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
magic, file_size, _, offset = struct.unpack_from('<2sIII', data, 0)
header, width, height, planes, bits, compression, image_size = struct.unpack_from('<IiiHHII', data, 14)
assert magic == b'BM' and file_size == len(data) and offset == 54 and header == 40
assert planes == 1 and bits == 24 and compression == 0
stride = (width * 3 + 3) // 4 * 4
assert image_size == stride * abs(height) and len(data) == offset + image_size
out = bytearray()
rows = range(abs(height) - 1, -1, -1) if height > 0 else range(abs(height))
for y in rows:
    row = data[offset + y * stride:offset + y * stride + width * 3]
    for x in range(width):
        b, g, r = row[3 * x:3 * x + 3]
        out += bytes((r, g, b))
open(sys.argv[2], 'wb').write(out)
print(width, abs(height))
