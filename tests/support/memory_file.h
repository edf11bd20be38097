// A file held in memory behind the host callbacks of ZVOpenFileCookie, for tests
// and fuzz targets. Every read delivers at most maxPerRead bytes; reads and seeks
// are logged; each callback can be made to fail (or, for reads, to break the
// callback contract); a subclass can add a plan of its own (short counts and
// failures chosen call by call) through the two virtual hooks.
#ifndef ZV_TEST_MEMORY_FILE_H
#define ZV_TEST_MEMORY_FILE_H

#include <zvplatform.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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
    bool failReads = false;    // read returns -1
    bool overDeliver = false;  // read claims one byte more than it was asked for
    bool failSeeks = false;    // seek returns -1
    bool unsized = false;      // seek from the end fails: the size is unknown
    int32_t closeResult = 0;   // what close returns
    int closes = 0;
    std::vector<Read> reads;
    std::vector<Seek> seeks;

    explicit MemoryFile(std::vector<uint8_t> bytes = {}) : data(std::move(bytes)) {}
    virtual ~MemoryFile() = default;
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The pointer to hand to ZVOpenFileCookie with ops().
    void* cookie() { return this; }
    ZVFileOps ops() const { return ZVFileOps{&readCallback, &seekCallback, &closeCallback}; }

    void clearLog()
    {
        reads.clear();
        seeks.clear();
    }

    // Seeks logged with origin 0 (a stream's own positioning), in order.
    std::vector<int64_t> seeksFromStart() const
    {
        std::vector<int64_t> offsets;
        for (const Seek& seek : seeks)
            if (seek.origin == 0)
                offsets.push_back(seek.offset);
        return offsets;
    }

    // The callbacks, for tables that leave some of them out; the cookie is a
    // MemoryFile*.
    static int64_t readCallback(void* cookie, void* buffer, uint32_t count)
    {
        MemoryFile* file = of(cookie);
        if (file->failReads || file->failsNow()) {
            file->reads.push_back({file->position, count, -1});
            return -1;
        }
        if (file->overDeliver)
            return static_cast<int64_t>(count) + 1;
        const uint64_t left = file->position < file->data.size() ? file->data.size() - file->position : 0;
        uint64_t n = count < file->maxPerRead ? count : file->maxPerRead;
        n = n < left ? n : left;
        if (n > 0) {
            n = file->deliver(n);
            std::memcpy(buffer, file->data.data() + file->position, static_cast<size_t>(n));
        }
        file->reads.push_back({file->position, count, static_cast<int64_t>(n)});
        file->position += n;
        return static_cast<int64_t>(n);
    }

    // Origins 0 (start), 1 (current) and 2 (end); -1 for any other origin and for
    // a target below 0 or beyond 2^63 - 1.
    static int64_t seekCallback(void* cookie, int64_t offset, int32_t origin)
    {
        MemoryFile* file = of(cookie);
        file->seeks.push_back({offset, origin});
        if (file->failSeeks || (file->unsized && origin == 2) || origin < 0 || origin > 2 || file->failsNow())
            return -1;
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(file->position)
                                           : static_cast<int64_t>(file->data.size());
        int64_t target;
        if (__builtin_add_overflow(base, offset, &target) || target < 0)
            return -1;
        file->position = static_cast<uint64_t>(target);
        return target;
    }

    static int32_t closeCallback(void* cookie)
    {
        MemoryFile* file = of(cookie);
        file->closes += 1;
        return file->closeResult;
    }

protected:
    // True when this read or seek is to fail besides what the flags say.
    virtual bool failsNow() { return false; }
    // How many of the `n` bytes that may come (1 or more) this read delivers.
    virtual uint64_t deliver(uint64_t n) { return n; }

private:
    static MemoryFile* of(void* cookie) { return static_cast<MemoryFile*>(cookie); }
};

#endif
