#ifndef ZVRDWRBUFFERSTREAM_H
#define ZVRDWRBUFFERSTREAM_H

/**
 * @file
 * @brief ZVrdWrBufferStream: signed bit fields read and written in place.
 */

/**
 * @class ZVrdWrBufferStream
 * @brief Signed bit fields of 0 to 64 bits, read and written in place in the
 * caller's memory: a primary buffer, optionally preceded by a leading segment
 * whose unread bits come first.
 *
 * @par Bit order
 * The stream's bits are the leading segment's bits from its position to its
 * end, then the primary buffer's bits from its position to its end. Within a
 * byte, bits go from the most significant (bit index 7) to the least
 * significant (bit index 0); bytes go in rising address order. The two buffers
 * are never joined or copied: a field that runs out of the leading segment goes
 * on at the primary buffer's byte 0, bit index 7. A field's first bit is its
 * most significant.
 *
 * @par Positions
 * A position is a (byte position, bit index) pair, the bit index 0 to 7 between
 * calls (7 is a byte's most significant bit, the first one taken). A fresh
 * position is (0, 7). Positions are not bounded by the sizes: SkipBits(),
 * Rewind() and AlignBytes() may carry a byte position to or past the end of its
 * segment, or below its start, where the unsigned 64-bit byte position wraps
 * modulo 2^64. Moving forward by k bits in a segment: byte += k / 8,
 * bit -= k % 8, and below 0: bit += 8, byte += 1. Moving back: bit += k % 8,
 * byte -= k / 8, and at 8 or more: bit -= 8, byte -= 1. Positioning never
 * fails, tests no bound and changes no byte.
 *
 * @par The leading segment
 * It exists when the four-argument constructor got a non-null leading buffer.
 * It is *active* while it exists and its byte position is below its length
 * (unsigned comparison); otherwise it is *used up* and stays so until Reset().
 * While it is active, transfers, SkipBits(), Rewind() and AlignBytes() start
 * from its position, and the primary position is (0, 7). The bits left in the
 * active segment are
 * R = (leading length - leading byte position) * 8 - (7 - leading bit index),
 * evaluated exactly. Every forward move that uses the segment up (GetBits(),
 * SetBits(), SkipBits(), AlignBytes()) leaves its position at
 * (leading length, 7); a field ending exactly at the segment's end leaves the
 * primary position at (0, 7). A Rewind() that goes below the segment's start
 * leaves the wrapped position it computed.
 *
 * @par Transfers: admission
 * GetBits(), ShowBits() and SetBits() of n bits are refused, with the result 0,
 * when any of these holds (A is the bits left in the primary buffer,
 * A = (size - byte position) * 8 - (7 - bit index), and R is 0 when the leading
 * segment is not active):
 *  1. n > 64;
 *  2. the primary byte position is at or past its size;
 *  3. n / 8 > size - byte position: the primary buffer must hold n / 8 whole
 *     bytes from its position even when the leading segment would supply the
 *     bits, so an empty primary buffer refuses every transfer;
 *  4. n - R > A, as exact integers (n - R may be negative).
 *
 * A refused transfer writes no byte, moves no position, changes no member and
 * leaves the output value unwritten. An admitted transfer returns n. A transfer
 * of 0 bits is admitted exactly when test 2 passes, moves nothing, and a read
 * then stores 0: a result of 0 alone does not tell a refusal from an empty
 * transfer. Every admission is decided on exact integers whatever the sizes and
 * positions (sizes near 2^64 included), and counts above 64 are refused before
 * any shift.
 *
 * @par Transfers: the field
 * Reads return the field right-aligned and sign-extended from its first bit;
 * writes take the low n bits of the value (bits n to 63 ignored) and keep every
 * bit outside the field. GetBits() and SetBits() move past the field: into the
 * leading segment's position if the field ended inside it; else the leading
 * segment is used up and the primary position moves past the field's primary
 * bits. ShowBits() changes no member.
 *
 * @par Memory
 * Both buffers stay the caller's, who keeps the primary buffer's size bytes and
 * the leading segment's length bytes valid for the stream's life. The primary
 * buffer may be null only with a size of 0. The stream reads and writes only the
 * bytes holding a field admitted by a transfer: never a byte outside either
 * buffer, and never a byte of the buffers outside the field's own bytes (the
 * caller's memory may end right after the field). It never reads through the
 * leading pointer when there is no leading segment. No operation allocates,
 * caches or calls the platform layer: every read sees the caller's bytes as they
 * are at the call, and every write is in them when the call returns. A transfer
 * costs a constant number of word operations, with no loop over bits.
 *
 * @par Threads
 * Not thread-safe: one object is used by one thread at a time, and the caller's
 * bytes are not guarded.
 *
 * @par State
 * | member | holds |
 * |---|---|
 * | #m_buffer, #m_size | the primary buffer and its size in bytes |
 * | #m_bytePosition, #m_bitIndex | the primary position: the byte holding the next bit, and that bit (0 to 7) |
 * | #m_leadingBuffer, #m_hasLeading, #m_leadingLength | the leading segment (null, false and 0 without one) |
 * | #m_leadingBytePosition, #m_leadingBitIndex | the leading position ((0, 0) without a leading segment) |
 *
 * @par Slot order
 * The virtual slots after ZVobject's: GetBits(), SetBits(), ShowBits(),
 * AlignBytes(), GetTotalSize(), SkipBits(), Reset(). Rewind() and
 * GetCurrentPosition() are not virtual.
 */

