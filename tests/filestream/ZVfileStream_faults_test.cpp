// ZVfileStream when the platform fails: this executable defines the platform
// functions the stream calls, so libzvstream.so calls these; each forwards to the
// real one unless a failure is armed for it. Every call is logged with whether
// the handle's lock was held, so the lock discipline is checked on every path.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "temp_file.h"
#include "platform_next.h"
#include "zvfilestream_fixture.h"

namespace {

enum class Call {
    Malloc, OpenFile, OpenFileCookie, CloseFile, ReadFile, SeekFile, SizeOfFile, SizeOfOpenFile,
    GetCurrentPosition, EndOfFile, LockFile, UnLockFile
};

struct Logged {
    Call call;
    bool locked;  // the handle's lock was held when the call was made
};

// What the platform stand-ins do besides forwarding.
struct Platform {
    std::map<Call, int> countdown;  // the call fails when its countdown reaches 0
    std::map<Call, ZVresult> failStatus;
    std::vector<Logged> log;
    int lockDepth = 0;
    int locks = 0;
    int unlocks = 0;
    std::map<_ZVfile*, int> closes;
    // Reads: deliver at most this many bytes; deliver the file's last bytes with
    // ZVresultEndOfFile; or report ZVresultOk with no byte.
    uint32_t maxPerRead = UINT32_MAX;
    bool lastBytesWithEnd = false;
    bool okWithNothing = false;
    // Reads that reach the end of the file report ZVresultEndOfFile with their
    // bytes, even when they deliver all that was asked.
    bool endWithFinalBytes = false;
    // Runs inside ZVOpenFile before the real open (a file swapped under the name).
    std::function<void()> beforeOpen;

    void reset() { *this = Platform(); }

    // Arms `call` to fail on its (skip + 1)-th call from now, once.
    void arm(Call call, int skip = 0, ZVresult status = ZVresultIoError)
    {
        countdown[call] = skip;
        failStatus[call] = status;
    }

    bool fails(Call call)
    {
        log.push_back({call, lockDepth > 0});
        auto found = countdown.find(call);
        if (found == countdown.end() || found->second < 0)
            return false;
        if (found->second-- > 0)
            return false;
        return true;
    }

    size_t count(Call call) const
    {
        size_t n = 0;
        for (const Logged& entry : log)
            n += entry.call == call ? 1 : 0;
        return n;
    }

    // Every call that depends on the handle's position ran under the lock.
    bool positionCallsLocked() const
    {
        for (const Logged& entry : log)
            if ((entry.call == Call::ReadFile || entry.call == Call::SeekFile ||
                 entry.call == Call::GetCurrentPosition || entry.call == Call::EndOfFile) &&
                !entry.locked)
                return false;
        return true;
    }
};

Platform platform;

}  // namespace

