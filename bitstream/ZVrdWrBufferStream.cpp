#include "ZVrdWrBufferStream.h"

#include <cassert>
#include <cstdint>

namespace {

constexpr unsigned kMaxFieldBits = 64;
constexpr int8_t kFirstBit = 7;  // bit index of a byte's most significant bit

// ---- Exact counts -------------------------------------------------------------

// Bits from (bytePosition, bitIndex) to the end of a segment of `length` bytes,
// exact below 2^64 - 7 and saturated to UINT64_MAX above (where `length` -
// `bytePosition` >= 2^61, so the plain "* 8" would wrap). Every caller compares
// the result with a count below 2^32, for which saturation decides as the exact
// value does. Requires bytePosition < length and bitIndex in 0..7.
uint64_t bitsLeft(uint64_t length, uint64_t bytePosition, int8_t bitIndex)
{
    assert(bytePosition < length);
    assert(bitIndex >= 0 && bitIndex <= kFirstBit);
    const uint64_t bytes = length - bytePosition;  // >= 1
    if (bytes > UINT64_MAX / 8)
        return UINT64_MAX;
    return bytes * 8 - static_cast<uint64_t>(kFirstBit - bitIndex);  // >= 1
}

// ---- Position steps (unsigned byte positions wrap modulo 2^64) ----------------

void stepForward(uint64_t& bytePosition, int8_t& bitIndex, uint64_t bits)
{
    bytePosition += bits / 8;
    int index = bitIndex - static_cast<int>(bits % 8);
    if (index < 0) {
        index += 8;
        ++bytePosition;
    }
    bitIndex = static_cast<int8_t>(index);
}

void stepBackward(uint64_t& bytePosition, int8_t& bitIndex, uint64_t bits)
{
    int index = bitIndex + static_cast<int>(bits % 8);
    bytePosition -= bits / 8;
    if (index >= 8) {
        index -= 8;
        --bytePosition;
    }
    bitIndex = static_cast<int8_t>(index);
}

// Position after `bits` bits taken from offset `offset` (0..7 bits after the most
// significant bit of byte `bytePosition`): the field's end in stored form.
void storeEnd(uint64_t& bytePosition, int8_t& bitIndex, uint64_t start, unsigned offset,
              unsigned bits)
{
    const unsigned end = offset + bits;
    bytePosition = start + end / 8;
    bitIndex = static_cast<int8_t>(kFirstBit - static_cast<int>(end % 8));
}

// ---- Word access to exactly the bytes given -----------------------------------
// Big-endian composition from single bytes: compilers turn it into one load or
// store and a byte swap; it needs no alignment and reads no byte beyond its own.

inline uint32_t load16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

inline uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void store16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The `count` (1..8) bytes at p as one big-endian number. Touches p[0..count-1]
// only: two overlapping loads of 4 (or 2) bytes cover any count from 4 to 8 (or
// 2 to 3); the overlapping bytes land on the same bit positions in both.
inline uint64_t loadBytes(const uint8_t* p, unsigned count)
{
    assert(count >= 1 && count <= 8);
    if (count >= 4)
        return static_cast<uint64_t>(load32(p)) << (8 * (count - 4)) | load32(p + count - 4);
    if (count >= 2)
        return load16(p) << (8 * (count - 2)) | load16(p + count - 2);
    return p[0];
}

// Stores the low `count` (1..8) bytes of `word` at p, most significant first.
// Writes p[0..count-1] only; overlapping bytes get the same value twice.
inline void storeBytes(uint8_t* p, unsigned count, uint64_t word)
{
    assert(count >= 1 && count <= 8);
    if (count >= 4) {
        store32(p, static_cast<uint32_t>(word >> (8 * (count - 4))));
        store32(p + count - 4, static_cast<uint32_t>(word));
    } else if (count >= 2) {
        store16(p, static_cast<uint32_t>(word >> (8 * (count - 2))));
        store16(p + count - 2, static_cast<uint32_t>(word));
    } else {
        p[0] = static_cast<uint8_t>(word);
    }
}

// Low `bits` (1..64) bits set.
inline uint64_t lowMask(unsigned bits)
{
    assert(bits >= 1 && bits <= kMaxFieldBits);
    return ~uint64_t{0} >> (kMaxFieldBits - bits);
}

// ---- Runs: `bits` (1..64) consecutive bits of one segment ----------------------
// A run starts `offset` (0..7) bits after the most significant bit of p[0] and
// covers the (offset + bits + 7) / 8 bytes from p[0] (at most 9), which are the
// only bytes touched.

inline uint64_t readRun(const uint8_t* p, unsigned offset, unsigned bits)
{
    assert(offset < 8);
    const unsigned end = offset + bits;  // 1..71
    if (end <= kMaxFieldBits) {
        const unsigned bytes = (end + 7) / 8;
        return loadBytes(p, bytes) >> (8 * bytes - end) & lowMask(bits);
    }
    // Nine bytes; end > 64 with bits <= 64 implies offset >= 1, bits >= 58.
    const uint64_t head = loadBytes(p, 8) << offset | p[8] >> (8 - offset);
    return head >> (kMaxFieldBits - bits);
}

// Replaces the run's bits by the low `bits` bits of `field`; every other bit of
// the touched bytes keeps its value.
inline void writeRun(uint8_t* p, unsigned offset, unsigned bits, uint64_t field)
{
    assert(offset < 8);
    const unsigned end = offset + bits;
    if (end <= kMaxFieldBits) {
        const unsigned bytes = (end + 7) / 8;
        const unsigned shift = 8 * bytes - end;  // 0..7 unused bits after the run
        const uint64_t mask = lowMask(bits) << shift;
        storeBytes(p, bytes, (loadBytes(p, bytes) & ~mask) | (field << shift & mask));
        return;
    }
    const unsigned tailBits = end - kMaxFieldBits;  // 1..7, in p[8]'s top bits
    const uint64_t headMask = lowMask(bits - tailBits);
    storeBytes(p, 8, (loadBytes(p, 8) & ~headMask) | (field >> tailBits & headMask));
    const unsigned tailShift = 8 - tailBits;
    const unsigned tailMask = (0xFFu << tailShift) & 0xFFu;
    p[8] = static_cast<uint8_t>((p[8] & ~tailMask) | (static_cast<unsigned>(field) << tailShift & tailMask));
}

// ---- Values ---------------------------------------------------------------------

// Two's-complement reinterpretation without implementation-defined conversion.
inline int64_t toSigned(uint64_t u)
{
    return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u)
                                                 : -static_cast<int64_t>(~u) - 1;
}

