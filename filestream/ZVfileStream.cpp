#include "ZVfileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zvassert_internal.h"
#include "zvbytes_internal.h"
#include "zvcompiler_internal.h"

namespace {

constexpr uint32_t kSeekFromStart = 0;
constexpr uint32_t kSeekFromEnd = 2;

// Holds a handle's lock for one scope, so that every path out unlocks it.
class HandleLock {
public:
    explicit HandleLock(_ZVfile* file) : m_file(file) { ZVLockFile(m_file); }
    ~HandleLock() { ZVUnLockFile(m_file); }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

private:
    _ZVfile* m_file;
};

// Reads into dst[*got, capacity) until at least `minimum` bytes are in dst
// (minimum <= capacity), each read asking for all the room left. ZVresultOk once
// *got >= minimum; otherwise the last read's status with *got the bytes that did
// arrive (ZVresultEndOfFile may come with the bytes that complete the request).
// A read that reports ZVresultOk with no byte ends the loop as the end of the
// file, so the loop always makes progress or stops.
ZVresult readAtLeast(_ZVfile* file, uint8_t* dst, uint32_t capacity, uint32_t minimum, uint32_t* got)
{
    ZV_ASSERT(minimum <= capacity && *got <= capacity, "callers ask for no more than the room they give");
    while (*got < minimum) {
        uint32_t delivered = 0;
        const ZVresult status = ZVReadFile(file, dst + *got, capacity - *got, &delivered);
        ZV_ASSERT(delivered <= capacity - *got, "the platform never delivers more than it was asked for");
        *got += delivered;
        if (status != ZVresultOk)
            return status;  // the caller decides whether what came is enough
        if (delivered == 0)
            return ZVresultEndOfFile;
    }
    return ZVresultOk;
}

// One locked read of the data at file position `position`: seek there, then read
// into dst until `minimum` bytes are in (at most `capacity`).
//
// `unread` bytes of that data may already be in memory (a window's unread bytes,
// at `held`). They are used only when the handle refuses the seek as not
// seekable: a pipe, a FIFO or a host stream without a seek stands after them and
// cannot go back. They are then copied to dst (as many as fit), count as
// delivered, and the reads go on where the handle stands, right after them.
struct LockedRead {
    uint64_t position;
    uint8_t* dst;
    uint32_t capacity;
    uint32_t minimum;
    const uint8_t* held;
    uint32_t unread;
};

// The status of the last call; *got the bytes now in dst; *resumed true when the
// bytes in memory were used instead of a seek back to them.
ZVresult lockedRead(_ZVfile* file, const LockedRead& request, uint32_t* got, bool* resumed)
{
    ZV_ASSERT(request.minimum <= request.capacity, "callers ask for no more than the room they give");
    HandleLock lock(file);
    *got = 0;
    *resumed = false;
    ZVresult status = ZVSeekFile(file, request.position, kSeekFromStart);
    if (status == ZVresultNotSeekable && request.unread != 0) {
        *resumed = true;
        *got = std::min(request.unread, request.capacity);
        std::memmove(request.dst, request.held, *got);
        if (*got >= request.minimum)
            return ZVresultOk;  // nothing to read: the handle stays where it stands
        status = ZVSeekFile(file, request.position + *got, kSeekFromStart);
    }
    if (status != ZVresultOk)
        return status;
    return readAtLeast(file, request.dst, request.capacity, request.minimum, got);
}

// Whether the handle can go back to `position`: a locked seek there (which every
// later refill and block read makes again before it reads).
bool canSeekTo(_ZVfile* file, uint64_t position)
{
    HandleLock lock(file);
    return ZVSeekFile(file, position, kSeekFromStart) == ZVresultOk;
}

bool isValidOrder(ZVfileStreamEndianess order)
{
    return order == ZVfileStreamBigEndian || order == ZVfileStreamLittleEndian;
}

// The sizeof(T) bytes at p as an unsigned number in the given order: one
// unaligned load, swapped when the order differs from the host's.
template <typename T>
inline T loadUnsigned(const uint8_t* p, ZVfileStreamEndianess order)
{
    const T value = zv_internal::loadHostOrder<T>(p);
    const bool wantLittle = order == ZVfileStreamLittleEndian;
    return wantLittle == zv_internal::kHostLittleEndian ? value : zv_internal::byteSwap(value);
}

// The 3 bytes at p as an unsigned number in the given order, high byte 0.
inline uint32_t loadUnsigned24(const uint8_t* p, ZVfileStreamEndianess order)
{
    return order == ZVfileStreamBigEndian ? zv_internal::loadBigEndian24(p) : zv_internal::loadLittleEndian24(p);
}

// n bytes from `from` to `to`; nothing (and no pointer used) for n = 0.
inline void copyBytes(uint8_t* to, const uint8_t* from, uint32_t n)
{
    if (n != 0)
        std::memcpy(to, from, n);
}

// The window's bounds, which every read from m_cache relies on.
inline void checkWindow(uint32_t index, uint32_t fill, uint32_t size)
{
    ZV_ASSERT(index <= fill, "the index moves only over bytes the window holds");
    ZV_ASSERT(fill <= size, "a refill reads at most the cache's size");
}

// Copies the window's unread bytes (`unread` at `from`), at most `room` of them,
// up to and including the first zero. True when a zero ended the copy; *taken is
// the number of bytes copied.
bool copyUpToZero(const uint8_t* from, uint32_t unread, char* to, uint32_t room, uint32_t* taken)
{
    const uint32_t span = std::min(unread, room);
    if (span == 0) {
        *taken = 0;
        return false;
    }
    const void* zero = std::memchr(from, 0, span);
    *taken = zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - from) + 1 : span;
    std::memcpy(to, from, *taken);
    return zero != nullptr;
}

}  // namespace

