// ZVfileStream's size, reads of up to n bytes, peeks, skips, reads at 64-bit
// offsets, signed and named-order reads, each against a model of the file's
// bytes; and the moves a pipe cannot undo (SetPos, GotoEnd, SetCacheSize), read
// through a real pipe.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "special_files.h"
#include "temp_file.h"
#include "zvfilestream_fixture.h"

namespace {

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ZVobjectLockEnvironment);

// Releasing through the deleter also checks the reference count: a stream that something still
// holds does not answer ZVresultObjectDeleted, so a leaked reference fails the test that owned it.
struct StreamDeleter {
    void operator()(ZVfileStream* stream) const
    {
        if (stream != nullptr) {
            EXPECT_EQ(stream->Release(), ZVresultObjectDeleted);
        }
    }
};
using StreamPtr = std::unique_ptr<ProbeStream, StreamDeleter>;

// The stream reads from the caller's MemoryFile, so the file has to be declared before the
// StreamPtr: locals die in reverse order, and the stream is then released while its file still
// exists.
StreamPtr streamOver(MemoryFile& file, uint32_t cacheSize, ZVfileStreamEndianess order = ZVfileStreamBigEndian)
{
    ProbeStream* stream = openOver(file, cacheSize, order);
    // EXPECT and not ASSERT, since GoogleTest's fatal assertions return without a value and
    // compile only in functions returning void. After a failure the caller gets the null pointer.
    EXPECT_NE(stream, nullptr);
    return StreamPtr(stream);
}

StreamPtr openByName(const uint8_t* name, uint32_t cacheSize, ZVfileStreamEndianess order = ZVfileStreamBigEndian)
{
    StreamPtr stream(new ProbeStream());
    // A failed open is recorded but the stream is still returned, so a test goes on with an
    // unopened stream and its later checks fail as well.
    EXPECT_EQ(stream->OpenFile(name, cacheSize, order), ZVresultOk);
    return stream;
}

