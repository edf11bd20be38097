// A bit-by-bit model of ZVrdWrBufferStream's rules, written for clarity and not
// for speed: every transfer walks its field one bit at a time, testing and
// moving a cursor exactly as the rules describe, so that the word-at-a-time
// stream can be held against it (tests) and timed against it (benchmark).
//
// The model evaluates the admission formulas in plain 64-bit arithmetic as they
// are written, which is exact for the sizes it is used with: segment lengths
// below 2^56 bytes (asserted). Positions may wrap anywhere.
//
// Like the stream, every forward move that uses the leading segment up leaves
// its position at (length, 7).
#ifndef ZV_TEST_RDWR_BIT_MODEL_H
#define ZV_TEST_RDWR_BIT_MODEL_H

#include <cassert>
#include <cstdint>
#include <cstring>

// Keeps two cursors, one in an optional leading segment and one in the primary buffer, each a byte
// position with a bit index that runs from 7 (the top bit) down to 0. While the leading cursor is
// short of its length, calls act on that segment first; afterwards they act on the primary. The
// three bit operations share transfer, which asks admitted before touching memory and works on
// copies of the cursors, so a refused call changes nothing and a Show moves nothing. Both buffers
// are borrowed and must outlive the model.
class RdWrBitModel {
public:
    RdWrBitModel(uint8_t* buffer, uint64_t size, uint8_t* leading = nullptr,
                 uint64_t leadingLength = 0)
        : m_buffer(buffer), m_size(size), m_leading(leading), m_hasLeading(leading != nullptr),
          m_leadingBitIndex(leading != nullptr ? 7 : 0),
          m_leadingLength(leading != nullptr ? leadingLength : 0)
    {
        assert(size < (uint64_t{1} << 56) && m_leadingLength < (uint64_t{1} << 56));
    }

    uint8_t GetBits(uint8_t n, int64_t* value) { return transfer(Kind::Get, n, value, 0); }
    uint8_t ShowBits(uint8_t n, int64_t* value) { return transfer(Kind::Show, n, value, 0); }
    uint8_t SetBits(uint8_t n, int64_t value) { return transfer(Kind::Set, n, nullptr, value); }

    void SkipBits(uint32_t n)
    {
        if (leadingActive()) {
            const int64_t left = leadingBitsLeft();
            // A skip of exactly the bits left stays in this branch: with length 2 and cursor (1,
            // 3), 4 bits are left, and forward by 4 lands on (2, 7), which is the used-up state.
            if (static_cast<int64_t>(n) <= left) {
                forward(m_leadingBytePosition, m_leadingBitIndex, n);
                return;
            }
            m_leadingBytePosition = m_leadingLength;
            m_leadingBitIndex = 7;
            // The remainder counts from the primary's present position, whereas a transfer that
            // crosses goes on at the primary's byte 0.
            forward(m_bytePosition, m_bitIndex, static_cast<uint64_t>(n - left));
            return;
        }
        forward(m_bytePosition, m_bitIndex, n);
    }

    void Rewind(uint32_t n)
    {
        // Once the leading segment is used up, only the primary moves back; a rewind does not
        // re-enter the leading segment.
        if (leadingActive())
            backward(m_leadingBytePosition, m_leadingBitIndex, n);
        else
            backward(m_bytePosition, m_bitIndex, n);
    }

    void AlignBytes()
    {
        // Both references are bound before anything changes, because the increment below can
        // itself turn leadingActive() false.
        uint64_t& byte = leadingActive() ? m_leadingBytePosition : m_bytePosition;
        int& bit = leadingActive() ? m_leadingBitIndex : m_bitIndex;
        if (bit != 7) {
            ++byte;
            bit = 7;
        }
    }

    void Reset()
    {
        m_bytePosition = 0;
        m_bitIndex = 7;
        if (m_hasLeading) {
            m_leadingBytePosition = 0;
            m_leadingBitIndex = 7;
        }
    }

    uint64_t GetTotalSize() const { return m_size; }
    uint64_t bytePosition() const { return m_bytePosition; }
    int bitIndex() const { return m_bitIndex; }
    uint64_t leadingBytePosition() const { return m_leadingBytePosition; }
    int leadingBitIndex() const { return m_leadingBitIndex; }
    bool leadingActive() const { return m_hasLeading && m_leadingBytePosition < m_leadingLength; }
    // Transfers admitted so far whose field ran out of the leading segment.
    uint64_t crossings() const { return m_crossings; }

private:
    enum class Kind { Get, Show, Set };

