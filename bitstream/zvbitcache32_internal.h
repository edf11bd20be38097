// Internal to the library (not installed): ZVbufferStream's steps on the 32-bit
// halves of its members, for the 32-bit x86 target only.
#ifndef ZVBITCACHE32_INTERNAL_H
#define ZVBITCACHE32_INTERNAL_H

#if defined(__i386__)

#include <cstdint>

#include "zvbitcache_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"

namespace zv_internal {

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

}  // namespace zv_internal

#endif

#endif
