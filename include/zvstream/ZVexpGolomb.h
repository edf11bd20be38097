#ifndef ZVEXPGOLOMB_H
#define ZVEXPGOLOMB_H

/**
 * @file
 * @brief Exp-Golomb and LEB128 codes read from and written to a ZVbufferStream:
 * header-only functions over the stream's public interface (no exported symbol,
 * no virtual slot).
 *
 * @par Exp-Golomb
 * The unsigned code of a value v (as video formats write ue(v)) is z zero bits,
 * a one bit, and the z low bits of v + 1, where z is the number of bits of v + 1
 * less one: `1` is 0, `010` is 1, `011` is 2, `00100` is 3, and so on. The
 * signed code (se(v)) maps the unsigned value k to (k + 1) / 2 when k is odd and
 * to -(k / 2) when it is even: 0, 1, -1, 2, -2, ...
 *
 * What a host may rely on:
 * - On success the readers return the code's length in bits (1 to 63), store
 *   the value and leave the read position just after the code.
 * - Codes of up to 31 leading zeros are read: the unsigned values 0 to
 *   2^32 - 2 and the signed values -(2^31 - 1) to 2^31 - 1. A code of 32 or
 *   more leading zeros is longer than any 32-bit value needs: the readers
 *   return 0, store 0 and leave the read position where it was.
 * - At the end of the data (fewer bits left than the code needs, or only zero
 *   bits left) they return 0, store 0 and leave the read position where it was.
 *   The one exception is a buffer of 4 GiB or more, where the stream's byte
 *   position (GetCurrentPosition) is known only modulo 2^32: there a code of 29
 *   or more leading zeros cut by the end of the data may leave the read
 *   position after its leading zeros and its one bit.
 * - The stream is read through its two-argument ShowBits and GetBits only, so
 *   no bit past the data is ever taken for data, whatever the stream's state.
 * - The writers write exactly the codes the readers read (the unsigned values
 *   0 to 2^32 - 2, the signed ones -(2^31 - 1) to 2^31 - 1) with one
 *   SetBits64() and return their length; the two values with no such code
 *   (2^32 - 1 and -2^31) are refused: nothing written, 0 returned.
 *
 * @par LEB128
 * The code of WebAssembly and DWARF, read and written at any bit position
 * (byte-aligned in those formats): 8-bit groups, least significant first, each
 * a continuation flag (its top bit: 1 = another group follows) and 7 data bits.
 * The unsigned code of a 64-bit value takes 1 to 10 groups; the signed code
 * holds the value in two's complement, the top data bit of the last group
 * copied into every bit above. Width 7 of ZVbufferStream::GetParam() reads the
 * same unsigned code for 32-bit values.
 * - The readers return the code's length in bits (8 to 80), store the value and
 *   leave the read position just after the code.
 * - A code cut by the end of the data returns 0, stores 0 and moves the read
 *   position to the end of the data (as GetParam() does): its groups, and the
 *   fewer-than-8 bits after them, are consumed. Bits past the end are never
 *   taken for data.
 * - A stream already past the end (ZVbufferStream::IsPastEnd()) reads nothing:
 *   0 is returned and stored.
 * - A code of more than 10 groups, or whose 10th group holds bits a 64-bit
 *   value cannot (unsigned: data above 1; signed: data other than 0 or 0x7F),
 *   returns 0 and stores 0, the read position after the 10 groups read.
 *   Longer zero-padded codes, which DWARF allows, are thus refused.
 * - A 32-bit value (WebAssembly's u32, s32) is a code of at most 5 groups whose
 *   value lies in the 32-bit range; the host checks both.
 * - The writers write the shortest code of the value and return its length in
 *   bits (8 to 80).
 *
 * @par Writers at the end of the buffer
 * A writer returns the code's length only when the stream accepted every bit
 * of it; when the stream's buffer and cache could take only part of it (see
 * ZVbufferStream::SetBits()), or after a Flush() that ended the writing, it
 * returns 0.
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

// Writes the low n bits of a value (n up to 80) with SetBits64() calls; n when
// the stream accepted every bit, else 0.
inline uint8_t SetWide(ZVbufferStream* stream, unsigned n, uint64_t high, uint64_t low)
{
    // high: the bits above the low 64 (n - 64 of them when n > 64).
    if (n > 64) {
        const uint8_t top = static_cast<uint8_t>(n - 64);
        if (stream->SetBits64(top, high) != top || stream->SetBits64(64, low) != 64)
            return 0;
        return static_cast<uint8_t>(n);
    }
    return stream->SetBits64(static_cast<uint8_t>(n), low) == n ? static_cast<uint8_t>(n) : 0;
}

// The groups of a LEB128 code in stream order, for SetWide: the last 8 (or all,
// when there are 8 or fewer) in `low`, the last group lowest; the first
// count - 8 in `high` when there are more.
struct Leb128Groups {
    unsigned count;  // 1 to 10
    uint64_t high;
    uint64_t low;
};

inline Leb128Groups PackLeb128(const uint8_t* groups, unsigned count)
{
    Leb128Groups packed{count, 0, 0};
    for (unsigned i = 0; i < count; ++i) {
        if (count > 8 && i < count - 8)
            packed.high = (packed.high << 8) | groups[i];
        else
            packed.low = (packed.low << 8) | groups[i];
    }
    return packed;
}

// Reads the groups of a LEB128 code: the data of up to 10 groups, least
// significant first, into value (bits past 63 dropped), the count of groups,
// and the last group's data. Returns false for no code (the state then as the
// header says for each case).
inline bool ReadLeb128(ZVbufferStream* stream, uint64_t& value, unsigned& groups, unsigned& last)
{
    value = 0;
    groups = 0;
    last = 0;
    if (stream->IsPastEnd())
        return false;
    // Most codes end within the 64 bits after the read position: their flags
    // are tested at once, and one read takes the code.
    uint64_t window = 0;
    const unsigned available = stream->ShowBits(64, &window);
    const unsigned whole = available <= 64 ? available / 8 : 0;  // whole groups in the window
    const uint64_t stops = ~window & 0x8080808080808080u;         // a clear flag ends the code
    if (stops != 0) {
        const unsigned end = LeadingZeros(stops) / 8;  // the last group, counted from 0
        if (end < whole) {
            for (unsigned i = 0; i <= end; ++i)
                value |= ((window >> (56 - 8 * i)) & 0x7Fu) << (7 * i);
            last = static_cast<unsigned>((window >> (56 - 8 * end)) & 0x7Fu);
            groups = end + 1;
            uint64_t taken = 0;
            stream->GetBits(static_cast<uint8_t>(8 * groups), &taken);
            return true;
        }
    }
    // Group by group, never reading a group that does not lie whole in the data.
    uint64_t budget = stream->GetBitsLeft();
    for (;;) {
        uint64_t group = 0;
        if (budget < 8 || stream->GetBits(8, &group) != 8) {
            if (budget > 0 && budget < 8)
                stream->GetBits(static_cast<uint8_t>(budget), &group);  // to the end of the data
            value = 0;
            return false;
        }
        budget -= 8;
        last = static_cast<unsigned>(group & 0x7Fu);
        if (groups < 10)
            value |= groups < 9 ? static_cast<uint64_t>(last) << (7 * groups) : static_cast<uint64_t>(last) << 63;
        ++groups;
        if ((group & 0x80u) == 0)
            return true;
        if (groups == 10) {
            value = 0;
            return false;  // more than 10 groups
        }
    }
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

/**
 * @brief Writes the unsigned Exp-Golomb code (ue(v)) of a value.
 * @param stream a writing stream, not null.
 * @param value 0 to 2^32 - 2.
 * @return the code's length in bits (1 to 63); 0 for 2^32 - 1, which has no
 *         code a reader takes (nothing written), or when the stream did not
 *         accept the whole code.
 */