extern "C" {

void* ZVMalloc(uint32_t size)
{
    ZV_NEXT_PLATFORM(ZVMalloc);
    return platform.fails(Call::Malloc) ? nullptr : next(size);
}

_ZVfile* ZVOpenFile(const uint8_t* name, uint32_t mode)
{
    ZV_NEXT_PLATFORM(ZVOpenFile);
    if (platform.beforeOpen)
        platform.beforeOpen();
    return platform.fails(Call::OpenFile) ? nullptr : next(name, mode);
}

_ZVfile* ZVOpenFileCookie(void* cookie, uint32_t mode, const ZVFileOps* ops)
{
    ZV_NEXT_PLATFORM(ZVOpenFileCookie);
    return platform.fails(Call::OpenFileCookie) ? nullptr : next(cookie, mode, ops);
}

ZVresult ZVCloseFile(_ZVfile* file)
{
    ZV_NEXT_PLATFORM(ZVCloseFile);
    platform.closes[file] += 1;
    platform.fails(Call::CloseFile);
    return next(file);
}

ZVresult ZVReadFile(_ZVfile* file, void* dst, uint32_t count, uint32_t* delivered)
{
    ZV_NEXT_PLATFORM(ZVReadFile);
    if (platform.fails(Call::ReadFile)) {
        *delivered = 0;
        return platform.failStatus[Call::ReadFile];
    }
    if (platform.okWithNothing) {
        *delivered = 0;
        return ZVresultOk;
    }
    const uint32_t ask = count < platform.maxPerRead ? count : platform.maxPerRead;
    ZVresult status = next(file, dst, ask, delivered);
    if (platform.lastBytesWithEnd && status == ZVresultOk && *delivered < ask) {
        // The platform found the end after these bytes: say so with them.
        status = ZVresultEndOfFile;
    }
    if (platform.endWithFinalBytes && status == ZVresultOk) {
        static const auto atEnd = nextDefinition<decltype(&ZVEndOfFile)>("ZVEndOfFile");
        if (atEnd(file) != 0)
            status = ZVresultEndOfFile;
    }
    return status;
}

ZVresult ZVSeekFile(_ZVfile* file, uint64_t offset, uint32_t origin)
{
    ZV_NEXT_PLATFORM(ZVSeekFile);
    return platform.fails(Call::SeekFile) ? platform.failStatus[Call::SeekFile] : next(file, offset, origin);
}

ZVresult ZVSizeOfFile(const uint8_t* name, uint64_t* size)
{
    ZV_NEXT_PLATFORM(ZVSizeOfFile);
    return platform.fails(Call::SizeOfFile) ? platform.failStatus[Call::SizeOfFile] : next(name, size);
}

ZVresult ZVSizeOfOpenFile(_ZVfile* file, uint64_t* size)
{
    ZV_NEXT_PLATFORM(ZVSizeOfOpenFile);
    return platform.fails(Call::SizeOfOpenFile) ? platform.failStatus[Call::SizeOfOpenFile] : next(file, size);
}

ZVresult ZVGetCurrentPositionOfFile(_ZVfile* file, uint64_t* position)
{
    ZV_NEXT_PLATFORM(ZVGetCurrentPositionOfFile);
    return platform.fails(Call::GetCurrentPosition) ? platform.failStatus[Call::GetCurrentPosition]
                                                    : next(file, position);
}

uint32_t ZVEndOfFile(_ZVfile* file)
{
    ZV_NEXT_PLATFORM(ZVEndOfFile);
    platform.fails(Call::EndOfFile);
    return next(file);
}

ZVresult ZVLockFile(_ZVfile* file)
{
    ZV_NEXT_PLATFORM(ZVLockFile);
    platform.fails(Call::LockFile);
    const ZVresult status = next(file);
    platform.lockDepth += 1;
    platform.locks += 1;
    return status;
}

ZVresult ZVUnLockFile(_ZVfile* file)
{
    ZV_NEXT_PLATFORM(ZVUnLockFile);
    platform.fails(Call::UnLockFile);
    platform.lockDepth -= 1;
    platform.unlocks += 1;
    return next(file);
}

}  // extern "C"

namespace {

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ZVobjectLockEnvironment);

struct StreamDeleter {
    void operator()(ZVfileStream* stream) const { delete stream; }
};
using StreamPtr = std::unique_ptr<ProbeStream, StreamDeleter>;
using ClonePtr = std::unique_ptr<ZVfileStream, StreamDeleter>;

// Each test starts with a clean platform and ends with the lock released as
// often as it was taken, and every position-dependent call made under it.
class Faults : public ::testing::Test {
protected:
    std::vector<uint8_t> bytes = countingBytes(26);
    MemoryFile memory{bytes};

    void SetUp() override { platform.reset(); }
    void TearDown() override
    {
        EXPECT_EQ(platform.lockDepth, 0);
        EXPECT_EQ(platform.locks, platform.unlocks);
        EXPECT_TRUE(platform.positionCallsLocked());
        platform.reset();
    }

    StreamPtr open(uint32_t cacheSize, ZVfileStreamEndianess order = ZVfileStreamBigEndian)
    {
        ProbeStream* stream = openOver(memory, cacheSize, order);
        EXPECT_NE(stream, nullptr);
        platform.log.clear();
        return StreamPtr(stream);
    }

