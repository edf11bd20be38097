// POSIX implementation of the platform layer.
#include "zvplatform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/magic.h>)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace {

// The single errno-to-status mapping documented in zvplatform.h.
ZVresult statusFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case ENXIO:
        return ZVresultNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return ZVresultAccessDenied;
    case EISDIR:
        return ZVresultIsDirectory;
    case EINVAL:
    case EBADF:
    case ESPIPE:
    case EOVERFLOW:
    case EFAULT:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return ZVresultError;
    default:
        return ZVresultIoError;
    }
}

ZVresult lastErrorStatus() { return statusFromErrno(errno); }

// A mutex that any thread may release: the file lock must exclude every other
// locker in every thread, and ZVUnLockFile is not required to come from the
// thread that called ZVLockFile, which a plain pthread mutex would not allow.
//
// `held` is taken with one atomic exchange, and a locker that finds it taken
// first spins for a while (kSpinChecks checks, some tens of microseconds): the
// lock is held for one seek and read of a cache, and a locker that sleeps instead
// is woken only well after the release (tens of microseconds on a virtual
// machine), while the lock stays free. Only then does it sleep on `released`,
// counted in `sleepers` so that a release signals only when someone sleeps. Both
// fields are read and written only with the atomic builtins (sequentially
// consistent where a sleeper and a releaser meet: the sleeper counts itself before
// its last try, the releaser frees the lock before it reads the count, so either
// the try succeeds or the releaser signals).
struct BinaryLock {
    pthread_mutex_t guard;
    pthread_cond_t released;
    bool held;
    uint32_t sleepers;
};

constexpr int kSpinChecks = 2000;

inline void spinPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__arm__) && __ARM_ARCH >= 7)
    __asm__ __volatile__("yield" ::: "memory");
#endif
}

bool tryBinaryLock(BinaryLock* lock)
{
    return !__atomic_load_n(&lock->held, __ATOMIC_RELAXED) && !__atomic_exchange_n(&lock->held, true, __ATOMIC_ACQUIRE);
}

bool initBinaryLock(BinaryLock* lock)
{
    if (pthread_mutex_init(&lock->guard, nullptr) != 0)
        return false;
    if (pthread_cond_init(&lock->released, nullptr) != 0) {
        pthread_mutex_destroy(&lock->guard);
        return false;
    }
    __atomic_store_n(&lock->held, false, __ATOMIC_RELAXED);
    __atomic_store_n(&lock->sleepers, 0u, __ATOMIC_RELAXED);
    return true;
}

void destroyBinaryLock(BinaryLock* lock)
{
    pthread_cond_destroy(&lock->released);
    pthread_mutex_destroy(&lock->guard);
}

void acquireBinaryLock(BinaryLock* lock)
{
    for (int check = 0; check < kSpinChecks; ++check) {
        if (tryBinaryLock(lock))
            return;
        spinPause();
    }
    pthread_mutex_lock(&lock->guard);
    __atomic_add_fetch(&lock->sleepers, 1u, __ATOMIC_SEQ_CST);
    while (__atomic_exchange_n(&lock->held, true, __ATOMIC_SEQ_CST))
        pthread_cond_wait(&lock->released, &lock->guard);
    __atomic_sub_fetch(&lock->sleepers, 1u, __ATOMIC_RELAXED);
    pthread_mutex_unlock(&lock->guard);
}

bool releaseBinaryLock(BinaryLock* lock)
{
    const bool wasHeld = __atomic_exchange_n(&lock->held, false, __ATOMIC_SEQ_CST);
    if (wasHeld && __atomic_load_n(&lock->sleepers, __ATOMIC_SEQ_CST) != 0) {
        // Taking the guard waits until a sleeper that counted itself is inside
        // its wait, so the signal cannot fall between its last try and its sleep.
        pthread_mutex_lock(&lock->guard);
        pthread_mutex_unlock(&lock->guard);
        pthread_cond_signal(&lock->released);
    }
    return wasHeld;
}

}  // namespace

// A handle reads a regular file, another descriptor (pipe, FIFO, device) or a
// host's cookie. `state` guards the handle's own fields (its position and end
// flag) for the length of one call, so that concurrent calls never race inside
// the layer; the host's lock (ZVLockFile) is separate and spans as many calls as
// the host likes.
//
// Every handle keeps its position here. A regular file is read with one pread(2)
// at that position, so a seek is a store and a seek followed by a read costs one
// system call (the streams seek before every refill); no other user can move it,
// since the descriptor is private to the handle. Other descriptors are read with
// read(2), the position counted from what arrived; those that can seek use
// lseek(2). A seek of a handle that cannot seek (a pipe, a FIFO, a cookie without
// a seek callback) succeeds without any call when it names the position the
// handle already has, so a reader that seeks to where it stands before each read
// reads such a handle sequentially; any other seek on it is ZVresultNotSeekable.
enum class Access : uint8_t {
    Positional,  // regular file: pread at `position`
    Sequential,  // other descriptor: read(2); lseek(2) when `canSeek`
    Cookie,      // the host's callbacks; `canSeek` when the table has a seek
};

