#ifndef ZVBUFFERSTREAM_H
#define ZVBUFFERSTREAM_H

/**
 * @file
 * @brief ZVbufferStream: bit fields and variable-length codes over a caller's
 * byte buffer.
 */

/**
 * @class ZVbufferStream
 * @brief Bit fields of 1 to 64 bits read, or 1 to 32 bits written, through a
 * 64-bit cache over a caller's byte buffer, and variable-length codes read
 * from it.
 *
 * @par Bit order
 * Most significant bit first: the stream's first bit is the top bit of
 * buffer[0], and bytes follow in rising address order. A field read is
 * returned right-aligned, its first bit most significant; a field written takes
 * the value's low n bits, bit n - 1 first.
 *
 * @par One use, forward only
 * One object either reads or writes (the two uses read the one counter in
 * opposite ways; never mix them), from byte 0, forward only. Starting over
 * means a new object.
 *
 * @par Reading
 * GetBits(n) and ShowBits(n) return exactly the next n bits of the data for
 * every n from 1 to 64 at every offset in the byte; GetBits() moves past them,
 * ShowBits() does not. The two-argument forms deliver the first n of the bits
 * the cache holds and return how many that was: n, or fewer when fewer are
 * held (near the end of the data, and for n of 58 or more off a byte
 * boundary); they move only by that count, and a caller that needs all n bits
 * reads the rest with another call.
 *
 * @par Writing
 * SetBits() appends fields below the bits written before; whole bytes reach
 * the buffer as the cache fills, and Flush() stores the rest, the last byte
 * padded with zeros. Bytes reach the buffer only through SetBits() and
 * Flush(); the destructor stores nothing. A Flush() that padded its last byte
 * ends the writing: SetBits() then takes nothing and returns 0. To align in
 * the middle of the output and go on, use PadToByte(); SetBits64() writes
 * fields of up to 64 bits, GetBitsWritten() counts the bits written.
 *
 * @par Variable-length codes
 * - Parameter code of group width w (0 to 31), read by GetParam(): groups of
 *   w + 1 bits, each a continuation flag (its top bit, 1 = another group
 *   follows) and w data bits; least significant group first (group k holds
 *   value bits k*w to k*w + w - 1). With w = 7 on a byte boundary it is
 *   unsigned LEB128.
 * - Size code, read by DecodeSize(): 8-bit groups of a flag and 7 data bits,
 *   most significant group first, value = value * 128 + data modulo 2^32.
 * - Packed parameter code, made by SetParam() (w from 1 to 7): group k in bits
 *   8k to 8k + 7 of a 32-bit word, its data in the low w bits, the flag at bit
 *   w, and the bytes above the last group 0; at most 4 groups, so the number
 *   must be below 2^(4w).
 *
 * Both reads go through the one-argument GetBits(), so a class that overrides
 * it sees one call per group: GetBits(w + 1) for a parameter code, GetBits(1)
 * then GetBits(7) for a size code; so does every object of a derived class. For
 * an object of this class itself, most codes are decoded at once from the bits
 * after the read position (the rest, such as codes in the last 16 bytes of the
 * data, group by group), always with the value, count and state the
 * group-by-group reads give. Group
 * counts are stored modulo 256. A group is read only when it lies whole inside
 * the data: a code cut by the end moves the read position to the end of the
 * data (its complete groups and the fewer-than-a-group bits after them are
 * consumed), stores a count of 0 and returns 0. A complete code always has a
 * count of at least 1.
 *
 * @par The end of the data
 * Nothing reports an error; the end of the data is the only limit.
 * - A read asking for more bits than remain gets those bits, then zeros. The
 *   two-argument forms return how many bits were there (0 at the end) and move
 *   only by that. Once a one-argument read has passed the end, the count of a
 *   two-argument read is 256 minus the bits it went past (248 after 8 bits
 *   past the end: the counter's 64 - counter, modulo 256), never a count of
 *   bits delivered, and GetBits(n, out) moves back to the end. GetBits(n)
 *   moves by n always. Once the read position has passed the end (the counter
 *   at 64 or more with nothing to load, or wrapped negative) every read
 *   returns 0: a read never returns old cache bits. IsPastEnd() says whether a
 *   read has gone past the end; GetBitsLeft() how many bits a read may still
 *   take.
 * - The counter is an 8-bit number and wraps modulo 256: reading on with the
 *   one-argument GetBits() until 192 bits or more past the end brings it round
 *   to 0..63 again, and reads then show the last 8 bytes loaded again (the
 *   stream cannot tell that state from a real one). Stop at the end: check
 *   IsPastEnd() or GetBitsLeft(), or use the two-argument forms, which return
 *   the count actually read.
 * - Writing past the buffer: once its last byte is stored, further bits stay in
 *   the cache and never reach the buffer. SetBits() returns n while n bits of
 *   the cache are free, then the number of free bits, then 0. After Flush(),
 *   GetCurrentPosition() is the number of bytes stored.
 *
 * @par Counts outside the design
 * Never undefined behaviour: reads above 64 take their field with the right
 * shift modulo 64 (see State); SetBits() masks its value to n bits and, when
 * fewer than n bits are free, places the field's leading free-count bits and
 * drops the rest; nothing ever shifts by 64 or more.
 *
 * @par Memory
 * The buffer stays the caller's, valid (and writable, to write) for the
 * stream's life; it may be null when the size is 0. The stream never reads or
 * writes it at or past the size, never allocates, and calls no platform
 * function.
 *
 * @par Threads
 * None taken. One thread uses an object at a time; only the inherited
 * reference count is guarded. A change the caller makes to a byte already
 * loaded is not seen; bytes not yet due are read but not taken, so a change to
 * them before they are due is seen, and the byte a one-argument read takes its
 * last bits from without loading it is read again when it is loaded. While a
 * SetBits() runs, no other thread may touch the last 4 bytes stored (they may
 * be rewritten with the values they hold; a byte the caller changed behind the
 * position keeps the caller's value).
 *
 * @par State
 * | member | reading | writing |
 * |---|---|---|
 * | #m_bitCounter | bits at the top of the cache already consumed or holding no data | free bits at the bottom of the cache |
 * | #m_bitCache | the bytes loaded last, the latest in the low 8 bits; the unread bits are the low 64 - counter | the pending bits (written, not stored) at the top, earliest highest; every bit below them 0 |
 * | #m_buffer, #m_totalSize | the caller's bytes: indexes 0 to size - 1 | the same |
 * | #m_bytePosition | the next byte to load; bytes loaded so far | the next byte to store; bytes stored so far |
 *
 * The counter is 64 for an empty cache in both uses; every change wraps modulo
 * 256 and every comparison reads it as a signed 8-bit number. Always
 * #m_bytePosition <= #m_totalSize, because a byte is loaded or stored only
 * while #m_bytePosition < #m_totalSize.
 * - Reading: the read position in bits is
 *   8 * m_bytePosition + m_bitCounter - 64; its offset in its byte is
 *   m_bitCounter mod 8. The load step (first step of every GetBits() and
 *   ShowBits()): while the counter is 8 or more and a byte is left, shift the
 *   cache left 8, put buffer[m_bytePosition] in its low byte, m_bytePosition
 *   += 1, counter -= 8. While bytes remain the counter ends from 0 to 7; each
 *   byte is loaded once, at most 8 per call in the design (counters up to 71).
 * - The window (after the load step) is the 64 bits that follow the read
 *   position. With the counter from 0 to 63: the cache's 64 - counter unread
 *   bits (m_bitCache << m_bitCounter) followed, in the one-argument reads
 *   only, by the leading bits of the next byte not yet loaded
 *   (buffer[m_bytePosition], read but not loaded: cache, counter and position
 *   do not change for it), and by zeros past the end of the data. With the
 *   counter at 64 or more, or negative, the window is all zeros. A field of n
 *   bits is the window shifted right by (64 - n) mod 64; n = 0 gives the whole
 *   window. GetBits(n) then adds n to the counter.
 * - Writing: bits written so far are 8 * m_bytePosition + 64 - m_bitCounter.
 *   The store step (threshold 57 in SetBits(), 64 in Flush()): while the
 *   counter is below the threshold and a byte of room is left, store the
 *   cache's top byte at buffer[m_bytePosition], m_bytePosition += 1, counter
 *   += 8, cache <<= 8.
 */

