#!/usr/bin/env python3
"""Reads a data-tree stream, lists its items one a line, and writes the stream again.

Usage: refdata_stream.py IN OUT. Exits non-zero on a stream that does not hold as written."""
import struct
import sys

FIXED = {'I': ('<i', 4), 'Q': ('<q', 8), 'F': ('<d', 8), 'T': ('<q', 8), '1': ('<b', 1), '2': ('<h', 2)}


def parse(data, pos, end):
    items = []
    while True:
        if pos >= end:
            raise ValueError('no final zero')
        letter = data[pos]
        if letter == 0:
            return items, pos + 1
        n = data[pos + 1]
        name = data[pos + 2:pos + 2 + n].decode('latin-1')
        (size,) = struct.unpack_from('<i', data, pos + 2 + n)
        start = pos + 6 + n
        if size < 0 or start + size > end:
            raise ValueError('size past the end')
        payload = data[start:start + size]
        c = chr(letter)
        if c in FIXED:
            fmt, width = FIXED[c]
            if size != width:
                raise ValueError('fixed size')
            value = struct.unpack(fmt, payload)[0]
        elif c == 'B':
            value = payload[0]
        elif c == 'G':
            value = payload.hex()
        elif c == 'S':
            value = payload.decode('latin-1')
        elif c == 'W':
            value = list(struct.unpack('<%dH' % (size // 2), payload))
        elif c == '*':
            element = chr(payload[0])
            fmt = '<%db' % (size - 1) if element == '1' else '<%dh' % ((size - 1) // 2)
            value = (element, list(struct.unpack(fmt, payload[1:])))
        elif c == 'X':
            options, after = parse(data, start, start + size)
            value = (options, data[after:start + size])
        elif letter == 0x40:
            value, after = parse(data, start, start + size)
            if after != start + size:
                raise ValueError('nested size')
        else:
            raise ValueError('letter %r' % c)
        items.append((letter, name, value))
        pos = start + size


def show(items, indent, out):
    for letter, name, value in items:
        c = chr(letter)
        head = indent + c + ' ' + name + ' '
        if letter == 0x40:
            out.append(head + '{')
            show(value, indent + '  ', out)
            out.append(indent + '}')
        elif c == 'X':
            out.append(head + 'options=%d %s' % (len(value[0]), value[1].hex()))
        elif c == '*':
            out.append(head + '%s %s' % value)
        elif c == 'S':
            out.append(head + repr(value))
        else:
            out.append(head + str(value))


def write(items):
    out = bytearray()
    for letter, name, value in items:
        c = chr(letter)
        if c in FIXED:
            payload = struct.pack(FIXED[c][0], value)
        elif c == 'B':
            payload = bytes([value])
        elif c == 'G':
            payload = bytes.fromhex(value)
        elif c == 'S':
            payload = value.encode('latin-1')
        elif c == 'W':
            payload = struct.pack('<%dH' % len(value), *value)
        elif c == '*':
            element, values = value
            fmt = '<%db' % len(values) if element == '1' else '<%dh' % len(values)
            payload = element.encode() + struct.pack(fmt, *values)
        elif c == 'X':
            payload = write(value[0]) + value[1]
        else:
            payload = write(value)
        encoded = name.encode('latin-1')
        out += bytes([letter, len(encoded)]) + encoded + struct.pack('<i', len(payload)) + payload
    return bytes(out + b'\0')


def main():
    data = open(sys.argv[1], 'rb').read()
    items, end = parse(data, 0, len(data))
    if end != len(data):
        raise ValueError('bytes after the stream')
    lines = []
    show(items, '', lines)
    print('\n'.join(lines))
    open(sys.argv[2], 'wb').write(write(items))


if __name__ == '__main__':
    main()
