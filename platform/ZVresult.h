// Status codes of every zvstream function: the object base, the streams and the
// platform layer.
#ifndef ZVRESULT_H
#define ZVRESULT_H

#include <cstdint>

// The named values keep their numbers: hosts and the platform layer exchange them.
// Any other int32_t value may come from the platform layer (the four below, or a
// host's own platform functions); callers treat every value but ZVresultOk (and,
// where stated, ZVresultEndOfFile) as a failure.
enum ZVresult : int32_t {
    ZVresultOk = 6,             // success
    ZVresultError = 9,          // failure: an open failed, no memory, bad argument, not offered
    ZVresultNoTerminator = 47,  // a string read ended before its terminating zero
    ZVresultEndOfFile = 49,     // the end of the file was met
    ZVresultObjectDeleted = 72  // Release dropped the last reference and deleted the object
};

// Further statuses of the platform layer, besides the named ZVresult values.
constexpr ZVresult ZVresultNotFound = static_cast<ZVresult>(101);      // no such file
constexpr ZVresult ZVresultAccessDenied = static_cast<ZVresult>(102);  // permission refused
constexpr ZVresult ZVresultIsDirectory = static_cast<ZVresult>(103);   // a directory, not a file
constexpr ZVresult ZVresultIoError = static_cast<ZVresult>(104);       // the device or callback failed
constexpr ZVresult ZVresultNotSeekable = static_cast<ZVresult>(105);   // the handle cannot make this seek

#endif
