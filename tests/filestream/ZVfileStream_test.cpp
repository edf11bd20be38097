// ZVfileStream over a memory file behind a cookie table (reads of at most k
// bytes, every read and seek logged), and over real files by name.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "special_files.h"
#include "temp_file.h"
#include "zvfilestream_fixture.h"

namespace {

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ZVobjectLockEnvironment);

// Ends a stream through its reference count instead of delete, and checks that this Release
// dropped the last reference. A test that leaves an extra Acquire behind therefore fails here,
// when its pointer goes out of scope. The same deleter serves StreamPtr and ClonePtr.
struct StreamDeleter {
    void operator()(ZVfileStream* stream) const
    {
        // unique_ptr does not call its deleter for a null pointer, so this test matters only if
        // the deleter is called directly.
        if (stream != nullptr) {
            EXPECT_EQ(stream->Release(), ZVresultObjectDeleted);
        }
    }
};
using StreamPtr = std::unique_ptr<ProbeStream, StreamDeleter>;
using ClonePtr = std::unique_ptr<ZVfileStream, StreamDeleter>;

// Opens a ProbeStream over `file` and hands it to a StreamPtr. The stream's handle calls back into
// `file` for reads, seeks and the close, so `file` must outlive the returned pointer: declare it
// first in the test.
StreamPtr streamOver(MemoryFile& file, uint32_t cacheSize, ZVfileStreamEndianess order = ZVfileStreamBigEndian)
{
    ProbeStream* stream = openOver(file, cacheSize, order);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one. A null stream is thus reported but still returned, and the caller's first
    // use of it would crash.
    EXPECT_NE(stream, nullptr);
    return StreamPtr(stream);
}

// True when the window holds no bytes at all. GetPos then rests on m_cachePosition alone: after
// one byte read from 0 the fields are position 0 and index 1 and GetPos is 1, while a fresh clone
// at 3 has position 3 and index 0.
bool windowIsEmpty(const ProbeStream& stream) { return stream.m_cacheFill == 0 && stream.m_cacheIndex == 0; }

// ---- The object: construction, opens, cache sizing, clones, ownership -------------

TEST(FileStreamObject, NewStreamHasNothing)
{
    StreamPtr stream(new ProbeStream());
    // Starts as a non-null pointer, its own address, so the nullptr check below proves that
    // GetFileDescriptor wrote the result. The value is only compared, not followed.
    _ZVfile* handle = reinterpret_cast<_ZVfile*>(&handle);
    EXPECT_EQ(stream->GetFileDescriptor(&handle), ZVresultOk);
    EXPECT_EQ(handle, nullptr);
    // Size 0 means "keep the cache there is". A new stream has none to keep, so the call fails;
    // CacheSizeBeforeAndInOpen shows it succeed once a cache exists.
    EXPECT_EQ(stream->SetCacheSize(0), ZVresultError);
    EXPECT_EQ(stream->GetPos(), 0u);
    EXPECT_EQ(stream->m_endianess, 0u);
    EXPECT_EQ(stream->m_fileSize, 0u);
    EXPECT_EQ(stream->m_cache, nullptr);
    EXPECT_EQ(stream->m_ownsFile, 0);
    // The reverse of the check on `handle`: this marker must survive, because a failing
    // GetFinalBytes may not touch its output.
    uint8_t* untouched = reinterpret_cast<uint8_t*>(&handle);
    EXPECT_EQ(stream->GetFinalBytes(&untouched), ZVresultError);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(&handle));
}

// Opens a real file by name, so the stream owns the handle and takes the size from the file. The
// file holds 0, 1, 2 and so on, so a value shows where it was read: little-endian bytes 0 to 3
// give 0x03020100.
TEST(FileStreamObject, OpenFileByName)
{
    const std::vector<uint8_t> bytes = countingBytes(100);
    TempFile file(bytes);
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(file.name(), 16, ZVfileStreamLittleEndian), ZVresultOk);
    EXPECT_EQ(stream->m_fileSize, 100u);
    EXPECT_EQ(stream->m_cacheSize, 16u);
    EXPECT_EQ(stream->m_ownsFile, 1);
    EXPECT_EQ(stream->m_endianess, ZVfileStreamLittleEndian);
    uint32_t value = 0;
    EXPECT_EQ(stream->GetInt32(&value), 4u);
    EXPECT_EQ(value, 0x03020100u);
    // The integer read went through a 16-byte cache, so the handle may stand well past position 4.
    // The block must still start at 4, where the stream stands, and its 50 bytes are more than the
    // cache can hold.
    EXPECT_TRUE(getsBytes(*stream, 50, bytes, 4));
    EXPECT_EQ(stream->GotoEnd(), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 100u);
}

// The inline conveniences: a C-string name and a constant table; nullptr still
// picks the original forms.
TEST(FileStreamObject, OpensByCStringAndOverAConstantTable)
{
    const std::vector<uint8_t> bytes = countingBytes(30);
    TempFile file(bytes);
    StreamPtr byName(new ProbeStream());
    ASSERT_EQ(byName->OpenFile(file.path().c_str(), 8, ZVfileStreamBigEndian), ZVresultOk);
    EXPECT_EQ(byName->m_fileSize, 30u);
    uint16_t half = 0;
    EXPECT_EQ(byName->GetInt16(&half), 2u);
    EXPECT_EQ(half, 0x0001);

    MemoryFile memory(bytes);
    const ZVFileOps ops = memory.ops();
    StreamPtr overTable(new ProbeStream());
    // The table is const here, unlike in the other tests, so this call compiles only if a const
    // table is accepted. The little-endian 0x0100, against 0x0001 above, shows that the byte order
    // is passed on as well.
    ASSERT_EQ(overTable->OpenFileCookie(&memory, 8, ZVfileStreamLittleEndian, &ops), ZVresultOk);
    EXPECT_EQ(overTable->GetInt16(&half), 2u);
    EXPECT_EQ(half, 0x0100);

    StreamPtr none(new ProbeStream());
    // Cleared first, so that EINVAL below can only come from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_EQ(none->OpenFile(nullptr, 8, ZVfileStreamBigEndian), ZVresultError);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(none->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, nullptr), ZVresultError);
    EXPECT_EQ(none->m_file, nullptr);
}

