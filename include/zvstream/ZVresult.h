#ifndef ZVRESULT_H
#define ZVRESULT_H

/**
 * @file
 * @brief The status codes of every zvstream function: the object base, the
 * streams and the platform layer.
 *
 * @par What a host may rely on
 * - The named values keep their numbers: hosts and the platform layer exchange
 *   them.
 * - The enumeration holds every value that the library and its platform layer
 *   return, so a switch that lists them needs no default; only a host's own
 *   platform functions may return other int32_t values.
 * - Success is ZVresultOk, which is 6, not 0: compare a status with the named
 *   values, never as a boolean. Callers treat every value but ZVresultOk (and,
 *   where stated, ZVresultEndOfFile) as a failure.
 */

#include <cstdint>

/** @brief A status. */
enum ZVresult : int32_t {
    ZVresultOk = 6,              ///< Success.
    ZVresultError = 9,           ///< Failure: an open failed, no memory, a bad argument, not offered.
    ZVresultNoTerminator = 47,   ///< A string read ended before its terminating zero.
    ZVresultEndOfFile = 49,      ///< The end of the file was met.
    ZVresultObjectDeleted = 72,  ///< Release dropped the last reference and deleted the object.
    // The platform layer's further statuses (see zvplatform.h for when each comes).
    ZVresultNotFound = 101,      ///< Platform: no such file.
    ZVresultAccessDenied = 102,  ///< Platform: permission refused.
    ZVresultIsDirectory = 103,   ///< Platform: a directory, not a file.
    ZVresultIoError = 104,       ///< Platform: the device or a host callback failed.
    ZVresultNotSeekable = 105    ///< Platform: the handle cannot make this seek (a pipe, a FIFO, a file of unknown size).
};

/**
 * @brief The name of a status as spelled here ("ZVresultOk", ...), for messages.
 * @param status any value.
 * @return the name; every value the library and its platform layer return has
 *         one, and any other value (a host's own platform functions may return
 *         more) gives "ZVresult(unknown)". Never null; the strings are static.
 */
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
