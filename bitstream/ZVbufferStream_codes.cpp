// ZVbufferStream's variable-length codes: GetParam, SetParam and DecodeSize,
// their word paths (a whole code from one 64-bit window) and the group-by-group
// reading every other state takes. On 32-bit x86, the inline paths of GetParam
// and DecodeSize are in ZVbufferStream_codes_x86_32.cpp instead; the out-of-line
// paths here serve every target.
#include "ZVbufferStream.h"

#include <cstdint>

#include "zvassert_internal.h"
#include "zvbitcache_internal.h"
#include "zvbufferslowpaths_internal.h"
#include "zvbytes_internal.h"
#include "zvcodes_internal.h"
#include "zvcompiler_internal.h"
#include "zvgetbitsoverride_internal.h"
#if defined(__i386__)
#include "zvbitcache32_internal.h"
#endif

namespace {

using zv_internal::codeRead;
using zv_internal::CodeState;
using zv_internal::joinSevenBitGroups;
using zv_internal::kCacheBits;
using zv_internal::laneMask;
using zv_internal::loadBigEndian;
using zv_internal::ownGetBitsInForce;
using zv_internal::ownGetBitsSurely;
using zv_internal::wrapCounter;
#if defined(__i386__)
using zv_internal::fitsOneWord;
using zv_internal::getBitsOnHalves;
using zv_internal::lowHalf;
#endif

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
inline void settleAfterCode(const CodeState& state, unsigned counter, unsigned consumed, unsigned lastRead,
                            uint64_t next)
{
    const uint64_t position = state.position;
    const unsigned loaded = (counter + consumed - lastRead) >> 3;  // bytes loaded: 0 to 15
    if (loaded < 8) {
        const unsigned shift = 8 * loaded;  // 0 to 56; two shifts wait less than one double shift
        state.cache = (state.cache << shift) | ((next >> 1) >> (63u ^ shift));
    } else {
        state.cache = loadBigEndian<uint64_t>(state.buffer + static_cast<size_t>(position + loaded - 8));
    }
    state.position = position + loaded;
    state.counter = wrapCounter(static_cast<int>(counter + consumed - 8 * loaded));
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
// (On 32-bit x86 the same steps are taken on halves: ZVbufferStream_codes_x86_32.cpp.)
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
inline bool byteCodeFromBuffer(const CodeState& state, unsigned counter, unsigned lastRead, uint64_t& code,
                               unsigned& groups)
{
    const uint64_t position = state.position;
    const unsigned offset = counter & 7u;  // the code's first bit: bit 7 - offset of its first byte
    const uint8_t* const first = state.buffer + static_cast<size_t>(position - 8 + (counter >> 3));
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
    state.position = moved;
    state.counter = wrapCounter(static_cast<int>(((counter + 8u - lastRead) & 7u) + lastRead));
    state.cache = loadBigEndian<uint64_t>(state.buffer + static_cast<size_t>(moved - 8));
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
    settleAfterCode({counterMember, cacheMember, buffer, positionMember}, counter, consumed, lastRead, next);
    const unsigned dataAt = static_cast<unsigned>(counterMember) - (consumed - 1);  // the data's first bit
    return cacheMember << (dataAt & 63u);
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
    settleAfterCode({counterMember, cacheMember, buffer, positionMember}, counter, consumed, groupBits, next);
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
    settleAfterCode({counterMember, cacheMember, buffer, positionMember}, counter, consumed, groupBits, next);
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
    settleAfterCode({counterMember, cacheMember, buffer, positionMember}, counter, consumed, 7, next);
    return true;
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

#if !defined(__i386__)
uint32_t ZVbufferStream::GetParam(uint8_t width, uint8_t* count)
{
    // LEB128 (width 7, the code most streams carry) from the buffer, and one-group
    // codes of the other widths, inline; the rest out of line.
    const unsigned counter = static_cast<uint8_t>(m_bitCounter);
    if (wordCodeFits(counter, m_totalSize, m_bytePosition) && ownGetBitsSurely(*this)) {
        if (width == 7) {
            uint64_t code;
            unsigned groups;
            if (ZV_LIKELY(cacheMirrorsBuffer(m_bitCache, m_buffer, m_bytePosition)) &&
                byteCodeFromBuffer({m_bitCounter, m_bitCache, m_buffer, m_bytePosition}, counter, 8, code, groups))
                return codeRead(joinSevenBitGroups(reverseGroups<8>(code) & laneMask(8, 7)), groups, count);
        } else if (width <= 31 && firstFlagClear(m_bitCache, counter)) {
            const uint64_t data =
                oneGroupByWord(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter, width + 1u, width + 1u);
            return codeRead(static_cast<uint32_t>((data >> 1) >> (63u - width)), 1, count);
        }
    }
    return ZVbufferStreamSlowPaths::getParam(*this, width, count);
}
#endif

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

#if !defined(__i386__)
uint32_t ZVbufferStream::DecodeSize(uint8_t* count)
{
    // From the buffer inline (a group's last read is GetBits(7)); the rest out of line.
    unsigned groups;
    const unsigned counter = static_cast<uint8_t>(m_bitCounter);
    uint64_t code;
    if (wordCodeFits(counter, m_totalSize, m_bytePosition) && ownGetBitsSurely(*this) &&
        ZV_LIKELY(cacheMirrorsBuffer(m_bitCache, m_buffer, m_bytePosition)) &&
        byteCodeFromBuffer({m_bitCounter, m_bitCache, m_buffer, m_bytePosition}, counter, 7, code, groups))
        return codeRead(joinSevenBitGroups((code >> (64 - 8 * groups)) & laneMask(8, 7)), groups, count);
    return ZVbufferStreamSlowPaths::decodeSize(*this, count);
}
#endif
