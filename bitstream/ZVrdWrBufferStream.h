// ZVrdWrBufferStream: signed bit fields of 0 to 64 bits read and written in
// place in caller memory, a primary buffer optionally preceded by a leading
// segment whose unread bits come first.
//
// Contract
// ========
// Bit sequence. The stream's bits are the leading segment's bits from its
// position to its end, then the primary buffer's bits from its position to its
// end. Within a byte bits go from the most significant (bit index 7) to the
// least significant (bit index 0); bytes go in rising address order. The two
// buffers are never joined or copied: a field that runs out of the leading
// segment goes on at the primary buffer's byte 0, bit index 7.
//
// Positions. A position is (byte position, bit index), bit index 0..7 between
// calls (7 = most significant bit, the first one taken). A fresh position is
// (0, 7). Positions are not bounded by the sizes: SkipBits, Rewind and
// AlignBytes may carry a byte position to or past the end of its segment, or
// below its start, where the unsigned 64-bit byte position wraps modulo 2^64.
//
// Leading segment. It exists when the constructor got a non-null leading
// buffer (m_hasLeading). It is *active* while it exists and
// m_leadingBytePosition < m_leadingLength (unsigned comparison); otherwise it is
// *used up* and stays so until Reset. While it is active:
//   - transfers, SkipBits, Rewind and AlignBytes start from its position;
//   - the primary position is (0, 7) (asserted; only Reset re-activates the
//     segment, and Reset also puts the primary position back to (0, 7)).
// Bits left in the active leading segment:
//   R = (m_leadingLength - m_leadingBytePosition) * 8 - (7 - m_leadingBitIndex),
// evaluated exactly (never wrapped; see "Arithmetic" below).
// Every forward move that uses the segment up (GetBits, SetBits, SkipBits,
// AlignBytes) leaves the leading position at (m_leadingLength, 7). Rewind that
// goes below the segment's start leaves the wrapped position it computed.
//
// Ownership. Both buffers stay the caller's, who keeps m_size bytes of the
// primary buffer and m_leadingLength bytes of the leading segment valid for the
// stream's life. The stream reads and writes only the bytes holding a field
// admitted by a transfer: never a byte outside [0, m_size) or
// [0, m_leadingLength), and never a byte of the buffers outside the field's own
// bytes (the caller's memory may end right after the field). It never reads
// through the leading pointer when m_hasLeading is clear. The primary buffer
// may be null only with a size of 0. No operation allocates, caches, or calls
// the platform layer: every read sees the caller's bytes as they are at the
// call, and every write is in them when the call returns.
//
// Transfers (GetBits, ShowBits, SetBits), n bits:
//   Admission: refused (result 0) when any of these holds, with A the bits
//   left in the primary buffer, A = (m_size - m_bytePosition) * 8 -
//   (7 - m_bitIndex), and R as above (0 when the segment is not active):
//     1. n > 64;
//     2. m_bytePosition >= m_size;
//     3. n / 8 > m_size - m_bytePosition (the primary buffer must hold n / 8
//        whole bytes from its position even when the leading segment would
//        supply the bits: an empty primary buffer refuses every transfer);
//     4. n - R > A (as exact integers; n - R may be negative).
//   A refused transfer writes no byte, moves no position, changes no member
//   and leaves *value unwritten.
//   Admitted: the field's first bit is the most significant. Reads return it
//   right-aligned and sign-extended from its first bit; writes take the low n
//   bits of the value (bits n..63 ignored) and keep every bit outside the field.
//   The result is n; n = 0 is admitted exactly when test 2 passes, moves
//   nothing, and a read then writes 0 to *value (so a result of 0 alone does not
//   tell a refusal from an empty transfer).
//   GetBits and SetBits move past the field: into the leading segment's
//   position if the field ended inside it, else the leading segment is used up
//   (position (m_leadingLength, 7)) and the primary position moves past the
//   field's primary bits. A field ending exactly at the leading segment's end
//   leaves the primary at (0, 7). ShowBits changes no member.
//   Cost: a constant number of word operations per segment part (at most 9
//   bytes each, loaded and stored as 1-, 2-, 4- or 8-byte words that never
//   reach past the field's bytes), no loop over bits, no allocation, no
//   platform call. The common case (no active leading segment, 1..64 bits, at
//   least 9 bytes left in the primary buffer) takes no admission arithmetic.
//   Output pointers (*value, the GetCurrentPosition outputs) must be valid;
//   they are not tested.
//
// Positioning (never fails, tests no bound, changes no byte):
//   forward step of k in a segment: byte += k / 8; bit -= k % 8; below 0:
//     bit += 8, byte += 1.  Backward step: bit += k % 8; byte -= k / 8; at 8 or
//     more: bit -= 8, byte -= 1. Byte positions wrap modulo 2^64.
//
// Arithmetic. Every admission and R computation is evaluated as exact integer
// arithmetic without overflow, whatever the sizes and positions (sizes near
// 2^64 included); counts above 64 are refused before any shift. Where the
// plain 64-bit formulas above would overflow (sizes or remainders of 2^61 bytes
// or more), the exact value decides.
//
// Not thread-safe: one object is used by one thread at a time, and the
// caller's bytes are not guarded.
//
// Virtual slot order after ZVobject's: GetBits, SetBits, ShowBits, AlignBytes,
// GetTotalSize, SkipBits, Reset. Rewind and GetCurrentPosition are not virtual.
#ifndef ZVRDWRBUFFERSTREAM_H
#define ZVRDWRBUFFERSTREAM_H

