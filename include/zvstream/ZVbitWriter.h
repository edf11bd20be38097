#ifndef ZVBITWRITER_H
#define ZVBITWRITER_H

/**
 * @file
 * @brief ZVbitWriter: a header-only writer that borrows a writing
 * ZVbufferStream for a tight loop and hands it back exactly as the stream's own
 * calls would have left it.
 */

/**
 * @class ZVbitWriter
 * @brief The SetBits() and Flush() of a ZVbufferStream, inline, over the
 * stream's own state.
 *
 * @par Borrowing
 * The constructor takes the stream's state; Finish() or the destructor (both
 * harmless twice) hands it back. In between the host does not use the stream
 * itself, nor change the bytes of its buffer. Afterwards the stream is exactly
 * as the same calls made on it would have left it: every member, and every byte
 * of the buffer (the writer stores a byte when the stream's own calls would have
 * stored it, never one they would not have touched yet). A call made on the
 * writer after Finish() goes to the stream, as if made on it. Built without
 * NDEBUG, the hand-back asserts that the stream was not moved meanwhile.
 *
 * @par Results
 * Every call returns what the same call on the stream would: SetBits(n, value)
 * as ZVbufferStream::SetBits(n, value), Flush() as ZVbufferStream::Flush(),
 * SetBits64(), PadToByte() and GetBitsWritten() as the stream's, for every width
 * and state, at and past the end of the buffer too.
 *
 * @par Speed
 * Fields of 1 to 32 bits are an inline 64-bit accumulator whose whole bytes are
 * stored 4 bytes at a time while the stream has stored 4 bytes and 4 bytes of
 * room are left: no call, no virtual dispatch, one bound test. The first and
 * last bytes of the buffer, wider fields and Flush() are served by the stream's
 * own calls (the writer hands the state back, makes the call and takes the state
 * again). Keep the writer a local object of the function that loops and do not
 * take its address, so that its state stays in registers.
 *
 * @par Derived classes
 * For an object of a class derived from ZVbufferStream (decided once, by
 * ZVisExactClass()), which may override the writes, every call of the writer is
 * the same virtual call on the stream, made at once: nothing is held.
 *
 * @par Threads
 * One thread uses a writer and its stream at a time.
 */

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZVbufferStream.h"
#include "ZVexactClass.h"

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

namespace zvbitwriter_detail {

// Stores the 32-bit number at `at`, most significant byte first.
inline void StoreBig32(uint8_t* at, uint32_t word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap32(word);
    std::memcpy(at, &word, sizeof word);
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::memcpy(at, &word, sizeof word);
#else
    for (unsigned i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(word >> (24 - 8 * i));
#endif
}

inline uint32_t LoadBig32(const uint8_t* at)
{
    return (static_cast<uint32_t>(at[0]) << 24) | (static_cast<uint32_t>(at[1]) << 16) |
           (static_cast<uint32_t>(at[2]) << 8) | at[3];
}

}  // namespace zvbitwriter_detail
/// @endcond

class ZVbitWriter {
public:
    /**
     * @brief Borrows a writing stream: takes its state.
     * @param stream the stream; it must outlive the writer, and the host leaves
     *        it alone until Finish() or the destructor.
     */
    explicit ZVbitWriter(ZVbufferStream& stream)
        : m_stream(stream), m_own(ZVisExactClass(stream)), m_finished(false), m_core(Take(stream, m_own))
    {
    }
    /** @brief Hands the state back (see Finish()); stores nothing more. */
    ZV_INLINE_ALWAYS ~ZVbitWriter() { Finish(); }
    ZVbitWriter(const ZVbitWriter&) = delete;
    ZVbitWriter& operator=(const ZVbitWriter&) = delete;

    /**
     * @brief As ZVbufferStream::SetBits(n, value): appends the low n bits.
     * @param n the width, 1 to 32 (33 to 57: n - 32 zeros, then the value).
     * @param value the field is its low n bits, bit n - 1 first.
     * @return the bits accepted, as the stream's SetBits() counts them.
     */
    ZV_INLINE_ALWAYS uint8_t SetBits(uint8_t n, uint32_t value)
    {
        Core& c = m_core;
        const unsigned width = n;
        if (ZV_INLINE_LIKELY(reinterpret_cast<uintptr_t>(c.next) < c.stop && width - 1u < 32u)) {
            // The whole bytes pending, 0 to 4, stored as the stream stores them
            // first: one 4-byte store ending after them, whose leading bytes are
            // the last ones stored, written again with the values they hold.
            const unsigned bytes = c.pending >> 3;
            zvbitwriter_detail::StoreBig32(c.next + bytes - 4, static_cast<uint32_t>(c.bits >> (c.pending & 7u)));
            c.next += bytes;
            c.pending &= 7u;
            c.bits = (c.bits << width) | (value & (0xFFFFFFFFu >> (32u - width)));
            c.pending += width;
            return n;
        }
        return Cold(kSetBits, n, value);
    }

    /** @brief As ZVbufferStream::Flush(): stores every pending bit. */
    ZV_INLINE_ALWAYS void Flush() { Cold(kFlush, 0, 0); }

    /**
     * @brief As ZVbufferStream::SetBits64(n, value).
     * @param n the width, 1 to 64.
     * @param value the field is its low n bits.
     * @return the bits accepted.
     */
    ZV_INLINE_ALWAYS uint8_t SetBits64(uint8_t n, uint64_t value)
    {
        return zvbufferstream_detail::setBits64(*this, n, value);
    }

    /** @brief As ZVbufferStream::PadToByte(). @return the zero bits written, 0 to 7. */
    ZV_INLINE_ALWAYS uint8_t PadToByte()
    {
        if (m_core.stop == 0)
            return Cold(kPadToByte, 0, 0);
        const uint8_t fill = static_cast<uint8_t>((0u - m_core.pending) & 7u);
        return fill != 0 ? SetBits(fill, 0) : 0;
    }

