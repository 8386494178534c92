/*
 * Decodes a complete Brotli stream (RFC 7932) held in memory into one vector. Decoder::run reads
 * the window size, then meta-blocks up to the last one; a meta-block is skipped, copied raw or
 * decoded. For a decoded one, the header steps build prefix code tables and context maps first,
 * because decode_commands walks them without further checks. BitReader feeds zero bytes past the
 * end of the input, so results count only after truncated() was asked. A failing step stores an
 * Error and returns false up the chain, and brotli_decode turns it into text.
 */
#include "brotli/brotli.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "brotli/dictionary.h"
#include "brotli/static_data.h"

namespace tidora
{
namespace
{
using brotli_data::CONTEXT_LOOKUP;
using brotli_data::DICTIONARY;
using brotli_data::DOFFSET;
using brotli_data::NDBITS;

// Why a stream was refused. A new value also needs its text in error_text, which otherwise falls
// through to the general message.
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

// Little-endian load that works on any host.
inline uint64_t load_le64(const uint8_t* p)
{
    // Copying with memcpy allows an address that is not aligned for a 64-bit load.
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
    {
        // Takes the lowest byte of v and pushes it into r from below, eight times, which reverses
        // the byte order.
        uint64_t r = 0;
        for (int i = 0; i < 8; ++i)
        {
            r = (r << 8) | (v & 0xFF);
            v >>= 8;
        }
        v = r;
    }
    return v;
}

// Reads the stream least significant bit first through a 64-bit buffer that
// fill() keeps at 56 bits or more. Past the end of the input it feeds zero
// bytes and counts them, so the decoding loops need no bounds checks;
// truncated() tells whether any of those bytes was really consumed.
class BitReader
{
  public:
    BitReader(const uint8_t* data, size_t size) : next_(data), end_(data + size)
    {
    }

    void fill()
    {
        if (avail_ > 56)
        {
            return;
        }
        // The fast path reads eight bytes at once, so it needs that many left in the input; the
        // last few bytes go through fill_slow.
        if (end_ - next_ >= 8)
        {
            // Bits above avail_ that this load already holds are loaded again,
            // at the same place, by the next fill, so or-ing them is harmless.
            buf_ |= load_le64(next_) << avail_;
            // Advances by the whole bytes that fit below bit 64. With 20 bits available, (63 - 20)
            // >> 3 is 5 bytes, and 20 | 56 gives 60, which is 20 + 40. With 56 available it moves
            // by nothing.
            next_ += (63 - avail_) >> 3;
            avail_ |= 56;
            return;
        }
        fill_slow();
    }

    // Makes n <= 56 bits available.
    void ensure(unsigned n)
    {
        if (avail_ < n)
        {
            fill();
        }
    }

