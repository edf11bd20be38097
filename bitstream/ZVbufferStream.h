// ZVbufferStream: bit fields through a 64-bit cache over a caller's byte buffer.
//
// Contract
// ========
// Bit order: most significant bit first. The stream's first bit is the top bit of
// buffer[0]; bytes follow in rising address order. A field read is returned
// right-aligned, its first bit most significant. One object either reads or
// writes (the two uses read the one counter in opposite ways; never mix them),
// from byte 0, forward only. Starting over means a new object.
//
// State (protected, in this order):
//   m_bitCounter   int8_t. Reading: bits at the top of m_bitCache already consumed
//                  or holding no data. Writing: free bits at the bottom of
//                  m_bitCache. 64 = empty cache in both uses. Every change wraps
//                  modulo 256; every comparison reads it as signed 8-bit.
//   m_bitCache     the 64-bit cache.
//   m_buffer       the caller's bytes (may be null when m_totalSize is 0).
//   m_totalSize    bytes the stream may read or write: indexes 0 to m_totalSize-1.
//   m_bytePosition index of the next byte to load (reading) or store (writing);
//                  the number of bytes moved so far.
// Invariant relied on everywhere: m_bytePosition <= m_totalSize, because a byte
// is loaded or stored only while m_bytePosition < m_totalSize. The stream never
// reads or writes m_buffer at or past m_totalSize, never allocates, and calls no
// platform function.
//
// Reading. The cache holds the bytes loaded last, the latest in its low 8 bits;
// the unread bits are its low 64 - m_bitCounter bits. The read position in bits
// is 8 * m_bytePosition + m_bitCounter - 64; its offset in its byte is
// m_bitCounter mod 8.
//   Load step (first step of every GetBits/ShowBits): while m_bitCounter >= 8 and
//   m_bytePosition < m_totalSize, shift the cache left 8, put buffer[m_bytePosition]
//   in its low byte, m_bytePosition += 1, m_bitCounter -= 8. While bytes remain
//   the counter ends in [0, 7]; each byte is loaded once, at most 8 per call in
//   the design (counters up to 71). The implementation takes those bytes from one
//   8-byte load when 8 bytes remain; cache, counter and position are exactly the
//   byte loop's: the bytes after the ones due are read but not taken, so a change
//   the caller makes to them before they are due is seen.
//   Window (after the load step): the 64 bits that follow the read position.
//   With the counter from 0 to 63 these are the cache's 64 - counter unread bits
//   (m_bitCache << m_bitCounter) followed, in the one-argument reads only, by the
//   leading bits of the next byte not yet loaded (buffer[m_bytePosition], read
//   but not loaded: cache, counter and position do not change for it), and by
//   zeros past the end of the data. With the counter at 64 or more, or negative
//   (wrapped from 128 or more), the read position has passed every bit loaded
//   and the window is all zeros: a read never returns old cache bits.
//   Field value: the window shifted right by (64 - n) mod 64, i.e. its first n
//   bits right-aligned for n from 1 to 64; n = 0 gives the whole window.
//     - GetBits(n), ShowBits(n): exactly the next n bits of the data, for every n
//       from 1 to 64 at every offset, zeros only for bits past the end.
//     - GetBits(n, out), ShowBits(n, out): the first n of the bits the cache
//       holds, so with more than 64 - counter bits asked (n from 58 at an offset
//       above 64 - n, or near the end) the bits missing from the cache read as 0
//       and the count returned says how many were delivered.
//
// Writing. The pending bits (written, not stored) are the top 64 - m_bitCounter
// bits of the cache, earliest highest; every bit below them is 0. Bits written
// so far: 8 * m_bytePosition + 64 - m_bitCounter.
//   Store step (threshold 57 in SetBits, 64 in Flush): while m_bitCounter is below
//   the threshold and m_bytePosition < m_totalSize, store the cache's top byte at
//   buffer[m_bytePosition], m_bytePosition += 1, m_bitCounter += 8, cache <<= 8.
//   Bytes reach the buffer only there. In the common case (4 bytes stored
//   already, 4 of room left, at most 4 due) SetBits stores its 0 to 4 due bytes
//   with one 4-byte store that ends after them and rewrites the stored bytes just
//   before them with the values they hold at that moment: the buffer ends exactly
//   as after the byte loop (a byte the caller changed behind the position keeps
//   the caller's value), but no other thread may touch the last 4 bytes stored
//   while a SetBits runs.
//
// End of the data. Nothing reports an error; the end of the data is the only
// limit:
//   - A read asking for more bits than remain gets those bits, then zeros. The
//     two-argument forms return how many bits were there (down to 0) and move
//     only by that; with a counter above 64 that count is negative, returned
//     modulo 256, and brings the counter back to 64. GetBits(n) moves by n
//     always. Once the read position has passed the end (counter at 64 or more
//     with nothing to load, or wrapped negative) every read returns 0.
//   - Writing past the buffer: once its last byte is stored, further bits stay in
//     the cache and never reach the buffer. SetBits returns n while n bits of the
//     cache are free, then the number of free bits, then 0.
//
// Counts outside the design are never undefined behaviour: reads above 64 take
// their field with the right shift modulo 64 as above; SetBits masks its value to n bits and, when
// fewer than n bits are free, places the field's leading free-count bits and
// drops the rest; nothing ever shifts by 64 or more.
//
// Variable-length codes (read as through the one-argument GetBits, group by
// group):
//   Parameter code, group width w (0 to 31): groups of w + 1 bits, each a
//   continuation flag (top bit, 1 = another group follows) and w data bits; least
//   significant group first (group k holds value bits k*w to k*w + w - 1). With
//   w = 7 on a byte boundary it is unsigned LEB128.
//   Size code: 8-bit groups, flag then 7 data bits, most significant group first,
//   value = value * 128 + data modulo 2^32.
//   Packed parameter code (SetParam, w from 1 to 7): group k in bits 8k to 8k + 7
//   of a 32-bit word, data in its low w bits, the flag at bit w, bytes above the
//   last group 0; at most 4 groups, so the number must be below 2^(4w).
//   Group counts are stored modulo 256. The reads stop at the end of the data:
//   a group is read only when it lies whole inside the data; a code cut by the end
//   moves the read position to the end of the data (its complete groups and the
//   fewer-than-a-group bits after them are consumed), stores a count of 0 and
//   returns 0. A complete code always has a count of at least 1.
//   Who reads the groups: when the class's own one-argument GetBits is in force
//   (GetBits not overridden by a derived class), a code that ends within the 64
//   bits after the read position is taken from those bits at once, with the
//   value, count, counter, cache and position that the group-by-group reads
//   give; other codes, and every code when GetBits is overridden, are read with
//   one virtual GetBits call per group (DecodeSize: GetBits(1), then GetBits(7)).
//   An override therefore sees every group, as before.
//
// Threads: none taken. One thread uses an object at a time; only the inherited
// reference count is guarded. A change the caller makes to a byte already loaded
// is not seen; the byte a one-argument read takes its last bits from without
// loading it is read again when it is loaded.
#ifndef ZVBUFFERSTREAM_H
#define ZVBUFFERSTREAM_H