// A cookie table without a seek callback: the stream reads it as it reads a pipe.
StreamPtr streamWithoutSeek(MemoryFile& file, uint32_t cacheSize)
{
    StreamPtr stream(new ProbeStream());
    // The cookie handed over with this table is the MemoryFile itself, so the reads still appear
    // in its log and obey its maxPerRead and failReads settings.
    const ZVFileOps ops{&MemoryFile::readCallback, nullptr, nullptr};
    EXPECT_EQ(stream->OpenFileCookie(&file, cacheSize, ZVfileStreamBigEndian, &ops), ZVresultOk);
    return stream;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    // The sequence of std::mt19937 is fixed by the C++ standard, so a seed gives the same bytes on
    // every platform and a failure can be repeated. Each draw gives one byte, its low 8 bits.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Reads the rest of the stream byte by byte.
std::vector<uint8_t> restOf(ZVfileStream& stream)
{
    // The loop ends at the first read that does not deliver, whether at the end or on an error, so
    // callers compare the whole vector with the expected bytes. It needs a stream with a cache:
    // with a cache size of 0, GetInt8 returns 0 at once.
    std::vector<uint8_t> rest;
    uint8_t byte = 0;
    while (stream.GetInt8(&byte) == 1u)
        rest.push_back(byte);
    return rest;
}

// ---- Moves a pipe cannot undo leave its bytes readable ----------------------------

// Each refused move must leave the window and position as they were: the bytes
// already taken from the pipe exist nowhere else.
TEST(PipeMoves, RefusedMovesKeepTheWindowAndPosition)
{
    struct Case {
        const char* name;
        ZVresult (*move)(ZVfileStream&);
    };
    // The cache holds 32 bytes and the pipe 200, so after the first read the window is bytes 0 to
    // 31. Position 40 is within the data but outside the window, 1000 is outside both, and the
    // block at 100 starts beyond the window too. A target inside the window would need no seek and
    // would not test the refusal.
    const Case cases[] = {
        {"SetPos forward", [](ZVfileStream& s) { return s.SetPos(1000); }},
        {"SetPos past the window", [](ZVfileStream& s) { return s.SetPos(40); }},
        {"GotoEnd", [](ZVfileStream& s) { return s.GotoEnd(); }},
        {"ReadOffset64 elsewhere",
         [](ZVfileStream& s) {
             uint8_t block[4];
             return s.ReadOffset64(100, 4, block);
         }},
    };
    const std::vector<uint8_t> bytes = randomBytes(200, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own pipe, because the bytes a previous case read cannot be put back.
        TestPipe pipe(bytes);
        StreamPtr stream = openByName(pipe.name(), 32);
        uint8_t first = 0;
        ASSERT_EQ(stream->GetInt8(&first), 1u);
        // A one-byte read takes a full cache from the pipe. 31 of those bytes are still unread,
        // and they are what a badly refused move would lose.
        ASSERT_EQ(stream->m_cacheFill, 32u);
        EXPECT_EQ(c.move(*stream), ZVresultNotSeekable);
        EXPECT_EQ(stream->GetPos(), 1u);
        EXPECT_EQ(stream->m_cacheFill, 32u);
        EXPECT_EQ(stream->m_cacheIndex, 1u);
        // 199 is 200 less the byte already read: 31 bytes from the kept window and 168 still in
        // the pipe. A dropped window would show here as a gap.
        EXPECT_EQ(restOf(*stream), fileBytes(bytes, 1, 199));
    }
}

// A smaller cache than the unread bytes: on a pipe refused with the cache kept,
// on a regular file accepted (the bytes are read again).
TEST(PipeMoves, SmallerCacheKeepsUnreadBytes)
{
    const std::vector<uint8_t> bytes = randomBytes(300, 2);
    {
        TestPipe pipe(bytes);
        StreamPtr stream = openByName(pipe.name(), 64);
        uint32_t v = 0;
        ASSERT_EQ(stream->GetInt32(&v), 4u);
        // Of the 64 bytes in the window 4 are read and 60 are not. 16 is too small for them, while
        // 60 below is the smallest size that fits.
        EXPECT_EQ(stream->SetCacheSize(16), ZVresultError);
        EXPECT_EQ(stream->m_cacheSize, 64u);
        EXPECT_EQ(stream->GetPos(), 4u);
        // Room for all unread bytes: accepted, and they move along.
        ASSERT_EQ(stream->SetCacheSize(60), ZVresultOk);
        // A fill of 60, not 64, shows that the 4 bytes already read were dropped and only the
        // unread ones were carried into the new cache.
        EXPECT_EQ(stream->m_cacheFill, 60u);
        EXPECT_EQ(restOf(*stream), fileBytes(bytes, 4, 296));
    }
    {
        TempFile file(bytes);
        StreamPtr stream = openByName(file.name(), 64);
        uint32_t v = 0;
        ASSERT_EQ(stream->GetInt32(&v), 4u);
        // The same 60 unread bytes do not fit here either, but a regular file can be read again
        // from position 4, so the smaller cache is accepted and nothing is lost.
        ASSERT_EQ(stream->SetCacheSize(16), ZVresultOk);
        EXPECT_EQ(stream->m_cacheSize, 16u);
        EXPECT_EQ(restOf(*stream), fileBytes(bytes, 4, 296));
    }
}

// ---- Null output pointers ---------------------------------------------------------

// Every integer read, stream-order, named-order and signed, with a window that
// holds the bytes and with one that would need a refill: 0, nothing read, no
// platform call.
TEST(NullOutput, IntegerReadsReadNothing)
{
    MemoryFile file(countingBytes(64));
    StreamPtr stream = streamOver(file, 16);
    using Read = uint32_t (*)(ZVfileStream&);
    // Lambdas without captures convert to plain function pointers, which lets reads with different
    // output types share one table.
    const Read reads[] = {
        [](ZVfileStream& s) { return s.GetInt8(nullptr); },
        [](ZVfileStream& s) { return s.GetInt16(nullptr); },
        [](ZVfileStream& s) { return s.GetInt24(nullptr); },
        [](ZVfileStream& s) { return s.GetInt32(nullptr); },
        [](ZVfileStream& s) { return s.GetInt64(nullptr); },
        [](ZVfileStream& s) { return s.GetInt16LE(nullptr); },
        [](ZVfileStream& s) { return s.GetInt32BE(nullptr); },
        [](ZVfileStream& s) { return s.GetSInt24(nullptr); },
        [](ZVfileStream& s) { return s.GetSInt64LE(nullptr); },
    };
    // Position 0 is tried before anything is loaded. At 10 the window holds six more bytes, enough
    // for the reads of up to 4 bytes but not for the 64-bit ones. 16 is the first position after
    // that window, so there each read would need a refill.
    for (uint64_t position : {0u, 10u, 16u}) {
        ASSERT_EQ(stream->SetPos(position), ZVresultOk);
        uint8_t byte = 0;
        if (position == 10) {
            ASSERT_EQ(stream->SetPos(0), ZVresultOk);
            ASSERT_EQ(stream->GetInt8(&byte), 1u);  // the window now holds 0 to 15
            ASSERT_EQ(stream->SetPos(10), ZVresultOk);
        }
        // The setup above may read and seek, so the log is cleared here. The two empty checks
        // after the loop then cover the null reads alone.
        file.clearLog();
        for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
            EXPECT_EQ(reads[i](*stream), 0u) << "read " << i << " at " << position;
            EXPECT_EQ(stream->GetPos(), position);
        }
        EXPECT_TRUE(file.reads.empty());
        EXPECT_TRUE(file.seeks.empty());
        ASSERT_EQ(stream->GetInt8(&byte), 1u);  // the stream is still usable
        // The file counts up from 0, so each byte equals its own position, and reading the right
        // value proves that the refused reads did not move the stream.
        EXPECT_EQ(byte, position);
    }
}

