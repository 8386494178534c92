#!/usr/bin/env python3
"""Writes src/brotli/static_data.cpp: the Brotli static dictionary, its word
counts per length, the 121 word transforms and the literal context lookup
tables, all taken from the text of RFC 7932 (Appendix A, Appendix B and
section 7.1) and checked against the lengths and CRC-32 values the RFC gives.

    tools/gen_brotli_dictionary.py [--rfc FILE] [--out FILE]

FILE defaults to ../shared/facts/rfc7932.txt beside the repository, and the
output to src/brotli/static_data.cpp.
"""

import argparse
import os
import re
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

DICT_SIZE, DICT_CRC = 122784, 0x5136CB04
TRANSFORMS_SIZE, TRANSFORMS_CRC = 648, 0x3D965F81
LUT_CRCS = {"Lut0": 0x8E91EFB7, "Lut1": 0xD01A32F4, "Lut2": 0x0DD7A0D6}

# Elementary transform ids as the RFC numbers them for its check value.
ELEMENTARY = {"Identity": 0, "FermentFirst": 1, "FermentAll": 2}
ELEMENTARY.update({f"OmitFirst{k}": 2 + k for k in range(1, 10)})
ELEMENTARY.update({f"OmitLast{k}": 11 + k for k in range(1, 10)})


def fail(message):
    sys.exit(f"gen_brotli_dictionary: {message}")


def section(lines, start, end):
    """Lines from the heading that starts with `start` up to the one with `end`."""
    first = next(i for i, l in enumerate(lines) if l.startswith(start))
    last = next(i for i, l in enumerate(lines) if i > first and l.startswith(end))
    return lines[first:last]


def dictionary(lines):
    body = section(lines, "Appendix A.", "Appendix B.")
    hex_text = "".join(l.strip() for l in body if re.fullmatch(r"\s+[0-9a-f]+", l))
    data = bytes.fromhex(hex_text)
    if len(data) != DICT_SIZE or zlib.crc32(data) != DICT_CRC:
        fail(f"dictionary: {len(data)} bytes, CRC-32 {zlib.crc32(data):#010x}")
    text = " ".join(body)
    match = re.search(r"NDBITS :=([\d,\s]+)", text)
    ndbits = [int(v) for v in match.group(1).replace(",", " ").split()]
    if len(ndbits) != 25:
        fail(f"NDBITS has {len(ndbits)} values")
    offsets, offset = [], 0
    for length, bits in enumerate(ndbits):
        offsets.append(offset)
        offset += length << bits if bits else 0
    if offset != DICT_SIZE:
        fail(f"NDBITS covers {offset} bytes")
    return data, ndbits, offsets


def c_string(literal):
    """The bytes of a C string literal (quotes included) as Appendix B writes them."""
    out, i, body = bytearray(), 0, literal[1:-1]
    escapes = {"n": 10, "t": 9, "\\": 92, '"': 34, "'": 39}
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("ascii")
            i += 1
        elif body[i + 1] == "x":
            out.append(int(body[i + 2 : i + 4], 16))
            i += 4
        else:
            out.append(escapes[body[i + 1]])
            i += 2
    return bytes(out)


def transforms(lines):
    body = section(lines, "Appendix B.", "Appendix C.")
    string = r'"(?:[^"\\]|\\.)*"'
    row = re.compile(rf"\s*(\d+)\s+({string})\s+(\w+)\s+({string})\s*")
    result = []
    for line in body:
        match = row.fullmatch(line)
        if match:
            if int(match.group(1)) != len(result):
                fail(f"transform {match.group(1)} out of order")
            result.append((c_string(match.group(2)), ELEMENTARY[match.group(3)], c_string(match.group(4))))
    check = b"".join(prefix + b"\0" + bytes([kind]) + suffix + b"\0" for prefix, kind, suffix in result)
    if len(result) != 121 or len(check) != TRANSFORMS_SIZE or zlib.crc32(check) != TRANSFORMS_CRC:
        fail(f"transforms: {len(result)} rows, {len(check)} bytes, CRC-32 {zlib.crc32(check):#010x}")
    return result


def luts(lines):
    body = section(lines, "7.1.", "7.2.")
    tables, name = {}, None
    for line in body:
        match = re.fullmatch(r"\s+(Lut\d) :=\s*", line)
        if match:
            name = match.group(1)
            tables[name] = []
        elif name and re.fullmatch(r"[\d,\s]+", line) and line.strip():
            tables[name] += [int(v) for v in line.replace(",", " ").split()]
            if len(tables[name]) == 256:
                name = None
    for name, crc in LUT_CRCS.items():
        table = bytes(tables.get(name, []))
        if len(table) != 256 or zlib.crc32(table) != crc:
            fail(f"{name}: {len(table)} values, CRC-32 {zlib.crc32(table):#010x}")
    return tables


def numbers(values, per_line):
    rows = [",".join(str(v) for v in values[i : i + per_line]) for i in range(0, len(values), per_line)]
    return ",\n".join("    " + r for r in rows)


def byte_list(data):
    return "{" + ",".join(str(b) for b in data) + "}"


def render(data, ndbits, offsets, transform_rows, tables):
    lut0, lut1, lut2 = tables["Lut0"], tables["Lut1"], tables["Lut2"]
    # Context id = CONTEXT_LOOKUP[mode][p1] | CONTEXT_LOOKUP[mode][256 + p2]
    # for the modes LSB6, MSB6, UTF8 and Signed.
    modes = [
        [p & 0x3F for p in range(256)] + [0] * 256,
        [p >> 2 for p in range(256)] + [0] * 256,
        lut0 + lut1,
        [v << 3 for v in lut2] + lut2,
    ]
    rows = []
    for prefix, kind, suffix in transform_rows:
        rows.append(f"    {{{len(prefix)}, {byte_list(prefix)}, {kind}, {len(suffix)}, {byte_list(suffix)}}},")
    return f"""// Generated by tools/gen_brotli_dictionary.py from the text of RFC 7932; do not edit.
#include "brotli/static_data.h"

namespace tidora::brotli_data
{{
const uint8_t NDBITS[25] = {{
{numbers(ndbits, 25)}}};

const uint32_t DOFFSET[25] = {{
{numbers(offsets, 13)}}};

const Transform TRANSFORMS[121] = {{
{chr(10).join(rows)}
}};

const uint8_t CONTEXT_LOOKUP[4][512] = {{
{",".join(chr(10) + "  {" + chr(10) + numbers(m, 32) + "}" for m in modes)}}};

const uint8_t DICTIONARY[{DICT_SIZE}] = {{
{numbers(list(data), 32)}}};
}} // namespace tidora::brotli_data
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rfc", default=os.path.join(ROOT, "..", "shared", "facts", "rfc7932.txt"))
    parser.add_argument("--out", default=os.path.join(ROOT, "src", "brotli", "static_data.cpp"))
    args = parser.parse_args()
    with open(args.rfc, encoding="ascii") as f:
        lines = f.read().splitlines()
    data, ndbits, offsets = dictionary(lines)
    text = render(data, ndbits, offsets, transforms(lines), luts(lines))
    with open(args.out, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
