// libFuzzer target: our decoder on any input must not crash, and must agree
// with libbrotli's verdict and bytes.
#include <brotli/decode.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "brotli/brotli.h"
#include "reference_decode.h"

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
