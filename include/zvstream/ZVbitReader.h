#ifndef ZVBITREADER_H
#define ZVBITREADER_H

/**
 * @file
 * @brief ZVbitReader: a header-only reader that borrows a reading
 * ZVbufferStream for a tight loop and hands it back exactly as the stream's own
 * calls would have left it.
 */

/**
 * @class ZVbitReader
 * @brief The one-argument GetBits() and ShowBits() and the Exp-Golomb reads of a
 * ZVbufferStream, inline, over the stream's own state; its parameter and size
 * codes through the stream.
 *
 * @par Borrowing
 * The constructor takes the stream's state; Finish() or the destructor (both
 * harmless twice) hands it back. In between the host does not use the stream
 * itself, nor change the bytes of its buffer: the reader holds the state, and
 * the stream's members are out of date until the hand-back. Afterwards the
 * stream is exactly as the same calls made on it would have left it: every
 * member, and the buffer untouched (a reader never writes). A call made on the
 * reader after Finish() goes to the stream, as if made on it. Built without
 * NDEBUG, the hand-back asserts that the stream was not moved meanwhile.
 *
 * @par Results
 * Every call returns what the same call on the stream would: GetBits(n) as
 * ZVbufferStream::GetBits(n), ShowBits(n) as ZVbufferStream::ShowBits(n),
 * GetExpGolomb() and GetSignedExpGolomb() as ZVGetExpGolomb() and
 * ZVGetSignedExpGolomb() on the stream, GetParam() and DecodeSize() as the
 * stream's calls of those names (which the stream itself decodes, the state
 * handed back and taken again), for every width and state, past the end of the
 * data too.
 *
 * @par Speed
 * The reads of 1 to 56 bits are an inline word-at-a-time bit buffer while 8 or
 * more bytes of the data lie ahead of it: no call, no virtual dispatch, one
 * bound test. Wider or zero-width reads, the last bytes of the data and the
 * states past the end are served by the stream's own calls (the reader hands the
 * state back, makes the call and takes the state again), so they cost about
 * what the stream's call costs. Keep the reader a local object of the function
 * that loops and do not take its address, so that its state stays in registers.
 *
 * @par Derived classes
 * For an object of a class derived from ZVbufferStream (decided once, by
 * ZVisExactClass()), which may override the reads, every call of the reader is
 * the same virtual call on the stream, made at once: nothing is held.
 *
 * @par Threads
 * One thread uses a reader and its stream at a time.
 */

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZVbufferStream.h"
#include "ZVexactClass.h"
#include "ZVexpGolomb.h"

/// @cond internal
#if defined(__GNUC__) || defined(__clang__)
#define ZV_INLINE_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define ZV_INLINE_COLD __attribute__((noinline, cold))
#define ZV_INLINE_ALWAYS inline __attribute__((always_inline))
#else
#define ZV_INLINE_LIKELY(condition) (condition)
#define ZV_INLINE_COLD
#define ZV_INLINE_ALWAYS inline
#endif

namespace zvbitreader_detail {

// The 8 bytes at `at` as a big-endian number.
inline uint64_t LoadBig64(const uint8_t* at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(word);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word;
#else
    word = 0;
    for (unsigned i = 0; i < 8; ++i)
        word = (word << 8) | at[i];
    return word;
#endif
}

}  // namespace zvbitreader_detail
/// @endcond

class ZVbitReader {
public:
    /**
     * @brief Borrows a reading stream: takes its state.
     * @param stream the stream; it must outlive the reader, and the host leaves
     *        it alone until Finish() or the destructor.
     */
    explicit ZVbitReader(ZVbufferStream& stream)
        : m_stream(stream), m_own(ZVisExactClass(stream)), m_finished(false), m_core(Take(stream, m_own))
    {
    }
    /** @brief Hands the state back (see Finish()). */
    ZV_INLINE_ALWAYS ~ZVbitReader() { Finish(); }
    ZVbitReader(const ZVbitReader&) = delete;
    ZVbitReader& operator=(const ZVbitReader&) = delete;