#include <cstdint>

#include "ZVobject.h"

class ZV_EXPORT ZVrdWrBufferStream : public ZVobject {
public:
    // Primary buffer only: primary at (0, 7); no leading segment, its members
    // (0, 0) with length 0. Any arguments are accepted.
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size);
    // With a leading segment when leadingBuffer is not null: leading at (0, 7)
    // with the given length (active when it is above 0, used up when it is 0).
    // A null leadingBuffer builds exactly the two-argument stream, whatever
    // leadingLength says.
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size,
                       uint8_t* leadingBuffer, uint64_t leadingLength);
    // Leaves both buffers as they are.
    virtual ~ZVrdWrBufferStream();

    // Reads n (0..64) bits, sign-extended into *value, and moves past them.
    // Result n, or 0 when refused (then nothing changed and *value unwritten).
    virtual uint8_t  GetBits(uint8_t n, int64_t* value);
    // Writes the low n (0..64) bits of value, first bit = bit n - 1, and moves
    // past them. Result n, or 0 when refused (then no byte and no member changed).
    virtual uint8_t  SetBits(uint8_t n, int64_t value);
    // Reads like GetBits without moving: no member changes, also when the field
    // crosses from the leading segment into the primary buffer.
    virtual uint8_t  ShowBits(uint8_t n, int64_t* value);
    // In the active segment: off a byte boundary, to the next byte's bit 7;
    // on a boundary nothing. Aligning in the leading segment's last byte uses it
    // up.
    virtual void     AlignBytes();
    // m_size; the leading segment is not counted.
    virtual uint64_t GetTotalSize();
    // Moves forward n bits across both segments as reading them would, testing
    // no bound: n <= R stays in (or exactly uses up) the leading segment; n > R
    // uses it up and steps the primary position n - R bits.
    virtual void     SkipBits(uint32_t n);
    // Primary to (0, 7); with a leading segment, leading to (0, 7) too (active
    // again when its length is above 0). Without one the leading members stay.
    virtual void     Reset();
    // Backward step of n bits in the active segment only (the leading segment
    // while active, else the primary buffer), never crossing back from the
    // primary buffer into the leading segment. Below the start the byte
    // position wraps: in the primary buffer transfers then fail until a forward
    // move returns (SkipBits(n) restores it exactly); in the leading segment the
    // wrapped byte position, at least 2^64 - 2^29, uses the segment up for any
    // length up to that, and the stream goes on at the primary's (0, 7).
    void Rewind(uint32_t n);
    // The primary position; (0, 7) while the leading segment is active.
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex);
    // The primary position, then the leading position as stored ((0, 0) for a
    // stream without a leading segment).
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex,
                            uint64_t* leadingBytePosition, uint8_t* leadingBitIndex);

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVrdWrBufferStreamSlowPaths;

    int8_t m_bitIndex;               // primary: next bit of m_bytePosition, 0..7
    uint8_t* m_buffer;               // primary buffer, caller's memory
    uint64_t m_size;                 // primary buffer size in bytes
    uint64_t m_bytePosition;         // primary: byte holding the next bit
    uint8_t* m_leadingBuffer;        // leading segment, caller's; null if none
    bool m_hasLeading;               // a leading segment was given
    uint64_t m_leadingBytePosition;  // leading: byte holding the next bit
    int8_t m_leadingBitIndex;        // leading: next bit of that byte, 0..7
    uint64_t m_leadingLength;        // leading segment length in bytes
};

#endif
