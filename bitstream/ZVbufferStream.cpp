// ZVbufferStream: the cache rules are spelled out in ZVbufferStream.h; this file
// keeps to them bit for bit. The word-wide load and store below are shortcuts of
// the byte-at-a-time steps and leave exactly the state those steps leave.
#include "ZVbufferStream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zvassert_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"

namespace {

using zv_internal::loadBigEndian;

constexpr int kCacheBits = 64;
// SetBits stores whole bytes until at least this many cache bits are free, so
// that a field of up to 32 bits (and up to 57 with leading zeros) always fits.
constexpr int kStoreThreshold = 57;
// Flush stores until no bit is pending.
constexpr int kFlushThreshold = 64;

// The counter's arithmetic: any result is reduced modulo 256 and read back as a
// signed 8-bit number. Written out so that no narrowing conversion is involved.
inline int8_t wrapCounter(int value)
{
    const unsigned bits = static_cast<unsigned>(value) & 0xFFu;
    return static_cast<int8_t>(bits < 128u ? static_cast<int>(bits) : static_cast<int>(bits) - 256);
}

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
// (64 - counter; negative once the counter has passed 64).
inline int availableCount(int counter, unsigned n)
{
    const int held = kCacheBits - counter;
    return static_cast<int>(n) < held ? static_cast<int>(n) : held;
}

// The 64 bits of high:low (a 128-bit number) that start `count` bits from its
// top, count from 0 to 63: (high << count) | (low >> (64 - count)), low's bits
// left out for count 0. One double-width shift where the compiler has one.
inline uint64_t funnelLeft(uint64_t high, uint64_t low, unsigned count)
{
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Pair;
    const Pair pair = (static_cast<Pair>(high) << 64) | low;
    return static_cast<uint64_t>((pair << (count & 63u)) >> 64);
#else
    return (high << count) | ((low >> 1) >> (63u ^ count));
#endif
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

#if defined(__i386__)
// ---- 32-bit steps ------------------------------------------------------------------
// On the 32-bit x86 target every 64-bit variable shift becomes a shld/shrd pair and
// a test of the count (a branch or a cmov), and the 64-bit members take two
// registers each, of the seven there are. The hot GetBits and SetBits there work
// on 32-bit halves: the 64-bit members are read and written as their two
// little-endian halves; a shift by a multiple of 8 of up to 56 is a choice of
// words by a conditional move (32 or not) and one double shift (shld or shrd) by
// the rest, 0 to 24; the bounds are tested on the low halves only (see
// addToLowHalf). Every result, counter, cache and position is the one of the
// 64-bit steps.

// The 64-bit members' 32-bit halves, in their little-endian layout.
inline uint32_t lowHalf(const uint64_t& member)
{
    return zv_internal::loadHostOrder<uint32_t>(reinterpret_cast<const uint8_t*>(&member));
}

inline uint32_t highHalf(const uint64_t& member)
{
    return zv_internal::loadHostOrder<uint32_t>(reinterpret_cast<const uint8_t*>(&member) + 4);
}

inline void storeHalves(uint64_t& member, uint32_t high, uint32_t low)
{
    zv_internal::storeHostOrder(reinterpret_cast<uint8_t*>(&member), low);
    zv_internal::storeHostOrder(reinterpret_cast<uint8_t*>(&member) + 4, high);
}

// The top 32 bits of high:low shifted left by `shift` (0 to 31), from the
// product low * 2^shift, whose high half is low >> (32 - shift) (0 for shift 0).
inline uint32_t funnelLeft(uint32_t high, uint32_t low, uint32_t power)
{
    return high * power | static_cast<uint32_t>((static_cast<uint64_t>(low) * power) >> 32);
}

// The top 32 bits of high:low shifted left by count (0 to 31): one double shift
// (shld) on this target.
inline uint32_t funnelTop(uint32_t high, uint32_t low, unsigned count)
{
    __asm__("shldl %%cl, %1, %0" : "+r"(high) : "r"(low), "c"(count));
    return high;
}

// The low 32 bits of high:low shifted right by count (0 to 31): one double shift
// (shrd) on this target.
inline uint32_t funnelBottom(uint32_t low, uint32_t high, unsigned count)
{
    __asm__("shrdl %%cl, %1, %0" : "+r"(low) : "r"(high), "c"(count));
    return low;
}

// The 64-bit member plus `add`, given its low half: the low half stored, the
// high half touched only on a carry. The hot paths test their bounds on the low
// halves alone: a low half of size - position of at least k means at least k
// bytes left (the full difference is never smaller than its low half), so the
// test may send a state out of line for nothing (sizes of 4 GiB and more, which a
// 32-bit address space cannot hold anyway) but never admits one without room.
inline void addToLowHalf(uint64_t& member, uint32_t low, uint32_t add)
{
    const uint32_t sum = low + add;
    zv_internal::storeHostOrder(reinterpret_cast<uint8_t*>(&member), sum);
    if (ZV_UNLIKELY(sum < low))
        storeHalves(member, highHalf(member) + 1u, sum);
}

// a when `word` has one of the bits of Mask set, else b, without a branch (the
// bit is as likely set as not, and g++ would branch on it): a test and a
// conditional move wherever the processor has one (every one with SSE, and every
// i686), masks otherwise.
template <uint32_t Mask>
inline uint32_t pickIfAny(uint32_t word, uint32_t a, uint32_t b)
{
#if defined(__i686__) || defined(__SSE__)
    __asm__("testl %2, %1\n\tcmovnel %3, %0" : "+r"(b) : "r"(word), "i"(Mask), "rm"(a) : "cc");
    return b;
#else
    const uint32_t select = 0u - static_cast<uint32_t>((word & Mask) != 0);  // all ones picks a
    return b ^ ((b ^ a) & select);
#endif
}

// True for a counter from 0 to 63 and n from 1 to 32, in one compare: both
// terms stay below 64 exactly then (n = 0 wraps 2n - 2 to the top).
inline bool fitsOneWord(unsigned counter, unsigned n) { return (counter | (2u * n - 2u)) < 64u; }

// GetBits(n) on halves for a state fitsOneWord(counter, n) admits with at least 8
// bytes left (counter: the counter in one register, positionLow: the position's
// low half).
inline uint32_t getBitsOnHalves(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                                uint64_t& positionMember, unsigned counter32, uint32_t positionLow, unsigned n)
{
    const uint8_t* const at = buffer + positionLow;
    addToLowHalf(positionMember, positionLow, counter32 >> 3);
    // The new cache is bits [taken, taken + 64) of the old cache followed by
    // the 8 bytes at the position (taken = counter & 56, the bits due): the
    // words from one further on when taken >= 32, then a double shift by
    // taken & 24.
    const uint32_t high = highHalf(cacheMember), low = lowHalf(cacheMember);
    const uint32_t next = loadBigEndian<uint32_t>(at);
    const uint32_t first = pickIfAny<32>(counter32, low, high);
    const uint32_t second = pickIfAny<32>(counter32, next, low);
    const uint32_t third = loadBigEndian<uint32_t>(at + ((counter32 >> 3) & 4u));
    const unsigned shift = counter32 & 24u;
    const uint32_t cacheHigh = funnelTop(first, second, shift);
    const uint32_t cacheLow = funnelTop(second, third, shift);
    storeHalves(cacheMember, cacheHigh, cacheLow);
    const unsigned offset = counter32 & 7u;
    counterMember = wrapCounter(static_cast<int>(offset + n));
    // The field: the top n bits of the new cache shifted left by offset (n + offset <= 39).
    return funnelTop(cacheHigh, cacheLow, offset) >> (32u - n);
}

#endif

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

// Unread bits of the data: those left in the cache (64 - counter) and those of
// the bytes not loaded yet. 0 when the read position has passed the end (a
// counter above 64 with nothing to load) or the counter has wrapped negative,
// which happens only past the end (or after reads above 64). Capped far above any
// buffer's bit count, so that nothing overflows.
uint64_t unreadBits(int counter, uint64_t totalSize, uint64_t position)
{
    if (counter < 0)
        return 0;
    const uint64_t bytesLeft = totalSize - position;
    const uint64_t cap = uint64_t{1} << 56;
    const int64_t bits = static_cast<int64_t>((bytesLeft < cap ? bytesLeft : cap) * 8) + (kCacheBits - counter);
    return bits > 0 ? static_cast<uint64_t>(bits) : 0;
}

// The result of a code read that found no code: count 0 (when asked), value 0.
uint32_t noCode(uint8_t* count)
{
    if (count != nullptr)
        *count = 0;
    return 0;
}

// A code cut by the end of the data: the fewer-than-a-group bits left (`unread`)
// are read, through the virtual GetBits, so that the read position ends at the
// end of the data; then no code.
ZV_NOINLINE uint32_t cutCode(ZVbufferStream& stream, uint64_t unread, uint8_t* count)
{
    if (unread != 0)
        stream.GetBits(static_cast<uint8_t>(unread));
    return noCode(count);
}

// ---- Variable-length codes a word at a time --------------------------------------
//
// GetParam and DecodeSize read a code group by group through the virtual
// one-argument GetBits. When the GetBits in force is this class's own, a code
// that ends within the 64 bits after the read position is taken from that one
// window instead: the continuation flags of all its groups are tested at once
// (one mask per group width), the first clear one gives the number of groups,
// the data bits are gathered without a branch per group (lane merges for group
// sizes that are powers of two, a fixed number of steps per width otherwise),
// and counter, cache and position are set once, to what the group-by-group
// reads leave. Longer codes, streams within 16 bytes of the end of their data,
// and states the word path leaves out (a counter of 64 or more, as on a fresh
// stream) take the group-by-group reading.
//
// Inline, in GetParam and DecodeSize: byte-wide codes (LEB128, size codes) are
// taken from the buffer while the cache matches it (see "Byte-wide groups from
// the buffer"), and one-group codes of the other widths are settled as their one
// GetBits leaves them, from their first bit alone; the rest goes out of line. On
// 32-bit x86 the same paths work on 32-bit halves, and the groups of the other
// codes take GetBits's own steps, inline, one per group.

// How the word path knows that GetBits is not overridden: it compares the entry
// of the one-argument GetBits's slot in the object's virtual table with the
// entry of the same slot in this class's own table, remembered by the
// constructor (while it runs, the object's table is this class's table). A
// derived class that does not override GetBits shares the entry and keeps the
// word path; one that overrides it sees one GetBits call per group, as ever. The
// slot comes from the representation of a pointer to the member (Itanium C++
// ABI, as used by g++ and clang: the first word is 1 + the slot's byte offset,
// or, in the ARM variant, the offset itself with the virtual flag in the second
// word); a representation not recognised turns the word path off. Per value the
// check is one compare of the object's table with this class's own (remembered
// too), for objects of this class itself, or two loads and a compare.
using OneArgumentGetBits = uint64_t (ZVbufferStream::*)(uint8_t);

struct MemberPointerWords {
    uintptr_t word;
    ptrdiff_t adjustment;
};
static_assert(sizeof(OneArgumentGetBits) == sizeof(MemberPointerWords),
              "a pointer to a member function is two words");

// Byte offset of the one-argument GetBits in the virtual table; -1 when the
// member pointer's representation is not recognised.
inline ptrdiff_t getBitsSlotOffset()
{
    const OneArgumentGetBits member = &ZVbufferStream::GetBits;
    MemberPointerWords words;
    std::memcpy(&words, &member, sizeof words);
    if ((words.word & 1u) != 0)
        return static_cast<ptrdiff_t>(words.word - 1u);
    if ((words.adjustment & 1) != 0)
        return static_cast<ptrdiff_t>(words.word);
    return -1;
}

// The entry of the one-argument GetBits's slot in the object's virtual table (the
// table's address is the object's first word).
inline const unsigned char* tableOf(const ZVbufferStream& stream)
{
    const unsigned char* table;
    std::memcpy(&table, reinterpret_cast<const unsigned char*>(&stream), sizeof table);
    return table;
}

inline const void* getBitsEntry(const ZVbufferStream& stream, ptrdiff_t slotOffset)
{
    const void* entry;
    std::memcpy(&entry, tableOf(stream) + slotOffset, sizeof entry);
    return entry;
}

// This class's own entry and table; null until the first constructor ran, and
// always when the slot is not recognised (no entry or table equals null).
std::atomic<const void*> g_ownGetBits{nullptr};
std::atomic<const void*> g_ownTable{nullptr};

void rememberOwnGetBits(const ZVbufferStream& constructing)
{
    const ptrdiff_t slot = getBitsSlotOffset();
    if (slot >= 0 && g_ownGetBits.load(std::memory_order_relaxed) == nullptr) {
        g_ownGetBits.store(getBitsEntry(constructing, slot), std::memory_order_relaxed);
        g_ownTable.store(tableOf(constructing), std::memory_order_relaxed);
    }
}

inline bool ownGetBitsInForce(const ZVbufferStream& stream)
{
    if (tableOf(stream) == g_ownTable.load(std::memory_order_relaxed))
        return true;  // an object of this class itself
    const ptrdiff_t slot = getBitsSlotOffset();
    return slot >= 0 && getBitsEntry(stream, slot) == g_ownGetBits.load(std::memory_order_relaxed);
}

// Per group width w (0 to 31) of a parameter code: the continuation flag of
// every whole group of w + 1 bits in a 64-bit window (the window's top bit is
// the first group's flag), a reciprocal that turns a multiple of w + 1 below 64
// into the number of groups before it, and the groups whose data reach the
// value's low 32 bits.
struct GroupShape {
    uint64_t flags;
    uint32_t reciprocal;  // ceil(2^16 / (w + 1)): (k * (w + 1) * reciprocal) >> 16 == k
    uint32_t dataGroups;  // min(groups in the window, ceil(32 / w)); 0 for w = 0
};

struct GroupShapes {
    GroupShape shape[32];
};

constexpr GroupShapes makeGroupShapes()
{
    GroupShapes shapes{};
    for (unsigned width = 0; width < 32; ++width) {
        const unsigned groupBits = width + 1;
        GroupShape& shape = shapes.shape[width];
        unsigned groups = 0;
        for (unsigned at = 0; at + groupBits <= 64; at += groupBits, ++groups)
            shape.flags |= uint64_t{1} << (63 - at);
        shape.reciprocal = (65536u + groupBits - 1) / groupBits;
        const unsigned needed = width == 0 ? 0 : (32 + width - 1) / width;
        shape.dataGroups = needed < groups ? needed : groups;
    }
    return shapes;
}

constexpr GroupShapes kGroupShapes = makeGroupShapes();

constexpr bool reciprocalsExact()
{
    for (unsigned width = 0; width < 32; ++width)
        for (unsigned k = 0; k * (width + 1) < 64; ++k)
            if (((k * (width + 1) * kGroupShapes.shape[width].reciprocal) >> 16) != k)
                return false;
    return true;
}
static_assert(reciprocalsExact(), "group counts from the reciprocals are exact");

// Size codes: every 8-bit group's flag.
constexpr uint64_t kByteFlags = 0x8080808080808080u;

// A state the word path takes a code from: the counter from 0 to 63 (a whole
// window of data follows the read position, its first bits in the cache) and at
// least 16 bytes left (the window and the longest code's last load lie in the
// buffer).
inline bool wordCodeFits(unsigned counter, uint64_t totalSize, uint64_t position)
{
    return counter < 64u && totalSize - position >= 16;
}

// The 64 bits after the read position: the cache's unread bits, then the first
// `counter` bits of the bytes not loaded yet (`next`).
inline uint64_t codeWindow(uint64_t cache, unsigned counter, uint64_t next)
{
    return funnelLeft(cache, next, counter);
}

// Trailing and leading zeros of a word other than 0. On 32-bit x86 a 64-bit count
// is otherwise a call into the compiler's run-time library; there it is a count
// on the half that holds the bit.
inline unsigned trailingZeros(uint64_t word)
{
#if defined(__i386__)
    const uint32_t low = static_cast<uint32_t>(word);
    return low != 0 ? static_cast<unsigned>(__builtin_ctz(low))
                    : 32u + static_cast<unsigned>(__builtin_ctz(static_cast<uint32_t>(word >> 32)));
#else
    return static_cast<unsigned>(__builtin_ctzll(word));
#endif
}

inline unsigned leadingZeros(uint64_t word)
{
#if defined(__i386__)
    const uint32_t high = static_cast<uint32_t>(word >> 32);
    return high != 0 ? static_cast<unsigned>(__builtin_clz(high))
                     : 32u + static_cast<unsigned>(__builtin_clz(static_cast<uint32_t>(word)));
#else
    return static_cast<unsigned>(__builtin_clzll(word));
#endif
}

// The leading zeros of a word whose set bits all lie at bit 7 of their bytes: a
// byte swap and a count of trailing zeros, which many processors deliver sooner
// than a count of leading zeros.
inline unsigned leadingZerosOfByteFlags(uint64_t flags)
{
    return trailingZeros(zv_internal::byteSwap(flags)) - 7u;
}

// The bits before the first clear flag of `flags` (the group flags of a window
// that starts at the read position): the bits of the groups before the code's
// last one; false when every flag in the window is set. Most codes end within
// the unread bits the cache holds, so the end is looked for there first: found
// there, it does not wait for the load of the next bytes, only the value and the
// new cache do. `byteGroups`: groups of 8 bits.
template <bool byteGroups>
inline bool findLastGroup(uint64_t cache, unsigned counter, uint64_t window, uint64_t flags, unsigned& before)
{
    const uint64_t heldFlags = (~cache << counter) & flags;  // zeros shifted in: no flag below
    if (ZV_LIKELY(heldFlags != 0)) {
        before = byteGroups ? leadingZerosOfByteFlags(heldFlags) : leadingZeros(heldFlags);
        return true;
    }
    const uint64_t lastFlags = ~window & flags;
    if (lastFlags == 0)
        return false;
    before = byteGroups ? leadingZerosOfByteFlags(lastFlags) : leadingZeros(lastFlags);
    return true;
}

// The code's first `bits` bits of a window (1 to 64), the bits after them zero.
inline uint64_t keepLeading(uint64_t window, unsigned bits)
{
    return window & ~((~uint64_t{0} >> 1) >> (bits - 1));
}

// A mask with the low `dataBits` bits of every lane of `laneBits` set.
constexpr uint64_t laneMask(unsigned laneBits, unsigned dataBits)
{
    uint64_t mask = 0;
    for (unsigned lane = 0; lane < 64; lane += laneBits)
        mask |= ((uint64_t{1} << dataBits) - 1u) << lane;
    return mask;
}

// Groups of `groupBits` bits (a power of two), lane k holding group k's data in
// its low groupBits - 1 bits and 0 above: the number they make, group k of weight
// 2^(k * (groupBits - 1)). Pairs of lanes are merged into lanes twice as wide,
// log2(64 / groupBits) times, with no loop over the groups.
template <unsigned groupBits, unsigned lane = groupBits, unsigned data = groupBits - 1>
inline uint64_t joinGroups(uint64_t lanes)
{
    if constexpr (lane >= 64) {
        return lanes;
    } else {
        constexpr uint64_t low = laneMask(2 * lane, data);
        return joinGroups<groupBits, 2 * lane, 2 * data>((lanes & low) | ((lanes >> (lane - data)) & (low << data)));
    }
}

// Seven-bit groups, one per byte (bit 7 of each clear), byte i of weight 2^(7i):
// the low 32 bits of the number, which only bytes 0 to 4 reach (bytes 0 to 3 in
// `head`, byte 4 at the bottom of `fifth`, whose bits from 4 up fall off). Done
// on 32-bit halves, which suits 32-bit targets too.
inline uint32_t joinSevenBitGroups(uint32_t head, uint32_t fifth)
{
    uint32_t low = head;  // groups 0 to 3
    low = (low & 0x007F007Fu) | ((low >> 1) & 0x3F803F80u);
    low = (low & 0x00003FFFu) | ((low >> 2) & 0x0FFFC000u);
    return low | fifth << 28;  // group 4's low 4 bits
}

inline uint32_t joinSevenBitGroups(uint64_t bytes)
{
    return joinSevenBitGroups(static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32));
}

// Swaps the halves of every lane of 2 * size bits, for size from `size` down to
// groupBits: after a byte swap, the groups of 4 or 2 bits in each byte come in
// reverse order too.
template <unsigned groupBits, unsigned size>
inline uint64_t swapInsideBytes(uint64_t word)
{
    if constexpr (size < groupBits) {
        return word;
    } else {
        constexpr uint64_t low = laneMask(2 * size, size);
        return swapInsideBytes<groupBits, size / 2>(((word >> size) & low) | ((word & low) << size));
    }
}

// The groups of `groupBits` bits (a power of two from 2 to 32) of a word in the
// reverse order: the first (highest) group comes lowest.
template <unsigned groupBits>
inline uint64_t reverseGroups(uint64_t word)
{
    if constexpr (groupBits == 32) {
        return (word << 32) | (word >> 32);
    } else if constexpr (groupBits == 16) {
        constexpr uint64_t low = laneMask(32, 16);
        word = (word << 32) | (word >> 32);
        return ((word >> 16) & low) | ((word & low) << 16);
    } else {
        return swapInsideBytes<groupBits, 4>(zv_internal::byteSwap(word));
    }
}

// The value of a parameter code at the top of `code` (its bits after it zero):
// group k's w data bits at bit k * w, bits past 31 dropped: a fixed number of
// groups per width added up (groups after the code add zero).
inline uint32_t parameterValue(uint64_t code, unsigned width)
{
    const unsigned groupBits = width + 1;
    const unsigned dataGroups = kGroupShapes.shape[width].dataGroups;
    uint64_t value = 0;
    // Group k's data start k * groupBits + 1 bits from the top (at most 63 for
    // widths of 1 or more); k * width stays below 32.
    for (unsigned k = 0; k < dataGroups; ++k)
        value |= ((code << (k * groupBits + 1)) >> (64 - width)) << (k * width);
    return static_cast<uint32_t>(value);
}

// Counter, cache and position after a code of `consumed` bits read from `counter`
// (0 to 63) at `position`, whose last read took `lastRead` bits: that read's load
// step left the position 8 bytes past the byte holding its first bit. The cache
// is the old one shifted by the bytes loaded, which `next` begins with, exactly
// as the byte loop leaves it whatever it held; with 8 or more loaded it holds
// only loaded bytes, the 8 before the new position.
inline void settleAfterCode(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                            uint64_t& positionMember, unsigned counter, unsigned consumed, unsigned lastRead,
                            uint64_t next)
{
    const uint64_t position = positionMember;
    const unsigned loaded = (counter + consumed - lastRead) >> 3;  // bytes loaded: 0 to 15
    if (loaded < 8) {
        const unsigned shift = 8 * loaded;  // 0 to 56; two shifts wait less than one double shift
        cacheMember = (cacheMember << shift) | ((next >> 1) >> (63u ^ shift));
    } else {
        cacheMember = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(position + loaded - 8));
    }
    positionMember = position + loaded;
    counterMember = wrapCounter(static_cast<int>(counter + consumed - 8 * loaded));
}