#include <cstdint>
#include <type_traits>

#include "ZVobject.h"

class ZV_EXPORT ZVbufferStream : public ZVobject {
public:
    // Empty cache (counter 64, cache 0), position 0. Checks nothing; the caller
    // keeps buffer[0, totalSize) valid (and writable to write) for the stream's life.
    ZVbufferStream(uint8_t* buffer, uint64_t totalSize);
    // The same stream over constant bytes, for reading only (inline, nothing
    // exported): SetBits and Flush must not be called on it, since they store
    // into the buffer. A call with nullptr (or 0) keeps meaning the form above.
    template <typename Byte, typename std::enable_if<std::is_same<Byte, uint8_t>::value, int>::type = 0>
    ZVbufferStream(const Byte* buffer, uint64_t totalSize)
        : ZVbufferStream(const_cast<uint8_t*>(buffer), totalSize)
    {
    }
    // Stores nothing: bits not yet stored by a store step are lost.
    virtual ~ZVbufferStream();

    // Load step, then the next n bits of the data (n from 1 to 64, exact at every
    // offset; 0 reads the 64-bit window without moving); counter += n. Bits past
    // the end of the data read as 0.
    virtual uint64_t GetBits(uint8_t n);
    // Load step, then the first n of the bits the cache holds (missing ones as 0),
    // moving only by the count returned: n, or 64 - counter when that is smaller
    // (0 at the end; modulo 256 when negative). Stores the field in *out on every
    // call; out must not be null.
    virtual uint8_t GetBits(uint8_t n, uint64_t* out);
    // Store step (threshold 57), then places the low n bits of value below the
    // pending bits (n from 1 to 32; 33 to 57 put n - 32 zeros before the value).
    // Returns the bits accepted: n, or the free bits when fewer (0 when full).
    virtual uint8_t SetBits(uint8_t n, uint32_t value);
    // Load step and the value GetBits(n) would return; the read position does not
    // move (the load step may still load bytes: counter -8 and position +1 each).
    virtual uint64_t ShowBits(uint8_t n);
    // As ShowBits(n), storing the field in *out (out not null); returns the count
    // GetBits(n, out) would return.
    virtual uint8_t ShowBits(uint8_t n, uint64_t* out);

