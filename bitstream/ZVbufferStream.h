// ZVbufferStream: bit fields through a 64-bit cache over a caller's byte buffer.
// (Contract comments: to be written with the implementation.)
#ifndef ZVBUFFERSTREAM_H
#define ZVBUFFERSTREAM_H

#include <cstdint>

#include "ZVobject.h"

class ZV_EXPORT ZVbufferStream : public ZVobject {
public:
    ZVbufferStream(uint8_t* buffer, uint64_t totalSize);
    virtual ~ZVbufferStream();
    virtual uint64_t GetBits(uint8_t n);
    virtual uint8_t  GetBits(uint8_t n, uint64_t* out);
    virtual uint8_t  SetBits(uint8_t n, uint32_t value);
    virtual uint64_t ShowBits(uint8_t n);
    virtual uint8_t  ShowBits(uint8_t n, uint64_t* out);
    virtual uint32_t GetParam(uint8_t width, uint8_t* count);
    virtual uint8_t  SetParam(uint8_t width, uint32_t* value);
    virtual uint32_t DecodeSize(uint8_t* count);
    virtual uint32_t GetCurrentPosition();
    virtual uint32_t GetNbOctetRead();
    virtual void     Flush();
    virtual void     AlignBytes();
    virtual uint64_t GetTotalSize();

protected:
    int8_t m_bitCounter;
    uint64_t m_bitCache;
    uint8_t* m_buffer;
    uint64_t m_totalSize;
    uint64_t m_bytePosition;
};

#endif