// ---- Byte-wide groups from the buffer ----
// While reading, the cache holds the 8 bytes before the byte position, as the
// load steps took them, unless the caller changed loaded bytes since (or fewer
// than 8 were loaded). When it equals them, checked per code with one load and
// a compare, the unread bits it holds are also in the buffer, and a code of
// byte-wide groups (LEB128, size codes) is taken from the buffer alone: the
// next code's position then waits for one load and the flags found in it, as
// in a byte decoder, not for the cache, and the new cache is the 8 bytes before
// the new position, exactly what the group-by-group reads leave.
// (On 32-bit x86 the same steps are taken on halves: see "Codes on 32-bit halves".)
#if !defined(__i386__)

inline bool cacheMirrorsBuffer(uint64_t cache, const uint8_t* buffer, uint64_t position)
{
    return position >= 8 && cache == loadBigEndian<uint64_t>(buffer + static_cast<size_t>(position - 8));
}

// A code of 8-bit groups read when wordCodeFits and cacheMirrorsBuffer, if it
// ends within its first 7 groups (false, the state untouched, if not): the code
// at the top of `code` (its bits after it zero), its groups, and counter, cache
// and position as the group-by-group reads leave them (`lastRead`: the bits of
// a group's last read, 8 for GetParam(7), 7 for DecodeSize).
inline bool byteCodeFromBuffer(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                               uint64_t& positionMember, unsigned counter, unsigned lastRead, uint64_t& code,
                               unsigned& groups)
{
    const uint64_t position = positionMember;
    const unsigned offset = counter & 7u;  // the code's first bit: bit 7 - offset of its first byte
    const uint8_t* const first = buffer + static_cast<size_t>(position - 8 + (counter >> 3));
    const uint64_t bytes = zv_internal::loadLittleEndian<uint64_t>(first);  // the first byte lowest
    // Group k's flag is bit 7 - offset of byte k; groups 0 to 6 lie whole in the 8 bytes.
    const uint64_t stops = ~bytes & (uint64_t{0x0080808080808080u} >> offset);
    if (ZV_UNLIKELY(stops == 0))
        return false;
    // The lowest stop is bit 8 * last + 7 - offset, so the code's last group is
    // that bit's byte. The groups' reads load `firstLoads` bytes for the first one and
    // one per group after it, and leave the same counter whatever the groups: both
    // are known before the stop is found, which then moves the position only.
    const unsigned last = trailingZeros(stops) >> 3;  // 0 to 6
    const unsigned firstLoads = (counter + 8u - lastRead) >> 3;
    const uint64_t moved = position + firstLoads + last;
    positionMember = moved;
    counterMember = wrapCounter(static_cast<int>(((counter + 8u - lastRead) & 7u) + lastRead));
    cacheMember = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(moved - 8));
    code = keepLeading(zv_internal::byteSwap(bytes) << offset, 8 * last + 8);
    groups = last + 1;
    return true;
}

