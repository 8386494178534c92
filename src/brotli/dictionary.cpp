/*
 * Builds the output in one pass: prefix, the kept part of the word, suffix. Upper-casing works on
 * the copy in `dst`, so the source word stays untouched.
 */
#include "brotli/dictionary.h"

#include <cstring>

#include "brotli/static_data.h"

namespace tidora::brotli_data
{
namespace
{
// The RFC's crude upper-casing of one UTF-8 sequence; returns its length.
int ferment(uint8_t* word, int len, int pos)
{
    if (word[pos] < 192)
    {
        if (word[pos] >= 'a' && word[pos] <= 'z')
        {
            word[pos] ^= 32;
        }
        return 1;
    }
    if (word[pos] < 224)
    {
        // A sequence cut off by `len` stays unchanged, yet its full length is returned, which ends
        // the caller's loop.
        if (pos + 1 < len)
        {
            word[pos + 1] ^= 32;
        }
        return 2;
    }
    if (pos + 2 < len)
    {
        word[pos + 2] ^= 5;
    }
    return 3;
}
} // namespace

int transform_word(uint8_t* dst, const uint8_t* word, int len, int id)
{
    const Transform& t = TRANSFORMS[id];
    std::memcpy(dst, t.prefix, t.prefix_len);
    int n = t.prefix_len;
    int skip = 0;
    int keep = len;
    // Tested first because kinds 12..20 also pass the next test; kind 14 drops the last 14 - 12 +
    // 1 = 3 bytes.
    if (t.kind >= KIND_OMIT_LAST_1)
    {
        keep = len - (t.kind - KIND_OMIT_LAST_1 + 1);
    }
    else if (t.kind >= KIND_OMIT_FIRST_1)
    {
        skip = t.kind - KIND_OMIT_FIRST_1 + 1;
        keep = len - skip;
    }
    // An omission can exceed the word (4 - 9 = -5); the size_t cast would make that huge, so only
    // prefix and suffix are written.
    if (keep > 0)
    {
        uint8_t* body = dst + n;
        std::memcpy(body, word + skip, static_cast<size_t>(keep));
        if (t.kind == KIND_FERMENT_FIRST)
        {
            ferment(body, keep, 0);
        }
        else if (t.kind == KIND_FERMENT_ALL)
        {
            for (int i = 0; i < keep;)
            {
                i += ferment(body, keep, i);
            }
        }
        n += keep;
    }
    std::memcpy(dst + n, t.suffix, t.suffix_len);
    return n + t.suffix_len;
}
} // namespace tidora::brotli_data
