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
struct BinaryLock {
    pthread_mutex_t guard;
    pthread_cond_t released;
    bool held;
};

bool initBinaryLock(BinaryLock* lock)
{
    if (pthread_mutex_init(&lock->guard, nullptr) != 0)
        return false;
    if (pthread_cond_init(&lock->released, nullptr) != 0) {
        pthread_mutex_destroy(&lock->guard);
        return false;
    }
    lock->held = false;
    return true;
}

void destroyBinaryLock(BinaryLock* lock)
{
    pthread_cond_destroy(&lock->released);
    pthread_mutex_destroy(&lock->guard);
}

void acquireBinaryLock(BinaryLock* lock)
{
    pthread_mutex_lock(&lock->guard);
    while (lock->held)
        pthread_cond_wait(&lock->released, &lock->guard);
    lock->held = true;
    pthread_mutex_unlock(&lock->guard);
}

bool releaseBinaryLock(BinaryLock* lock)
{
    pthread_mutex_lock(&lock->guard);
    const bool wasHeld = lock->held;
    lock->held = false;
    pthread_mutex_unlock(&lock->guard);
    if (wasHeld)
        pthread_cond_signal(&lock->released);
    return wasHeld;
}

}  // namespace

// A handle reads either a file descriptor or a host's cookie. `state` guards the
// handle's own fields (its position and end flag) for the length of one call, so
// that concurrent calls never race inside the layer; the host's lock (ZVLockFile)
// is separate and spans as many calls as the host likes.
//
// A regular file's position lives here, not in the descriptor: a seek is then a
// store, and a read is one pread(2) at that position. That keeps a seek followed
// by a read at one system call (the streams seek before every refill) and no
// other user of the descriptor can move it, since the descriptor is private to
// the handle. Other descriptors (pipes, devices) use read(2) and lseek(2).
struct _ZVfile {
    int fd;              // -1 for a cookie handle
    bool positional;     // fd of a regular file: position kept here, reads by pread
    void* cookie;
    ZVFileOps ops;       // copy of the host's table
    uint64_t position;   // positional and cookie handles: position from the start
    bool sawEnd;         // a read found no byte, and no seek happened since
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

bool isCookie(const _ZVfile* file) { return file->fd < 0; }

// Cookie seek with the callback's contract checked: a missing callback or a
// negative answer is a failure.
ZVresult cookieSeek(_ZVfile* file, int64_t offset, int32_t origin, uint64_t* newPosition)
{
    if (file->ops.seek == nullptr)
        return ZVresultError;
    const int64_t reached = file->ops.seek(file->cookie, offset, origin);
    if (reached < 0)
        return ZVresultIoError;
    *newPosition = static_cast<uint64_t>(reached);
    return ZVresultOk;
}

ZVresult cookieSize(_ZVfile* file, uint64_t* size)
{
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

ZVresult descriptorSize(int fd, uint64_t* size)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return lastErrorStatus();
    if (!S_ISREG(info.st_mode))
        return ZVresultError;
    *size = static_cast<uint64_t>(info.st_size);
    return ZVresultOk;
}

// The position a seek from `origin` by the signed `offset` reaches, refused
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

ZVresult descriptorPosition(const _ZVfile* file, uint64_t* position)
{
    if (file->positional) {
        *position = file->position;
        return ZVresultOk;
    }
    const off_t at = lseek(file->fd, 0, SEEK_CUR);
    if (at < 0)
        return lastErrorStatus();
    *position = static_cast<uint64_t>(at);
    return ZVresultOk;
}

}  // namespace

extern "C" {

void* ZVMalloc(uint32_t size)
{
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
    int fd;
    do {
        fd = open(reinterpret_cast<const char*>(name), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    struct stat info;
    int error = 0;
    if (fstat(fd, &info) != 0)
        error = errno;
    else if (S_ISDIR(info.st_mode))
        error = EISDIR;
    if (error != 0) {
        close(fd);
        errno = error;
        return nullptr;
    }
    _ZVfile* file = newHandle(fd, nullptr, nullptr);
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    file->positional = S_ISREG(info.st_mode);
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
    // Start from where the cookie stands; without a seek callback, from 0.
    uint64_t start = 0;
    if (file->ops.seek != nullptr && cookieSeek(file, 0, 1, &start) != ZVresultOk)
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
    int64_t got;
    if (isCookie(file)) {
        got = file->ops.read(file->cookie, dst, count);
        if (got < 0 || got > static_cast<int64_t>(count))
            return ZVresultIoError;
        file->position += static_cast<uint64_t>(got);
    } else {
        // One read of at most 2^31 - 1 bytes; a short count is allowed.
        const size_t ask = count > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : count;
        ssize_t n;
        do {
            n = file->positional ? pread(file->fd, dst, ask, static_cast<off_t>(file->position))
                                 : read(file->fd, dst, ask);
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return lastErrorStatus();
        got = n;
        if (file->positional)
            file->position += static_cast<uint64_t>(got);
    }
    if (got == 0) {
        file->sawEnd = true;
        return ZVresultEndOfFile;
    }
    *delivered = static_cast<uint32_t>(got);
    return ZVresultOk;
}

ZVresult ZVSeekFile(_ZVfile* file, uint64_t offset, uint32_t origin)
{
    if (file == nullptr || origin > 2)
        return ZVresultError;
    if (origin == 0 && offset > static_cast<uint64_t>(INT64_MAX))
        return ZVresultError;
    const int64_t signedOffset = static_cast<int64_t>(offset);
    StateGuard guard(file);
    if (isCookie(file)) {
        uint64_t reached = 0;
        const ZVresult status = cookieSeek(file, signedOffset, static_cast<int32_t>(origin), &reached);
        if (status != ZVresultOk)
            return status;
        file->position = reached;
    } else if (file->positional) {
        uint64_t base = 0;
        if (origin == 1) {
            base = file->position;
        } else if (origin == 2) {
            const ZVresult status = descriptorSize(file->fd, &base);
            if (status != ZVresultOk)
                return status;
        }
        const ZVresult status = seekTarget(base, signedOffset, &file->position);
        if (status != ZVresultOk)
            return status;
    } else {
        static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
        if (lseek(file->fd, static_cast<off_t>(signedOffset), whence[origin]) < 0)
            return lastErrorStatus();
    }
    file->sawEnd = false;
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
    *size = static_cast<uint64_t>(info.st_size);
    return ZVresultOk;
}

ZVresult ZVSizeOfOpenFile(_ZVfile* file, uint64_t* size)
{
    if (file == nullptr || size == nullptr)
        return ZVresultError;
    StateGuard guard(file);
    return isCookie(file) ? cookieSize(file, size) : descriptorSize(file->fd, size);
}

ZVresult ZVGetCurrentPositionOfFile(_ZVfile* file, uint64_t* position)
{
    if (file == nullptr || position == nullptr)
        return ZVresultError;
    StateGuard guard(file);
    if (!isCookie(file))
        return descriptorPosition(file, position);
    if (file->ops.seek != nullptr) {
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
    uint64_t position = 0;
    bool known;
    if (isCookie(file)) {
        known = file->ops.seek != nullptr && cookieSize(file, &size) == ZVresultOk;
        position = file->position;
    } else {
        known = descriptorSize(file->fd, &size) == ZVresultOk &&
                descriptorPosition(file, &position) == ZVresultOk;
    }
    if (known)
        return position >= size ? 1 : 0;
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
