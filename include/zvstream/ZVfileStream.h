#ifndef ZVFILESTREAM_H
#define ZVFILESTREAM_H

/**
 * @file
 * @brief ZVfileStream: a file read through the platform layer and one cache window.
 */

/**
 * @class ZVfileStream
 * @brief A file read through the platform layer and one cache window: integers
 * of 1 to 8 bytes in either byte order, zero-terminated strings, blocks,
 * positioning, and clones that share the file handle across threads.
 *
 * @par Results
 * The integer reads return the number of bytes read: n on success, 0 when they
 * cannot read (never a status). Every other method returns a ZVresult:
 * ZVresultOk on success, ZVresultError for an argument or a state the method
 * refuses, or the status of the platform call that failed
 * (see zvplatform.h).
 *
 * @par Integer reads
 * GetInt64(), GetInt32(), GetInt24(), GetInt16() and GetInt8() read the next
 * n = 8, 4, 3, 2 or 1 bytes as an unsigned number in the stream's byte order
 * (GetInt24(): the high byte of the result is 0), return n and advance the
 * position by n. They return 0 and leave the output untouched when the byte
 * order is not ZVfileStreamBigEndian or ZVfileStreamLittleEndian (nothing else
 * happens), when the stream has no cache or one smaller than n, or when fewer
 * than n bytes are left or a refill fails (UpdateCache()'s state then applies).
 * Bytes served from the window make no platform call. Signed reads and reads in
 * a byte order named per call (GetSInt32(), GetInt32LE(), ...) are inline over
 * these.
 *
 * An open stores any byte order and succeeds: with a value other than the two
 * named ones every integer read (signed and named-order ones included) returns
 * 0, while GetString(), the block reads and positioning work. A host that takes
 * the order from its input checks it before the open.
 *
 * A null output pointer is refused: the read returns 0 and reads nothing (no
 * refill, the position kept). Refused rather than left as a precondition, so
 * that a host's slip becomes a failed read, which every caller already handles,
 * instead of a write through null in a build without checks; the cost is one
 * compare and a branch never taken on the fast path, which stays without a
 * stack frame.
 *
 * @par The end of the data
 * No read reports more bytes than the file has, and no read touches a missing
 * cache. Bytes that the platform delivers together with the end of the file
 * count: a read that they complete succeeds, and otherwise they stay unread in
 * the window for a later, smaller read. A platform read reporting success with
 * no byte is taken as the end of the file, so no read waits on a read that
 * makes no progress. EndOfFile() says whether the stream stands at the end.
 *
 * @par Handles that cannot seek
 * Pipes, FIFOs, character devices and cookie tables without a seek callback
 * (see zvplatform.h) are read forward through every read: each refill and
 * block read seeks to where the handle already stands, and when a refill or
 * GetBytes() starts with unread bytes in the window (which such a handle cannot
 * give again), those bytes are used and the reads go on after them. SetPos()
 * elsewhere, GotoEnd() and a ReadOffset() away from the stream position fail
 * with ZVresultNotSeekable there and change nothing, so the window's bytes stay
 * readable; Skip() moves forward by reading, and SetCacheSize() refuses a cache
 * too small for the window's unread bytes. Such a handle has no size
 * (GetSize() gives ZVresultNotSeekable). Regular files whose filesystem reports
 * no true size (procfs, sysfs) open without a size and are read to the end
 * their reads find. Read either kind to its end in blocks with ReadUpTo().
 *
 * @par Threads and the handle's lock
 * One stream object is used by one thread at a time; a stream and its clones
 * (which share the handle) may each run in their own thread. Every platform
 * call that depends on or moves the handle's position (the seek and reads of a
 * refill or of GetBytes(), the seek of SetPos() outside the window, the seek
 * and position query of GotoEnd(), the position query, seek and end test of
 * EndOfFile() on a stream of unknown size) runs between ZVLockFile() and
 * ZVUnLockFile() of the handle, and the unlock follows on every path. So no
 * stream moves a shared handle between another stream's seek and read. A
 * refill is one lock, one seek to the stream position, reads of up to the
 * cache's size into the cache (more than one only when the platform delivers
 * fewer bytes than the request needs) and one unlock.
 *
 * @par Ownership
 * The stream owns its cache (ZVMalloc(), ZVFree()) and, when OpenFile() or
 * OpenFileCookie() opened it, the handle, closed once, by the destructor.
 * Clones and OpenExternalFile() streams never close their handle: the owning
 * stream must outlive its clones.
 *
 * @par State
 * | member | holds |
 * |---|---|
 * | #m_file, #m_ownsFile | the platform handle (null when not open), and whether this stream closes it |
 * | #m_cache, #m_cacheSize | the cache buffer and its capacity; the cache is null exactly when the capacity is 0 |
 * | #m_cachePosition, #m_cacheFill | the window: the file bytes [position, position + fill), held in m_cache[0, fill) |
 * | #m_cacheIndex | the next byte of the window a read returns |
 * | #m_fileSize | the file size the platform gave at the open; 0: unknown |
 * | #m_endianess | the byte order of the integer reads; 0 until opened |
 * | #m_endOfFile | the end was met; EndOfFile() recomputes it for the stream's own position |
 *
 * The stream position, the file offset of the next byte a cached read returns,
 * is m_cachePosition + m_cacheIndex (64-bit). Always m_cacheIndex <=
 * m_cacheFill <= m_cacheSize. The window is empty when fill and index are both
 * 0; m_cachePosition is then the stream position. UpdateCache(n) succeeds
 * only with at least n bytes between m_cacheIndex and m_cacheFill, so no cached
 * read ever reports more bytes than the window holds.
 */

