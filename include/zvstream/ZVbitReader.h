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
 * Reads of 1 to 57 bits on a 64-bit target (1 to 32 on a 32-bit one, in 32-bit
 * words) and Exp-Golomb codes of up to 27 leading zeros (15) are made inline
 * while the 8 bytes from the read position's byte lie in the data: one load
 * from that byte and two shifts, no call, no virtual dispatch, one bound test,
 * nothing kept from one read to the next but the position. A SkipBits() over
 * bits the stream's cache would hold (those a ShowBits() has just looked at)
 * only moves the position. Wider or zero-width
 * reads, the last 8 bytes of the data and the states past the end are served
 * by the stream's own calls (the reader hands the state back, makes the call
 * and takes the state again), so they cost about what the stream's call costs;
 * so is a stream whose loaded bytes the host changed in the buffer before the
 * reader took it. Keep the reader a local object of the function that loops and
 * do not take its address, so that its state stays in registers.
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
#include <type_traits>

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

// The reader's word: 64 bits where addresses are, 32 bits on 32-bit targets, where
// a 64-bit variable shift costs a double shift and a test of the count.
typedef std::conditional<(sizeof(std::size_t) >= 8), uint64_t, uint32_t>::type Word;

// The bytes at `at` as a big-endian number of that type.
template <class Number>
ZV_INLINE_ALWAYS Number LoadBig(const uint8_t* at)
{
    Number word;
    std::memcpy(&word, at, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return sizeof word == 8 ? static_cast<Number>(__builtin_bswap64(word))
                            : static_cast<Number>(__builtin_bswap32(static_cast<uint32_t>(word)));
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return word;
#else
    word = 0;
    for (unsigned i = 0; i < sizeof word; ++i)
        word = static_cast<Number>((word << 8) | at[i]);
    return word;
#endif
}

// The leading zero bits of a nonzero word.
ZV_INLINE_ALWAYS unsigned LeadingZeros(uint64_t word) { return zvexpgolomb_detail::LeadingZeros(word); }
ZV_INLINE_ALWAYS unsigned LeadingZeros(uint32_t word)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_clz(word));
#else
    return zvexpgolomb_detail::LeadingZeros(word) - 32u;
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
        if (IsNarrow(n))
            return Read<uint32_t, kGetBits>(n);
        return Read<uint64_t, kGetBits>(n);
    }

    /**
     * @brief As ZVbufferStream::ShowBits(n): the next n bits, not moving.
     * @param n the width, 1 to 64 (0: the 64-bit window).
     * @return the field, as GetBits(n) would return it.
     */
    ZV_INLINE_ALWAYS uint64_t ShowBits(uint8_t n)
    {
        if (IsNarrow(n))
            return Read<uint32_t, kShowBits>(n);
        return Read<uint64_t, kShowBits>(n);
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
        if (ZV_INLINE_LIKELY(c.pos < c.limit)) {
            const std::size_t at = c.pos >> 3;
            const Word window = Window(c.base + at, static_cast<unsigned>(c.pos) & 7u, true);
            // A code of fewer than kCodeZeros leading zeros lies whole in the
            // window, exactly where the stream reads it whole; the guard bit
            // stops the count there.
            const unsigned zeros = zvbitreader_detail::LeadingZeros(
                static_cast<Word>(window | (Word{1} << (kWordBits - 1u - kCodeZeros))));
            if (ZV_INLINE_LIKELY(zeros < kCodeZeros)) {
                const unsigned length = 2 * zeros + 1;
                *value = static_cast<uint32_t>((window >> (kWordBits - length)) - 1u);
                c.last = at;
                c.pos += length;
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
        if (!m_own) {
            m_core.limit = 0;  // nothing is held (see Cold())
            return m_stream.GetParam(width, count);
        }
        if (m_core.limit != 0)
            HandBack(m_stream, NextByte(m_core), Counter(m_core));
        const uint32_t value = OwnCode(m_stream, width, count);
        m_core = Take(m_stream, !m_finished);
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
        if (!m_own) {
            m_core.limit = 0;  // nothing is held (see Cold())
            return m_stream.DecodeSize(count);
        }
        if (m_core.limit != 0)
            HandBack(m_stream, NextByte(m_core), Counter(m_core));
        const uint32_t value = OwnCode(m_stream, kSizeCode, count);
        m_core = Take(m_stream, !m_finished);
        return value;
    }

    /** @name Where the reader stands: as the stream's queries after the same calls
     * @{ */
    /** @brief As ZVbufferStream::GetBitPosition(). @return bits read since the start. */
    ZV_INLINE_ALWAYS uint64_t GetBitPosition() const
    {
        if (m_core.limit != 0)
            return HeldPosition();
        return m_stream.GetBitPosition();
    }
    /** @brief As ZVbufferStream::GetBitsLeft(). @return bits left before the end, 0 past it. */
    ZV_INLINE_ALWAYS uint64_t GetBitsLeft() const
    {
        if (m_core.limit != 0)
            return 8 * m_stream.m_totalSize - HeldPosition();
        return m_stream.GetBitsLeft();
    }
    /** @brief As ZVbufferStream::IsPastEnd(). @return whether a read ran past the end. */
    ZV_INLINE_ALWAYS bool IsPastEnd() const
    {
        // While held the position lies at most at the end.
        return m_core.limit == 0 && m_stream.IsPastEnd();
    }
    /**
     * @brief As ZVbufferStream::SkipBits(n): the read position moved by n bits.
     *
     * Inline while the bits skipped are among those the stream's cache would
     * hold (up to 64 past its last load) and well inside the data: typically
     * the bits a ShowBits() has just looked at. Other skips are the stream's own.
     * @param n the bits to pass over, any number.
     */
    ZV_INLINE_ALWAYS void SkipBits(uint64_t n)
    {
        Core& c = m_core;
        // The stream moves only its counter for such a skip (a counter of 64 or
        // less that stays so), so the held position moves and the latest load
        // stays. pos + n < limit keeps the position in the held range (limit is
        // 0 when nothing is held). The counter may exceed 64 after a take.
        const std::size_t counter = c.pos - 8 * c.last;
        if (ZV_INLINE_LIKELY(counter <= 64u && n <= 64u - counter &&
                             c.pos + static_cast<std::size_t>(n) < c.limit)) {
            c.pos += static_cast<std::size_t>(n);
            return;
        }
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
        if (m_core.limit != 0)
            HandBack(m_stream, NextByte(m_core), Counter(m_core));
        m_core.limit = 0;
        m_finished = true;
    }

private:
    typedef zvbitreader_detail::Word Word;
    static const unsigned kWordBits = 8 * sizeof(Word);
    // A window is the data from the read position on, left-aligned in a word:
    // a word loaded from the position's byte and shifted by the offset in it
    // (0 to 7) holds kWordBits - 7 bits of data; with the next byte's leading
    // bits added, which the 32-bit word does, all kWordBits.
    static const bool kWindowByte = kWordBits < 64;
    static const unsigned kWindowBits = kWindowByte ? kWordBits : kWordBits - 7u;
    // The reads done inline: 1 to 57 bits (64-bit word) or 1 to 32 (32-bit).
    static const unsigned kFastBits = kWindowBits;
    // The Exp-Golomb codes read inline: fewer leading zeros than this (a code of
    // 2 * zeros + 1 bits, whole in the window).
    static const unsigned kCodeZeros = kWindowBits / 2;
    enum Call { kGetBits, kShowBits, kExpGolomb, kSkipBits };
    static const unsigned kSizeCode = 0xFFu;  // OwnCode(): DecodeSize() rather than GetParam()

    // The held state, in bits from `base` (a byte of the buffer): `pos` is the
    // read position; `last` the byte (from base) of the latest read's load, so
    // that the stream's byte position after the same reads is base + last + 8
    // (its load step brings it to the read position's byte plus 8) and its
    // counter pos - 8 * last (0 to 64). Taken before any read, `last` is the
    // stream's byte position less 8, modulo the word (it may lie before the
    // buffer). `limit`: a read at pos < limit finds the 8 bytes from pos's byte
    // in the data (and pos stays far from the word's top); 0 when nothing is
    // held (the stream's members are then current).
    struct Core {
        const uint8_t* base;
        std::size_t pos;
        std::size_t last;
        std::size_t limit;
    };

    // The window at `at`, offset by `offset` bits; `withByte`: the next byte's bits
    // too, where the word leaves them out (a 32-bit word, for widths above 25).
    ZV_INLINE_ALWAYS static Word Window(const uint8_t* at, unsigned offset, bool withByte)
    {
        Word window = static_cast<Word>(zvbitreader_detail::LoadBig<Word>(at) << offset);
        if (kWindowByte && withByte)
            window |= static_cast<Word>(static_cast<Word>(at[sizeof(Word)]) << offset) >> 8u;
        return window;
    }

    // GetBits(n) (kGetBits) or ShowBits(n) (kShowBits), the field as a `Field`.
    template <class Field, Call kCall>
    ZV_INLINE_ALWAYS Field Read(unsigned width)
    {
        Core& c = m_core;
        if (ZV_INLINE_LIKELY(c.pos < c.limit && width - 1u < kFastBits)) {
            const std::size_t at = c.pos >> 3;
            const Word window = Window(c.base + at, static_cast<unsigned>(c.pos) & 7u, NeedsByte(width));
            c.last = at;
            if (kCall == kGetBits)
                c.pos += width;
            return static_cast<Field>(window >> (kWordBits - width));
        }
        return static_cast<Field>(Cold(kCall, width));
    }

    // Whether `width` is known at compile time to be 1 to 32: its field then fits
    // 32 bits, and both paths give it as such, so that a host's loop on a 32-bit
    // target merges one register from them instead of two.
    ZV_INLINE_ALWAYS static bool IsNarrow(unsigned width)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_constant_p(width) && width - 1u < 32u;
#else
        (void)width;
        return false;
#endif
    }

    // Whether a read of `width` bits needs the next byte's bits: unless the width
    // is known at compile time to lie within the word's own bits.
    ZV_INLINE_ALWAYS static bool NeedsByte(unsigned width)
    {
#if defined(__GNUC__) || defined(__clang__)
        return !(__builtin_constant_p(width) && width <= kWordBits - 7u);
#else
        return width > kWordBits - 7u;
#endif
    }

    ZV_INLINE_ALWAYS static const uint8_t* NextByte(const Core& c) { return c.base + (c.last + 8u); }
    ZV_INLINE_ALWAYS static unsigned Counter(const Core& c) { return static_cast<unsigned>(c.pos - 8u * c.last); }

    ZV_INLINE_ALWAYS uint64_t HeldPosition() const
    {
        return 8 * static_cast<uint64_t>(m_core.base - m_stream.m_buffer) + m_core.pos;
    }

    // Whether the unread bits of the stream's cache (counter 0 to 63) are the
    // buffer's bytes there, as they are unless the host changed a byte after the
    // stream loaded it: the reader reads them from the buffer.
    ZV_INLINE_COLD static bool CacheIsTheBuffer(const ZVbufferStream& s) noexcept
    {
        const unsigned counter = static_cast<unsigned>(s.m_bitCounter);
        const uint64_t position = s.m_bytePosition;
        uint64_t loaded = 0;
        if (position >= 8) {
            loaded = zvbitreader_detail::LoadBig<uint64_t>(s.m_buffer + static_cast<std::size_t>(position - 8));
        } else {
            for (uint64_t at = 0; at < position; ++at)
                loaded = (loaded << 8) | s.m_buffer[static_cast<std::size_t>(at)];
        }
        return (loaded << counter) == (s.m_bitCache << counter);
    }

    // The stream's state taken, when the stream is of its own class, has not been
    // handed back for good, and a read can be made inline: a counter from 0 to
    // 71 (the read position in the bytes loaded or in the next byte), 8 bytes of
    // data from the read position's byte, and the cache's unread bits those of
    // the buffer; otherwise nothing is held. `base` is the stream's byte position
    // less 8, or the buffer, so that a position in bits from it fits the word.
    ZV_INLINE_ALWAYS static Core Take(const ZVbufferStream& s, bool own)
    {
        Core c;
        c.base = s.m_buffer;
        c.pos = 0;
        c.last = ~std::size_t{0} - 7u;  // so that NextByte() is the buffer itself
        c.limit = 0;
        const int counter = s.m_bitCounter;
        const uint64_t size = s.m_totalSize, position = s.m_bytePosition;
        const uint64_t addressable = uint64_t{1} << (8 * sizeof(void*) - 1);
        if (!own || counter < 0 || counter > 71 || size < 8 || size >= addressable)
            return c;
        const uint64_t bits = 8 * position + static_cast<unsigned>(counter);  // the read position plus 64
        if (bits < 64 || (bits >> 3) > size)
            return c;  // no 8 bytes from the read position's byte (or not a reading state)
        if (counter < 64 && !CacheIsTheBuffer(s))
            return c;
        const uint64_t from = position >= 8 ? position - 8 : 0;
        const uint64_t limit = 8 * (size - 7 - from);  // above the read position
        const uint64_t top = ~std::size_t{0} - 127u;   // pos and a width stay below the word's top
        c.base = s.m_buffer + static_cast<std::size_t>(from);
        c.pos = static_cast<std::size_t>(bits - 64 - 8 * from);
        c.last = static_cast<std::size_t>(position - 8 - from);
        c.limit = static_cast<std::size_t>(limit < top ? limit : top);
        return c;
    }

    // The stream's state after the same reads: loaded up to `next`, the counter
    // given, the cache the 8 bytes before `next` (the bytes the stream had
    // loaded itself as it loaded them, the rest from the buffer).
    ZV_INLINE_COLD static void HandBack(ZVbufferStream& s, const uint8_t* next, unsigned counter) noexcept
    {
        const uint8_t* const buffer = s.m_buffer;
        const uint64_t position = static_cast<uint64_t>(next - buffer);
        const uint64_t taken = s.m_bytePosition;
        assert(position >= taken && position <= s.m_totalSize &&
               "the stream was used while a ZVbitReader held it");
        uint64_t cache;
        if (position - taken >= 8) {
            cache = zvbitreader_detail::LoadBig<uint64_t>(buffer + static_cast<std::size_t>(position - 8));
        } else {
            cache = s.m_bitCache;
            for (uint64_t at = taken; at < position; ++at)
                cache = (cache << 8) | buffer[static_cast<std::size_t>(at)];
        }
        s.m_bitCache = cache;
        s.m_bytePosition = position;
        s.m_bitCounter = static_cast<int8_t>(counter);
    }

    // The call `packed` names, made on the stream: its own (Own) or its virtual
    // one. `packed`: the counter (bits 0-7), whether a state is held (16), the
    // call (18-19), the width (24-31).
    template <bool Own>
    ZV_INLINE_ALWAYS static uint64_t Dispatch(ZVbufferStream& s, unsigned packed, uint64_t distance) noexcept(Own)
    {
        const uint8_t width = static_cast<uint8_t>(packed >> 24);
        switch (static_cast<Call>((packed >> 18) & 3u)) {
        case kGetBits:
            return Own ? s.ZVbufferStream::GetBits(width) : s.GetBits(width);
        case kShowBits:
            return Own ? s.ZVbufferStream::ShowBits(width) : s.ShowBits(width);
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

    // Everything the inline paths leave out, on a stream of its own class: its own
    // call, the held state handed back first. Only the stream carries the state
    // across: what the caller holds is dead here, so that the loop around it
    // keeps its registers. The stream's own calls do not throw, and saying so
    // spares a host's loop the unwinding path (which on 32-bit x86 costs it the
    // frame pointer's register).
    ZV_INLINE_COLD static uint64_t ServeOwn(ZVbufferStream& s, const uint8_t* next, unsigned packed,
                                            uint64_t distance) noexcept
    {
        if ((packed & (1u << 16)) != 0)
            HandBack(s, next, packed & 0xFFu);
        return Dispatch<true>(s, packed, distance);
    }

    // The same for a derived class: its virtual calls, which may throw.
    ZV_INLINE_COLD static uint64_t ServeVirtual(ZVbufferStream& s, unsigned packed, uint64_t distance)
    {
        return Dispatch<false>(s, packed, distance);
    }

    // The stream's own GetParam(width), or DecodeSize() for kSizeCode.
    ZV_INLINE_COLD static uint32_t OwnCode(ZVbufferStream& s, unsigned width, uint8_t* count) noexcept
    {
        if (width == kSizeCode)
            return s.ZVbufferStream::DecodeSize(count);
        return s.ZVbufferStream::GetParam(static_cast<uint8_t>(width), count);
    }

    ZV_INLINE_ALWAYS uint64_t Cold(Call call, unsigned n, uint64_t* code = nullptr, uint64_t distance = 0)
    {
        const unsigned request = (static_cast<unsigned>(call) << 18) | ((n & 0xFFu) << 24);
        uint64_t value;
        if (m_own) {
            const Core& c = m_core;
            const unsigned packed = (Counter(c) & 0xFFu) | (c.limit != 0 ? 1u << 16 : 0u) | request;
            value = ServeOwn(m_stream, NextByte(c), packed, distance);
            m_core = Take(m_stream, !m_finished);
        } else {
            // Nothing is held for a derived class; said here, it tells the
            // compiler that a call that throws leaves nothing to hand back.
            m_core.limit = 0;
            value = ServeVirtual(m_stream, request, distance);
        }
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
