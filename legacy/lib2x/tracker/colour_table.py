#!/usr/bin/env python3
"""Checks a dump of the tracker's colour lookup table against the rules it must keep.

Usage: colour_table.py TABLE SAMPLES. TABLE holds the 32768 entries as little-endian uint16.
SAMPLES holds records of Y, U, V (one byte each) and the looked-up code (uint16 LE), as the
library answered them for real pixel samples. Checks: every sample's code is the table entry at
1024*q(Y) + 32*q(U) + q(V), q(a) = (a + 4) // 8 below 244, else 31; the telling rows; the number
of entries of each class. Prints "ok" and exits 0 when all hold."""
import struct
import sys

table = struct.unpack('<32768H', open(sys.argv[1], 'rb').read())
samples = open(sys.argv[2], 'rb').read()
errors = []


def q(a):
    return (a + 4) // 8 if a < 244 else 31


for i in range(0, len(samples), 5):
    y, u, v, code = struct.unpack('<BBBH', samples[i:i + 5])
    if table[1024 * q(y) + 32 * q(u) + q(v)] != code:
        errors.append('sample %d %d %d gives %d' % (y, u, v, code))

RED, MAGNETA, GREEN, BLUE, YELLOW, CYAN, WHITE, GRAY, BLACK, BRAUN, ORANGE = (1 << i for i in range(11))
rows = {(16, 16, 16): GRAY, (31, 16, 16): WHITE, (0, 16, 16): BLACK, (8, 16, 16): GRAY, (24, 16, 16): GRAY,
        (16, 16, 31): RED, (16, 0, 16): GREEN, (16, 16, 0): GREEN, (16, 8, 24): ORANGE, (16, 24, 8): BLUE,
        (16, 8, 8): GREEN, (20, 12, 20): RED, (16, 31, 16): 0, (16, 24, 24): 0}
for (y, u, v), want in rows.items():
    if table[1024 * y + 32 * u + v] != want:
        errors.append('row %s is %d, not %d' % ((y, u, v), table[1024 * y + 32 * u + v], want))

counts = {0: 10220, GREEN: 8964, RED: 5004, BLUE: 3987, YELLOW: 1636, CYAN: 1635, ORANGE: 504, MAGNETA: 333,
          BLACK: 295, WHITE: 107, GRAY: 83}
assert sum(counts.values()) == 32768
for code, want in counts.items():
    if table.count(code) != want:
        errors.append('code %d has %d entries, not %d' % (code, table.count(code), want))
if any(e not in counts for e in table):
    errors.append('entries outside the classes')
print('\n'.join(errors) if errors else 'ok')
sys.exit(1 if errors else 0)