inline uint64_t toUnsigned(int64_t v) { return static_cast<uint64_t>(v); }  // modular

// `field`'s low `bits` (1..64) bits sign-extended from bit bits - 1.
inline int64_t signExtend(uint64_t field, unsigned bits)
{
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return toSigned((field ^ sign) - sign);
}

// ---- Transfers that start in the active leading segment -------------------------

enum class Transfer { Get, Show, Set };

// The members a transfer reads and moves, by reference.
struct Segments {
    uint8_t* buffer;
    uint64_t size;
    uint64_t& bytePosition;
    int8_t& bitIndex;
    uint8_t* leadingBuffer;
    uint64_t leadingLength;
    uint64_t& leadingBytePosition;
    int8_t& leadingBitIndex;
};

// A transfer of n (0..64) bits from the active leading segment, on into the
// primary buffer at (0, 7) when the segment runs out. The caller has refused
// n > 64 and bytePosition >= size. Returns n or 0 (refused: nothing touched).
uint8_t transferFromLeading(Transfer kind, Segments s, unsigned n, int64_t* value,
                            int64_t written)
{
    assert(s.leadingBytePosition < s.leadingLength);
    assert(s.bytePosition == 0 && s.bitIndex == kFirstBit);  // primary waits at its start
    const uint64_t leadingLeft = bitsLeft(s.leadingLength, s.leadingBytePosition, s.leadingBitIndex);
    if (n / 8 > s.size - s.bytePosition)
        return 0;
    if (n > leadingLeft && n - leadingLeft > bitsLeft(s.size, s.bytePosition, s.bitIndex))
        return 0;
    if (n == 0) {
        if (kind != Transfer::Set)
            *value = 0;
        return 0;
    }
    // leadingLeft >= 1 while active, so the leading part is 1..n bits and the
    // primary part 0..63.
    const unsigned leadingBits = n <= leadingLeft ? n : static_cast<unsigned>(leadingLeft);
    const unsigned primaryBits = n - leadingBits;
    const unsigned offset = static_cast<unsigned>(kFirstBit - s.leadingBitIndex);
    uint8_t* const leadingStart = s.leadingBuffer + s.leadingBytePosition;

    if (kind == Transfer::Set) {
        const uint64_t field = toUnsigned(written);
        writeRun(leadingStart, offset, leadingBits, field >> primaryBits);
        if (primaryBits != 0)
            writeRun(s.buffer, 0, primaryBits, field);
    } else {
        uint64_t field = readRun(leadingStart, offset, leadingBits);
        if (primaryBits != 0)
            field = field << primaryBits | readRun(s.buffer, 0, primaryBits);
        *value = signExtend(field, n);
    }
    if (kind == Transfer::Show)
        return static_cast<uint8_t>(n);

    if (primaryBits == 0) {
        // Ends inside the leading segment, or exactly at its end: (length, 7).
        storeEnd(s.leadingBytePosition, s.leadingBitIndex, s.leadingBytePosition, offset, leadingBits);
    } else {
        s.leadingBytePosition = s.leadingLength;
        s.leadingBitIndex = kFirstBit;
        storeEnd(s.bytePosition, s.bitIndex, 0, 0, primaryBits);
    }
    return static_cast<uint8_t>(n);
}

}  // namespace

