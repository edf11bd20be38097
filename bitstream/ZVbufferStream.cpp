// ZVbufferStream: the cache rules are spelled out in ZVbufferStream.h; this file
// keeps to them bit for bit. The word-wide load and store below are shortcuts of
// the byte-at-a-time steps and leave exactly the state those steps leave.
//
// This file: construction, the bit reads and writes, the positions. The
// variable-length codes are in ZVbufferStream_codes.cpp; on 32-bit x86, GetBits
// and SetBits are in ZVbufferStream_x86_32.cpp instead.
#include "ZVbufferStream.h"

#include <cstddef>
#include <cstdint>

#include "zvassert_internal.h"
#include "zvbitcache_internal.h"
#include "zvbufferslowpaths_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"
#include "zvgetbitsoverride_internal.h"

namespace {

using zv_internal::kCacheBits;
using zv_internal::loadBigEndian;
using zv_internal::ownGetBitsSurely;
using zv_internal::wrapCounter;

// SetBits stores whole bytes until at least this many cache bits are free, so
// that a field of up to 32 bits (and up to 57 with leading zeros) always fits.
constexpr int kStoreThreshold = 57;
// Flush stores until no bit is pending.
constexpr int kFlushThreshold = 64;

// Shift counts reduced modulo 64 (the mathematical remainder, also for negative
// counters), so that no shift ever reaches the width of the operand.
inline unsigned modulo64(int count) { return static_cast<unsigned>(count) & 63u; }

// The unread bits the cache holds, left-aligned, zeros below: the cache shifted
// left by the counter. A counter of 64 or more, or a negative one (wrapped from
// 128 or more), holds none: the read position has passed every bit loaded, so
// the window is all zeros and never shows the cache's old bits.
inline uint64_t cachedWindow(uint64_t cache, int counter)
{
    return static_cast<unsigned>(counter) < 64u ? cache << counter : 0;
}

// The 64 bits that follow the read position, right after the load step: the
// cache's unread bits, then, when the counter is 1 to 7 (fewer than 64 unread
// bits held) and a byte is left, the leading `counter` bits of that byte, which
// the load step has not taken; zeros past the end of the data. After a load
// step a counter of 8 or more means no byte is left.
inline uint64_t dataWindow(uint64_t cache, int counter, const uint8_t* buffer, uint64_t totalSize,
                           uint64_t position)
{
    uint64_t window = cachedWindow(cache, counter);
    if (counter > 0 && counter < 8 && position < totalSize)
        window |= static_cast<uint64_t>(buffer[static_cast<size_t>(position)] >> (8 - counter));
    return window;
}

// The first n bits of a window, right-aligned: a shift right by (64 - n) mod 64.
// A count of 0 (or 64) yields the whole window; counts above 64 wrap the same way
// (outside the design).
inline uint64_t leadingBits(uint64_t window, unsigned n) { return window >> ((64u - n) & 63u); }

// The field of the two-argument reads: the first n of the bits the cache holds,
// missing trailing bits as zeros.
inline uint64_t fieldValue(uint64_t cache, int counter, unsigned n)
{
    return leadingBits(cachedWindow(cache, counter), n);
}

// Bits a read of n may take: n, or what the cache holds when that is smaller
// (64 - counter; negative once the counter has passed 64, which brings the
// counter back to 64). A negative counter is one that passed 127 beyond the end:
// it is read as 128 to 255, so that it too gives a negative count and a read
// there never reports bits past the end as delivered.
inline int availableCount(int counter, unsigned n)
{
    const int held = kCacheBits - (counter & 0xFF);
    return static_cast<int>(n) < held ? static_cast<int>(n) : held;
}

// The load step one byte at a time.
int loadBytewise(int counter, uint64_t& cache, const uint8_t* buffer, uint64_t totalSize,
                 uint64_t& position)
{
    while (counter >= 8 && position < totalSize) {
        cache = (cache << 8) | buffer[static_cast<size_t>(position)];
        ++position;
        counter -= 8;
    }
    ZV_ASSERT(position <= totalSize, "a byte is loaded only while one is left");
    return counter;
}

// The load step for the states the word load below leaves out: a counter of 64
// or more (8 or more bytes are due: the cache keeps the last 8 of them), a
// negative one (nothing to load), or fewer than 8 bytes left.
ZV_NOINLINE int loadRare(int counter, uint64_t& cache, const uint8_t* buffer,
                                       uint64_t totalSize, uint64_t& position)
{
    if (counter >= 64 && counter < 72 && totalSize - position >= 8) {
        cache = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(position));
        position += 8;
        ZV_ASSERT(position <= totalSize, "8 bytes were left before the load");
        return counter - 64;
    }
    return loadBytewise(counter, cache, buffer, totalSize, position);
}

