#!/usr/bin/env python3
"""Writes the GB18030 mapping tables of the build machine's iconv as C++ source.

Every one-, two- and four-byte GB18030 code is decoded, and every Unicode scalar value
encoded, by the C library's iconv; the results are packed into runs in which both sides
count up together. The converter built on these tables then behaves the same on every
system, byte for byte as this machine's iconv.

    gb18030_tables.py OUTPUT.cc
"""

import ctypes
import ctypes.util
import errno
import sys

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)] * 2
libc.iconv_close.argtypes = [ctypes.c_void_p]

# The unified index of a GB18030 code, as the converter computes it.
TWO_BASE = 256
TRAILS = 0xFE - 0x40 + 1  # second bytes 0x40..0xFE (0x7F never maps)
FOUR_BASE = TWO_BASE + 126 * TRAILS
FOUR_COUNT = 126 * 10 * 126 * 10


def four_byte(linear):
    b4 = linear % 10
    linear //= 10
    b3 = linear % 126
    linear //= 126
    b2 = linear % 10
    b1 = linear // 10
    return bytes([0x81 + b1, 0x30 + b2, 0x81 + b3, 0x30 + b4])


def all_codes():
    """(index, bytes) of every code the structure of GB18030 allows."""
    for b in range(256):
        yield b, bytes([b])
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            yield TWO_BASE + (lead - 0x81) * TRAILS + trail - 0x40, bytes([lead, trail])
    for linear in range(FOUR_COUNT):
        yield FOUR_BASE + linear, four_byte(linear)


def convert_each(to, frm, items, sep_in, sep_out, unit):
    """Converts every item on its own; None where iconv refuses it. Items are converted in
    one stream with `sep_in` after each, and split again at `sep_out` (which no converted
    item may contain); an item iconv refuses is stepped over."""
    cd = libc.iconv_open(to, frm)
    if cd == ctypes.c_void_p(-1).value:
        sys.exit(f"iconv has no converter from {frm} to {to}")
    data = sep_in.join(items) + sep_in
    starts = []
    at = 0
    for item in items:
        starts.append(at)
        at += len(item) + len(sep_in)
    src = ctypes.create_string_buffer(data, len(data))
    base = ctypes.addressof(src)
    out_cap = len(data) * 4 + 64
    dst = ctypes.create_string_buffer(out_cap)
    out = bytearray()
    pos = 0
    item = 0
    while pos < len(data):
        inp = ctypes.c_void_p(base + pos)
        inleft = ctypes.c_size_t(len(data) - pos)
        outp = ctypes.c_void_p(ctypes.addressof(dst))
        outleft = ctypes.c_size_t(out_cap)
        rc = libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft))
        err = ctypes.get_errno()
        out += ctypes.string_at(dst, out_cap - outleft.value)
        pos = inp.value - base
        if rc != ctypes.c_size_t(-1).value:
            break
        if err not in (errno.EILSEQ, errno.EINVAL):
            sys.exit(f"iconv failed: {errno.errorcode.get(err, err)}")
        # Refused: mark the item empty and go on with the next one.
        while item + 1 < len(starts) and starts[item + 1] <= pos:
            item += 1
        out += sep_out
        pos = starts[item + 1] if item + 1 < len(starts) else len(data)
    libc.iconv_close(cd)
    pieces = []
    cur = bytearray()
    for i in range(0, len(out), unit):
        u = bytes(out[i : i + unit])
        if u == sep_out:
            pieces.append(bytes(cur) if cur else None)
            cur = bytearray()
        else:
            cur += u
    if len(pieces) != len(items):
        sys.exit(f"iconv results out of step: {len(pieces)} for {len(items)} items")
    return pieces


def decoded_pairs():
    codes = [(i, b) for i, b in all_codes() if b != b"\n"]
    results = convert_each(b"UTF-32LE", b"GB18030", [b for _, b in codes], b"\n", b"\n\0\0\0", 4)
    pairs = [(0x0A, 0x0A)]
    for (index, _), got in zip(codes, results):
        if got is None:
            continue
        if len(got) != 4:
            sys.exit(f"code {index} decodes to more than one character")
        pairs.append((index, int.from_bytes(got, "little")))
    return sorted(pairs)


def encoded_pairs():
    index_of = {b: i for i, b in all_codes()}
    cps = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and c != 0x0A]
    items = [c.to_bytes(4, "little") for c in cps]
    results = convert_each(b"GB18030", b"UTF-32LE", items, (0x0A).to_bytes(4, "little"), b"\n", 1)
    pairs = [(0x0A, 0x0A)]
    for cp, got in zip(cps, results):
        if got is None:
            continue
        if got not in index_of:
            sys.exit(f"U+{cp:04X} encodes to {got.hex()}, not one code")
        pairs.append((cp, index_of[got]))
    return sorted(pairs)


def runs(pairs):
    """(from, to, length) runs of pairs sorted by `from` in which both sides count up."""
    out = []
    for a, b in pairs:
        if out and out[-1][0] + out[-1][2] == a and out[-1][1] + out[-1][2] == b:
            out[-1][2] += 1
        else:
            out.append([a, b, 1])
    return out


def table(name, rows):
    lines = [f"constexpr Run {name}[] = {{"]
    for a, b, n in rows:
        lines.append(f"    {{{a}, {b}, {n}}},")
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    decode = runs(decoded_pairs())
    encode = runs(encoded_pairs())
    text = "\n".join(
        [
            "// Generated by gb18030_tables.py from this build machine's iconv. Do not edit.",
            '#include "platform/gb18030_tables.h"',
            "",
            "namespace kelp::platform::gb18030 {",
            "namespace {",
            "",
            table("kDecodeRuns", decode),
            "",
            table("kEncodeRuns", encode),
            "",
            "}  // namespace",
            "",
            "std::span<const Run> DecodeRuns() { return kDecodeRuns; }",
            "std::span<const Run> EncodeRuns() { return kEncodeRuns; }",
            "",
            "}  // namespace kelp::platform::gb18030",
            "",
        ]
    )
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