inline uint8_t ZVSetExpGolomb(ZVbufferStream* stream, uint32_t value)
{
    if (value == UINT32_MAX)
        return 0;
    const uint64_t code = static_cast<uint64_t>(value) + 1;  // z + 1 bits, the top one set
    const unsigned zeros = 63 - zvexpgolomb_detail::LeadingZeros(code);
    return zvexpgolomb_detail::SetWide(stream, 2 * zeros + 1, 0, code);
}

/**
 * @brief Writes the signed Exp-Golomb code (se(v)) of a value.
 * @param stream a writing stream, not null.
 * @param value -(2^31 - 1) to 2^31 - 1.
 * @return as ZVSetExpGolomb(); 0 for -2^31 (nothing written).
 */
inline uint8_t ZVSetSignedExpGolomb(ZVbufferStream* stream, int32_t value)
{
    if (value == INT32_MIN)
        return 0;
    const int64_t wide = value;
    const uint64_t code = wide > 0 ? static_cast<uint64_t>(2 * wide - 1) : static_cast<uint64_t>(-2 * wide);
    return ZVSetExpGolomb(stream, static_cast<uint32_t>(code));
}

/**
 * @brief Reads an unsigned LEB128 code of up to 64 bits.
 * @param stream a reading stream, not null.
 * @param value receives the value, or 0 when there is no code; not null.
 * @return the bits the code took (8 to 80); 0 when there is no code: cut by the
 *         end of the data (the read position then at the end), the stream past
 *         the end, or a code no 64-bit value has (see the file's description).
 */
