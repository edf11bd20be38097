// ZVfileStream: a file read through the platform layer and one cache window.
// (Contract comments: to be written with the implementation.)
#ifndef ZVFILESTREAM_H
#define ZVFILESTREAM_H

#include <cstdint>

#include "ZVobject.h"
#include "zvplatform.h"

enum ZVfileStreamEndianess : uint32_t {
    ZVfileStreamBigEndian = 1, ZVfileStreamLittleEndian = 2
};

class ZV_EXPORT ZVfileStream : public ZVobject {
public:
    ZVfileStream();
    virtual ~ZVfileStream();
    virtual ZVfileStream* Clone();
    virtual ZVresult SetCacheSize(uint32_t size);
    virtual ZVresult OpenFile(const uint8_t* name, uint32_t cacheSize, ZVfileStreamEndianess order);
    virtual ZVresult OpenExternalFile(_ZVfile* file, uint32_t cacheSize, ZVfileStreamEndianess order);
    virtual ZVresult OpenFileCookie(void* cookie, uint32_t cacheSize, ZVfileStreamEndianess order,
                                    ZVFileOps* ops);
    virtual uint64_t GetPos();
    virtual ZVresult SetPos(uint64_t position);
    virtual ZVresult GotoEnd();
    virtual uint32_t GetInt64(uint64_t* out);
    virtual uint32_t GetInt32(uint32_t* out);
    virtual uint32_t GetInt24(uint32_t* out);
    virtual uint32_t GetInt16(uint16_t* out);
    virtual uint32_t GetInt8(uint8_t* out);
    // *length: on entry the capacity of buffer in bytes, on return the bytes stored.
    virtual ZVresult GetString(char* buffer, uint32_t* length);
    virtual ZVresult GetBytes(uint32_t count, uint8_t* buffer);
    virtual ZVresult ReadOffset(uint32_t offset, uint32_t count, uint8_t* buffer);
    virtual ZVresult GetFinalBytes(uint8_t** out);
    virtual uint8_t  EndOfFile();
    virtual ZVresult GetFileDescriptor(_ZVfile** out);
    bool     Hit(uint64_t position);
    ZVresult UpdateCache(uint32_t count);

protected:
    _ZVfile* m_file;
    uint8_t m_endOfFile;
    uint64_t m_cachePosition;
    uint8_t* m_cache;
    uint32_t m_cacheSize;
    uint32_t m_cacheFill;
    uint32_t m_cacheIndex;
    uint64_t m_fileSize;
    uint8_t m_ownsFile;
    ZVfileStreamEndianess m_endianess;
};

#endif