#include <cstdint>
#include <type_traits>

#include "ZVobject.h"

/// @cond internal
namespace zvbufferstream_detail {

// A field of up to 64 bits through a writer's SetBits(n, uint32_t): up to 32
// bits in one call, wider ones as two, the top n - 32 bits first and the rest
// only when the first call took all its bits. Shared by the stream and the
// inline writer, so that both split a wide field the same way.
template <class Writer>
inline uint8_t setBits64(Writer& writer, uint8_t n, uint64_t value)
{
    if (n == 0 || n > 64)
        return 0;
    if (n <= 32)
        return writer.SetBits(n, static_cast<uint32_t>(value));
    const uint8_t highBits = static_cast<uint8_t>(n - 32);
    const uint8_t high = writer.SetBits(highBits, static_cast<uint32_t>(value >> 32));
    if (high != highBits)
        return high;
    return static_cast<uint8_t>(high + writer.SetBits(32, static_cast<uint32_t>(value)));
}

}  // namespace zvbufferstream_detail
/// @endcond

class ZV_EXPORT ZVbufferStream : public ZVobject {
public:
    /**
     * @brief A stream over the caller's bytes, at bit 0 with an empty cache.
     * @param buffer the bytes to read or write; may be null when totalSize is 0.
     * @param totalSize the number of bytes the stream may read or write.
     *
     * Checks nothing (counter 64, cache 0, position 0). The caller keeps
     * buffer[0, totalSize) valid, and writable to write, for the stream's life.
     */
    ZVbufferStream(uint8_t* buffer, uint64_t totalSize);
    /**
     * @brief The same stream over constant bytes, for reading only.
     * @param buffer the bytes to read; may be null when totalSize is 0.
     * @param totalSize the number of bytes the stream may read.
     *
     * SetBits() and Flush() must not be called on it, since they store into the
     * buffer. Inline, nothing exported; a call with nullptr (or 0) keeps meaning
     * the form above.
     */
    template <typename Byte, typename std::enable_if<std::is_same<Byte, uint8_t>::value, int>::type = 0>
    ZVbufferStream(const Byte* buffer, uint64_t totalSize)
        : ZVbufferStream(const_cast<uint8_t*>(buffer), totalSize)
    {
    }
    /** @brief Stores nothing: bits not yet stored by SetBits() or Flush() are lost. */
    virtual ~ZVbufferStream();

