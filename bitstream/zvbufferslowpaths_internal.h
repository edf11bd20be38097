// Internal to the library (not installed): ZVbufferStream's out-of-line paths,
// declared once for the class's sources; each is defined beside the operation
// it serves.
#ifndef ZVBUFFERSLOWPATHS_INTERNAL_H
#define ZVBUFFERSLOWPATHS_INTERNAL_H

#include <cstdint>

#include "ZVbufferStream.h"
#include "zvcompiler_internal.h"

// The out-of-line paths (see zvcompiler_internal.h).
struct ZV_HIDDEN ZVbufferStreamSlowPaths {
    static ZV_NOINLINE uint64_t getBits(ZVbufferStream& s, unsigned n);
    static ZV_NOINLINE uint8_t setBits(ZVbufferStream& s, uint64_t countAndValue);
    static ZV_NOINLINE uint32_t getParam(ZVbufferStream& s, unsigned width, uint8_t* count);
    static ZV_NOINLINE uint32_t decodeSize(ZVbufferStream& s, uint8_t* count);
    static inline uint64_t getBitsOnWords(ZVbufferStream& s, unsigned n);  // ZVbufferStream.cpp only
#if defined(__i386__)
    static ZV_NOINLINE uint64_t getBitsOnWordsOutOfLine(ZVbufferStream& s, unsigned n);
#endif
};

#endif
