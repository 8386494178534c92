// The stream and meta-block headers: window size, meta-block lengths and
// uncompressed or skipped blocks, block types, context modes and context
// maps, and the distance parameters the command loop reads with.
#include <algorithm>
#include <cstring>

#include "brotli/decoder.h"

namespace tidora::brotli_detail
{
// A leading 0 bit means 16 bits. Otherwise a nonzero three-bit value gives 18 to 24, and a zero
// one is followed by three more bits that give 17 or 10 to 15, with 1 rejected. Bits 1 then 3 give
// 20, so a window of 1048560 bytes.
bool Decoder::read_window_bits()
{
    uint32_t bits = 16;
    if (br_.read(1))
    {
        bits = br_.read(3);
        if (bits != 0)
        {
            bits += 17;
        }
        else
        {
            bits = br_.read(3);
            if (bits == 1)
            {
                return fail(Error::window_bits);
            }
            bits = bits == 0 ? 17 : bits + 8;
        }
    }
    window_ = (size_t{1} << bits) - 16;
    return true;
}

// The 1..11 bit code of NBLTYPES and NTREES: 1..256.
uint32_t Decoder::read_count_code()
{
    if (!br_.read(1))
    {
        return 1;
    }
    uint32_t n = br_.read(3);
    // With n = 3 and extra bits 5 the result is 8 + 1 + 5 = 14; n = 7 reaches the maximum of 256.
    return (1u << n) + 1 + br_.read(n);
}

void Decoder::reserve_output(size_t n, bool last)
{
    // Zero-fills only what this meta-block needs. The capacity grows
    // geometrically, and before a meta-block that is not the last one it also
    // makes room for a second one of the same length, which saves copying
    // what the first one wrote.
    size_t need = pos_ + n + SLACK;
    // The size runs ahead of pos_, so a later block may already fit. Reserving can move the
    // buffer, so pointers into out_ must be taken after this call.
    if (out_.size() < need)
    {
        if (out_.capacity() < need)
        {
            size_t capacity = std::max(need, out_.capacity() * 2);
            if (!last)
            {
                capacity = std::max(capacity, need + n);
            }
            out_.reserve(capacity);
        }
        out_.resize(need);
    }
}

bool Decoder::read_meta_block(bool& last)
{
    last = br_.read(1) != 0;
    if (last && br_.read(1))
    {
        return true;
    }
    uint32_t nibbles = br_.read(2);
    if (nibbles == 3)
    {
        if (br_.read(1) != 0)
        {
            return fail(Error::meta_block_header);
        }
        uint32_t skip_bytes = br_.read(2);
        size_t skip = 0;
        for (uint32_t i = 0; i < skip_bytes; ++i)
        {
            uint32_t b = br_.read(8);
            // A zero top byte is refused because fewer length bytes would have held the same
            // value.
            if (i + 1 == skip_bytes && skip_bytes > 1 && b == 0)
            {
                return fail(Error::meta_block_header);
            }
            skip |= size_t{b} << (8 * i);
        }
        if (skip_bytes > 0)
        {
            // The stored value is one less than the length, so a single byte of 0 skips one byte,
            // while no length bytes skip nothing.
            ++skip;
        }
        if (!br_.align())
        {
            return fail(Error::padding);
        }
        return br_.copy_bytes(nullptr, skip) || fail(Error::truncated);
    }
    nibbles += 4;
    size_t length = 0;
    for (uint32_t i = 0; i < nibbles; ++i)
    {
        uint32_t nibble = br_.read(4);
        if (i + 1 == nibbles && nibbles > 4 && nibble == 0)
        {
            return fail(Error::meta_block_header);
        }
        length |= size_t{nibble} << (4 * i);
    }
    ++length;
    if (!last && br_.read(1))
    {
        if (!br_.align())
        {
            return fail(Error::padding);
        }
        // Checked before reserve_output, so that a short input cannot cause an allocation of up to
        // 16 MiB.
        if (br_.truncated() || br_.unread_bytes() < length)
        {
            return fail(Error::truncated);
        }
        reserve_output(length, false);
        if (!br_.copy_bytes(out_.data() + pos_, length))
        {
            return fail(Error::truncated);
        }
        pos_ += length;
        return true;
    }

    // Stream order is literals, commands, distances; the indices 0, 1 and 2 used below depend on
    // it.
    for (int i = 0; i < 3; ++i)
    {
        if (!read_block_category(categories_[i], block_trees_[i]))
        {
            return false;
        }
    }
    npostfix_ = br_.read(2);
    // At most 15 << 3 = 120, the room distance_codes_ has for direct codes.
    ndirect_ = br_.read(4) << npostfix_;
    const BlockCategory& literals = categories_[0];
    for (uint32_t i = 0; i < literals.types; ++i)
    {
        context_modes_[i] = static_cast<uint8_t>(br_.read(2));
    }
    uint32_t literal_tree_count = 0;
    uint32_t distance_tree_count = 0;
    if (!read_context_map(64 * literals.types, literal_tree_count, literal_map_) ||
        !read_context_map(4 * categories_[2].types, distance_tree_count, distance_map_))
    {
        return false;
    }
    const int distance_alphabet = static_cast<int>(16 + ndirect_ + (48u << npostfix_));
    if (!read_tree_group(256, literal_tree_count, literal_trees_) ||
        !read_tree_group(704, categories_[1].types, command_trees_) ||
        !read_tree_group(distance_alphabet, distance_tree_count, distance_trees_))
    {
        return false;
    }
    for (uint32_t code = 16; code < 16 + ndirect_; ++code)
    {
        distance_codes_[code] = {code - 15, 0};
    }
    // With npostfix_ = 1 and ndirect_ = 0, code 19 has d = 3, so hcode = 1, lcode = 1, nbits = 1
    // and offset = 2. Its base is 4 + 1 + 0 + 1 = 6, and its one extra bit selects distance 6 or
    // 8.
    for (int code = static_cast<int>(16 + ndirect_); code < distance_alphabet; ++code)
    {
        uint32_t d = static_cast<uint32_t>(code) - ndirect_ - 16;
        uint32_t hcode = d >> npostfix_;
        uint32_t lcode = d & ((1u << npostfix_) - 1);
        uint32_t nbits = 1 + (hcode >> 1);
        uint32_t offset = ((2 + (hcode & 1)) << nbits) - 4;
        distance_codes_[code] = {(offset << npostfix_) + lcode + ndirect_ + 1, nbits};
    }
    // The header reads above are not checked one by one for the end of the input; this catches it
    // before output is reserved and commands are decoded.
    if (br_.truncated())
    {
        return fail(Error::truncated);
    }
    reserve_output(length, last);
    return decode_commands(length);
}

bool Decoder::read_block_category(BlockCategory& cat, TreeGroup& group)
{
    cat = BlockCategory{};
    cat.types = read_count_code();
    if (cat.types < 2)
    {
        // Never runs out: no meta-block holds more commands or bytes.
        cat.count = 1u << 24;
        return true;
    }
    group.clear();
    if (!read_prefix_code(static_cast<int>(cat.types) + 2, group) || !read_prefix_code(26, group))
    {
        return false;
    }
    // Pointers are taken once both codes are in, since growing the pool for the second can move
    // the first.
    group.finish();
    cat.type_tree = group.trees[0];
    cat.count_tree = group.trees[1];
    br_.fill();
    // The first block has type 0 without a code for it, so only its length is read: code 4 with
    // extra bits 5 gives 17 + 5 = 22.
    uint32_t code = decode_symbol(cat.count_tree, br_);
    cat.count = BLOCK_COUNT_BASE[code] + br_.read(BLOCK_COUNT_EXTRA[code]);
    return true;
}

bool Decoder::read_context_map(uint32_t size, uint32_t& trees, std::vector<uint8_t>& map)
{
    trees = read_count_code();
    map.assign(size, 0);
    if (trees < 2)
    {
        return true;
    }
    uint32_t rle_max = 0;
    if (br_.read(1))
    {
        rle_max = br_.read(4) + 1;
    }
    map_tree_.clear();
    if (!read_prefix_code(static_cast<int>(trees + rle_max), map_tree_))
    {
        return false;
    }
    const HuffmanEntry* table = map_tree_.pool.data();
    for (uint32_t i = 0; i < size;)
    {
        br_.fill();
        uint32_t sym = decode_symbol(table, br_);
        if (sym == 0)
        {
            map[i++] = 0;
        }
        else if (sym <= rle_max)
        {
            // Symbol 3 with extra bits 5 is a run of 8 + 5 = 13 zeros.
            uint32_t run = (1u << sym) + br_.take(sym);
            if (run > size - i)
            {
                return fail(Error::context_map);
            }
            // The map was zero-filled above, so a run just moves the index.
            i += run;
        }
        else
        {
            map[i++] = static_cast<uint8_t>(sym - rle_max);
        }
    }
    if (br_.read(1))
    {
        uint8_t mtf[256];
        for (int i = 0; i < 256; ++i)
        {
            mtf[i] = static_cast<uint8_t>(i);
        }
        // Undoes a move-to-front coding: 1, 1, 0 becomes 1, 0, 0. A step permutes only the first
        // index + 1 places of mtf, so results stay below the tree count, as the indices do.
        for (uint8_t& v : map)
        {
            uint8_t index = v;
            uint8_t value = mtf[index];
            v = value;
            std::memmove(mtf + 1, mtf, index);
            mtf[0] = value;
        }
    }
    return true;
}
} // namespace tidora::brotli_detail
