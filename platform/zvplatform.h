// zvplatform: memory, critical sections and file access for zvstream.
//
// libzvplatform.so is a POSIX implementation of these functions. libzvstream.so
// calls every one of them through the dynamic linker by name, so a host that
// defines one of them itself (in its executable, or in a library loaded before
// libzvplatform.so) is called instead of ours.
//
// Contract common to every function below:
//  - A null pointer where a handle, block or out-value is required is refused with
//    ZVresultError (a null result for the functions that return a pointer, 0 for
//    ZVEndOfFile); nothing is dereferenced and nothing crashes.
//  - Out-values are written only on ZVresultOk unless a function says otherwise.
//  - On a failed system call errno is left as that call set it.
//  - Every function may be called from any thread. One handle may be used by
//    several threads at once without corrupting it; ZVLockFile is how callers keep
//    a seek and the reads that follow it together.
//
// Statuses from system errors: every failing system call is turned into a status
// by one mapping (errno on the left):
//   ENOENT, ENOTDIR, ENAMETOOLONG, ELOOP, ENXIO      -> ZVresultNotFound
//   EACCES, EPERM, EROFS                             -> ZVresultAccessDenied
//   EISDIR                                           -> ZVresultIsDirectory
//   EINVAL, EBADF, ESPIPE, EOVERFLOW, EFAULT,
//   ENOMEM, EMFILE, ENFILE                           -> ZVresultError
//   any other errno (EIO, ...)                       -> ZVresultIoError
// A host callback of ZVOpenFileCookie that fails (returns -1, any other negative
// value, or more bytes than it was asked for) gives ZVresultIoError. Arguments
// outside the contract (a null handle, an unknown seek origin, an offset beyond
// 2^63 - 1) give ZVresultError.
//
// Files that are not regular files. Pipes, FIFOs, character devices and cookie
// handles without a seek callback are read sequentially: the handle keeps its
// position (the bytes read so far), a seek to that very position succeeds
// without a system call or callback, and any other seek on a handle that cannot
// seek gives ZVresultNotSeekable. So a reader that seeks to where it stands
// before each read (as the file stream does) reads them to their end. Such
// handles have no size. A regular file whose filesystem reports sizes that are
// not the content's (procfs: 0; sysfs: one page) is read to the end its reads
// find; it has no size either, and a seek from its end gives ZVresultNotSeekable.
#ifndef ZVPLATFORM_H
#define ZVPLATFORM_H

#include <cstdint>

#include "ZVresult.h"  // the statuses, the platform layer's own (ZVresultNotFound...) included
#include "zvexport.h"

struct _ZVfile;                                         // opaque file handle
typedef struct _ZVcriticalSection* ZVcriticalSection;  // opaque, pointer-sized

// The host's callbacks for ZVOpenFileCookie. The table is copied at open time, so
// it need not outlive the call; the cookie must live until ZVCloseFile.
struct ZVFileOps {
    // Deliver up to `count` bytes into `buffer`; return how many (0 at the end
    // of the data), or -1 on error. May deliver fewer than asked.
    int64_t (*read)(void* cookie, void* buffer, uint32_t count);
    // Move to `offset` from origin 0 (start), 1 (current) or 2 (end);
    // return the new position from the start, or -1 on error. May be null: the
    // handle is then read sequentially and cannot tell its size.
    int64_t (*seek)(void* cookie, int64_t offset, int32_t origin);
    // Called once by ZVCloseFile; may be null.
    int32_t (*close)(void* cookie);
};

