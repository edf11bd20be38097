// ZVbufferStream's hot GetBits and SetBits on the 32-bit x86 target: the steps
// of ZVbufferStream.cpp on the 32-bit halves of the members (see
// zvbitcache32_internal.h), leaving exactly the state those steps leave. Every
// other target takes the 64-bit paths of ZVbufferStream.cpp.
#include "ZVbufferStream.h"

#if defined(__i386__)

#include <cstdint>

#include "zvassert_internal.h"
#include "zvbitcache32_internal.h"
#include "zvbitcache_internal.h"
#include "zvbufferslowpaths_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"

using zv_internal::addToLowHalf;
using zv_internal::fitsOneWord;
using zv_internal::funnelBottom;
using zv_internal::funnelTop;
using zv_internal::getBitsOnHalves;
using zv_internal::highHalf;
using zv_internal::lowHalf;
using zv_internal::pickIfAny;
using zv_internal::storeHalves;
using zv_internal::wrapCounter;

// The hot path.
uint64_t ZVbufferStream::GetBits(uint8_t n)
{
    // The same steps on 32-bit halves, for n from 1 to 32 (see "32-bit steps").
    // One register (see inOneRegister): g++ otherwise spills it as one byte and
    // reloads it as four, a load the processor cannot forward from the store.
    const unsigned counter32 = zv_internal::inOneRegister(static_cast<uint8_t>(m_bitCounter));
    const uint32_t positionLow = lowHalf(m_bytePosition);
    if (fitsOneWord(counter32, n) && lowHalf(m_totalSize) - positionLow >= 8u) {
        const uint64_t field = getBitsOnHalves(m_bitCounter, m_bitCache, m_buffer, m_bytePosition, counter32, positionLow, n);
        ZV_ASSERT(m_bytePosition <= m_totalSize, "8 bytes were left before the load");
        return field;
    }
    return ZVbufferStreamSlowPaths::getBitsOnWordsOutOfLine(*this, n);
}

// The hot path: the 4-byte store of ZVbufferStream.cpp's SetBits, on halves.
uint8_t ZVbufferStream::SetBits(uint8_t n, uint32_t value)
{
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
}

#endif
