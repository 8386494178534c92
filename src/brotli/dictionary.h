// Static dictionary words and their transforms (RFC 7932 section 8).
// Internal to the brotli module and its tests.
#pragma once

#include <cstdint>

namespace tidora::brotli_data
{
// Longest word a transform can produce: 24 bytes of word plus 13 of prefix
// and suffix.
inline constexpr int MAX_TRANSFORMED_LENGTH = 37;

// Writes transform `id` (0..120) of the `len` bytes at `word` to `dst`, which
// has room for MAX_TRANSFORMED_LENGTH bytes; returns the number written.
int transform_word(uint8_t* dst, const uint8_t* word, int len, int id);
} // namespace tidora::brotli_data
