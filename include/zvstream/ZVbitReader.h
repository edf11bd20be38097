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
 * ZVbufferStream, inline, over the stream's own state.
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
 * ZVGetSignedExpGolomb() on the stream, for every width and state, past the end
 * of the data too.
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
#else
#define ZV_INLINE_LIKELY(condition) (condition)
#define ZV_INLINE_COLD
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
    ~ZVbitReader() { Finish(); }
    ZVbitReader(const ZVbitReader&) = delete;
    ZVbitReader& operator=(const ZVbitReader&) = delete;

    /**
     * @brief As ZVbufferStream::GetBits(n): the next n bits, moving past them.
     * @param n the width, 1 to 64 (0: the 64-bit window, not moving).
     * @return the field, right-aligned; bits past the end of the data read as 0.
     */
    uint64_t GetBits(uint8_t n)
    {
        Core& c = m_core;
        const unsigned width = n;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop && width - 1u < kFastBits)) {
            Refill(c);
            const uint64_t value = c.bits >> (64u - width);
            c.bits <<= width;
            c.count -= width;
            c.last = width;
            return value;
        }
        return Cold(kGetBits, width);
    }

    /**
     * @brief As ZVbufferStream::ShowBits(n): the next n bits, not moving.
     * @param n the width, 1 to 64 (0: the 64-bit window).
     * @return the field, as GetBits(n) would return it.
     */
    uint64_t ShowBits(uint8_t n)
    {
        Core& c = m_core;
        const unsigned width = n;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop && width - 1u < kFastBits)) {
            Refill(c);
            c.last = 0;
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
    uint8_t GetExpGolomb(uint32_t* value)
    {
        Core& c = m_core;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop)) {
            Refill(c);
            // At least 56 bits are held: a code of up to 27 leading zeros (55
            // bits) lies whole in them, exactly where the stream reads it whole.
            const uint64_t window = c.bits | (uint64_t{1} << 35);
            const unsigned zeros = LeadingZeros(window);
            if (ZV_INLINE_LIKELY(zeros < 28)) {
                const unsigned length = 2 * zeros + 1;
                *value = static_cast<uint32_t>((c.bits >> (64u - length)) - 1u);
                c.bits <<= length;
                c.count -= length;
                c.last = length;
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
    uint8_t GetSignedExpGolomb(int32_t* value)
    {
        uint32_t code = 0;
        const uint8_t length = GetExpGolomb(&code);
        const int64_t half = static_cast<int64_t>((static_cast<uint64_t>(code) + 1) / 2);
        *value = static_cast<int32_t>((code & 1) != 0 ? half : -half);
        return length;
    }

    /** @name Where the reader stands: as the stream's queries after the same calls
     * @{ */
    /** @brief As ZVbufferStream::GetBitPosition(). @return bits read since the start. */
    uint64_t GetBitPosition() const
    {
        if (m_core.stop != 0)
            return HeldPosition();
        return m_stream.GetBitPosition();
    }
    /** @brief As ZVbufferStream::GetBitsLeft(). @return bits left before the end, 0 past it. */
    uint64_t GetBitsLeft() const
    {
        if (m_core.stop != 0)
            return 8 * m_stream.m_totalSize - HeldPosition();
        return m_stream.GetBitsLeft();
    }
    /** @brief As ZVbufferStream::IsPastEnd(). @return whether a read ran past the end. */
    bool IsPastEnd() const
    {
        // While held the position lies at least 8 bytes before the end.
        return m_core.stop == 0 && m_stream.IsPastEnd();
    }
    /**
     * @brief As ZVbufferStream::SkipBits(n): the read position moved by n bits.
     * @param n the bits to pass over, any number.
     */
    void SkipBits(uint64_t n)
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
    void Finish()
    {
        HandBack(m_stream, m_core);
        m_core.stop = 0;
        m_core.last = kNothing;
        m_finished = true;
    }

private:
    // The reads done inline take up to 56 bits (a refill leaves 56 to 63 held).
    static const unsigned kFastBits = 56;
    // `last` while no read was made since the state was taken.
    static const unsigned kNothing = 0xFFu;
    enum Call { kGetBits, kShowBits, kExpGolomb, kSkipBits };

    // The bit buffer: `bits` holds the data from the read position on, its top
    // `count` bits (0 to 63) valid, the bits below them either 0 or the data that
    // follows; `next` is the first byte not in it. While held, the read position
    // is 8 * (next - buffer) - count, and `last` is the width of the last read
    // made (0 for ShowBits), from which the stream's state follows: its bytes are
    // loaded up to the byte of the position before that read plus 8. `stop` is
    // the address one past the last at which 8 bytes can be loaded, or 0 when
    // nothing is held (the stream's members are then current).
    struct Core {
        uint64_t bits;
        const uint8_t* next;
        uintptr_t stop;
        unsigned count;
        unsigned last;
    };
    struct Served {
        Core core;
        uint64_t value;
    };

    // 8 bytes from `next` on fill the buffer to 56 to 63 bits; the bits loaded a
    // second time are the same data and OR over themselves.
    static void Refill(Core& c)
    {
        c.bits |= zvbitreader_detail::LoadBig64(c.next) >> c.count;
        c.next += (63u - c.count) >> 3;
        c.count |= 56u;
    }

    uint64_t HeldPosition() const
    {
        return 8 * static_cast<uint64_t>(m_core.next - m_stream.m_buffer) - m_core.count;
    }

    static unsigned LeadingZeros(uint64_t word)  // word != 0
    {
        return zvexpgolomb_detail::LeadingZeros(word);
    }

    // The stream's state taken into a bit buffer, when the stream is of its own
    // class, has not been handed back for good, holds a counter from 1 to 64 and
    // has 8 bytes to load; otherwise nothing is held.
    static Core Take(const ZVbufferStream& s, bool own)
    {
        Core c;
        c.bits = 0;
        c.next = s.m_buffer;
        c.stop = 0;
        c.count = 0;
        c.last = kNothing;
        const int counter = s.m_bitCounter;
        const uint64_t size = s.m_totalSize, position = s.m_bytePosition;
        const uint64_t addressable = uint64_t{1} << (8 * sizeof(void*) - 1);
        if (!own || counter < 1 || counter > 64 || size < 8 || size >= addressable || position > size - 8)
            return c;
        c.bits = counter == 64 ? 0 : s.m_bitCache << counter;
        c.count = 64u - static_cast<unsigned>(counter);
        c.next = s.m_buffer + static_cast<size_t>(position);
        c.stop = reinterpret_cast<uintptr_t>(s.m_buffer + static_cast<size_t>(size - 7));
        return c;
    }

    // The stream's state as the reads made since the take leave it: loaded up to
    // the byte of the position before the last read plus 8 (never past the data,
    // since the read started 8 bytes before a byte that could be loaded), the
    // cache those bytes, the counter the offset in that byte plus the last width.
    static void HandBack(ZVbufferStream& s, const Core& c)
    {
        if (c.stop == 0 || c.last == kNothing)
            return;
        const uint8_t* const buffer = s.m_buffer;
        const uint64_t after = 8 * static_cast<uint64_t>(c.next - buffer) - c.count;
        const uint64_t before = after - c.last;
        const uint64_t position = (before >> 3) + 8;
        const uint64_t taken = s.m_bytePosition;
        assert(position >= taken && position <= s.m_totalSize &&
               "the stream was used while a ZVbitReader held it");
        uint64_t cache;
        if (position - taken >= 8) {
            cache = zvbitreader_detail::LoadBig64(buffer + static_cast<size_t>(position - 8));
        } else {
            cache = s.m_bitCache;  // the bytes the stream loaded itself stay as it loaded them
            for (uint64_t at = taken; at < position; ++at)
                cache = (cache << 8) | buffer[static_cast<size_t>(at)];
        }
        s.m_bitCache = cache;
        s.m_bytePosition = position;
        s.m_bitCounter = static_cast<int8_t>((before & 7u) + c.last);
    }

    // Everything the inline paths leave out, through the stream's own call (its
    // virtual call for a derived class); the state taken again afterwards.
    ZV_INLINE_COLD static Served Serve(ZVbufferStream& s, Core c, bool own, bool finished, Call call,
                                       unsigned n, uint64_t distance)
    {
        HandBack(s, c);
        Served served;
        const uint8_t width = static_cast<uint8_t>(n);
        switch (call) {
        case kGetBits:
            served.value = own ? s.ZVbufferStream::GetBits(width) : s.GetBits(width);
            break;
        case kShowBits:
            served.value = own ? s.ZVbufferStream::ShowBits(width) : s.ShowBits(width);
            break;
        case kSkipBits:
            s.SkipBits(distance);
            served.value = 0;
            break;
        default: {
            uint32_t code = 0;
            const uint8_t length = ZVGetExpGolomb(&s, &code);
            served.value = (static_cast<uint64_t>(length) << 32) | code;
            break;
        }
        }
        served.core = Take(s, own && !finished);
        return served;
    }

    uint64_t Cold(Call call, unsigned n, uint64_t* code = nullptr, uint64_t distance = 0)
    {
        const Served served = Serve(m_stream, m_core, m_own, m_finished, call, n, distance);
        m_core = served.core;
        if (code == nullptr)
            return served.value;
        *code = static_cast<uint32_t>(served.value);
        return served.value >> 32;
    }

    ZVbufferStream& m_stream;
    const bool m_own;   // the stream is of its own class: its state may be held
    bool m_finished;    // handed back for good
    Core m_core;
};

#endif
