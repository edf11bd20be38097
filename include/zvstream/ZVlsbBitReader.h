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
 *   caller error: 64 bits are read. SkipBits takes any count; the position
 *   stops at bit 2^63, so it never comes round to the data again.
 * - The reader is a plain value (copy it to keep a position, assign it back
 *   to return there); it does not own the bytes, which must outlive it, and
 *   one reader is for one thread at a time.
 *
 * The state is the bit position: while 8 bytes are left from the position's
 * byte, a field of up to 56 bits is one 8-byte load, a shift and a mask, with
 * no branch that depends on the field widths; in the last 7 bytes fields are
 * put together a byte at a time.
 */

#include <cstddef>
#include <cstdint>
#include <cstring>

class ZVlsbBitReader {
public:
    /**
     * @brief A reader at bit 0 of the bytes.
     * @param data the first byte; may be null when size is 0. Not copied: the
     *        bytes must outlive the reader.
     * @param size the number of bytes.
     */
    ZVlsbBitReader(const uint8_t* data, size_t size)
        : m_data(data), m_bit(0), m_fastBits(size >= 8 ? (static_cast<uint64_t>(size) - 7) * 8u : 0),
          m_totalBits(static_cast<uint64_t>(size) * 8u)
    {
    }

    /**
     * @brief Reads the next n bits and moves past them.
     * @param n the field's width, 0 to 64 (above 64 reads 64).
     * @return the first bit read in bit 0; bits past the end of the data are 0.
     */
    uint64_t GetBits(unsigned n)
    {
        if (Likely(n <= kFastBits && m_bit < m_fastBits)) {
            const uint64_t value = FastBits(n);
            m_bit += n;
            return value;
        }
        return GetNearEnd(n);
    }

    /**
     * @brief The value GetBits(n) would return, without moving.
     * @param n the field's width, 0 to 64 (above 64 reads 64).
     * @return the next n bits, the first in bit 0; 0 past the end of the data.
     */
    uint64_t ShowBits(unsigned n) const
    {
        if (Likely(n <= kFastBits && m_bit < m_fastBits))
            return FastBits(n);
        return ShowNearEnd(n);
    }

    /**
     * @brief Moves past the next n bits.
     * @param n any count; past the end is allowed (the position stops at bit 2^63).
     */
    void SkipBits(uint64_t n)
    {
        if (Likely(n <= kFastBits))
            m_bit += n;
        else
            m_bit = n < kFarBits && m_bit < kFarBits ? m_bit + n : (m_bit > kFarBits ? m_bit : kFarBits);
    }

    /// Moves to the next byte boundary (nothing when already on one).
    void AlignToByte() { SkipBits((0u - m_bit) & 7u); }

    /** @brief The read position. @return bits read or skipped so far, past the end of the data included. */
    uint64_t GetBitPosition() const { return m_bit; }

    /** @brief What is left. @return bits of data after the read position; 0 at or past the end. */
    uint64_t GetBitsLeft() const { return m_bit < m_totalBits ? m_totalBits - m_bit : 0; }

    /** @brief Whether the data ran out. @return true once a read or skip has gone beyond the last bit of the data. */
    bool IsPastEnd() const { return m_bit > m_totalBits; }

private:
    static const unsigned kFastBits = 56;
    // Skips stop at bit 2^63, far past any buffer, so that the position never
    // wraps round to the data.
    static const uint64_t kFarBits = uint64_t(1) << 63;

    static bool Likely(bool condition)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_expect(condition, 1) != 0;
#else
        return condition;
#endif
    }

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

    // The next n bits (n up to 56) from one 8-byte load at the position's byte.
    uint64_t FastBits(unsigned n) const
    {
        const uint64_t word = Load64(m_data + static_cast<size_t>(m_bit >> 3));
        return (word >> (m_bit & 7)) & ((uint64_t(1) << n) - 1);
    }

    uint64_t GetNearEnd(unsigned n)
    {
        const uint64_t value = ShowNearEnd(n);
        m_bit += n > 64 ? 64 : n;  // below 2^63 + 2^57 for as long as anyone reads
        return value;
    }

    uint64_t ShowNearEnd(unsigned n) const { return BitsNearEnd(m_data, m_bit, m_totalBits, n); }

    // The n bits (n above 64 reads 64) at `bit` of `total`, a byte at a time:
    // the last 7 bytes, and zeros past them. Out of line, and given values
    // rather than the reader, so that the reader's position can stay in a
    // register in the caller's loop.
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((noinline, cold))
#endif
    static uint64_t BitsNearEnd(const uint8_t* data, uint64_t bit, uint64_t total, unsigned n)
    {
        if (n > 64)
            n = 64;
        uint64_t value = 0;
        for (unsigned have = 0; have < n && bit + have < total;) {
            const uint64_t at = bit + have;
            const unsigned shift = static_cast<unsigned>(at & 7);
            value |= uint64_t(data[static_cast<size_t>(at >> 3)] >> shift) << have;
            have += 8 - shift;
        }
        return n == 64 ? value : value & ((uint64_t(1) << n) - 1);
    }

    const uint8_t* m_data;
    uint64_t m_bit;        // the read position
    uint64_t m_fastBits;   // positions below this have 8 bytes from their byte on
    uint64_t m_totalBits;

    // ---- Runs: unchecked looks for a decoder's inner loop ----------------------