// The out-of-line paths (see zvcompiler_internal.h).
struct ZVfileStreamSlowPaths {
    template <typename T, uint32_t width, T (*load)(const uint8_t*, ZVfileStreamEndianess)>
    static ZV_NOINLINE uint32_t readInteger(ZVfileStream& s, T* out);
    static ZV_NOINLINE ZVresult getString(ZVfileStream& s, char* out, uint32_t* size, uint32_t stored);
    // The body of ReadOffset and ReadOffset64, so that ReadOffset is not a call
    // through the exported name (an indirect jump) before the work.
    static inline ZVresult readOffset(ZVfileStream& s, uint64_t offset, uint32_t count, uint8_t* buffer);
};

// An integer read of sizeof(T) bytes (3 for GetInt24) for the states its fast
// path leaves out: an invalid order (nothing is done), or fewer bytes in the
// window than the width (a refill, then the read).
template <typename T, uint32_t width, T (*load)(const uint8_t*, ZVfileStreamEndianess)>
uint32_t ZVfileStreamSlowPaths::readInteger(ZVfileStream& s, T* out)
{
    if (out == nullptr || !isValidOrder(s.m_endianess) || s.UpdateCache(width) != ZVresultOk)
        return 0;
    ZV_ASSERT(s.m_cacheFill - s.m_cacheIndex >= width, "UpdateCache succeeded for width bytes");
    *out = load(s.m_cache + s.m_cacheIndex, s.m_endianess);
    s.m_cacheIndex += width;
    checkWindow(s.m_cacheIndex, s.m_cacheFill, s.m_cacheSize);
    return width;
}

// GetString after the `stored` bytes the fast path copied, with a refill
// whenever the window is used up.
ZVresult ZVfileStreamSlowPaths::getString(ZVfileStream& s, char* out, uint32_t* size, uint32_t stored)
{
    while (stored < *size && s.UpdateCache(1) == ZVresultOk) {
        uint32_t taken = 0;
        const bool found = copyUpToZero(s.m_cache + s.m_cacheIndex, s.m_cacheFill - s.m_cacheIndex, out + stored,
                                        *size - stored, &taken);
        s.m_cacheIndex += taken;
        stored += taken;
        checkWindow(s.m_cacheIndex, s.m_cacheFill, s.m_cacheSize);
        if (found) {
            *size = stored;
            return ZVresultOk;
        }
    }
    *size = stored;
    return ZVresultNoTerminator;
}

ZVfileStream::ZVfileStream()
    : ZVobject("zvfilestream"),
      m_file(nullptr),
      m_endOfFile(0),
      m_cachePosition(0),
      m_cache(nullptr),
      m_cacheSize(0),
      m_cacheFill(0),
      m_cacheIndex(0),
      m_fileSize(0),
      m_ownsFile(0),
      m_endianess(static_cast<ZVfileStreamEndianess>(0))
{
}

