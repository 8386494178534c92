// The public entry: runs the stages over one stream and turns a failure into
// its error text.
#include "brotli/brotli.h"

#include <new>
#include <string>

#include "brotli/decoder.h"

namespace tidora::brotli_detail
{
// The switch lists the known errors one by one; the return after it covers any other value.
std::string error_text(Error e)
{
    switch (e)
    {
    case Error::truncated:
        return "Brotli data is truncated";
    case Error::window_bits:
        return "Brotli data is corrupt: invalid window size";
    case Error::meta_block_header:
        return "Brotli data is corrupt: invalid meta-block header";
    case Error::padding:
        return "Brotli data is corrupt: non-zero padding bits";
    case Error::prefix_code:
        return "Brotli data is corrupt: invalid prefix code";
    case Error::context_map:
        return "Brotli data is corrupt: invalid context map";
    case Error::block_length:
        return "Brotli data is corrupt: more data than the meta-block length";
    case Error::distance:
        return "Brotli data is corrupt: invalid distance";
    case Error::dictionary:
        return "Brotli data is corrupt: invalid dictionary reference";
    case Error::trailing_data:
        return "Brotli data is corrupt: data after the end of the stream";
    case Error::out_of_memory:
        return "Brotli output does not fit in memory";
    }
    return "Brotli data is corrupt";
}

// Runs the stages in stream order: window size, meta-blocks until one sets last, then the checks
// on the end. A stage that returns false ends the run, and the caller reads the reason from
// error().
bool Decoder::run()
{
    if (!read_window_bits())
    {
        return false;
    }
    for (bool last = false; !last;)
    {
        if (!read_meta_block(last))
        {
            return false;
        }
        // The reader feeds zero bytes past the end, so a cut stream could go on decoding as if it
        // were valid. Checking after each meta-block stops that.
        if (br_.truncated())
        {
            return fail(Error::truncated);
        }
    }
    if (!br_.align())
    {
        return fail(Error::padding);
    }
    if (br_.truncated())
    {
        return fail(Error::truncated);
    }
    // Counts whole bytes, so it has to follow align(), which drops the rest of the last partial
    // byte.
    if (br_.unread_bytes() != 0)
    {
        return fail(Error::trailing_data);
    }
    return true;
}
} // namespace tidora::brotli_detail

namespace tidora
{
using brotli_detail::Decoder;
using brotli_detail::Error;
using brotli_detail::error_text;

Result<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> input, size_t size_hint)
{
    // The output grows while decoding, so an allocation can fail at any stage. Only bad_alloc
    // becomes an error text; other exceptions pass through.
    try
    {
        Decoder decoder(input, size_hint);
        if (!decoder.run())
        {
            return fail(error_text(decoder.error()));
        }
        return decoder.take_output();
    }
    catch (const std::bad_alloc&)
    {
        return fail(error_text(Error::out_of_memory));
    }
}
} // namespace tidora
