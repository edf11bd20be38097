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
 *   caller error: 64 bits are read. SkipBits takes any count; a skip that
 *   would take the position past bit 2^63 stops it there (reads and skips of
 *   up to 255 bits still count from there), so it never comes round to the
 *   data again.
 * - The reader is a plain value (copy it to keep a position, assign it back
 *   to return there); it does not own the bytes, which must outlive it, and
 *   one reader is for one thread at a time.
 *
 * The state is the bit position, counted from the first position whose byte
 * has fewer than 8 bytes from it to the end: before that point (a negative
 * count) a field of up to 56 bits is one 8-byte load, a shift and a mask, and
 * the only bound test is the count's sign, taken by the instruction that forms
 * the shift, so that a peek and a skip take as many instructions as an
 * unchecked reader's. In the last 7 bytes fields are put together a byte at a
 * time.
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
        : m_data(data), m_fastEnd(data + FastBytes(size)), m_pos(0 - uint64_t(FastBytes(size)) * 8u),
          m_base(uint64_t(FastBytes(size)) * 8u), m_endPos(static_cast<uint64_t>(size) * 8u - m_base)
    {
    }

    /**
     * @brief Reads the next n bits and moves past them.
     * @param n the field's width, 0 to 64 (above 64 reads 64).
     * @return the first bit read in bit 0; bits past the end of the data are 0.
     */
    uint64_t GetBits(unsigned n)
    {
        const uint64_t shift = m_pos & kFastShift;
        if (Likely(shift >= kSignBit && n <= kFastBits)) {
            const uint64_t value = ShiftRight(Load64(m_fastEnd + ByteOffset(m_pos)), shift) & Mask(n);
            m_pos += n;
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
        const uint64_t shift = m_pos & kFastShift;
        if (Likely(shift >= kSignBit && n <= kFastBits))
            return ShiftRight(Load64(m_fastEnd + ByteOffset(m_pos)), shift) & Mask(n);
        return BitsNearEnd(m_data, GetBitPosition(), GetTotalBits(), n);
    }

    /**
     * @brief Moves past the next n bits.
     * @param n any count; past the end is allowed (a skip that would pass bit
     *        2^63 stops the position there).
     */
    void SkipBits(uint64_t n)
    {
        if (Likely(n <= kShortSkip))
            m_pos += n;
        else
            SkipFar(n);
    }

    /// Moves to the next byte boundary (nothing when already on one).
    void AlignToByte() { SkipBits((0u - GetBitPosition()) & 7u); }

    /** @brief The read position. @return bits read or skipped so far, past the end of the data included. */
    uint64_t GetBitPosition() const { return m_pos + m_base; }

    /** @brief What is left. @return bits of data after the read position; 0 at or past the end. */
    uint64_t GetBitsLeft() const { return Signed(m_pos) < Signed(m_endPos) ? m_endPos - m_pos : 0; }

    /** @brief Whether the data ran out. @return true once a read or skip has gone beyond the last bit of the data. */
    bool IsPastEnd() const { return Signed(m_pos) > Signed(m_endPos); }

private:
    static const unsigned kFastBits = 56;
    // Skips of up to this many bits only add to the position (a caller's byte
    // or width needs no test); longer ones saturate.
    static const unsigned kShortSkip = 255;
    // Skips stop at bit 2^63, far past any buffer, so that the position never
    // wraps round to the data.
    static const uint64_t kFarBits = uint64_t(1) << 63;
    static const uint64_t kSignBit = uint64_t(1) << 63;
    // The relative position's sign (bit 63) and its bit within a byte (bits 0
    // to 2), with bits 3 to 6 cleared; the others are kept because then the
    // mask is one sign-extended byte on x86. A negative relative position is a
    // fast one.
    static const uint64_t kFastShift = ~uint64_t(0x78);
    // Relative positions stay below kNearLimit past the fast range. Further
    // out (always past the end) the relative position is set to kFarPos and
    // the base takes the rest, so that the relative end stays a two's
    // complement number too and short skips, which are not tested, would need
    // about 2^55 calls to reach the sign bit.
    static const uint64_t kNearLimit = uint64_t(1) << 32;
    static const uint64_t kFarPos = uint64_t(1) << 61;

    static bool Likely(bool condition)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_expect(condition, 1) != 0;
#else
        return condition;
#endif
    }

    static size_t FastBytes(size_t size) { return size >= 8 ? size - 7 : 0; }

    // The relative position read as a two's complement number.
    static int64_t Signed(uint64_t value)
    {
        int64_t result;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }

    // The byte of a fast (negative) relative position, from the fast end:
    // floor(pos / 8), one arithmetic shift on every compiler we build with.
    static ptrdiff_t ByteOffset(uint64_t pos) { return static_cast<ptrdiff_t>(Signed(pos) >> 3); }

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

    // word >> (shift & 7), for a shift whose bits 3 to 6 are 0. On x86-64 the
    // instruction takes its count modulo 64, which is then the count itself:
    // written as one instruction so that the compiler does not mask it again,
    // and the fast-range test stays the only work the reader adds to a peek.
    static uint64_t ShiftRight(uint64_t word, uint64_t shift)
    {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
        __asm__("shrq %%cl, %0" : "+r"(word) : "c"(shift) : "cc");
        return word;
#else
        return word >> (shift & 7);
#endif
    }

    // The low n bits set, n from 0 to 64: one load from a table in place of a
    // shift by a variable count and a subtraction (several instructions on
    // x86 without BMI2, and a 64-bit shift on 32-bit machines).
    static uint64_t Mask(unsigned n)
    {
        static const uint64_t masks[65] = {
            0x0u, 0x1u, 0x3u, 0x7u, 0xFu, 0x1Fu, 0x3Fu, 0x7Fu, 0xFFu, 0x1FFu, 0x3FFu, 0x7FFu, 0xFFFu, 0x1FFFu,
            0x3FFFu, 0x7FFFu, 0xFFFFu, 0x1FFFFu, 0x3FFFFu, 0x7FFFFu, 0xFFFFFu, 0x1FFFFFu, 0x3FFFFFu, 0x7FFFFFu,
            0xFFFFFFu, 0x1FFFFFFu, 0x3FFFFFFu, 0x7FFFFFFu, 0xFFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu,
            0xFFFFFFFFu, 0x1FFFFFFFFu, 0x3FFFFFFFFu, 0x7FFFFFFFFu, 0xFFFFFFFFFu, 0x1FFFFFFFFFu, 0x3FFFFFFFFFu,
            0x7FFFFFFFFFu, 0xFFFFFFFFFFu, 0x1FFFFFFFFFFu, 0x3FFFFFFFFFFu, 0x7FFFFFFFFFFu, 0xFFFFFFFFFFFu,
            0x1FFFFFFFFFFFu, 0x3FFFFFFFFFFFu, 0x7FFFFFFFFFFFu, 0xFFFFFFFFFFFFu, 0x1FFFFFFFFFFFFu,
            0x3FFFFFFFFFFFFu, 0x7FFFFFFFFFFFFu, 0xFFFFFFFFFFFFFu, 0x1FFFFFFFFFFFFFu, 0x3FFFFFFFFFFFFFu,
            0x7FFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFu, 0x1FFFFFFFFFFFFFFu, 0x3FFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFu,
            0xFFFFFFFFFFFFFFFu, 0x1FFFFFFFFFFFFFFFu, 0x3FFFFFFFFFFFFFFFu, 0x7FFFFFFFFFFFFFFFu,
            0xFFFFFFFFFFFFFFFFu,
        };
        return masks[n];
    }

    uint64_t GetTotalBits() const { return m_endPos + m_base; }

    // Sets the position to `bit` bits: relative to the fast range while it is
    // near it, else at kFarPos (every read from there is past the end).
    void SetPosition(uint64_t bit)
    {
        const uint64_t total = GetTotalBits();
        const uint64_t fast = static_cast<uint64_t>(m_fastEnd - m_data) * 8u;
        m_base = bit < fast || bit - fast < kNearLimit ? fast : bit - kFarPos;
        m_pos = bit - m_base;
        m_endPos = total - m_base;
    }

    uint64_t GetNearEnd(unsigned n)
    {
        const uint64_t bit = GetBitPosition();
        const uint64_t value = BitsNearEnd(m_data, bit, GetTotalBits(), n);
        SetPosition(bit + (n > 64 ? 64 : n));  // below 2^63 + 2^57 for as long as anyone reads
        return value;
    }

    void SkipFar(uint64_t n)
    {
        const uint64_t bit = GetBitPosition();
        SetPosition(bit >= kFarBits ? bit : (n < kFarBits - bit ? bit + n : kFarBits));
    }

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
    const uint8_t* m_fastEnd;  // the first byte without 8 bytes from it to the end
    uint64_t m_pos;            // the read position less m_base: negative (two's complement) below m_fastEnd
    uint64_t m_base;           // the fast range's bits, or a far position
    uint64_t m_endPos;         // the end of the data less m_base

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
        const uint64_t bit = GetBitPosition();
        run.m_origin = bit & ~uint64_t(7);
        run.m_bit = static_cast<size_t>(bit & 7);
        if (Signed(m_pos) < 0) {
            // In the fast range the base is the fast range's end.
            run.m_base = m_fastEnd + ByteOffset(m_pos);
            // Capped far below the top of size_t, so that the run's position
            // cannot wrap whatever the buffer's size.
            const uint64_t room = m_base - run.m_origin;
            const size_t cap = ~size_t(0) >> 1;
            run.m_end = room < cap ? static_cast<size_t>(room) : cap;
        } else {
            run.m_base = m_data;  // never looked at: no room
            run.m_end = 0;
        }
        return run;
    }

    /** @brief Takes a run's position back. @param run a run this reader began; the reader moves to its position. */
    void EndRun(const Run& run)
    {
        // A run moves only inside the fast range or just past it, where the
        // base is the fast range's end, or not at all.
        m_pos = run.m_origin + run.m_bit - m_base;
    }
};

#endif
