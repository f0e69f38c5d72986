#!/usr/bin/env python3
"""The camera-cover and camera-rotation thresholds from "Sensitivity", in single precision as
the detectors keep them, computed apart from the library.

Usage: structure_thresholds.py S...; prints per S: "cover_signal cover_restore rotation_signal
rotation_restore" with 9 significant digits."""
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


C = f32(0.66667)
for arg in sys.argv[1:]:
    s = float(arg)
    h = f32(50.0 / ((100.0 - s) * 3.0 + 1.0))
    cover = (f32(100.0 - h), f32(100.0 - f32(h / C)))
    g = f32(s * s / 110.0 + 10.0)
    r = min(g, 100.0)
    signal = f32(100.0 - r)
    rotation = (signal, f32(signal * C))
    print(' '.join('%.9g' % v for v in cover + rotation))