// ---- GetSize ------------------------------------------------------------------------

TEST(Size, WhatEachKindOfFileGives)
{
    const std::vector<uint8_t> bytes = randomBytes(1234, 3);
    uint64_t size = 77;
    {
        TempFile file(bytes);
        StreamPtr stream = openByName(file.name(), 16);
        ASSERT_EQ(stream->GetSize(&size), ZVresultOk);
        EXPECT_EQ(size, 1234u);
        EXPECT_EQ(stream->GetSize(nullptr), ZVresultError);
    }
    {
        TempFile empty(std::vector<uint8_t>{});
        StreamPtr stream = openByName(empty.name(), 16);
        ASSERT_EQ(stream->GetSize(&size), ZVresultOk);
        EXPECT_EQ(size, 0u);
    }
    {
        MemoryFile memory(bytes);
        StreamPtr stream = streamOver(memory, 16);
        ASSERT_EQ(stream->GetSize(&size), ZVresultOk);
        EXPECT_EQ(size, 1234u);
    }
    // 77 is put back after the successful queries have overwritten it. The single check after the
    // blocks then shows that none of the refused queries wrote to the output.
    size = 77;
    {
        TestPipe pipe(bytes);
        StreamPtr stream = openByName(pipe.name(), 16);
        EXPECT_EQ(stream->GetSize(&size), ZVresultNotSeekable);
        EXPECT_EQ(restOf(*stream), bytes);  // the query took nothing from the pipe
    }
    {
        MemoryFile memory(bytes);
        StreamPtr stream = streamWithoutSeek(memory, 16);
        EXPECT_EQ(stream->GetSize(&size), ZVresultNotSeekable);
    }
    {
        // Files under /proc are produced as they are read and report a size of 0 although they
        // have contents, so passing on the reported size would give a wrong answer.
        StreamPtr stream = openByName(reinterpret_cast<const uint8_t*>("/proc/self/status"), 16);
        EXPECT_EQ(stream->GetSize(&size), ZVresultNotSeekable);
    }
    EXPECT_EQ(size, 77u);
    StreamPtr unopened(new ProbeStream());
    EXPECT_EQ(unopened->GetSize(&size), ZVresultError);
}

// ---- ReadUpTo, Peek and Skip against a model of the position ----------------------

enum class Kind { Seekable, WithoutSeek, Pipe };

// Members are destroyed in reverse order, so the stream has to stay last: it is then released
// while the file or pipe under it still exists. The unique_ptrs also keep that object at a fixed
// address when an Opened is moved. One of memory and pipe is set, the other stays null.
struct Opened {
    std::unique_ptr<MemoryFile> memory;
    std::unique_ptr<TestPipe> pipe;
    StreamPtr stream;
};

// maxPerRead limits only the MemoryFile kinds, to imitate a platform that returns fewer bytes than
// asked. For a pipe it is ignored, which is why the test below runs pipes with one value of it.
Opened openKind(Kind kind, const std::vector<uint8_t>& bytes, uint32_t cacheSize, uint32_t maxPerRead)
{
    Opened o;
    if (kind == Kind::Pipe) {
        o.pipe.reset(new TestPipe(bytes));
        o.stream = openByName(o.pipe->name(), cacheSize);
    } else {
        o.memory.reset(new MemoryFile(bytes));
        o.memory->maxPerRead = maxPerRead;
        o.stream = kind == Kind::Seekable ? streamOver(*o.memory, cacheSize) : streamWithoutSeek(*o.memory, cacheSize);
    }
    return o;
}

const char* nameOf(Kind kind)
{
    return kind == Kind::Seekable ? "seekable" : kind == Kind::WithoutSeek ? "cookie without seek" : "pipe";
}