    // The bits must have been made available before; n = 0 gives 0, which codes without extra bits
    // rely on.
    uint32_t peek(unsigned n) const
    {
        return static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    }
    uint64_t bits() const
    {
        return buf_;
    }
    void drop(unsigned n)
    {
        buf_ >>= n;
        avail_ -= n;
    }
    // n <= 24 bits that are available.
    uint32_t take(unsigned n)
    {
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // n <= 56 bits that are available.
    uint64_t take_wide(unsigned n)
    {
        uint64_t v = buf_ & ((uint64_t{1} << n) - 1);
        drop(n);
        return v;
    }
    // Convenient for headers, where speed matters less: it refills on each call. The hot loops
    // call ensure and take themselves, to share one refill between several fields.
    uint32_t read(unsigned n)
    {
        fill();
        return take(n);
    }

    bool truncated() const
    {
        // The zero bytes sit at the top of the buffer, behind the real ones. With 2 of them loaded
        // and 12 bits left, 16 > 12 shows that 4 made-up bits were used.
        return overrun_ * 8 > avail_;
    }

    // Skips to the next byte boundary; the skipped bits must be zero.
    bool align()
    {
        // The input is loaded in whole bytes, so avail_ & 7 is what remains of the current byte: 3
        // bits read out of 56 leave 53, and 53 & 7 is 5.
        return take(avail_ & 7) == 0;
    }

    // After align(): copies (or, with dst null, skips) n bytes of the input.
    bool copy_bytes(uint8_t* dst, size_t n)
    {
        // Bytes already loaded into the buffer come first in the stream, so they are drained
        // before the rest is copied from next_.
        while (n > 0 && avail_ >= 8)
        {
            uint8_t b = static_cast<uint8_t>(take(8));
            if (dst)
            {
                *dst++ = b;
            }
            --n;
        }
        if (n == 0)
        {
            // The bytes may have come from the zero padding, which the count of the copied bytes
            // alone does not show.
            return !truncated();
        }
        // Padding in the buffer means the input is used up. Both tests come before the memcpy,
        // which would read past end_ otherwise.
        if (overrun_ > 0 || static_cast<size_t>(end_ - next_) < n)
        {
            return false;
        }
        if (dst)
        {
            std::memcpy(dst, next_, n);
        }
        next_ += n;
        // The fast fill may have left bits of the skipped bytes above avail_. They no longer match
        // next_, and the next load would be or-ed into them.
        buf_ = 0;
        return true;
    }

    // Input bytes that were never loaded into the buffer or are still unread in it.
    size_t unread_bytes() const
    {
        // Ask truncated() first: if padding was consumed, overrun_ may exceed the buffered bytes
        // and the subtraction would wrap. Four input bytes loaded with four padding bytes give 0 +
        // 8 - 4 = 4.
        return static_cast<size_t>(end_ - next_) + avail_ / 8 - overrun_;
    }

  private:
    void fill_slow()
    {
        while (avail_ <= 56)
        {
            uint64_t b = 0;
            if (next_ < end_)
            {
                b = *next_++;
            }
            else
            {
                // Counts a made-up zero byte; truncated() and unread_bytes() subtract these again.
                ++overrun_;
            }
            buf_ |= b << avail_;
            avail_ += 8;
        }
    }

    uint64_t buf_ = 0;
    unsigned avail_ = 0;
    size_t overrun_ = 0;
    const uint8_t* next_;
    const uint8_t* end_;
};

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
    // Bits to drop for this entry. In a second-level table it is the rest of the code after the
    // root bits, and 0 marks the entries of a code with a single symbol.
    uint8_t bits;
    uint16_t value;
};

constexpr unsigned ROOT_BITS = 8;
constexpr int MAX_CODE_LENGTH = 15;
// The largest alphabet read here, the command symbols. It bounds lengths_ and the sorting array in
// build_table; distance codes reach at most 520 symbols.
constexpr int MAX_ALPHABET = 704;

// Needs 15 bits in the reader.
inline uint32_t decode_symbol(const HuffmanEntry* table, BitReader& br)
{
    // Keeps the bits from before the drop, because the second-level index is taken from the same
    // snapshot.
    uint64_t bits = br.bits();
    const HuffmanEntry* e = table + (bits & ((1u << ROOT_BITS) - 1));
    if (e->bits > ROOT_BITS)
    {
        // A root entry with bits = 11 leads to a table of 2^3 entries, indexed by stream bits 8 to
        // 10. The entry found there holds the remaining code length for the last drop.
        unsigned sub = e->bits - ROOT_BITS;
        br.drop(ROOT_BITS);
        e += e->value + ((bits >> ROOT_BITS) & ((1u << sub) - 1));
    }
    br.drop(e->bits);
    return e->value;
}

// Advances a code of `len` bits stored bit-reversed to the next canonical code.
inline uint32_t next_key(uint32_t key, int len)
{
    // Canonical codes count upwards, but here their top bit is the lowest one, so the carry runs
    // downwards from bit len - 1. For len 3: 001 goes to 101, then to 011, which are the codes
    // 100, 101 and 110. After the code of all ones the result is 0.
    uint32_t step = 1u << (len - 1);
    while (key & step)
    {
        step >>= 1;
    }
    return step ? (key & (step - 1)) + step : 0;
}

// Fills the entries whose low bits equal the code, whatever the following stream bits are. The
// caller has already added the code to the table pointer, so end is counted from there.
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
    // Tracks the free codes below this root entry and stops at the length that uses them up. With
    // 8 root bits, one code of length 9 and two of length 10, left goes 2, 1, 2, 0 and the table
    // gets 2 bits.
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

// Element 0 counts the unused symbols; the table builders start at length 1 and ignore it.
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
    // A value no prefix can have, so the first long code opens a second-level table.
    uint32_t low = ~0u;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len)
    {
        if (len <= root_bits)
        {
            // Short codes live in the root table and take no extra entries, but code must still
            // advance past them to give the long codes their right prefixes.
            code += count[len];
        }
        else
        {
            // The count goes down after the body, so second_level_bits sees the current code as
            // not yet placed. build_table does the same; if the two differed, it would write
            // outside the room reserved from this size.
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
    // A counting sort: offset[len] is where the symbols of that length start in sorted. Within one
    // length the symbols stay in ascending order, as canonical codes require.
    uint16_t offset[MAX_CODE_LENGTH + 1] = {};
    for (int len = 1; len < MAX_CODE_LENGTH; ++len)
    {
        offset[len + 1] = static_cast<uint16_t>(offset[len] + count[len]);
    }
    uint16_t sorted[MAX_ALPHABET];
    for (int s = 0; s < alphabet_size; ++s)
    {
        if (lengths[s] != 0)
        {
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        }
    }

    const uint32_t root_size = 1u << root_bits;
    size_t total = root_size;
    // The current code, bit-reversed as it arrives from the stream. It carries over to the next
    // length unchanged, because the zero appended to the code lands above its top bit.
    uint32_t key = 0;
    int next = 0;
    int len = 1;
    for (; len <= root_bits; ++len)
    {
        for (; count[len] > 0; --count[len])
        {
            // A code of len bits owns each 2^len-th root entry. Only a complete code reaches every
            // entry, and the pool does not initialise the others.
            replicate(table + key, 1u << len, root_size - key, {static_cast<uint8_t>(len), sorted[next++]});
            key = next_key(key, len);
        }
    }
    // Starts as if the root were the previous second-level table, so the first real one lands
    // right behind it.
    HuffmanEntry* sub = table;
    uint32_t sub_size = root_size;
    uint32_t low = ~0u;
    for (; len <= MAX_CODE_LENGTH; ++len)
    {
        for (; count[len] > 0; --count[len])
        {
            // Codes with the same low root bits follow one another in canonical order, so a change
            // means that the previous second-level table is full.
            if ((key & (root_size - 1)) != low)
            {
                sub += sub_size;
                int bits = second_level_bits(count.data(), len, root_bits);
                sub_size = 1u << bits;
                total += sub_size;
                low = key & (root_size - 1);
                // The distance is stored relative to the root entry itself, as decode_symbol adds
                // it: root entry 255 with a table at 256 stores 1.
                table[low] = {static_cast<uint8_t>(bits + root_bits), static_cast<uint16_t>((sub - table) - low)};
            }
            uint32_t start = key >> root_bits;
            replicate(sub + start, 1u << (len - root_bits), sub_size - start,
                      {static_cast<uint8_t>(len - root_bits), sorted[next++]});
            key = next_key(key, len);
        }
    }
    return total;
}

// The prefix codes of one kind in a meta-block, in one block of memory.
struct TreeGroup
{
    std::vector<HuffmanEntry> pool;
    // Start of each table as an index, since the pool may move in memory while more tables are
    // appended.
    std::vector<size_t> offsets;
    // Valid from finish() until the pool next grows or is cleared. clear() leaves the old pointers
    // in place, so finish() must run again before they are used.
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

struct CommandCode
{
    uint32_t insert_base;
    uint32_t copy_base;
    uint8_t insert_extra;
    uint8_t copy_extra;
    // The command reuses the last distance and has no distance symbol in the stream.
    bool last_distance;
};

// A length is its base plus the extra bits that follow the symbol. Insert code 8 has base 10 and 2
// extra bits, so it covers 10 to 13 and code 9 starts at 14.
constexpr uint32_t INSERT_BASE[24] = {0,  1,  2,  3,  4,   5,   6,   8,   10,   14,   18,   26,
                                      34, 50, 66, 98, 130, 194, 322, 578, 1090, 2114, 6210, 22594};
constexpr uint8_t INSERT_EXTRA[24] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 12, 14, 24};
constexpr uint32_t COPY_BASE[24] = {2,  3,  4,  5,  6,  7,   8,   9,   10,  12,  14,   18,
                                    22, 30, 38, 54, 70, 102, 134, 198, 326, 582, 1094, 2118};
constexpr uint8_t COPY_EXTRA[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 10, 24};

constexpr std::array<CommandCode, 704> COMMAND_CODES = [] {
    // Insert and copy code ranges of each 64-symbol cell.
    constexpr int INSERT_CELL[11] = {0, 0, 0, 0, 8, 8, 0, 16, 8, 16, 16};
    constexpr int COPY_CELL[11] = {0, 8, 0, 8, 0, 8, 16, 0, 16, 8, 16};
    std::array<CommandCode, 704> codes{};
    for (int sym = 0; sym < 704; ++sym)
    {
        int cell = sym >> 6;
        // Symbol 200 is in cell 3: insert code 0 + (25 & 7) = 1, copy code 8 + 0 = 8. That means
        // one literal, then a copy of 10 or 11 bytes with its own distance symbol.
        int insert = INSERT_CELL[cell] + ((sym >> 3) & 7);
        int copy = COPY_CELL[cell] + (sym & 7);
        codes[sym] = {INSERT_BASE[insert], COPY_BASE[copy], INSERT_EXTRA[insert], COPY_EXTRA[copy], sym < 128};
    }
    return codes;
}();

// Block lengths, again as base and extra bits: code 4 has base 17 and 3 extra bits, so 17 to 24.
// The smallest is 1, so a newly read block is not empty.
constexpr uint32_t BLOCK_COUNT_BASE[26] = {1,   5,   9,   13,  17,  25,  33,  41,  49,   65,   81,   97,   113,
                                           145, 177, 209, 241, 305, 369, 497, 753, 1265, 2289, 4337, 8433, 16625};
constexpr uint8_t BLOCK_COUNT_EXTRA[26] = {2, 2, 2, 2, 3, 3, 3, 3, 4,  4,  4,  4,  5,
                                           5, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 13, 24};

// Distance symbols 0..15: which of the last distances, and what to add.
constexpr uint8_t RING_BACK[16] = {0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
// Symbol 4 means the last distance minus 1, symbol 11 the second last plus 1.
constexpr int8_t RING_DELTA[16] = {0, 0, 0, 0, -1, 1, -2, 2, -3, 3, -1, 1, -2, 2, -3, 3};

// Order of the code length code lengths, and the fixed code they are read with
// (entry = length << 4 | bits, indexed by the next four bits).
constexpr uint8_t CODE_LENGTH_ORDER[18] = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t CODE_LENGTH_CODE[16] = {0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x14,
                                          0x02, 0x42, 0x32, 0x23, 0x02, 0x42, 0x32, 0x54};

// Copies to not yet written bytes may run up to 15 bytes past their end, and a
// dictionary word is written before its length is checked.
constexpr size_t SLACK = 64;

// Distance symbols from 16 on: distance = base + (extra bits << NPOSTFIX).
struct DistanceCode
{
    uint32_t base;
    uint32_t extra_bits;
};

// Block switching state of literals, commands or distances. The initial prev_type of 1 is what a
// first switch with code 0 selects. The tree pointers point into the matching block_trees_ group
// and stay null with a single type.
struct BlockCategory
{
    uint32_t types = 1;
    uint32_t type = 0;
    uint32_t prev_type = 1;
    uint32_t count = 0;
    const HuffmanEntry* type_tree = nullptr;
    const HuffmanEntry* count_tree = nullptr;
};

// Copies len bytes from distance bytes back; the regions may overlap.
inline void copy_match(uint8_t* dst, size_t distance, size_t len)
{
    const uint8_t* src = dst - distance;
    uint8_t* end = dst + len;
    // A chunk no longer than the distance reads bytes that are already written, even when the
    // whole regions overlap. The last chunk may run over: a length of 17 writes 32 bytes, 15 of
    // them into the slack or into output still to come.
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
        std::memset(dst, *src, len);
    }
    else
    {
        // Distances 2 to 7 go byte by byte, since the copy reads what it has just written:
        // distance 3 after "abc" with length 7 gives "abcabca".
        for (size_t i = 0; i < len; ++i)
        {
            dst[i] = src[i];
        }
    }
}

class Decoder
{
  public:
    Decoder(std::span<const uint8_t> input, size_t size_hint) : br_(input.data(), input.size())
    {
        // The hint only reserves memory. A wrong one does not limit the output, which
        // reserve_output grows as needed.
        out_.reserve(size_hint);
    }

    bool run();
    // Cuts off the slack and moves the buffer out, so it is for one call after run() succeeded.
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
    uint32_t switch_block(BlockCategory& cat);
    bool decode_commands(size_t length);

    BitReader br_;
    Error error_ = Error::truncated;
    // Its size runs ahead of the decoded data by the slack; pos_ tells how many bytes are real.
    std::vector<uint8_t> out_;
    size_t pos_ = 0;
    size_t window_ = 0;
    // The last four distances as a ring, kept from one meta-block to the next. last_distance_
    // counts upwards and its low two bits select the newest, so at the start 4 is the last
    // distance and 11 the one before.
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
    // Room for the largest distance alphabet: 16 short codes, 15 << 3 direct ones and 48 << 3 with
    // extra bits. The first 16 places are unused, which lets the symbol be the index.
    DistanceCode distance_codes_[16 + 120 + (48 << 3)] = {};

    // Scratch space for the code being read; read_prefix_code clears as much of it as the alphabet
    // needs.
    uint8_t lengths_[MAX_ALPHABET] = {};
};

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
        // Without this test after each meta-block, a stream cut short would go on being parsed
        // from padding zeros.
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
    // The truncation test above comes first because unread_bytes() depends on it.
    if (br_.unread_bytes() != 0)
    {
        return fail(Error::trailing_data);
    }
    return true;
}

bool Decoder::read_window_bits()
{
    // A single 0 bit means 16. Otherwise three bits of 1 to 7 give 18 to 24; if they are 0, three
    // more give 17 for 0 and 10 to 15 for 2 to 7.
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
    // The largest distance back into the output; anything farther refers to the dictionary. 16
    // bits give 65520.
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
    // With n = 3 and extra bits 5 the result is 8 + 1 + 5 = 14; n = 7 reaches 128 + 1 + 127 = 256.
    return (1u << n) + 1 + br_.read(n);
}

void Decoder::reserve_output(size_t n, bool last)
{
    // Zero-fills only what this meta-block needs. The capacity grows
    // geometrically, and before a meta-block that is not the last one it also
    // makes room for a second one of the same length, which saves copying
    // what the first one wrote.
    size_t need = pos_ + n + SLACK;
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
        // This may move the buffer, so pointers into out_ must be taken after the call.
        out_.resize(need);
    }
}

