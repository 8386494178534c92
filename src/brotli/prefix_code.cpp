// Prefix codes: reading a code's lengths from the stream and building its
// two-level decoding table. Runs once per code in a meta-block header, so
// nothing here is on the per-symbol path.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "brotli/decoder.h"

namespace tidora::brotli_detail
{
namespace
{
// Advances a code of `len` bits stored bit-reversed to the next canonical code.
inline uint32_t next_key(uint32_t key, int len)
{
    // The top bit of the key is the last bit of the code, so the carry runs downwards. For len = 3
    // the keys go 0, 4, 2, 6, 1. After the all-ones code the result is 0.
    uint32_t step = 1u << (len - 1);
    while (key & step)
    {
        step >>= 1;
    }
    return step ? (key & (step - 1)) + step : 0;
}

// The caller passes the table already advanced to the key and `end` reduced by it. A key of 1 with
// step 4 fills entries 1, 5, 9 and so on: the indices whose low two bits are the code.
inline void replicate(HuffmanEntry* table, uint32_t step, uint32_t end, HuffmanEntry e)
{
    for (uint32_t i = 0; i < end; i += step)
    {
        table[i] = e;
    }
}

// Second-level table bits for the codes of length `len` and longer that share
// one root entry; `count` holds the codes not placed yet.
int second_level_bits(const uint16_t* count, int len, int root_bits)
{
    // `left` is the number of free slots at the current length. With 8 root bits, one code of
    // length 9 and two of length 10, it goes 2, 1, doubles to 2, then reaches 0, giving 2 bits.
    // Codes already placed must be gone from `count`, or the table comes out too small.
    int left = 1 << (len - root_bits);
    while (len < MAX_CODE_LENGTH)
    {
        left -= count[len];
        if (left <= 0)
        {
            break;
        }
        ++len;
        left <<= 1;
    }
    return len - root_bits;
}

using LengthCounts = std::array<uint16_t, MAX_CODE_LENGTH + 1>;

LengthCounts count_lengths(const uint8_t* lengths, int alphabet_size)
{
    LengthCounts count{};
    for (int s = 0; s < alphabet_size; ++s)
    {
        ++count[lengths[s]];
    }
    return count;
}

// The number of entries build_table fills for a complete code.
size_t table_size(LengthCounts count, int root_bits)
{
    size_t total = size_t{1} << root_bits;
    uint32_t code = 0;
    // No root prefix has this value, so the first long code opens a table.
    uint32_t low = ~0u;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len)
    {
        if (len <= root_bits)
        {
            code += count[len];
        }
        else
        {
            // Walks the long codes as build_table does, but with unreversed codes, whose root
            // prefix is in the high bits. The two must agree on where a table starts and how large
            // it is, since this result sizes the memory build_table writes to.
            for (; count[len] > 0; --count[len], ++code)
            {
                if ((code >> (len - root_bits)) != low)
                {
                    low = code >> (len - root_bits);
                    total += size_t{1} << second_level_bits(count.data(), len, root_bits);
                }
            }
        }
        code <<= 1;
    }
    return total;
}

// Builds the table of a complete prefix code with at least two symbols from
// its code lengths and their counts; returns the number of entries used.
size_t build_table(HuffmanEntry* table, int root_bits, const uint8_t* lengths, int alphabet_size, LengthCounts count)
{
    uint16_t offset[MAX_CODE_LENGTH + 1] = {};
    for (int len = 1; len < MAX_CODE_LENGTH; ++len)
    {
        offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    }
    uint16_t sorted[MAX_ALPHABET];
    // Sorts symbols by length, then by value, which is the canonical order: lengths 2, 1, 2 give
    // symbols 1, 0, 2.
    for (int s = 0; s < alphabet_size; ++s)
    {
        if (lengths[s] != 0)
        {
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        }
    }

    const uint32_t root_size = 1u << root_bits;
    size_t total = root_size;
    uint32_t key = 0;
    int next = 0;
    int len = 1;
    // The key carries over unchanged to the next length, because the zero bit appended to a code
    // becomes a high bit of its reversed key.
    for (; len <= root_bits; ++len)
    {
        for (; count[len] > 0; --count[len])
        {
            replicate(table + key, 1u << len, root_size - key, {static_cast<uint8_t>(len), sorted[next++]});
            key = next_key(key, len);
        }
    }
    // Starting with the root table as the current one puts the first second-level table right
    // behind it.
    HuffmanEntry* sub = table;
    uint32_t sub_size = root_size;
    uint32_t low = ~0u;
    for (; len <= MAX_CODE_LENGTH; ++len)
    {
        for (; count[len] > 0; --count[len])
        {
            if ((key & (root_size - 1)) != low)
            {
                sub += sub_size;
                int bits = second_level_bits(count.data(), len, root_bits);
                sub_size = 1u << bits;
                total += sub_size;
                low = key & (root_size - 1);
                // The offset counts from this root entry, not from the table start, because
                // decode_symbol adds it to the entry's address. Entry 5 pointing to a table at 256
                // stores 251.
                table[low] = {static_cast<uint8_t>(bits + root_bits), static_cast<uint16_t>((sub - table) - low)};
            }
            uint32_t start = key >> root_bits;
            // Lengths here leave out the root bits, which decode_symbol has already dropped.
            replicate(sub + start, 1u << (len - root_bits), sub_size - start,
                      {static_cast<uint8_t>(len - root_bits), sorted[next++]});
            key = next_key(key, len);
        }
    }
    return total;
}

// Order of the code length code lengths, and the fixed code they are read with
// (entry = length << 4 | bits, indexed by the next four bits).
constexpr uint8_t CODE_LENGTH_ORDER[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t CODE_LENGTH_CODE[16] = {0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x14,
                                          0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x54};
} // namespace

bool Decoder::read_tree_group(int alphabet_size, uint32_t count, TreeGroup& group)
{
    group.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!read_prefix_code(alphabet_size, group))
        {
            return false;
        }
    }
    // Must follow the last read_prefix_code, since growing the pool can move the tables.
    group.finish();
    return true;
}