// A random mix of ReadUpTo, Peek, Skip and GetInt8 to the end, each checked
// against the file's bytes at the model's position; then the end.
TEST(BlockReads, RandomMixAgainstTheModel)
{
    const std::vector<uint8_t> bytes = randomBytes(5000, 4);
    for (Kind kind : {Kind::Seekable, Kind::WithoutSeek, Kind::Pipe}) {
        // The sizes cover no cache at all, a window of a single byte, windows smaller than many of
        // the requests, and one larger than the longest request of 299 bytes, where Peek is never
        // refused for its length.
        for (uint32_t cacheSize : {0u, 1u, 7u, 64u, 4096u}) {
            for (uint32_t maxPerRead : {UINT32_MAX, 5u}) {
                if (kind == Kind::Pipe && maxPerRead != UINT32_MAX)
                    continue;
                SCOPED_TRACE(std::string(nameOf(kind)) + ", cache " + std::to_string(cacheSize) + ", reads of " +
                             std::to_string(maxPerRead));
                Opened o = openKind(kind, bytes, cacheSize, maxPerRead);
                ProbeStream& s = *o.stream;
                // The seed depends on the cache size and the read limit but not on the kind, so
                // all three kinds start from the same random sequence. The unsigned sum may wrap,
                // which is harmless in a seed.
                std::mt19937 random(cacheSize * 31 + maxPerRead);
                uint64_t model = 0;
                std::vector<uint8_t> block(300);
                for (int step = 0; step < 400 && model < bytes.size(); ++step) {
                    const uint64_t left = bytes.size() - model;
                    // One request in four, on average, may be up to 299 bytes long, the others at
                    // most 11. Block has room for 300, and 0 is a length that occurs.
                    const uint32_t n = random() % 4 == 0 ? random() % 300 : random() % 12;
                    // With 10 bytes left, a request for 12 must give 10 and ZVresultEndOfFile,
                    // while a request for exactly 10 gives ZVresultOk: reaching the end is not an
                    // error, falling short of the request is.
                    const uint32_t expected = static_cast<uint32_t>(std::min<uint64_t>(n, left));
                    // 12345 is more than any request, so a call that left its count unwritten
                    // could not pass the comparison.
                    uint32_t got = 12345;
                    switch (random() % 4) {
                    case 0: {
                        const ZVresult status = s.ReadUpTo(n, block.data(), &got);
                        ASSERT_EQ(got, expected) << "ReadUpTo(" << n << ") at " << model;
                        EXPECT_EQ(status, expected == n ? ZVresultOk : ZVresultEndOfFile);
                        EXPECT_EQ(fileBytes(block, 0, got), fileBytes(bytes, model, got));
                        model += got;
                        break;
                    }
                    case 1: {
                        const ZVresult status = s.Peek(n, block.data(), &got);
                        // A peek has to hold all its bytes in the cache at once, so a longer one
                        // is refused outright and not shortened. With cache size 0 only a peek of
                        // 0 bytes gets past this check.
                        if (n > cacheSize) {
                            EXPECT_EQ(status, ZVresultError);
                            EXPECT_EQ(got, 0u);
                            break;
                        }
                        ASSERT_EQ(got, expected) << "Peek(" << n << ") at " << model;
                        EXPECT_EQ(status, expected == n ? ZVresultOk : ZVresultEndOfFile);
                        EXPECT_EQ(fileBytes(block, 0, got), fileBytes(bytes, model, got));
                        // The model stays where it is after a peek, so the position check at the
                        // end of the step fails if Peek consumed anything.
                        break;
                    }
                    case 2: {
                        const ZVresult status = s.Skip(n);
                        EXPECT_EQ(status, expected == n ? ZVresultOk : ZVresultEndOfFile) << "Skip(" << n << ")";
                        model += expected;
                        break;
                    }
                    default: {
                        uint8_t byte = 0;
                        // Integer reads go through the cache and fail without one, while ReadUpTo
                        // and Skip still work. The model must not advance here.
                        if (cacheSize == 0) {
                            EXPECT_EQ(s.GetInt8(&byte), 0u);
                            break;
                        }
                        ASSERT_EQ(s.GetInt8(&byte), 1u) << "at " << model;
                        // The index is valid because the loop condition keeps the model below the
                        // file size at the start of each step.
                        EXPECT_EQ(byte, bytes[model]);
                        model += 1;
                    }
                    }
                    ASSERT_EQ(s.GetPos(), model);
                }
                // Whatever is left, in blocks, then the end.
                uint32_t got = 0;
                ZVresult status;
                std::vector<uint8_t> rest;
                // ZVresultOk means a full block of 97, so the last, shorter block arrives together
                // with ZVresultEndOfFile and is appended after the loop. If the rest is a multiple
                // of 97, that last block is empty.
                while ((status = s.ReadUpTo(97, block.data(), &got)) == ZVresultOk)
                    rest.insert(rest.end(), block.begin(), block.begin() + got);
                EXPECT_EQ(status, ZVresultEndOfFile);
                rest.insert(rest.end(), block.begin(), block.begin() + got);
                EXPECT_EQ(rest, fileBytes(bytes, model, bytes.size() - model));
                EXPECT_EQ(s.GetPos(), bytes.size());
                EXPECT_NE(s.EndOfFile(), 0);
                EXPECT_EQ(s.ReadUpTo(10, block.data(), &got), ZVresultEndOfFile);
                EXPECT_EQ(got, 0u);
                EXPECT_EQ(s.Skip(1), ZVresultEndOfFile);
                EXPECT_EQ(s.GetPos(), bytes.size());
            }
        }
    }
}

