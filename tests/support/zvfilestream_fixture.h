// Test helpers for ZVfileStream: a file held in memory behind a cookie table
// whose reads deliver at most k bytes and which records every read and seek, a
// stream subclass that shows the protected members, and the class-wide lock.
#ifndef ZV_TEST_ZVFILESTREAM_FIXTURE_H
#define ZV_TEST_ZVFILESTREAM_FIXTURE_H

#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// A file in memory for ZVOpenFileCookie. Every read delivers at most
// maxPerRead bytes; the reads and seeks are logged.
struct MemoryFile {
    struct Read {
        uint64_t position;
        uint32_t asked;
        int64_t delivered;
    };
    struct Seek {
        int64_t offset;
        int32_t origin;
    };

    std::vector<uint8_t> data;
    uint64_t position = 0;
    uint32_t maxPerRead = UINT32_MAX;
    bool failReads = false;       // read returns -1
    bool failSeeks = false;       // seek returns -1
    bool unsized = false;         // seek from the end fails: the size is unknown
    int closes = 0;
    std::vector<Read> reads;
    std::vector<Seek> seeks;

    explicit MemoryFile(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

    void clearLog()
    {
        reads.clear();
        seeks.clear();
    }

    static int64_t readCallback(void* cookie, void* buffer, uint32_t count)
    {
        MemoryFile* file = static_cast<MemoryFile*>(cookie);
        if (file->failReads) {
            file->reads.push_back({file->position, count, -1});
            return -1;
        }
        uint64_t left = file->position < file->data.size() ? file->data.size() - file->position : 0;
        uint64_t n = count;
        if (n > file->maxPerRead)
            n = file->maxPerRead;
        if (n > left)
            n = left;
        if (n > 0)
            std::memcpy(buffer, file->data.data() + file->position, static_cast<size_t>(n));
        file->reads.push_back({file->position, count, static_cast<int64_t>(n)});
        file->position += n;
        return static_cast<int64_t>(n);
    }

    static int64_t seekCallback(void* cookie, int64_t offset, int32_t origin)
    {
        MemoryFile* file = static_cast<MemoryFile*>(cookie);
        file->seeks.push_back({offset, origin});
        if (file->failSeeks || (file->unsized && origin == 2))
            return -1;
        int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(file->position)
                                                      : static_cast<int64_t>(file->data.size());
        int64_t target = base + offset;
        if (target < 0)
            return -1;
        file->position = static_cast<uint64_t>(target);
        return target;
    }

    static int32_t closeCallback(void* cookie)
    {
        static_cast<MemoryFile*>(cookie)->closes += 1;
        return 0;
    }

    ZVFileOps ops() const { return ZVFileOps{&readCallback, &seekCallback, &closeCallback}; }

    // Seeks logged with origin 0 (the stream's own positioning), in order.
    std::vector<int64_t> seeksFromStart() const
    {
        std::vector<int64_t> offsets;
        for (const Seek& seek : seeks)
            if (seek.origin == 0)
                offsets.push_back(seek.offset);
        return offsets;
    }
};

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

#endif