// A stream that already holds a file refuses another open, so a failed open must leave no handle,
// ownership, cache or byte order behind. The second open on the same object proves that it is
// still usable.
TEST(FileStreamObject, OpenFileOfMissingNameFailsAndCanBeRetried)
{
    StreamPtr stream(new ProbeStream());
    const uint8_t missing[] = "/nonexistent/zvfilestream/file";
    EXPECT_EQ(stream->OpenFile(missing, 8, ZVfileStreamBigEndian), ZVresultError);
    EXPECT_EQ(stream->m_file, nullptr);
    EXPECT_EQ(stream->m_ownsFile, 0);
    EXPECT_EQ(stream->m_cache, nullptr);
    EXPECT_EQ(stream->m_endianess, 0u);
    TempFile file(countingBytes(10));
    EXPECT_EQ(stream->OpenFile(file.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
}

// Size 0 is also what pipes and other unsized handles show, so it cannot mean "at the end" by
// itself. The failed one-byte read meets the real end, leaves 0x5a in place, and EndOfFile is
// asked after it.
TEST(FileStreamObject, EmptyFileHasNoSizeAndEndsAtOnce)
{
    TempFile file({});
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(file.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    EXPECT_EQ(stream->m_fileSize, 0u);
    uint8_t byte = 0x5a;
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    EXPECT_EQ(byte, 0x5a);
    EXPECT_NE(stream->EndOfFile(), 0);
}

// A cache may be set before a file is opened. Passing 0 to the open, or to SetCacheSize later,
// keeps that cache down to the same pointer; a nonzero size in the open wins, so 16 set before and
// 8 in the open ends as 8.
TEST(FileStreamObject, CacheSizeBeforeAndInOpen)
{
    MemoryFile memory(countingBytes(26));
    ZVFileOps ops = memory.ops();
    {
        StreamPtr stream(new ProbeStream());
        ASSERT_EQ(stream->SetCacheSize(4096), ZVresultOk);
        uint8_t* cache = stream->m_cache;
        ASSERT_EQ(stream->OpenFileCookie(&memory, 0, ZVfileStreamLittleEndian, &ops), ZVresultOk);
        EXPECT_EQ(stream->m_cacheSize, 4096u);
        EXPECT_EQ(stream->m_cache, cache);
        EXPECT_EQ(stream->SetCacheSize(0), ZVresultOk);
        EXPECT_EQ(stream->m_cacheSize, 4096u);
        EXPECT_EQ(stream->m_cache, cache);
    }
    {
        StreamPtr stream(new ProbeStream());
        ASSERT_EQ(stream->SetCacheSize(16), ZVresultOk);
        ASSERT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultOk);
        EXPECT_EQ(stream->m_cacheSize, 8u);
        EXPECT_EQ(stream->m_fileSize, 26u);
    }
}

// The open accepts a byte order that is neither big nor little and stores it as given. Integer
// reads then return 0 bytes before touching the file, while GetString, which needs no byte order,
// works: "ab" with its zero counts 3.
TEST(FileStreamObject, InvalidByteOrderFailsIntegerReadsOnly)
{
    for (uint32_t order : {0u, 3u}) {
        SCOPED_TRACE(order);
        std::vector<uint8_t> bytes = {'a', 'b', 0, 1, 2, 3, 4, 5, 6, 7};
        MemoryFile memory(bytes);
        StreamPtr stream = streamOver(memory, 8, static_cast<ZVfileStreamEndianess>(order));
        EXPECT_EQ(stream->m_endianess, order);
        // Each variable starts with a different value, so the checks below show which call wrote
        // to its output although it failed.
        uint64_t v64 = 11;
        uint32_t v32 = 12, v24 = 13;
        uint16_t v16 = 14;
        uint8_t v8 = 15;
        EXPECT_EQ(stream->GetInt64(&v64), 0u);
        EXPECT_EQ(stream->GetInt32(&v32), 0u);
        EXPECT_EQ(stream->GetInt24(&v24), 0u);
        EXPECT_EQ(stream->GetInt16(&v16), 0u);
        EXPECT_EQ(stream->GetInt8(&v8), 0u);
        EXPECT_EQ(v64, 11u);
        EXPECT_EQ(v32, 12u);
        EXPECT_EQ(v24, 13u);
        EXPECT_EQ(v16, 14u);
        EXPECT_EQ(v8, 15u);
        EXPECT_TRUE(memory.reads.empty());  // nothing moved, nothing read
        EXPECT_EQ(stream->GetPos(), 0u);
        char text[8];
        uint32_t length = sizeof text;
        EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
        EXPECT_EQ(length, 3u);
        EXPECT_STREQ(text, "ab");
    }
}

TEST(FileStreamObject, SecondOpenIsRefusedAndChangesNothing)
{
    MemoryFile first(countingBytes(26));
    MemoryFile second(countingBytes(40));
    ZVFileOps secondOps = second.ops();
    TempFile named(countingBytes(12));
    // A handle the test opens itself and has to close itself: OpenExternalFile is refused below,
    // and would not take ownership even if it succeeded.
    _ZVfile* external = ZVOpenFile(named.name(), 0);
    ASSERT_NE(external, nullptr);
    {
        StreamPtr stream = streamOver(first, 8);
        uint8_t byte = 0;
        ASSERT_EQ(stream->GetInt8(&byte), 1u);
        // Handle and cache pointers are kept for comparison. Equal sizes alone would not show a
        // cache freed and allocated anew, or a handle swapped for another.
        _ZVfile* handle = stream->m_file;
        uint8_t* cache = stream->m_cache;
        EXPECT_EQ(stream->OpenFileCookie(&second, 16, ZVfileStreamLittleEndian, &secondOps), ZVresultError);
        EXPECT_EQ(stream->OpenFile(named.name(), 16, ZVfileStreamLittleEndian), ZVresultError);
        EXPECT_EQ(stream->OpenExternalFile(external, 16, ZVfileStreamLittleEndian), ZVresultError);
        EXPECT_EQ(stream->m_file, handle);
        EXPECT_EQ(stream->m_cache, cache);
        EXPECT_EQ(stream->m_cacheSize, 8u);
        EXPECT_EQ(stream->m_fileSize, 26u);
        EXPECT_EQ(stream->m_endianess, ZVfileStreamBigEndian);
        // One byte was read before the refused opens, so the position is still 1 and the next byte
        // is 1. The window and the byte order survive along with the handle.
        EXPECT_EQ(stream->GetPos(), 1u);
        EXPECT_EQ(stream->GetInt8(&byte), 1u);
        EXPECT_EQ(byte, 1);
        EXPECT_TRUE(second.seeks.empty());
    }
    // The stream is gone by now. Its own file was closed once, and the refused one was not closed,
    // since the stream did not take it over.
    EXPECT_EQ(first.closes, 1);
    EXPECT_EQ(second.closes, 0);
    EXPECT_EQ(ZVCloseFile(external), ZVresultOk);
}

// The caller keeps ownership of a handle passed to OpenExternalFile. The stream sizes it and reads
// from it, but its end leaves `closes` at 0; the test's own ZVCloseFile then brings the count to
// 1.
TEST(FileStreamObject, ExternalHandleIsNeverClosed)
{
    MemoryFile memory(countingBytes(26));
    ZVFileOps ops = memory.ops();
    _ZVfile* handle = ZVOpenFileCookie(&memory, 0, &ops);
    ASSERT_NE(handle, nullptr);
    {
        StreamPtr stream(new ProbeStream());
        // A null handle is refused before a cache is allocated, and the stream stays free for the
        // valid open that follows.
        EXPECT_EQ(stream->OpenExternalFile(nullptr, 8, ZVfileStreamBigEndian), ZVresultError);
        EXPECT_EQ(stream->m_cache, nullptr);
        ASSERT_EQ(stream->OpenExternalFile(handle, 8, ZVfileStreamBigEndian), ZVresultOk);
        EXPECT_EQ(stream->m_ownsFile, 0);
        EXPECT_EQ(stream->m_fileSize, 26u);
        uint32_t value = 0;
        EXPECT_EQ(stream->GetInt32(&value), 4u);
        EXPECT_EQ(value, 0x00010203u);
    }
    EXPECT_EQ(memory.closes, 0);
    EXPECT_EQ(ZVCloseFile(handle), ZVresultOk);
    EXPECT_EQ(memory.closes, 1);
}

TEST(FileStreamObject, CloneStartsAtParentPositionWithOwnEmptyCache)
{
    const std::vector<uint8_t> bytes = countingBytes(26);
    MemoryFile memory(bytes);
    {
        StreamPtr parent = streamOver(memory, 8, ZVfileStreamLittleEndian);
        uint8_t byte = 0;
        // Three single-byte reads leave the parent with its window at 0 and index 3. The clone
        // starts with window position 3 and index 0: the same GetPos, but without the cached
        // bytes.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(parent->GetInt8(&byte), 1u);
        parent->m_endOfFile = 1;  // copied as it stands
        ClonePtr clone(parent->Clone());
        ASSERT_NE(clone, nullptr);
        const StreamState state = ProbeStream::stateOf(*clone);
        EXPECT_EQ(clone->GetPos(), 3u);
        EXPECT_EQ(state.cachePosition, 3u);
        EXPECT_EQ(state.cacheFill, 0u);
        EXPECT_EQ(state.cacheIndex, 0u);
        EXPECT_EQ(state.cacheSize, 8u);
        EXPECT_NE(state.cache, nullptr);
        EXPECT_NE(state.cache, parent->m_cache);
        EXPECT_EQ(state.file, parent->m_file);
        EXPECT_EQ(state.fileSize, 26u);
        EXPECT_EQ(state.endianess, ZVfileStreamLittleEndian);
        EXPECT_EQ(state.endOfFile, 1);
        EXPECT_EQ(state.ownsFile, 0);
        EXPECT_EQ(parent->GetPos(), 3u);
        EXPECT_EQ(parent->m_cacheIndex, 3u);
        // Both read on from position 3 independently.
        uint32_t fromClone = 0, fromParent = 0;
        // Clone and parent share one handle, and the clone's refill moves it. The parent must
        // still get bytes 3 to 6, which its own window of 0 to 7 holds, so the order of the two
        // reads makes no difference.
        EXPECT_EQ(clone->GetInt32(&fromClone), 4u);
        EXPECT_EQ(parent->GetInt32(&fromParent), 4u);
        EXPECT_EQ(fromClone, 0x06050403u);
        EXPECT_EQ(fromParent, 0x06050403u);
        // A clone of a clone, then destroy clones: nothing is closed.
        ClonePtr grandChild(clone->Clone());
        EXPECT_EQ(grandChild->GetPos(), 7u);
        // The clones go before the parent because they use its handle, which the parent closes
        // when it ends. Had a clone closed it, `closes` would already be 1 at the check below.
        grandChild.reset();
        clone.reset();
        EXPECT_EQ(memory.closes, 0);
    }
    EXPECT_EQ(memory.closes, 1);
}

// Cloning copies the cache size and gives the clone a buffer of its own only if the parent has
// one. With size 0 the clone is valid but has a null cache.
TEST(FileStreamObject, CloneOfStreamWithoutCacheHasNone)
{
    MemoryFile memory(countingBytes(26));
    StreamPtr parent = streamOver(memory, 0);
    ClonePtr clone(parent->Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(ProbeStream::stateOf(*clone).cache, nullptr);
    EXPECT_EQ(ProbeStream::stateOf(*clone).cacheSize, 0u);
    // With two references the first Release only counts down and returns ZVresultOk. The last one
    // is left to the deleter, which expects ZVresultObjectDeleted.
    clone->Acquire();
    EXPECT_EQ(clone->Release(), ZVresultOk);
}

// ---- The window and positioning: a 26-byte file and an 8-byte cache ---------------

class Window : public ::testing::Test {
protected:
    // The order of these members matters: `memory` is built from `bytes` and `stream` over
    // `memory`. They are destroyed in reverse, so the stream closes its handle while the memory
    // file still exists.
    std::vector<uint8_t> bytes = countingBytes(26);
    MemoryFile memory{bytes};
    StreamPtr stream = streamOver(memory, 8);

    // One 1-byte read from 0: the window covers 0 to 7, index 1.
    void readFirstByte()
    {
        // Starts at 0xff so that the 0 expected below must have come from the file.
        uint8_t byte = 0xff;
        ASSERT_EQ(stream->GetInt8(&byte), 1u);
        ASSERT_EQ(byte, 0);
        // Drops the log of the fixture's own read, so that a test counts only the seeks and reads
        // it causes itself.
        memory.clearLog();
    }
};

// The window covers 0 to 7, so a SetPos to 6 or back to 0 only moves the index. Position 9 lies
// outside: one seek is made and the window is dropped at once, though its bytes are read only by
// the next GetInt8.
TEST_F(Window, HitAndSetPos)
{
    EXPECT_FALSE(stream->Hit(0));  // an empty window holds no position
    readFirstByte();
    EXPECT_EQ(stream->m_cachePosition, 0u);
    EXPECT_EQ(stream->m_cacheFill, 8u);
    EXPECT_EQ(stream->m_cacheIndex, 1u);
    EXPECT_EQ(stream->GetPos(), 1u);
    EXPECT_TRUE(stream->Hit(0));
    EXPECT_TRUE(stream->Hit(7));
    EXPECT_FALSE(stream->Hit(8));
    // 4294967296 is 2 to the power 32 and becomes 0 if cut to 32 bits, which would look like a
    // hit. The comparison has to be made on the full 64 bits.
    EXPECT_FALSE(stream->Hit(4294967296ull));
    EXPECT_FALSE(stream->Hit(UINT64_MAX));

    EXPECT_EQ(stream->SetPos(6), ZVresultOk);
    EXPECT_EQ(stream->m_cacheIndex, 6u);
    EXPECT_TRUE(memory.seeks.empty());
    EXPECT_EQ(stream->SetPos(0), ZVresultOk);  // backwards inside the window
    EXPECT_EQ(stream->m_cacheIndex, 0u);
    EXPECT_TRUE(memory.seeks.empty());

    EXPECT_EQ(stream->SetPos(9), ZVresultOk);
    EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{9});
    EXPECT_TRUE(windowIsEmpty(*stream));
    EXPECT_EQ(stream->GetPos(), 9u);
    uint8_t byte = 0;
    EXPECT_EQ(stream->GetInt8(&byte), 1u);
    EXPECT_EQ(byte, 9);
}

// SetPos records the new position even when the platform refuses the seek, so GetPos gives what
// was asked for and the window is empty. The stream recovers with the next valid SetPos: at 4 it
// reads 0x0405.
TEST_F(Window, SetPosOutsideTheFileAndAFailedSeek)
{
    // Past the end: accepted; the next read reports the end.
    EXPECT_EQ(stream->SetPos(1000), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 1000u);
    uint16_t value = 7;
    EXPECT_EQ(stream->GetInt16(&value), 0u);
    EXPECT_EQ(value, 7);
    // Beyond what the platform can seek to: its status, and the position all the same.
    EXPECT_EQ(stream->SetPos(UINT64_MAX), ZVresultError);
    EXPECT_EQ(stream->GetPos(), UINT64_MAX);
    EXPECT_TRUE(windowIsEmpty(*stream));
    // The stream stands at exactly this position, but its window is empty. This also guards
    // against arithmetic that wraps round at the top of the range.
    EXPECT_FALSE(stream->Hit(UINT64_MAX));
    EXPECT_EQ(stream->SetPos(4), ZVresultOk);
    EXPECT_EQ(stream->GetInt16(&value), 2u);
    EXPECT_EQ(value, 0x0405);
}

// Bytes 3 to 7 all lie in the window, yet on this seekable handle GetBytes goes to the file: the
// only seek logged is its own to 3, since SetPos stayed inside the window. The window is then
// dropped and the position is 3 + 5 = 8.
TEST_F(Window, GetBytesSkipsTheCache)
{
    readFirstByte();
    ASSERT_EQ(stream->SetPos(3), ZVresultOk);
    std::vector<uint8_t> block(5);
    EXPECT_EQ(stream->GetBytes(5, block.data()), ZVresultOk);
    EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{3});
    EXPECT_EQ(block, fileBytes(bytes, 3, 5));
    EXPECT_EQ(stream->GetPos(), 8u);
    EXPECT_TRUE(windowIsEmpty(*stream));
}

// With at most 3 bytes per read, a 7-byte block takes three reads. Each asks only for what is
// still missing, 7, then 4, then 1, so a read does not run past the block.
TEST_F(Window, GetBytesOverShortReads)
{
    memory.maxPerRead = 3;
    std::vector<uint8_t> block(7);
    EXPECT_EQ(stream->GetBytes(7, block.data()), ZVresultOk);
    ASSERT_EQ(memory.reads.size(), 3u);
    EXPECT_EQ(memory.reads[0].asked, 7u);
    EXPECT_EQ(memory.reads[1].asked, 4u);
    EXPECT_EQ(memory.reads[2].asked, 1u);
    EXPECT_EQ(memory.reads[0].position, 0u);
    EXPECT_EQ(memory.reads[1].position, 3u);
    EXPECT_EQ(memory.reads[2].position, 6u);
    EXPECT_EQ(block, fileBytes(bytes, 0, 7));
    EXPECT_EQ(stream->GetPos(), 7u);
}

TEST_F(Window, GetBytesPastTheEndAndOfNothing)
{
    readFirstByte();
    ASSERT_EQ(stream->SetPos(2), ZVresultOk);
    std::vector<uint8_t> block(40);
    // Only 24 bytes remain from position 2, so the request for 40 fails as a whole. The position
    // goes back to 2 and the caller can try again with less.
    EXPECT_EQ(stream->GetBytes(40, block.data()), ZVresultEndOfFile);
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(stream->GetPos(), 2u);
    EXPECT_TRUE(windowIsEmpty(*stream));

    uint8_t byte = 0;
    ASSERT_EQ(stream->GetInt8(&byte), 1u);  // refills the window at 2
    EXPECT_EQ(byte, 2);
    ASSERT_EQ(stream->SetPos(2), ZVresultOk);
    memory.clearLog();
    // A count of 0 still follows the usual path on a seekable handle: it seeks to the current
    // position and empties the window, but makes no read.
    EXPECT_EQ(stream->GetBytes(0, block.data()), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 2u);
    EXPECT_TRUE(windowIsEmpty(*stream));
    EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{2});
    EXPECT_TRUE(memory.reads.empty());
}

