#ifndef ZVLSBBITREADER_H
#define ZVLSBBITREADER_H

/**
 * @file
 * @brief ZVlsbBitReader: bit fields read least significant bit first from a
 * caller's bytes; header-only and inline (no exported symbol, no allocation).
 *
 * @class ZVlsbBitReader
 * @brief Reads fields of 1 to 64 bits from a byte buffer in the bit order of
 * DEFLATE, gzip, zlib, WebP lossless and Vorbis.
 *
 * @par Bit numbering
 * Bits are taken from each byte starting at its least significant bit, and
 * bytes in order. A field of n bits holds the first bit read in its bit 0, the
 * second in its bit 1, and so on. Over the bytes `0xB5 0x01`
 * (`1011 0101`, `0000 0001`), GetBits(3) gives `101` = 5 (bits 0 to 2 of
 * 0xB5), then GetBits(7) gives 0x36 (`011 0110`): bits 3 to 7 of 0xB5
 * (`10110`) in its bits 0 to 4, bit 0 of 0x01 (1) in its bit 5 and bit 1 of
 * 0x01 (0) in its bit 6.
 * Codes that DEFLATE stores most significant bit first (Huffman codes) are read
 * one bit at a time, or reversed by the caller.
 *
 * @par What a host may rely on
 * - No byte outside [data, data + size) is ever read, whatever is asked:
 *   a buffer of exactly `size` bytes is enough, and `data` may be null when
 *   `size` is 0.
 * - Past the end of the data every bit reads as 0; the position keeps moving,
 *   and IsPastEnd() tells that a read or skip went beyond the last bit.
 *   GetBitPosition() counts every bit read or skipped, so a host can check a
 *   field once it has been read: "did these bits lie inside the data?".
 * - GetBits and ShowBits take fields of 1 to 64 bits; a count of 0 reads
 *   nothing and gives 0 (a code's extra bits may be none). More than 64 is a
 *   caller error: 64 bits are read. SkipBits takes any count.
 * - The reader is a plain value (copy it to keep a position, assign it back
 *   to return there); it does not own the bytes, which must outlive it, and
 *   one reader is for one thread at a time.
 *
 * Fields of up to 56 bits are served from a 64-bit register refilled 7 or 8
 * bytes at a time while 8 bytes are left, one byte at a time near the end;
 * the common read is a compare, a mask and a shift.
 */

#include <cstddef>
#include <cstdint>
#include <cstring>

class ZVlsbBitReader {
public:
    /// A reader at bit 0 of `size` bytes at `data` (null allowed when size is 0).
    ZVlsbBitReader(const uint8_t* data, size_t size)
        : m_begin(data), m_next(data), m_end(data + size), m_bits(0), m_count(0), m_padding(0)
    {
    }

    /**
     * @brief Reads the next n bits (0 to 64) and moves past them.
     * @return the first bit read in bit 0; bits past the end of the data are 0.
     */
    uint64_t GetBits(unsigned n)
    {
        if (n > kFastBits)
            return GetWide(n);
        if (m_count < n)
            Refill();
        const uint64_t value = m_bits & LowMask(n);
        m_bits >>= n;
        m_count -= n;
        return value;
    }

    /// The value GetBits(n) would return (n 0 to 64), without moving.
    uint64_t ShowBits(unsigned n)
    {
        if (n > kFastBits) {
            ZVlsbBitReader copy = *this;
            return copy.GetWide(n);
        }
        if (m_count < n)
            Refill();
        return m_bits & LowMask(n);
    }

    /// Moves past the next n bits (any count; past the end is allowed).
    void SkipBits(uint64_t n)
    {
        if (n <= m_count) {
            // n may be 64 only when 64 bits are held: shift in two steps.
            m_bits = (m_bits >> (n & 63)) >> (n >> 6);
            m_count -= static_cast<unsigned>(n);
            return;
        }
        SkipFar(n);
    }

    /// Moves to the next byte boundary (nothing when already on one).
    void AlignToByte() { SkipBits((0u - GetBitPosition()) & 7u); }

    /// Bits read or skipped so far (past the end of the data included).
    uint64_t GetBitPosition() const
    {
        return static_cast<uint64_t>(m_next - m_begin) * 8u + m_padding - m_count;
    }

    /// Bits of data after the read position; 0 at or past the end.
    uint64_t GetBitsLeft() const
    {
        if (m_padding > m_count)
            return 0;
        return static_cast<uint64_t>(m_end - m_next) * 8u + (m_count - m_padding);
    }

    /// True once a read or skip has gone beyond the last bit of the data.
    bool IsPastEnd() const { return m_padding > m_count; }

private:
    static const unsigned kFastBits = 56;

    static uint64_t LowMask(unsigned n) { return (uint64_t(1) << n) - 1; }

    static uint64_t Load64(const uint8_t* p)
    {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64_t word;
        std::memcpy(&word, p, sizeof word);
        return word;
#else
        uint64_t word = 0;
        for (unsigned i = 0; i < 8; ++i)
            word |= uint64_t(p[i]) << (8 * i);
        return word;
#endif
    }

    // Brings the register to at least 57 bits (m_count < 57 on entry). Bits
    // above m_count are always either 0 or the data that follows, so OR-ing a
    // word that overlaps them again changes nothing.
    void Refill()
    {
        if (m_end - m_next >= 8) {
            m_bits |= Load64(m_next) << m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        RefillNearEnd();
    }

    void RefillNearEnd()
    {
        while (m_count <= kFastBits) {
            if (m_next != m_end)
                m_bits |= uint64_t(*m_next++) << m_count;
            else
                m_padding += 8;  // a zero byte past the end
            m_count += 8;
        }
    }

    uint64_t GetWide(unsigned n)
    {
        if (n > 64)
            n = 64;  // a caller error: read no more than the widest field
        const uint64_t low = GetBits(32);
        const uint64_t high = GetBits(n - 32);
        return low | high << 32;
    }

    void SkipFar(uint64_t n)
    {
        n -= m_count;
        m_bits = 0;
        m_count = 0;
        const uint64_t bytes = n >> 3;
        const uint64_t inside = static_cast<uint64_t>(m_end - m_next);
        if (bytes <= inside) {
            m_next += static_cast<size_t>(bytes);
        } else {
            m_next = m_end;
            m_padding += (bytes - inside) * 8u;
        }
        const unsigned rest = static_cast<unsigned>(n & 7);
        if (rest != 0)
            GetBits(rest);
    }

    const uint8_t* m_begin;
    const uint8_t* m_next;   // the next byte to load into the register
    const uint8_t* m_end;
    uint64_t m_bits;         // the next m_count bits, first in bit 0
    unsigned m_count;        // 0 to 64
    uint64_t m_padding;      // zero bits loaded past the end
};

#endif