// ---- Construction ---------------------------------------------------------------

ZVrdWrBufferStream::ZVrdWrBufferStream(uint8_t* buffer, uint64_t size)
    : ZVrdWrBufferStream(buffer, size, nullptr, 0)
{
}

ZVrdWrBufferStream::ZVrdWrBufferStream(uint8_t* buffer, uint64_t size, uint8_t* leadingBuffer,
                                       uint64_t leadingLength)
    : ZVobject("rdwrbufferstream"),
      m_bitIndex(kFirstBit),
      m_buffer(buffer),
      m_size(size),
      m_bytePosition(0),
      m_leadingBuffer(leadingBuffer),
      m_hasLeading(leadingBuffer != nullptr),
      m_leadingBytePosition(0),
      m_leadingBitIndex(leadingBuffer != nullptr ? kFirstBit : 0),
      m_leadingLength(leadingBuffer != nullptr ? leadingLength : 0)
{
}

ZVrdWrBufferStream::~ZVrdWrBufferStream() = default;

// ---- Transfers ------------------------------------------------------------------
// The primary-only path is inline here: tests 2 and 4 of the admission decide it
// (test 3 follows from test 4 when no leading bits count), and test 4 needs
// computing only within the last 8 bytes, where A < 65.

uint8_t ZVrdWrBufferStream::GetBits(uint8_t n, int64_t* value)
{
    if (n > kMaxFieldBits || m_bytePosition >= m_size)
        return 0;
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength)
        return transferFromLeading(Transfer::Get,
                                   {m_buffer, m_size, m_bytePosition, m_bitIndex, m_leadingBuffer,
                                    m_leadingLength, m_leadingBytePosition, m_leadingBitIndex},
                                   n, value, 0);
    const uint64_t bytesLeft = m_size - m_bytePosition;
    const unsigned offset = static_cast<unsigned>(kFirstBit - m_bitIndex);
    if (bytesLeft <= 8 && n > bytesLeft * 8 - offset)
        return 0;
    if (n == 0) {
        *value = 0;
        return 0;
    }
    const uint64_t field = readRun(m_buffer + m_bytePosition, offset, n);
    storeEnd(m_bytePosition, m_bitIndex, m_bytePosition, offset, n);
    *value = signExtend(field, n);
    return n;
}

