// The bit reader every stage of the decoder reads through. Header-only: the
// decoding loops call it per symbol and need it inlined.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tidora::brotli_detail
{
// Little-endian load that works on any host.
inline uint64_t load_le64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
    {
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
        if (end_ - next_ >= 8)
        {
            // Bits above avail_ that this load already holds are loaded again,
            // at the same place, by the next fill, so or-ing them is harmless.
            buf_ |= load_le64(next_) << avail_;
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
    uint32_t read(unsigned n)
    {
        fill();
        return take(n);
    }

    bool truncated() const
    {
        return overrun_ * 8 > avail_;
    }

    // Skips to the next byte boundary; the skipped bits must be zero.
    bool align()
    {
        return take(avail_ & 7) == 0;
    }

    // After align(): copies (or, with dst null, skips) n bytes of the input.
    bool copy_bytes(uint8_t* dst, size_t n)
    {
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
            return !truncated();
        }
        if (overrun_ > 0 || static_cast<size_t>(end_ - next_) < n)
        {
            return false;
        }
        if (dst)
        {
            std::memcpy(dst, next_, n);
        }
        next_ += n;
        buf_ = 0;
        return true;
    }

    // Input bytes that were never loaded into the buffer or are still unread in it.
    size_t unread_bytes() const
    {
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
} // namespace tidora::brotli_detail
