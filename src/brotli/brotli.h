// Brotli decoder (RFC 7932) for the page files stored compressed in the
// executable. One call decodes one whole stream into a new buffer; it keeps no
// state between calls, so any thread may decode at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "text/text.h"

namespace tidora
{
// Decodes a complete Brotli stream. The output buffer starts with the
// capacity `size_hint` and grows as the stream needs. A stream that is
// truncated, corrupt or followed by further bytes gives an error text.
Result<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> input, size_t size_hint = 0);
} // namespace tidora
