// Internal to the library (not installed): unaligned loads and stores of
// big-endian and little-endian words, and the byte swaps under them.
//
// Each load or store is one std::memcpy of the word's own bytes (one load or
// store instruction on every target the library builds for, whatever the
// alignment; no byte outside the word is touched), then a byte swap when the
// wanted order is not the host's.
#ifndef ZVBYTES_INTERNAL_H
#define ZVBYTES_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace zv_internal {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__,
              "the host's byte order is big-endian or little-endian");
constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// ---- Byte swaps -----------------------------------------------------------------

inline uint8_t byteSwap(uint8_t v) { return v; }
inline uint16_t byteSwap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t byteSwap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t byteSwap(uint64_t v) { return __builtin_bswap64(v); }

// A word in host order from (to) big-endian or little-endian order.
template <typename T>
inline T fromBigEndian(T v) { return kHostLittleEndian ? byteSwap(v) : v; }
template <typename T>
inline T fromLittleEndian(T v) { return kHostLittleEndian ? v : byteSwap(v); }

// ---- Loads and stores of sizeof(T) bytes at p, any alignment -------------------

template <typename T>
inline T loadHostOrder(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void storeHostOrder(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
inline T loadBigEndian(const uint8_t* p) { return fromBigEndian(loadHostOrder<T>(p)); }
template <typename T>
inline T loadLittleEndian(const uint8_t* p) { return fromLittleEndian(loadHostOrder<T>(p)); }
template <typename T>
inline void storeBigEndian(uint8_t* p, T v) { storeHostOrder(p, fromBigEndian(v)); }

// The 3 bytes at p as a number, high byte 0.
inline uint32_t loadBigEndian24(const uint8_t* p)
{
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}
inline uint32_t loadLittleEndian24(const uint8_t* p)
{
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace zv_internal

#endif
