// libbrotli's verdict on a stream, counting data after the end of the stream
// as an error as our decoder does. Native builds only.
#pragma once

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline bool reference_decode(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t available_in = size;
    const std::uint8_t* next_in = data;
    std::uint8_t buffer[65536];
    BrotliDecoderResult result;
    do
    {
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}