// True when the load step can take its bytes from one 8-byte load: a counter
// from 0 to 63 (0 to 7 bytes due) and 8 bytes left.
inline bool wordLoadFits(int counter, uint64_t totalSize, uint64_t position)
{
    return static_cast<unsigned>(counter) < 64u && totalSize - position >= 8;
}

// The load step when wordLoadFits: counter / 8 bytes (0 to 7) are due. They come,
// without a branch, from one unaligned 8-byte load of which only the first
// counter / 8 bytes enter the cache, so the cache, counter and position are
// exactly those of the byte loop and no byte is taken before its turn. Returns
// the new counter, 0 to 7.
inline int loadWord(int counter, uint64_t& cache, const uint8_t* buffer, uint64_t& position)
{
    const unsigned taken = static_cast<unsigned>(counter) & ~7u;  // bits loaded: 0 to 56
    const uint64_t next = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(position));
    // next >> (64 - taken), also for taken 0, in two legal shifts.
    cache = (cache << taken) | ((next >> 1) >> (63u - taken));
    position += taken >> 3;
    return counter & 7;
}

// The load step: while counter >= 8 and a byte is left, shift the next byte into
// the bottom of the cache. While bytes remain the counter ends from 0 to 7.
inline int loadStep(int counter, uint64_t& cache, const uint8_t* buffer, uint64_t totalSize,
                    uint64_t& position)
{
    if (wordLoadFits(counter, totalSize, position)) {
        const int loaded = loadWord(counter, cache, buffer, position);
        ZV_ASSERT(position <= totalSize, "8 bytes were left before the load");
        return loaded;
    }
    return loadRare(counter, cache, buffer, totalSize, position);
}

// The store step one byte at a time: while fewer than `threshold` bits are free
// and the buffer has room, store the top byte of the cache. Returns the counter.
int storeBytewise(int counter, int threshold, uint64_t& cache, uint8_t* buffer, uint64_t totalSize,
                  uint64_t& position)
{
    while (counter < threshold && position < totalSize) {
        buffer[static_cast<size_t>(position)] = static_cast<uint8_t>(cache >> 56);
        ++position;
        counter += 8;
        cache <<= 8;
    }
    ZV_ASSERT(position <= totalSize, "a byte is stored only while the buffer has room");
    return counter;
}

}  // namespace

// GetBits(n) for the states loadWord leaves out.
uint64_t ZVbufferStreamSlowPaths::getBits(ZVbufferStream& s, unsigned n)
{
    const int loaded = loadRare(s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_totalSize, s.m_bytePosition);
    s.m_bitCounter = wrapCounter(loaded + static_cast<int>(n));
    return leadingBits(dataWindow(s.m_bitCache, loaded, s.m_buffer, s.m_totalSize, s.m_bytePosition), n);
}

// SetBits in full, for the states its fast path leaves out: a counter outside
// [25, 64] (more than 4 bytes due, a full cache, or past 64 after a Flush that
// added fill bits, where nothing is taken), a count above 57, fewer than 4 bytes stored yet, or fewer than
// 4 bytes of room. Store step (threshold 57) one byte at a time, then the field.
// The count and the value come packed in one argument (count in bits 32 to 39), so
// that the call fits in registers and the hot path jumps to it.
uint8_t ZVbufferStreamSlowPaths::setBits(ZVbufferStream& s, uint64_t countAndValue)
{
    // A Flush that filled the last byte with zero bits ended the writing: the
    // counter above 64 says so (64 plus the fill bits), and nothing more is taken.
    if (s.m_bitCounter > kCacheBits)
        return 0;
    const unsigned n = static_cast<unsigned>(countAndValue >> 32);
    const uint32_t value = static_cast<uint32_t>(countAndValue);
    uint64_t& cache = s.m_bitCache;
    const int counter =
        storeBytewise(s.m_bitCounter, kStoreThreshold, cache, s.m_buffer, s.m_totalSize, s.m_bytePosition);
    // Only the field's own n bits are placed: wider values never reach the bits
    // written before them.
    const uint64_t field = n < 32 ? (value & ((uint32_t{1} << n) - 1u)) : value;
    int count;
    if (static_cast<int>(n) <= counter) {
        cache |= field << modulo64(counter - static_cast<int>(n));
        count = static_cast<int>(n);
    } else {
        // Fewer free bits than the field: its leading `counter` bits fill them and
        // the rest is dropped (it never wraps over the pending bits).
        count = counter;
        const int dropped = static_cast<int>(n) - counter;
        if (counter > 0 && dropped < kCacheBits)
            cache |= field >> dropped;
    }
    s.m_bitCounter = wrapCounter(counter - count);
    return static_cast<uint8_t>(count);
}