    // At position 0 with an empty window, when no read can come: an integer read
    // gives nothing and leaves its value, GetBytes and ReadOffset give `status`.
    static void expectReadsFail(ZVfileStream& stream, ZVresult status)
    {
        uint8_t byte = 4;
        EXPECT_EQ(stream.GetInt8(&byte), 0u);
        EXPECT_EQ(byte, 4);
        std::vector<uint8_t> block(4);
        EXPECT_EQ(stream.GetBytes(4, block.data()), status);
        EXPECT_EQ(stream.ReadOffset(0, 4, block.data()), status);
    }
};

// ---- Allocation -------------------------------------------------------------------

TEST_F(Faults, ObjectAllocationFails)
{
    platform.arm(Call::Malloc);
    EXPECT_EQ(new ZVfileStream(), nullptr);
    StreamPtr parent = open(8);
    platform.arm(Call::Malloc);
    EXPECT_EQ(parent->Clone(), nullptr);
    EXPECT_EQ(parent->GetPos(), 0u);
    EXPECT_EQ(parent->m_cacheSize, 8u);
}

TEST_F(Faults, CloneCacheAllocationFails)
{
    StreamPtr parent = open(8);
    uint8_t byte = 0;
    ASSERT_EQ(parent->GetInt8(&byte), 1u);
    platform.arm(Call::Malloc, 1);  // the object comes, its cache does not
    ClonePtr clone(parent->Clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(ProbeStream::stateOf(*clone).cache, nullptr);
    EXPECT_EQ(ProbeStream::stateOf(*clone).cacheSize, 0u);
    EXPECT_EQ(clone->GetPos(), 1u);
    EXPECT_EQ(clone->GetInt8(&byte), 0u);
    EXPECT_TRUE(getsBytes(*clone, 3, bytes, 1));
    EXPECT_EQ(parent->GetInt8(&byte), 1u);
    EXPECT_EQ(byte, 1);
}

TEST_F(Faults, CacheAllocationFailsInOpen)
{
    StreamPtr stream(new ProbeStream());
    ZVFileOps ops = memory.ops();
    platform.arm(Call::Malloc);
    ASSERT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultOk);
    EXPECT_EQ(stream->m_cache, nullptr);
    EXPECT_EQ(stream->m_cacheSize, 0u);
    uint32_t value = 3;
    EXPECT_EQ(stream->GetInt32(&value), 0u);
    EXPECT_EQ(value, 3u);
    EXPECT_TRUE(getsBytes(*stream, 4, bytes, 0));
    EXPECT_EQ(stream->SetCacheSize(0), ZVresultError);
    EXPECT_EQ(stream->SetCacheSize(8), ZVresultOk);
    EXPECT_EQ(stream->GetInt32(&value), 4u);
    EXPECT_EQ(value, 0x04050607u);
}

TEST_F(Faults, CacheAllocationFailsInSetCacheSizeWithUnreadBytes)
{
    StreamPtr stream = open(8);
    uint16_t half = 0;
    ASSERT_EQ(stream->GetInt16(&half), 2u);  // window 0 to 7, index 2
    platform.arm(Call::Malloc);
    EXPECT_EQ(stream->SetCacheSize(16), ZVresultError);
    EXPECT_EQ(stream->m_cache, nullptr);
    EXPECT_EQ(stream->m_cacheSize, 0u);
    EXPECT_EQ(stream->GetPos(), 2u);
    EXPECT_EQ(stream->m_cacheFill, 0u);
    EXPECT_EQ(stream->m_cacheIndex, 0u);
    // Cached reads fail cleanly, never through the missing cache.
    uint8_t byte = 9;
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(stream->GetInt16(&half), 0u);
    char text[4];
    uint32_t length = sizeof text;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 0u);
    std::vector<uint8_t> block(4);
    EXPECT_EQ(stream->ReadOffset(0, 4, block.data()), ZVresultError);
    EXPECT_EQ(stream->GetPos(), 2u);
    EXPECT_FALSE(stream->Hit(2));
    // GetBytes reads on from the kept position.
    EXPECT_EQ(stream->GetBytes(4, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(bytes, 2, 4));
    EXPECT_EQ(stream->GetPos(), 6u);
}

// ---- Opening and closing ----------------------------------------------------------

