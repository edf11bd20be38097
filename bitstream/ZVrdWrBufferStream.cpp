#include "ZVrdWrBufferStream.h"

#include <cstdint>

#include "zvassert_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"

namespace {

using zv_internal::loadBigEndian;
using zv_internal::storeBigEndian;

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
    ZV_ASSERT(bytePosition < length, "called only for an active segment");
    ZV_ASSERT(bitIndex >= 0 && bitIndex <= kFirstBit, "every step keeps the bit index in 0..7");
    const uint64_t bytes = length - bytePosition;  // >= 1
    if (bytes > UINT64_MAX / 8)
        return UINT64_MAX;
    return bytes * 8 - static_cast<uint64_t>(kFirstBit - bitIndex);  // >= 1
}

// ---- Position steps (unsigned byte positions wrap modulo 2^64) ----------------

// Without a branch. The bit index drops by bits % 8 modulo 8 and carries one
// byte when it would go below 0, that is when it is below bits % 8: the byte
// position gains bits / 8 plus that carry (one compare and one add-with-carry
// after the loads, the shortest chain from one call's position to the next).
// Requires bitIndex in 0..7.
inline void stepForward(uint64_t& bytePosition, int8_t& bitIndex, uint64_t bits)
{
    ZV_ASSERT(bitIndex >= 0 && bitIndex <= kFirstBit, "every step keeps the bit index in 0..7");
    const unsigned index = static_cast<unsigned>(bitIndex);
    const unsigned partial = static_cast<unsigned>(bits % 8);
    bytePosition += bits / 8 + (index < partial ? 1u : 0u);
    bitIndex = static_cast<int8_t>((index - partial) & 7u);
}

