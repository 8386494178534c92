// The command loop: insert lengths and literals, copy lengths and distances,
// block switches between them and static dictionary references. This is where
// the decoder spends its time; block switches are here so that they inline
// into the loop.
#include <algorithm>
#include <array>
#include <cstring>

#include "brotli/decoder.h"
#include "brotli/dictionary.h"
#include "brotli/static_data.h"

namespace tidora::brotli_detail
{
namespace
{
using brotli_data::CONTEXT_LOOKUP;
using brotli_data::DICTIONARY;
using brotli_data::DOFFSET;
using brotli_data::NDBITS;

// One insert-and-copy symbol, unpacked: each length is its base plus the value of its extra bits.
// With last_distance set, no distance symbol follows and the latest distance is used again.
struct CommandCode
{
    uint32_t insert_base;
    uint32_t copy_base;
    uint8_t insert_extra;
    uint8_t copy_extra;
    bool last_distance;
};

// Each code covers the lengths from its base up to the next base. Code 13 has base 50 and 4 extra
// bits, so it spans 50 to 65, and code 14 starts at 66. The copy tables below work the same way.
constexpr uint32_t INSERT_BASE[24] = {0,  1,  2,  3,  4,   5,   6,   8,   10,   14,   18,   26,
                                      34, 50, 66, 98, 130, 194, 322, 578, 1090, 2114, 6210, 22594};
constexpr uint8_t INSERT_EXTRA[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
constexpr uint32_t COPY_BASE[24] = {2,  3,  4,  5,  6,  7,   8,   9,   10,  12,  14,   18,
                                    22, 30, 38, 54, 70, 102, 134, 198, 326, 582, 1094, 2118};
constexpr uint8_t COPY_EXTRA[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};

// Built at compile time, so the loop needs one lookup per command. Symbol 300 is in cell 4: insert
// code 8 + 5 = 13 (50 to 65 literals) and copy code 0 + 4 = 4 (6 bytes). Symbols below 128 reuse
// the last distance.
constexpr std::array<CommandCode, 704> COMMAND_CODES = [] {
    // Insert and copy code ranges of each 64-symbol cell.
    constexpr int INSERT_CELL[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
    constexpr int COPY_CELL[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
    std::array<CommandCode, 704> codes{};
    for (int sym = 0; sym < 704; ++sym)
    {
        int cell = sym >> 6;
        int insert = INSERT_CELL[cell] + ((sym >> 3) & 7);
        int copy = COPY_CELL[cell] + (sym & 7);
        codes[sym] = {INSERT_BASE[insert], COPY_BASE[copy], INSERT_EXTRA[insert], COPY_EXTRA[copy], sym < 128};
    }
    return codes;
}();

// Distance symbols 0..15: which of the last distances, and what to add.
constexpr uint8_t RING_BACK[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// With 9 as the latest distance and 20 before it, symbol 5 gives 9 + 1 = 10 and symbol 10 gives 20
// - 1 = 19.
constexpr int8_t RING_DELTA[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};

// Copies len bytes from distance bytes back; the regions may overlap.
inline void copy_match(uint8_t* dst, size_t distance, size_t len)
{
    const uint8_t* src = dst - distance;
    uint8_t* end = dst + len;
    // Blocks no longer than the distance never overlap their source, so memcpy is allowed. Whole
    // blocks may write up to 15 bytes past the end: 20 bytes at distance 16 write 32. The buffer
    // therefore needs spare room there, and later output overwrites the excess.
    if (distance >= 16)
    {
        do
        {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    }
    else if (distance >= 8)
    {
        do
        {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    }
    else if (distance == 1)
    {
        // Distance 1 repeats the previous byte, which is a plain fill.
        std::memset(dst, *src, len);
    }
    else
    {
        // For distances 2 to 7 the bytes must go one at a time, because the copy reads bytes it
        // has just written: distance 2 after "ab" with length 5 gives "ababa".
        for (size_t i = 0; i < len; ++i)
        {
            dst[i] = src[i];
        }
    }
}
} // namespace

// Reads a block switch command of the category from br_; returns the new
// block count.
inline uint32_t Decoder::switch_block(BlockCategory& cat)
{
    if (cat.types < 2)
    {
        // Only commands without output can use up the count of a single type.
        return 1u << 24;
    }
    br_.fill();
    uint32_t code = decode_symbol(cat.type_tree, br_);
    // Code 0 returns to the previous type, 1 goes to the next one, and higher codes name type code
    // - 2. With 3 types and type 2 current, code 1 gives 3, which wraps to 0 below.
    uint32_t type = code == 0 ? cat.prev_type : code == 1 ? cat.type + 1 : code - 2;
    if (type >= cat.types)
    {
        type -= cat.types;
    }
    // The old type has to be saved before it is replaced, or a later code 0 would return to the
    // current type.
    cat.prev_type = cat.type;
    cat.type = type;
    br_.fill();
    code = decode_symbol(cat.count_tree, br_);
    return BLOCK_COUNT_BASE[code] + br_.take(BLOCK_COUNT_EXTRA[code]);
}

// Decodes commands until exactly length bytes are written. Each step checks the room left before
// it advances dst, so dst never passes block_end. The position, reader and distances are stored
// back only on success; a failure ends the whole decode.
bool Decoder::decode_commands(size_t length)
{
    // The hot state lives in locals that nothing else reaches: the output is
    // written through a byte pointer, which may alias any member as far as the
    // compiler knows. The rare block switches work on the members between.
    BitReader br = br_;
    uint8_t* const out = out_.data();
    uint8_t* dst = out + pos_;
    uint8_t* const block_end = dst + length;
    const size_t window = window_;
    const uint32_t npostfix = npostfix_;
    // The last four distances. last is the index of the newest, taken modulo 4; unsigned
    // wrap-around does no harm, since 2^32 is a multiple of 4.
    uint32_t ring[4] = {distances_[0], distances_[1], distances_[2], distances_[3]};
    uint32_t last = last_distance_;

    BlockCategory& lit = categories_[0];
    BlockCategory& cmd = categories_[1];
    BlockCategory& dist = categories_[2];
    uint32_t lit_count = lit.count;
    uint32_t cmd_count = cmd.count;
    uint32_t dist_count = dist.count;
    // switch_block reads through the member br_, so the local reader is copied out before the call
    // and back after it. Without both copies, bits would be read twice or lost.
    auto next_block = [&](BlockCategory& cat) {
        br_ = br;
        uint32_t count = switch_block(cat);
        br = br_;
        return count;
    };

    const HuffmanEntry* cmd_tree = command_trees_.trees[0];
    // The trees of the current block type by context id; for literals also
    // the one tree they may all share.
    const HuffmanEntry* literal_trees[64];
    const HuffmanEntry* single_tree = nullptr;
    const uint8_t* lut = nullptr;
    const HuffmanEntry* distance_trees[4];
    // Has to run after every change of lit.type. Each type owns 64 map entries, one per context
    // id; if all name the same tree, single_tree is set and the literal loop can skip the context.
    auto set_literal_block = [&] {
        const uint8_t* map = literal_map_.data() + 64 * lit.type;
        bool single = true;
        for (int i = 0; i < 64; ++i)
        {
            literal_trees[i] = literal_trees_.trees[map[i]];
            single &= map[i] == map[0];
        }
        single_tree = single ? literal_trees[0] : nullptr;
        lut = CONTEXT_LOOKUP[context_modes_[lit.type]];
    };
    // The distance counterpart, with four map entries per block type; has to run after every
    // change of dist.type.
    auto set_distance_block = [&] {
        for (int i = 0; i < 4; ++i)
        {
            distance_trees[i] = distance_trees_.trees[distance_map_[4 * dist.type + i]];
        }
    };
    set_literal_block();
    set_distance_block();

    while (dst < block_end)
    {
        // A switch command is in the stream just before the first symbol of the new block, so it
        // is read when the next symbol is needed and not when the count reaches 0.
        if (cmd_count == 0)
        {
            cmd_count = next_block(cmd);
            cmd_tree = command_trees_.trees[cmd.type];
        }
        --cmd_count;
        // No prefix code is longer than 15 bits, so one check covers the whole symbol.
        br.ensure(15);
        const CommandCode code = COMMAND_CODES[decode_symbol(cmd_tree, br)];
        br.ensure(code.insert_extra + code.copy_extra);
        // Both lengths' extra bits are taken together, at most 24 + 24 = 48, which is within the
        // 56 the reader can provide. The insert bits are the low ones, the copy bits lie above
        // them.
        const uint64_t extra = br.take_wide(code.insert_extra + code.copy_extra);
        const uint32_t insert_len = code.insert_base + static_cast<uint32_t>(extra & ((1u << code.insert_extra) - 1));
        const uint32_t copy_len = code.copy_base + static_cast<uint32_t>(extra >> code.insert_extra);
        // A command without output (a word transformed to nothing) still
        // takes distance bits, so this check also ends every such loop.
        if (br.truncated())
        {
            return fail(Error::truncated);
        }
        if (insert_len > static_cast<size_t>(block_end - dst))
        {
            return fail(Error::block_length);
        }

        if (insert_len > 0)
        {
            uint8_t* const literals_end = dst + insert_len;
            do
            {
                if (lit_count == 0)
                {
                    lit_count = next_block(lit);
                    set_literal_block();
                }
                // Decodes up to the end of the insert or of the literal block, whichever comes
                // first. With 10 literals to go and 4 left in the block, 4 are decoded, then the
                // switch is read and the other 6 follow.
                uint32_t n = std::min(static_cast<uint32_t>(literals_end - dst), lit_count);
                lit_count -= n;
                uint8_t* const stop = dst + n;
                if (single_tree)
                {
                    const HuffmanEntry* tree = single_tree;
                    do
                    {
                        br.ensure(15);
                        *dst++ = static_cast<uint8_t>(decode_symbol(tree, br));
                    } while (dst != stop);
                }
                else
                {
                    // The two preceding bytes are read again from the output, as a copy or a run
                    // with a single tree may have changed them. Before the start of the output
                    // they count as 0.
                    size_t produced = static_cast<size_t>(dst - out);
                    uint32_t p1 = produced > 0 ? dst[-1] : 0;
                    uint32_t p2 = produced > 1 ? dst[-2] : 0;
                    do
                    {
                        br.ensure(15);
                        // The two halves of the table give the contributions of the last and the
                        // second last byte; or-ed together they are the context id.
                        const HuffmanEntry* tree = literal_trees[lut[p1] | lut[256 + p2]];
                        p2 = p1;
                        p1 = decode_symbol(tree, br);
                        *dst++ = static_cast<uint8_t>(p1);
                    } while (dst != stop);
                }
            } while (dst != literals_end);
            // When the literals fill the meta-block, the command's copy part is void and no
            // distance is in the stream; reading on would consume bits that belong to what
            // follows.
            if (dst == block_end)
            {
                break;
            }
        }

        // Stays 0 for a command that reuses the last distance, so the ring is left unchanged
        // below.
        uint32_t distance_code = 0;
        uint32_t distance;
        if (code.last_distance)
        {
            distance = ring[last & 3];
        }
        else
        {
            if (dist_count == 0)
            {
                dist_count = next_block(dist);
                set_distance_block();
            }
            --dist_count;
            br.ensure(15);
            // The copy length picks the tree: 2, 3 and 4 use trees 0, 1 and 2, longer ones tree 3.
            // The smallest copy base is 2, so the index cannot go below 0.
            distance_code = decode_symbol(distance_trees[copy_len > 4 ? 3 : copy_len - 2], br);
            if (distance_code < 16)
            {
                int64_t d =
                    static_cast<int64_t>(ring[(last - RING_BACK[distance_code]) & 3]) + RING_DELTA[distance_code];
                // Signed 64-bit arithmetic shows a result below 1, which unsigned would wrap: with
                // last distance 3, symbol 8 gives 3 - 3 = 0.
                if (d <= 0)
                {
                    return fail(Error::distance);
                }
                distance = static_cast<uint32_t>(d);
            }
            else
            {
                const DistanceCode& dc = distance_codes_[distance_code];
                br.ensure(dc.extra_bits);
                // The extra bits count in steps of 1 << npostfix: with npostfix 2, an extra value
                // of 3 adds 12.
                distance = dc.base + (br.take(dc.extra_bits) << npostfix);
            }
        }

        // A copy reaches back no further than the output so far or the window. Any larger distance
        // names a dictionary word: after 100 bytes in a larger window, distance 101 is word id 0.
        const size_t max_distance = std::min(static_cast<size_t>(dst - out), window);
        if (distance <= max_distance)
        {
            // Symbol 0 repeats the newest distance and adds no entry; any other replaces the
            // oldest one. Dictionary references never enter the ring.
            if (distance_code != 0)
            {
                ring[++last & 3] = distance;
            }
            if (copy_len > static_cast<size_t>(block_end - dst))
            {
                return fail(Error::block_length);
            }
            copy_match(dst, distance, copy_len);
            dst += copy_len;
        }
        else
        {
            if (copy_len < 4 || copy_len > 24)
            {
                return fail(Error::dictionary);
            }
            size_t word_id = distance - max_distance - 1;
            unsigned bits = NDBITS[copy_len];
            // The low bits select the word, the rest the transform. With 10 bits, word id 2053 is
            // word 5 with transform 2.
            size_t index = word_id & ((size_t{1} << bits) - 1);
            size_t transform = word_id >> bits;
            if (transform >= 121)
            {
                return fail(Error::dictionary);
            }
            const uint8_t* word = DICTIONARY + DOFFSET[copy_len] + index * copy_len;
            // The word is written before its length is known, so the output needs spare room past
            // block_end here as well. A result of 0 bytes is valid and leaves dst in place.
            int n = brotli_data::transform_word(dst, word, static_cast<int>(copy_len), static_cast<int>(transform));
            if (n > block_end - dst)
            {
                return fail(Error::block_length);
            }
            dst += n;
        }
    }
    br_ = br;
    pos_ = static_cast<size_t>(dst - out);
    std::copy_n(ring, 4, distances_);
    last_distance_ = last;
    return true;
}
} // namespace tidora::brotli_detail
