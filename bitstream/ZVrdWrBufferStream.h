// ZVrdWrBufferStream: signed bit fields read and written in place in caller
// memory, a primary buffer optionally preceded by a leading segment.
// (Contract comments: to be written with the implementation.)
#ifndef ZVRDWRBUFFERSTREAM_H
#define ZVRDWRBUFFERSTREAM_H

#include <cstdint>

#include "ZVobject.h"

class ZV_EXPORT ZVrdWrBufferStream : public ZVobject {
public:
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size);
    ZVrdWrBufferStream(uint8_t* buffer, uint64_t size,
                       uint8_t* leadingBuffer, uint64_t leadingLength);
    virtual ~ZVrdWrBufferStream();
    virtual uint8_t  GetBits(uint8_t n, int64_t* value);
    virtual uint8_t  SetBits(uint8_t n, int64_t value);
    virtual uint8_t  ShowBits(uint8_t n, int64_t* value);
    virtual void     AlignBytes();
    virtual uint64_t GetTotalSize();
    virtual void     SkipBits(uint32_t n);
    virtual void     Reset();
    void Rewind(uint32_t n);
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex);
    void GetCurrentPosition(uint64_t* bytePosition, uint8_t* bitIndex,
                            uint64_t* leadingBytePosition, uint8_t* leadingBitIndex);

protected:
    int8_t m_bitIndex;
    uint8_t* m_buffer;
    uint64_t m_size;
    uint64_t m_bytePosition;
    uint8_t* m_leadingBuffer;
    bool m_hasLeading;
    uint64_t m_leadingBytePosition;
    int8_t m_leadingBitIndex;
    uint64_t m_leadingLength;
};

#endif