    /**
     * @brief As ZVbufferStream::GetBits(n): the next n bits, moving past them.
     * @param n the width, 1 to 64 (0: the 64-bit window, not moving).
     * @return the field, right-aligned; bits past the end of the data read as 0.
     */
    ZV_INLINE_ALWAYS uint64_t GetBits(uint8_t n)
    {
        Core& c = m_core;
        const unsigned width = n;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop && width - 1u < kFastBits)) {
            Refill(c);
            const uint64_t value = c.bits >> (64u - width);
            c.bits <<= width;
            c.spare -= width;
            return value;
        }
        return Cold(kGetBits, width);
    }

    /**
     * @brief As ZVbufferStream::ShowBits(n): the next n bits, not moving.
     * @param n the width, 1 to 64 (0: the 64-bit window).
     * @return the field, as GetBits(n) would return it.
     */
    ZV_INLINE_ALWAYS uint64_t ShowBits(uint8_t n)
    {
        Core& c = m_core;
        const unsigned width = n;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop && width - 1u < kFastBits)) {
            Refill(c);
            return c.bits >> (64u - width);
        }
        return Cold(kShowBits, width);
    }

    /**
     * @brief As ZVGetExpGolomb() on the stream: an unsigned Exp-Golomb code.
     * @param value receives the value, or 0 when there is no code; not null.
     * @return the code's length in bits (1 to 63); 0 at the end of the data or
     *         for a code of 32 or more leading zeros.
     */
    ZV_INLINE_ALWAYS uint8_t GetExpGolomb(uint32_t* value)
    {
        Core& c = m_core;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop)) {
            Refill(c);
            // At least 57 bits are held: a code of up to 27 leading zeros (55
            // bits) lies whole in them, exactly where the stream reads it whole.
            const unsigned zeros = LeadingZeros(c.bits | (uint64_t{1} << 35));
            if (ZV_INLINE_LIKELY(zeros < 28)) {
                const unsigned length = 2 * zeros + 1;
                *value = static_cast<uint32_t>((c.bits >> (64u - length)) - 1u);
                c.bits <<= length;
                c.spare -= length;
                return static_cast<uint8_t>(length);
            }
        }
        uint64_t field = 0;
        const uint8_t length = static_cast<uint8_t>(Cold(kExpGolomb, 0, &field));
        *value = static_cast<uint32_t>(field);
        return length;
    }

    /**
     * @brief As ZVGetSignedExpGolomb() on the stream: a signed Exp-Golomb code.
     * @param value receives the value, or 0 when there is no code; not null.
     * @return as GetExpGolomb().
     */
    ZV_INLINE_ALWAYS uint8_t GetSignedExpGolomb(int32_t* value)
    {
        uint32_t code = 0;
        const uint8_t length = GetExpGolomb(&code);
        const int64_t half = static_cast<int64_t>((static_cast<uint64_t>(code) + 1) / 2);
        *value = static_cast<int32_t>((code & 1) != 0 ? half : -half);
        return length;
    }

    /**
     * @brief As ZVbufferStream::GetParam(width, count): a parameter code.
     *
     * Decoded by the stream itself, the reader's state handed back first and
     * taken again after: as exact as every other call, at the cost of a call.
     * @param width the group width, as for the stream's call.
     * @param count receives the bits the code took, as from the stream's call.
     * @return the value, as the stream's call returns it.
     */
    ZV_INLINE_ALWAYS uint32_t GetParam(uint8_t width, uint8_t* count)
    {
        if (m_core.stop != 0)
            HandBack(m_stream, m_core.next, m_core.spare);
        const uint32_t value = m_own ? m_stream.ZVbufferStream::GetParam(width, count) : m_stream.GetParam(width, count);
        m_core = Take(m_stream, m_own && !m_finished);
        return value;
    }
    /**
     * @brief As ZVbufferStream::DecodeSize(count): a size code, decoded by the
     * stream itself as GetParam() is.
     * @param count receives the bits the code took, as from the stream's call.
     * @return the size, as the stream's call returns it.
     */
    ZV_INLINE_ALWAYS uint32_t DecodeSize(uint8_t* count)
    {
        if (m_core.stop != 0)
            HandBack(m_stream, m_core.next, m_core.spare);
        const uint32_t value = m_own ? m_stream.ZVbufferStream::DecodeSize(count) : m_stream.DecodeSize(count);
        m_core = Take(m_stream, m_own && !m_finished);
        return value;
    }

    /** @name Where the reader stands: as the stream's queries after the same calls
     * @{ */
    /** @brief As ZVbufferStream::GetBitPosition(). @return bits read since the start. */
    ZV_INLINE_ALWAYS uint64_t GetBitPosition() const
    {
        if (m_core.stop != 0)
            return HeldPosition();
        return m_stream.GetBitPosition();
    }
    /** @brief As ZVbufferStream::GetBitsLeft(). @return bits left before the end, 0 past it. */
    ZV_INLINE_ALWAYS uint64_t GetBitsLeft() const
    {
        if (m_core.stop != 0)
            return 8 * m_stream.m_totalSize - HeldPosition();
        return m_stream.GetBitsLeft();
    }
    /** @brief As ZVbufferStream::IsPastEnd(). @return whether a read ran past the end. */
    ZV_INLINE_ALWAYS bool IsPastEnd() const
    {
        // While held the position lies at least 8 bytes before the end.
        return m_core.stop == 0 && m_stream.IsPastEnd();
    }
    /**
     * @brief As ZVbufferStream::SkipBits(n): the read position moved by n bits.
     * @param n the bits to pass over, any number.
     */
    ZV_INLINE_ALWAYS void SkipBits(uint64_t n)
    {
        Cold(kSkipBits, 0, nullptr, n);
    }
    /** @} */

    /**
     * @brief Hands the state back to the stream, which the host may use again.
     *
     * Afterwards the stream is exactly as the calls made on the reader, made on
     * the stream instead, would have left it. A second call changes nothing;
     * calls on the reader afterwards go to the stream.
     */
    ZV_INLINE_ALWAYS void Finish()
    {
        if (m_core.stop != 0)
            HandBack(m_stream, m_core.next, m_core.spare);
        m_core.stop = 0;
        m_finished = true;
    }

