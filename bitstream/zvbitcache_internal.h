// Internal to the library (not installed): the bit counter's arithmetic that
// every source of ZVbufferStream shares.
#ifndef ZVBITCACHE_INTERNAL_H
#define ZVBITCACHE_INTERNAL_H

#include <cstdint>

namespace zv_internal {

constexpr int kCacheBits = 64;

// The counter's arithmetic: any result is reduced modulo 256 and read back as a
// signed 8-bit number. Written out so that no narrowing conversion is involved.
inline int8_t wrapCounter(int value)
{
    const unsigned bits = static_cast<unsigned>(value) & 0xFFu;
    return static_cast<int8_t>(bits < 128u ? static_cast<int>(bits) : static_cast<int>(bits) - 256);
}

}  // namespace zv_internal

#endif