void stepBackward(uint64_t& bytePosition, int8_t& bitIndex, uint64_t bits)
{
    ZV_ASSERT(bitIndex >= 0 && bitIndex <= kFirstBit, "every step keeps the bit index in 0..7");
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

// The same for the common case, arranged for the dependency chain from one call's
// position to the next: from the stored bit index the new bit index is two
// operations away ((index - bits) mod 8 == 7 - end mod 8) and the new byte
// position three (bits + 7 does not depend on the position).
inline void advance(uint64_t& bytePosition, int8_t& bitIndex, uint64_t start, int8_t startIndex,
                    unsigned bits)
{
    const unsigned index = static_cast<unsigned>(startIndex);  // 0..7
    bytePosition = start + ((bits + 7 - index) >> 3);
    bitIndex = static_cast<int8_t>((index - bits) & 7u);
}

// ---- Word access to exactly the bytes given -----------------------------------
// Unaligned big-endian words (zvbytes_internal.h): one load or store instruction
// each, reading or writing exactly the word's own bytes. (Composed from single
// bytes instead, the stores are not always merged: GCC leaves some of them as
// byte shifts and ors.)

// Low `bits` (1..64) bits set.
inline uint64_t lowMask(unsigned bits)
{
    ZV_ASSERT(bits >= 1 && bits <= kMaxFieldBits, "callers pass a field's or a run's width");
    return ~uint64_t{0} >> (kMaxFieldBits - bits);
}

// ---- Values ---------------------------------------------------------------------

// Two's-complement reinterpretation without implementation-defined conversion.
inline int64_t toSigned(uint64_t u)
{
    return u <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(u)
                                                 : -static_cast<int64_t>(~u) - 1;
}

inline uint64_t toUnsigned(int64_t v) { return static_cast<uint64_t>(v); }  // modular

// The top `bits` (1..64) bits of `word` as a signed field: an arithmetic right
// shift by 64 - bits (0..63), which drops everything below the field and copies
// its first bit upwards. Right shifts of negative values are arithmetic on every
// compiler this library supports (and in C++20 by definition); pinned here.
static_assert((int64_t{-4} >> 1) == -2, "arithmetic right shift of negative values");
inline int64_t topBitsSigned(uint64_t word, unsigned bits)
{
    ZV_ASSERT(bits >= 1 && bits <= kMaxFieldBits, "admitted transfers of 0 bits return before");
    return toSigned(word) >> ((0u - bits) & 63u);  // == 64 - bits for bits 1..64, mod 64
}

// `field`'s low `bits` (1..64) bits sign-extended from bit bits - 1.
inline int64_t signExtend(uint64_t field, unsigned bits)
{
    return topBitsSigned(field << (kMaxFieldBits - bits), bits);
}

// ---- Runs: `bits` (1..64) consecutive bits of one segment ----------------------
// A run starts `offset` (0..7) bits after the most significant bit of p[0] and
// covers the (offset + bits + 7) / 8 bytes from p[0] (at most 9), which are the
// only bytes touched.

// Stores the top `count` (1..8) bytes of `word` at p, p[0] from bits 63..56:
// one 8-byte store for 8 bytes, two overlapping 4-byte stores for 5 to 7, two
// overlapping 2-byte stores for 3 or 4. Writes p[0..count-1] only; a byte
// written twice gets the same value twice. The run's last byte is always whole
// in the last store, so the next call's byte load of it is served from there.
inline void storeLeft(uint8_t* p, unsigned count, uint64_t word)
{
    ZV_ASSERT(count >= 1 && count <= 8, "a run of up to 71 bits from offset 0 has its head in 8 bytes");
    const unsigned tailShift = (0u - 8 * count) & 63u;
    if (count == 8) {
        storeBigEndian(p, word);
    } else if (count > 4) {
        storeBigEndian(p, static_cast<uint32_t>(word >> 32));
        storeBigEndian(p + count - 4, static_cast<uint32_t>(word >> tailShift));
    } else if (count > 2) {
        storeBigEndian(p, static_cast<uint16_t>(word >> 48));
        storeBigEndian(p + count - 2, static_cast<uint16_t>(word >> tailShift));
    } else if (count == 2) {
        storeBigEndian(p, static_cast<uint16_t>(word >> 48));
    } else {
        p[0] = static_cast<uint8_t>(word >> 56);
    }
}

// The run left-aligned: its first bit at bit 63; the bits below the run are the
// rest of its last byte, then zeros.
inline uint64_t readRunLeft(const uint8_t* p, unsigned offset, unsigned bits)
{
    ZV_ASSERT(offset < 8 && bits >= 1 && bits <= kMaxFieldBits, "a run of an admitted field");
    const unsigned end = offset + bits;  // 1..71
    if (end > kMaxFieldBits)  // nine bytes: end > 64 with bits <= 64 implies offset >= 1
        return loadBigEndian<uint64_t>(p) << offset | p[8] >> (8 - offset);
    if (end <= 8)  // one byte
        return static_cast<uint64_t>(p[0]) << (56 + offset);
    const unsigned count = (end + 7) / 8;
    const unsigned tailShift = (0u - 8 * count) & 63u;  // 64 - 8 * count, mod 64
    if (count >= 4)
        return (static_cast<uint64_t>(loadBigEndian<uint32_t>(p)) << 32 |
                static_cast<uint64_t>(loadBigEndian<uint32_t>(p + count - 4)) << tailShift)
               << offset;
    // 2 or 3 bytes: the first two and the last (the second once more for 2).
    return (static_cast<uint64_t>(p[0]) << 56 | static_cast<uint64_t>(p[1]) << 48 |
            static_cast<uint64_t>(p[count - 1]) << tailShift)
           << offset;
}

// The run right-aligned, unsigned.
inline uint64_t readRun(const uint8_t* p, unsigned offset, unsigned bits)
{
    return readRunLeft(p, offset, bits) >> (kMaxFieldBits - bits);
}

// Replaces the run's bits by the low `bits` bits of `field`; every other bit of
// the touched bytes keeps its value. Only the run's first and last bytes hold
// bits of their own (the bytes between them are all field), so only those two
// are loaded, each as a single byte. A run usually starts in the byte the
// previous call stored last; a byte load is served from that store at once,
// where a word load straddling it would wait for the store to reach the cache.
inline void writeRun(uint8_t* p, unsigned offset, unsigned bits, uint64_t field)
{
    ZV_ASSERT(offset < 8 && bits >= 1 && bits <= kMaxFieldBits, "a run of an admitted field");
    const unsigned end = offset + bits;
    const uint64_t first = static_cast<uint64_t>(p[0]) << 56;
    if (end > kMaxFieldBits) {
        const unsigned tailBits = end - kMaxFieldBits;  // 1..7, in p[8]'s top bits
        const uint64_t headMask = lowMask(bits - tailBits);  // bits 63 - offset .. 0
        storeLeft(p, 8, (first & ~headMask) | (field >> tailBits & headMask));
        const unsigned tailShift = 8 - tailBits;
        const unsigned tailMask = (0xFFu << tailShift) & 0xFFu;
        p[8] = static_cast<uint8_t>((p[8] & ~tailMask) | (static_cast<unsigned>(field) << tailShift & tailMask));
        return;
    }
    if (end <= 8) {  // one byte
        const unsigned shift = 8 - end;
        const unsigned mask = (0xFFu >> (8 - bits)) << shift;
        p[0] = static_cast<uint8_t>(p[0] ^ ((p[0] ^ static_cast<unsigned>(field) << shift) & mask));
        return;
    }
    // Left-aligned, the run is bits 63 - offset down to 64 - end, in the top
    // `count` (2..8) bytes; the last byte lands on bits 63 - 8 * (count - 1) ..
    // 56 - 8 * (count - 1).
    const unsigned count = (end + 7) / 8;
    const unsigned lastShift = (0u - 8 * count) & 63u;  // 64 - 8 * count, mod 64
    const unsigned shift = kMaxFieldBits - end;         // 0..63
    const uint64_t mask = lowMask(bits) << shift;
    const uint64_t kept = first | static_cast<uint64_t>(p[count - 1]) << lastShift;
    storeLeft(p, count, kept ^ ((kept ^ field << shift) & mask));
}

#if defined(__i386__)
// writeRun for runs of 1 to 32 bits on 32-bit words, for the 32-bit x86 target,
// where the 64-bit masks and shifts above become shld/shrd pairs with tests of
// the count. Same bytes touched, same values: the run's first and last bytes
// loaded as bytes, the run's bytes (at most 5) stored as 1-, 2- and 4-byte words.
inline void writeRun32(uint8_t* p, unsigned offset, unsigned bits, uint32_t field)
{
    ZV_ASSERT(offset < 8 && bits >= 1 && bits <= 32, "a run of the 32-bit path: 1 to 32 bits from offset 0..7");
    const unsigned end = offset + bits;  // 1..39
    const uint32_t first = static_cast<uint32_t>(p[0]) << 24;
    if (end > 32) {  // five bytes: p[1..3] all field, p[0] and p[4] shared
        const unsigned tailBits = end - 32;  // 1..7, in p[4]'s top bits
        const uint32_t headMask = ~0u >> offset;
        storeBigEndian(p, (first & ~headMask) | (field >> tailBits & headMask));
        const unsigned tailShift = 8 - tailBits;
        const unsigned tailMask = (0xFFu << tailShift) & 0xFFu;
        p[4] = static_cast<uint8_t>((p[4] & ~tailMask) | (field << tailShift & tailMask));
        return;
    }
    const unsigned count = (end + 7) / 8;              // 1..4
    const unsigned lastShift = 32 - 8 * count;         // 0..24
    const unsigned shift = 32 - end;                   // 0..31
    const uint32_t mask = (~0u >> (32 - bits)) << shift;
    const uint32_t kept = first | static_cast<uint32_t>(p[count - 1]) << lastShift;
    const uint32_t word = kept ^ ((kept ^ field << shift) & mask);
    if (count == 4) {
        storeBigEndian(p, word);
    } else if (count >= 2) {  // two 2-byte stores, overlapping for 3 bytes
        storeBigEndian(p, static_cast<uint16_t>(word >> 16));
        storeBigEndian(p + count - 2, static_cast<uint16_t>(word >> lastShift));
    } else {
        p[0] = static_cast<uint8_t>(word >> 24);
    }
}
#endif

#if defined(__i386__)
// readRunLeft for runs of 1 to 32 bits, on 32-bit words: the run left-aligned in
// 32 bits (its first bit at bit 31, below it the rest of its last byte, then
// zeros). The same bytes loaded (at most 5), without the 64-bit shifts.
inline uint32_t readRunLeft32(const uint8_t* p, unsigned offset, unsigned bits)
{
    ZV_ASSERT(offset < 8 && bits >= 1 && bits <= 32, "a run of the 32-bit path: 1 to 32 bits from offset 0..7");
    const unsigned end = offset + bits;  // 1..39
    if (end > 32)  // five bytes: end > 32 with bits <= 32 implies offset >= 1
        return loadBigEndian<uint32_t>(p) << offset | static_cast<uint32_t>(p[4]) >> (8 - offset);
    if (end <= 8)  // one byte
        return static_cast<uint32_t>(p[0]) << (24 + offset);
    const unsigned count = (end + 7) / 8;  // 2..4
    if (count == 4)
        return loadBigEndian<uint32_t>(p) << offset;
    // 2 or 3 bytes: the first two and the last (the second once more for 2).
    return (static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
            static_cast<uint32_t>(p[count - 1]) << (32 - 8 * count))
           << offset;
}

// The top `bits` (1..32) bits of `word` as a signed field, sign-extended to 64
// bits: topBitsSigned on 32 bits.
static_assert((int32_t{-4} >> 1) == -2, "arithmetic right shift of negative values");
inline int64_t topBitsSigned32(uint32_t word, unsigned bits)
{
    ZV_ASSERT(bits >= 1 && bits <= 32, "a run of the 32-bit path");
    const int32_t signedWord = word <= static_cast<uint32_t>(INT32_MAX) ? static_cast<int32_t>(word)
                                                                         : -static_cast<int32_t>(~word) - 1;
    return signedWord >> (32u - bits);
}
#endif

// Active leading segment. Without a segment its length is 0 (set by the
// constructors, changed by nothing), so the comparison alone decides.
inline bool leadingActive(uint64_t leadingBytePosition, uint64_t leadingLength)
{
    return leadingBytePosition < leadingLength;
}

// ---- Checked transfers ------------------------------------------------------------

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

// R, the bits left in the active leading segment; 0 when it is not active (an
// active segment has at least 1).
inline uint64_t leadingBitsLeft(const Segments& s)
{
    if (!leadingActive(s.leadingBytePosition, s.leadingLength))
        return 0;
    return bitsLeft(s.leadingLength, s.leadingBytePosition, s.leadingBitIndex);
}

// The four admission tests of an n-bit transfer, with R = leadingLeft.
inline bool admitted(const Segments& s, unsigned n, uint64_t leadingLeft)
{
    if (n > kMaxFieldBits || s.bytePosition >= s.size)  // tests 1 and 2
        return false;
    if (n / 8 > s.size - s.bytePosition)  // test 3, without the sum that could wrap
        return false;
    return n <= leadingLeft || n - leadingLeft <= bitsLeft(s.size, s.bytePosition, s.bitIndex);  // test 4
}

// An admitted field of 1..64 bits wholly in the primary buffer, from its position.
template <Transfer kind>
inline void transferInPrimary(const Segments& s, unsigned n, int64_t* value, int64_t written)
{
    const unsigned offset = static_cast<unsigned>(kFirstBit - s.bitIndex);
    uint8_t* const start = s.buffer + s.bytePosition;
    if (kind == Transfer::Set)
        writeRun(start, offset, n, toUnsigned(written));
    else
        *value = topBitsSigned(readRunLeft(start, offset, n), n);
    if (kind != Transfer::Show)
        storeEnd(s.bytePosition, s.bitIndex, s.bytePosition, offset, n);
    ZV_ASSERT(s.bytePosition <= s.size, "an admitted field ends inside the primary buffer");
}

// A field that starts in the active leading segment: its first leadingBits bits
// (1..64) there from `offset` bits after the most significant bit of
// leadingStart[0], the other primaryBits bits (0..63) from the primary buffer's
// (0, 7).
struct Crossing {
    uint8_t* leadingStart;
    unsigned offset;
    unsigned leadingBits;
    unsigned primaryBits;
};

inline void writeCrossing(const Segments& s, const Crossing& c, uint64_t field)
{
    writeRun(c.leadingStart, c.offset, c.leadingBits, field >> c.primaryBits);
    if (c.primaryBits != 0)
        writeRun(s.buffer, 0, c.primaryBits, field);
}

inline int64_t readCrossing(const Segments& s, const Crossing& c)
{
    uint64_t field = readRun(c.leadingStart, c.offset, c.leadingBits);
    if (c.primaryBits != 0)
        field = field << c.primaryBits | readRun(s.buffer, 0, c.primaryBits);
    return signExtend(field, c.leadingBits + c.primaryBits);
}

// Moves past a crossing field: it ends inside the leading segment or exactly at
// its end, (length, 7); or it uses the segment up and the primary position moves
// past the field's primary bits.
inline void moveAfterCrossing(const Segments& s, const Crossing& c)
{
    if (c.primaryBits == 0) {
        storeEnd(s.leadingBytePosition, s.leadingBitIndex, s.leadingBytePosition, c.offset, c.leadingBits);
    } else {
        s.leadingBytePosition = s.leadingLength;
        s.leadingBitIndex = kFirstBit;
        storeEnd(s.bytePosition, s.bitIndex, 0, 0, c.primaryBits);
    }
    ZV_ASSERT(s.leadingBytePosition <= s.leadingLength, "the leading part ends inside the segment");
    ZV_ASSERT(s.bytePosition <= s.size, "an admitted field ends inside the primary buffer");
}

// An admitted field of 1..64 bits from the active leading segment, with R =
// leadingLeft (1 or more), going on at the primary buffer's (0, 7) when it runs
// out of the segment.
template <Transfer kind>
inline void transferFromLeading(const Segments& s, unsigned n, uint64_t leadingLeft, int64_t* value,
                                int64_t written)
{
    ZV_ASSERT(s.bytePosition == 0 && s.bitIndex == kFirstBit,
              "only Reset activates the segment, and it puts the primary at (0, 7)");
    const unsigned leadingBits = n <= leadingLeft ? n : static_cast<unsigned>(leadingLeft);
    const Crossing c{s.leadingBuffer + s.leadingBytePosition, static_cast<unsigned>(kFirstBit - s.leadingBitIndex),
                     leadingBits, n - leadingBits};
    if (kind == Transfer::Set)
        writeCrossing(s, c, toUnsigned(written));
    else
        *value = readCrossing(s, c);
    if (kind != Transfer::Show)
        moveAfterCrossing(s, c);
}

// Any transfer, by the full admission rules: counts of 0 and above 64, the
// primary buffer's last 8 bytes, fields starting in the active leading segment
// and going on at the primary buffer's (0, 7). Returns n, or 0 (for a refusal,
// nothing touched; for n = 0, a read stores 0).
template <Transfer kind>
inline uint8_t transferChecked(const Segments& s, unsigned n, int64_t* value, int64_t written)
{
    const uint64_t leadingLeft = leadingBitsLeft(s);
    if (!admitted(s, n, leadingLeft))
        return 0;
    if (n == 0) {
        if (kind != Transfer::Set)
            *value = 0;
        return 0;
    }
    if (leadingLeft == 0)
        transferInPrimary<kind>(s, n, value, written);
    else
        transferFromLeading<kind>(s, n, leadingLeft, value, written);
    return static_cast<uint8_t>(n);
}

// The common case, taken inline: 1..64 bits, no active leading segment, and at
// least 9 bytes left in the primary buffer, which hold any field of up to 64
// bits from any bit index (9 * 8 - 7 = 65), so every admission test passes.
inline bool commonCase(unsigned n, uint64_t bytePosition, uint64_t size, uint64_t leadingBytePosition,
                       uint64_t leadingLength)
{
    return n - 1u < kMaxFieldBits && bytePosition < size && size - bytePosition > 8 &&
           !leadingActive(leadingBytePosition, leadingLength);
}

#if defined(__i386__)
// commonCase on 32-bit x86, where the 64-bit compares become pairs of compares
// with borrow: with equal high halves the low halves decide "position below size"
// and the room exactly, so the test passes no state commonCase refuses (it sends
// out of line the states whose high halves differ: a position wrapped below 0 or
// a size of 4 GiB and more, which a 32-bit address space cannot hold anyway). In
// every state it passes, the position after a field stays below the size and so
// keeps its high half.
inline bool commonCaseOnHalves(unsigned n, uint64_t bytePosition, uint64_t size, uint64_t leadingBytePosition,
                               uint64_t leadingLength)
{
    const uint32_t positionLow = static_cast<uint32_t>(bytePosition), sizeLow = static_cast<uint32_t>(size);
    return n - 1u < kMaxFieldBits && positionLow < sizeLow && sizeLow - positionLow > 8 &&
           static_cast<uint32_t>(bytePosition >> 32) == static_cast<uint32_t>(size >> 32) &&
           !leadingActive(leadingBytePosition, leadingLength);
}

// advance for a state commonCaseOnHalves passed: only the low half of the byte
// position changes.
inline void advanceOnLowHalf(uint64_t& bytePosition, int8_t& bitIndex, uint32_t startLow, int8_t startIndex,
                             unsigned bits)
{
    const unsigned index = static_cast<unsigned>(startIndex);  // 0..7
    zv_internal::storeHostOrder(reinterpret_cast<uint8_t*>(&bytePosition), startLow + ((bits + 7 - index) >> 3));
    bitIndex = static_cast<int8_t>((index - bits) & 7u);
}
#endif

// How the common case handles a field's run: on 64-bit words (any width, every
// target) and, on 32-bit x86, on 32-bit words for 1 to 32 bits.
struct Runs64 {
    using Position = uint64_t;
    static Position position(uint64_t bytePosition) { return bytePosition; }
    static void advance(uint64_t& bytePosition, int8_t& bitIndex, Position start, int8_t startIndex, unsigned bits)
    {
        ::advance(bytePosition, bitIndex, start, startIndex, bits);
    }
    static void write(uint8_t* p, unsigned offset, unsigned bits, uint64_t field) { writeRun(p, offset, bits, field); }
    static int64_t read(const uint8_t* p, unsigned offset, unsigned bits)
    {
        return topBitsSigned(readRunLeft(p, offset, bits), bits);
    }
};

#if defined(__i386__)
struct Runs32 {
    using Position = uint32_t;  // the low half: commonCaseOnHalves keeps the high half
    static Position position(uint64_t bytePosition) { return static_cast<uint32_t>(bytePosition); }
    static void advance(uint64_t& bytePosition, int8_t& bitIndex, Position start, int8_t startIndex, unsigned bits)
    {
        advanceOnLowHalf(bytePosition, bitIndex, start, startIndex, bits);
    }
    static void write(uint8_t* p, unsigned offset, unsigned bits, uint64_t field)
    {
        writeRun32(p, offset, bits, static_cast<uint32_t>(field));
    }
    static int64_t read(const uint8_t* p, unsigned offset, unsigned bits)
    {
        return topBitsSigned32(readRunLeft32(p, offset, bits), bits);
    }
};
#endif

}  // namespace