#include <cstdint>
#include <type_traits>

#include "ZVobject.h"
#include "zvplatform.h"

/**
 * @brief The byte order of a file stream's integer reads.
 *
 * A stream holds 0 until opened; an open stores any value, and with a value
 * other than these two every integer read fails.
 */
enum ZVfileStreamEndianess : uint32_t {
    ZVfileStreamBigEndian = 1,    ///< Most significant byte first.
    ZVfileStreamLittleEndian = 2  ///< Least significant byte first.
};

class ZV_EXPORT ZVfileStream : public ZVobject {
public:
    /** @brief A stream that is not open: no handle, no cache, position 0, file size 0, byte order 0. */
    ZVfileStream();
    /** @brief Closes the handle if this stream owns it, then frees the cache. */
    virtual ~ZVfileStream();

    /**
     * @brief A new stream over the same handle, for another thread.
     * @return a stream at this stream's position, with an empty cache of the
     *         same capacity (none if that allocation fails or this stream has
     *         none), the same file size, byte order and end flag, not owning the
     *         handle; null when the object cannot be allocated. This stream is
     *         not changed. It must outlive the clone.
     *
     * Over a handle that cannot seek, a clone reads only while its position is
     * where the handle stands: clone such a stream only to read on from there.
     */
    virtual ZVfileStream* Clone();

    /**
     * @brief Replaces the cache, or asks whether there is one.
     * @param size 0: a query that changes nothing; above 0: the new capacity.
     * @return for 0, ZVresultOk with a cache, else ZVresultError. Above 0:
     *         ZVresultOk, the window's unread bytes moved into the new cache (as
     *         many as fit, the rest read again later; the window then starts at
     *         the stream position) and the old cache freed; the position is
     *         kept. ZVresultError, nothing changed, when more unread bytes are
     *         in the window than size holds and the handle cannot go back to
     *         them (a pipe: they exist nowhere else). ZVresultError when the
     *         allocation fails, leaving the stream without a cache (and without
     *         the unread bytes, read again from the file when it can seek):
     *         cached reads then fail, GetBytes() and positioning still work.
     *
     * A stream without a cache (none given, or a failed allocation) supports
     * only GetBytes(), ReadUpTo(), Skip() and positioning; the integer reads,
     * GetString(), Peek() and ReadOffset() then fail.
     */
    virtual ZVresult SetCacheSize(uint32_t size);

