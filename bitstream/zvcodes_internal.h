// Internal to the library (not installed): the pieces of ZVbufferStream's
// variable-length code paths that the 64-bit and the 32-bit x86 sources share.
#ifndef ZVCODES_INTERNAL_H
#define ZVCODES_INTERNAL_H

#include <cstdint>

namespace zv_internal {

// The stream's members that a code read moves (the counter, the cache and the
// position, by reference) and its buffer, bundled for the helpers of the code
// paths; once they are inlined the bundle costs nothing.
struct CodeState {
    int8_t& counter;
    uint64_t& cache;
    const uint8_t* buffer;
    uint64_t& position;
};

// A mask with the low `dataBits` bits of every lane of `laneBits` set.
constexpr uint64_t laneMask(unsigned laneBits, unsigned dataBits)
{
    uint64_t mask = 0;
    for (unsigned lane = 0; lane < 64; lane += laneBits)
        mask |= ((uint64_t{1} << dataBits) - 1u) << lane;
    return mask;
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

// The result of a code read: the count stored when asked, the value returned.
inline uint32_t codeRead(uint32_t value, unsigned groups, uint8_t* count)
{
    if (count != nullptr)
        *count = static_cast<uint8_t>(groups);
    return value;
}

}  // namespace zv_internal

#endif