    // Reads a parameter code of group width `width`, as one GetBits(width + 1) per
    // group (an override of GetBits gets those calls; see Variable-length codes);
    // stores the number of groups in *count when count is not null.
    // Data bits past bit 31 of the value are dropped. A width above 31 reads
    // nothing, stores 0 and returns 0. Cut by the end: see Variable-length codes.
    virtual uint32_t GetParam(uint8_t width, uint8_t* count);
    // Packs *value into the packed parameter code of width `width`; returns the
    // number of groups (1 to 4). Refused (*value set to 0, returns 0): width above
    // 7, width 0 with a number other than 0, a number of 2^(4 * width) or more.
    // Width 0 with 0 gives 1 group and word 0. Touches no stream state; value must
    // not be null.
    virtual uint8_t SetParam(uint8_t width, uint32_t* value);
    // Reads a size code, as GetBits(1) then GetBits(7) per group (an override of
    // GetBits gets those calls); stores the number of groups in *count when count
    // is not null. Cut by the end: see above.
    virtual uint32_t DecodeSize(uint8_t* count);

    // Low 32 bits of m_bytePosition: bytes loaded (reading; up to 8 ahead of the
    // read position, moved by ShowBits too) or stored (writing).
    virtual uint32_t GetCurrentPosition();
    // 0 when nothing was loaded, else low 32 bits of m_bytePosition minus
    // (64 - counter) / 8 (signed, truncated toward zero): while reading with a
    // counter in [0, 64], the bytes of which at least one bit was read.
    virtual uint32_t GetNbOctetRead();
    // Store step with threshold 64: the last byte gets the last pending bits at its
    // top and zeros below. With room for all of them the cache ends 0 and the
    // counter at 64 plus the fill bits (64 to 71). A Flush that added fill bits
    // ends the writing; one that added none leaves the stream writable.
    virtual void Flush();
    // Reads the bits up to the next byte boundary as GetBits((8 - counter mod 8)
    // mod 8) would, for every counter, through the virtual GetBits when a derived
    // class overrides it. At a boundary (counter a multiple of 8, 0 included) it
    // reads nothing.
    virtual void AlignBytes();
    // m_totalSize.
    virtual uint64_t GetTotalSize();

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVbufferStreamSlowPaths;

    int8_t m_bitCounter;
    uint64_t m_bitCache;
    uint8_t* m_buffer;
    uint64_t m_totalSize;
    uint64_t m_bytePosition;
};

#endif
