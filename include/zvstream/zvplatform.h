#ifndef ZVPLATFORM_H
#define ZVPLATFORM_H

/**
 * @file
 * @brief The platform layer: memory, critical sections and file access, the
 * only way the classes reach the system.
 *
 * libzvplatform.so is a POSIX implementation of these C functions.
 * libzvstream.so calls every one of them through the dynamic linker by name, so
 * a host that defines one of them itself (in its executable, or in a library
 * loaded before libzvplatform.so) is called instead of ours.
 *
 * @par What every function guarantees
 * - A null pointer where a handle, block or out-value is required is refused
 *   with ZVresultError (a null result for the functions that return a pointer,
 *   0 for ZVEndOfFile()); nothing is dereferenced and nothing crashes.
 * - Out-values are written only on ZVresultOk unless a function says otherwise.
 * - On a failed system call errno is left as that call set it.
 * - Every function may be called from any thread. One handle may be used by
 *   several threads at once without corrupting it; ZVLockFile() is how callers
 *   keep a seek and the reads that follow it together.
 *
 * @par Statuses from system errors
 * Every failing system call is turned into a status by one mapping:
 * | errno | status |
 * |---|---|
 * | ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, ENXIO | ZVresultNotFound |
 * | EACCES, EPERM, EROFS | ZVresultAccessDenied |
 * | EISDIR | ZVresultIsDirectory |
 * | EINVAL, EBADF, ESPIPE, EOVERFLOW, EFAULT, ENOMEM, EMFILE, ENFILE | ZVresultError |
 * | any other (EIO, ...) | ZVresultIoError |
 *
 * A host callback of ZVOpenFileCookie() that fails (returns -1, any other
 * negative value, or more bytes than it was asked for) gives ZVresultIoError.
 * Arguments outside the contract (a null handle, an unknown seek origin, an
 * offset beyond 2^63 - 1) give ZVresultError.
 *
 * @par Files that are not regular files
 * Pipes, FIFOs, character devices and cookie handles without a seek callback
 * are read sequentially: the handle keeps its position (the bytes read so far),
 * a seek to that very position succeeds without a system call or callback, and
 * any other seek on a handle that cannot seek gives ZVresultNotSeekable. So a
 * reader that seeks to where it stands before each read (as the file stream
 * does) reads them to their end. Such handles have no size. A regular file whose
 * filesystem reports sizes that are not the content's (procfs: 0; sysfs: one
 * page) is read to the end its reads find; it has no size either, and a seek
 * from its end gives ZVresultNotSeekable.
 */

#include <cstdint>

#include "ZVresult.h"
#include "zvexport.h"

/** @brief An open file handle; opaque. */
struct _ZVfile;
/** @brief A critical section (a mutex, not recursive); opaque, pointer-sized. */
typedef struct _ZVcriticalSection* ZVcriticalSection;

/**
 * @brief The host's callbacks for ZVOpenFileCookie().
 *
 * The table is copied at open time, so it need not outlive the call; the
 * cookie must live until ZVCloseFile().
 */
struct ZVFileOps {
    /**
     * @brief Delivers up to `count` bytes into `buffer`.
     *
     * Returns how many (0 at the end of the data), or -1 on error. May deliver
     * fewer than asked.
     */
    int64_t (*read)(void* cookie, void* buffer, uint32_t count);
    /**
     * @brief Moves to `offset` from origin 0 (start), 1 (current) or 2 (end).
     *
     * Returns the new position from the start, or -1 on error. May be null: the
     * handle is then read sequentially and cannot tell its size.
     */
    int64_t (*seek)(void* cookie, int64_t offset, int32_t origin);
    /** @brief Called once by ZVCloseFile(); may be null. */
    int32_t (*close)(void* cookie);
};