TEST_F(Faults, OpenFailsAndNothingIsClosed)
{
    {
        StreamPtr stream(new ProbeStream());
        platform.log.clear();
        platform.arm(Call::OpenFile);
        const uint8_t name[] = "/proc/self/exe";
        EXPECT_EQ(stream->OpenFile(name, 8, ZVfileStreamBigEndian), ZVresultError);
        EXPECT_EQ(stream->m_file, nullptr);
        EXPECT_EQ(stream->m_ownsFile, 0);
        EXPECT_EQ(stream->m_cache, nullptr);
        EXPECT_EQ(platform.count(Call::Malloc), 0u);
        EXPECT_EQ(stream->m_fileSize, 0u);  // the size comes from the opened handle only
        EXPECT_EQ(platform.count(Call::SizeOfFile) + platform.count(Call::SizeOfOpenFile), 0u);
    }
    {
        StreamPtr stream(new ProbeStream());
        ZVFileOps ops = memory.ops();
        platform.arm(Call::OpenFileCookie);
        EXPECT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultError);
        EXPECT_EQ(stream->m_file, nullptr);
        EXPECT_EQ(stream->m_cache, nullptr);
        EXPECT_EQ(stream->m_endianess, 0u);
        // It may be opened again.
        EXPECT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultOk);
    }
    EXPECT_EQ(platform.count(Call::CloseFile), 1u);
    EXPECT_EQ(memory.closes, 1);
}

TEST_F(Faults, SizeQueriesFailWithoutFailingTheOpen)
{
    {
        StreamPtr stream(new ProbeStream());
        platform.arm(Call::SizeOfOpenFile);
        const uint8_t name[] = "/proc/self/exe";
        EXPECT_EQ(stream->OpenFile(name, 8, ZVfileStreamBigEndian), ZVresultOk);
        EXPECT_EQ(stream->m_fileSize, 0u);
        uint32_t value = 0;
        EXPECT_EQ(stream->GetInt32(&value), 4u);
        EXPECT_EQ(value, 0x7f454c46u);  // the executable's own header
    }
    {
        StreamPtr stream(new ProbeStream());
        ZVFileOps ops = memory.ops();
        platform.arm(Call::SizeOfOpenFile);
        EXPECT_EQ(stream->OpenFileCookie(&memory, 8, ZVfileStreamBigEndian, &ops), ZVresultOk);
        EXPECT_EQ(stream->m_fileSize, 0u);
        EXPECT_EQ(stream->EndOfFile(), 0);  // unsized: the platform answers
        EXPECT_EQ(stream->GotoEnd(), ZVresultOk);
        EXPECT_NE(stream->EndOfFile(), 0);
    }
    ZVFileOps ops = memory.ops();
    _ZVfile* handle = ZVOpenFileCookie(&memory, 0, &ops);
    {
        StreamPtr stream(new ProbeStream());
        platform.arm(Call::SizeOfOpenFile);
        EXPECT_EQ(stream->OpenExternalFile(handle, 8, ZVfileStreamBigEndian), ZVresultOk);
        EXPECT_EQ(stream->m_fileSize, 0u);
    }
    EXPECT_EQ(platform.closes[handle], 0);
    ZVCloseFile(handle);
}

TEST_F(Faults, OwnedHandleClosedOnceClonesAndSecondOpensCloseNothing)
{
    MemoryFile other(countingBytes(10));
    ZVFileOps otherOps = other.ops();
    _ZVfile* handle = nullptr;
    {
        StreamPtr owner = open(8);
        handle = owner->m_file;
        EXPECT_EQ(owner->OpenFileCookie(&other, 8, ZVfileStreamBigEndian, &otherOps), ZVresultError);
        EXPECT_EQ(platform.count(Call::OpenFileCookie), 0u);
        ClonePtr clone(owner->Clone());
        ClonePtr grandChild(clone->Clone());
        grandChild.reset();
        clone.reset();
        EXPECT_EQ(platform.count(Call::CloseFile), 0u);
    }
    EXPECT_EQ(platform.count(Call::CloseFile), 1u);
    EXPECT_EQ(platform.closes[handle], 1);
    EXPECT_EQ(other.closes, 0);
}

// ---- Seeks --------------------------------------------------------------------------

