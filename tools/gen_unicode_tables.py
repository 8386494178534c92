#!/usr/bin/env python3
"""Writes src/text/unicode_tables.{h,cpp}: per code point its default full
lower-case mapping and the properties that lower-casing and trimming need
(Cased, Case_Ignorable, White_Space), as a two-level table.

    tools/gen_unicode_tables.py [--data DIR] [--out DIR] [--check] [--verify]

DIR defaults to /usr/share/unicode (Debian's unicode-data). --check also
compares the mapping with Python's str.lower() for every code point that both
Python's Unicode data and ours assign. --verify writes nothing and fails when
the files in the output folder differ from what would be written.
"""

import argparse
import os
import sys
import unicodedata

MAX_CP = 0x110000
CASED, CASE_IGNORABLE, WHITE_SPACE, MULTI = 1, 2, 4, 8
CAPITAL_SIGMA = 0x3A3


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(text):
    if ".." in text:
        first, last = text.split("..")
        return range(int(first, 16), int(last, 16) + 1)
    return range(int(text, 16), int(text, 16) + 1)


def property_set(path, name):
    points = set()
    for fields in data_lines(path):
        if fields[1] == name:
            points.update(code_range(fields[0]))
    return points


def version_of(path):
    # First line: "# PropList-15.0.0.txt"
    with open(path, encoding="utf-8") as f:
        return f.readline().strip("# \n").split("-")[1].removesuffix(".txt")


def load(data):
    lower = {}
    assigned = set()
    range_start = None
    for fields in data_lines(os.path.join(data, "UnicodeData.txt")):
        cp = int(fields[0], 16)
        if fields[1].endswith(", First>"):
            range_start = cp
        elif fields[1].endswith(", Last>"):
            assigned.update(range(range_start, cp + 1))
        assigned.add(cp)
        if fields[13]:
            lower[int(fields[0], 16)] = [int(fields[13], 16)]
    # Unconditional full mappings replace the simple ones; conditional ones
    # are locale rules except Final_Sigma, which the code decides.
    for fields in data_lines(os.path.join(data, "SpecialCasing.txt")):
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        lower[cp] = [int(x, 16) for x in fields[1].split()]
    derived = os.path.join(data, "DerivedCoreProperties.txt")
    cased = property_set(derived, "Cased")
    ignorable = property_set(derived, "Case_Ignorable")
    white = property_set(os.path.join(data, "PropList.txt"), "White_Space")
    return lower, cased, ignorable, white, assigned


def build(lower, cased, ignorable, white):
    multi = []  # length, then the code points, for each mapping of several
    infos = {}
    per_cp = []
    for cp in range(MAX_CP):
        flags = (CASED if cp in cased else 0) | (CASE_IGNORABLE if cp in ignorable else 0) | (
            WHITE_SPACE if cp in white else 0)
        mapped = lower.get(cp, [cp])
        if len(mapped) == 1:
            value = mapped[0] - cp
        else:
            flags |= MULTI
            value = len(multi)
            multi += [len(mapped)] + mapped
        per_cp.append(infos.setdefault((value, flags), len(infos)))
    assert len(infos) <= 256, "info index no longer fits in a byte"

    best = None
    for shift in range(4, 11):
        size = 1 << shift
        blocks, index = {}, []
        for start in range(0, MAX_CP, size):
            block = tuple(per_cp[start:start + size])
            index.append(blocks.setdefault(block, len(blocks)))
        index_bytes = 1 if len(blocks) <= 256 else 2
        total = len(index) * index_bytes + len(blocks) * size
        if best is None or total < best[0]:
            best = (total, shift, blocks, index, index_bytes)
    _, shift, blocks, index, index_bytes = best
    info_list = sorted(infos, key=infos.get)
    return shift, blocks, index, index_bytes, info_list, multi


def full_lower(cp, lower):
    return lower.get(cp, [cp])


