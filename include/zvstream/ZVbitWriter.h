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
 * Fields of up to 32 bits (1 to 32 on 32-bit targets) are an inline 64-bit
 * accumulator whose whole bytes are stored as the stream's own SetBits() stores
 * them, by one 4-byte store ending just after them: no call, no virtual
 * dispatch, one bound test and one width test. The first 4 bytes and the last
 * byte of the buffer, wider fields and Flush() are served by the stream's own
 * calls (the writer hands the state back, makes the call and takes the state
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

// The widths the inline path takes, kLeast to 32, and the low n bits of the
// value for them: on 64-bit words a 64-bit mask also serves n = 0; on 32-bit
// words a 32-bit mask is cheaper, and n = 0 takes the stream's call.
#if UINTPTR_MAX > 0xFFFFFFFFu
const unsigned kLeast = 0;
ZV_INLINE_ALWAYS uint64_t LowBits(uint32_t value, unsigned n) { return value & ((uint64_t{1} << n) - 1u); }
#else
const unsigned kLeast = 1;
ZV_INLINE_ALWAYS uint64_t LowBits(uint32_t value, unsigned n) { return value & (0xFFFFFFFFu >> (32u - n)); }
#endif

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
        if (ZV_INLINE_LIKELY(c.bit < 0 && width - zvbitwriter_detail::kLeast <= 32u - zvbitwriter_detail::kLeast)) {
            // The whole bytes pending, 0 to 4, stored as the stream stores them
            // first: one 4-byte store ending after them, whose leading bytes are
            // the last ones stored, written again with the values they hold.
            const intptr_t bit = c.bit;
            c.at = bit >> 3;  // rounds down (an arithmetic shift: checked below)
            zvbitwriter_detail::StoreBig32(c.end + c.at - 4,
                                           static_cast<uint32_t>(c.bits >> (static_cast<unsigned>(bit) & 7u)));
            c.bit = bit + static_cast<intptr_t>(width);
            c.bits = (c.bits << width) | zvbitwriter_detail::LowBits(value, width);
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
        if (m_core.end == nullptr)
            return Cold(kPadToByte, 0, 0);
        const uint8_t fill = static_cast<uint8_t>((0u - static_cast<unsigned>(m_core.bit)) & 7u);
        return fill != 0 ? SetBits(fill, 0) : 0;
    }

    /** @brief As ZVbufferStream::GetBitsWritten(). @return bits written so far. */
    ZV_INLINE_ALWAYS uint64_t GetBitsWritten() const
    {
        if (m_core.end != nullptr)
            return static_cast<uint64_t>(8 * static_cast<int64_t>(m_core.end - m_stream.m_buffer) + m_core.bit);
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
        if (m_core.end != nullptr)
            HandBack(m_stream, m_core.end + m_core.at, m_core.bits, Pending(m_core));
        m_core = Core();
        m_finished = true;
    }

private:
    enum Call { kSetBits, kFlush, kPadToByte };

    // The accumulator. Bits and bytes are counted from `end`, a point in the
    // buffer at which the held state ends (the buffer's end, or earlier for a
    // very long buffer): `bit` bits are written up to there (negative while the
    // writes lie before it), the stream has stored bytes up to end + at, at
    // least 4 bytes, and the low bit - 8 * at bits of `bits` (0 to 39) are
    // pending; above them lie the bits of the last bytes stored (at least the
    // last 4 bytes' worth less the whole pending bytes), as the buffer holds
    // them. While bit < 0 the whole pending bytes lie before `end`. `end` is
    // null when nothing is held (the stream's members are then current), and
    // `bit` is then 0, so that no call takes the inline path.
    struct Core {
        uint64_t bits;
        uint8_t* end;
        intptr_t bit;
        intptr_t at;
        Core() : bits(0), end(nullptr), bit(0), at(0) {}
    };

    // The byte counts rely on a right shift of a negative count rounding down.
    static_assert((intptr_t{-9} >> 3) == -2, "an arithmetic right shift of negative numbers");

    ZV_INLINE_ALWAYS static unsigned Pending(const Core& c) { return static_cast<unsigned>(c.bit - 8 * c.at); }

    // The stream's state taken into the accumulator, when the stream is of its
    // own class, has not been handed back for good, has stored 4 bytes and holds
    // 0 to 39 pending bits with zeros below them; otherwise nothing is held.
    ZV_INLINE_ALWAYS static Core Take(const ZVbufferStream& s, bool own)
    {
        Core c;
        const int counter = s.m_bitCounter;
        const uint64_t size = s.m_totalSize, position = s.m_bytePosition;
        const uint64_t addressable = uint64_t{1} << (8 * sizeof(void*) - 1);
        if (!own || counter < 25 || counter > 64 || size >= addressable || position < 4 || position > size)
            return c;
        const unsigned pending = 64u - static_cast<unsigned>(counter);
        const uint64_t cache = s.m_bitCache;
        if ((cache << pending) != 0)
            return c;  // bits below the pending ones: not a writing state
        const uint32_t stored = zvbitwriter_detail::LoadBig32(s.m_buffer + static_cast<size_t>(position - 4));
        // The counts stay far from overflow: at most 2^(width - 4) bytes ahead.
        const uint64_t span = ~uintptr_t{0} >> 4;
        const uint64_t ahead = size - position < span ? size - position : span;
        c.bits = (static_cast<uint64_t>(stored) << pending) | ((cache >> 1) >> (63u - pending));
        c.end = s.m_buffer + static_cast<size_t>(position + ahead);
        c.at = -static_cast<intptr_t>(ahead);
        c.bit = 8 * c.at + static_cast<intptr_t>(pending);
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
        const unsigned packed = (c.end != nullptr ? Pending(c) | 1u << 16 : 0u) | (m_own ? 1u << 17 : 0u) |
                                (static_cast<unsigned>(call) << 18) | (static_cast<unsigned>(n) << 24);
        uint8_t* const next = c.end != nullptr ? c.end + c.at : nullptr;
        const uint64_t bits = c.bits;
        // Nothing is held during the call: the stream has the state, also if an
        // overriding call throws, and no held value lives across the call.
        m_core = Core();
        const uint8_t accepted = Serve(m_stream, next, bits, packed, value);
        m_core = Take(m_stream, m_own && !m_finished);
        return accepted;
    }

    ZVbufferStream& m_stream;
    const bool m_own;  // the stream is of its own class: its state may be held
    bool m_finished;   // handed back for good
    Core m_core;
};

#endif