    /**
     * @brief Opens a file by name; the stream owns the handle.
     * @param name the zero-terminated name.
     * @param cacheSize the cache's capacity; 0 keeps the cache the stream had.
     * @param order the byte order of the integer reads, stored unchecked: with a
     *        value other than the two the open succeeds and every integer read
     *        then returns 0.
     * @return ZVresultOk: position 0, and with cacheSize above 0 a new cache of
     *         that size (the stream goes on without one if that allocation
     *         fails). ZVresultError, nothing changed: the stream already has a
     *         handle (errno EBUSY, no platform call), or the open failed, with
     *         errno holding the system's reason as fopen leaves it (ENOENT,
     *         EACCES, EISDIR, ...; EINVAL for a null name).
     *
     * ZVOpenFile() (mode 0), then the size of the handle it gave
     * (ZVSizeOfOpenFile()), so a file replaced under the name meanwhile is
     * sized as the one opened. An unknown size is not a failure: the size is
     * then 0 (pipes, devices, procfs and sysfs files). A FIFO without a writer
     * opens at once and reads as ended.
     */
    virtual ZVresult OpenFile(const uint8_t* name, uint32_t cacheSize, ZVfileStreamEndianess order);
    /**
     * @brief OpenFile() with the name as a C string.
     * @param name the zero-terminated name.
     * @param cacheSize the cache's capacity; 0 keeps the cache the stream had.
     * @param order the byte order of the integer reads, stored unchecked: with a
     *        value other than the two the open succeeds and every integer read
     *        then returns 0.
     * @return as OpenFile(const uint8_t*, uint32_t, ZVfileStreamEndianess).
     *
     * Inline, nothing exported; a call with nullptr keeps meaning the form
     * above. A class that overrides OpenFile() brings this one back with
     * `using ZVfileStream::OpenFile;`.
     */
    template <typename Char, typename std::enable_if<std::is_same<Char, char>::value, int>::type = 0>
    ZVresult OpenFile(const Char* name, uint32_t cacheSize, ZVfileStreamEndianess order)
    {
        return OpenFile(reinterpret_cast<const uint8_t*>(name), cacheSize, order);
    }
    /**
     * @brief Opens over a handle the caller keeps open while the stream lives
     * and closes afterwards; the stream never closes it.
     * @param file the handle, for instance another stream's (GetFileDescriptor()).
     * @param cacheSize the cache's capacity; 0 keeps the cache the stream had.
     * @param order the byte order of the integer reads, stored unchecked: with a
     *        value other than the two the open succeeds and every integer read
     *        then returns 0.
     * @return ZVresultOk as OpenFile(); ZVresultError, nothing changed, for a
     *         null handle (errno EINVAL) or a stream that already has a handle
     *         (errno EBUSY).
     */
    virtual ZVresult OpenExternalFile(_ZVfile* file, uint32_t cacheSize, ZVfileStreamEndianess order);
    /**
     * @brief Opens over the caller's callbacks (ZVOpenFileCookie(), mode 0); the stream owns the handle.
     * @param cookie passed to every callback; must live until the stream is deleted.
     * @param cacheSize the cache's capacity; 0 keeps the cache the stream had.
     * @param order the byte order of the integer reads, stored unchecked: with a
     *        value other than the two the open succeeds and every integer read
     *        then returns 0.
     * @param ops the callbacks (see ZVFileOps), copied at once.
     * @return ZVresultOk as OpenFile(), the size asked last (unknown without a
     *         seek callback); ZVresultError, nothing changed, when the platform
     *         gives no handle (errno from the platform) or the stream already
     *         has one (errno EBUSY).
     */
    virtual ZVresult OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order,
                                    ZVFileOps* ops);
    /**
     * @brief OpenFileCookie() over a constant table, which is only read (the platform copies it).
     * @param cookie passed to every callback; must live until the stream is deleted.
     * @param cacheSize the cache's capacity; 0 keeps the cache the stream had.
     * @param order the byte order of the integer reads, stored unchecked: with a
     *        value other than the two the open succeeds and every integer read
     *        then returns 0.
     * @param ops the callbacks.
     * @return as OpenFileCookie(void*, uint32_t, ZVfileStreamEndianess, ZVFileOps*).
     *
     * Inline, nothing exported; a call with nullptr keeps meaning the form above.
     */
    template <typename Ops, typename std::enable_if<std::is_same<Ops, ZVFileOps>::value, int>::type = 0>
    ZVresult OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order, const Ops* ops)
    {
        return OpenFileCookie(cookie, cacheSize, order, const_cast<ZVFileOps*>(ops));
    }

    /** @brief The stream position; no platform call. @return the file offset of the next byte a read returns. */
    virtual uint64_t GetPos();
    /**
     * @brief Moves the stream position.
     * @param position any 64-bit file offset; a later read reports what the
     *        file has there.
     * @return inside the window: ZVresultOk, no platform call. Elsewhere: the
     *         status of a locked seek to position; the stream is at position
     *         with an empty window whatever the seek gave, except for
     *         ZVresultNotSeekable (a handle that cannot go there: a pipe, or
     *         before the start), which changes nothing.
     */
    virtual ZVresult SetPos(uint64_t position);
    /**
     * @brief Moves to the end of the file.
     * @return ZVresultOk: the stream is at the end (the file length) with an
     *         empty window, the end flag set. When the locked seek to the end
     *         or the position query fails: its status, and the stream is at
     *         position 0; except ZVresultNotSeekable (a handle that cannot seek,
     *         and a procfs or sysfs file, which has no known end), which changes
     *         nothing.
     */
    virtual ZVresult GotoEnd();

    /**
     * @brief Reads the next 8 bytes as a number in the stream's byte order.
     * @param out receives the number; untouched on failure; null reads nothing.
     * @return 8, the position advanced by 8; 0 when it cannot read (see Integer reads).
     */
    virtual uint32_t GetInt64(uint64_t* out);
    /**
     * @brief Reads the next 4 bytes as a number in the stream's byte order.
     * @param out receives the number; untouched on failure; null reads nothing.
     * @return 4, the position advanced by 4; 0 when it cannot read (see Integer reads).
     */
    virtual uint32_t GetInt32(uint32_t* out);
    /**
     * @brief Reads the next 3 bytes as a number in the stream's byte order.
     * @param out receives the number, its high byte 0; untouched on failure; null reads nothing.
     * @return 3, the position advanced by 3; 0 when it cannot read (see Integer reads).
     */
    virtual uint32_t GetInt24(uint32_t* out);
    /**
     * @brief Reads the next 2 bytes as a number in the stream's byte order.
     * @param out receives the number; untouched on failure; null reads nothing.
     * @return 2, the position advanced by 2; 0 when it cannot read (see Integer reads).
     */
    virtual uint32_t GetInt16(uint16_t* out);
    /**
     * @brief Reads the next byte.
     * @param out receives it; untouched on failure; null reads nothing.
     * @return 1, the position advanced by 1; 0 when it cannot read (see Integer reads).
     */
    virtual uint32_t GetInt8(uint8_t* out);

    /**
     * @brief Copies the bytes up to and including the next zero byte.
     * @param buffer where the string goes; may be null only with a capacity of 0.
     * @param length on entry the capacity of buffer in bytes, on return the
     *        bytes stored; must not be null.
     * @return ZVresultOk: the string and its zero are stored, *length counts the
     *         zero (an empty string gives 1). ZVresultNoTerminator, no zero
     *         added, the stream after the stored bytes: when the buffer filled
     *         first, *length is the capacity and the next call goes on with the
     *         same string (a capacity of 0 reads nothing); when the file ended
     *         or a refill failed, *length is the bytes stored (0 at the end of
     *         the file, buffer untouched). ZVresultError, nothing read or
     *         stored, for a null length or a null buffer with a capacity above 0.
     *
     * Independent of the byte order; a string may span any number of refills.
     * Needs a cache of at least 1 byte: a stream that cannot read (no cache, a
     * failed refill, the end) gives ZVresultNoTerminator with *length the bytes
     * stored, not ZVresultError; ask EndOfFile() which it was.
     */
    virtual ZVresult GetString(char* buffer, uint32_t* length);

    /**
     * @brief Reads a block at the stream position straight into the caller's buffer, under one lock.
     * @param count the bytes to read; 0 seeks only and returns the seek's status.
     * @param buffer where they go.
     * @return ZVresultOk: the position advanced by count, the window empty.
     *         Otherwise the seek's or read's status, or ZVresultEndOfFile when
     *         the file ends first (which also sets the end flag): the position
     *         is as before, the window empty, and buffer holds an unreported
     *         number of bytes.
     *
     * The window's bytes are dropped, not copied, and the window is left
     * empty, so each call is at least one platform read: for large blocks. Read
     * small blocks with ReadUpTo() or Peek(), which serve them from the window.
     * Works without a cache. On a handle that cannot seek back, the window's
     * unread bytes come first and the rest from the handle; a count the window
     * holds whole is served from it alone, and the window keeps its further
     * bytes.
     */
    virtual ZVresult GetBytes(uint32_t count, uint8_t* buffer);

    /**
     * @brief Reads a range at a file offset through the cache.
     * @param offset the file offset, below 4 GiB (ReadOffset64() takes any).
     * @param count the bytes to read; 0 only positions (SetPos()).
     * @param buffer where they go.
     * @return ZVresultOk: the position is offset + count. A failed refill
     *         returns its status with the bytes copied before in the buffer and
     *         the position after them. ZVresultError at once, nothing changed,
     *         when count is above 0 and there is no cache. ZVresultNotSeekable,
     *         nothing changed, when the handle cannot go to offset (a pipe).
     *
     * The part in the window is copied, the rest read in chunks of at most the
     * cache's capacity, one refill each.
     */
    virtual ZVresult ReadOffset(uint32_t offset, uint32_t count, uint8_t* buffer);

    /**
     * @brief Not offered.
     * @param out left untouched.
     * @return ZVresultError.
     */
    virtual ZVresult GetFinalBytes(uint8_t** out);

    /**
     * @brief Whether the stream position is at or past the end of the file.
     * @return nonzero at or past the end, 0 otherwise (also stored as the end
     *         flag); 0 while the window holds unread bytes.
     *
     * With a known size it compares the position with it (no platform call);
     * with an unknown size it asks ZVEndOfFile() under the lock, after moving the
     * handle to the stream position when another stream left it elsewhere (a
     * handle that cannot tell its size then answers only whether a read has
     * found the end since its last seek).
     */
    virtual uint8_t  EndOfFile();

    /**
     * @brief The stream's platform handle, for OpenExternalFile() of another stream.
     * @param out receives the handle (null when not open).
     * @return ZVresultOk.
     */
    virtual ZVresult GetFileDescriptor(_ZVfile** out);

    /**
     * @brief Whether a file offset lies in the window.
     * @param position the file offset.
     * @return true when it does; an empty window holds none.
     */
    bool     Hit(uint64_t position);
    /**
     * @brief Makes count bytes available at the window's index.
     * @param count the bytes needed.
     * @return ZVresultOk at once when the window holds them. ZVresultError,
     *         nothing changed, when count exceeds the cache's capacity (no
     *         cache, or one too small). Otherwise the window moves to the stream
     *         position and is refilled under the lock, reading until count bytes
     *         are in: ZVresultOk (also when the read that completed them
     *         reported the end, which sets the end flag). Else the failing
     *         status, the window at the stream position holding what did arrive
     *         (index 0, nothing consumed), and for ZVresultEndOfFile the end flag
     *         set. On a handle that cannot seek back, the unread bytes stay at
     *         the window's start and the reads go on after them.
     */
    ZVresult UpdateCache(uint32_t count);

    /**
     * @name Sizes, block reads and skips
     * Non-virtual additions: a class derived from ZVfileStream inherits them as
     * they are. Each needs an open stream; each returns ZVresultError, nothing
     * changed, for a null pointer it needs or a stream that is not open.
     * @{
     */

    /**
     * @brief The size of the file, when it has one.
     * @param size receives the size; untouched unless ZVresultOk.
     * @return ZVresultOk with the size the open found (no platform call), or,
     *         when the open found none, the size the platform gives now, asked
     *         under the handle's lock (an empty regular file: 0).
     *         ZVresultNotSeekable when the file has no size: a pipe, a FIFO, a
     *         device, a cookie table without a seek callback, a procfs or sysfs
     *         file (read those to their end with ReadUpTo()). ZVresultError for
     *         a null size or a stream that is not open.
     */
    ZVresult GetSize(uint64_t* size);

    /**
     * @brief Reads up to count bytes at the stream position and says how many came.
     * @param count the bytes wanted.
     * @param buffer where they go; may be null only with a count of 0.
     * @param got receives the bytes stored in buffer (0 to count); must not be null.
     * @return ZVresultOk: all count bytes came. ZVresultEndOfFile: the file ended
     *         first, *got is what it held (0 at the end), the end flag set. Any
     *         other status: a seek or read failed, *got is what came before.
     *         In every case the position advanced by *got (bytes a pipe gave
     *         are never given back). ZVresultError, *got untouched, for a null
     *         got or a null buffer with a count above 0.
     *
     * The window's unread bytes come first. A rest smaller than the cache is
     * served through the window (one refill reads up to the cache's size, so a
     * run of small reads costs one platform read per cache capacity); a larger
     * rest, or any rest on a stream without a cache, is read straight into
     * buffer under one lock. It waits for more only while fewer than count bytes
     * have come and the file has not ended: the loop that reads a pipe or a
     * procfs file to its end is
     * `while (s->ReadUpTo(n, buf, &got) == ZVresultOk) use(buf, got);`
     * then `use(buf, got)` once more, and a status other than ZVresultEndOfFile
     * is a failure. Unlike GetBytes(), it never drops the window.
     */
    ZVresult ReadUpTo(uint32_t count, uint8_t* buffer, uint32_t* got);

    /**
     * @brief Copies the next bytes without moving the stream position.
     * @param count the bytes wanted, at most the cache's capacity.
     * @param buffer where they go; may be null only with a count of 0.
     * @param got receives the bytes stored in buffer; must not be null.
     * @return ZVresultOk: count bytes copied. ZVresultEndOfFile: the file holds
     *         fewer, *got is how many it does (the end flag set). Another
     *         status: a refill failed, *got the bytes that did arrive.
     *         ZVresultError, *got 0 and nothing read, when count exceeds the
     *         cache's capacity (no cache, or a smaller one); ZVresultError,
     *         *got untouched, for a null got or a null buffer with a count
     *         above 0.
     *
     * Served from the window, refilled at the stream position when it holds
     * fewer than count bytes; the bytes stay in the window for the next read,
     * on a pipe too.
     */
    ZVresult Peek(uint32_t count, uint8_t* buffer, uint32_t* got);

    /**
     * @brief Moves the stream position count bytes forward.
     * @param count the bytes to pass over.
     * @return ZVresultOk: the position advanced by count. Inside the window: no
     *         platform call. On a handle that can seek, SetPos() to the target;
     *         when the open found a size and the target lies beyond it, the
     *         stream moves to that size instead and returns ZVresultEndOfFile
     *         with the end flag set. On a handle that cannot seek (a pipe), the
     *         bytes are read and dropped through the cache (or a small buffer on
     *         the stack without one): ZVresultEndOfFile when the data ends
     *         first, the position then at the end; another failure's status,
     *         the position after the bytes passed. ZVresultError, nothing
     *         changed, when the target overflows 64 bits or the stream is not
     *         open.
     *
     * Without a size (procfs, sysfs) a seekable stream moves to the target, as
     * SetPos() does, and a later read reports what the file has there.
     */
    ZVresult Skip(uint64_t count);

    /**
     * @brief ReadOffset() at any 64-bit file offset.
     * @param offset the file offset.
     * @param count the bytes to read; 0 only positions (SetPos()).
     * @param buffer where they go.
     * @return as ReadOffset(); on a handle that cannot seek, an offset other than
     *         the stream position gives ZVresultNotSeekable with nothing changed.
     */
    ZVresult ReadOffset64(uint64_t offset, uint32_t count, uint8_t* buffer);

    /** @} */

    /**
     * @name Signed reads, and reads in a byte order named per call
     * Inline, nothing exported, and not overloads of the integer reads (a host's
     * `&ZVfileStream::GetInt16` keeps naming one function). Each is the
     * matching integer read of the stream's byte order (a virtual call; see
     * Integer reads), its bytes reversed when the order its name gives (BE: big
     * endian, LE: little endian) differs from the stream's. So each needs a
     * stream opened with a valid byte order, whichever order it names: on a
     * stream opened with an invalid one it returns 0 like every integer read.
     * The signed reads (GetSInt...) give the two's-complement value of the same
     * bytes (GetSInt24(): bit 23 extended). Each returns the width read, or 0
     * with *out untouched and the position kept; a null out reads nothing.
     * @{
     */

    /** @brief GetInt16() big-endian. @param out the value. @return 2, or 0. */
    uint32_t GetInt16BE(uint16_t* out) { return readInOrder<2>(&ZVfileStream::GetInt16, out, ZVfileStreamBigEndian); }
    /** @brief GetInt16() little-endian. @param out the value. @return 2, or 0. */
    uint32_t GetInt16LE(uint16_t* out) { return readInOrder<2>(&ZVfileStream::GetInt16, out, ZVfileStreamLittleEndian); }
    /** @brief GetInt24() big-endian. @param out the value, high byte 0. @return 3, or 0. */
    uint32_t GetInt24BE(uint32_t* out) { return readInOrder<3>(&ZVfileStream::GetInt24, out, ZVfileStreamBigEndian); }
    /** @brief GetInt24() little-endian. @param out the value, high byte 0. @return 3, or 0. */
    uint32_t GetInt24LE(uint32_t* out) { return readInOrder<3>(&ZVfileStream::GetInt24, out, ZVfileStreamLittleEndian); }
    /** @brief GetInt32() big-endian. @param out the value. @return 4, or 0. */
    uint32_t GetInt32BE(uint32_t* out) { return readInOrder<4>(&ZVfileStream::GetInt32, out, ZVfileStreamBigEndian); }
    /** @brief GetInt32() little-endian. @param out the value. @return 4, or 0. */
    uint32_t GetInt32LE(uint32_t* out) { return readInOrder<4>(&ZVfileStream::GetInt32, out, ZVfileStreamLittleEndian); }
    /** @brief GetInt64() big-endian. @param out the value. @return 8, or 0. */
    uint32_t GetInt64BE(uint64_t* out) { return readInOrder<8>(&ZVfileStream::GetInt64, out, ZVfileStreamBigEndian); }
    /** @brief GetInt64() little-endian. @param out the value. @return 8, or 0. */
    uint32_t GetInt64LE(uint64_t* out) { return readInOrder<8>(&ZVfileStream::GetInt64, out, ZVfileStreamLittleEndian); }

    /** @brief GetInt8() as a signed byte. @param out the value. @return 1, or 0. */
    uint32_t GetSInt8(int8_t* out) { return readSigned<8>(&ZVfileStream::GetInt8, out); }
    /** @brief GetInt16() as a signed number. @param out the value. @return 2, or 0. */
    uint32_t GetSInt16(int16_t* out) { return readSigned<16>(&ZVfileStream::GetInt16, out); }
    /** @brief GetInt16BE() as a signed number. @param out the value. @return 2, or 0. */
    uint32_t GetSInt16BE(int16_t* out) { return readSigned<16>(&ZVfileStream::GetInt16BE, out); }
    /** @brief GetInt16LE() as a signed number. @param out the value. @return 2, or 0. */
    uint32_t GetSInt16LE(int16_t* out) { return readSigned<16>(&ZVfileStream::GetInt16LE, out); }
    /** @brief GetInt24() as a signed number, bit 23 extended. @param out the value. @return 3, or 0. */
    uint32_t GetSInt24(int32_t* out) { return readSigned<24>(&ZVfileStream::GetInt24, out); }
    /** @brief GetInt24BE() as a signed number, bit 23 extended. @param out the value. @return 3, or 0. */
    uint32_t GetSInt24BE(int32_t* out) { return readSigned<24>(&ZVfileStream::GetInt24BE, out); }
    /** @brief GetInt24LE() as a signed number, bit 23 extended. @param out the value. @return 3, or 0. */
    uint32_t GetSInt24LE(int32_t* out) { return readSigned<24>(&ZVfileStream::GetInt24LE, out); }
    /** @brief GetInt32() as a signed number. @param out the value. @return 4, or 0. */
    uint32_t GetSInt32(int32_t* out) { return readSigned<32>(&ZVfileStream::GetInt32, out); }
    /** @brief GetInt32BE() as a signed number. @param out the value. @return 4, or 0. */
    uint32_t GetSInt32BE(int32_t* out) { return readSigned<32>(&ZVfileStream::GetInt32BE, out); }
    /** @brief GetInt32LE() as a signed number. @param out the value. @return 4, or 0. */
    uint32_t GetSInt32LE(int32_t* out) { return readSigned<32>(&ZVfileStream::GetInt32LE, out); }
    /** @brief GetInt64() as a signed number. @param out the value. @return 8, or 0. */
    uint32_t GetSInt64(int64_t* out) { return readSigned<64>(&ZVfileStream::GetInt64, out); }
    /** @brief GetInt64BE() as a signed number. @param out the value. @return 8, or 0. */
    uint32_t GetSInt64BE(int64_t* out) { return readSigned<64>(&ZVfileStream::GetInt64BE, out); }
    /** @brief GetInt64LE() as a signed number. @param out the value. @return 8, or 0. */
    uint32_t GetSInt64LE(int64_t* out) { return readSigned<64>(&ZVfileStream::GetInt64LE, out); }

    /** @} */

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVfileStreamSlowPaths;
    // The inline reader (ZVbyteReader.h) works on the window while it borrows the stream.
    friend class ZVbyteReader;

    _ZVfile* m_file;                  ///< The platform handle; null when not open.
    uint8_t m_endOfFile;              ///< The end flag (see State).
    uint64_t m_cachePosition;         ///< The file offset of the window's first byte.
    uint8_t* m_cache;                 ///< The cache buffer; null exactly when #m_cacheSize is 0.
    uint32_t m_cacheSize;             ///< The cache's capacity in bytes.
    uint32_t m_cacheFill;             ///< The bytes the window holds.
    uint32_t m_cacheIndex;            ///< The next byte of the window a read returns.
    uint64_t m_fileSize;              ///< The file size given at the open; 0: unknown.
    uint8_t m_ownsFile;               ///< Nonzero when this stream closes #m_file.
    ZVfileStreamEndianess m_endianess;  ///< The byte order of the integer reads.