private:
    // The reads done inline take up to 56 bits (a refill leaves 57 to 64 held).
    static const unsigned kFastBits = 56;
    enum Call { kGetBits, kShowBits, kExpGolomb, kSkipBits };

    // The bit buffer, kept so that it mirrors the stream: `bits` holds the data
    // from the read position on, its top spare + 1 bits valid (1 to 64), the bits
    // below them 0 or the data that follows; `next` is the first byte not in it,
    // and always the byte position the stream has after the same reads (each
    // read begins with a refill that brings `next` to the read position's byte
    // plus 8, as the stream's load step does). So the read position is
    // 8 * (next - buffer) - spare - 1, and the stream's counter 63 - spare.
    // `stop` is the address one past the last at which 8 bytes can be loaded,
    // or 0 when nothing is held (the stream's members are then current).
    struct Core {
        uint64_t bits;
        const uint8_t* next;
        uintptr_t stop;
        unsigned spare;
    };

    // 8 bytes from `next` fill the buffer; the bits loaded a second time are the
    // same data and OR over themselves. Afterwards 57 to 64 bits are held.
    ZV_INLINE_ALWAYS static void Refill(Core& c)
    {
        c.bits |= (zvbitreader_detail::LoadBig64(c.next) >> 1) >> c.spare;
        c.next += (63u - c.spare) >> 3;
        c.spare |= 56u;
    }

    ZV_INLINE_ALWAYS uint64_t HeldPosition() const
    {
        return 8 * static_cast<uint64_t>(m_core.next - m_stream.m_buffer) - m_core.spare - 1;
    }

    static unsigned LeadingZeros(uint64_t word)  // word != 0
    {
        return zvexpgolomb_detail::LeadingZeros(word);
    }

    // The stream's state taken into the bit buffer, when the stream is of its
    // own class, has not been handed back for good, holds a counter from 0 to 63
    // and has 8 bytes to load; otherwise nothing is held.
    ZV_INLINE_ALWAYS static Core Take(const ZVbufferStream& s, bool own)
    {
        Core c;
        c.bits = 0;
        c.next = s.m_buffer;
        c.stop = 0;
        c.spare = 0;
        const int counter = s.m_bitCounter;
        const uint64_t size = s.m_totalSize, position = s.m_bytePosition;
        const uint64_t addressable = uint64_t{1} << (8 * sizeof(void*) - 1);
        if (!own || counter < 0 || counter > 63 || size < 8 || size >= addressable || position > size - 8)
            return c;
        c.bits = s.m_bitCache << counter;
        c.spare = 63u - static_cast<unsigned>(counter);
        c.next = s.m_buffer + static_cast<size_t>(position);
        c.stop = reinterpret_cast<uintptr_t>(s.m_buffer + static_cast<size_t>(size - 7));
        return c;
    }

    // The stream's state after the same reads: loaded up to `next`, the counter
    // 63 - spare, the cache the 8 bytes before `next` (the bytes the stream had
    // loaded itself as it loaded them, the rest from the buffer).
    ZV_INLINE_COLD static void HandBack(ZVbufferStream& s, const uint8_t* next, unsigned spare)
    {
        const uint8_t* const buffer = s.m_buffer;
        const uint64_t position = static_cast<uint64_t>(next - buffer);
        const uint64_t taken = s.m_bytePosition;
        assert(position >= taken && position <= s.m_totalSize &&
               "the stream was used while a ZVbitReader held it");
        uint64_t cache;
        if (position - taken >= 8) {
            cache = zvbitreader_detail::LoadBig64(buffer + static_cast<size_t>(position - 8));
        } else {
            cache = s.m_bitCache;
            for (uint64_t at = taken; at < position; ++at)
                cache = (cache << 8) | buffer[static_cast<size_t>(at)];
        }
        s.m_bitCache = cache;
        s.m_bytePosition = position;
        s.m_bitCounter = static_cast<int8_t>(63u - spare);
    }

    // Everything the inline paths leave out, through the stream's own call (its
    // virtual call for a derived class), the held state handed back first. Only
    // the stream carries the state across: what the caller holds is dead here,
    // so that the loop around it keeps its registers. `packed`: the spare bits
    // (bits 0-7), whether a state is held (16), whether the stream is of its own
    // class (17), the call (18-19), the width (24-31).
    ZV_INLINE_COLD static uint64_t Serve(ZVbufferStream& s, const uint8_t* next, unsigned packed, uint64_t distance)
    {
        if ((packed & (1u << 16)) != 0)
            HandBack(s, next, packed & 0xFFu);
        const bool own = (packed & (1u << 17)) != 0;
        const uint8_t width = static_cast<uint8_t>(packed >> 24);
        switch (static_cast<Call>((packed >> 18) & 3u)) {
        case kGetBits:
            return own ? s.ZVbufferStream::GetBits(width) : s.GetBits(width);
        case kShowBits:
            return own ? s.ZVbufferStream::ShowBits(width) : s.ShowBits(width);
        case kSkipBits:
            s.SkipBits(distance);
            return 0;
        default: {
            uint32_t code = 0;
            const uint8_t length = ZVGetExpGolomb(&s, &code);
            return (static_cast<uint64_t>(length) << 32) | code;
        }
        }
    }

    ZV_INLINE_ALWAYS uint64_t Cold(Call call, unsigned n, uint64_t* code = nullptr, uint64_t distance = 0)
    {
        const Core& c = m_core;
        const unsigned packed = c.spare | (c.stop != 0 ? 1u << 16 : 0u) | (m_own ? 1u << 17 : 0u) |
                                (static_cast<unsigned>(call) << 18) | ((n & 0xFFu) << 24);
        const uint64_t value = Serve(m_stream, c.next, packed, distance);
        m_core = Take(m_stream, m_own && !m_finished);
        if (code == nullptr)
            return value;
        *code = static_cast<uint32_t>(value);
        return value >> 32;
    }

    ZVbufferStream& m_stream;
    const bool m_own;   // the stream is of its own class: its state may be held
    bool m_finished;    // handed back for good
    Core m_core;
};

#endif
