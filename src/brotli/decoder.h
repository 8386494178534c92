// What the stages of the decoder share: its error kinds, the decoding table
// entry and its lookup, the per-meta-block state and the Decoder whose member
// functions the stage files define. Internal to the brotli module; the hot
// lookup stays inline here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brotli/bit_reader.h"

namespace tidora::brotli_detail
{
enum class Error
{
    truncated,
    window_bits,
    meta_block_header,
    padding,
    prefix_code,
    context_map,
    block_length,
    distance,
    dictionary,
    trailing_data,
    out_of_memory,
};

std::string error_text(Error e);

// One entry of a decoding table. In the root table an entry with bits >
// ROOT_BITS points to a second-level table of 2^(bits - ROOT_BITS) entries,
// `value` entries ahead of it.
struct HuffmanEntry
{
    // Left uninitialised, so that growing a pool for a table costs nothing.
    HuffmanEntry()
    {
    }
    constexpr HuffmanEntry(uint8_t b, uint16_t v) : bits(b), value(v)
    {
    }
    uint8_t bits;
    uint16_t value;
};

inline constexpr unsigned ROOT_BITS = 8;
inline constexpr int MAX_CODE_LENGTH = 15;
inline constexpr int MAX_ALPHABET = 704;

// Needs 15 bits in the reader.
inline uint32_t decode_symbol(const HuffmanEntry* table, BitReader& br)
{
    uint64_t bits = br.bits();
    const HuffmanEntry* e = table + (bits & ((1u << ROOT_BITS) - 1));
    if (e->bits > ROOT_BITS)
    {
        unsigned sub = e->bits - ROOT_BITS;
        br.drop(ROOT_BITS);
        e += e->value + ((bits >> ROOT_BITS) & ((1u << sub) - 1));
    }
    br.drop(e->bits);
    return e->value;
}

// The prefix codes of one kind in a meta-block, in one block of memory.
struct TreeGroup
{
    std::vector<HuffmanEntry> pool;
    std::vector<size_t> offsets;
    std::vector<const HuffmanEntry*> trees;

    void clear()
    {
        pool.clear();
        offsets.clear();
    }
    void finish()
    {
        trees.resize(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i)
        {
            trees[i] = pool.data() + offsets[i];
        }
    }
};

inline constexpr uint32_t BLOCK_COUNT_BASE[26] = {1,   5,   9,   13,   17,   25,   33,   41,   49,
                                                  65,  81,  97,  113,  145,  177,  209,  241,  305,
                                                  369, 497, 753, 1265, 2289, 4337, 8433, 16625};
inline constexpr uint8_t BLOCK_COUNT_EXTRA[26] = {2, 2, 2, 2, 3, 3, 3, 3, 4,  4,  4,  4,  5,
                                                  5, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 24};

// Copies to not yet written bytes may run up to 15 bytes past their end, and a
// dictionary word is written before its length is checked.
inline constexpr size_t SLACK = 64;

// Distance symbols from 16 on: distance = base + (extra bits << NPOSTFIX).
struct DistanceCode
{
    uint32_t base;
    uint32_t extra_bits;
};

struct BlockCategory
{
    uint32_t types = 1;
    uint32_t type = 0;
    uint32_t prev_type = 1;
    uint32_t count = 0;
    const HuffmanEntry* type_tree = nullptr;
    const HuffmanEntry* count_tree = nullptr;
};

class Decoder
{
  public:
    Decoder(std::span<const uint8_t> input, size_t size_hint) : br_(input.data(), input.size())
    {
        out_.reserve(size_hint);
    }

    bool run();
    std::vector<uint8_t> take_output()
    {
        out_.resize(pos_);
        return std::move(out_);
    }
    Error error() const
    {
        return error_;
    }

  private:
    bool fail(Error e)
    {
        error_ = e;
        return false;
    }
    bool read_window_bits();
    uint32_t read_count_code();
    bool read_meta_block(bool& last);
    bool read_prefix_code(int alphabet_size, TreeGroup& group);
    bool read_tree_group(int alphabet_size, uint32_t count, TreeGroup& group);
    bool read_block_category(BlockCategory& cat, TreeGroup& group);
    bool read_context_map(uint32_t size, uint32_t& trees, std::vector<uint8_t>& map);
    void reserve_output(size_t n, bool last);
    // Defined with the command loop, the only caller, so that it inlines there.
    inline uint32_t switch_block(BlockCategory& cat);
    bool decode_commands(size_t length);

    BitReader br_;
    Error error_ = Error::truncated;
    std::vector<uint8_t> out_;
    size_t pos_ = 0;
    size_t window_ = 0;
    uint32_t distances_[4] = {16, 15, 11, 4};
    uint32_t last_distance_ = 3;

    // Meta-block header.
    BlockCategory categories_[3];
    TreeGroup block_trees_[3];
    uint32_t npostfix_ = 0;
    uint32_t ndirect_ = 0;
    uint8_t context_modes_[256] = {};
    std::vector<uint8_t> literal_map_;
    std::vector<uint8_t> distance_map_;
    TreeGroup map_tree_;
    TreeGroup literal_trees_;
    TreeGroup command_trees_;
    TreeGroup distance_trees_;
    DistanceCode distance_codes_[16 + 120 + (48 << 3)] = {};

    uint8_t lengths_[MAX_ALPHABET] = {};
};
} // namespace tidora::brotli_detail