    /** @brief As ZVbufferStream::GetBitsWritten(). @return bits written so far. */
    ZV_INLINE_ALWAYS uint64_t GetBitsWritten() const
    {
        if (m_core.stop != 0)
            return 8 * static_cast<uint64_t>(m_core.next - m_stream.m_buffer) + m_core.pending;
        return m_stream.GetBitsWritten();
    }

    /**
     * @brief Hands the state back to the stream, which the host may use again.
     *
     * Stores nothing itself (as the stream's destructor, it leaves pending bits
     * pending: call Flush() first to store them). A second call changes nothing;
     * calls on the writer afterwards go to the stream.
     */
    ZV_INLINE_ALWAYS void Finish()
    {
        if (m_core.stop != 0)
            HandBack(m_stream, m_core.next, m_core.bits, m_core.pending);
        m_core.stop = 0;
        m_finished = true;
    }

private:
    enum Call { kSetBits, kFlush, kPadToByte };

    // The accumulator: the low `pending` bits of `bits` (0 to 39) are written and
    // not yet stored; above them lie the bits of the last bytes stored (at least
    // the last 4 bytes' worth less the whole pending bytes), as the buffer holds
    // them. `next` is the next byte to store, the stream's byte position; at
    // least 4 bytes lie before it. `stop` is one past the last address at which
    // 4 bytes of room are left, or 0 when nothing is held (the stream's members
    // are then current).
    struct Core {
        uint64_t bits;
        uint8_t* next;
        uintptr_t stop;
        unsigned pending;
    };

    // The stream's state taken into the accumulator, when the stream is of its
    // own class, has not been handed back for good, has stored 4 bytes, has room
    // for 4 more and holds 0 to 39 pending bits with zeros below them; otherwise
    // nothing is held.
    ZV_INLINE_ALWAYS static Core Take(const ZVbufferStream& s, bool own)
    {
        Core c;
        c.bits = 0;
        c.next = s.m_buffer;
        c.stop = 0;
        c.pending = 0;
        const int counter = s.m_bitCounter;
        const uint64_t size = s.m_totalSize, position = s.m_bytePosition;
        const uint64_t addressable = uint64_t{1} << (8 * sizeof(void*) - 1);
        if (!own || counter < 25 || counter > 64 || size >= addressable || position < 4 || size < 8 ||
            position > size - 4)
            return c;
        const unsigned pending = 64u - static_cast<unsigned>(counter);
        const uint64_t cache = s.m_bitCache;
        if ((cache << pending) != 0)
            return c;  // bits below the pending ones: not a writing state
        const uint32_t stored = zvbitwriter_detail::LoadBig32(s.m_buffer + static_cast<size_t>(position - 4));
        c.bits = (static_cast<uint64_t>(stored) << pending) | ((cache >> 1) >> (63u - pending));
        c.next = s.m_buffer + static_cast<size_t>(position);
        c.stop = reinterpret_cast<uintptr_t>(s.m_buffer + static_cast<size_t>(size - 3));
        c.pending = pending;
        return c;
    }

    // The stream's state as the writes made since the take leave it: bytes stored
    // up to `next`, the pending bits at the top of the cache, zeros below.
    ZV_INLINE_COLD static void HandBack(ZVbufferStream& s, uint8_t* next, uint64_t bits, unsigned pending)
    {
        const uint64_t position = static_cast<uint64_t>(next - s.m_buffer);
        assert(position >= s.m_bytePosition && position <= s.m_totalSize &&
               "the stream was used while a ZVbitWriter held it");
        s.m_bytePosition = position;
        s.m_bitCache = (bits << (63u - pending)) << 1;
        s.m_bitCounter = static_cast<int8_t>(64u - pending);
    }

    // Everything the inline path leaves out, through the stream's own call (its
    // virtual call for a derived class), the held state handed back first. Only
    // the stream carries the state across, so that the loop around it keeps its
    // registers. `packed`: the pending bits (bits 0-7), whether a state is held
    // (16), whether the stream is of its own class (17), the call (18-19), the
    // width (24-31).
    ZV_INLINE_COLD static uint8_t Serve(ZVbufferStream& s, uint8_t* next, uint64_t bits, unsigned packed,
                                        uint32_t value)
    {
        if ((packed & (1u << 16)) != 0)
            HandBack(s, next, bits, packed & 0xFFu);
        const bool own = (packed & (1u << 17)) != 0;
        const uint8_t n = static_cast<uint8_t>(packed >> 24);
        switch (static_cast<Call>((packed >> 18) & 3u)) {
        case kSetBits:
            return own ? s.ZVbufferStream::SetBits(n, value) : s.SetBits(n, value);
        case kFlush:
            if (own)
                s.ZVbufferStream::Flush();
            else
                s.Flush();
            return 0;
        default:
            return s.PadToByte();
        }
    }

    ZV_INLINE_ALWAYS uint8_t Cold(Call call, uint8_t n, uint32_t value)
    {
        const Core& c = m_core;
        const unsigned packed = c.pending | (c.stop != 0 ? 1u << 16 : 0u) | (m_own ? 1u << 17 : 0u) |
                                (static_cast<unsigned>(call) << 18) | (static_cast<unsigned>(n) << 24);
        const uint8_t accepted = Serve(m_stream, c.next, c.bits, packed, value);
        m_core = Take(m_stream, m_own && !m_finished);
        return accepted;
    }

    ZVbufferStream& m_stream;
    const bool m_own;  // the stream is of its own class: its state may be held
    bool m_finished;   // handed back for good
    Core m_core;
};

#endif