TEST_F(Window, ReadOffsetThroughTheWindow)
{
    readFirstByte();
    std::vector<uint8_t> block(10);
    // Position 5 is in the window, so no seek is made for it. Bytes 5 to 7 come from the window,
    // the refill at 8 gives the other 7, and the stream ends at 5 + 10 = 15.
    EXPECT_EQ(stream->ReadOffset(5, 10, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(bytes, 5, 10));
    EXPECT_EQ(stream->GetPos(), 15u);
    EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{8});  // one refill at 8
    EXPECT_EQ(memory.reads.size(), 1u);

    memory.clearLog();
    std::vector<uint8_t> three(3);
    EXPECT_EQ(stream->ReadOffset(20, 3, three.data()), ZVresultOk);
    EXPECT_EQ(three, fileBytes(bytes, 20, 3));
    EXPECT_EQ(stream->GetPos(), 23u);
    // SetPos's seek to 20, then the refill's seek to 20, which delivers 6 bytes.
    EXPECT_EQ(memory.seeksFromStart(), (std::vector<int64_t>{20, 20}));
    ASSERT_EQ(memory.reads.size(), 1u);
    EXPECT_EQ(memory.reads[0].delivered, 6);

    memory.clearLog();
    // Filled with 0xee, a value the 26-byte file does not contain, so the four bytes compared
    // below must have been copied by the call.
    std::vector<uint8_t> tail(10, 0xee);
    // The window holds 20 to 25, so 22 to 25 are copied before the refill at 26 meets the end.
    // Unlike GetBytes, ReadOffset does not go back: the four bytes stay in the buffer and the
    // position stays at 26.
    EXPECT_EQ(stream->ReadOffset(22, 10, tail.data()), ZVresultEndOfFile);
    EXPECT_EQ(fileBytes(tail, 0, 4), fileBytes(bytes, 22, 4));
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(stream->GetPos(), 26u);
    EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{26});
}