TEST_F(Faults, RefillSeekFails)
{
    StreamPtr stream = open(8);
    ASSERT_EQ(stream->SetPos(5), ZVresultOk);
    platform.arm(Call::SeekFile, 0, ZVresultIoError);
    uint32_t value = 1;
    EXPECT_EQ(stream->GetInt32(&value), 0u);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(stream->GetPos(), 5u);
    EXPECT_EQ(stream->m_endOfFile, 0);
    platform.arm(Call::SeekFile, 0, ZVresultEndOfFile);
    EXPECT_EQ(stream->UpdateCache(4), ZVresultEndOfFile);
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(stream->GetPos(), 5u);
    EXPECT_EQ(platform.count(Call::ReadFile), 0u);
    EXPECT_EQ(stream->GetInt32(&value), 4u);
    EXPECT_EQ(value, 0x05060708u);
}

TEST_F(Faults, SeekFailsInPositioning)
{
    StreamPtr stream = open(8);
    uint8_t byte = 0;
    ASSERT_EQ(stream->GetInt8(&byte), 1u);
    platform.arm(Call::SeekFile);
    EXPECT_EQ(stream->SetPos(12), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 12u);
    EXPECT_EQ(stream->m_cacheFill, 0u);
    ASSERT_EQ(stream->GetInt8(&byte), 1u);
    EXPECT_EQ(byte, 12);

    platform.arm(Call::SeekFile);
    std::vector<uint8_t> block(4);
    EXPECT_EQ(stream->GetBytes(4, block.data()), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 13u);
    EXPECT_EQ(platform.count(Call::ReadFile), 2u);  // only the two refills above

    platform.arm(Call::SeekFile);
    EXPECT_EQ(stream->GotoEnd(), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 0u);
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(platform.count(Call::GetCurrentPosition), 0u);

    platform.arm(Call::GetCurrentPosition);
    EXPECT_EQ(stream->GotoEnd(), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 0u);
    EXPECT_TRUE(stream->m_cacheFill == 0 && stream->m_cacheIndex == 0);
    EXPECT_EQ(stream->GotoEnd(), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 26u);
}

// ---- Reads --------------------------------------------------------------------------