// The first bit after the read position, the first group's continuation flag,
// for a counter from 0 to 63: that bit is always in the cache.
inline bool firstFlagClear(uint64_t cache, unsigned counter) { return ((cache << counter) >> 63) == 0; }

// A code of one group, as most codes are, when the word path may take it and
// its flag is clear: counter, cache and position as the group's reads leave them
// (`consumed`: the group's bits, 1 to 32; `lastRead`: the bits of its last read),
// and the new cache shifted left by where the group's data start in it (0 to 7):
// the data at its top. None of it waits for the flags of later groups: the
// code's end is known from its first bit.
inline uint64_t oneGroupByWord(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                               uint64_t& positionMember, unsigned counter, unsigned consumed, unsigned lastRead)
{
    const uint64_t next = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(positionMember));
    settleAfterCode(counterMember, cacheMember, buffer, positionMember, counter, consumed, lastRead, next);
    const unsigned dataAt = static_cast<unsigned>(counterMember) - (consumed - 1);  // the data's first bit
    return cacheMember << (dataAt & 63u);
}
#endif

#if defined(__i386__)
// ---- Codes on 32-bit halves (32-bit x86) ----
// The same inline paths on the 32-bit halves of the members (see "32-bit steps"):
// a 64-bit count, shift or sum there is several instructions, a call, or a
// spill. Each checks the states it takes itself: a counter from 0 to 63, and at
// least 16 bytes left in a buffer whose size and position fit in 32 bits (as
// every buffer of this target does; the position then needs no carry), and it
// leaves exactly the state of the 64-bit path.