// Small reads through ReadUpTo cost one platform read per cache capacity, where
// GetBytes costs one per call.
TEST(BlockReads, SmallReadsAreServedFromTheWindow)
{
    MemoryFile file(randomBytes(10000, 5));
    StreamPtr stream = streamOver(file, 4096);
    uint8_t block[5];
    uint32_t got = 0;
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(stream->ReadUpTo(5, block, &got), ZVresultOk);
    // The 2000 reads take all 10000 bytes, fetched as 4096, 4096 and 1808. Since 4096 is not a
    // multiple of 5, some reads straddle two windows, and they must not cost a platform read of
    // their own.
    EXPECT_EQ(file.reads.size(), 3u);
    // This comes after the count is checked, because a peek at the end may ask the platform again.
    ASSERT_EQ(stream->Peek(5, block, &got), ZVresultEndOfFile);
    EXPECT_EQ(got, 0u);
}

// A block larger than the cache goes straight into the caller's buffer.
TEST(BlockReads, LargeBlocksBypassTheCache)
{
    const std::vector<uint8_t> bytes = randomBytes(3000, 6);
    MemoryFile file(bytes);
    StreamPtr stream = streamOver(file, 64);
    uint8_t byte = 0;
    // One byte read leaves 63 unread in the window, so the large read has to join two sources:
    // those 63 bytes and the file from position 64.
    ASSERT_EQ(stream->GetInt8(&byte), 1u);
    file.clearLog();
    std::vector<uint8_t> block(2000);
    uint32_t got = 0;
    ASSERT_EQ(stream->ReadUpTo(2000, block.data(), &got), ZVresultOk);
    EXPECT_EQ(got, 2000u);
    EXPECT_EQ(block, fileBytes(bytes, 1, 2000));
    ASSERT_EQ(file.reads.size(), 1u);
    EXPECT_EQ(file.reads[0].position, 64u);
    // The remaining 1937 bytes are asked for in a single read. Filling the 64-byte cache again and
    // again would take about 30.
    EXPECT_EQ(file.reads[0].asked, 2000u - 63u);
    EXPECT_EQ(stream->GetPos(), 2001u);
}

// A failed read reports the bytes that came before it, and the position is after them.
TEST(BlockReads, FailuresReportWhatCame)
{
    MemoryFile file(randomBytes(100, 7));
    StreamPtr stream = streamOver(file, 16);
    uint8_t block[64];
    uint32_t got = 99;
    ASSERT_EQ(stream->ReadUpTo(10, block, &got), ZVresultOk);
    file.failReads = true;
    EXPECT_EQ(stream->ReadUpTo(40, block, &got), ZVresultIoError);
    // The first read took 10 of the 16 cached bytes, so 6 can still be delivered before the
    // failing platform read, and the position moves by those 6 to 16.
    EXPECT_EQ(got, 6u);  // the window's rest
    EXPECT_EQ(stream->GetPos(), 16u);
    EXPECT_EQ(stream->Peek(8, block, &got), ZVresultIoError);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->ReadUpTo(1, nullptr, &got), ZVresultError);
    EXPECT_EQ(stream->ReadUpTo(1, block, nullptr), ZVresultError);
    EXPECT_EQ(stream->Peek(1, block, nullptr), ZVresultError);
    // A null buffer is accepted when no bytes are wanted. The file is still set to fail, so
    // ZVresultOk also shows that the failing read is not reached.
    EXPECT_EQ(stream->ReadUpTo(0, nullptr, &got), ZVresultOk);
    EXPECT_EQ(got, 0u);
}

// Peek leaves the bytes of a pipe in the window for the reads after it.
TEST(BlockReads, PeekOnAPipeKeepsTheBytes)
{
    const std::vector<uint8_t> bytes = randomBytes(100, 8);
    TestPipe pipe(bytes);
    StreamPtr stream = openByName(pipe.name(), 16);
    uint8_t head[16];
    uint32_t got = 0;
    ASSERT_EQ(stream->Peek(4, head, &got), ZVresultOk);
    uint32_t magic = 0;
    ASSERT_EQ(stream->GetInt32(&magic), 4u);
    // The value is built from the peeked bytes in big-endian order, the order openByName uses by
    // default, so it matches only if GetInt32 reads the very bytes that Peek showed.
    EXPECT_EQ(magic, uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3]);
    ASSERT_EQ(stream->Skip(10), ZVresultOk);
    // The position is 14 and the peek needs bytes 14 to 29 together, which is the most a 16-byte
    // cache can hold. At most 14 and 15 can be there already, and on a pipe they cannot be fetched
    // a second time.
    ASSERT_EQ(stream->Peek(16, head, &got), ZVresultOk);  // crosses the window's end
    EXPECT_EQ(std::vector<uint8_t>(head, head + 16), fileBytes(bytes, 14, 16));
    EXPECT_EQ(restOf(*stream), fileBytes(bytes, 14, 86));
}