// The out-of-line paths (see zvcompiler_internal.h).
struct ZVrdWrBufferStreamSlowPaths {
    template <Transfer kind>
    static ZV_NOINLINE uint8_t transfer(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        const Segments segments{s.m_buffer,        s.m_size,          s.m_bytePosition,        s.m_bitIndex,
                                s.m_leadingBuffer, s.m_leadingLength, s.m_leadingBytePosition, s.m_leadingBitIndex};
        return transferChecked<kind>(segments, n, value, written);
    }

    // A field in the common case, given how its width is handled (Runs64 or
    // Runs32): moved past unless shown, then read or written.
    template <Transfer kind, class Runs>
    static uint8_t commonField(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        const unsigned bits = zv_internal::inOneRegister(static_cast<uint8_t>(n));
        const int8_t index = s.m_bitIndex;
        const typename Runs::Position position = Runs::position(s.m_bytePosition);
        uint8_t* const start = s.m_buffer + position;
        const unsigned offset = static_cast<unsigned>(kFirstBit - index);
        if (kind != Transfer::Show) {
            Runs::advance(s.m_bytePosition, s.m_bitIndex, position, index, bits);
            ZV_ASSERT(s.m_bytePosition < s.m_size, "a field spans at most 9 bytes and 9 were left");
        }
        if (kind == Transfer::Set)
            Runs::write(start, offset, bits, toUnsigned(written));
        else
            *value = Runs::read(start, offset, bits);
        return static_cast<uint8_t>(bits);
    }

