// Status codes of every zvstream function: the object base, the streams and the
// platform layer.
#ifndef ZVRESULT_H
#define ZVRESULT_H

#include <cstdint>

// The named values keep their numbers: hosts and the platform layer exchange them.
// The enumeration holds every value that the library and its platform layer
// return, so a switch that lists them needs no default; only a host's own
// platform functions may return other int32_t values. Callers treat every value
// but ZVresultOk (and, where stated, ZVresultEndOfFile) as a failure.
enum ZVresult : int32_t {
    ZVresultOk = 6,              // success
    ZVresultError = 9,           // failure: an open failed, no memory, bad argument, not offered
    ZVresultNoTerminator = 47,   // a string read ended before its terminating zero
    ZVresultEndOfFile = 49,      // the end of the file was met
    ZVresultObjectDeleted = 72,  // Release dropped the last reference and deleted the object
    // The platform layer's further statuses (see <zvplatform.h> for when each comes).
    ZVresultNotFound = 101,      // no such file
    ZVresultAccessDenied = 102,  // permission refused
    ZVresultIsDirectory = 103,   // a directory, not a file
    ZVresultIoError = 104,       // the device or a host callback failed
    ZVresultNotSeekable = 105    // the handle cannot make this seek (a pipe, a FIFO, a file of unknown size)
};

// The name of a status as spelled here ("ZVresultOk", ...), for messages; every
// value the library and its platform layer return has one. Any other value (a
// host's own platform functions may return more) gives "ZVresult(unknown)".
// Never null; the strings are static.
inline const char* ZVresultName(ZVresult status) noexcept
{
    switch (status) {
    case ZVresultOk: return "ZVresultOk";
    case ZVresultError: return "ZVresultError";
    case ZVresultNoTerminator: return "ZVresultNoTerminator";
    case ZVresultEndOfFile: return "ZVresultEndOfFile";
    case ZVresultObjectDeleted: return "ZVresultObjectDeleted";
    case ZVresultNotFound: return "ZVresultNotFound";
    case ZVresultAccessDenied: return "ZVresultAccessDenied";
    case ZVresultIsDirectory: return "ZVresultIsDirectory";
    case ZVresultIoError: return "ZVresultIoError";
    case ZVresultNotSeekable: return "ZVresultNotSeekable";
    }
    return "ZVresult(unknown)";
}

#endif
