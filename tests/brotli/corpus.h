// Deterministic inputs for the Brotli tests and benchmark: text that looks
// like English, Chinese and a minified script bundle, and random bytes. The
// same seed gives the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tidora::brotli_corpus
{
std::string english_text(size_t size, uint32_t seed = 1);
std::string cjk_text(size_t size, uint32_t seed = 2);
std::string script_bundle(size_t size, uint32_t seed = 3);
std::string random_bytes(size_t size, uint32_t seed = 4);
} // namespace tidora::brotli_corpus