ZVbufferStream::ZVbufferStream(uint8_t* buffer, uint64_t totalSize)
    : ZVobject("bufferstream"),
      m_bitCounter(kCacheBits),
      m_bitCache(0),
      m_buffer(buffer),
      m_totalSize(totalSize),
      m_bytePosition(0)
{
}

ZVbufferStream::~ZVbufferStream() = default;

// GetBits(n) on 64-bit words, the common path on every target but 32-bit x86
// (there it takes what the 32-bit path leaves out): loadWord and the field value written out on unsigned numbers.
// The field comes from the 64 bits after the read position, which are the old
// cache's 64 - counter unread bits followed by the first `counter` bits of the
// 8 bytes loaded: so a field of up to 64 bits is exact from any offset, taking
// its last bits from the byte after the ones due when it runs past them. The
// 8-byte load is the one every read uses; the step around it is written out
// here rather than taken from loadStep and dataWindow, which measure slower on
// this hot path (docs/performance.md, "Design decisions").
uint64_t ZVbufferStreamSlowPaths::getBitsOnWords(ZVbufferStream& s, unsigned n)
{
    const unsigned counter = static_cast<uint8_t>(s.m_bitCounter);  // negative counters read 128 to 255
    const uint64_t position = s.m_bytePosition;
    if (counter >= 64u || s.m_totalSize - position < 8)
        return getBits(s, n);
    const unsigned taken = counter & 56u;  // bits due: 8 per whole byte consumed, 0 to 56
    const uint64_t old = s.m_bitCache;
    const uint64_t next = loadBigEndian<uint64_t>(s.m_buffer + static_cast<size_t>(position));
    // next >> (64 - k), also for k 0: 63 - k is 63 ^ k for k below 64.
    const uint64_t cache = (old << taken) | ((next >> 1) >> (63u ^ taken));
    const uint64_t window = (old << counter) | ((next >> 1) >> (63u ^ counter));
    const unsigned offset = counter ^ taken;  // counter & 7: the counter after the load step
    s.m_bitCache = cache;
    s.m_bytePosition = position + (taken >> 3);
    ZV_ASSERT(s.m_bytePosition <= s.m_totalSize, "8 bytes were left before the load");
    s.m_bitCounter = wrapCounter(static_cast<int>(offset + n));
    return leadingBits(window, n);
}

#if defined(__i386__)
// The 64-bit path, out of line: the 32-bit GetBits's states other than its own.
uint64_t ZVbufferStreamSlowPaths::getBitsOnWordsOutOfLine(ZVbufferStream& s, unsigned n)
{
    return getBitsOnWords(s, n);
}
#else
// The hot path (on 32-bit x86: ZVbufferStream_x86_32.cpp).
uint64_t ZVbufferStream::GetBits(uint8_t n)
{
    return ZVbufferStreamSlowPaths::getBitsOnWords(*this, n);
}
#endif

uint8_t ZVbufferStream::GetBits(uint8_t n, uint64_t* out)
{
    const int counter = loadStep(m_bitCounter, m_bitCache, m_buffer, m_totalSize, m_bytePosition);
    const uint64_t value = fieldValue(m_bitCache, counter, n);
    const int count = availableCount(counter, n);
    m_bitCounter = wrapCounter(counter + count);
    *out = value;
    return static_cast<uint8_t>(count);
}