TEST_F(Window, ReadOffsetLongerThanTheCacheAndOfNothing)
{
    memory.maxPerRead = 3;  // every refill needs several reads
    std::vector<uint8_t> block(20);
    // Twenty bytes through an 8-byte window need at least three refills, so ReadOffset has to
    // loop. The stream ends at 3 + 20 = 23.
    EXPECT_EQ(stream->ReadOffset(3, 20, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(bytes, 3, 20));
    EXPECT_EQ(stream->GetPos(), 23u);
    // A count of 0 copies nothing but still moves the stream to the offset given.
    EXPECT_EQ(stream->ReadOffset(1, 0, block.data()), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 1u);
}

TEST_F(Window, GotoEndAndEndOfFile)
{
    EXPECT_EQ(stream->GotoEnd(), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 26u);
    EXPECT_TRUE(windowIsEmpty(*stream));
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_NE(stream->EndOfFile(), 0);
    // An ASSERT, because the lines below index the first entry, which an empty log would not have.
    ASSERT_EQ(memory.seeks.size() >= 1, true);
    EXPECT_EQ(memory.seeks[0].offset, 0);
    EXPECT_EQ(memory.seeks[0].origin, 2);

    // Back before the end: the answer is for the stream's own position.
    EXPECT_EQ(stream->SetPos(0), ZVresultOk);
    // EndOfFile works out its answer anew and updates m_endOfFile with it. The 1 left by GotoEnd
    // must not outlive the move back to 0.
    EXPECT_EQ(stream->EndOfFile(), 0);
    EXPECT_EQ(stream->m_endOfFile, 0);
    for (int i = 0; i < 25; ++i) {
        uint8_t byte = 0;
        ASSERT_EQ(stream->GetInt8(&byte), 1u);
    }
    EXPECT_EQ(stream->GetPos(), 25u);
    // One byte is still unread. The handle may already stand at 26, because a refill reads ahead,
    // so the answer has to come from the stream's 25 and not from the handle.
    EXPECT_EQ(stream->EndOfFile(), 0);
    uint8_t last = 0;
    ASSERT_EQ(stream->GetInt8(&last), 1u);
    EXPECT_EQ(last, 25);
    // The size is known to be 26, so the end is reported as soon as byte 25 has been taken; no
    // failing read is needed first.
    EXPECT_NE(stream->EndOfFile(), 0);
    EXPECT_EQ(stream->GetInt8(&last), 0u);
    EXPECT_NE(stream->EndOfFile(), 0);
}

// With no file size to compare with, EndOfFile depends on the platform. That handle is shared with
// clones and runs ahead of the stream by whatever the window holds, so the test checks the answer
// in both situations.
TEST(FileStreamEnd, UnsizedStreamAsksThePlatformForItsOwnPosition)
{
    std::vector<uint8_t> bytes = countingBytes(10);
    MemoryFile memory(bytes);
    memory.unsized = true;
    StreamPtr stream = streamOver(memory, 4);
    ASSERT_EQ(stream->m_fileSize, 0u);
    EXPECT_EQ(stream->EndOfFile(), 0);
    uint32_t value = 0;
    ASSERT_EQ(stream->GetInt32(&value), 4u);
    uint16_t half = 0;
    // The first integer used up bytes 0 to 3, so this one refills at 4 and takes 4 and 5. Bytes 6
    // and 7 stay unread in the window.
    ASSERT_EQ(stream->GetInt16(&half), 2u);
    EXPECT_EQ(stream->EndOfFile(), 0);  // the window holds 2 unread bytes
    ASSERT_EQ(stream->GetInt32(&value), 4u);  // refill at 6: the last 4 bytes
    EXPECT_EQ(value, 0x06070809u);
    uint8_t byte = 0;
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    EXPECT_NE(stream->EndOfFile(), 0);
    // Another stream moves the shared handle; the answer stays this stream's.
    ClonePtr clone(stream->Clone());
    ASSERT_EQ(clone->SetPos(10), ZVresultOk);
    // The clone's failed read leaves the shared handle at the end of the file. The stream, moved
    // to 3, must still answer 0, and again after the clone has moved the handle to 0.
    ASSERT_EQ(clone->GetInt8(&byte), 0u);
    ASSERT_EQ(stream->SetPos(3), ZVresultOk);
    EXPECT_EQ(stream->EndOfFile(), 0);
    ASSERT_EQ(clone->SetPos(0), ZVresultOk);
    EXPECT_EQ(stream->EndOfFile(), 0);
}

TEST(FileStreamEnd, UpdateCacheOfNothing)
{
    MemoryFile memory(countingBytes(26));
    StreamPtr stream = streamOver(memory, 8);
    // Asking for 0 bytes succeeds at once, with no seek or read, even though the window is empty.
    EXPECT_EQ(stream->UpdateCache(0), ZVresultOk);
    EXPECT_TRUE(memory.reads.empty());
    EXPECT_TRUE(memory.seeks.empty());
    EXPECT_TRUE(windowIsEmpty(*stream));
}

// ---- Typed reads --------------------------------------------------------------------

TEST(TypedReads, ValuesInBothOrders)
{
    // Eight different bytes, so that a swapped, missing or repeated byte changes the value.
    const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    struct Case {
        // Serves twice: it selects the integer read that readInt makes, and it is the byte count
        // that read must return.
        uint32_t width;
        uint64_t big, little;
    };
    const Case cases[] = {
        {2, 0x0102, 0x0201},
        {3, 0x00010203u, 0x00030201u},
        {4, 0x01020304u, 0x04030201u},
        {8, 0x0102030405060708ull, 0x0807060504030201ull},
        {1, 0x01, 0x01},
    };
    for (ZVfileStreamEndianess order : {ZVfileStreamBigEndian, ZVfileStreamLittleEndian}) {
        SCOPED_TRACE(order);
        MemoryFile memory(bytes);
        StreamPtr stream = streamOver(memory, 8, order);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.width);
            // Going back to 0 stays inside the 8-byte window, so it costs no seek and keeps the
            // bytes. That is why a single read serves all five widths.
            ASSERT_EQ(stream->SetPos(0), ZVresultOk);
            uint64_t value = UINT64_MAX;  // every bit of the call's type must be set
            EXPECT_EQ(readInt(*stream, c.width, &value), c.width);
            EXPECT_EQ(value, order == ZVfileStreamBigEndian ? c.big : c.little);
        }
        EXPECT_EQ(memory.reads.size(), 1u);  // every read came from one refill
    }
    // High bytes: nothing is sign-extended.
    MemoryFile high(std::vector<uint8_t>(8, 0xff));
    StreamPtr stream = streamOver(high, 8, ZVfileStreamLittleEndian);
    uint32_t v24 = 0;
    // Three 0xff bytes must give 0x00ffffff: the top byte of the 32-bit result is zero, not a copy
    // of the sign bit.
    EXPECT_EQ(stream->GetInt24(&v24), 3u);
    EXPECT_EQ(v24, 0x00ffffffu);
}