ZVfileStream::~ZVfileStream()
{
    if (m_ownsFile != 0 && m_file != nullptr)
        ZVCloseFile(m_file);
    if (m_cache != nullptr)
        ZVFree(m_cache);
}

// ---- Life of the object ---------------------------------------------------------

ZVfileStream* ZVfileStream::Clone()
{
    ZVfileStream* clone = new ZVfileStream();
    if (clone == nullptr)
        return nullptr;
    clone->m_file = m_file;
    clone->m_endOfFile = m_endOfFile;
    clone->m_cachePosition = GetPos();
    clone->m_fileSize = m_fileSize;
    clone->m_endianess = m_endianess;
    if (m_cacheSize != 0) {
        clone->m_cache = static_cast<uint8_t*>(ZVMalloc(m_cacheSize));
        clone->m_cacheSize = clone->m_cache != nullptr ? m_cacheSize : 0;
    }
    return clone;
}

ZVresult ZVfileStream::SetCacheSize(uint32_t size)
{
    if (size != 0) {
        // The window restarts at the stream position in the new buffer, which
        // takes over the unread bytes that fit. Bytes that do not fit are read
        // again later, so a handle that cannot go back to them (a pipe, which
        // would not give them again) keeps its cache instead.
        if (size < m_cacheFill - m_cacheIndex && !canSeekTo(m_file, GetPos()))
            return ZVresultError;
        uint8_t* cache = static_cast<uint8_t*>(ZVMalloc(size));
        const uint32_t kept = cache == nullptr ? 0 : std::min(m_cacheFill - m_cacheIndex, size);
        ZVMemcpy(cache, m_cache + m_cacheIndex, kept);
        m_cachePosition = GetPos();
        m_cacheIndex = 0;
        m_cacheFill = kept;
        if (m_cache != nullptr)
            ZVFree(m_cache);
        m_cache = cache;
        m_cacheSize = size;
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
    }
    if (m_cache != nullptr)
        return ZVresultOk;
    m_cacheSize = 0;
    return ZVresultError;
}

ZVresult ZVfileStream::OpenFile(const uint8_t* name, uint32_t cacheSize, ZVfileStreamEndianess order)
{
    if (m_file != nullptr) {
        errno = EBUSY;  // one handle per stream: keep the first
        return ZVresultError;
    }
    _ZVfile* file = ZVOpenFile(name, 0);
    if (file == nullptr)
        return ZVresultError;  // errno as the platform left it
    m_file = file;
    m_ownsFile = 1;
    // The size of the file that was opened, not of whatever the name shows now.
    if (ZVSizeOfOpenFile(m_file, &m_fileSize) != ZVresultOk)
        m_fileSize = 0;
    if (cacheSize != 0)
        ZVfileStream::SetCacheSize(cacheSize);  // a failed allocation leaves no cache
    m_endianess = order;
    return ZVresultOk;
}

ZVresult ZVfileStream::OpenExternalFile(_ZVfile* file, uint32_t cacheSize, ZVfileStreamEndianess order)
{
    if (file == nullptr || m_file != nullptr) {
        errno = file == nullptr ? EINVAL : EBUSY;
        return ZVresultError;
    }
    if (ZVSizeOfOpenFile(file, &m_fileSize) != ZVresultOk)
        m_fileSize = 0;
    m_file = file;
    if (cacheSize != 0)
        ZVfileStream::SetCacheSize(cacheSize);
    m_endianess = order;
    return ZVresultOk;
}

ZVresult ZVfileStream::OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order,
                                      ZVFileOps* ops)
{
    if (m_file != nullptr) {
        errno = EBUSY;
        return ZVresultError;
    }
    _ZVfile* file = ZVOpenFileCookie(cookie, 0, ops);
    if (file == nullptr)
        return ZVresultError;
    m_file = file;
    m_ownsFile = 1;
    if (cacheSize != 0)
        ZVfileStream::SetCacheSize(cacheSize);
    m_endianess = order;
    if (ZVSizeOfOpenFile(m_file, &m_fileSize) != ZVresultOk)
        m_fileSize = 0;
    return ZVresultOk;
}

ZVresult ZVfileStream::GetFileDescriptor(_ZVfile** out)
{
    *out = m_file;
    return ZVresultOk;
}