extern "C" {

// ---- Memory -------------------------------------------------------------------
// A block of `size` bytes (a distinct block even for 0), or null when memory is
// exhausted. Contents are undefined.
ZV_EXPORT void* ZVMalloc(uint32_t size);
// Frees a block from ZVMalloc; null is accepted and does nothing. ZVresultOk.
ZV_EXPORT ZVresult ZVFree(void* block);
// Fills `size` bytes. ZVresultError for a null block with a size above 0.
ZV_EXPORT ZVresult ZVMemset(void* block, uint8_t value, uint32_t size);
// Copies `size` bytes; the ranges may overlap. ZVresultError for a null pointer
// with a size above 0.
ZV_EXPORT ZVresult ZVMemcpy(void* dst, const void* src, uint32_t size);

// ---- Critical sections (mutexes, not recursive) ---------------------------------
// A new critical section, or null when none can be made.
ZV_EXPORT ZVcriticalSection ZVCreateCriticalSection(void);
// Destroys an unowned critical section. ZVresultError for null.
ZV_EXPORT ZVresult ZVDeleteCriticalSection(ZVcriticalSection cs);
// From enter to leave no other thread enters. Entering twice from one thread
// without leaving deadlocks. ZVresultError for null.
ZV_EXPORT ZVresult ZVEnterCriticalSection(ZVcriticalSection cs);
// Leaves a critical section that the calling thread entered. ZVresultError for null.
ZV_EXPORT ZVresult ZVLeaveCriticalSection(ZVcriticalSection cs);

// ---- Files --------------------------------------------------------------------
// Opens a file read-only by its zero-terminated name: a regular file, or a pipe,
// FIFO or device read sequentially. The open never waits: a FIFO that has no
// writer opens at once and its reads find the end. Mode 0 is the only mode
// (read); any other mode (EINVAL), a null name (EINVAL), a name that cannot be
// opened (errno as open(2) set it) or a directory (EISDIR) gives null, with errno
// telling why.
ZV_EXPORT _ZVfile* ZVOpenFile(const uint8_t* name, uint32_t mode);
// A handle over the host's callbacks. Null for a mode other than 0, a null table
// or a table whose read is null. The position starts where the cookie stands.
ZV_EXPORT _ZVfile* ZVOpenFileCookie(void* cookie, uint32_t mode, const ZVFileOps* ops);
// Closes the handle (the cookie's close callback, once, if it has one) and frees
// it; the handle must not be locked or in use. ZVresultOk, or the close's failure
// status (the handle is freed all the same). ZVresultError for null.
ZV_EXPORT ZVresult ZVCloseFile(_ZVfile* file);
// Reads up to `count` bytes at the handle's position and moves past them.
// ZVresultOk when at least one byte came (possibly fewer than asked, the file's
// last bytes included), with *delivered the count; ZVresultEndOfFile when no byte
// is left, with *delivered 0; another status on a read error, with *delivered 0.
// A count of 0 reads nothing and gives ZVresultOk. *delivered is written on every
// call that gets a non-null `delivered`.
ZV_EXPORT ZVresult ZVReadFile(_ZVfile* file, void* dst, uint32_t count, uint32_t* delivered);
// Moves the position: origin 0 from the start (offset up to 2^63 - 1), 1 from the
// current position and 2 from the end (offset read as a signed two's-complement
// 64-bit number). A position past the end is allowed; the next read reports
// ZVresultEndOfFile. ZVresultError for any other origin or a position below 0.
// On a handle that cannot seek, only a seek to the position it has succeeds;
// others give ZVresultNotSeekable (see "Files that are not regular files").
ZV_EXPORT ZVresult ZVSeekFile(_ZVfile* file, uint64_t offset, uint32_t origin);
// The size of the named regular file. ZVresultIsDirectory for a directory;
// ZVresultError for other files and for a regular file whose filesystem does not
// report its true size (procfs, sysfs).
ZV_EXPORT ZVresult ZVSizeOfFile(const uint8_t* name, uint64_t* size);
// The size of an open handle: a regular file's size, or for a cookie the end
// position its seek callback reports (the position is put back afterwards).
// ZVresultError when the handle has no size (a pipe, a device, a cookie without
// seek, a procfs or sysfs file). The size is the open file's, whatever now
// lies at its name.
ZV_EXPORT ZVresult ZVSizeOfOpenFile(_ZVfile* file, uint64_t* size);
// The handle's current position from the start.
ZV_EXPORT ZVresult ZVGetCurrentPositionOfFile(_ZVfile* file, uint64_t* position);
// 1 when the position is at or past the end of the file, else 0 (also 0 for a
// null handle). Without a size: 1 once a read has found no byte left and no seek
// has moved the position since.
ZV_EXPORT uint32_t ZVEndOfFile(_ZVfile* file);
// Excludes every other locker of the same handle, in any thread, until
// ZVUnLockFile. Not recursive: locking a handle twice without unlocking blocks.
// The unlock may come from another thread than the lock. ZVresultError for null.
ZV_EXPORT ZVresult ZVLockFile(_ZVfile* file);
// Ends a ZVLockFile. ZVresultError for null or for a handle that is not locked.
ZV_EXPORT ZVresult ZVUnLockFile(_ZVfile* file);

}  // extern "C"

#endif