public:
    /**
     * @brief The reader's position as a cursor of machine words, for an inner
     * loop that checks its room once a step rather than at every look (a
     * Huffman decoder's, say): taken with BeginRun(), handed back with EndRun().
     *
     * A run keeps its position in a `size_t`: a look is one load of a machine
     * word, a shift and a mask, and a skip one add, also on 32-bit machines,
     * where the reader's 64-bit position takes several instructions for each.
     * A look gives what ShowBits() would give at the same position.
     *
     * Contract: Show() is allowed only where the data hold a whole 8 bytes from
     * the position's byte on. Room() tells how far that is: once Room() has
     * returned r, Show() is allowed for as long as the skips since then total
     * fewer than r bits. Skip() moves past bits already looked at (n up to
     * kLookBits after a Show()), so a run never moves past the end of the data.
     * A run taken where fewer than 8 bytes are left has no room at all; the
     * reader's own reads handle the last bytes. A run is a plain value, valid
     * while its reader's bytes are; it is handed back to the reader it came from.
     */
    class Run {
    public:
        /// The widest look: 57 bits where `size_t` has 64, 25 where it has 32.
        static const unsigned kLookBits = sizeof(size_t) * 8 - 7;

        /**
         * @brief The next n bits, without moving.
         * @param n 0 to kLookBits.
         * @return the first bit in bit 0. Allowed only with room (see the class).
         */
        size_t Show(unsigned n) const
        {
            return (LoadWord(m_base + (m_bit >> 3)) >> (m_bit & 7)) & ((size_t(1) << n) - 1);
        }

        /** @brief Moves past bits already looked at. @param n up to kLookBits, after a Show(). */
        void Skip(unsigned n) { m_bit += n; }

        /**
         * @brief How far the run may still move with every look inside the data.
         * @return bits: Show() is allowed while later skips total fewer (see the class).
         */
        size_t Room() const { return m_bit < m_end ? m_end - m_bit : 0; }

    private:
        friend class ZVlsbBitReader;

        static size_t LoadWord(const uint8_t* p)
        {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            size_t word;
            std::memcpy(&word, p, sizeof word);
            return word;
#else
            size_t word = 0;
            for (unsigned i = 0; i < sizeof word; ++i)
                word |= size_t(p[i]) << (8 * i);
            return word;
#endif
        }

        const uint8_t* m_base;  // the byte of the reader's position when the run began
        size_t m_bit;           // the position, in bits from m_base's bit 0
        size_t m_end;           // positions below this have 8 bytes from their byte on
        uint64_t m_origin;      // the reader's position of m_base's bit 0
    };

    /**
     * @brief A run for an inner loop.
     * @return a run at the read position (no room where fewer than 8 bytes are left).
     */
    Run BeginRun() const
    {
        Run run;
        run.m_origin = m_bit & ~uint64_t(7);
        run.m_bit = static_cast<size_t>(m_bit & 7);
        if (m_bit < m_fastBits) {
            run.m_base = m_data + static_cast<size_t>(m_bit >> 3);
            // Capped far below the top of size_t, so that the run's position
            // cannot wrap whatever the buffer's size.
            const uint64_t room = m_fastBits - run.m_origin;
            const size_t cap = ~size_t(0) >> 1;
            run.m_end = room < cap ? static_cast<size_t>(room) : cap;
        } else {
            run.m_base = m_data;  // never looked at: no room
            run.m_end = 0;
        }
        return run;
    }

    /** @brief Takes a run's position back. @param run a run this reader began; the reader moves to its position. */
    void EndRun(const Run& run) { m_bit = run.m_origin + run.m_bit; }
};

#endif
