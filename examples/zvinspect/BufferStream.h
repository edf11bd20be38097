// NewBufferStream: a ZVbufferStream over bytes zvinspect holds, owned by a ZVobjectRef.
//
// The library allocates its objects itself and hands out null when it cannot;
// that becomes ReadFailed ("out of memory") at the file offset of the bytes.
#ifndef ZVINSPECT_BUFFERSTREAM_H
#define ZVINSPECT_BUFFERSTREAM_H

#include <zvstream.h>

#include <cstdint>

#include "InspectError.h"

// A reading stream over `size` bytes at `bytes` (which the stream never
// writes), read from the file at `fileOffset`.
inline ZVobjectRef<ZVbufferStream> NewBufferStream(const uint8_t* bytes, uint64_t size, uint64_t fileOffset)
{
    ZVobjectRef<ZVbufferStream> stream(new ZVbufferStream(bytes, size));
    if (!stream)
        throw InspectError(InspectError::Kind::ReadFailed, "out of memory for a buffer stream", fileOffset);
    return stream;
}

#endif
