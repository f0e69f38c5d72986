#!/usr/bin/env python3
"""Reference forms of the face networks' arithmetic, straight from their formulas, for the tests.

usage: net_reference.py sigmoid SLOPE OUT
         the 24,000-entry activation table for a 16.16 slope, each step rounded to single
         precision as the library does; OUT gets little-endian int32 values
       net_reference.py evaluate NET IN OUT
         a float evaluation of the "netdata" blob NET on the 8.8 inputs IN (int32 LE);
         OUT gets the outputs as little-endian doubles in [0, 1)
"""
import math
import struct
import sys


def f32(v):
    try:
        return struct.unpack('<f', struct.pack('<f', v))[0]
    except OverflowError:  # beyond single precision: infinity, as the C conversion gives
        return math.copysign(math.inf, v)


def exp(v):
    try:
        return math.exp(v)
    except OverflowError:
        return math.inf


def sigmoid_table(slope):
    slope_f = f32(slope * (1.0 / 65536))
    table = []
    for i in range(-12000, 12000):
        x = f32(i / 1000.0)
        product = f32(-slope_f * x)
        e = f32(exp(product))
        s = f32(1.0 / (e + 1.0))
        table.append(math.trunc(s * 65536.0))
    return table


def evaluate(blob, inputs):
    words = list(struct.unpack('<%di' % (len(blob) // 4), blob))
    slope = words[0] / 65536.0
    layers = words[1]
    sizes = words[2:2 + layers]
    at = 2 + layers
    values = [v / 256.0 for v in inputs]
    for k in range(1, layers):
        out = []
        for _ in range(sizes[k]):
            total = words[at] / 2.0 ** 24
            runs = words[at + 1]
            at += 2
            for _ in range(runs):
                n, s = words[at], words[at + 1]
                at += 2
                for j in range(n):
                    total += values[s + j] * (words[at + j] / 65536.0)
                at += n
            arg = max(-12.0, min(11.999, total))
            out.append(1.0 / (1.0 + math.exp(-slope * arg)))
        values = out
    return values


def main():
    if sys.argv[1] == 'sigmoid':
        table = sigmoid_table(int(sys.argv[2]))
        with open(sys.argv[3], 'wb') as f:
            f.write(struct.pack('<%di' % len(table), *table))
    elif sys.argv[1] == 'evaluate':
        blob = open(sys.argv[2], 'rb').read()
        raw = open(sys.argv[3], 'rb').read()
        inputs = struct.unpack('<%di' % (len(raw) // 4), raw)
        outputs = evaluate(blob, inputs)
        with open(sys.argv[4], 'wb') as f:
            f.write(struct.pack('<%dd' % len(outputs), *outputs))
    else:
        sys.exit('unknown operation')


if __name__ == '__main__':
    main()
