#!/usr/bin/env python3
"""What a copy that carries differences would gain, measured on real deltas: a prototype that the
updater does not read.

VCDIFF carries a changed byte inside an otherwise matching run as its new value (an ADD between two
copies at the same displacement). A "difference copy" would instead cover the whole run, copies
and changed bytes alike, from the old file, and add to each byte the one of a difference stream
that is zero wherever nothing changed (as bsdiff does). This script takes the deltas twk-mkpatch
made, merges every run of source copies at one displacement joined by ADDs of at most GAP bytes
into one difference copy (differences modulo 256), and compresses both forms laid out alike (opcode
and size in an instructions stream, the address as VCDIFF's HERE mode writes it with the whole old
file as the segment (its length plus the copy's displacement) in an addresses stream, bytes in a data
stream, the three one after the other) with the same LZMA settings:
  plain: the delta's own instructions in that layout
  diff:  the same with difference copies
Usage: bench/diff_copy_prototype.py PATCH_FOLDER OLD_TREE NEW_TREE [--gap GAP]
"""

import argparse
import glob
import lzma
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import patch_breakdown as breakdown  # noqa: E402


def varint(value):
    digits = [value & 0x7F]
    value >>= 7
    while value:
        digits.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(digits))


def operations(delta):
    """(kind, target position, size, source position or distance back) of every instruction, windows joined."""
    return [op for window in breakdown.windows(delta) for op in window.ops]


def difference(new, old):
    """new - old byte by byte, modulo 256, computed on whole runs at once as one big integer."""
    n = len(new)
    x, y = int.from_bytes(new, 'little'), int.from_bytes(old, 'little')
    high = int.from_bytes(b'\x80' * n, 'little')
    every = (1 << (8 * n)) - 1
    return ((((x | high) - (y & (every ^ high))) ^ ((x ^ y ^ every) & high)) & every).to_bytes(n, 'little')


def layouts(ops, old, new, gap):
    """The plain and the difference-copy layout of ops, each as (data, instructions, addresses)."""
    plain = [bytearray(), bytearray(), bytearray()]
    diff = [bytearray(), bytearray(), bytearray()]

    def put(out, kind, position, size, source):
        data, inst, addr = out
        inst.append(kind)
        inst += varint(size)
        if kind in (1, 2):
            data += new[position:position + (size if kind == 1 else 1)]
        elif kind == 3:
            addr += varint(len(old) + position - source)
        elif kind == 4:
            addr += varint(source)

    for op in ops:
        put(plain, *op)
    i = 0
    while i < len(ops):
        kind, position, size, source = ops[i]
        end = i
        if kind == 3:
            shift = position - source
            while end + 2 < len(ops) and ops[end + 1][0] == 1 and ops[end + 1][2] <= gap and ops[end + 2][0] == 3 and \
                    ops[end + 2][1] - ops[end + 2][3] == shift:
                end += 2
        if end == i:
            put(diff, kind, position, size, source)
            i += 1
            continue
        last = ops[end]
        length = last[1] + last[2] - position
        diff[0] += difference(new[position:position + length], old[source:source + length])
        diff[1].append(5)
        diff[1] += varint(length)
        diff[2] += varint(len(old) + shift)
        i = end + 1
    return plain, diff


def packed(sections, filt):
    return len(lzma.compress(bytes(sections[0] + sections[1] + sections[2]), format=lzma.FORMAT_RAW, filters=[filt]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('old')
    parser.add_argument('new')
    parser.add_argument('--gap', type=int, default=8)
    args = parser.parse_args()
    totals = {'entries': 0, 'plain': 0, 'diff': 0}
    for archive in sorted(glob.glob(os.path.join(args.folder, 'patch_*.dat'))):
        for name, _, data in breakdown.entries(archive):
            raw = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
            if raw[:4] != b'\xd6\xc3\xc4\x00':
                continue
            path = name.replace('\\', '/')
            with open(os.path.join(args.old, path), 'rb') as f:
                old = f.read()
            with open(os.path.join(args.new, path), 'rb') as f:
                new = f.read()
            plain, diff = layouts(operations(raw), old, new, args.gap)
            filt = breakdown.lzma_filter(data)
            totals['entries'] += len(data)
            totals['plain'] += packed(plain, filt)
            totals['diff'] += packed(diff, filt)
    print(f"LZMA streams of the deltas as made: {totals['entries']} bytes")
    print(f"plain layout: {totals['plain']} bytes; with difference copies: {totals['diff']} bytes "
          f"({totals['diff'] / max(1, totals['plain']):.3f} of plain)")


if __name__ == '__main__':
    sys.exit(main())
