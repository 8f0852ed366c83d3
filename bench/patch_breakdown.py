#!/usr/bin/env python3
"""Where the bytes of a patch go, per file: the archive entry's fixed cost, and for a delta its
VCDIFF sections (data, instructions, addresses) raw and each compressed alone with the entry's own
LZMA settings, plus how many data bytes are changed bytes inside otherwise matching runs (an ADD
of at most GAP bytes between two source copies at the same displacement: what a delta format that
stores differences to the old bytes would carry nearly for free), and those bytes compressed alone.

Usage: bench/patch_breakdown.py PATCH_FOLDER [--top N] [--gap GAP]
PATCH_FOLDER is a patch_581582_<V> folder made by twk-mkpatch; its patch_*.dat archives are read.
"""

import argparse
import glob
import lzma
import os
import sys


def default_code_table():
    table = [(2, 0, 0, 0, 0, 0)]
    table += [(1, size, 0, 0, 0, 0) for size in range(18)]
    for mode in range(9):
        table.append((3, 0, mode, 0, 0, 0))
        table += [(3, size, mode, 0, 0, 0) for size in range(4, 19)]
    for mode in range(6):
        for add in range(1, 5):
            for copy in range(4, 7):
                table.append((1, add, 0, 3, copy, mode))
    for mode in range(6, 9):
        for add in range(1, 5):
            table.append((1, add, 0, 3, 4, mode))
    for mode in range(9):
        table.append((3, 4, mode, 1, 1, 0))
    assert len(table) == 256
    return table


CODE_TABLE = default_code_table()


class Reader:
    def __init__(self, data, at=0):
        self.data = data
        self.at = at

    def byte(self):
        b = self.data[self.at]
        self.at += 1
        return b

    def varint(self):
        value = 0
        while True:
            b = self.byte()
            value = (value << 7) | (b & 0x7F)
            if b < 0x80:
                return value

    def take(self, n):
        out = self.data[self.at:self.at + n]
        self.at += n
        return out


def entries(archive):
    with open(archive, 'rb') as f:
        data = f.read()
    at = 0
    while at + 6 <= len(data):
        n = data[at]
        name = data[at + 1:at + 1 + n].decode('utf-8', 'replace')
        size = int.from_bytes(data[at + 1 + n:at + 6 + n], 'little')
        yield name, 6 + n, data[at + 6 + n:at + 6 + n + size]
        at += 6 + n + size


def lzma_filter(header):
    props = header[0]
    lc, rest = props % 9, props // 9
    lp, pb = rest % 5, rest // 5
    dict_size = int.from_bytes(header[1:5], 'little')
    return {'id': lzma.FILTER_LZMA1, 'preset': 7, 'lc': lc, 'lp': lp, 'pb': pb, 'dict_size': dict_size}


def compressed_size(data, filt):
    if not data:
        return 0
    # Raw LZMA1 with an end marker: a few bytes more than the stored-size form, alike for every section.
    return len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=[filt]))


class Window:
    """One window of a delta: its sections and its instructions, each as (kind, absolute target
    position, size, source position) with kind 1 ADD, 2 RUN, 3 COPY from the source, 4 COPY from
    the window (then the last field is its distance back)."""

    def __init__(self, header_bytes, data, inst, addr, ops):
        self.header_bytes, self.data, self.inst, self.addr, self.ops = header_bytes, data, inst, addr, ops


def windows(delta):
    r = Reader(delta, 5)
    target_at = 0
    while r.at < len(delta):
        start = r.at
        indicator = r.byte()
        seg_len = seg_pos = 0
        if indicator & 3:
            seg_len, seg_pos = r.varint(), r.varint()
        r.varint()
        window_len = r.varint()
        r.byte()
        data_len, inst_len, addr_len = r.varint(), r.varint(), r.varint()
        if indicator & 4:
            r.take(4)
        header_bytes = r.at - start
        data, inst, addr = r.take(data_len), r.take(inst_len), r.take(addr_len)
        # RFC 3284 section 5.3: the address caches, kept as the decoder keeps them.
        ir, ar = Reader(inst), Reader(addr)
        near, next_near, same, here = [0] * 4, 0, [0] * 768, 0
        ops = []
        while ir.at < len(inst):
            code = CODE_TABLE[ir.byte()]
            for kind, size, mode in ((code[0], code[1], code[2]), (code[3], code[4], code[5])):
                if kind == 0:
                    continue
                if size == 0:
                    size = ir.varint()
                source = None
                if kind == 3:
                    at = seg_len + here
                    if mode == 0:
                        a = ar.varint()
                    elif mode == 1:
                        a = at - ar.varint()
                    elif mode < 6:
                        a = near[mode - 2] + ar.varint()
                    else:
                        a = same[(mode - 6) * 256 + ar.byte()]
                    near[next_near] = a
                    next_near = (next_near + 1) % 4
                    same[a % 768] = a
                    if a < seg_len:
                        source = seg_pos + a
                    else:
                        kind, source = 4, at - a
                ops.append((kind, target_at + here, size, source))
                here += size
        yield Window(header_bytes, data, inst, addr, ops)
        target_at += window_len


