#ifndef ZVEXPGOLOMB_H
#define ZVEXPGOLOMB_H

/**
 * @file
 * @brief Exp-Golomb codes read from a ZVbufferStream: header-only functions over
 * the stream's public interface (no exported symbol, no virtual slot).
 *
 * The unsigned code of a value v (as video formats write ue(v)) is z zero bits,
 * a one bit, and the z low bits of v + 1, where z is the number of bits of v + 1
 * less one: `1` is 0, `010` is 1, `011` is 2, `00100` is 3, and so on. The
 * signed code (se(v)) maps the unsigned value k to (k + 1) / 2 when k is odd and
 * to -(k / 2) when it is even: 0, 1, -1, 2, -2, ...
 *
 * @par What a host may rely on
 * - On success the functions return the code's length in bits (1 to 63), store
 *   the value and leave the read position just after the code.
 * - Codes of up to 31 leading zeros are read: the unsigned values 0 to
 *   2^32 - 2 and the signed values -(2^31 - 1) to 2^31 - 1. A code of 32 or
 *   more leading zeros is longer than any 32-bit value needs: the functions
 *   return 0, store 0 and leave the read position where it was.
 * - At the end of the data (fewer bits left than the code needs, or only zero
 *   bits left) they return 0, store 0 and leave the read position where it was.
 *   The one exception is a buffer of 4 GiB or more, where the stream's byte
 *   position (GetCurrentPosition) is known only modulo 2^32: there a code of 29
 *   or more leading zeros cut by the end of the data may leave the read
 *   position after its leading zeros and its one bit.
 * - The stream is read through its two-argument ShowBits and GetBits only, so
 *   no bit past the data is ever taken for data, whatever the stream's state.
 */

#include <cstdint>

#include "ZVbufferStream.h"

/// @cond internal
namespace zvexpgolomb_detail {

// Leading zero bits of a non-zero 64-bit word.
inline unsigned LeadingZeros(uint64_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_clzll(word));
#else
    unsigned count = 0;
    for (uint64_t bit = uint64_t(1) << 63; (word & bit) == 0; bit >>= 1)
        ++count;
    return count;
#endif
}

}  // namespace zvexpgolomb_detail
/// @endcond

/**
 * @brief Reads an unsigned Exp-Golomb code (ue(v)).
 * @param stream a reading stream, not null.
 * @param value receives the value, or 0 when there is no code; not null.
 * @return the bits the code took (1 to 63); 0 at the end of the data or for a
 *         code of 32 or more leading zeros, the read position then unchanged.
 */
inline uint8_t ZVGetExpGolomb(ZVbufferStream* stream, uint32_t* value)
{
    *value = 0;
    uint64_t window = 0;
    // The bits that follow the read position, up to 64; the rest read as zero.
    const unsigned available = stream->ShowBits(64, &window);
    if (available == 0 || available > 64 || window == 0)
        return 0;  // the end of the data, or only zero bits before it
    const unsigned zeros = zvexpgolomb_detail::LeadingZeros(window);
    if (zeros >= 32 || zeros >= available)
        return 0;  // longer than a 32-bit value needs
    const unsigned length = 2 * zeros + 1;
    uint64_t code = 0;
    if (length <= available) {
        stream->GetBits(static_cast<uint8_t>(length), &code);
        *value = static_cast<uint32_t>(code - 1);
        return static_cast<uint8_t>(length);
    }
    // The window may end before the code only when it holds 57 or more bits and
    // bytes remain to be loaded: a stream loads bytes while 8 or more bits of its
    // cache are free. Otherwise the data end inside the code.
    if (available < 57 || stream->GetCurrentPosition() >= stream->GetTotalSize())
        return 0;
    uint64_t prefix = 0;
    stream->GetBits(static_cast<uint8_t>(zeros + 1), &prefix);
    uint64_t suffix = 0;
    if (stream->GetBits(static_cast<uint8_t>(zeros), &suffix) != zeros)
        return 0;
    *value = static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + suffix);
    return static_cast<uint8_t>(length);
}

/**
 * @brief Reads a signed Exp-Golomb code (se(v)).
 * @param stream a reading stream, not null.
 * @param value receives the value (-(2^31 - 1) to 2^31 - 1), or 0 when there is
 *        no code; not null.
 * @return as ZVGetExpGolomb().
 */
inline uint8_t ZVGetSignedExpGolomb(ZVbufferStream* stream, int32_t* value)
{
    uint32_t code = 0;
    const uint8_t length = ZVGetExpGolomb(stream, &code);
    const int64_t half = static_cast<int64_t>((static_cast<uint64_t>(code) + 1) / 2);
    *value = static_cast<int32_t>((code & 1) != 0 ? half : -half);
    return length;
}

#endif