// A new position of a state the paths took: its high half stays 0.
inline void storeLowHalf(uint64_t& member, uint32_t low)
{
    zv_internal::storeHostOrder(reinterpret_cast<uint8_t*>(&member), low);
}

// The position's low half when the state is one the paths take, else -1 (no
// buffer of this target has 2^32 - 1 bytes).
inline uint32_t codePositionOnHalves(unsigned counter, const uint64_t& totalSize, const uint64_t& position)
{
    const uint32_t positionLow = lowHalf(position);
    // The position is at most the size: below 2^32 with it.
    if (counter >= 64u || highHalf(totalSize) != 0 || lowHalf(totalSize) - positionLow < 16)
        return ~0u;
    return positionLow;
}

// The groups of a code that starts `offset` bits (1 to 7) into its first byte,
// moved onto byte boundaries: the bytes in stream order, shifted, and the mask
// of the code's bits with them. Out of line: byte-wide codes are mostly read
// from byte boundaries.
struct CodeBytes {
    uint32_t head, tail, codeMask;
};

ZV_NOINLINE CodeBytes onByteBoundaries(uint32_t head, uint32_t tail, uint32_t codeMask, unsigned offset)
{
    const uint32_t power = 1u << offset;
    const uint32_t headFirst = zv_internal::byteSwap(head), tailFirst = zv_internal::byteSwap(tail);
    return {zv_internal::byteSwap(funnelLeft(headFirst, tailFirst, power)), zv_internal::byteSwap(tailFirst * power),
            ~(~codeMask << offset)};
}

