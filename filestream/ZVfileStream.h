// ZVfileStream: a file read through the platform layer and one cache window.
//
// Contract
// --------
// A stream holds one platform handle (m_file), a cache buffer of m_cacheSize
// bytes, the file size the platform gave when it was opened (0: unknown) and the
// byte order of its integer reads. One stream object is used by one thread at a
// time; a stream and its clones (which share the handle) may each run in their
// own thread.
//
// Positions and the window:
//  - The stream position, the file offset of the next byte a cached read
//    returns, is m_cachePosition + m_cacheIndex (64-bit).
//  - The window is the file bytes [m_cachePosition, m_cachePosition + m_cacheFill),
//    held in m_cache[0, m_cacheFill). Always m_cacheIndex <= m_cacheFill <=
//    m_cacheSize, and m_cache is null exactly when m_cacheSize is 0.
//  - The window is empty when fill and index are both 0; m_cachePosition is then
//    the stream position.
//
// Platform calls and the handle's lock:
//  - Every platform call that depends on or moves the handle's position (the
//    seek and reads of a refill or of GetBytes, the seek of SetPos outside the
//    window, the seek and position query of GotoEnd, the position query, seek
//    and end test of EndOfFile on a stream of unknown size) runs between
//    ZVLockFile and ZVUnLockFile of the handle, and the unlock follows on every
//    path. So no stream moves a shared handle between another stream's seek and
//    read.
//  - Integer reads and string bytes served from the window make no platform call.
//    A refill is one lock, one seek to the stream position, reads of up to
//    m_cacheSize bytes into the cache (more than one only when the platform
//    delivers fewer bytes than the request needs) and one unlock.
//
// Ends of the data and failures:
//  - No cached read ever reports more bytes than the window holds, and no read
//    ever touches a missing cache: UpdateCache(n) succeeds only with at least n
//    bytes between m_cacheIndex and m_cacheFill.
//  - Bytes that the platform delivers together with ZVresultEndOfFile count:
//    UpdateCache succeeds when they make up the request, and otherwise they stay
//    unread in the window for a later, smaller cached read (a GetBytes whose last
//    bytes come with the end succeeds).
//  - A platform read reporting ZVresultOk with no byte is taken as the end of
//    the file, so no loop here waits on a read that makes no progress.
//  - m_endOfFile records that the end was met; EndOfFile() recomputes it for the
//    stream's own position on every call.
//
// Handles that cannot seek (pipes, FIFOs, character devices, cookie tables
// without a seek callback; see <zvplatform.h>) are read forward through every
// read: each refill and block read seeks to where the handle already stands,
// and when a refill or GetBytes starts with unread bytes in the window (which
// such a handle cannot give again), those bytes are used and the reads go on
// after them. SetPos elsewhere, GotoEnd and a ReadOffset away from the stream
// position fail with ZVresultNotSeekable there. Regular files whose filesystem
// reports no true size (procfs, sysfs) open without a size (m_fileSize 0) and are
// read to the end their reads find.
//
// Ownership: the stream owns m_cache (ZVMalloc/ZVFree) and, when OpenFile or
// OpenFileCookie opened it, m_file (closed once, by the destructor). Clones and
// OpenExternalFile streams never close their handle; the owning stream must
// outlive its clones.
#ifndef ZVFILESTREAM_H
#define ZVFILESTREAM_H

#include <cstdint>
#include <type_traits>

#include "ZVobject.h"
#include "zvplatform.h"

// Byte order of the integer reads. A stream holds 0 until opened; an open stores
// any value, and with a value other than these two every integer read fails.
enum ZVfileStreamEndianess : uint32_t {
    ZVfileStreamBigEndian = 1, ZVfileStreamLittleEndian = 2
};

class ZV_EXPORT ZVfileStream : public ZVobject {
public:
    // Not open: no handle, no cache, position 0, file size 0, byte order 0.
    ZVfileStream();
    // Closes the handle if this stream owns it, then frees the cache.
    virtual ~ZVfileStream();

    // A new stream over the same handle at this stream's position, with an empty
    // cache of the same capacity (none if that allocation fails or this stream has
    // none), the same file size, byte order and end flag, not owning the handle.
    // Null when the object cannot be allocated. This stream is not changed.
    virtual ZVfileStream* Clone();