def analyse_delta(delta, gap):
    """Sections and the changed bytes inside matching runs, summed over the windows."""
    sums = {'windows': 0, 'headers': 5, 'data': b'', 'inst': b'', 'addr': b'', 'adds': 0, 'add_bytes': 0,
            'copies': 0, 'copy_bytes': 0, 'runs': 0, 'gap_bytes': 0, 'gap_adds': 0, 'self_bytes': 0,
            'gap_data': b''}
    for window in windows(delta):
        sums['windows'] += 1
        sums['headers'] += window.header_bytes
        sums['data'] += window.data
        sums['inst'] += window.inst
        sums['addr'] += window.addr
        ops = window.ops
        # Where each ADD's bytes start in the data section (a RUN takes one byte of it).
        data_at, at = [], 0
        for kind, _, size, _ in ops:
            data_at.append(at)
            at += size if kind == 1 else 1 if kind == 2 else 0
        for kind, _, size, _ in ops:
            if kind in (3, 4):
                sums['copies'] += 1
                sums['copy_bytes'] += size
                if kind == 4:
                    sums['self_bytes'] += size
            elif kind == 1:
                sums['adds'] += 1
                sums['add_bytes'] += size
            else:
                sums['runs'] += 1
        for i in range(1, len(ops) - 1):
            before, add, after = ops[i - 1], ops[i], ops[i + 1]
            if add[0] == 1 and add[2] <= gap and before[0] == 3 and after[0] == 3 and \
                    before[1] - before[3] == after[1] - after[3]:
                sums['gap_bytes'] += add[2]
                sums['gap_adds'] += 1
                sums['gap_data'] += window.data[data_at[i]:data_at[i] + add[2]]
    return sums


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('folder')
    parser.add_argument('--top', type=int, default=8, help='files shown one by one, largest first')
    parser.add_argument('--gap', type=int, default=8)
    args = parser.parse_args()
    rows = []
    for archive in sorted(glob.glob(os.path.join(args.folder, 'patch_*.dat'))):
        for name, head, data in entries(archive):
            raw = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(data)
            row = {'name': name, 'entry': head + len(data), 'fixed': head + 13, 'raw': len(raw),
                   'kind': 'delta' if raw[:4] == b'\xd6\xc3\xc4\x00' else 'whole'}
            if row['kind'] == 'delta':
                filt = lzma_filter(data)
                s = analyse_delta(raw, args.gap)
                row.update(s)
                for section in ('data', 'inst', 'addr', 'gap_data'):
                    row[section + '_raw'] = len(s[section])
                    row[section + '_lz'] = compressed_size(s[section], filt)
            rows.append(row)
    deltas = [r for r in rows if r['kind'] == 'delta']
    total = sum(r['entry'] for r in rows)
    print(f"{len(rows)} entries ({len(deltas)} deltas), {total} bytes; fixed cost (entry header + LZMA header) "
          f"{sum(r['fixed'] for r in rows)} bytes")
    if deltas:
        def s(key):
            return sum(r[key] for r in deltas)
        print(f"deltas: {s('entry')} bytes in the archive from {s('raw')} bytes of VCDIFF "
              f"({s('windows')} windows, {s('headers')} header bytes)")
        for section in ('data', 'inst', 'addr'):
            print(f"  {section:5s} raw {s(section + '_raw'):>11d}  alone in LZMA {s(section + '_lz'):>10d}")
        print(f"  {s('adds')} adds of {s('add_bytes')} bytes, {s('copies')} copies of {s('copy_bytes')} bytes "
              f"({s('self_bytes')} from the target), {s('runs')} runs")
        print(f"  changed bytes inside matching runs (adds of <= {args.gap} between copies at one displacement): "
              f"{s('gap_bytes')} bytes in {s('gap_adds')} adds, {100.0 * s('gap_bytes') / max(1, s('add_bytes')):.1f}% "
              f"of the added bytes; their new values alone in LZMA {s('gap_data_lz')} bytes (VCDIFF has no instruction "
              f"that changes a copied byte: these bytes are carried as they are, unless copied from elsewhere)")
    print(f"{'file':50s} {'kind':5s} {'entry':>9s} {'raw':>10s} {'data':>9s} {'inst':>8s} {'addr':>8s} {'gap':>8s}")
    for r in sorted(rows, key=lambda r: -r['entry'])[:args.top]:
        if r['kind'] == 'delta':
            print(f"{r['name'][-50:]:50s} delta {r['entry']:9d} {r['raw']:10d} {r['data_lz']:9d} {r['inst_lz']:8d} "
                  f"{r['addr_lz']:8d} {r['gap_bytes']:8d}")
        else:
            print(f"{r['name'][-50:]:50s} whole {r['entry']:9d} {r['raw']:10d}")


if __name__ == '__main__':
    sys.exit(main())