    // The common case (commonCase) on 64-bit words, then the checked path.
    template <Transfer kind>
    static uint8_t onWords(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        if (!commonCase(n, s.m_bytePosition, s.m_size, s.m_leadingBytePosition, s.m_leadingLength))
            return transfer<kind>(s, n, value, written);
        return commonField<kind, Runs64>(s, n, value, written);
    }

#if defined(__i386__)
    template <Transfer kind>
    static ZV_NOINLINE uint8_t onWordsOutOfLine(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        return onWords<kind>(s, n, value, written);
    }

    // On 32-bit x86, fields of 1 to 32 bits in the common case on 32-bit words
    // and halves (commonCaseOnHalves); everything else out of line.
    template <Transfer kind>
    static uint8_t common(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        if (!commonCaseOnHalves(n, s.m_bytePosition, s.m_size, s.m_leadingBytePosition, s.m_leadingLength) ||
            n > 32)
            return onWordsOutOfLine<kind>(s, n, value, written);
        return commonField<kind, Runs32>(s, n, value, written);
    }
#else
    template <Transfer kind>
    static uint8_t common(ZVrdWrBufferStream& s, unsigned n, int64_t* value, int64_t written)
    {
        return onWords<kind>(s, n, value, written);
    }
#endif
};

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

ZV_HOT_ENTRY uint8_t ZVrdWrBufferStream::GetBits(uint8_t n, int64_t* value)
{
    return ZVrdWrBufferStreamSlowPaths::common<Transfer::Get>(*this, n, value, 0);
}

ZV_HOT_ENTRY uint8_t ZVrdWrBufferStream::SetBits(uint8_t n, int64_t value)
{
    return ZVrdWrBufferStreamSlowPaths::common<Transfer::Set>(*this, n, nullptr, value);
}

ZV_HOT_ENTRY uint8_t ZVrdWrBufferStream::ShowBits(uint8_t n, int64_t* value)
{
    return ZVrdWrBufferStreamSlowPaths::common<Transfer::Show>(*this, n, value, 0);
}

// ---- Positioning ----------------------------------------------------------------

void ZVrdWrBufferStream::AlignBytes()
{
    // In the leading segment's last byte this lands on (length, 7): used up.
    if (leadingActive(m_leadingBytePosition, m_leadingLength)) {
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

ZV_HOT_ENTRY void ZVrdWrBufferStream::SkipBits(uint32_t n)
{
    if (ZV_UNLIKELY(leadingActive(m_leadingBytePosition, m_leadingLength))) {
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
    if (leadingActive(m_leadingBytePosition, m_leadingLength))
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