// Widths 1, 2, 3 and 4 use bytes 0 to 9 of a 16-byte window, with one seek to 0. The 64-bit read
// then finds only 6 bytes left, so the window is refilled from 10 and the stream ends at 18.
TEST(TypedReads, SequenceAcrossARefill)
{
    for (ZVfileStreamEndianess order : {ZVfileStreamBigEndian, ZVfileStreamLittleEndian}) {
        const std::vector<uint8_t> bytes = countingBytes(32);
        MemoryFile memory(bytes);
        StreamPtr stream = streamOver(memory, 16, order);
        uint8_t v8 = 0;
        uint16_t v16 = 0;
        uint32_t v24 = 0, v32 = 0;
        uint64_t v64 = 0;
        EXPECT_EQ(stream->GetInt8(&v8), 1u);
        EXPECT_EQ(stream->GetInt16(&v16), 2u);
        EXPECT_EQ(stream->GetInt24(&v24), 3u);
        EXPECT_EQ(stream->GetInt32(&v32), 4u);
        EXPECT_EQ(memory.seeksFromStart(), std::vector<int64_t>{0});
        EXPECT_EQ(stream->GetInt64(&v64), 8u);
        EXPECT_EQ(memory.seeksFromStart(), (std::vector<int64_t>{0, 10}));
        EXPECT_EQ(stream->GetPos(), 18u);
        const bool big = order == ZVfileStreamBigEndian;
        EXPECT_EQ(v8, 0);
        EXPECT_EQ(v16, big ? 0x0102 : 0x0201);
        EXPECT_EQ(v24, big ? 0x030405u : 0x050403u);
        EXPECT_EQ(v32, big ? 0x06070809u : 0x09080706u);
        EXPECT_EQ(v64, big ? 0x0a0b0c0d0e0f1011ull : 0x11100f0e0d0c0b0aull);
    }
}

TEST(TypedReads, TooFewBytesLeftLeavesTheValueAndKeepsTheBytes)
{
    // Five bytes: a 64-bit read fails at 0, then the bytes are still there.
    const std::vector<uint8_t> bytes = {0x10, 0x20, 0x30, 0x40, 0x50};
    MemoryFile memory(bytes);
    StreamPtr stream = streamOver(memory, 8);
    uint64_t v64 = 42;
    // Eight bytes are wanted and five exist. The read sets m_endOfFile but consumes nothing, so
    // the 32-bit read below still gets the first four bytes. The same happens again with one byte
    // left: the 16-bit read fails and the 8-bit read succeeds.
    EXPECT_EQ(stream->GetInt64(&v64), 0u);
    EXPECT_EQ(v64, 42u);
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(stream->GetPos(), 0u);
    uint32_t v32 = 0;
    EXPECT_EQ(stream->GetInt32(&v32), 4u);
    EXPECT_EQ(v32, 0x10203040u);
    uint16_t v16 = 9;
    EXPECT_EQ(stream->GetInt16(&v16), 0u);
    EXPECT_EQ(v16, 9);
    uint8_t v8 = 0;
    EXPECT_EQ(stream->GetInt8(&v8), 1u);
    EXPECT_EQ(v8, 0x50);
    EXPECT_EQ(stream->GetInt8(&v8), 0u);
    EXPECT_EQ(stream->GetPos(), 5u);
}

// The platform may deliver fewer bytes than asked, and the stream must go on reading until an
// integer is complete. Six rounds of 8 + 1 bytes use 54 of the 64, so the end of the file plays no
// part.
TEST(TypedReads, ShortPlatformReadsAreReadAgain)
{
    const std::vector<uint8_t> bytes = countingBytes(64);
    for (uint32_t k : {1u, 2u, 3u, 5u, 7u}) {
        SCOPED_TRACE(k);
        MemoryFile memory(bytes);
        memory.maxPerRead = k;
        StreamPtr stream = streamOver(memory, 16, ZVfileStreamLittleEndian);
        uint64_t expectedPos = 0;
        for (int i = 0; i < 6; ++i) {
            uint64_t v64 = 0;
            ASSERT_EQ(stream->GetInt64(&v64), 8u);
            uint64_t expected = 0;
            // Builds the little-endian value from the highest byte down: byte 7 is taken first and
            // shifted up by the later ones, ending in the top 8 bits. The first round gives
            // 0x0706050403020100.
            for (int b = 7; b >= 0; --b)
                expected = (expected << 8) | bytes[static_cast<size_t>(expectedPos) + static_cast<size_t>(b)];
            EXPECT_EQ(v64, expected);
            expectedPos += 8;
            uint8_t v8 = 0;
            ASSERT_EQ(stream->GetInt8(&v8), 1u);
            EXPECT_EQ(v8, bytes[static_cast<size_t>(expectedPos)]);
            expectedPos += 1;
        }
        EXPECT_EQ(stream->GetPos(), expectedPos);
        // A refill may ask for no more than the 16-byte cache can take, however the earlier reads
        // were cut up.
        for (const MemoryFile::Read& read : memory.reads)
            EXPECT_LE(read.asked, 16u);
    }
}

TEST(TypedReads, CacheSmallerThanTheWidthOrNoneFailsPromptly)
{
    MemoryFile memory(countingBytes(26));
    // A 2-byte cache cannot hold 4 or 8 bytes however often it is refilled. The read has to fail
    // before any call to the file, leaving value and position alone, while a 16-bit read still
    // fits.
    StreamPtr small = streamOver(memory, 2);
    uint32_t v32 = 77;
    uint64_t v64 = 78;
    EXPECT_EQ(small->GetInt32(&v32), 0u);
    EXPECT_EQ(small->GetInt64(&v64), 0u);
    EXPECT_EQ(v32, 77u);
    EXPECT_EQ(v64, 78u);
    EXPECT_TRUE(memory.reads.empty());
    EXPECT_EQ(small->GetPos(), 0u);
    uint16_t v16 = 0;
    EXPECT_EQ(small->GetInt16(&v16), 2u);
    EXPECT_EQ(v16, 0x0001);
    EXPECT_EQ(small->UpdateCache(3), ZVresultError);
    EXPECT_EQ(small->GetPos(), 2u);

    MemoryFile other(countingBytes(26));
    StreamPtr none = streamOver(other, 0);
    uint8_t v8 = 5;
    EXPECT_EQ(none->GetInt8(&v8), 0u);
    EXPECT_EQ(v8, 5);
    char text[4] = {'x', 'x', 'x', 'x'};
    uint32_t length = sizeof text;
    EXPECT_EQ(none->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text[0], 'x');
    uint8_t block[4] = {0};
    // Without a cache ReadOffset cannot deliver anything, and it fails before moving, so the
    // position stays 0. With a count of 0, below, there is nothing to deliver and the move to 3 is
    // made.
    EXPECT_EQ(none->ReadOffset(3, 4, block), ZVresultError);
    EXPECT_EQ(none->GetPos(), 0u);
    EXPECT_EQ(none->ReadOffset(3, 0, block), ZVresultOk);  // positions only
    EXPECT_EQ(none->GetPos(), 3u);
    EXPECT_TRUE(other.reads.empty());
    // GetBytes and positioning still work.
    EXPECT_EQ(none->GetBytes(4, block), ZVresultOk);
    EXPECT_EQ(block[0], 3);
    EXPECT_EQ(block[3], 6);
    EXPECT_EQ(none->GetPos(), 7u);
    EXPECT_EQ(none->GotoEnd(), ZVresultOk);
    EXPECT_EQ(none->GetPos(), 26u);
}