def check(lower, cased, ignorable, assigned):
    # The code's ASCII path hard-codes these sets.
    ascii_letters = {c for c in range(128) if chr(c).isalpha()}
    assert {c for c in cased if c < 128} == ascii_letters, "ASCII Cased changed"
    assert {c for c in ignorable if c < 128} == {ord(c) for c in "'.:^`"}, "ASCII Case_Ignorable changed"
    assert all(full_lower(c, lower) == [c + 32 if 65 <= c <= 90 else c] for c in range(128))
    differences = 0
    for cp in range(MAX_CP):
        if 0xD800 <= cp <= 0xDFFF or cp == CAPITAL_SIGMA:
            continue
        if cp not in assigned or unicodedata.category(chr(cp)) == "Cn":
            continue  # unknown to one of the two versions
        expected = [ord(c) for c in chr(cp).lower()]
        if full_lower(cp, lower) != expected:
            differences += 1
            print(f"U+{cp:04X}: table {full_lower(cp, lower)}, Python {expected}", file=sys.stderr)
    print(f"checked against Python's Unicode {unicodedata.unidata_version}: {differences} differences",
          file=sys.stderr)
    return differences == 0


def c_array(type_name, name, values, per_line):
    lines = [f"const {type_name} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines)


def render(version, shift, blocks, index, index_bytes, info_list, multi):
    index_type = "std::uint8_t" if index_bytes == 1 else "std::uint16_t"
    header = f"""// Generated by tools/gen_unicode_tables.py from Unicode {version}; do not edit.
// Per code point: the default full lower-case mapping and the properties
// Cased, Case_Ignorable and White_Space, in a two-level table.
#pragma once

#include <cstdint>

namespace tidora::text::unicode
{{
enum : std::uint8_t
{{
    CASED = {CASED},
    CASE_IGNORABLE = {CASE_IGNORABLE},
    WHITE_SPACE = {WHITE_SPACE},
    // The mapping is several code points: `lower` is the offset of its
    // length in MULTI_LOWER, the code points follow.
    MULTI = {MULTI},
}};

struct CharInfo
{{
    std::int32_t lower; // added to the code point, unless MULTI
    std::uint8_t flags;
}};

inline constexpr unsigned BLOCK_SHIFT = {shift};
extern const CharInfo INFOS[];
extern const {index_type} BLOCK_INDEX[];
extern const std::uint8_t BLOCKS[];
extern const char32_t MULTI_LOWER[];

// cp must be at most U+10FFFF.
inline const CharInfo& info(char32_t cp) noexcept
{{
    return INFOS[BLOCKS[(static_cast<std::uint32_t>(BLOCK_INDEX[cp >> BLOCK_SHIFT]) << BLOCK_SHIFT) |
                        (cp & ((1u << BLOCK_SHIFT) - 1))]];
}}
}} // namespace tidora::text::unicode
"""
    block_values = [v for block in sorted(blocks, key=blocks.get) for v in block]
    infos = ",\n".join(f"    {{{value}, {flags}}}" for value, flags in info_list)
    source = f"""// Generated by tools/gen_unicode_tables.py from Unicode {version}; do not edit.
#include "text/unicode_tables.h"

namespace tidora::text::unicode
{{
const CharInfo INFOS[{len(info_list)}] = {{
{infos},
}};

{c_array(index_type, "BLOCK_INDEX", index, 24)}

{c_array("std::uint8_t", "BLOCKS", block_values, 24)}

{c_array("char32_t", "MULTI_LOWER", multi or [0], 8)}
}} // namespace tidora::text::unicode
"""
    size = len(info_list) * 8 + len(index) * index_bytes + len(block_values) + len(multi) * 4
    print(f"Unicode {version}: block size {1 << shift}, {len(blocks)} blocks, {len(info_list)} infos, "
          f"{size} bytes", file=sys.stderr)
    return {"unicode_tables.h": header, "unicode_tables.cpp": source}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--out", default=os.path.join(here, "..", "src", "text"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--verify", action="store_true")
    args = parser.parse_args()
    lower, cased, ignorable, white, assigned = load(args.data)
    if args.check and not check(lower, cased, ignorable, assigned):
        return 1
    tables = build(lower, cased, ignorable, white)
    files = render(version_of(os.path.join(args.data, "PropList.txt")), *tables)
    stale = False
    for name, text in files.items():
        path = os.path.join(args.out, name)
        if args.verify:
            with open(path, encoding="utf-8", newline="") as f:
                if f.read() != text:
                    print(f"{path} is not what the generator writes", file=sys.stderr)
                    stale = True
        else:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