#include <cstdint>

#include "ZVobject.h"

class ZV_EXPORT ZVrdWrBufferStream : public ZVobject {
public:
    /**
     * @brief A stream over a primary buffer only.
     * @param buffer the primary buffer; may be null when size is 0.
     * @param size its size in bytes.
     *
     * Any arguments are accepted. The primary position is (0, 7); there is no
     * leading segment (its members (0, 0), length 0).
     */
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size);
    /**
     * @brief A stream over a leading segment, then a primary buffer.
     * @param buffer the primary buffer; may be null when size is 0.
     * @param size its size in bytes.
     * @param leadingBuffer the leading segment, whose bits come first; null for
     *        none, which builds exactly the two-argument stream whatever
     *        leadingLength says.
     * @param leadingLength the leading segment's length in bytes.
     *
     * The primary position is (0, 7). With a leading buffer its position is
     * (0, 7) too, and the segment is active when its length is above 0, used up
     * when it is 0.
     */
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size,
                       uint8_t* leadingBuffer, uint64_t leadingLength);
    /** @brief Leaves both buffers as they are. */
    virtual ~ZVrdWrBufferStream();

    /**
     * @brief Reads a signed field and moves past it.
     * @param n the field's width, 0 to 64.
     * @param value receives the field, sign-extended from its first bit; must be
     *        valid (it is not tested).
     * @return n; 0 when refused (see the admission rules), with nothing changed
     *         and *value unwritten.
     */
    virtual uint8_t  GetBits(uint8_t n, int64_t* value);
    /**
     * @brief Writes the low n bits of a value in place and moves past them.
     * @param n the field's width, 0 to 64.
     * @param value the field is its low n bits, bit n - 1 first; bits n to 63
     *        are ignored.
     * @return n; 0 when refused, with no byte and no member changed.
     */
    virtual uint8_t  SetBits(uint8_t n, int64_t value);
    /**
     * @brief Reads a field like GetBits() without moving.
     * @param n the field's width, 0 to 64.
     * @param value receives the field, sign-extended; must be valid.
     * @return n; 0 when refused, with *value unwritten. No member changes, also
     *         when the field crosses from the leading segment into the primary
     *         buffer.
     */
    virtual uint8_t  ShowBits(uint8_t n, int64_t* value);
    /**
     * @brief Moves to the next byte boundary of the segment in use.
     *
     * Off a boundary, to the next byte's bit 7; on a boundary, nothing. Aligning
     * in the leading segment's last byte uses it up.
     */
    virtual void     AlignBytes();
    /** @brief The primary buffer's size in bytes; the leading segment is not counted. @return m_size. */
    virtual uint64_t GetTotalSize();
    /**
     * @brief Moves forward n bits across both segments as reading them would.
     * @param n the bits to skip; no bound is tested.
     *
     * With n <= R it stays in (or exactly uses up) the leading segment; with
     * n > R it uses the segment up and moves the primary position n - R bits.
     */
    virtual void     SkipBits(uint32_t n);
    /**
     * @brief Back to the start.
     *
     * The primary position goes to (0, 7); with a leading segment its position
     * goes to (0, 7) too, active again when its length is above 0. Without one
     * the leading members stay as they are.
     */
    virtual void     Reset();
    /**
     * @brief Moves back n bits in the segment in use.
     * @param n the bits to move back; no bound is tested.
     *
     * Moves in the leading segment while it is active, else in the primary
     * buffer, never crossing back from the primary buffer into the leading
     * segment (Reset() does). Below the start the byte position wraps: in the
     * primary buffer transfers then fail until a forward move returns
     * (SkipBits(n) restores it exactly); in the leading segment the wrapped byte
     * position, at least 2^64 - 2^29, uses the segment up for any length up to
     * that, and the stream goes on at the primary position (0, 7).
     */
    void Rewind(uint32_t n);
    /**
     * @brief The primary position.
     * @param bytePosition receives the byte holding the next bit; must be valid.
     * @param bitIndex receives that bit's index, 7 to 0; must be valid.
     *
     * (0, 7) while the leading segment is active.
     */
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex);
    /**
     * @brief The primary position, then the leading position as stored.
     * @param bytePosition receives the primary byte position; must be valid.
     * @param bitIndex receives the primary bit index; must be valid.
     * @param leadingBytePosition receives the leading byte position; must be valid.
     * @param leadingBitIndex receives the leading bit index; must be valid.
     *
     * The leading position is (0, 0) for a stream without a leading segment.
     */
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex,
                            uint64_t* leadingBytePosition, uint8_t* leadingBitIndex);

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVrdWrBufferStreamSlowPaths;

    int8_t m_bitIndex;               ///< Primary position: the next bit of #m_bytePosition, 0 to 7.
    uint8_t* m_buffer;               ///< The primary buffer, the caller's memory.
    uint64_t m_size;                 ///< The primary buffer's size in bytes.
    uint64_t m_bytePosition;         ///< Primary position: the byte holding the next bit.
    uint8_t* m_leadingBuffer;        ///< The leading segment, the caller's memory; null without one.
    bool m_hasLeading;               ///< A leading segment was given.
    uint64_t m_leadingBytePosition;  ///< Leading position: the byte holding the next bit.
    int8_t m_leadingBitIndex;        ///< Leading position: the next bit of that byte, 0 to 7.
    uint64_t m_leadingLength;        ///< The leading segment's length in bytes.
};

#endif