// ---- Cache resizing with unread bytes -------------------------------------------

TEST(CacheResize, NewCacheKeepsThePositionAndServesOnlyFileBytes)
{
    const std::vector<uint8_t> bytes = countingBytes(64);
    // Two of 16 bytes are used when the cache is replaced, so 14 are unread. Sizes 4 and 8 cannot
    // hold them and 32 can; in each case the stream must go on from position 2.
    for (uint32_t newSize : {4u, 8u, 32u}) {
        SCOPED_TRACE(newSize);
        MemoryFile memory(bytes);
        StreamPtr stream = streamOver(memory, 16);
        uint8_t v8 = 0;
        ASSERT_EQ(stream->GetInt8(&v8), 1u);
        ASSERT_EQ(stream->GetInt8(&v8), 1u);
        ASSERT_EQ(stream->m_cacheFill, 16u);
        ASSERT_EQ(stream->SetCacheSize(newSize), ZVresultOk);
        EXPECT_EQ(stream->GetPos(), 2u);
        EXPECT_EQ(stream->m_cacheSize, newSize);
        // The fill may not exceed the size. If the old 16 stayed beside a 4-byte buffer, reads
        // would run past its end.
        EXPECT_LE(stream->m_cacheFill, stream->m_cacheSize);
        uint32_t v32 = 0;
        ASSERT_EQ(stream->GetInt32(&v32), 4u);
        EXPECT_EQ(v32, 0x02030405u);
        char text[64];
        // A capacity of 3 takes bytes 6, 7 and 8, none of which is zero, so the call reports no
        // terminator with all 3 stored.
        uint32_t length = 3;
        EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
        EXPECT_EQ(length, 3u);
        EXPECT_EQ(fileBytes(std::vector<uint8_t>(text, text + 3), 0, 3), fileBytes(bytes, 6, 3));
    }
}

// ---- Strings ----------------------------------------------------------------------

TEST(Strings, ZeroTerminatedStringsAcrossRefills)
{
    // The length is given because the text contains zeros, which would otherwise end it at "abc".
    // 13 also leaves out the literal's own final zero, so "ijk" has no terminator in the file.
    const std::string content("abc\0defgh\0ijk", 13);
    MemoryFile memory(std::vector<uint8_t>(content.begin(), content.end()));
    StreamPtr stream = streamOver(memory, 8, static_cast<ZVfileStreamEndianess>(0));
    char text[32];
    // GetString takes the buffer's capacity in `length` and returns the number of bytes stored,
    // the zero included. It has to be set again before each call, or the previous result becomes
    // the next capacity.
    uint32_t length = sizeof text;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
    EXPECT_EQ(length, 4u);
    EXPECT_STREQ(text, "abc");
    length = sizeof text;
    // "defgh" and its zero lie at 4 to 9 and the first window ends at 7, so the string is put
    // together across a refill.
    EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(text, "defgh");
    length = sizeof text;
    // Filled so that the fourth character shows what GetString did after "ijk". It is still 'z':
    // no zero is added when the file has none, and the caller must rely on `length`.
    std::memset(text, 'z', sizeof text);
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(text, 4), "ijkz");
    EXPECT_EQ(stream->m_endOfFile, 1);
    length = sizeof text;
    std::memset(text, 'y', sizeof text);
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(text[0], 'y');
}

TEST(Strings, EmptyStringAndShortReads)
{
    std::vector<uint8_t> bytes = {0, 'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', 0};
    // The 4-byte cache forces several refills for "hello, world" and its zero, and `k` cuts each
    // of them up further; 100 is more than a refill can ask for. The empty string in front still
    // counts 1, for its zero.
    for (uint32_t k : {1u, 2u, 5u, 100u}) {
        SCOPED_TRACE(k);
        MemoryFile memory(bytes);
        memory.maxPerRead = k;
        StreamPtr stream = streamOver(memory, 4);
        char text[32];
        uint32_t length = sizeof text;
        EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
        EXPECT_EQ(length, 1u);
        EXPECT_EQ(text[0], 0);
        length = sizeof text;
        EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
        EXPECT_EQ(length, 13u);
        EXPECT_STREQ(text, "hello, world");
    }
}

TEST(Strings, BufferFullBeforeTheTerminator)
{
    // Fourteen bytes: ten letters and a zero, then "xy" and a zero. The length is given because of
    // the zeros inside.
    const std::string content("abcdefghij\0xy\0", 14);
    MemoryFile memory(std::vector<uint8_t>(content.begin(), content.end()));
    StreamPtr stream = streamOver(memory, 4);
    char text[8];
    std::memset(text, '#', sizeof text);
    // Capacity 0 reads nothing.
    uint32_t length = 0;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(stream->GetPos(), 0u);
    EXPECT_TRUE(memory.reads.empty());
    // Capacity 6 of an 11-byte string: 6 stored, then the rest.
    length = 6;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(text, 7), "abcdef#");  // nothing written past the capacity
    EXPECT_EQ(stream->GetPos(), 6u);
    length = 6;
    // Carries on at position 6, where the full buffer stopped the last call: "ghij" and its zero
    // make 5. No byte is lost or repeated between the two calls.
    EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(text, 5), std::string("ghij\0", 5));
    // A capacity of exactly the string with its zero.
    length = 3;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(text, "xy");
}

TEST(Strings, NullBufferOrLengthIsRefused)
{
    MemoryFile memory(std::vector<uint8_t>{'a', 0});
    StreamPtr stream = streamOver(memory, 4);
    uint32_t length = 8;
    // Refused before anything is read or changed: `length` keeps its 8, and the position is still
    // 0 for the valid call at the end.
    EXPECT_EQ(stream->GetString(nullptr, &length), ZVresultError);
    EXPECT_EQ(length, 8u);
    char text[4];
    EXPECT_EQ(stream->GetString(text, nullptr), ZVresultError);
    length = 0;  // nothing to store: a null buffer is fine
    EXPECT_EQ(stream->GetString(nullptr, &length), ZVresultNoTerminator);
    EXPECT_EQ(stream->GetPos(), 0u);
    length = sizeof text;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultOk);
    EXPECT_STREQ(text, "a");
}

// ---- Handles that read only forward: pipes, FIFOs, cookies without a seek -------

// The file bytes for the sequential script: 1, 2, 3, ... with zeros at 20 and 60
// to end strings.
std::vector<uint8_t> sequentialBytes()
{
    // Position p holds p + 1, so the integer at 5 to 8 is 0x06070809. The last value is 120, so
    // nothing wraps to 0 in a byte, and the two zeros set below are the only ones that can end a
    // string.
    std::vector<uint8_t> bytes(120);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    bytes[20] = 0;
    bytes[60] = 0;
    return bytes;
}