// Reads one prefix code and appends its table to the group.
bool Decoder::read_prefix_code(int alphabet_size, TreeGroup& group)
{
    int single = -1;
    uint32_t kind = br_.read(2);
    if (kind == 1)
    {
        uint32_t count = br_.read(2) + 1;
        // Just enough bits for the largest symbol: 10 for an alphabet of 704, 5 for one of 26,
        // where values 26 to 31 are then rejected below.
        unsigned bits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(alphabet_size - 1)));
        uint16_t symbols[4];
        for (uint32_t i = 0; i < count; ++i)
        {
            uint32_t s = br_.read(bits);
            if (s >= static_cast<uint32_t>(alphabet_size) || std::find(symbols, symbols + i, s) != symbols + i)
            {
                return fail(Error::prefix_code);
            }
            symbols[i] = static_cast<uint16_t>(s);
        }
        if (count == 1)
        {
            single = symbols[0];
        }
        else
        {
            static constexpr uint8_t SIMPLE_LENGTHS[4][4] = {{}, {1, 1}, {1, 2, 2}, {2, 2, 2, 2}};
            static constexpr uint8_t SIMPLE_LENGTHS_4B[4] = {1, 2, 3, 3};
            const uint8_t* lengths = SIMPLE_LENGTHS[count - 1];
            if (count == 4 && br_.read(1))
            {
                lengths = SIMPLE_LENGTHS_4B;
            }
            std::memset(lengths_, 0, static_cast<size_t>(alphabet_size));
            for (uint32_t i = 0; i < count; ++i)
            {
                lengths_[symbols[i]] = lengths[i];
            }
        }
    }
    else
    {
        uint8_t code_lengths[18] = {};
        // Code space in units of 1/32, as these lengths are at most 5; a length of 2 takes 8
        // units. The loop stops once the space is used up, leaving the remaining lengths 0.
        int space = 32;
        int used = 0;
        for (uint32_t i = kind; i < 18; ++i)
        {
            br_.fill();
            uint8_t code = CODE_LENGTH_CODE[br_.peek(4)];
            br_.drop(code & 15);
            uint8_t len = code >> 4;
            code_lengths[CODE_LENGTH_ORDER[i]] = len;
            if (len != 0)
            {
                space -= 32 >> len;
                ++used;
                if (space <= 0)
                {
                    break;
                }
            }
        }
        // A lone length may leave space unused. With no lengths at all, space is still 32 and the
        // code is rejected.
        if (used != 1 && space != 0)
        {
            return fail(Error::prefix_code);
        }
        HuffmanEntry code_table[32];
        if (used == 1)
        {
            uint16_t only = static_cast<uint16_t>(
                std::find_if(code_lengths, code_lengths + 18, [](uint8_t l) { return l != 0; }) - code_lengths);
            // Zero-bit entries: the one length is repeated without consuming input.
            replicate(code_table, 1, 32, {0, only});
        }
        else
        {
            build_table(code_table, 5, code_lengths, 18, count_lengths(code_lengths, 18));
        }

        std::memset(lengths_, 0, static_cast<size_t>(alphabet_size));
        int symbol = 0;
        // A repeat code that comes before any nonzero length repeats 8.
        uint8_t prev = 8;
        uint8_t repeat_len = 0;
        int repeat = 0;
        space = 32768;
        // Symbols not reached when the space runs out keep the length 0 set by memset.
        while (symbol < alphabet_size && space > 0)
        {
            br_.fill();
            const HuffmanEntry& e = code_table[br_.peek(5)];
            br_.drop(e.bits);
            uint32_t p = e.value;
            if (p < 16)
            {
                repeat = 0;
                lengths_[symbol++] = static_cast<uint8_t>(p);
                if (p != 0)
                {
                    prev = static_cast<uint8_t>(p);
                    space -= 32768 >> p;
                }
                continue;
            }
            unsigned extra = p == 16 ? 2 : 3;
            uint8_t len = p == 16 ? prev : 0;
            if (repeat_len != len)
            {
                repeat = 0;
                repeat_len = len;
            }
            int old = repeat;
            // Consecutive repeats of the same length extend one count instead of adding up. A zero
            // run of 10 followed by code 17 with extra bits 0 becomes (8 << 3) + 3 = 67, so 57
            // more lengths are written.
            if (repeat > 0)
            {
                repeat = (repeat - 2) << extra;
            }
            repeat += static_cast<int>(br_.take(extra)) + 3;
            int delta = repeat - old;
            // Must come before the memset, which would otherwise run past the alphabet.
            if (delta > alphabet_size - symbol)
            {
                return fail(Error::prefix_code);
            }
            std::memset(lengths_ + symbol, len, static_cast<size_t>(delta));
            symbol += delta;
            if (len != 0)
            {
                space -= delta * (32768 >> len);
            }
        }
        // Both unused and overdrawn space are refused. A lone symbol leaves at least half the
        // space, so build_table gets the complete code of two or more symbols that it requires.
        if (space != 0)
        {
            return fail(Error::prefix_code);
        }
    }
    const size_t start = group.pool.size();
    group.offsets.push_back(start);
    if (single >= 0)
    {
        // The entries have 0 bits, so decoding this symbol consumes no input.
        group.pool.resize(start + (1u << ROOT_BITS));
        replicate(group.pool.data() + start, 1, 1u << ROOT_BITS, {0, static_cast<uint16_t>(single)});
    }
    else
    {
        LengthCounts count = count_lengths(lengths_, alphabet_size);
        group.pool.resize(start + table_size(count, ROOT_BITS));
        build_table(group.pool.data() + start, ROOT_BITS, lengths_, alphabet_size, count);
    }
    return true;
}
} // namespace tidora::brotli_detail
