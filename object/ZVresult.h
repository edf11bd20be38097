// Status codes shared by the object base, the file stream and the platform layer.
#ifndef ZVRESULT_H
#define ZVRESULT_H

#include <cstdint>

// The named values keep their numbers: hosts and the platform layer exchange them.
// Any other int32_t value may come from the platform layer (see <zvplatform.h>);
// callers treat every value but ZVresultOk (and, where stated, ZVresultEndOfFile)
// as a failure.
enum ZVresult : int32_t {
    ZVresultOk = 6,             // success
    ZVresultError = 9,          // failure: an open failed, no memory, bad argument, not offered
    ZVresultNoTerminator = 47,  // a string read ended before its terminating zero
    ZVresultEndOfFile = 49,     // the end of the file was met
    ZVresultObjectDeleted = 72  // Release dropped the last reference and deleted the object
};

// Marks a name as part of the shared objects' interface; everything else is hidden.
#if defined(__GNUC__)
#define ZV_EXPORT __attribute__((visibility("default")))
#else
#define ZV_EXPORT
#endif

#endif