// Every read of the stream, in an order that makes refills keep unread bytes
// (integers across the window's end, strings across refills, blocks smaller and
// larger than the window, a cache resized with unread bytes), then the end.
// `seekable`: whether positions other than the current one may be reached.
void readSequentially(ProbeStream& stream, const std::vector<uint8_t>& bytes, bool seekable)
{
    // The positions in the comments below hold only for an 8-byte window, so with another size the
    // script would not test the cases it names.
    ASSERT_EQ(stream.m_cacheSize, 8u);
    EXPECT_EQ(stream.EndOfFile(), 0);
    uint8_t v8 = 0;
    uint32_t v32 = 0;
    ASSERT_EQ(stream.GetInt8(&v8), 1u);
    EXPECT_EQ(v8, bytes[0]);
    ASSERT_EQ(stream.GetInt32(&v32), 4u);  // bytes 1 to 4 from the window
    ASSERT_EQ(stream.GetInt32(&v32), 4u);  // bytes 5 to 8: 3 unread, then a refill
    EXPECT_EQ(v32, 0x06070809u);
    char text[64];
    uint32_t length = sizeof text;
    // Twelve bytes with the zero at 20, more than one window holds, so the string needs more than
    // one refill.
    ASSERT_EQ(stream.GetString(text, &length), ZVresultOk);  // bytes 9 to 20
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(std::vector<uint8_t>(text, text + 12), fileBytes(bytes, 9, 12));
    ASSERT_EQ(stream.GetInt8(&v8), 1u);  // 21, and the window holds more
    // A forward-only handle cannot read bytes a second time. The ones still unread have to be
    // carried over to the new cache, or positions from 22 on would be lost.
    ASSERT_EQ(stream.SetCacheSize(8), ZVresultOk);  // keeps the unread bytes
    EXPECT_EQ(stream.GetPos(), 22u);
    std::vector<uint8_t> block(40);
    ASSERT_EQ(stream.GetBytes(2, block.data()), ZVresultOk);  // inside the window
    EXPECT_EQ(fileBytes(block, 0, 2), fileBytes(bytes, 22, 2));
    ASSERT_EQ(stream.GetBytes(30, block.data()), ZVresultOk);  // the window's rest, then the file
    EXPECT_EQ(fileBytes(block, 0, 30), fileBytes(bytes, 24, 30));
    // 24 + 30 = 54, the current position. A move to where the stream already stands must succeed
    // even on a handle that cannot seek.
    ASSERT_EQ(stream.SetPos(54), ZVresultOk);  // where it stands
    // Covers the zero at position 60, which ReadOffset copies like any other byte; only GetString
    // stops at it.
    ASSERT_EQ(stream.ReadOffset(54, 10, block.data()), ZVresultOk);
    EXPECT_EQ(fileBytes(block, 0, 10), fileBytes(bytes, 54, 10));
    // On a seekable file a count of 0 drops the window. Here that would lose bytes that cannot be
    // read again, so the reads that follow would show it.
    ASSERT_EQ(stream.GetBytes(0, block.data()), ZVresultOk);
    EXPECT_EQ(stream.GetPos(), 64u);
    EXPECT_EQ(stream.EndOfFile(), 0);
    // The file's last 56 bytes: 52 as integers, the last 4 with the end.
    for (int i = 0; i < 13; ++i)
        ASSERT_EQ(stream.GetInt32(&v32), 4u) << i;
    // 64 + 13 * 4 = 116, so these are the last four of the 120 bytes. The one-byte read after them
    // is the one that has to meet the end.
    ASSERT_EQ(stream.GetBytes(4, block.data()), ZVresultOk);
    EXPECT_EQ(fileBytes(block, 0, 4), fileBytes(bytes, 116, 4));
    EXPECT_EQ(stream.GetInt8(&v8), 0u);
    EXPECT_NE(stream.EndOfFile(), 0);
    // The checks below expect refusals, and a regular file would accept both moves.
    if (seekable)
        return;
    // Refused moves leave the stream where it stands.
    EXPECT_EQ(stream.SetPos(0), ZVresultNotSeekable);
    EXPECT_EQ(stream.GotoEnd(), ZVresultNotSeekable);
    EXPECT_EQ(stream.GetPos(), 120u);
    EXPECT_EQ(stream.GetInt8(&v8), 0u);
}