    /**
     * @brief Reads the next n bits and moves past them.
     * @param n the field's width, 1 to 64; 0 returns the 64-bit window without
     *        moving.
     * @return the next n bits of the data, right-aligned, exact at every
     *         offset; bits past the end of the data read as 0. The position
     *         moves by n, also past the end.
     */
    virtual uint64_t GetBits(uint8_t n);
    /**
     * @brief Reads up to n bits from the cache and moves past those delivered.
     * @param n the field's width, 1 to 64.
     * @param out receives the first n of the bits the cache holds, right-aligned,
     *        missing ones as 0; written on every call; must not be null.
     * @return the bits delivered: n, or 64 - counter when that is smaller (0 at
     *         the end of the data). After a one-argument read past the end, 256
     *         minus the bits it went past (the negative count modulo 256, above
     *         64 for every overshoot of 1 to 191 bits), and the position moves
     *         back to the end; otherwise it moves by the count.
     */
    virtual uint8_t GetBits(uint8_t n, uint64_t* out);
    /**
     * @brief Appends the low n bits of a value.
     * @param n the field's width, 1 to 32; 33 to 57 put n - 32 zeros before the
     *        value.
     * @param value the field is its low n bits, bit n - 1 first.
     * @return the bits accepted: n, or the free bits of the cache when fewer
     *         (0 when it is full). Past the buffer's last byte, accepted bits are
     *         never stored (see The end of the data). 0, with nothing taken,
     *         after a Flush() that added fill bits.
     *
     * Runs the store step (threshold 57) first, then places the field below the
     * pending bits.
     */
    virtual uint8_t SetBits(uint8_t n, uint32_t value);
    /**
     * @brief The value GetBits(n) would return, without moving.
     * @param n the field's width, 1 to 64 (0: the window).
     * @return the next n bits, as GetBits(n). The read position does not move,
     *         but the load step may still load bytes (counter - 8 and position
     *         + 1 each), which GetCurrentPosition() shows.
     */
    virtual uint64_t ShowBits(uint8_t n);
    /**
     * @brief The field and count GetBits(n, out) would give, without moving.
     * @param n the field's width, 1 to 64.
     * @param out receives the field as GetBits(n, out) would; must not be null.
     * @return the count GetBits(n, out) would return.
     */
    virtual uint8_t ShowBits(uint8_t n, uint64_t* out);