// ---- Window and positioning -----------------------------------------------------

bool ZVfileStream::Hit(uint64_t position)
{
    // position - m_cachePosition wraps to a huge value below the window.
    return position >= m_cachePosition && position - m_cachePosition < m_cacheFill;
}

ZVresult ZVfileStream::UpdateCache(uint32_t count)
{
    const uint32_t unread = m_cacheFill - m_cacheIndex;
    if (unread >= count)
        return ZVresultOk;
    if (count > m_cacheSize)
        return ZVresultError;  // no cache, or one that can never hold count bytes
    const uint8_t* held = m_cache + m_cacheIndex;
    m_cachePosition += m_cacheIndex;
    m_cacheIndex = 0;
    m_cacheFill = 0;
    bool resumed = false;
    ZVresult status = lockedRead(m_file, {m_cachePosition, m_cache, m_cacheSize, count, held, unread},
                                 &m_cacheFill, &resumed);
    checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
    // Whatever arrived stays unread at index 0: bytes that came with the end of
    // the file count, and if they are too few a later, smaller read uses them.
    if (status == ZVresultEndOfFile) {
        m_endOfFile = 1;
        if (m_cacheFill >= count)
            status = ZVresultOk;
    }
    return status;
}

uint64_t ZVfileStream::GetPos() { return m_cachePosition + m_cacheIndex; }

ZVresult ZVfileStream::SetPos(uint64_t position)
{
    if (Hit(position)) {
        m_cacheIndex = static_cast<uint32_t>(position - m_cachePosition);
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
        return ZVresultOk;
    }
    ZVresult status;
    {
        HandleLock lock(m_file);
        status = ZVSeekFile(m_file, position, kSeekFromStart);
    }
    // A handle that cannot go there keeps the stream where it is: the window's
    // unread bytes are the only copy of them.
    if (status == ZVresultNotSeekable)
        return status;
    m_cachePosition = position;
    m_cacheIndex = 0;
    m_cacheFill = 0;
    return status;
}

ZVresult ZVfileStream::GotoEnd()
{
    uint64_t end = 0;
    ZVresult status;
    {
        HandleLock lock(m_file);
        status = ZVSeekFile(m_file, 0, kSeekFromEnd);
        if (status == ZVresultOk) {
            uint64_t reached = 0;
            status = ZVGetCurrentPositionOfFile(m_file, &reached);
            if (status == ZVresultOk)
                end = reached;
        }
    }
    if (status == ZVresultNotSeekable)
        return status;  // as in SetPos: nothing changed
    m_endOfFile = 1;
    m_cachePosition = end;
    m_cacheIndex = 0;
    m_cacheFill = 0;
    return status;
}

uint8_t ZVfileStream::EndOfFile()
{
    const uint64_t position = GetPos();
    if (m_cacheIndex < m_cacheFill) {
        m_endOfFile = 0;
    } else if (m_fileSize != 0) {
        m_endOfFile = position >= m_fileSize ? 1 : 0;
    } else {
        // Unknown size: the platform tells, once the handle stands at our position.
        // The handle is moved only when another stream left it elsewhere, since a
        // seek makes some handles forget that a read found the end.
        HandleLock lock(m_file);
        uint64_t handlePosition = 0;
        if (ZVGetCurrentPositionOfFile(m_file, &handlePosition) == ZVresultOk && handlePosition != position)
            ZVSeekFile(m_file, position, kSeekFromStart);
        m_endOfFile = static_cast<uint8_t>(ZVEndOfFile(m_file));
    }
    return m_endOfFile;
}

// ---- Block reads ------------------------------------------------------------------

ZVresult ZVfileStream::GetBytes(uint32_t count, uint8_t* buffer)
{
    const uint32_t unread = m_cacheFill - m_cacheIndex;
    uint32_t total = 0;
    bool resumed = false;
    ZVresult status =
        lockedRead(m_file, {GetPos(), buffer, count, count, m_cache + m_cacheIndex, unread}, &total, &resumed);
    if (status == ZVresultEndOfFile) {
        m_endOfFile = 1;
        if (total == count)
            status = ZVresultOk;  // the last bytes came with the end: all are here
    }
    if (status == ZVresultOk && resumed && count < unread) {
        m_cacheIndex += count;  // served from the window, whose other bytes stay
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
        return ZVresultOk;
    }
    m_cachePosition += m_cacheIndex;
    m_cacheIndex = 0;
    m_cacheFill = 0;
    if (status == ZVresultOk)
        m_cachePosition += total;
    return status;
}