bool Decoder::read_meta_block(bool& last)
{
    last = br_.read(1) != 0;
    // A second 1 bit marks an empty last meta-block, with no length or codes behind it.
    if (last && br_.read(1))
    {
        return true;
    }
    uint32_t nibbles = br_.read(2);
    // The value 3 announces metadata, which produces no output and is skipped.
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
            // A zero top byte means the length could have been written shorter, which the format
            // forbids. The length's top nibble below follows the same rule.
            if (i + 1 == skip_bytes && skip_bytes > 1 && b == 0)
            {
                return fail(Error::meta_block_header);
            }
            skip |= size_t{b} << (8 * i);
        }
        if (skip_bytes > 0)
        {
            // The length is stored minus one, so a single byte of 9 skips 10 bytes. With no length
            // bytes nothing is skipped.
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
    // The flag for raw bytes exists only when this is not the last meta-block; reading it
    // otherwise would shift the rest of the header.
    if (!last && br_.read(1))
    {
        if (!br_.align())
        {
            return fail(Error::padding);
        }
        // Tested before memory is reserved, so a length that the input cannot back costs no
        // allocation.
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

    // Literals, commands, distances: the stream has them in this order, and the rest of the
    // decoder uses the same indices.
    for (int i = 0; i < 3; ++i)
    {
        if (!read_block_category(categories_[i], block_trees_[i]))
        {
            return false;
        }
    }
    npostfix_ = br_.read(2);
    ndirect_ = br_.read(4) << npostfix_;
    const BlockCategory& literals = categories_[0];
    for (uint32_t i = 0; i < literals.types; ++i)
    {
        context_modes_[i] = static_cast<uint8_t>(br_.read(2));
    }
    uint32_t literal_tree_count = 0;
    uint32_t distance_tree_count = 0;
    // The maps need the block type counts from above: 64 contexts per literal type and 4 per
    // distance type. They in turn tell how many trees to read next.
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
        // Direct codes stand for the distance itself: symbol 16 is distance 1, and there are no
        // extra bits.
        distance_codes_[code] = {code - 15, 0};
    }
    for (int code = static_cast<int>(16 + ndirect_); code < distance_alphabet; ++code)
    {
        // Splits the symbol into a range, hcode, and the low bits of the distance, lcode. Without
        // postfix or direct codes, symbol 16 covers 1 to 2, 17 covers 3 to 4 and 18 covers 5 to 8.
        // With one postfix bit, symbol 19 has hcode 1 and lcode 1, so base 6 and distance 6 or 8.
        uint32_t d = static_cast<uint32_t>(code) - ndirect_ - 16;
        uint32_t hcode = d >> npostfix_;
        uint32_t lcode = d & ((1u << npostfix_) - 1);
        uint32_t nbits = 1 + (hcode >> 1);
        uint32_t offset = ((2 + (hcode & 1)) << nbits) - 4;
        distance_codes_[code] = {(offset << npostfix_) + lcode + ndirect_ + 1, nbits};
    }
    if (br_.truncated())
    {
        return fail(Error::truncated);
    }
    // Done before decode_commands, which keeps raw pointers into the buffer and does not grow it.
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
    // The type alphabet has two more symbols than there are types: 0 for the previous type and 1
    // for the next one.
    if (!read_prefix_code(static_cast<int>(cat.types) + 2, group) || !read_prefix_code(26, group))
    {
        return false;
    }
    group.finish();
    cat.type_tree = group.trees[0];
    cat.count_tree = group.trees[1];
    br_.fill();
    uint32_t code = decode_symbol(cat.count_tree, br_);
    // The first block has type 0 without saying so; the stream gives just its length here.
    cat.count = BLOCK_COUNT_BASE[code] + br_.read(BLOCK_COUNT_EXTRA[code]);
    return true;
}