    /**
     * @brief Reads a parameter code, as one GetBits(width + 1) per group would.
     * @param width the data bits of a group, 0 to 31 (7 on a byte boundary:
     *        unsigned LEB128).
     * @param count receives the number of groups (modulo 256) when not null.
     * @return the value; data bits past bit 31 are dropped. A width above 31
     *         reads nothing, stores a count of 0 and returns 0; a code cut by the
     *         end of the data moves to the end, stores 0 and returns 0.
     */
    virtual uint32_t GetParam(uint8_t width, uint8_t* count);
    /**
     * @brief Packs a number into the packed parameter code; touches no stream state.
     * @param width the data bits of a group, 0 to 7.
     * @param value in: the number; out: the packed word, or 0 when refused. Must
     *        not be null.
     * @return the number of groups, 1 to 4; 0 when refused: a width above 7,
     *         width 0 with a number other than 0, or a number of 2^(4 * width)
     *         or more. Width 0 with the number 0 gives 1 group and the word 0.
     */
    virtual uint8_t SetParam(uint8_t width, uint32_t* value);
    /**
     * @brief Reads a size code, as GetBits(1) then GetBits(7) per group would.
     * @param count receives the number of groups (modulo 256) when not null.
     * @return the value modulo 2^32; a code cut by the end of the data moves to
     *         the end, stores a count of 0 and returns 0.
     */
    virtual uint32_t DecodeSize(uint8_t* count);

    /**
     * @brief Bytes loaded (reading) or stored (writing) so far.
     * @return the low 32 bits of #m_bytePosition. While reading it runs up to 8
     *         bytes ahead of the read position and ShowBits() moves it too; after
     *         Flush() it is the number of bytes stored.
     */
    virtual uint32_t GetCurrentPosition();
    /**
     * @brief Bytes of which at least one bit was read.
     * @return 0 when nothing was loaded; else the low 32 bits of #m_bytePosition
     *         minus (64 - counter) / 8 (signed, truncated toward zero). While
     *         reading with the counter from 0 to 64 that is the bytes of which at
     *         least one bit was read. After a wide one-argument read that ended
     *         inside a byte not yet loaded (the counter 65 to 71, e.g.
     *         GetBits(64) from bit 3) it is one byte short. A host that needs
     *         the bytes touched takes (GetBitPosition() + 7) / 8, exact in
     *         every state.
     */
    virtual uint32_t GetNbOctetRead();
    /**
     * @brief Stores every pending bit: the store step with threshold 64.
     *
     * The last byte gets the last pending bits at its top and zeros below. With
     * room for all of them the cache ends 0 and the counter at 64 plus the fill
     * bits (64 to 71). A Flush that added fill bits ends the writing (every
     * SetBits() after it returns 0 and stores nothing); one that added none
     * leaves the stream writable. PadToByte() aligns without ending the writing.
     */
    virtual void Flush();
    /**
     * @brief Reads the bits up to the next byte boundary, through the virtual
     *        GetBits() for an object of a derived class.
     *
     * That is (8 - counter mod 8) mod 8 bits, for every counter; at a boundary
     * (the counter a multiple of 8, 0 included) it reads nothing.
     */
    virtual void AlignBytes();
    /** @brief The buffer's size. @return #m_totalSize. */
    virtual uint64_t GetTotalSize();

    /**
     * @name Where a reading stream stands
     * Inline, computed from the state alone: they change nothing and cost a few
     * instructions. They speak of a reading stream; on a writing one see
     * GetBitsWritten().
     *
     * Exact in every state the stream can tell apart. Past the end the counter
     * holds how far a one-argument GetBits() has gone beyond the data, up to 191
     * bits; a read that takes it 192 bits or more past the end wraps it round to
     * a state that looks like one inside the data (see The end of the data):
     * there GetBitPosition() is 256 bits short for each wrap, GetBitsLeft()
     * gives the 64 - counter bits the wrapped counter shows, and IsPastEnd()
     * gives false. Check IsPastEnd() before reading on from the end. Two
     * further states the counter cannot tell apart from others:
     * - a two-argument GetBits() after a read that ran past the end returns the
     *   overshoot's negative count (modulo 256, e.g. 248) and moves the read
     *   position back to the end: the queries then say "at the end", not past
     *   it;
     * - reads with a count above 64 (outside the design) may wrap the counter
     *   inside the data; the queries then tell nothing about the position.
     *
     * Exact for buffers below 2^61 bytes (every buffer an address space
     * holds); above, GetBitPosition() is modulo 2^64 and GetBitsLeft() stops at
     * 2^64 - 1.
     * @{
     */