// byteCodeFromBuffer, checks included: the code's first 8 bytes, groups 0 to 7
// one per byte, the first lowest (group 0 to 3 in `head`, 4 to 7 in `tail`),
// `head` with the bytes after the code's last group zeroed (`headCode`), and
// its groups.
inline bool byteCodeOnHalves(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                             uint64_t& positionMember, const uint64_t& totalSize, unsigned lastRead, uint32_t& head,
                             uint32_t& tail, uint32_t& headCode, unsigned& groups)
{
    const unsigned counter = zv_internal::inOneRegister(static_cast<uint8_t>(counterMember));
    const uint32_t positionLow = codePositionOnHalves(counter, totalSize, positionMember);
    if (positionLow - 8u >= ~0u - 8u)  // -1, or below 8
        return false;
    // cacheMirrorsBuffer.
    const uint8_t* const at = buffer + positionLow;
    if (ZV_UNLIKELY(highHalf(cacheMember) != loadBigEndian<uint32_t>(at - 8) ||
                    lowHalf(cacheMember) != loadBigEndian<uint32_t>(at - 4)))
        return false;
    const unsigned offset = counter & 7u;
    const uint8_t* const first = at - 8 + (counter >> 3);
    head = zv_internal::loadLittleEndian<uint32_t>(first);
    tail = zv_internal::loadLittleEndian<uint32_t>(first + 4);
    const uint32_t headStops = ~head & (0x80808080u >> offset);
    const uint32_t tailStops = ~tail & (0x00808080u >> offset);
    if (ZV_UNLIKELY((headStops | tailStops) == 0))
        return false;
    const unsigned last = headStops != 0 ? static_cast<unsigned>(__builtin_ctz(headStops)) >> 3
                                         : 4u + (static_cast<unsigned>(__builtin_ctz(tailStops)) >> 3);
    const unsigned firstLoads = (counter + 8u - lastRead) >> 3;
    const uint32_t movedLow = positionLow + firstLoads + last;
    storeLowHalf(positionMember, movedLow);
    counterMember = wrapCounter(static_cast<int>(((counter + 8u - lastRead) & 7u) + lastRead));
    const uint8_t* const moved = buffer + movedLow;
    storeHalves(cacheMember, loadBigEndian<uint32_t>(moved - 8), loadBigEndian<uint32_t>(moved - 4));
    // The bits of `head` up to the stop (all of them when the stop is in `tail`).
    uint32_t codeMask = headStops ^ (headStops - 1u);
    if (ZV_UNLIKELY(offset != 0)) {
        const CodeBytes moved = onByteBoundaries(head, tail, codeMask, offset);
        head = moved.head;
        tail = moved.tail;
        codeMask = moved.codeMask;
    }
    headCode = head & codeMask;
    groups = last + 1;
    return true;
}

// The value of a LEB128 code from byteCodeOnHalves: groups 0 to 4, of weights
// 2^(7k).
inline uint32_t leb128OnHalves(uint32_t headCode, uint32_t tail, unsigned groups)
{
    return joinSevenBitGroups(headCode & 0x7F7F7F7Fu, groups > 4 ? tail : 0);
}

// The value of a size code from byteCodeOnHalves: its last 5 groups, the last of
// weight 1, each one before it 2^7 times the next.
inline uint32_t sizeOnHalves(uint32_t head, uint32_t tail, unsigned groups)
{
    const uint64_t code = uint64_t{zv_internal::byteSwap(head)} << 32 | zv_internal::byteSwap(tail);
    return joinSevenBitGroups((code >> (64 - 8 * groups)) & laneMask(8, 7));
}

// A one-group code of `groupBits` bits (1 to 32), the checks included: the
// group's flag clear, the state then exactly that of GetBits(groupBits), by the
// same steps, and the group's data. False, nothing changed, for any other code.
inline bool oneGroupOnHalves(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                             uint64_t& positionMember, const uint64_t& totalSize, unsigned groupBits, uint32_t& data)
{
    const unsigned counter = zv_internal::inOneRegister(static_cast<uint8_t>(counterMember));
    const uint32_t positionLow = lowHalf(positionMember);
    if (!fitsOneWord(counter, groupBits) || lowHalf(totalSize) - positionLow < 8u)
        return false;
    // The first unread bit: bit 63 - counter of the cache.
    const uint32_t holding = pickIfAny<32>(counter, lowHalf(cacheMember), highHalf(cacheMember));
    if (((holding << (counter & 31u)) >> 31) != 0)
        return false;
    const uint32_t group =
        getBitsOnHalves(counterMember, cacheMember, buffer, positionMember, counter, positionLow, groupBits);
    data = group & ((1u << (groupBits - 1)) - 1u);
    return true;
}
#endif

// GetParam when the word path may take the code: true, with the value and the
// number of groups, when the code ends inside the window; false, the state
// untouched, when it runs on past it.
inline bool parameterByWord(unsigned width, int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                            uint64_t& positionMember, uint32_t& value, unsigned& groups)
{
    const unsigned counter = static_cast<uint8_t>(counterMember);
    const uint64_t next = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(positionMember));
    const uint64_t window = codeWindow(cacheMember, counter, next);
    const GroupShape& shape = kGroupShapes.shape[width];
    unsigned before;  // bits of the groups before the last one
    if (!findLastGroup<false>(cacheMember, counter, window, shape.flags, before))
        return false;
    const unsigned groupBits = width + 1;
    const unsigned consumed = before + groupBits;
    groups = ((before * shape.reciprocal) >> 16) + 1;
    // One group, as most codes have: its data alone.
    value = before == 0 ? static_cast<uint32_t>((window >> (64 - groupBits)) & ((uint64_t{1} << width) - 1u))
                        : parameterValue(keepLeading(window, consumed), width);
    settleAfterCode(counterMember, cacheMember, buffer, positionMember, counter, consumed, groupBits, next);
    return true;
}

