// ZVbufferStream's variable-length codes on the 32-bit x86 target: the inline
// paths of GetParam and DecodeSize on the 32-bit halves of the members, leaving
// exactly the state of the 64-bit paths of ZVbufferStream_codes.cpp, which every
// other target takes. The out-of-line paths are there too.
#include "ZVbufferStream.h"

#if defined(__i386__)

#include <cstdint>

#include "zvbitcache32_internal.h"
#include "zvbitcache_internal.h"
#include "zvbufferslowpaths_internal.h"
#include "zvbytes_internal.h"
#include "zvcodes_internal.h"
#include "zvcompiler_internal.h"
#include "zvgetbitsoverride_internal.h"

namespace {

using zv_internal::codeRead;
using zv_internal::CodeState;
using zv_internal::fitsOneWord;
using zv_internal::funnelLeft;
using zv_internal::getBitsOnHalves;
using zv_internal::highHalf;
using zv_internal::joinSevenBitGroups;
using zv_internal::laneMask;
using zv_internal::loadBigEndian;
using zv_internal::lowHalf;
using zv_internal::ownGetBitsInForce;
using zv_internal::ownGetBitsSurely;
using zv_internal::pickIfAny;
using zv_internal::storeHalves;
using zv_internal::wrapCounter;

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

// A byte-wide code as byteCodeOnHalves reads it: the code's first 8 bytes, groups
// 0 to 7 one per byte, the first lowest (group 0 to 3 in `head`, 4 to 7 in
// `tail`), `head` with the bytes after the code's last group zeroed
// (`headCode`), and its groups.
struct ByteCodeOnHalves {
    uint32_t head, tail, headCode;
    unsigned groups;
};

// byteCodeFromBuffer, checks included (`totalSize`: the stream's size).
ZV_ALWAYS_INLINE bool byteCodeOnHalves(const CodeState& state, const uint64_t& totalSize, unsigned lastRead,
                             ByteCodeOnHalves& read)
{
    const unsigned counter = zv_internal::inOneRegister(static_cast<uint8_t>(state.counter));
    const uint32_t positionLow = codePositionOnHalves(counter, totalSize, state.position);
    if (positionLow - 8u >= ~0u - 8u)  // -1, or below 8
        return false;
    // cacheMirrorsBuffer.
    const uint8_t* const at = state.buffer + positionLow;
    if (ZV_UNLIKELY(highHalf(state.cache) != loadBigEndian<uint32_t>(at - 8) ||
                    lowHalf(state.cache) != loadBigEndian<uint32_t>(at - 4)))
        return false;
    const unsigned offset = counter & 7u;
    const uint8_t* const first = at - 8 + (counter >> 3);
    uint32_t head = zv_internal::loadLittleEndian<uint32_t>(first);
    uint32_t tail = zv_internal::loadLittleEndian<uint32_t>(first + 4);
    const uint32_t headStops = ~head & (0x80808080u >> offset);
    const uint32_t tailStops = ~tail & (0x00808080u >> offset);
    if (ZV_UNLIKELY((headStops | tailStops) == 0))
        return false;
    const unsigned last = headStops != 0 ? static_cast<unsigned>(__builtin_ctz(headStops)) >> 3
                                         : 4u + (static_cast<unsigned>(__builtin_ctz(tailStops)) >> 3);
    const unsigned firstLoads = (counter + 8u - lastRead) >> 3;
    const uint32_t movedLow = positionLow + firstLoads + last;
    storeLowHalf(state.position, movedLow);
    state.counter = wrapCounter(static_cast<int>(((counter + 8u - lastRead) & 7u) + lastRead));
    const uint8_t* const movedTo = state.buffer + movedLow;
    storeHalves(state.cache, loadBigEndian<uint32_t>(movedTo - 8), loadBigEndian<uint32_t>(movedTo - 4));
    // The bits of `head` up to the stop (all of them when the stop is in `tail`).
    uint32_t codeMask = headStops ^ (headStops - 1u);
    if (ZV_UNLIKELY(offset != 0)) {
        const CodeBytes aligned = onByteBoundaries(head, tail, codeMask, offset);
        head = aligned.head;
        tail = aligned.tail;
        codeMask = aligned.codeMask;
    }
    read = {head, tail, head & codeMask, last + 1};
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

}  // namespace

uint32_t ZVbufferStream::GetParam(uint8_t width, uint8_t* count)
{
    // LEB128 (width 7, the code most streams carry) from the buffer, and one-group
    // codes of the other widths, inline; the rest out of line.
    if (width == 7) {
        ByteCodeOnHalves read;
        if (ownGetBitsSurely(*this) &&
            byteCodeOnHalves({m_bitCounter, m_bitCache, m_buffer, m_bytePosition}, m_totalSize, 8, read))
            return codeRead(leb128OnHalves(read.headCode, read.tail, read.groups), read.groups, count);
    } else {
        uint32_t data;
        if (width <= 31 && ownGetBitsSurely(*this) &&
            oneGroupOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, m_totalSize, width + 1u, data))
            return codeRead(data, 1, count);
    }
    return ZVbufferStreamSlowPaths::getParam(*this, width, count);
}

uint32_t ZVbufferStream::DecodeSize(uint8_t* count)
{
    // From the buffer inline (a group's last read is GetBits(7)); the rest out of line.
    ByteCodeOnHalves read;
    if (ownGetBitsSurely(*this) &&
        byteCodeOnHalves({m_bitCounter, m_bitCache, m_buffer, m_bytePosition}, m_totalSize, 7, read))
        return codeRead(sizeOnHalves(read.head, read.tail, read.groups), read.groups, count);
    return ZVbufferStreamSlowPaths::decodeSize(*this, count);
}

#endif