ZVresult ZVfileStreamSlowPaths::readOffset(ZVfileStream& s, uint64_t offset, uint32_t count, uint8_t* buffer)
{
    if (count != 0 && s.m_cacheSize == 0)
        return ZVresultError;  // nothing to copy through: refuse instead of spinning
    const uint64_t target = offset;
    uint32_t copied = 0;
    if (s.Hit(target)) {
        s.m_cacheIndex = static_cast<uint32_t>(target - s.m_cachePosition);
        const uint32_t inWindow = s.m_cacheFill - s.m_cacheIndex;
        copied = count < inWindow ? count : inWindow;
        ZVMemcpy(buffer, s.m_cache + s.m_cacheIndex, copied);
        s.m_cacheIndex += copied;
    } else {
        // Any other failure is met again by the refill's own seek; a handle that
        // cannot go there leaves the stream where it was, which a refill would
        // read from.
        const ZVresult status = s.SetPos(target);
        if (status == ZVresultNotSeekable)
            return status;
    }
    while (copied < count) {
        const uint32_t wanted = count - copied;
        const uint32_t chunk = wanted < s.m_cacheSize ? wanted : s.m_cacheSize;
        const ZVresult status = s.UpdateCache(chunk);
        if (status != ZVresultOk)
            return status;
        ZVMemcpy(buffer + copied, s.m_cache + s.m_cacheIndex, chunk);
        s.m_cacheIndex += chunk;
        checkWindow(s.m_cacheIndex, s.m_cacheFill, s.m_cacheSize);
        copied += chunk;
    }
    return ZVresultOk;
}

ZVresult ZVfileStream::ReadOffset(uint32_t offset, uint32_t count, uint8_t* buffer)
{
    return ZVfileStreamSlowPaths::readOffset(*this, offset, count, buffer);
}

ZVresult ZVfileStream::ReadOffset64(uint64_t offset, uint32_t count, uint8_t* buffer)
{
    return ZVfileStreamSlowPaths::readOffset(*this, offset, count, buffer);
}

ZVresult ZVfileStream::GetFinalBytes(uint8_t** /*out*/) { return ZVresultError; }

// ---- Sizes, reads of up to n bytes, peeks and skips ----------------------------

ZVresult ZVfileStream::GetSize(uint64_t* size)
{
    if (size == nullptr || m_file == nullptr)
        return ZVresultError;
    if (m_fileSize != 0) {
        *size = m_fileSize;
        return ZVresultOk;
    }
    // 0 stands for both "empty" and "no size": ask again. A cookie's size query
    // seeks, so it runs under the lock like every other move of the handle.
    uint64_t asked = 0;
    ZVresult status;
    {
        HandleLock lock(m_file);
        status = ZVSizeOfOpenFile(m_file, &asked);
    }
    if (status != ZVresultOk)
        return ZVresultNotSeekable;
    *size = asked;
    return ZVresultOk;
}

ZVresult ZVfileStream::ReadUpTo(uint32_t count, uint8_t* buffer, uint32_t* got)
{
    if (got == nullptr || (buffer == nullptr && count != 0))
        return ZVresultError;
    // The window's unread bytes first.
    uint32_t done = std::min(count, m_cacheFill - m_cacheIndex);
    copyBytes(buffer, m_cache + m_cacheIndex, done);
    m_cacheIndex += done;
    checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
    *got = done;
    if (done == count)
        return ZVresultOk;
    const uint32_t rest = count - done;
    if (rest < m_cacheSize) {
        // Through the window: the refill reads up to the cache's size, and
        // whatever arrived is the window's, so what is not taken stays for the
        // next read.
        const ZVresult status = UpdateCache(rest);
        const uint32_t taken = std::min(rest, m_cacheFill - m_cacheIndex);
        copyBytes(buffer + done, m_cache + m_cacheIndex, taken);
        m_cacheIndex += taken;
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
        *got = done + taken;
        return status;
    }
    // Straight into the buffer; the window is used up, so the handle of a pipe
    // stands at the stream position.
    const uint64_t position = GetPos();
    uint32_t total = 0;
    bool resumed = false;
    ZVresult status = lockedRead(m_file, {position, buffer + done, rest, rest, nullptr, 0}, &total, &resumed);
    if (status == ZVresultEndOfFile) {
        m_endOfFile = 1;
        if (total == rest)
            status = ZVresultOk;  // the last bytes came with the end
    }
    m_cachePosition = position + total;
    m_cacheIndex = 0;
    m_cacheFill = 0;
    *got = done + total;
    return status;
}