// Skip on a seekable stream seeks (no read); past a known size it stops at the end.
TEST(Skips, SeekableStreamsSeekAndStopAtTheSize)
{
    MemoryFile file(randomBytes(1000, 9));
    StreamPtr stream = streamOver(file, 16);
    ASSERT_EQ(stream->Skip(500), ZVresultOk);
    EXPECT_TRUE(file.reads.empty());
    EXPECT_EQ(stream->GetPos(), 500u);
    uint8_t byte = 0;
    ASSERT_EQ(stream->GetInt8(&byte), 1u);
    EXPECT_EQ(byte, file.data[500]);
    // 501 + UINT64_MAX wraps around to 500, so without an overflow check this skip would quietly
    // move the stream back by one byte.
    EXPECT_EQ(stream->Skip(UINT64_MAX), ZVresultError);  // the target overflows
    EXPECT_EQ(stream->GetPos(), 501u);
    // The target would be 1501, so the skip stops at the file's size of 1000 and reports that it
    // fell short.
    EXPECT_EQ(stream->Skip(1000), ZVresultEndOfFile);
    EXPECT_EQ(stream->GetPos(), 1000u);
    EXPECT_NE(stream->EndOfFile(), 0);
    ASSERT_EQ(stream->SetPos(1500), ZVresultOk);  // already past the end: Skip never moves back
    EXPECT_EQ(stream->Skip(10), ZVresultEndOfFile);
    EXPECT_EQ(stream->GetPos(), 1500u);
    StreamPtr unopened(new ProbeStream());
    EXPECT_EQ(unopened->Skip(1), ZVresultError);
}

// ---- ReadOffset64 -------------------------------------------------------------------

// A sparse file of 4 GiB + 64 bytes whose last bytes are known: ReadOffset64
// reaches them, where ReadOffset's 32-bit offset cannot.
TEST(Offsets, ReadOffset64ReachesPast4GiB)
{
    TempFolder folder;
    const std::string path = folder.scratch("sparse.bin");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The data starts 16 bytes past 4 GiB, so an offset cut to 32 bits would land at 16, inside
    // the hole, and give zeros in place of the random tail.
    const uint64_t far = (uint64_t{1} << 32) + 16;
    const std::vector<uint8_t> tail = randomBytes(48, 10);
    // Writing only at the far offset leaves everything before it as a hole that takes no disk
    // space. A file system that cannot do this makes the write fail, and the test is then skipped.
    const bool written = ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(far)) ==
                         static_cast<ssize_t>(tail.size());
    ::close(fd);
    if (!written)
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    StreamPtr stream = openByName(reinterpret_cast<const uint8_t*>(path.c_str()), 32);
    uint64_t size = 0;
    ASSERT_EQ(stream->GetSize(&size), ZVresultOk);
    EXPECT_EQ(size, far + 48);
    std::vector<uint8_t> block(40);
    ASSERT_EQ(stream->ReadOffset64(far + 4, 40, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(tail, 4, 40));
    EXPECT_EQ(stream->GetPos(), far + 44);
    ASSERT_EQ(stream->ReadOffset64(far + 6, 2, block.data()), ZVresultOk);  // from the window
    EXPECT_EQ(fileBytes(block, 0, 2), fileBytes(tail, 6, 2));
    EXPECT_EQ(stream->ReadOffset64(far + 40, 40, block.data()), ZVresultEndOfFile);
    // Position set explicitly, so that the next check does not depend on where the failed read
    // left the stream. 8 of the 48 tail bytes follow, and ReadUpTo delivers those where
    // ReadOffset64 reported only the end.
    ASSERT_EQ(stream->SetPos(far + 40), ZVresultOk);
    uint32_t got = 0;
    EXPECT_EQ(stream->ReadUpTo(40, block.data(), &got), ZVresultEndOfFile);
    EXPECT_EQ(fileBytes(block, 0, got), fileBytes(tail, 40, 8));
    ASSERT_EQ(stream->ReadOffset64(0, 4, block.data()), ZVresultOk);  // the hole reads as zeros
    EXPECT_EQ(fileBytes(block, 0, 4), std::vector<uint8_t>(4, 0));
}

// ---- Signed reads and reads in a named order, against the byte arithmetic ---------