// GetParam for the widths whose groups are a power of two bits wide (1, 3, 7,
// 15 and 31; width 7 on a byte boundary is LEB128): as parameterByWord, and the
// data are gathered by reversing the order of the groups in the window and
// merging their lanes.
template <unsigned groupBits>
inline bool alignedGroupsByWord(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                                uint64_t& positionMember, uint32_t& value, unsigned& groups)
{
    static_assert(groupBits >= 2 && groupBits <= 32 && (groupBits & (groupBits - 1)) == 0, "a power of two");
    const unsigned counter = static_cast<uint8_t>(counterMember);
    const uint64_t next = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(positionMember));
    const uint64_t window = codeWindow(cacheMember, counter, next);
    unsigned before;  // a multiple of groupBits
    if (!findLastGroup<groupBits == 8>(cacheMember, counter, window, kGroupShapes.shape[groupBits - 1].flags, before))
        return false;
    const unsigned consumed = before + groupBits;
    groups = before / groupBits + 1;
    constexpr uint64_t dataLanes = laneMask(groupBits, groupBits - 1);
    if constexpr (groupBits == 8) {
        value = joinSevenBitGroups(reverseGroups<8>(keepLeading(window, consumed)) & dataLanes);
    } else if (before == 0) {
        // One group, as most codes of these widths have: its data alone.
        value = static_cast<uint32_t>((window >> (64 - groupBits)) & dataLanes);
    } else {
        const uint64_t lanes = reverseGroups<groupBits>(keepLeading(window, consumed)) & dataLanes;
        value = static_cast<uint32_t>(joinGroups<groupBits>(lanes));
    }
    settleAfterCode(counterMember, cacheMember, buffer, positionMember, counter, consumed, groupBits, next);
    return true;
}

// GetParam by width when the word path may take the code.
inline bool parameterByWordOfWidth(unsigned width, int8_t& counter, uint64_t& cache, const uint8_t* buffer,
                                   uint64_t& position, uint32_t& value, unsigned& groups)
{
    switch (width) {
    case 7:
        return alignedGroupsByWord<8>(counter, cache, buffer, position, value, groups);
    case 1:
        return alignedGroupsByWord<2>(counter, cache, buffer, position, value, groups);
    case 3:
        return alignedGroupsByWord<4>(counter, cache, buffer, position, value, groups);
    case 15:
        return alignedGroupsByWord<16>(counter, cache, buffer, position, value, groups);
    case 31:
        return alignedGroupsByWord<32>(counter, cache, buffer, position, value, groups);
    default:
        return width <= 31 && parameterByWord(width, counter, cache, buffer, position, value, groups);
    }
}

// DecodeSize when the word path may take the code; as parameterByWord. The last
// read of a group is its 7 data bits.
inline bool sizeByWord(int8_t& counterMember, uint64_t& cacheMember, const uint8_t* buffer,
                       uint64_t& positionMember, uint32_t& value, unsigned& groups)
{
    const unsigned counter = static_cast<uint8_t>(counterMember);
    const uint64_t next = loadBigEndian<uint64_t>(buffer + static_cast<size_t>(positionMember));
    const uint64_t window = codeWindow(cacheMember, counter, next);
    unsigned before;  // a multiple of 8
    if (!findLastGroup<true>(cacheMember, counter, window, kByteFlags, before))
        return false;
    const unsigned consumed = before + 8;
    groups = (before >> 3) + 1;
    // The code's groups at the bottom, the last one lowest: most significant first.
    constexpr uint64_t dataLanes = laneMask(8, 7);
    value = joinSevenBitGroups((window >> (64 - consumed)) & dataLanes);
    settleAfterCode(counterMember, cacheMember, buffer, positionMember, counter, consumed, 7, next);
    return true;
}

// The result of a code read: the count stored when asked, the value returned.
inline uint32_t codeRead(uint32_t value, unsigned groups, uint8_t* count)
{
    if (count != nullptr)
        *count = static_cast<uint8_t>(groups);
    return value;
}

// GetParam group by group, one virtual GetBits(width + 1) per group, for every
// code and state the word path leaves out. `budget` is the unread bits of the
// data: each group must lie whole inside them, and since the budget is fixed up
// front the loop ends after at most budget / (width + 1) groups whatever
// GetBits gives.
// `readGroup(n)` reads each group: the stream's virtual GetBits, or the same
// read without the call where this class's own GetBits is in force.
template <class ReadGroup>
uint32_t parameterGroupwise(ZVbufferStream& stream, unsigned width, uint64_t budget, uint8_t* count,
                            ReadGroup readGroup)
{
    if (width > 31)
        return noCode(count);
    const unsigned groupBits = width + 1u;  // 1 to 32
    const uint32_t dataMask = (uint32_t{1} << width) - 1u;  // width 0 to 31
    uint32_t value = 0;
    unsigned shift = 0;  // where the next group's data go; 32 once past bit 31
    unsigned groups = 0;
    uint32_t group;
    do {
        if (budget < groupBits)
            return cutCode(stream, budget, count);
        budget -= groupBits;
        group = static_cast<uint32_t>(readGroup(groupBits));
        // Data at bit 32 and above fall off: the shift wraps them away, and a
        // group at bit 32 or above adds nothing (no shift of 32 or more is applied).
        value += shift < 32 ? (group & dataMask) << shift : 0u;
        shift = shift + width < 32 ? shift + width : 32;
        ++groups;
    } while ((group >> width) != 0);
    return codeRead(value, groups, count);
}

// DecodeSize group by group, GetBits(1) then GetBits(7) per group; as above.
uint32_t sizeGroupwise(ZVbufferStream& stream, uint64_t budget, uint8_t* count)
{
    uint32_t value = 0;
    unsigned groups = 0;
    uint64_t flag;
    do {
        if (budget < 8)
            return cutCode(stream, budget, count);
        budget -= 8;
        flag = stream.GetBits(1);
        const uint64_t data = stream.GetBits(7);
        value = (value << 7) + static_cast<uint32_t>(data);  // modulo 2^32
        ++groups;
    } while (flag != 0);
    return codeRead(value, groups, count);
}

}  // namespace

// The out-of-line paths (see zvcompiler_internal.h).
struct ZVbufferStreamSlowPaths {
    static ZV_NOINLINE uint64_t getBits(ZVbufferStream& s, unsigned n);
    static ZV_NOINLINE uint8_t setBits(ZVbufferStream& s, uint64_t countAndValue);
    static ZV_NOINLINE uint32_t getParam(ZVbufferStream& s, unsigned width, uint8_t* count);
    static ZV_NOINLINE uint32_t decodeSize(ZVbufferStream& s, uint8_t* count);
    static inline uint64_t getBitsOnWords(ZVbufferStream& s, unsigned n);
#if defined(__i386__)
    static ZV_NOINLINE uint64_t getBitsOnWordsOutOfLine(ZVbufferStream& s, unsigned n) { return getBitsOnWords(s, n); }
#endif
};