ZVresult ZVfileStream::Peek(uint32_t count, uint8_t* buffer, uint32_t* got)
{
    if (got == nullptr || (buffer == nullptr && count != 0))
        return ZVresultError;
    *got = 0;
    if (count > m_cacheSize)
        return ZVresultError;  // the window could never hold them
    const ZVresult status = UpdateCache(count);
    // After a failed refill the window holds what did arrive, from its index on.
    const uint32_t available = std::min(count, m_cacheFill - m_cacheIndex);
    copyBytes(buffer, m_cache + m_cacheIndex, available);
    *got = available;
    return status;
}

ZVresult ZVfileStream::Skip(uint64_t count)
{
    const uint32_t unread = m_cacheFill - m_cacheIndex;
    if (count <= unread) {
        m_cacheIndex += static_cast<uint32_t>(count);
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
        return ZVresultOk;
    }
    const uint64_t position = GetPos();
    if (m_file == nullptr || count > UINT64_MAX - position)
        return ZVresultError;
    uint64_t target = position + count;
    const bool pastTheEnd = m_fileSize != 0 && target > m_fileSize;
    if (pastTheEnd)
        target = std::max(position, m_fileSize);  // never back, from a position already past the end
    const ZVresult status = SetPos(target);
    if (status != ZVresultNotSeekable) {
        if (status != ZVresultOk || !pastTheEnd)
            return status;
        m_endOfFile = 1;
        return ZVresultEndOfFile;
    }
    // A handle that cannot seek: read the bytes and drop them, the window's
    // first (SetPos left the stream as it was).
    uint64_t left = count - unread;
    m_cacheIndex = m_cacheFill;
    while (left != 0) {
        if (m_cacheSize != 0) {
            const ZVresult refill = UpdateCache(1);
            if (refill != ZVresultOk)
                return refill;
            const uint32_t taken = static_cast<uint32_t>(std::min<uint64_t>(left, m_cacheFill - m_cacheIndex));
            m_cacheIndex += taken;
            checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
            left -= taken;
        } else {
            uint8_t scratch[256];
            const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof scratch));
            uint32_t total = 0;
            bool resumed = false;
            ZVresult read = lockedRead(m_file, {m_cachePosition, scratch, chunk, chunk, nullptr, 0}, &total, &resumed);
            m_cachePosition += total;
            left -= total;
            if (read == ZVresultEndOfFile) {
                m_endOfFile = 1;
                if (total == chunk)
                    read = ZVresultOk;
            }
            if (read != ZVresultOk)
                return read;
        }
    }
    return ZVresultOk;
}

// ---- Typed reads ------------------------------------------------------------------
// The fast path of each is the byte-order test, one comparison of the window's
// unread count with the width and one load (swapped when the order differs from
// the host's). A window with unread bytes implies a cache (fill <= size, and the
// cache is null only when size is 0). Otherwise the slow path checks the order (an
// invalid one fails with nothing done), refills and reads: after UpdateCache(n)
// returns ZVresultOk, n bytes lie at m_cacheIndex in a cache that exists. The slow
// path is a separate function so that the fast one needs no stack frame, and the
// fast one starts on a line of its own (ZV_HOT_ENTRY) so that its speed does not
// move with the placement of unrelated code.

namespace {

// The next width bytes of the window in the given order: the value in *out and
// the index advanced, or false with nothing changed when fewer are left.
template <typename T, uint32_t width, T (*load)(const uint8_t*, ZVfileStreamEndianess)>
inline bool takeFromWindow(const uint8_t* cache, uint32_t size, uint32_t fill, uint32_t* cacheIndex,
                           ZVfileStreamEndianess order, T* out)
{
    const uint32_t index = *cacheIndex;
    if (ZV_UNLIKELY(fill - index < width || out == nullptr))
        return false;
    const T value = load(cache + index, order);
    *cacheIndex = index + width;
    checkWindow(*cacheIndex, fill, size);
    *out = value;  // last: out may alias a member
    return true;
}

}  // namespace