    int64_t leadingBitsLeft() const
    {
        if (!leadingActive())
            return 0;
        return static_cast<int64_t>((m_leadingLength - m_leadingBytePosition) * 8) -
               (7 - m_leadingBitIndex);
    }

    bool admitted(unsigned n) const
    {
        if (n > 64)
            return false;
        // A primary cursor at its end refuses even a field of 0 bits, or one the leading segment
        // could supply whole.
        if (m_bytePosition >= m_size)
            return false;
        // Whole bytes of the field are measured against the primary even when the leading segment
        // would supply them: size 2 at byte 0 refuses 24 bits.
        if (m_bytePosition + n / 8 > m_size)
            return false;
        const int64_t primaryLeft =
            static_cast<int64_t>((m_size - m_bytePosition) * 8) - (7 - m_bitIndex);
        // Only bits the leading segment cannot supply must fit here. A crossing field goes on at
        // byte 0, which has at least the room measured from the present position, so admitted bits
        // stay inside the buffer.
        return static_cast<int64_t>(n) - leadingBitsLeft() <= primaryLeft;
    }

    uint8_t transfer(Kind kind, uint8_t n, int64_t* value, int64_t written)
    {
        if (!admitted(n))
            return 0;
        const bool startedInLeading = leadingActive();
        bool inLeading = startedInLeading;
        bool crossed = false;
        uint64_t leadByte = m_leadingBytePosition, byte = m_bytePosition;
        int leadBit = m_leadingBitIndex, bit = m_bitIndex;
        uint64_t field = 0;
        for (unsigned i = 0; i < n; ++i) {
            uint8_t& target = inLeading ? m_leading[leadByte] : m_buffer[byte];
            const int index = inLeading ? leadBit : bit;
            if (kind == Kind::Set) {
                const unsigned b = static_cast<unsigned>(static_cast<uint64_t>(written) >> (n - 1 - i)) & 1u;
                target = static_cast<uint8_t>((target & ~(1u << index)) | (b << index));
            } else {
                field = field << 1 | ((target >> index) & 1u);
            }
            if (inLeading) {
                if (--leadBit < 0) {
                    leadBit = 7;
                    if (++leadByte == m_leadingLength) {  // on at the primary's start
                        // This also happens when the field ends exactly on the leading segment's
                        // last bit, so the primary is put at (0, 7) although none of its bits were
                        // used.
                        inLeading = false;
                        crossed = true;
                        byte = 0;
                        bit = 7;
                    }
                }
            } else if (--bit < 0) {
                bit = 7;
                ++byte;
            }
        }
        if (kind != Kind::Set) {
            // Sign extension: a 4-bit field 1010 (10) becomes -6. Widths 0 and 64 are left out
            // because their shifts would be undefined.
            if (n >= 1 && n < 64 && (field >> (n - 1)) & 1u)
                field |= ~uint64_t{0} << n;
            int64_t signedField;
            std::memcpy(&signedField, &field, sizeof field);
            *value = signedField;
        }
        if (crossed)
            ++m_crossings;
        // A Show returns before the cursors are stored, but a crossing it made has already been
        // counted.
        if (kind == Kind::Show)
            return n;
        if (crossed) {
            m_leadingBytePosition = m_leadingLength;
            m_leadingBitIndex = 7;
            m_bytePosition = byte;
            m_bitIndex = bit;
        } else if (startedInLeading) {
            m_leadingBytePosition = leadByte;
            m_leadingBitIndex = leadBit;
        } else {
            m_bytePosition = byte;
            m_bitIndex = bit;
        }
        return n;
    }

    static void forward(uint64_t& byte, int& bit, uint64_t k)
    {
        // From (0, 2), 13 bits give byte 1 and bit -3, which the borrow turns into (2, 5);
        // backward undoes exactly this.
        byte += k / 8;
        bit -= static_cast<int>(k % 8);
        if (bit < 0) {
            bit += 8;
            ++byte;
        }
    }

    static void backward(uint64_t& byte, int& bit, uint64_t k)
    {
        bit += static_cast<int>(k % 8);
        byte -= k / 8;
        if (bit >= 8) {
            bit -= 8;
            --byte;
        }
    }

    uint8_t* m_buffer;
    uint64_t m_size;
    uint64_t m_bytePosition = 0;
    int m_bitIndex = 7;
    uint8_t* m_leading;
    bool m_hasLeading;
    uint64_t m_leadingBytePosition = 0;
    int m_leadingBitIndex;
    uint64_t m_leadingLength;
    uint64_t m_crossings = 0;
};

#endif