// GetBits(n) for the states loadWord leaves out.
uint64_t ZVbufferStreamSlowPaths::getBits(ZVbufferStream& s, unsigned n)
{
    const int loaded = loadRare(s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_totalSize, s.m_bytePosition);
    s.m_bitCounter = wrapCounter(loaded + static_cast<int>(n));
    return leadingBits(dataWindow(s.m_bitCache, loaded, s.m_buffer, s.m_totalSize, s.m_bytePosition), n);
}

// SetBits in full, for the states its fast path leaves out: a counter outside
// [25, 64] (more than 4 bytes due, a full cache, or past 64 after a Flush that
// added fill bits), a count above 57, fewer than 4 bytes stored yet, or fewer than
// 4 bytes of room. Store step (threshold 57) one byte at a time, then the field.
// The count and the value come packed in one argument (count in bits 32 to 39), so
// that the call fits in registers and the hot path jumps to it.
uint8_t ZVbufferStreamSlowPaths::setBits(ZVbufferStream& s, uint64_t countAndValue)
{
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

// GetParam for the codes of more than one group by word, and whatever the word
// path leaves out group by group.
uint32_t ZVbufferStreamSlowPaths::getParam(ZVbufferStream& s, unsigned width, uint8_t* count)
{
    uint32_t value;
    unsigned groups;
#if defined(__i386__)
    // On this target the 64-bit window pays only for groups of 2 and 4 bits, many
    // to a window and joined without a loop; other codes take GetBits's steps
    // group by group (below).
    if ((width == 1 || width == 3) &&
        wordCodeFits(static_cast<uint8_t>(s.m_bitCounter), s.m_totalSize, s.m_bytePosition) &&
        ownGetBitsInForce(s) &&
        parameterByWordOfWidth(width, s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_bytePosition, value, groups))
        return codeRead(value, groups, count);
#else
    if (wordCodeFits(static_cast<uint8_t>(s.m_bitCounter), s.m_totalSize, s.m_bytePosition) &&
        ownGetBitsInForce(s) &&
        parameterByWordOfWidth(width, s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_bytePosition, value, groups))
        return codeRead(value, groups, count);
#endif
    const uint64_t budget = unreadBits(s.m_bitCounter, s.m_totalSize, s.m_bytePosition);
#if defined(__i386__)
    // Without an override, GetBits's own steps inline, one per group.
    if (ownGetBitsInForce(s))
        return parameterGroupwise(s, width, budget, count, [&s](unsigned n) -> uint64_t {
            const unsigned counter = zv_internal::inOneRegister(static_cast<uint8_t>(s.m_bitCounter));
            const uint32_t positionLow = lowHalf(s.m_bytePosition);
            if (fitsOneWord(counter, n) && lowHalf(s.m_totalSize) - positionLow >= 8u)
                return getBitsOnHalves(s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_bytePosition, counter,
                                       positionLow, n);
            return s.ZVbufferStream::GetBits(static_cast<uint8_t>(n));
        });
#endif
    return parameterGroupwise(s, width, budget, count,
                              [&s](unsigned n) { return s.GetBits(static_cast<uint8_t>(n)); });
}

// DecodeSize likewise.
uint32_t ZVbufferStreamSlowPaths::decodeSize(ZVbufferStream& s, uint8_t* count)
{
    uint32_t value;
    unsigned groups;
    if (wordCodeFits(static_cast<uint8_t>(s.m_bitCounter), s.m_totalSize, s.m_bytePosition) &&
        ownGetBitsInForce(s) && sizeByWord(s.m_bitCounter, s.m_bitCache, s.m_buffer, s.m_bytePosition, value, groups))
        return codeRead(value, groups, count);
    return sizeGroupwise(s, unreadBits(s.m_bitCounter, s.m_totalSize, s.m_bytePosition), count);
}

ZVbufferStream::ZVbufferStream(uint8_t* buffer, uint64_t totalSize)
    : ZVobject("bufferstream"),
      m_bitCounter(kCacheBits),
      m_bitCache(0),
      m_buffer(buffer),
      m_totalSize(totalSize),
      m_bytePosition(0)
{
    rememberOwnGetBits(*this);
}

ZVbufferStream::~ZVbufferStream() = default;

// GetBits(n) on 64-bit words, the common path on every target but 32-bit x86
// (there it takes what the 32-bit path leaves out): loadWord and the field value written out on unsigned numbers.
// The field comes from the 64 bits after the read position, which are the old
// cache's 64 - counter unread bits followed by the first `counter` bits of the
// 8 bytes loaded: so a field of up to 64 bits is exact from any offset, taking
// its last bits from the byte after the ones due when it runs past them. The
// 8-byte load is the one every read uses; the step around it is written out
// here rather than taken from loadStep and dataWindow, which the GetBits1
// benchmark (one-argument reads of 1 to 64 bits) finds about 20% slower
// (196-201 ms against 142-169 ms, x86-64, g++ -O3).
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

// The hot path.
uint64_t ZVbufferStream::GetBits(uint8_t n)
{
#if defined(__i386__)
    // The same steps on 32-bit halves, for n from 1 to 32 (see "32-bit steps").
    // One register (see inOneRegister): g++ otherwise spills it as one byte and
    // reloads it as four, and the failed forward costs a third of the call.
    const unsigned counter32 = zv_internal::inOneRegister(static_cast<uint8_t>(m_bitCounter));
    const uint32_t positionLow = lowHalf(m_bytePosition);
    if (fitsOneWord(counter32, n) && lowHalf(m_totalSize) - positionLow >= 8u) {
        const uint64_t field = getBitsOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter32, positionLow, n);
        ZV_ASSERT(m_bytePosition <= m_totalSize, "8 bytes were left before the load");
        return field;
    }
    return ZVbufferStreamSlowPaths::getBitsOnWordsOutOfLine(*this, n);
#else
    return ZVbufferStreamSlowPaths::getBitsOnWords(*this, n);
#endif
}

uint8_t ZVbufferStream::GetBits(uint8_t n, uint64_t* out)
{
    const int counter = loadStep(m_bitCounter, m_bitCache, m_buffer, m_totalSize, m_bytePosition);
    const uint64_t value = fieldValue(m_bitCache, counter, n);
    const int count = availableCount(counter, n);
    m_bitCounter = wrapCounter(counter + count);
    *out = value;
    return static_cast<uint8_t>(count);
}