// Two shapes of the fast path, the same results. The window and the order tested
// together, then a conditional swap: the shorter path wherever registers suffice.
#define ZV_FAST_PATH_ONE_TEST(Type, width, load)                                                            \
    const uint32_t index = m_cacheIndex;                                                                    \
    const ZVfileStreamEndianess order = m_endianess;                                                        \
    if (ZV_LIKELY(m_cacheFill - index >= (width) && isValidOrder(order) && out != nullptr)) {               \
        const Type value = load(m_cache + index, order);                                                    \
        m_cacheIndex = index + (width);                                                                     \
        checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);                                                \
        *out = value; /* last: out may alias a member */                                                    \
        return (width);                                                                                     \
    }
// The order first, each order on a path of its own: the order is dead once its
// path is chosen, so where general registers are few (i386 has six to spare) a
// read that may swap saves two registers on entry instead of three.
#define ZV_FAST_PATH_PER_ORDER(Type, width, load)                                                           \
    const ZVfileStreamEndianess order = m_endianess;                                                        \
    if (order == ZVfileStreamLittleEndian) {                                                                \
        if (takeFromWindow<Type, (width), load>(m_cache, m_cacheSize, m_cacheFill, &m_cacheIndex,           \
                                                ZVfileStreamLittleEndian, out))                             \
            return (width);                                                                                 \
    } else if (order == ZVfileStreamBigEndian) {                                                            \
        if (takeFromWindow<Type, (width), load>(m_cache, m_cacheSize, m_cacheFill, &m_cacheIndex,           \
                                                ZVfileStreamBigEndian, out))                                \
            return (width);                                                                                 \
    }
#if defined(__i386__)
#define ZV_FAST_PATH_SWAPPING ZV_FAST_PATH_PER_ORDER
#else
#define ZV_FAST_PATH_SWAPPING ZV_FAST_PATH_ONE_TEST
#endif

#define ZV_INTEGER_READ(Function, Type, width, load, fastPath)                                              \
    ZV_HOT_ENTRY uint32_t ZVfileStream::Function(Type* out)                                                   \
    {                                                                                                         \
        fastPath(Type, width, load)                                                                           \
        return ZVfileStreamSlowPaths::readInteger<Type, (width), load>(*this, out);                           \
    }

ZV_INTEGER_READ(GetInt64, uint64_t, 8, loadUnsigned<uint64_t>, ZV_FAST_PATH_SWAPPING)
ZV_INTEGER_READ(GetInt32, uint32_t, 4, loadUnsigned<uint32_t>, ZV_FAST_PATH_SWAPPING)
ZV_INTEGER_READ(GetInt24, uint32_t, 3, loadUnsigned24, ZV_FAST_PATH_SWAPPING)
ZV_INTEGER_READ(GetInt16, uint16_t, 2, loadUnsigned<uint16_t>, ZV_FAST_PATH_SWAPPING)
ZV_INTEGER_READ(GetInt8, uint8_t, 1, loadUnsigned<uint8_t>, ZV_FAST_PATH_ONE_TEST)

#undef ZV_INTEGER_READ
#undef ZV_FAST_PATH_SWAPPING
#undef ZV_FAST_PATH_PER_ORDER
#undef ZV_FAST_PATH_ONE_TEST

// A string wholly in the window and the buffer is one memchr and one memcpy; a
// string that crosses refills or fills the buffer goes on in the slow path.
ZVresult ZVfileStream::GetString(char* buffer, uint32_t* length)
{
    if (length == nullptr || (buffer == nullptr && *length != 0))
        return ZVresultError;
    uint32_t stored = 0;
    const bool ended = copyUpToZero(m_cache + m_cacheIndex, m_cacheFill - m_cacheIndex, buffer, *length, &stored);
    m_cacheIndex += stored;
    checkWindow(m_cacheIndex, m_cacheFill, m_cacheSize);
    if (ZV_LIKELY(ended)) {
        *length = stored;
        return ZVresultOk;
    }
    // Out of line, so that the fast path keeps a small frame.
    return ZVfileStreamSlowPaths::getString(*this, buffer, length, stored);
}
