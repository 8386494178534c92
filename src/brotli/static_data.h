// Fixed data of the Brotli format (RFC 7932), generated into static_data.cpp
// by tools/gen_brotli_dictionary.py. Internal to the brotli module and its tests.
#pragma once

#include <cstdint>

namespace tidora::brotli_data
{
// One word transform: prefix + elementary transform of the word + suffix.
// `kind` numbers the elementary transforms as the RFC does: 0 identity,
// 1 ferment first, 2 ferment all, 3..11 omit first 1..9, 12..20 omit last 1..9.
struct Transform
{
    uint8_t prefix_len;
    uint8_t prefix[5];
    uint8_t kind;
    uint8_t suffix_len;
    uint8_t suffix[8];
};

inline constexpr int KIND_FERMENT_FIRST = 1;
inline constexpr int KIND_FERMENT_ALL = 2;
inline constexpr int KIND_OMIT_FIRST_1 = 3;
inline constexpr int KIND_OMIT_LAST_1 = 12;

// Words of length n: 1 << NDBITS[n] (none when 0), starting at DOFFSET[n].
extern const uint8_t NDBITS[25];
extern const uint32_t DOFFSET[25];
extern const uint8_t DICTIONARY[122784];
extern const Transform TRANSFORMS[121];
// Literal context id for mode m: CONTEXT_LOOKUP[m][p1] | CONTEXT_LOOKUP[m][256 + p2].
extern const uint8_t CONTEXT_LOOKUP[4][512];
} // namespace tidora::brotli_data
