// libFuzzer target: our decoder on any input must not crash, and must agree
// with libbrotli's verdict and bytes.
#include <brotli/decode.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "brotli/brotli.h"

namespace
{
// libbrotli's verdict, counting data after the end of the stream as an error
// as ours does.
bool reference_decode(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t available_in = size;
    const uint8_t* next_in = data;
    uint8_t buffer[65536];
    BrotliDecoderResult result;
    do
    {
        size_t available_out = sizeof buffer;
        uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), buffer, next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto ours = tidora::brotli_decode(std::span<const uint8_t>(data, size), size);
    std::vector<uint8_t> theirs;
    bool theirs_ok = reference_decode(data, size, theirs);
    if (ours.ok() != theirs_ok || (theirs_ok && *ours != theirs))
    {
        std::abort();
    }
    return 0;
}