struct _ZVfile {
    int fd;              // -1 for a cookie handle
    Access access;
    bool canSeek;        // the handle can move to another position
    bool sizeKnown;      // the system reports the size truly (regular files only)
    void* cookie;
    ZVFileOps ops;       // copy of the host's table
    uint64_t position;   // position from the start
    bool sawEnd;         // a read found no byte, and the position has not moved since
    pthread_mutex_t state;
    BinaryLock hostLock;
};

struct _ZVcriticalSection {
    pthread_mutex_t mutex;
};

namespace {

class StateGuard {
public:
    explicit StateGuard(_ZVfile* file) : m_file(file) { pthread_mutex_lock(&m_file->state); }
    ~StateGuard() { pthread_mutex_unlock(&m_file->state); }
    StateGuard(const StateGuard&) = delete;
    StateGuard& operator=(const StateGuard&) = delete;

private:
    _ZVfile* m_file;
};

_ZVfile* newHandle(int fd, void* cookie, const ZVFileOps* ops)
{
    _ZVfile* file = static_cast<_ZVfile*>(std::calloc(1, sizeof(_ZVfile)));
    if (file == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (pthread_mutex_init(&file->state, nullptr) != 0) {
        std::free(file);
        errno = ENOMEM;
        return nullptr;
    }
    if (!initBinaryLock(&file->hostLock)) {
        pthread_mutex_destroy(&file->state);
        std::free(file);
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    file->cookie = cookie;
    if (ops != nullptr)
        file->ops = *ops;
    return file;
}

void freeHandle(_ZVfile* file)
{
    destroyBinaryLock(&file->hostLock);
    pthread_mutex_destroy(&file->state);
    std::free(file);
}

bool isCookie(const _ZVfile* file) { return file->access == Access::Cookie; }

// Filesystems whose files report a size that is not their content's: procfs
// gives 0 for files that hold text, sysfs one page for a few bytes. Their files
// are read to the end that a read finds instead. A filesystem that cannot be
// asked is trusted.
#if defined(__linux__) && __has_include(<linux/magic.h>)
bool isPseudoFilesystem(const struct statfs& info)
{
    static const uint32_t pseudo[] = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,
        SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, BPF_FS_MAGIC,
        PSTOREFS_MAGIC,   SELINUX_MAGIC,      SMACK_MAGIC,         BINFMTFS_MAGIC,
    };
    for (const uint32_t magic : pseudo)
        if (static_cast<uint32_t>(info.f_type) == magic)
            return true;
    return false;
}

bool sizeIsReported(int fd)
{
    struct statfs info;
    return fstatfs(fd, &info) != 0 || !isPseudoFilesystem(info);
}

bool sizeIsReported(const char* name)
{
    struct statfs info;
    return statfs(name, &info) != 0 || !isPseudoFilesystem(info);
}
#else
bool sizeIsReported(int /*fd*/) { return true; }
bool sizeIsReported(const char* /*name*/) { return true; }
#endif

// Cookie seek with the callback's contract checked: a negative answer is a
// failure. The table must have a seek callback.
ZVresult cookieSeek(_ZVfile* file, int64_t offset, int32_t origin, uint64_t* newPosition)
{
    const int64_t reached = file->ops.seek(file->cookie, offset, origin);
    if (reached < 0)
        return ZVresultIoError;
    *newPosition = static_cast<uint64_t>(reached);
    return ZVresultOk;
}

ZVresult cookieSize(_ZVfile* file, uint64_t* size)
{
    if (!file->canSeek)
        return ZVresultError;
    uint64_t current = 0;
    ZVresult status = cookieSeek(file, 0, 1, &current);
    if (status != ZVresultOk)
        return status;
    uint64_t end = 0;
    status = cookieSeek(file, 0, 2, &end);
    if (status != ZVresultOk)
        return status;
    uint64_t back = 0;
    status = cookieSeek(file, static_cast<int64_t>(current), 0, &back);
    if (status != ZVresultOk)
        return status;
    *size = end;
    return ZVresultOk;
}

// The size of a regular file whose system size is true; ZVresultError for every
// other descriptor (it has no size to tell).
ZVresult descriptorSize(const _ZVfile* file, uint64_t* size)
{
    if (file->access != Access::Positional || !file->sizeKnown)
        return ZVresultError;
    struct stat info;
    if (fstat(file->fd, &info) != 0)
        return lastErrorStatus();
    *size = static_cast<uint64_t>(info.st_size);
    return ZVresultOk;
}

ZVresult handleSize(_ZVfile* file, uint64_t* size)
{
    return isCookie(file) ? cookieSize(file, size) : descriptorSize(file, size);
}

// The position a seek from `base` by the signed `offset` reaches, refused
// (ZVresultError) below 0 or beyond 2^63 - 1.
ZVresult seekTarget(uint64_t base, int64_t offset, uint64_t* target)
{
    int64_t reached;
    if (base > static_cast<uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(static_cast<int64_t>(base), offset, &reached) || reached < 0)
        return ZVresultError;
    *target = static_cast<uint64_t>(reached);
    return ZVresultOk;
}

// ---- Reads, one per kind of handle: bytes delivered (0 at the end) or a status.

ZVresult readCookie(_ZVfile* file, void* dst, uint32_t count, uint32_t* got)
{
    const int64_t n = file->ops.read(file->cookie, dst, count);
    if (n < 0 || n > static_cast<int64_t>(count))
        return ZVresultIoError;
    *got = static_cast<uint32_t>(n);
    return ZVresultOk;
}

// One read(2) or pread(2) of at most 2^31 - 1 bytes; a short count is allowed.
ZVresult readDescriptor(_ZVfile* file, void* dst, uint32_t count, uint32_t* got)
{
    const size_t ask = count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : count;
    const bool positional = file->access == Access::Positional;
    ssize_t n;
    do {
        n = positional ? pread(file->fd, dst, ask, static_cast<off_t>(file->position))
                       : read(file->fd, dst, ask);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return lastErrorStatus();
    *got = static_cast<uint32_t>(n);
    return ZVresultOk;
}

// ---- Seeks, one per kind of handle: the position reached or a status. ---------

// A handle that cannot seek stays where it is: a seek to that very position
// succeeds, every other one is refused.
ZVresult seekInPlace(const _ZVfile* file, int64_t offset, uint32_t origin, uint64_t* reached)
{
    uint64_t target = 0;
    if (origin == 2)
        return ZVresultNotSeekable;
    const ZVresult status = seekTarget(origin == 1 ? file->position : 0, offset, &target);
    if (status != ZVresultOk)
        return status;
    if (target != file->position)
        return ZVresultNotSeekable;
    *reached = target;
    return ZVresultOk;
}

ZVresult seekPositional(const _ZVfile* file, int64_t offset, uint32_t origin, uint64_t* reached)
{
    uint64_t base = 0;
    if (origin == 1) {
        base = file->position;
    } else if (origin == 2) {
        if (!file->sizeKnown)
            return ZVresultNotSeekable;  // the system does not know where the end is
        const ZVresult status = descriptorSize(file, &base);
        if (status != ZVresultOk)
            return status;
    }
    return seekTarget(base, offset, reached);
}

ZVresult seekSequential(const _ZVfile* file, int64_t offset, uint32_t origin, uint64_t* reached)
{
    if (!file->canSeek)
        return seekInPlace(file, offset, origin, reached);
    // The kernel's idea of the position may differ from the count of bytes read
    // (devices that ignore it), so a relative seek starts from ours.
    uint64_t target = 0;
    if (origin != 2) {
        const ZVresult status = seekTarget(origin == 1 ? file->position : 0, offset, &target);
        if (status != ZVresultOk)
            return status;
    }
    const off_t at = origin == 2 ? lseek(file->fd, static_cast<off_t>(offset), SEEK_END)
                                 : lseek(file->fd, static_cast<off_t>(target), SEEK_SET);
    if (at < 0)
        return lastErrorStatus();
    *reached = origin == 2 ? static_cast<uint64_t>(at) : target;
    return ZVresultOk;
}

ZVresult seekCookie(_ZVfile* file, int64_t offset, uint32_t origin, uint64_t* reached)
{
    if (!file->canSeek)
        return seekInPlace(file, offset, origin, reached);
    return cookieSeek(file, offset, static_cast<int32_t>(origin), reached);
}

ZVresult seekHandle(_ZVfile* file, int64_t offset, uint32_t origin, uint64_t* reached)
{
    switch (file->access) {
    case Access::Positional:
        return seekPositional(file, offset, origin, reached);
    case Access::Sequential:
        return seekSequential(file, offset, origin, reached);
    case Access::Cookie:
        return seekCookie(file, offset, origin, reached);
    }
    return ZVresultError;
}

// ---- Opening by name -----------------------------------------------------------

// open(2) for reading without waiting: a FIFO that has no writer opens at once
// (its reads then find the end), and a device that waits for a carrier does not
// block. A terminal never becomes the caller's controlling terminal, so a host
// without one (a daemon) that reads a tty or a serial line by name cannot be sent
// its hang-up signals. The descriptor then blocks on reads as usual.
int openForReading(const char* name)
{
    int fd;
    do {
        fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Fills in how the descriptor is read. errno set and false for a directory or a
// failed fstat.
bool describeDescriptor(_ZVfile* file)
{
    struct stat info;
    if (fstat(file->fd, &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        file->access = Access::Positional;
        file->canSeek = true;
        file->sizeKnown = sizeIsReported(file->fd);
        return true;
    }
    file->access = Access::Sequential;
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    file->canSeek = at >= 0;
    file->position = at >= 0 ? static_cast<uint64_t>(at) : 0;
    return true;
}

// Blocks of kLineAlignedFrom bytes or more (the streams' caches, which file reads
// fill) start on a kLineSize-byte line. The system copies a read into memory at a
// fraction of its speed (docs/performance.md) when the destination lies a few
// bytes past the source's place in its page; a cache on a line never does for
// reads that start on a page, as a sequential stream's refills do. Such a read
// runs under the handle's lock, so an unlucky address would slow every stream
// that shares the handle.
constexpr uint32_t kLineSize = 64;
constexpr uint32_t kLineAlignedFrom = 512;

}  // namespace

extern "C" {

void* ZVMalloc(uint32_t size)
{
    if (size >= kLineAlignedFrom) {
        void* block = nullptr;
        const int error = posix_memalign(&block, kLineSize, size);
        if (error != 0) {
            errno = error;
            return nullptr;
        }
        return block;
    }
    // A request of 0 still gets a block of its own, so null always means failure.
    return std::malloc(size == 0 ? 1 : size);
}

ZVresult ZVFree(void* block)
{
    std::free(block);
    return ZVresultOk;
}

ZVresult ZVMemset(void* block, uint8_t value, uint32_t size)
{
    if (size == 0)
        return ZVresultOk;
    if (block == nullptr)
        return ZVresultError;
    std::memset(block, value, size);
    return ZVresultOk;
}

ZVresult ZVMemcpy(void* dst, const void* src, uint32_t size)
{
    if (size == 0)
        return ZVresultOk;
    if (dst == nullptr || src == nullptr)
        return ZVresultError;
    std::memmove(dst, src, size);
    return ZVresultOk;
}

ZVcriticalSection ZVCreateCriticalSection(void)
{
    ZVcriticalSection cs = static_cast<ZVcriticalSection>(std::malloc(sizeof(_ZVcriticalSection)));
    if (cs == nullptr)
        return nullptr;
    if (pthread_mutex_init(&cs->mutex, nullptr) != 0) {
        std::free(cs);
        return nullptr;
    }
    return cs;
}

ZVresult ZVDeleteCriticalSection(ZVcriticalSection cs)
{
    if (cs == nullptr)
        return ZVresultError;
    const int error = pthread_mutex_destroy(&cs->mutex);
    if (error != 0)
        return statusFromErrno(error);  // still owned: keep it usable
    std::free(cs);
    return ZVresultOk;
}

ZVresult ZVEnterCriticalSection(ZVcriticalSection cs)
{
    if (cs == nullptr)
        return ZVresultError;
    const int error = pthread_mutex_lock(&cs->mutex);
    return error == 0 ? ZVresultOk : statusFromErrno(error);
}

ZVresult ZVLeaveCriticalSection(ZVcriticalSection cs)
{
    if (cs == nullptr)
        return ZVresultError;
    const int error = pthread_mutex_unlock(&cs->mutex);
    return error == 0 ? ZVresultOk : statusFromErrno(error);
}

_ZVfile* ZVOpenFile(const uint8_t* name, uint32_t mode)
{
    if (name == nullptr || mode != 0) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = openForReading(reinterpret_cast<const char*>(name));
    if (fd < 0)
        return nullptr;
    _ZVfile* file = newHandle(fd, nullptr, nullptr);
    if (file == nullptr || !describeDescriptor(file)) {
        const int error = errno;
        if (file != nullptr)
            freeHandle(file);
        close(fd);
        errno = error;
        return nullptr;
    }
    return file;
}

_ZVfile* ZVOpenFileCookie(void* cookie, uint32_t mode, const ZVFileOps* ops)
{
    if (ops == nullptr || ops->read == nullptr || mode != 0) {
        errno = EINVAL;
        return nullptr;
    }
    _ZVfile* file = newHandle(-1, cookie, ops);
    if (file == nullptr)
        return nullptr;
    file->access = Access::Cookie;
    file->canSeek = file->ops.seek != nullptr;
    // Start from where the cookie stands; without a seek callback, from 0.
    uint64_t start = 0;
    if (file->canSeek && cookieSeek(file, 0, 1, &start) != ZVresultOk)
        start = 0;
    file->position = start;
    return file;
}

ZVresult ZVCloseFile(_ZVfile* file)
{
    if (file == nullptr)
        return ZVresultError;
    ZVresult status = ZVresultOk;
    if (isCookie(file)) {
        if (file->ops.close != nullptr && file->ops.close(file->cookie) != 0)
            status = ZVresultIoError;
    } else if (close(file->fd) != 0 && errno != EINTR) {
        // After EINTR the descriptor is released on Linux all the same.
        status = lastErrorStatus();
    }
    freeHandle(file);
    return status;
}

ZVresult ZVReadFile(_ZVfile* file, void* dst, uint32_t count, uint32_t* delivered)
{
    if (delivered != nullptr)
        *delivered = 0;
    if (file == nullptr || delivered == nullptr || (dst == nullptr && count > 0))
        return ZVresultError;
    if (count == 0)
        return ZVresultOk;
    StateGuard guard(file);
    uint32_t got = 0;
    const ZVresult status = isCookie(file) ? readCookie(file, dst, count, &got)
                                           : readDescriptor(file, dst, count, &got);
    if (status != ZVresultOk)
        return status;
    if (got == 0) {
        file->sawEnd = true;
        return ZVresultEndOfFile;
    }
    file->position += got;
    *delivered = got;
    return ZVresultOk;
}

ZVresult ZVSeekFile(_ZVfile* file, uint64_t offset, uint32_t origin)
{
    if (file == nullptr || origin > 2)
        return ZVresultError;
    if (origin == 0 && offset > static_cast<uint64_t>(INT64_MAX))
        return ZVresultError;
    StateGuard guard(file);
    uint64_t reached = 0;
    const ZVresult status = seekHandle(file, static_cast<int64_t>(offset), origin, &reached);
    if (status != ZVresultOk)
        return status;
    if (reached != file->position) {
        file->position = reached;
        file->sawEnd = false;
    }
    return ZVresultOk;
}

ZVresult ZVSizeOfFile(const uint8_t* name, uint64_t* size)
{
    if (name == nullptr || size == nullptr)
        return ZVresultError;
    struct stat info;
    if (stat(reinterpret_cast<const char*>(name), &info) != 0)
        return lastErrorStatus();
    if (S_ISDIR(info.st_mode))
        return ZVresultIsDirectory;
    if (!S_ISREG(info.st_mode))
        return ZVresultError;
    if (!sizeIsReported(reinterpret_cast<const char*>(name)))
        return ZVresultError;  // the system's figure is not the content's size
    *size = static_cast<uint64_t>(info.st_size);
    return ZVresultOk;
}

ZVresult ZVSizeOfOpenFile(_ZVfile* file, uint64_t* size)
{
    if (file == nullptr || size == nullptr)
        return ZVresultError;
    StateGuard guard(file);
    return handleSize(file, size);
}

ZVresult ZVGetCurrentPositionOfFile(_ZVfile* file, uint64_t* position)
{
    if (file == nullptr || position == nullptr)
        return ZVresultError;
    StateGuard guard(file);
    if (isCookie(file) && file->canSeek) {
        const ZVresult status = cookieSeek(file, 0, 1, &file->position);
        if (status != ZVresultOk)
            return status;
    }
    *position = file->position;
    return ZVresultOk;
}

uint32_t ZVEndOfFile(_ZVfile* file)
{
    if (file == nullptr)
        return 0;
    StateGuard guard(file);
    uint64_t size = 0;
    if (handleSize(file, &size) == ZVresultOk)
        return file->position >= size ? 1 : 0;
    return file->sawEnd ? 1 : 0;
}

ZVresult ZVLockFile(_ZVfile* file)
{
    if (file == nullptr)
        return ZVresultError;
    acquireBinaryLock(&file->hostLock);
    return ZVresultOk;
}

ZVresult ZVUnLockFile(_ZVfile* file)
{
    if (file == nullptr)
        return ZVresultError;
    return releaseBinaryLock(&file->hostLock) ? ZVresultOk : ZVresultError;
}

}  // extern "C"