    /**
     * @brief Bits read since the start of the data.
     * @return 8 * bytes loaded + counter - 64 (the counter taken as 128 to 255
     *         when it reads negative). Moves with every GetBits(), AlignBytes(),
     *         SkipBits() and code read by the bits they took, never with a
     *         ShowBits(); runs past 8 * GetTotalSize() after a read past the end.
     *         Use it, not GetNbOctetRead(), to know where a parser stands.
     */
    uint64_t GetBitPosition() const
    {
        const unsigned counter = static_cast<uint8_t>(m_bitCounter);  // negative: wrapped from 128 to 255
        return 8 * m_bytePosition + counter - 64;
    }
    /**
     * @brief Bits left before the end of the data.
     * @return 8 * GetTotalSize() - GetBitPosition(); 0 at the end and past it.
     *         A read of n bits with n up to this many gets data only.
     */
    uint64_t GetBitsLeft() const
    {
        if (m_bitCounter < 0)
            return 0;  // wrapped past 127: only a read beyond the end gets there
        const uint64_t bytesLeft = m_totalSize - m_bytePosition;
        if (bytesLeft > (UINT64_MAX - 64) / 8)
            return UINT64_MAX;
        const uint64_t ahead = 8 * bytesLeft + 64;  // bits after the cache's first bit
        const uint64_t counter = static_cast<uint64_t>(m_bitCounter);
        return ahead > counter ? ahead - counter : 0;
    }
    /**
     * @brief Whether a read has run past the end of the data.
     * @return true when GetBitPosition() is beyond 8 * GetTotalSize(): a
     *         one-argument GetBits() (or AlignBytes(), or SkipBits()) asked for
     *         more bits than were left, so the bits past the end came as zeros.
     *         The two-argument reads and the code reads never go past the end
     *         (they return a short count, or no code, instead), so a read that
     *         ends exactly at the end leaves it false.
     */
    bool IsPastEnd() const
    {
        if (m_bitCounter < 0)
            return true;  // wrapped past 127
        if (m_bitCounter <= 64)
            return false;
        // 1 to 63 bits beyond the cache: past the end unless bytes still hold them.
        const uint64_t beyond = static_cast<uint64_t>(m_bitCounter - 64);
        const uint64_t bytesLeft = m_totalSize - m_bytePosition;
        return bytesLeft < 8 && beyond > 8 * bytesLeft;
    }
    /**
     * @brief Moves the read position forward by n bits without reading them.
     * @param n the bits to pass over, any number (2^32 and more too); 0 does
     *        nothing.
     *
     * The same position, bits left and reads after it as n bits read with
     * GetBits() would give, at a cost that does not grow with n: within the
     * bits the cache holds only the counter moves, otherwise the cache is set up
     * from the buffer (at most 8 bytes, indexes below GetTotalSize() only). A
     * derived class's GetBits() is not called.
     *
     * Past the end: a skip of more bits than GetBitsLeft() leaves the stream
     * past the end (IsPastEnd() true, GetBitsLeft() 0, reads give zeros), the
     * position held at most 63 bits beyond the end so that a further 128 bits
     * of reads stay recognisably past it; GetBitPosition() then reports the end
     * plus the overshoot, up to 63. A stream already further past the end is
     * left as it is.
     */
    void SkipBits(uint64_t n)
    {
        if (n == 0)
            return;
        const uint64_t left = GetBitsLeft();
        if (m_bitCounter >= 0 && m_bitCounter <= 64 && n <= static_cast<uint64_t>(64 - m_bitCounter) &&
            n <= left) {
            m_bitCounter = static_cast<int8_t>(m_bitCounter + static_cast<int>(n));  // within the cache
            return;
        }
        const bool pastEnd = IsPastEnd() || n > left;
        uint64_t overshoot = 0;  // bits beyond the end, held up to 63
        uint64_t target = 0;     // the new position in bits, when inside the data
        if (pastEnd) {
            const uint64_t beyond = IsPastEnd() ? GetBitPosition() - 8 * m_totalSize : 0;
            if (beyond >= 63)
                return;  // already as far past the end as a skip goes
            const uint64_t more = IsPastEnd() ? n : n - left;
            overshoot = more < 63 - beyond ? beyond + more : 63;
        } else {
            target = GetBitPosition() + n;
        }
        // The state a read to there leaves after its load step: the cache holds the
        // (up to) 8 bytes before the byte position, the counter says how many of
        // its bits are behind the read position.
        uint64_t next = pastEnd ? m_totalSize : target / 8 + 8;
        if (next > m_totalSize)
            next = m_totalSize;
        uint64_t cache = 0;
        for (uint64_t at = next >= 8 ? next - 8 : 0; at < next; ++at)
            cache = (cache << 8) | m_buffer[static_cast<size_t>(at)];
        m_bitCache = cache;
        m_bytePosition = next;
        m_bitCounter = static_cast<int8_t>(pastEnd ? 64 + static_cast<int>(overshoot)
                                                   : static_cast<int>(target + 64 - 8 * next));
    }
    /** @} */