uint8_t ZVrdWrBufferStream::SetBits(uint8_t n, int64_t value)
{
    if (n > kMaxFieldBits || m_bytePosition >= m_size)
        return 0;
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength)
        return transferFromLeading(Transfer::Set,
                                   {m_buffer, m_size, m_bytePosition, m_bitIndex, m_leadingBuffer,
                                    m_leadingLength, m_leadingBytePosition, m_leadingBitIndex},
                                   n, nullptr, value);
    const uint64_t bytesLeft = m_size - m_bytePosition;
    const unsigned offset = static_cast<unsigned>(kFirstBit - m_bitIndex);
    if (bytesLeft <= 8 && n > bytesLeft * 8 - offset)
        return 0;
    if (n == 0)
        return 0;
    writeRun(m_buffer + m_bytePosition, offset, n, toUnsigned(value));
    storeEnd(m_bytePosition, m_bitIndex, m_bytePosition, offset, n);
    return n;
}

uint8_t ZVrdWrBufferStream::ShowBits(uint8_t n, int64_t* value)
{
    if (n > kMaxFieldBits || m_bytePosition >= m_size)
        return 0;
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength)
        return transferFromLeading(Transfer::Show,
                                   {m_buffer, m_size, m_bytePosition, m_bitIndex, m_leadingBuffer,
                                    m_leadingLength, m_leadingBytePosition, m_leadingBitIndex},
                                   n, value, 0);
    const uint64_t bytesLeft = m_size - m_bytePosition;
    const unsigned offset = static_cast<unsigned>(kFirstBit - m_bitIndex);
    if (bytesLeft <= 8 && n > bytesLeft * 8 - offset)
        return 0;
    if (n == 0) {
        *value = 0;
        return 0;
    }
    *value = signExtend(readRun(m_buffer + m_bytePosition, offset, n), n);
    return n;
}

// ---- Positioning ----------------------------------------------------------------

void ZVrdWrBufferStream::AlignBytes()
{
    // In the leading segment's last byte this lands on (length, 7): used up.
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength) {
        if (m_leadingBitIndex != kFirstBit) {
            ++m_leadingBytePosition;
            m_leadingBitIndex = kFirstBit;
        }
    } else if (m_bitIndex != kFirstBit) {
        ++m_bytePosition;
        m_bitIndex = kFirstBit;
    }
}

uint64_t ZVrdWrBufferStream::GetTotalSize() { return m_size; }

void ZVrdWrBufferStream::SkipBits(uint32_t n)
{
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength) {
        const uint64_t leadingLeft = bitsLeft(m_leadingLength, m_leadingBytePosition, m_leadingBitIndex);
        if (n <= leadingLeft) {  // n == leadingLeft lands on (length, 7)
            stepForward(m_leadingBytePosition, m_leadingBitIndex, n);
            return;
        }
        m_leadingBytePosition = m_leadingLength;
        m_leadingBitIndex = kFirstBit;
        stepForward(m_bytePosition, m_bitIndex, n - leadingLeft);
        return;
    }
    stepForward(m_bytePosition, m_bitIndex, n);
}

void ZVrdWrBufferStream::Reset()
{
    m_bytePosition = 0;
    m_bitIndex = kFirstBit;
    if (m_hasLeading) {
        m_leadingBytePosition = 0;
        m_leadingBitIndex = kFirstBit;
    }
}

void ZVrdWrBufferStream::Rewind(uint32_t n)
{
    if (m_hasLeading && m_leadingBytePosition < m_leadingLength)
        stepBackward(m_leadingBytePosition, m_leadingBitIndex, n);
    else
        stepBackward(m_bytePosition, m_bitIndex, n);
}

void ZVrdWrBufferStream::GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex)
{
    *bytePosition = m_bytePosition;
    *bitIndex = static_cast<uint8_t>(m_bitIndex);
}

void ZVrdWrBufferStream::GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex,
                                            uint64_t* leadingBytePosition, uint8_t* leadingBitIndex)
{
    GetCurrentPosition(bytePosition, bitIndex);
    *leadingBytePosition = m_leadingBytePosition;
    *leadingBitIndex = static_cast<uint8_t>(m_leadingBitIndex);
}