TEST_F(Faults, RefillReadFails)
{
    StreamPtr stream = open(8, ZVfileStreamLittleEndian);
    platform.arm(Call::ReadFile);
    uint64_t value = 5;
    EXPECT_EQ(stream->GetInt64(&value), 0u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(stream->GetPos(), 0u);
    char text[8];
    uint32_t length = sizeof text;
    platform.arm(Call::ReadFile);
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(stream->GetInt64(&value), 8u);
    EXPECT_EQ(value, 0x0706050403020100ull);
}

TEST_F(Faults, ShortReadThenFailureInGetBytes)
{
    StreamPtr stream = open(8);
    platform.maxPerRead = 3;
    platform.arm(Call::ReadFile, 1);  // the second read fails
    std::vector<uint8_t> block(7);
    ASSERT_EQ(stream->SetPos(4), ZVresultOk);
    EXPECT_EQ(stream->GetBytes(7, block.data()), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 4u);
    EXPECT_EQ(stream->m_endOfFile, 0);
    EXPECT_EQ(stream->GetBytes(7, block.data()), ZVresultOk);
    EXPECT_EQ(block, fileBytes(bytes, 4, 7));
    EXPECT_EQ(stream->GetPos(), 11u);
}

TEST_F(Faults, ShortReadThenFailureInARefill)
{
    StreamPtr stream = open(8);
    platform.maxPerRead = 2;
    platform.arm(Call::ReadFile, 1);  // 2 bytes come, then the read fails
    uint32_t value = 7;
    EXPECT_EQ(stream->GetInt32(&value), 0u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(stream->GetPos(), 0u);
    uint16_t half = 0;
    EXPECT_EQ(stream->GetInt16(&half), 2u);  // the 2 bytes that came are served
    EXPECT_EQ(half, 0x0001);
    EXPECT_EQ(stream->GetInt32(&value), 4u);
    EXPECT_EQ(value, 0x02030405u);
}

TEST_F(Faults, ReadOffsetRefillFailsMidway)
{
    StreamPtr stream = open(8);
    uint8_t byte = 0;
    ASSERT_EQ(stream->GetInt8(&byte), 1u);  // window 0 to 7
    platform.arm(Call::ReadFile, 1);        // the refill at 8 works, the one at 16 fails
    std::vector<uint8_t> block(20, 0xee);
    EXPECT_EQ(stream->ReadOffset(2, 20, block.data()), ZVresultIoError);
    EXPECT_EQ(fileBytes(block, 0, 14), fileBytes(bytes, 2, 14));
    EXPECT_EQ(stream->GetPos(), 16u);
    EXPECT_EQ(stream->ReadOffset(16, 6, block.data()), ZVresultOk);
    EXPECT_EQ(fileBytes(block, 0, 6), fileBytes(bytes, 16, 6));
}

TEST_F(Faults, CookieCallbacksFail)
{
    StreamPtr stream = open(8);
    memory.failReads = true;
    expectReadsFail(*stream, ZVresultIoError);
    memory.failReads = false;
    memory.failSeeks = true;
    uint8_t byte = 4;
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    EXPECT_EQ(stream->SetPos(20), ZVresultIoError);
    EXPECT_EQ(stream->GotoEnd(), ZVresultIoError);
    EXPECT_EQ(stream->GetPos(), 0u);
    memory.failSeeks = false;
    EXPECT_EQ(stream->GetInt8(&byte), 1u);
    EXPECT_EQ(byte, 0);
}

// ---- What the platform delivers at the end -----------------------------------------

TEST_F(Faults, LastBytesDeliveredWithTheEndAreNotLost)
{
    platform.lastBytesWithEnd = true;
    StreamPtr stream = open(8);
    ASSERT_EQ(stream->SetPos(20), ZVresultOk);
    uint64_t v64 = 1;
    EXPECT_EQ(stream->GetInt64(&v64), 0u);  // only 6 bytes are left
    EXPECT_EQ(v64, 1u);
    EXPECT_EQ(stream->m_endOfFile, 1);
    EXPECT_EQ(stream->GetPos(), 20u);
    uint32_t v32 = 0;
    EXPECT_EQ(stream->GetInt32(&v32), 4u);
    EXPECT_EQ(v32, 0x14151617u);
    EXPECT_EQ(stream->EndOfFile(), 0);
    uint16_t v16 = 0;
    EXPECT_EQ(stream->GetInt16(&v16), 2u);
    EXPECT_EQ(v16, 0x1819);
    EXPECT_NE(stream->EndOfFile(), 0);
    EXPECT_EQ(stream->GetInt16(&v16), 0u);

    // Strings and ReadOffset get them too.
    std::vector<uint8_t> text = {'a', 'b', 0, 'c', 'd', 'e', 0};
    MemoryFile strings(text);
    StreamPtr reader(openOver(strings, 4));
    char out[8];
    uint32_t length = sizeof out;
    EXPECT_EQ(reader->GetString(out, &length), ZVresultOk);
    EXPECT_STREQ(out, "ab");
    length = sizeof out;
    EXPECT_EQ(reader->GetString(out, &length), ZVresultOk);
    EXPECT_STREQ(out, "cde");
    std::vector<uint8_t> tail(4);
    EXPECT_EQ(reader->ReadOffset(3, 4, tail.data()), ZVresultOk);
    EXPECT_EQ(tail, fileBytes(text, 3, 4));
}

// The read that completes a request may report the end with its bytes: they
// are all there, so the request succeeds (and the end is noted).
TEST_F(Faults, ExactlyTheBytesAskedForArriveWithTheEnd)
{
    platform.endWithFinalBytes = true;
    StreamPtr stream = open(8);
    // Integer reads from an empty window: the refill asks for 8 and gets the
    // file's last `width` bytes with the end.
    for (uint32_t width : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(width);
        ASSERT_EQ(stream->SetPos(26 - width), ZVresultOk);
        stream->m_endOfFile = 0;
        uint64_t value = 0;
        EXPECT_EQ(readInt(*stream, width, &value), width);
        EXPECT_EQ(value, width == 8 ? 0x1213141516171819ull : width == 4 ? 0x16171819u : width == 2 ? 0x1819u : 0x19u);
        EXPECT_EQ(stream->m_endOfFile, 1);
        EXPECT_EQ(stream->GetPos(), 26u);
    }
    // Block reads of the file's last N bytes: one read that delivers all N with the end.
    for (uint32_t n : {1u, 6u, 26u}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(stream->SetPos(26 - n), ZVresultOk);
        stream->m_endOfFile = 0;
        platform.log.clear();
        EXPECT_TRUE(getsBytes(*stream, n, bytes, 26 - n));
        EXPECT_EQ(stream->GetPos(), 26u);
        EXPECT_EQ(stream->m_endOfFile, 1);
        EXPECT_EQ(platform.count(Call::ReadFile), 1u);
    }
}

// A file swapped under the name between its lookup and its open: the stream
// takes the size of the file it opened.
TEST_F(Faults, FileSwappedUnderTheNameGivesTheOpenedFilesSize)
{
    TempFile first(countingBytes(10));
    TempFile second(countingBytes(26));
    platform.beforeOpen = [&] { ASSERT_EQ(std::rename(second.path().c_str(), first.path().c_str()), 0); };
    StreamPtr stream(new ProbeStream());
    ASSERT_EQ(stream->OpenFile(first.name(), 8, ZVfileStreamBigEndian), ZVresultOk);
    platform.beforeOpen = nullptr;
    EXPECT_EQ(stream->m_fileSize, 26u);
    ASSERT_EQ(stream->SetPos(10), ZVresultOk);
    EXPECT_EQ(stream->EndOfFile(), 0);
    EXPECT_TRUE(getsBytes(*stream, 16, countingBytes(26), 10));
    EXPECT_NE(stream->EndOfFile(), 0);
}

TEST_F(Faults, ReadReportingSuccessWithNothingEndsInsteadOfSpinning)
{
    StreamPtr stream = open(8);
    platform.okWithNothing = true;
    expectReadsFail(*stream, ZVresultEndOfFile);
    char text[4];
    uint32_t length = sizeof text;
    EXPECT_EQ(stream->GetString(text, &length), ZVresultNoTerminator);
    EXPECT_EQ(platform.count(Call::ReadFile), 4u);  // one read each
}

// ---- The lock ---------------------------------------------------------------------

TEST_F(Faults, EveryHandleMovingCallTakesTheLock)
{
    memory.unsized = true;  // EndOfFile asks the platform
    StreamPtr stream = open(8);
    ASSERT_EQ(stream->m_fileSize, 0u);
    platform.log.clear();
    uint8_t byte = 0;
    std::vector<uint8_t> block(8);
    ASSERT_EQ(stream->GetInt8(&byte), 1u);
    ASSERT_EQ(stream->SetPos(3), ZVresultOk);  // inside the window: no call
    EXPECT_EQ(platform.log.size(), 4u);        // lock, seek, read, unlock
    ASSERT_EQ(stream->SetPos(17), ZVresultOk);
    ASSERT_EQ(stream->GetBytes(3, block.data()), ZVresultOk);
    ASSERT_EQ(stream->ReadOffset(1, 8, block.data()), ZVresultOk);
    ASSERT_EQ(stream->EndOfFile(), 0);
    ASSERT_EQ(stream->GotoEnd(), ZVresultIoError);  // this handle cannot seek from the end
    ASSERT_EQ(stream->SetPos(26), ZVresultOk);
    ASSERT_EQ(stream->GetInt8(&byte), 0u);
    ASSERT_NE(stream->EndOfFile(), 0);
    EXPECT_EQ(platform.count(Call::EndOfFile), 2u);
    EXPECT_EQ(platform.count(Call::GetCurrentPosition), 2u);
    EXPECT_TRUE(platform.positionCallsLocked());
    // Failing paths unlock too (checked after every test).
    platform.arm(Call::SeekFile);
    EXPECT_EQ(stream->GetBytes(3, block.data()), ZVresultIoError);
    platform.arm(Call::ReadFile);
    EXPECT_EQ(stream->GetInt8(&byte), 0u);
    memory.unsized = false;
    platform.arm(Call::GetCurrentPosition);
    EXPECT_EQ(stream->GotoEnd(), ZVresultIoError);
    EXPECT_EQ(stream->GotoEnd(), ZVresultOk);
    EXPECT_EQ(stream->GetPos(), 26u);
}

}  // namespace