    // size 0: a query, changes nothing; ZVresultOk with a cache, else ZVresultError.
    // size > 0: allocates size bytes, moves the window's unread bytes into them
    // (as many as fit; the window then starts at the stream position) and frees
    // the old cache. The position is kept. ZVresultOk; ZVresultError when the
    // allocation fails, leaving the stream without a cache (and without the
    // unread bytes, read again from the file when it can seek); cached reads then
    // fail, GetBytes and positioning still work.
    virtual ZVresult SetCacheSize(uint32_t size);

    // The three opens. Each returns ZVresultError and changes nothing (no platform
    // call) on a stream that already has a handle (errno EBUSY). On success:
    // ZVresultOk, the byte order stored unchecked, the position 0, and with
    // cacheSize > 0 a new cache of that size (the stream goes on without one if
    // that allocation fails; with cacheSize 0 it keeps the cache it had). An
    // unknown size is not a failure: m_fileSize is then 0 (pipes, devices,
    // procfs and sysfs files, cookies without a seek).
    //
    // By name: ZVOpenFile (mode 0), then the size of the handle it gave
    // (ZVSizeOfOpenFile), so a file replaced under the name meanwhile is sized
    // as the one opened. The stream owns the handle. When the open fails:
    // ZVresultError, nothing changed, and errno holds the system's reason as
    // fopen leaves it (ENOENT, EACCES, EISDIR, ...; EINVAL for a null name).
    // A FIFO without a writer opens at once and reads as ended.
    virtual ZVresult OpenFile(const uint8_t* name, uint32_t cacheSize, ZVfileStreamEndianess order);
    // The same open with the name as a C string (inline, nothing exported; a
    // call with nullptr keeps meaning the form above). A class that overrides
    // OpenFile brings this one back with `using ZVfileStream::OpenFile;`.
    template <typename Char, typename std::enable_if<std::is_same<Char, char>::value, int>::type = 0>
    ZVresult OpenFile(const Char* name, uint32_t cacheSize, ZVfileStreamEndianess order)
    {
        return OpenFile(reinterpret_cast<const uint8_t*>(name), cacheSize, order);
    }
    // Over a handle the caller keeps open while the stream lives and closes
    // afterwards. A null handle gives ZVresultError (errno EINVAL). Never closed
    // by the stream.
    virtual ZVresult OpenExternalFile(_ZVfile* file, uint32_t cacheSize, ZVfileStreamEndianess order);
    // Over the caller's callbacks (ZVOpenFileCookie, mode 0), size asked last.
    // A null handle gives ZVresultError (errno from the platform). The stream
    // owns the handle.
    virtual ZVresult OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order,
                                    ZVFileOps* ops);
    // The same open over a constant table, which is only read (the platform
    // copies it). Inline, nothing exported; a call with nullptr keeps meaning
    // the form above.
    template <typename Ops, typename std::enable_if<std::is_same<Ops, ZVFileOps>::value, int>::type = 0>
    ZVresult OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order, const Ops* ops)
    {
        return OpenFileCookie(cookie, cacheSize, order, const_cast<ZVFileOps*>(ops));
    }

    // The stream position. No platform call.
    virtual uint64_t GetPos();
    // Inside the window: moves the index, ZVresultOk, no platform call. Elsewhere:
    // a locked seek to position, then the stream is at position with an empty
    // window whatever the seek gave; returns the seek's status. Any 64-bit
    // position is accepted; a later read reports what the file has there.
    virtual ZVresult SetPos(uint64_t position);
    // Locked seek to the end and position query: the stream is at the end (the
    // file length) with an empty window, m_endOfFile set, ZVresultOk. When the
    // seek or the query fails: its status, and the stream is at position 0 (a
    // handle that cannot seek and a procfs or sysfs file, which has no known
    // end, give ZVresultNotSeekable).
    virtual ZVresult GotoEnd();

    // Integer reads of n = 8, 4, 3, 2, 1 bytes: the next n bytes as an unsigned
    // number in the stream's byte order (GetInt24: the high byte of *out is 0).
    // Return n and advance the position by n. Return 0 and leave *out untouched
    // when the byte order is not 1 or 2 (nothing else happens), when the stream
    // has no cache or one smaller than n, or when fewer than n bytes are left or
    // a refill fails (UpdateCache's state then applies).
    virtual uint32_t GetInt64(uint64_t* out);
    virtual uint32_t GetInt32(uint32_t* out);
    virtual uint32_t GetInt24(uint32_t* out);
    virtual uint32_t GetInt16(uint16_t* out);
    virtual uint32_t GetInt8(uint8_t* out);

    // *length: on entry the capacity of buffer in bytes, on return the bytes stored.
    // Copies bytes up to and including the next zero byte. ZVresultOk: the string
    // and its zero are stored, *length counts the zero (an empty string gives 1).
    // ZVresultNoTerminator, no zero added, the stream after the stored bytes:
    //  - the buffer filled first: *length is the capacity, and the next call goes
    //    on with the same string (a capacity of 0 reads nothing);
    //  - the file ended or a refill failed: *length is the bytes stored (0 at the
    //    end of the file, buffer untouched).
    // Independent of the byte order; a string may span any number of refills.
    // Needs a cache of at least 1 byte. ZVresultError, nothing read or stored,
    // for a null length or a null buffer with a capacity above 0.
    virtual ZVresult GetString(char* buffer, uint32_t* length);

    // Reads count bytes at the stream position straight into buffer (the window's
    // bytes are dropped, not copied), under one lock. ZVresultOk: the position
    // advanced by count, window empty. Failure (seek or read status, ZVresultEndOfFile
    // when the file ends first, which also sets m_endOfFile): the position is as
    // before, window empty, buffer holds an unreported number of bytes. count 0
    // seeks only and returns the seek's status. Works without a cache.
    // On a handle that cannot seek back, the window's unread bytes come first
    // and the rest from the handle; a count the window holds whole is served
    // from it alone, and the window keeps its further bytes.
    virtual ZVresult GetBytes(uint32_t count, uint8_t* buffer);

    // Reads count bytes at file offset `offset` (below 4 GiB) through the cache:
    // the part in the window is copied, the rest in chunks of at most
    // m_cacheSize bytes, one refill each. ZVresultOk: the position is offset +
    // count. A failed refill returns its status with the bytes copied before in
    // the buffer and the position after them. count 0 only positions (SetPos).
    // ZVresultError at once, nothing changed, when count > 0 and there is no cache.
    virtual ZVresult ReadOffset(uint32_t offset, uint32_t count, uint8_t* buffer);

    // Not offered: ZVresultError, *out untouched.
    virtual ZVresult GetFinalBytes(uint8_t** out);

    // Nonzero when the stream position is at or past the end of the file, 0
    // otherwise; the answer is also stored in m_endOfFile. 0 while the window holds
    // unread bytes. With a known size, compares the position with it (no platform
    // call); with an unknown size, asks ZVEndOfFile under the lock, after moving
    // the handle to the stream position when another stream left it elsewhere
    // (a handle that cannot tell its size then answers only whether a read has
    // found the end since its last seek).
    virtual uint8_t  EndOfFile();

    // Writes m_file (null when not open) and returns ZVresultOk.
    virtual ZVresult GetFileDescriptor(_ZVfile** out);

    // True when position lies in the window; an empty window holds none.
    bool     Hit(uint64_t position);
    // Makes count bytes available at m_cacheIndex. ZVresultOk at once when the
    // window holds them. ZVresultError, nothing changed, when count exceeds
    // m_cacheSize (no cache, or one too small). Otherwise moves the window to the
    // stream position and refills it under the lock, reading until count bytes
    // are in: ZVresultOk (also when the read that completed them reported the
    // end, which sets m_endOfFile). Else the failing status, the window at the
    // stream position holding what did arrive (index 0, nothing consumed), and
    // for ZVresultEndOfFile m_endOfFile set. On a handle that cannot seek back,
    // the unread bytes stay at the window's start and the reads go on after them.
    ZVresult UpdateCache(uint32_t count);

protected:
    // The library's own out-of-line paths of the operations above; not for hosts.
    friend struct ZVfileStreamSlowPaths;

    _ZVfile* m_file;
    uint8_t m_endOfFile;
    uint64_t m_cachePosition;
    uint8_t* m_cache;
    uint32_t m_cacheSize;
    uint32_t m_cacheFill;
    uint32_t m_cacheIndex;
    uint64_t m_fileSize;
    uint8_t m_ownsFile;
    ZVfileStreamEndianess m_endianess;
};

#endif