private:
    // The `width` low bytes of v in the other order.
    template <uint32_t width, typename T>
    static T reversed(T v)
    {
        T r = 0;
        for (uint32_t i = 0; i < width; ++i, v = static_cast<T>(v >> 8))
            r = static_cast<T>(r << 8 | (v & 0xFF));
        return r;
    }

    // A read of the stream's order turned into `order`; *out is written only
    // when the read succeeds.
    template <uint32_t width, typename T>
    uint32_t readInOrder(uint32_t (ZVfileStream::*read)(T*), T* out, ZVfileStreamEndianess order)
    {
        if (out == nullptr)
            return 0;
        T v = 0;
        const uint32_t n = (this->*read)(&v);
        if (n == width)
            *out = order == m_endianess ? v : reversed<width>(v);
        return n;
    }

    // A read of `bits` unsigned bits taken as a two's-complement number; *out is
    // written only when the read succeeds.
    template <uint32_t bits, typename U, typename S>
    uint32_t readSigned(uint32_t (ZVfileStream::*read)(U*), S* out)
    {
        if (out == nullptr)
            return 0;
        U v = 0;
        const uint32_t n = (this->*read)(&v);
        if (n != 0) {
            const uint64_t sign = uint64_t{1} << (bits - 1);
            const uint64_t u = static_cast<uint64_t>(v);
            // u - 2^bits when the sign bit is set, with no conversion out of range.
            *out = (u & sign) != 0 ? static_cast<S>(-static_cast<int64_t>(~u & (sign - 1 + sign)) - 1)
                                   : static_cast<S>(u);
        }
        return n;
    }
};

#endif
