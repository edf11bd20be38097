// Test helpers for ZVfileStream: a stream subclass that shows the protected
// members, streams opened over a MemoryFile (memory_file.h), and the class-wide
// lock.
#ifndef ZV_TEST_ZVFILESTREAM_FIXTURE_H
#define ZV_TEST_ZVFILESTREAM_FIXTURE_H

#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory_file.h"

// The class-wide lock for Acquire and Release, for the whole test program.
class ZVobjectLockEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ZVobject::CreateLock(); }
    void TearDown() override { ZVobject::DeleteLock(); }
};

// A copy of a stream's members.
struct StreamState {
    _ZVfile* file;
    uint8_t endOfFile;
    uint64_t cachePosition;
    uint8_t* cache;
    uint32_t cacheSize;
    uint32_t cacheFill;
    uint32_t cacheIndex;
    uint64_t fileSize;
    uint8_t ownsFile;
    uint32_t endianess;
};

// A stream whose members a test can read and set. stateOf reads them from any
// stream (a clone is a plain ZVfileStream), through pointers to the members.
class ProbeStream : public ZVfileStream {
public:
    static StreamState stateOf(const ZVfileStream& s)
    {
        return StreamState{s.*(&ProbeStream::m_file),       s.*(&ProbeStream::m_endOfFile),
                           s.*(&ProbeStream::m_cachePosition), s.*(&ProbeStream::m_cache),
                           s.*(&ProbeStream::m_cacheSize),  s.*(&ProbeStream::m_cacheFill),
                           s.*(&ProbeStream::m_cacheIndex), s.*(&ProbeStream::m_fileSize),
                           s.*(&ProbeStream::m_ownsFile),   s.*(&ProbeStream::m_endianess)};
    }

    using ZVfileStream::m_cache;
    using ZVfileStream::m_cacheFill;
    using ZVfileStream::m_cacheIndex;
    using ZVfileStream::m_cachePosition;
    using ZVfileStream::m_cacheSize;
    using ZVfileStream::m_endianess;
    using ZVfileStream::m_endOfFile;
    using ZVfileStream::m_file;
    using ZVfileStream::m_fileSize;
    using ZVfileStream::m_ownsFile;
};

// The file bytes 0, 1, 2, ... (mod 256), or any given bytes.
inline std::vector<uint8_t> countingBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// A stream opened over a memory file with OpenFileCookie; the log starts empty.
inline ProbeStream* openOver(MemoryFile& file, uint32_t cacheSize,
                             ZVfileStreamEndianess order = ZVfileStreamBigEndian)
{
    ProbeStream* stream = new ProbeStream();
    if (stream == nullptr)
        return nullptr;
    ZVFileOps ops = file.ops();
    if (stream->OpenFileCookie(&file, cacheSize, order, &ops) != ZVresultOk) {
        delete stream;
        return nullptr;
    }
    file.clearLog();
    return stream;
}

inline std::vector<uint8_t> fileBytes(const std::vector<uint8_t>& data, uint64_t from, uint64_t count)
{
    return std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(from),
                                data.begin() + static_cast<ptrdiff_t>(from + count));
}

// One typed read of `width` bytes (1, 2, 3, 4 or 8) through the matching GetInt
// call; its count. The value goes through a variable of the call's own type that
// starts as *value truncated, and is widened back into *value: a read that
// fails leaves it as it was, one that succeeds must set every bit of its type.
// `stream` is a stream or a ZVbyteReader.
template <class Reader>
inline uint32_t readInt(Reader& stream, uint32_t width, uint64_t* value)
{
    uint32_t count = 0;
    if (width == 1) {
        uint8_t v = static_cast<uint8_t>(*value);
        count = stream.GetInt8(&v);
        *value = v;
    } else if (width == 2) {
        uint16_t v = static_cast<uint16_t>(*value);
        count = stream.GetInt16(&v);
        *value = v;
    } else if (width == 3 || width == 4) {
        uint32_t v = static_cast<uint32_t>(*value);
        count = width == 3 ? stream.GetInt24(&v) : stream.GetInt32(&v);
        *value = v;
    } else {
        count = stream.GetInt64(value);
    }
    return count;
}

// GetBytes of `count` bytes succeeds and gives the file's bytes from `from` on.
inline ::testing::AssertionResult getsBytes(ZVfileStream& stream, uint32_t count, const std::vector<uint8_t>& file,
                                            uint64_t from)
{
    std::vector<uint8_t> block(count);
    const ZVresult status = stream.GetBytes(count, block.data());
    if (status != ZVresultOk)
        return ::testing::AssertionFailure() << "GetBytes(" << count << ") gave status " << status;
    if (block != fileBytes(file, from, count))
        return ::testing::AssertionFailure() << "GetBytes(" << count << ") gave other bytes than the file's from "
                                             << from;
    return ::testing::AssertionSuccess();
}

#endif