bool Decoder::read_context_map(uint32_t size, uint32_t& trees, std::vector<uint8_t>& map)
{
    trees = read_count_code();
    // Filled with zeros first, which is right for a single tree and lets the zero runs below just
    // step forward.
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
    // The group holds this one code, so its table starts at the beginning of the pool and finish()
    // is not needed.
    const HuffmanEntry* table = map_tree_.pool.data();
    for (uint32_t i = 0; i < size;)
    {
        // One refill covers the symbol of up to 15 bits and the run length of up to 16.
        br_.fill();
        uint32_t sym = decode_symbol(table, br_);
        if (sym == 0)
        {
            map[i++] = 0;
        }
        else if (sym <= rle_max)
        {
            // Symbol 3 with extra bits 2 means 8 + 2 = 10 zeros.
            uint32_t run = (1u << sym) + br_.take(sym);
            if (run > size - i)
            {
                return fail(Error::context_map);
            }
            i += run;
        }
        else
        {
            // The symbols above the run codes are tree numbers: with rle_max 4, symbol 6 is tree
            // 2. The alphabet size keeps the result below the tree count.
            map[i++] = static_cast<uint8_t>(sym - rle_max);
        }
    }
    if (br_.read(1))
    {
        // Undoes a move-to-front coding: a value is the position in a list, and the entry found
        // moves to its front. The values 1, 1, 0 become 1, 0, 0. Entries below the tree count only
        // trade places among themselves, so the results stay valid tree numbers.
        uint8_t mtf[256];
        for (int i = 0; i < 256; ++i)
        {
            mtf[i] = static_cast<uint8_t>(i);
        }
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
    // Pointers are made once the last table is in place, because appending may move the pool.
    group.finish();
    return true;
}

// Reads one prefix code and appends its table to the group.
bool Decoder::read_prefix_code(int alphabet_size, TreeGroup& group)
{
    int single = -1;
    // The value 1 announces a code that lists its symbols. Otherwise it is the number of leading
    // code length code lengths that are left out and stay 0.
    uint32_t kind = br_.read(2);
    if (kind == 1)
    {
        uint32_t count = br_.read(2) + 1;
        // Enough bits for the largest symbol: 704 symbols need 10 bits for 703. Values that fit
        // the bits but not the alphabet are refused below.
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
            // The number of symbols fixes the lengths, given out in reading order; with four
            // symbols one more bit chooses 1, 2, 3, 3 instead of 2, 2, 2, 2.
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
        // What the code has left, in units of 1/32, as its lengths are at most 5. Lengths 1, 2 and
        // 2 take 16 + 8 + 8 and make it complete.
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
                // A complete code ends the list early; the lengths after it are not in the stream.
                if (space <= 0)
                {
                    break;
                }
            }
        }
        // A single used length is accepted although it leaves space. Any other code must be
        // exactly complete, or build_table would leave entries unset or write too many.
        if (used != 1 && space != 0)
        {
            return fail(Error::prefix_code);
        }
        HuffmanEntry code_table[32];
        if (used == 1)
        {
            uint16_t only = static_cast<uint16_t>(
                std::find_if(code_lengths, code_lengths + 18, [](uint8_t l) { return l != 0; }) - code_lengths);
            // With one possible symbol it is read with no bits, so the entries have length 0.
            replicate(code_table, 1, 32, {0, only});
        }
        else
        {
            // No length exceeds 5, so the 32 root entries hold the whole table and no second level
            // follows.
            build_table(code_table, 5, code_lengths, 18, count_lengths(code_lengths, 18));
        }

        std::memset(lengths_, 0, static_cast<size_t>(alphabet_size));
        int symbol = 0;
        // A repeat before the first non-zero length repeats 8.
        uint8_t prev = 8;
        uint8_t repeat_len = 0;
        int repeat = 0;
        space = 32768;
        // Stops as soon as the code is complete; symbols not reached keep length 0.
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
            // Symbol 16 repeats the last non-zero length with 2 extra bits, symbol 17 repeats zero
            // with 3.
            unsigned extra = p == 16 ? 2 : 3;
            uint8_t len = p == 16 ? prev : 0;
            if (repeat_len != len)
            {
                repeat = 0;
                repeat_len = len;
            }
            int old = repeat;
            if (repeat > 0)
            {
                // Repeats in a row extend one another instead of adding up. Symbol 16 with extra 3
                // gives 6; a second one with extra 1 gives (6 - 2) * 4 + 1 + 3 = 20, so 14 more
                // lengths are written.
                repeat = (repeat - 2) << extra;
            }
            repeat += static_cast<int>(br_.take(extra)) + 3;
            int delta = repeat - old;
            // Keeps the memset inside the alphabet, and repeat from growing without bound over a
            // long chain.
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
        // Too few or too many codes end here, so table_size and build_table are given complete
        // codes.
        if (space != 0)
        {
            return fail(Error::prefix_code);
        }
    }
    const size_t start = group.pool.size();
    group.offsets.push_back(start);
    if (single >= 0)
    {
        // A full root table whose entries drop no bits, so decode_symbol needs no special case for
        // a single symbol.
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

// Reads a block switch command of the category from br_; returns the new
// block count.
uint32_t Decoder::switch_block(BlockCategory& cat)
{
    if (cat.types < 2)
    {
        // Only commands without output can use up the count of a single type.
        return 1u << 24;
    }
    br_.fill();
    uint32_t code = decode_symbol(cat.type_tree, br_);
    // Adding 1 to the current type may reach the number of types, which wraps to 0 below: type 2
    // of 3 is followed by type 0. The other two cases stay in range.
    uint32_t type = code == 0 ? cat.prev_type : code == 1 ? cat.type + 1 : code - 2;
    if (type >= cat.types)
    {
        type -= cat.types;
    }
    // The old type must be saved before it is overwritten, since code 0 returns to it later.
    cat.prev_type = cat.type;
    cat.type = type;
    // A fresh refill covers the count symbol and up to 24 extra bits, 39 bits at most, so take
    // needs no further check.
    br_.fill();
    code = decode_symbol(cat.count_tree, br_);
    return BLOCK_COUNT_BASE[code] + br_.take(BLOCK_COUNT_EXTRA[code]);
}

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
    uint32_t ring[4] = {distances_[0], distances_[1], distances_[2], distances_[3]};
    uint32_t last = last_distance_;

    BlockCategory& lit = categories_[0];
    BlockCategory& cmd = categories_[1];
    BlockCategory& dist = categories_[2];
    uint32_t lit_count = lit.count;
    uint32_t cmd_count = cmd.count;
    uint32_t dist_count = dist.count;
    // switch_block reads through the member br_, so the local reader is handed over before the
    // call and fetched back after it. Without both copies bits would be read twice or lost.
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
    auto set_literal_block = [&] {
        const uint8_t* map = literal_map_.data() + 64 * lit.type;
        bool single = true;
        for (int i = 0; i < 64; ++i)
        {
            literal_trees[i] = literal_trees_.trees[map[i]];
            // When the 64 contexts share a tree, the literal loop can skip working out the
            // context.
            single &= map[i] == map[0];
        }
        single_tree = single ? literal_trees[0] : nullptr;
        lut = CONTEXT_LOOKUP[context_modes_[lit.type]];
    };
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
        if (cmd_count == 0)
        {
            cmd_count = next_block(cmd);
            cmd_tree = command_trees_.trees[cmd.type];
        }
        --cmd_count;
        br.ensure(15);
        const CommandCode code = COMMAND_CODES[decode_symbol(cmd_tree, br)];
        // At most 24 + 24 = 48 bits, so one refill is enough for both lengths.
        br.ensure(code.insert_extra + code.copy_extra);
        const uint64_t extra = br.take_wide(code.insert_extra + code.copy_extra);
        // The insert bits come first and are therefore the low ones. Insert code 8 and copy code 8
        // with extra bits 101 give 10 + 1 literals and 10 + 1 bytes to copy.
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
                // Runs up to the end of the literals or of the block, whichever is nearer, so the
                // inner loops need neither test.
                uint32_t n = std::min(static_cast<uint32_t>(literals_end - dst), lit_count);
                lit_count -= n;
                uint8_t* const stop = dst + n;
                if (single_tree)
                {
                    const HuffmanEntry* tree = single_tree;
                    do
                    {
                        // The end of the input is not tested here: padding decodes to at most the
                        // literals asked for, and a later truncated() refuses the result.
                        br.ensure(15);
                        *dst++ = static_cast<uint8_t>(decode_symbol(tree, br));
                    } while (dst != stop);
                }
                else
                {
                    // The two previous bytes count as zero at the very start of the output. They
                    // may lie in an earlier meta-block, so the test uses the whole output.
                    size_t produced = static_cast<size_t>(dst - out);
                    uint32_t p1 = produced > 0 ? dst[-1] : 0;
                    uint32_t p2 = produced > 1 ? dst[-2] : 0;
                    do
                    {
                        br.ensure(15);
                        const HuffmanEntry* tree = literal_trees[lut[p1] | lut[256 + p2]];
                        p2 = p1;
                        p1 = decode_symbol(tree, br);
                        *dst++ = static_cast<uint8_t>(p1);
                    } while (dst != stop);
                }
            } while (dst != literals_end);
            // The last command may end with its literals. Its copy length is then ignored, and no
            // distance may be read for it.
            if (dst == block_end)
            {
                break;
            }
        }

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
            // The distance context is the copy length: 2, 3 and 4 have their own tree choice, 5
            // and more share the last.
            distance_code = decode_symbol(distance_trees[copy_len > 4 ? 3 : copy_len - 2], br);
            if (distance_code < 16)
            {
                // Signed and wide, because the delta may lead to zero or below: a last distance of
                // 2 with symbol 6 gives 0, which is refused.
                int64_t d =
                    static_cast<int64_t>(ring[(last - RING_BACK[distance_code]) & 3]) + RING_DELTA[distance_code];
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
                distance = dc.base + (br.take(dc.extra_bits) << npostfix);
            }
        }

        // Near the start there is less output than the window allows; a distance beyond either
        // limit names a dictionary word.
        const size_t max_distance = std::min(static_cast<size_t>(dst - out), window);
        if (distance <= max_distance)
        {
            // Symbol 0 and commands without a distance symbol repeat the newest distance, so the
            // ring stays as it is. Dictionary references do not enter it either.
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
            // The dictionary has words of 4 to 24 bytes, so this also guards the two table lookups
            // by length.
            if (copy_len < 4 || copy_len > 24)
            {
                return fail(Error::dictionary);
            }
            // The excess over the limit numbers the word, with the transform above the index. If a
            // length has 10 index bits, 2053 is word 5 with transform 2.
            size_t word_id = distance - max_distance - 1;
            unsigned bits = NDBITS[copy_len];
            size_t index = word_id & ((size_t{1} << bits) - 1);
            size_t transform = word_id >> bits;
            if (transform >= 121)
            {
                return fail(Error::dictionary);
            }
            const uint8_t* word = DICTIONARY + DOFFSET[copy_len] + index * copy_len;
            int n = brotli_data::transform_word(dst, word, static_cast<int>(copy_len), static_cast<int>(transform));
            if (n > block_end - dst)
            {
                return fail(Error::block_length);
            }
            dst += n;
        }
    }
    // The local state goes back to the members for the next meta-block. The error returns above
    // skip this, as nothing is decoded after them.
    br_ = br;
    pos_ = static_cast<size_t>(dst - out);
    std::copy_n(ring, 4, distances_);
    last_distance_ = last;
    return true;
}
} // namespace

// The size hint saves reallocation and is not a limit. On failure the partly decoded output is
// dropped with the decoder, and running out of memory becomes an ordinary error result.
Result<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> input, size_t size_hint)
{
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
