#!/usr/bin/env python3
"""Decodes the heat path's event payloads as a host receives them (data-tree stream bytes).

Usage: heat_path_payload.py MAP PATHS. MAP holds the EventInfo of a map event (104, 105 or 106),
PATHS that of the weighted-paths event (107). Prints one line:
  map W H max M hottest X Y nonzero N paths P weights W1,W2,...
where X, Y is the cell of the largest byte (the first in row order) and N the cells above 0."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'base'))
import refdata_stream  # noqa: E402


def items(path):
    data = open(path, 'rb').read()
    tree, end = refdata_stream.parse(data, 0, len(data))
    if end != len(data):
        raise ValueError('bytes after the stream')
    return tree


def value(tree, name):
    for letter, key, v in tree:
        if key == name:
            return v
    raise KeyError(name)


def main():
    m = items(sys.argv[1])
    w, h, top = value(m, 'MapWidth'), value(m, 'MapHeight'), value(m, 'MaxValue')
    cells = value(m, 'Map')[1]
    if len(cells) != w * h:
        raise ValueError('map of %d cells for %d x %d' % (len(cells), w, h))
    hottest = max(range(len(cells)), key=lambda i: (cells[i], -i))
    nonzero = sum(1 for c in cells if c)
    p = items(sys.argv[2])
    count = value(p, 'NumberOfPaths')
    entries = [v for letter, key, v in p if letter == 0x40]
    if len(entries) != count:
        raise ValueError('%d paths listed, %d given' % (count, len(entries)))
    weights = [value(e, 'Weight') for e in entries]
    for e in entries:
        arrays = [v for letter, key, v in e if letter == ord('*')]
        if len(arrays) != 1:
            raise ValueError('a path without its points')
        element, points = arrays[0]
        if element != '1' or len(points) % 2:
            raise ValueError('path points')
    print('map %d %d max %d hottest %d %d nonzero %d paths %d weights %s' %
          (w, h, top, hottest % w, hottest // w, nonzero, count, ','.join(map(str, weights))))


if __name__ == '__main__':
    main()