// Runs the shared script on an ordinary file. If this passes and a pipe or FIFO fails, the fault
// lies in the forward-only handling and not in the script.
TEST(FileStreamSequential, RegularFileForComparison)
{
    const std::vector<uint8_t> bytes = sequentialBytes();
    TempFile file(bytes);
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(file.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    readSequentially(*stream, bytes, true);
}

TEST(FileStreamSequential, Pipe)
{
    const std::vector<uint8_t> bytes = sequentialBytes();
    TestPipe pipe(bytes);
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(pipe.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    EXPECT_EQ(stream->m_fileSize, 0u);
    readSequentially(*stream, bytes, false);
}

TEST(FileStreamSequential, Fifo)
{
    const std::vector<uint8_t> bytes = sequentialBytes();
    TestFifo fifo;
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(fifo.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    // Sent only after the open has returned, so the open may not wait for data to arrive.
    fifo.send(bytes);
    readSequentially(*stream, bytes, false);
}

// The open must return although nothing will be written. The first read then finds the end at once
// and leaves the value alone.
TEST(FileStreamSequential, FifoWithoutWriterOpensAndEnds)
{
    TestFifo fifo;
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(fifo.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    uint8_t byte = 7;
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    EXPECT_EQ(byte, 7);
    EXPECT_NE(stream->EndOfFile(), 0);
}

TEST(FileStreamSequential, CookieWithoutSeek)
{
    const std::vector<uint8_t> bytes = sequentialBytes();
    MemoryFile memory(bytes);
    memory.maxPerRead = 5;  // short reads too
    // The entry for seeking is null, which makes the handle forward-only. It still gets the full
    // script, with every read cut to 5 bytes of the 8 the window could take.
    ZVFileOps ops{&MemoryFile::readCallback, nullptr, &MemoryFile::closeCallback};
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultOk);
    readSequentially(*stream, bytes, false);
}

TEST(FileStreamSequential, CharacterDevice)
{
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile("/dev/zero", 8, ZVfileStreamBigEndian), ZVresultOk);
    EXPECT_EQ(stream->m_fileSize, 0u);
    uint32_t v32 = 1;
    // Each round takes 4 + 1 = 5 bytes from an 8-byte window. The second round starts with 3
    // unread, too few for its integer, so they must be kept through the refill.
    for (int i = 0; i < 5; ++i) {  // across refills that keep unread bytes
        ASSERT_EQ(stream->GetInt32(&v32), 4u);
        EXPECT_EQ(v32, 0u);
        uint8_t v8 = 1;
        ASSERT_EQ(stream->GetInt8(&v8), 1u);
        EXPECT_EQ(v8, 0u);
    }
    // Filled with 0xff, as the values above start at 1, so that the zeros must have come from the
    // device. The position is then 5 * 5 + 20 = 45.
    std::vector<uint8_t> block(20, 0xff);
    ASSERT_EQ(stream->GetBytes(20, block.data()), ZVresultOk);
    EXPECT_EQ(block, std::vector<uint8_t>(20, 0));
    EXPECT_EQ(stream->GetPos(), 45u);
    EXPECT_EQ(stream->SetPos(45), ZVresultOk);
    EXPECT_EQ(stream->EndOfFile(), 0);
}

// A terminal cannot seek either: read forward like a pipe. It has no end until it
// hangs up, so the test reads only part of what was typed (a refill may read up
// to one window ahead).
TEST(FileStreamSequential, Terminal)
{
    TestTerminal terminal;
    if (!terminal.ready())
        GTEST_SKIP() << "no pseudo-terminal on this system";
    const std::vector<uint8_t> bytes = sequentialBytes();
    terminal.type(bytes);
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(terminal.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    EXPECT_EQ(stream->m_fileSize, 0u);
    uint8_t v8 = 0;
    uint32_t v32 = 0;
    ASSERT_EQ(stream->GetInt8(&v8), 1u);
    EXPECT_EQ(v8, bytes[0]);
    ASSERT_EQ(stream->GetInt32(&v32), 4u);
    ASSERT_EQ(stream->GetInt32(&v32), 4u);  // bytes 5 to 8, across a refill
    EXPECT_EQ(v32, 0x06070809u);
    char text[64];
    uint32_t length = sizeof text;
    ASSERT_EQ(stream->GetString(text, &length), ZVresultOk);  // bytes 9 to 20
    // The vector is built with the returned length, so the comparison checks that it is 12 as well
    // as the bytes.
    EXPECT_EQ(std::vector<uint8_t>(text, text + length), fileBytes(bytes, 9, 12));
    ASSERT_EQ(stream->SetPos(21), ZVresultOk);  // where it stands
    EXPECT_TRUE(getsBytes(*stream, 30, bytes, 21));  // the window's rest, then the device
    std::vector<uint8_t> block(10);
    // Bytes 51 to 60, partly from whatever the window holds. 51 is the current position after 21 +
    // 30, so no seek is needed.
    ASSERT_EQ(stream->ReadOffset(51, 10, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(bytes, 51, 10));
    EXPECT_EQ(stream->GetPos(), 61u);
    EXPECT_EQ(stream->EndOfFile(), 0);
    EXPECT_EQ(stream->SetPos(0), ZVresultNotSeekable);
    EXPECT_EQ(stream->GotoEnd(), ZVresultNotSeekable);
}

// procfs reports size 0 with content present; sysfs one page for a few bytes.
// The stream reads them to their real end, EndOfFile is 0 until a read meets it.
TEST(FileStreamSequential, PseudoFilesAreReadToTheirRealEnd)
{
    for (const char* name : {"/proc/self/status", "/sys/devices/system/cpu/online"}) {
        SCOPED_TRACE(name);
        FILE* reference = std::fopen(name, "rb");
        // rfind with start 0 tests for the prefix "/sys/". Only the sysfs name may be absent; if
        // the procfs file cannot be opened, the ASSERT below fails the test.
        if (reference == nullptr && std::string(name).rfind("/sys/", 0) == 0)
            continue;  // no sysfs here
        ASSERT_NE(reference, nullptr);
        std::string expected;
        for (int c = std::fgetc(reference); c != EOF; c = std::fgetc(reference))
            expected.push_back(static_cast<char>(c));
        std::fclose(reference);

        StreamPtr stream(new ProbeStream());
        ASSERT_EQ(stream->OpenFile(reinterpret_cast<const uint8_t*>(name), 16, ZVfileStreamBigEndian), ZVresultOk);
        EXPECT_EQ(stream->m_fileSize, 0u);
        EXPECT_EQ(stream->EndOfFile(), 0);
        std::string got;
        uint8_t byte = 0;
        // Reads until a read gives nothing, since the size says nothing about the content. GetPos
        // must then equal the number of bytes collected.
        while (stream->GetInt8(&byte) == 1u)
            got.push_back(static_cast<char>(byte));
        EXPECT_NE(stream->EndOfFile(), 0);
        EXPECT_EQ(stream->GetPos(), got.size());
        // The first line does not change between two reads of the file.
        EXPECT_EQ(got.substr(0, got.find('\n')), expected.substr(0, expected.find('\n')));
        // The last byte is a newline, a sign that the text was not cut off in the middle of a
        // line.
        EXPECT_EQ(got.back(), '\n');
        // No end to seek to: GotoEnd fails and leaves the stream as it was.
        EXPECT_EQ(stream->GotoEnd(), ZVresultNotSeekable);
        EXPECT_EQ(stream->GetPos(), got.size());
        // A move to the start works on these files although GotoEnd does not. It must also clear
        // the end that the loop above ran into.
        ASSERT_EQ(stream->SetPos(0), ZVresultOk);
        EXPECT_EQ(stream->EndOfFile(), 0);
        ASSERT_EQ(stream->GetInt8(&byte), 1u);
        EXPECT_EQ(byte, static_cast<uint8_t>(expected[0]));
    }
}

// ---- Failed opens: errno says why ------------------------------------------------

TEST(FileStreamObject, FailedOpenLeavesTheReasonInErrno)
{
    TempFile file(countingBytes(4));
    // This string and the next must outlive `cases`, which keeps only their character pointers.
    const std::string missing = file.path() + ".missing";
    // Uses a regular file as if it were a folder, which the system refuses with ENOTDIR, not
    // ENOENT.
    const std::string underAFile = file.path() + "/inside";
    const struct {
        const char* name;
        int expected;
    } cases[] = {
        {missing.c_str(), ENOENT},
        {reinterpret_cast<const char*>(file.folder()), EISDIR},
        {underAFile.c_str(), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamPtr stream(new ProbeStream());
        // Cleared for each case, so that the reason of the case before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(stream->OpenFile(reinterpret_cast<const uint8_t*>(c.name), 8, ZVfileStreamBigEndian),
                  ZVresultError);
        EXPECT_EQ(errno, c.expected);
    }
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(file.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    errno = 0;
    EXPECT_EQ(stream->OpenFile(file.name(), 8, ZVfileStreamBigEndian), ZVresultError);
    EXPECT_EQ(errno, EBUSY);  // one file per stream
}

// ---- Every status the library returns is an enumerator ---------------------------

// A host's switch that lists the enumerators needs no default: this one would
// not compile (-Wswitch-enum as an error) if the list missed one, and every
// status the library gives below lands on a case.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch-enum"
bool isNamedStatus(ZVresult status)
{
    // Has no default, so each enumerator needs its own case; a new one has to be added here before
    // the file compiles.
    switch (status) {
    case ZVresultOk:
    case ZVresultError:
    case ZVresultNoTerminator:
    case ZVresultEndOfFile:
    case ZVresultObjectDeleted:
    case ZVresultNotFound:
    case ZVresultAccessDenied:
    case ZVresultIsDirectory:
    case ZVresultIoError:
    case ZVresultNotSeekable:
        return true;
    }
    // Reached only by a value that is not an enumerator, such as an integer cast to ZVresult.
    return false;
}
#pragma GCC diagnostic pop

// Provokes nine of the ten listed statuses, all but ZVresultAccessDenied, and compares them in
// order. The calls on `stream` depend on each other, so their sequence matters.
TEST(Statuses, WhatTheLibraryReturnsIsAnEnumerator)
{
    TempFile file(countingBytes(4));
    const std::string missing = file.path() + ".missing";
    MemoryFile memory(std::vector<uint8_t>{1, 2, 3, 4});
    StreamPtr stream = streamOver(memory, 4);
    TestPipe pipe(countingBytes(4));
    _ZVfile* piped = ZVOpenFile(pipe.name(), 0);
    ASSERT_NE(piped, nullptr);
    uint64_t size = 0;
    char text[4];
    uint32_t length = sizeof text;
    std::vector<uint8_t> block(8);

    std::vector<ZVresult> seen;
    seen.push_back(ZVSizeOfFile(file.name(), &size));                               // Ok
    seen.push_back(ZVSeekFile(nullptr, 0, 0));                                      // Error
    seen.push_back(ZVSizeOfFile(reinterpret_cast<const uint8_t*>(missing.c_str()), &size));  // NotFound
    seen.push_back(ZVSizeOfFile(file.folder(), &size));                             // IsDirectory
    seen.push_back(ZVSeekFile(piped, 3, 0));                                        // NotSeekable
    // Asks for 8 of 4 bytes. The failure puts the position back to 0, so the GetString below has
    // 1, 2, 3, 4 to read: its buffer of 4 fills without meeting a zero.
    seen.push_back(stream->GetBytes(8, block.data()));                              // EndOfFile
    seen.push_back(stream->GetString(text, &length));                               // NoTerminator
    // Switched on only now, because the two stream calls above need real reads. From here a read
    // reports a failure, not the end.
    memory.failReads = true;
    seen.push_back(stream->GetBytes(2, block.data()));                              // IoError
    ZVobject* object = new ZVobject();
    // A new object has one reference, so this Release deletes it; `object` must not be used
    // afterwards.
    seen.push_back(object->Release());                                              // ObjectDeleted
    ZVCloseFile(piped);

    const std::vector<ZVresult> expected = {ZVresultOk,         ZVresultError,     ZVresultNotFound,
                                            ZVresultIsDirectory, ZVresultNotSeekable, ZVresultEndOfFile,
                                            ZVresultNoTerminator, ZVresultIoError,  ZVresultObjectDeleted};
    EXPECT_EQ(seen, expected);
    for (ZVresult status : seen) {
        EXPECT_TRUE(isNamedStatus(status)) << status;
        // ZVresultName gives this text for a value it has no name for, so the check shows that the
        // name table covers the statuses as well as the switch does.
        EXPECT_STRNE(ZVresultName(status), "ZVresult(unknown)") << status;
    }
}

}  // namespace