// The `width` bytes at p as a number, first byte most significant (big) or least.
uint64_t model(const uint8_t* p, uint32_t width, bool big)
{
    // The bytes 12 34 56 with width 3 are shifted by 16, 8 and 0 for big, giving 0x123456, and by
    // 0, 8 and 16 for little, giving 0x563412. The caller must make sure that width bytes exist at
    // p.
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i)
        v |= uint64_t{p[i]} << (8 * (big ? width - 1 - i : i));
    return v;
}
int64_t signedModel(uint64_t v, uint32_t width)
{
    const uint32_t bits = 8 * width;
    // 64 bits need their own path, since shifting a 64-bit 1 by 64 is undefined. For a negative
    // value, ~v fits in int64_t: 0x8000000000000000 becomes 0x7FFFFFFFFFFFFFFF, and negating that
    // and subtracting 1 gives INT64_MIN without overflow.
    if (bits == 64)
        return v >> 63 ? -static_cast<int64_t>(~v) - 1 : static_cast<int64_t>(v);
    // A set top bit means the value is 2^bits too large. For width 3, 0x800000 is 8388608, and
    // less 16777216 that is -8388608.
    return v >> (bits - 1) ? static_cast<int64_t>(v) - (int64_t{1} << bits) : static_cast<int64_t>(v);
}

// One read: what it returned and the value, widened.
struct Result {
    uint32_t count;
    int64_t value;
};
using TypedRead = Result (*)(ZVfileStream&);
// Wraps a member function, fixed at compile time, in a plain function of one common type, so that
// reads into outputs of different types fit one table. Widening keeps the sign of signed types. A
// large uint64_t turns negative, but the expected value goes through the same cast, so the two
// still compare equal.
template <typename T, uint32_t (ZVfileStream::*read)(T*)>
Result call(ZVfileStream& s)
{
    T v = 0;
    const uint32_t n = (s.*read)(&v);
    return {n, static_cast<int64_t>(v)};
}

TEST(TypedReads, SignedAndNamedOrderReadsMatchTheBytes)
{
    struct Read {
        const char* name;
        TypedRead read;
        uint32_t width;
        int order;  // 0 the stream's, 1 big, 2 little
        bool isSigned;
    };
    const Read reads[] = {
        {"GetInt16BE", call<uint16_t, &ZVfileStream::GetInt16BE>, 2, 1, false},
        {"GetInt16LE", call<uint16_t, &ZVfileStream::GetInt16LE>, 2, 2, false},
        {"GetInt24BE", call<uint32_t, &ZVfileStream::GetInt24BE>, 3, 1, false},
        {"GetInt24LE", call<uint32_t, &ZVfileStream::GetInt24LE>, 3, 2, false},
        {"GetInt32BE", call<uint32_t, &ZVfileStream::GetInt32BE>, 4, 1, false},
        {"GetInt32LE", call<uint32_t, &ZVfileStream::GetInt32LE>, 4, 2, false},
        {"GetInt64BE", call<uint64_t, &ZVfileStream::GetInt64BE>, 8, 1, false},
        {"GetInt64LE", call<uint64_t, &ZVfileStream::GetInt64LE>, 8, 2, false},
        {"GetSInt8", call<int8_t, &ZVfileStream::GetSInt8>, 1, 0, true},
        {"GetSInt16", call<int16_t, &ZVfileStream::GetSInt16>, 2, 0, true},
        {"GetSInt16BE", call<int16_t, &ZVfileStream::GetSInt16BE>, 2, 1, true},
        {"GetSInt16LE", call<int16_t, &ZVfileStream::GetSInt16LE>, 2, 2, true},
        {"GetSInt24", call<int32_t, &ZVfileStream::GetSInt24>, 3, 0, true},
        {"GetSInt24BE", call<int32_t, &ZVfileStream::GetSInt24BE>, 3, 1, true},
        {"GetSInt24LE", call<int32_t, &ZVfileStream::GetSInt24LE>, 3, 2, true},
        {"GetSInt32", call<int32_t, &ZVfileStream::GetSInt32>, 4, 0, true},
        {"GetSInt32BE", call<int32_t, &ZVfileStream::GetSInt32BE>, 4, 1, true},
        {"GetSInt32LE", call<int32_t, &ZVfileStream::GetSInt32LE>, 4, 2, true},
        {"GetSInt64", call<int64_t, &ZVfileStream::GetSInt64>, 8, 0, true},
        {"GetSInt64BE", call<int64_t, &ZVfileStream::GetSInt64BE>, 8, 1, true},
        {"GetSInt64LE", call<int64_t, &ZVfileStream::GetSInt64LE>, 8, 2, true},
    };
    // Random bytes, with the extremes of each width among them.
    std::vector<uint8_t> bytes = randomBytes(4000, 11);
    // In big-endian order these are the most negative value, the largest positive one, -1 and 1,
    // each 8 bytes long. Narrower reads that start elsewhere in them meet other mixtures of the
    // same bytes.
    const uint8_t extremes[] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,    0, 1};
    std::copy(std::begin(extremes), std::end(extremes), bytes.begin());
    for (ZVfileStreamEndianess order : {ZVfileStreamBigEndian, ZVfileStreamLittleEndian}) {
        MemoryFile file(bytes);
        // A cache of 13 holds the widest read of 8 but is no multiple of 2, 3, 4 or 8, so reads of
        // these widths regularly cross the window's end.
        StreamPtr stream = streamOver(file, 13, order);
        std::mt19937 random(order);
        uint64_t position = 0;
        // The table's widths average about 4 bytes, so 800 steps use roughly 3300 of the 4000
        // bytes. More steps or wider reads need more data, because the model reads at the position
        // without a bounds check.
        for (int step = 0; step < 800; ++step) {
            const Read& r = reads[random() % (sizeof reads / sizeof reads[0])];
            SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(position) + ", stream order " +
                         std::to_string(order));
            const bool big = r.order == 0 ? order == ZVfileStreamBigEndian : r.order == 1;
            const uint64_t unsignedValue = model(bytes.data() + position, r.width, big);
            const int64_t expected =
                r.isSigned ? signedModel(unsignedValue, r.width) : static_cast<int64_t>(unsignedValue);
            const Result got = r.read(*stream);
            ASSERT_EQ(got.count, r.width);
            EXPECT_EQ(got.value, expected);
            position += r.width;
            ASSERT_EQ(stream->GetPos(), position);
        }
        // At the end: 0, value untouched.
        ASSERT_EQ(stream->SetPos(bytes.size() - 3), ZVresultOk);
        // Three bytes are left. The 4-byte read must leave both the value and the position alone,
        // or the 3-byte read after it could not succeed.
        int32_t v = 42;
        EXPECT_EQ(stream->GetSInt32LE(&v), 0u);
        EXPECT_EQ(v, 42);
        EXPECT_EQ(stream->GetSInt24(&v), 3u);
    }
}