inline uint8_t ZVGetLeb128(ZVbufferStream* stream, uint64_t* value)
{
    uint64_t read = 0;
    unsigned groups = 0, last = 0;
    *value = 0;
    if (!zvexpgolomb_detail::ReadLeb128(stream, read, groups, last) || (groups == 10 && last > 1))
        return 0;
    *value = read;
    return static_cast<uint8_t>(8 * groups);
}

/**
 * @brief Reads a signed LEB128 code of up to 64 bits.
 * @param stream a reading stream, not null.
 * @param value receives the value, or 0 when there is no code; not null.
 * @return as ZVGetLeb128().
 */
inline uint8_t ZVGetSignedLeb128(ZVbufferStream* stream, int64_t* value)
{
    uint64_t read = 0;
    unsigned groups = 0, last = 0;
    *value = 0;
    if (!zvexpgolomb_detail::ReadLeb128(stream, read, groups, last) || (groups == 10 && last != 0 && last != 0x7F))
        return 0;
    if (groups < 10 && (last & 0x40u) != 0)
        read |= ~uint64_t{0} << (7 * groups);  // the sign copied into every bit above
    // Two's complement to int64_t without an implementation-defined conversion.
    *value = (read >> 63) != 0 ? -static_cast<int64_t>(~read) - 1 : static_cast<int64_t>(read);
    return static_cast<uint8_t>(8 * groups);
}

/**
 * @brief Writes the shortest unsigned LEB128 code of a value.
 * @param stream a writing stream, not null.
 * @param value any 64-bit value.
 * @return the code's length in bits (8 to 80); 0 when the stream did not accept
 *         the whole code.
 */
inline uint8_t ZVSetLeb128(ZVbufferStream* stream, uint64_t value)
{
    uint8_t groups[10];
    unsigned count = 0;
    do {
        const uint8_t data = static_cast<uint8_t>(value & 0x7Fu);
        value >>= 7;
        groups[count++] = static_cast<uint8_t>(data | (value != 0 ? 0x80u : 0u));
    } while (value != 0);
    const zvexpgolomb_detail::Leb128Groups packed = zvexpgolomb_detail::PackLeb128(groups, count);
    return zvexpgolomb_detail::SetWide(stream, 8 * count, packed.high, packed.low);
}

/**
 * @brief Writes the shortest signed LEB128 code of a value.
 * @param stream a writing stream, not null.
 * @param value any 64-bit value.
 * @return as ZVSetLeb128().
 */
inline uint8_t ZVSetSignedLeb128(ZVbufferStream* stream, int64_t value)
{
    // In two's complement on an unsigned number: a shift right that copies the sign.
    uint64_t bits = static_cast<uint64_t>(value);
    const uint64_t sign = value < 0 ? ~uint64_t{0} : 0;
    uint8_t groups[10];
    unsigned count = 0;
    for (;;) {
        const uint8_t data = static_cast<uint8_t>(bits & 0x7Fu);
        bits = (bits >> 7) | (sign << 57);
        // Done when the bits left are all sign and the data's top bit says the same.
        const bool done = bits == sign && ((data & 0x40u) != 0) == (sign != 0);
        groups[count++] = static_cast<uint8_t>(data | (done ? 0u : 0x80u));
        if (done)
            break;
    }
    const zvexpgolomb_detail::Leb128Groups packed = zvexpgolomb_detail::PackLeb128(groups, count);
    return zvexpgolomb_detail::SetWide(stream, 8 * count, packed.high, packed.low);
}

#endif