extern "C" {

/** @name Memory */
/** @{ */
/**
 * @brief Allocates a block.
 * @param size its size in bytes; 0 is allowed.
 * @return a block of `size` bytes (a distinct block even for 0), or null when
 *         memory is exhausted. Its contents are undefined.
 *
 * This implementation starts blocks of 512 bytes or more on a 64-byte boundary,
 * where the system's file reads copy fastest; a host's replacement need not.
 */
ZV_EXPORT void* ZVMalloc(uint32_t size);
/**
 * @brief Frees a block from ZVMalloc().
 * @param block the block; null is accepted and does nothing.
 * @return ZVresultOk.
 */
ZV_EXPORT ZVresult ZVFree(void* block);
/**
 * @brief Fills a block.
 * @param block the bytes to fill.
 * @param value the byte to store.
 * @param size the number of bytes.
 * @return ZVresultOk; ZVresultError for a null block with a size above 0.
 */
ZV_EXPORT ZVresult ZVMemset(void* block, uint8_t value, uint32_t size);
/**
 * @brief Copies bytes; the ranges may overlap.
 * @param dst where to copy to.
 * @param src where to copy from.
 * @param size the number of bytes.
 * @return ZVresultOk; ZVresultError for a null pointer with a size above 0.
 */
ZV_EXPORT ZVresult ZVMemcpy(void* dst, const void* src, uint32_t size);
/** @} */

/** @name Critical sections (mutexes, not recursive) */
/** @{ */
/**
 * @brief Makes a critical section.
 * @return a new critical section, or null when none can be made.
 */
ZV_EXPORT ZVcriticalSection ZVCreateCriticalSection(void);
/**
 * @brief Destroys a critical section that no thread holds.
 * @param cs the critical section.
 * @return ZVresultOk; ZVresultError for null.
 */
ZV_EXPORT ZVresult ZVDeleteCriticalSection(ZVcriticalSection cs);
/**
 * @brief Enters a critical section: from enter to leave no other thread enters.
 * @param cs the critical section.
 * @return ZVresultOk; ZVresultError for null. Entering twice from one thread
 *         without leaving deadlocks.
 */
ZV_EXPORT ZVresult ZVEnterCriticalSection(ZVcriticalSection cs);
/**
 * @brief Leaves a critical section that the calling thread entered.
 * @param cs the critical section.
 * @return ZVresultOk; ZVresultError for null.
 */
ZV_EXPORT ZVresult ZVLeaveCriticalSection(ZVcriticalSection cs);
/** @} */

/** @name Files */
/** @{ */
/**
 * @brief Opens a file read-only by its name.
 * @param name the zero-terminated name: a regular file, or a pipe, FIFO or
 *        device read sequentially.
 * @param mode 0, the only mode (read).
 * @return the handle; null for any other mode (errno EINVAL), a null name
 *         (EINVAL), a name that cannot be opened (errno as open(2) set it) or a
 *         directory (EISDIR), with errno telling why.
 *
 * The open never waits: a FIFO that has no writer opens at once and its reads
 * find the end. A terminal opened this way never becomes the caller's
 * controlling terminal.
 */
ZV_EXPORT _ZVfile* ZVOpenFile(const uint8_t* name, uint32_t mode);
/**
 * @brief A handle over the host's callbacks.
 * @param cookie passed to every callback; must live until ZVCloseFile().
 * @param mode 0, the only mode (read).
 * @param ops the callbacks, copied at once.
 * @return the handle, its position where the cookie stands; null for a mode
 *         other than 0, a null table or a table whose read is null.
 */
ZV_EXPORT _ZVfile* ZVOpenFileCookie(void* cookie, uint32_t mode, const ZVFileOps* ops);
/**
 * @brief Closes a handle and frees it.
 * @param file the handle; it must not be locked or in use.
 * @return ZVresultOk, or the close callback's failure status (the handle is
 *         freed all the same); ZVresultError for null. A cookie's close
 *         callback, if it has one, is called once.
 */
ZV_EXPORT ZVresult ZVCloseFile(_ZVfile* file);
/**
 * @brief Reads up to `count` bytes at the handle's position and moves past them.
 * @param file the handle.
 * @param dst where the bytes go.
 * @param count the bytes asked for; 0 reads nothing and gives ZVresultOk.
 * @param delivered receives the bytes read, on every call that gets it non-null.
 * @return ZVresultOk when at least one byte came (possibly fewer than asked,
 *         the file's last bytes included); ZVresultEndOfFile when no byte is
 *         left, with *delivered 0; another status on a read error, with
 *         *delivered 0.
 */
ZV_EXPORT ZVresult ZVReadFile(_ZVfile* file, void* dst, uint32_t count, uint32_t* delivered);
/**
 * @brief Moves the handle's position.
 * @param file the handle.
 * @param offset from the start (origin 0, up to 2^63 - 1); from the current
 *        position (1) or the end (2), read as a signed two's-complement 64-bit
 *        number.
 * @param origin 0 the start, 1 the current position, 2 the end.
 * @return ZVresultOk; ZVresultError for any other origin or a position below 0.
 *         A position past the end is allowed: the next read reports
 *         ZVresultEndOfFile. On a handle that cannot seek only a seek to the
 *         position it has succeeds; others give ZVresultNotSeekable.
 */
ZV_EXPORT ZVresult ZVSeekFile(_ZVfile* file, uint64_t offset, uint32_t origin);
/**
 * @brief The size of a regular file, by name.
 * @param name the zero-terminated name.
 * @param size receives the size.
 * @return ZVresultOk; ZVresultIsDirectory for a directory; ZVresultError for
 *         other files and for a regular file whose filesystem does not report
 *         its true size: procfs, sysfs, debugfs, tracefs, securityfs, cgroup,
 *         cgroup2, bpf, pstore, selinuxfs, smackfs and binfmt_misc, the files
 *         a handle reads to the end its reads find.
 */
ZV_EXPORT ZVresult ZVSizeOfFile(const uint8_t* name, uint64_t* size);
/**
 * @brief The size of an open handle.
 * @param file the handle.
 * @param size receives a regular file's size, or for a cookie the end position
 *        its seek callback reports (its position is put back afterwards).
 * @return ZVresultOk; ZVresultError when the handle has no size (a pipe, a
 *         device, a cookie without seek, a procfs or sysfs file). The size is
 *         the open file's, whatever now lies at its name.
 */
ZV_EXPORT ZVresult ZVSizeOfOpenFile(_ZVfile* file, uint64_t* size);
/**
 * @brief The handle's position.
 * @param file the handle.
 * @param position receives the position from the start.
 * @return ZVresultOk.
 */
ZV_EXPORT ZVresult ZVGetCurrentPositionOfFile(_ZVfile* file, uint64_t* position);
/**
 * @brief Whether the handle stands at its end.
 * @param file the handle.
 * @return 1 when the position is at or past the end of the file, else 0 (also
 *         0 for a null handle). Without a size: 1 once a read has found no
 *         byte left and no seek has moved the position since.
 */
ZV_EXPORT uint32_t ZVEndOfFile(_ZVfile* file);
/**
 * @brief Excludes every other locker of the same handle, in any thread, until ZVUnLockFile().
 * @param file the handle.
 * @return ZVresultOk; ZVresultError for null. Not recursive: locking a handle
 *         twice without unlocking blocks. The unlock may come from another
 *         thread than the lock.
 *
 * A locker that finds the handle locked spins for some tens of microseconds
 * (about the length of a refill's seek and read) before it sleeps, so that
 * streams sharing the handle hand it on without waiting to be woken.
 */
ZV_EXPORT ZVresult ZVLockFile(_ZVfile* file);
/**
 * @brief Ends a ZVLockFile().
 * @param file the handle.
 * @return ZVresultOk; ZVresultError for null or for a handle that is not locked.
 */
ZV_EXPORT ZVresult ZVUnLockFile(_ZVfile* file);
/** @} */

}  // extern "C"

#endif