// The extremes spelled out: the signed value of each width's boundary bytes.
TEST(TypedReads, SignedBoundaries)
{
    // The reads below split these 23 bytes into widths 2, 2, 3, 3, 8, 1 and 4 with nothing left
    // over, so a change to one read shifts all those after it.
    MemoryFile file(std::vector<uint8_t>{0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    StreamPtr stream = streamOver(file, 32, ZVfileStreamBigEndian);
    int16_t s16 = 0;
    int32_t s32 = 0;
    int64_t s64 = 0;
    int8_t s8 = 0;
    ASSERT_EQ(stream->GetSInt16(&s16), 2u);
    EXPECT_EQ(s16, INT16_MIN);
    ASSERT_EQ(stream->GetSInt16(&s16), 2u);
    EXPECT_EQ(s16, INT16_MAX);
    // A 24-bit value arrives in an int32_t, so the sign has to be extended into the top byte.
    // Without that, FF FF FF would read as 16777215.
    ASSERT_EQ(stream->GetSInt24(&s32), 3u);  // FF FF FF
    EXPECT_EQ(s32, -1);
    ASSERT_EQ(stream->GetSInt24(&s32), 3u);  // 80 00 00
    EXPECT_EQ(s32, -8388608);
    ASSERT_EQ(stream->GetSInt64LE(&s64), 8u);  // 00 .. 00 80
    EXPECT_EQ(s64, INT64_MIN);
    ASSERT_EQ(stream->GetSInt8(&s8), 1u);
    EXPECT_EQ(s8, -1);
    ASSERT_EQ(stream->GetSInt32LE(&s32), 4u);
    EXPECT_EQ(s32, -1);
}

// A stream opened with an invalid order: every integer read fails, whichever
// order it names; the byte reads still work.
TEST(TypedReads, InvalidStreamOrderFailsNamedOrderReadsToo)
{
    MemoryFile file(countingBytes(32));
    // Opening with order 3 succeeds, and the invalid order shows only when an integer is read.
    // Naming BE or LE in the call does not get round it.
    StreamPtr stream = streamOver(file, 16, static_cast<ZVfileStreamEndianess>(3));
    uint32_t v = 7;
    int16_t s = 7;
    EXPECT_EQ(stream->GetInt32BE(&v), 0u);
    EXPECT_EQ(stream->GetInt32LE(&v), 0u);
    EXPECT_EQ(stream->GetSInt16LE(&s), 0u);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(stream->GetPos(), 0u);
    uint8_t block[4];
    uint32_t got = 0;
    ASSERT_EQ(stream->ReadUpTo(4, block, &got), ZVresultOk);
    // The counting bytes make block[3] equal to 3 only if the block started at 0, so the refused
    // integer reads consumed nothing.
    EXPECT_EQ(block[3], 3);
}

}  // namespace