    /**
     * @name Writing in mid-output
     * Inline, over SetBits() (called through the virtual table, so a derived
     * class's SetBits() sees each field).
     * @{
     */

    /**
     * @brief Bits written so far on a writing stream, fill bits of Flush() not
     *        counted.
     * @return 8 * bytes stored + 64 - counter: every bit SetBits() accepted,
     *         those still in the cache (or kept there past the buffer's end)
     *         included. After Flush() that is 8 * GetCurrentPosition() less the
     *         zero bits it added.
     */
    uint64_t GetBitsWritten() const
    {
        return 8 * m_bytePosition + 64 - static_cast<uint64_t>(static_cast<int64_t>(m_bitCounter));
    }
    /**
     * @brief Appends the low n bits of a 64-bit value in one call.
     * @param n the field's width, 1 to 64; 0, or above 64, writes nothing and
     *        returns 0.
     * @param value the field is its low n bits, bit n - 1 first.
     * @return the bits accepted, as SetBits() counts them: n, or fewer when the
     *         cache had no room for all of them (see SetBits()).
     *
     * Up to 32 bits it is SetBits(n, value); wider fields take two SetBits()
     * calls, the top n - 32 bits first, the second only when the first took
     * all its bits.
     */
    uint8_t SetBits64(uint8_t n, uint64_t value) { return zvbufferstream_detail::setBits64(*this, n, value); }
    /**
     * @brief Appends zero bits up to the next byte boundary of the output, and
     *        leaves the stream writable.
     * @return the zero bits written, 0 to 7 (0 on a boundary), as SetBits()
     *         counts them.
     *
     * For a format that aligns a field in the middle of its output: after it,
     * GetBitsWritten() is a multiple of 8 and the next SetBits() starts a new
     * byte. Unlike Flush() it stores nothing by itself (the bytes reach the
     * buffer with the following SetBits() calls and the final Flush()), and the
     * stream stays writable. After a Flush() that added fill bits, which ends the
     * writing, it writes nothing and returns 0.
     */
    uint8_t PadToByte()
    {
        if (m_bitCounter < 0 || m_bitCounter > 64)
            return 0;  // a Flush that added fill bits ended the writing
        const uint8_t fill = static_cast<uint8_t>(m_bitCounter & 7);
        return fill != 0 ? SetBits(fill, 0) : 0;
    }
    /** @} */

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVbufferStreamSlowPaths;
    // The inline readers (ZVbitReader.h, ZVbitWriter.h) hold the state while they
    // borrow a stream.
    friend class ZVbitReader;
    friend class ZVbitWriter;

    int8_t m_bitCounter;      ///< The bit counter (see State).
    uint64_t m_bitCache;      ///< The 64-bit cache (see State).
    uint8_t* m_buffer;        ///< The caller's bytes.
    uint64_t m_totalSize;     ///< The bytes the stream may read or write.
    uint64_t m_bytePosition;  ///< The next byte to load or store (see State).
};

#endif
