#!/usr/bin/env python3
"""Decodes the raw items of tracker figure records with struct, as a host reading them would.

The file holds, per figure, the bytes of "P8", "P4", "G4", "G2" and "G1" one after another
(24 + 12 + 32 + 10 + 8 bytes); each figure is printed as one line of its decoded values."""
import struct
import sys

LAYOUT = [("<3q", 24), ("<3i", 12), ("<8i", 32), ("<5h", 10), ("<8B", 8)]
RECORD = sum(size for _, size in LAYOUT)

data = open(sys.argv[1], "rb").read()
if len(data) % RECORD:
    sys.exit("size %d is no whole number of records" % len(data))
for start in range(0, len(data), RECORD):
    values = []
    offset = start
    for fmt, size in LAYOUT:
        values.extend(struct.unpack(fmt, data[offset:offset + size]))
        offset += size
    print(" ".join(str(v) for v in values))
