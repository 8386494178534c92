// Decoding speed of our Brotli decoder against Debian's libbrotli, in one run
// on the same streams: the page's script module (dist/assets/*.js, when the
// page is built), a generated script of the finished module's size and a
// 20 MB text.
//
//     brotli_bench [file...]    files to measure instead of these
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brotli/brotli.h"
#include "corpus.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Input
{
    std::string name;
    std::string data;
    int quality;
};

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes encode(const std::string& input, int quality)
{
    Bytes out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    size_t size = out.size();
    if (!BrotliEncoderCompress(quality, 24, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size, out.data()))
    {
        std::fprintf(stderr, "libbrotli could not encode\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// The page as the product decodes it: the output starts at the stored size.
bool ours(const Bytes& stream, size_t expected)
{
    auto result = tidora::brotli_decode(stream, stream.size());
    return result.ok() && result->size() == expected;
}

bool theirs(const Bytes& stream, Bytes& out)
{
    size_t size = out.size();
    return BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
           size == out.size();
}

// Best time of one decode, from rounds that alternate the two decoders so
// that both see the same machine state.
void measure(const Input& input)
{
    const Bytes stream = encode(input.data, input.quality);
    const size_t size = input.data.size();
    auto check = tidora::brotli_decode(stream, stream.size());
    if (!check.ok() || !std::equal(check->begin(), check->end(), input.data.begin(), input.data.end(),
                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
    {
        std::fprintf(stderr, "%s: our decoder gives different bytes\n", input.name.c_str());
        std::exit(1);
    }
    Bytes out(size);
    const int repeat = static_cast<int>(std::clamp<size_t>((50u << 20) / (size + 1), 1, 1000));
    double best_ours = 1e30;
    double best_theirs = 1e30;
    const auto deadline = Clock::now() + std::chrono::seconds(4);
    for (int round = 0; round < 7 || (round < 200 && Clock::now() < deadline); ++round)
    {
        auto t0 = Clock::now();
        for (int i = 0; i < repeat; ++i)
        {
            if (!ours(stream, size))
            {
                std::exit(1);
            }
        }
        auto t1 = Clock::now();
        for (int i = 0; i < repeat; ++i)
        {
            if (!theirs(stream, out))
            {
                std::exit(1);
            }
        }
        auto t2 = Clock::now();
        best_ours = std::min(best_ours, std::chrono::duration<double>(t1 - t0).count() / repeat);
        best_theirs = std::min(best_theirs, std::chrono::duration<double>(t2 - t1).count() / repeat);
    }
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("%s: %zu bytes, quality %d window 24, %zu bytes stored\n", input.name.c_str(), size, input.quality,
                stream.size());
    std::printf("  ours %8.1f MB/s   libbrotli %8.1f MB/s   ratio %.2f\n", mb / best_ours, mb / best_theirs,
                best_theirs / best_ours);
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i)
    {
        inputs.push_back({argv[i], read_file(argv[i]), 11});
    }
    if (inputs.empty())
    {
        std::filesystem::path assets = std::filesystem::path(TIDORA_SOURCE_DIR) / "dist" / "assets";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(assets, ec))
        {
            if (entry.path().extension() == ".js")
            {
                inputs.push_back({"page script " + entry.path().filename().string(), read_file(entry.path()), 11});
                break;
            }
        }
        // The size the finished page's script module has.
        inputs.push_back({"generated script", tidora::brotli_corpus::script_bundle(188094), 11});
        // Quality 11 would take minutes to encode this much.
        inputs.push_back({"20 MB text", tidora::brotli_corpus::english_text(20u << 20), 9});
    }
    std::printf("MB/s of decoded bytes, best of alternating rounds. Ours: brotli_decode into a new buffer that starts\n"
                "at the stored size, as the page server calls it. libbrotli: BrotliDecoderDecompress into a reused\n"
                "buffer of the exact size.\n");
    for (const Input& input : inputs)
    {
        measure(input);
    }
    return 0;
}