// The hot path. With a counter from 25 to 64, (64 - counter) / 8 whole bytes are
// pending, 0 to 4. They are stored, without a branch on their number, by one
// 4-byte store that ends just after them: its first bytes are the bytes stored
// before them, read back from the buffer just before (a 4-byte load of exactly
// what the previous call stored, so the processor forwards it), and written back
// unchanged. The buffer thus ends exactly as after the byte loop. Afterwards at
// least 57 bits are free, so a field of 0 to 57 bits fits whole.
uint8_t ZVbufferStream::SetBits(uint8_t n, uint32_t value)
{
#if defined(__i386__)
    // The same steps on 32-bit halves, for n from 1 to 32 (see "32-bit steps").
    const unsigned counter32 = zv_internal::inOneRegister(static_cast<uint8_t>(m_bitCounter));
    const unsigned width = zv_internal::inOneRegister(n);
    const uint32_t positionLow = lowHalf(m_bytePosition);
    // 4 bytes stored and 4 of room, on the low halves (see addToLowHalf).
    if (counter32 - 25u <= 39u && width - 1u < 32u && positionLow >= 4u && lowHalf(m_totalSize) - positionLow >= 4u) {
        const unsigned stored = (64u - counter32) & 56u;  // bits stored now, 0 to 32; 32: a whole word
        uint8_t* const at = m_buffer + positionLow;
        addToLowHalf(m_bytePosition, positionLow, stored >> 3);
        ZV_ASSERT(m_bytePosition <= m_totalSize, "4 bytes of room were left before the store");
        // The 4-byte window ending after the due bytes (as below): the last 4
        // bytes stored, then the cache's top bytes, shifted by the bytes due.
        const uint32_t ahead = zv_internal::byteSwap(highHalf(m_bitCache));  // the cache's top 4 bytes in memory order
        const uint32_t behind = pickIfAny<32>(stored, ahead, zv_internal::loadHostOrder<uint32_t>(at - 4));
        zv_internal::storeHostOrder(at + (stored >> 3) - 4, funnelBottom(behind, ahead, stored & 24u));
        const unsigned left = (0u - counter32) & 7u;  // pending bits that stay, 0 to 7
        m_bitCounter = wrapCounter(static_cast<int>(64u - left - width));
        // The field left-aligned (the bits above n dropped), then after the
        // `left` pending bits: its high part in the high word, the rest in the low.
        const uint32_t field = value << (32u - width);
        const uint32_t fieldHigh = field >> left, fieldLow = funnelBottom(0u, field, left);
        // The cache shifted left by `stored`: for 32 the low half moved up (a
        // double shift by 0 keeps it) and 0 below it, else both halves shifted.
        const uint32_t high = highHalf(m_bitCache), low = lowHalf(m_bitCache);
        const uint32_t keptHigh = funnelTop(pickIfAny<32>(stored, low, high), low, stored & 24u);
        const uint32_t keptLow = (low << (stored & 24u)) & ((stored >> 5) - 1u);
        storeHalves(m_bitCache, keptHigh | fieldHigh, keptLow | fieldLow);
        return static_cast<uint8_t>(width);
    }
    return ZVbufferStreamSlowPaths::setBits(*this, (static_cast<uint64_t>(n) << 32) | value);
#else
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
#endif
}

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

uint32_t ZVbufferStream::GetParam(uint8_t width, uint8_t* count)
{
    // LEB128 (width 7, the code most streams carry) from the buffer, and one-group
    // codes of the other widths, inline; the rest out of line.
#if defined(__i386__)
    uint32_t head, tail, headCode;
    unsigned groups;
    if (width == 7) {
        if (ownGetBitsInForce(*this) && byteCodeOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition,
                                                         m_totalSize, 8, head, tail, headCode, groups))
            return codeRead(leb128OnHalves(headCode, tail, groups), groups, count);
    } else if (width <= 31 && ownGetBitsInForce(*this) &&
               oneGroupOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, m_totalSize, width + 1u, head)) {
        return codeRead(head, 1, count);
    }
#else
    const unsigned counter = static_cast<uint8_t>(m_bitCounter);
    if (wordCodeFits(counter, m_totalSize, m_bytePosition) && ownGetBitsInForce(*this)) {
        if (width == 7) {
            uint64_t code;
            unsigned groups;
            if (ZV_LIKELY(cacheMirrorsBuffer(m_bitCache, m_buffer, m_bytePosition)) &&
                byteCodeFromBuffer(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter, 8, code, groups))
                return codeRead(joinSevenBitGroups(reverseGroups<8>(code) & laneMask(8, 7)), groups, count);
        } else if (width <= 31 && firstFlagClear(m_bitCache, counter)) {
            const uint64_t data =
                oneGroupByWord(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter, width + 1u, width + 1u);
            return codeRead(static_cast<uint32_t>((data >> 1) >> (63u - width)), 1, count);
        }
    }
#endif
    return ZVbufferStreamSlowPaths::getParam(*this, width, count);
}

uint8_t ZVbufferStream::SetParam(uint8_t width, uint32_t* value)
{
    uint32_t number = *value;
    *value = 0;
    // Refused (no group, word 0): codes the packed form has no room for.
    if (width > 7 || (width == 0 && number != 0) || (number >> (4u * width)) != 0)
        return 0;
    const uint32_t dataMask = (uint32_t{1} << width) - 1u;
    uint32_t packed = 0;
    unsigned groups = 0;  // at most 4, since number < 2^(4 * width)
    for (;;) {
        const bool more = number > dataMask;
        const uint32_t group = (number & dataMask) | (more ? uint32_t{1} << width : 0u);
        packed |= group << (8u * groups);
        ++groups;
        if (!more)
            break;
        number >>= width;
    }
    *value = packed;
    return static_cast<uint8_t>(groups);
}

uint32_t ZVbufferStream::DecodeSize(uint8_t* count)
{
    // From the buffer inline (a group's last read is GetBits(7)); the rest out of line.
    unsigned groups;
#if defined(__i386__)
    uint32_t head, tail, headCode;
    if (ownGetBitsInForce(*this) &&
        byteCodeOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, m_totalSize, 7, head, tail, headCode, groups))
        return codeRead(sizeOnHalves(head, tail, groups), groups, count);
#else
    const unsigned counter = static_cast<uint8_t>(m_bitCounter);
    uint64_t code;
    if (wordCodeFits(counter, m_totalSize, m_bytePosition) && ownGetBitsInForce(*this) &&
        ZV_LIKELY(cacheMirrorsBuffer(m_bitCache, m_buffer, m_bytePosition)) &&
        byteCodeFromBuffer(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter, 7, code, groups))
        return codeRead(joinSevenBitGroups((code >> (64 - 8 * groups)) & laneMask(8, 7)), groups, count);
#endif
    return ZVbufferStreamSlowPaths::decodeSize(*this, count);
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
    // Without an override, this class's GetBits is called directly, not through
    // the virtual table: the same read, the same state.
    if (ownGetBitsInForce(*this))
        ZVbufferStream::GetBits(static_cast<uint8_t>(8u - offset));
    else
        GetBits(static_cast<uint8_t>(8u - offset));
}

uint64_t ZVbufferStream::GetTotalSize() { return m_totalSize; }