#if !defined(__i386__)
// The hot path (on 32-bit x86: ZVbufferStream_x86_32.cpp). With a counter from 25 to 64, (64 - counter) / 8 whole bytes are
// pending, 0 to 4. They are stored, without a branch on their number, by one
// 4-byte store that ends just after them: its first bytes are the bytes stored
// before them, read back from the buffer just before (a 4-byte load of exactly
// what the previous call stored, so the processor forwards it), and written back
// unchanged. The buffer thus ends exactly as after the byte loop. Afterwards at
// least 57 bits are free, so a field of 0 to 57 bits fits whole.
uint8_t ZVbufferStream::SetBits(uint8_t n, uint32_t value)
{
    const unsigned counter = static_cast<uint8_t>(m_bitCounter);  // negative counters read 128 to 255
    const uint64_t position = m_bytePosition;
    // The 4-byte window below is put together in little-endian order.
    if (!zv_internal::kHostLittleEndian || counter - 25u > 39u || n > 57u || position < 4 ||
        m_totalSize - position < 4)
        return ZVbufferStreamSlowPaths::setBits(*this, (static_cast<uint64_t>(n) << 32) | value);
    const uint64_t cache = m_bitCache;
    const unsigned stored = (64u - counter) & 56u;  // bits stored now: 8 per whole byte, 0 to 32
    const unsigned bytes = stored >> 3;
    const unsigned free = counter + stored;          // 57 to 64
    // The field: the value's low n bits (n - 32 zeros first when n > 32), put just
    // below the pending bits. Shifting to the top first drops the bits above n;
    // n = 0 leaves nothing.
    const uint64_t field = ((static_cast<uint64_t>(value) << 1) << (63 - n)) >> (64 - free);
    m_bitCache = (cache << stored) | field;
    m_bitCounter = wrapCounter(static_cast<int>(free - n));
    m_bytePosition = position + bytes;
    ZV_ASSERT(m_bytePosition <= m_totalSize, "4 bytes of room were left before the store");
    // Bytes in memory order, the first in the lowest 8 bits: the 4 stored last,
    // then the next 4 pending; the window of 4 ends after the due ones.
    uint8_t* const at = m_buffer + static_cast<size_t>(position);
    const uint32_t behind = zv_internal::loadHostOrder<uint32_t>(at - 4);
    const uint32_t window = static_cast<uint32_t>((behind | (zv_internal::byteSwap(cache) << 32)) >> stored);
    zv_internal::storeHostOrder(at + bytes - 4, window);
    return n;
}
#endif

uint64_t ZVbufferStream::ShowBits(uint8_t n)
{
    const int counter = loadStep(m_bitCounter, m_bitCache, m_buffer, m_totalSize, m_bytePosition);
    m_bitCounter = wrapCounter(counter);
    return leadingBits(dataWindow(m_bitCache, counter, m_buffer, m_totalSize, m_bytePosition), n);
}

uint8_t ZVbufferStream::ShowBits(uint8_t n, uint64_t* out)
{
    const int counter = loadStep(m_bitCounter, m_bitCache, m_buffer, m_totalSize, m_bytePosition);
    m_bitCounter = wrapCounter(counter);
    const uint64_t value = fieldValue(m_bitCache, counter, n);
    *out = value;
    return static_cast<uint8_t>(availableCount(counter, n));
}

uint32_t ZVbufferStream::GetCurrentPosition() { return static_cast<uint32_t>(m_bytePosition); }

uint32_t ZVbufferStream::GetNbOctetRead()
{
    if (m_bytePosition == 0)
        return 0;
    const int unreadBytes = (kCacheBits - m_bitCounter) / 8;  // truncates toward zero
    return static_cast<uint32_t>(m_bytePosition) - static_cast<uint32_t>(unreadBytes);
}

void ZVbufferStream::Flush()
{
    m_bitCounter = wrapCounter(
        storeBytewise(m_bitCounter, kFlushThreshold, m_bitCache, m_buffer, m_totalSize, m_bytePosition));
}

void ZVbufferStream::AlignBytes()
{
    // The read position's offset within its byte is counter mod 8, for every
    // counter (256 is a multiple of 8, so the wrap keeps it).
    const unsigned offset = static_cast<unsigned>(m_bitCounter) & 7u;
    if (offset == 0)
        return;
    // On an object of this class itself, its GetBits is called directly, not
    // through the virtual table: the same read, the same state (an object the
    // quick test does not recognise makes the virtual call, to the same effect).
    if (ownGetBitsSurely(*this))
        ZVbufferStream::GetBits(static_cast<uint8_t>(8u - offset));
    else
        GetBits(static_cast<uint8_t>(8u - offset));
}

uint64_t ZVbufferStream::GetTotalSize() { return m_totalSize; }
