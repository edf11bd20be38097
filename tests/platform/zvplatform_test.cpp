// The platform layer over POSIX: memory, critical sections, files by name and
// over a host's callbacks, and refusal of bad input without a crash.
#include <gtest/gtest.h>
#include <zvplatform.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "memory_file.h"
#include "special_files.h"
#include "open_temp_file.h"

namespace {

// Calls the platform functions directly and checks the returned status together with the out
// values. The file tests open a handle over a temporary file, a callback table, a device, a pipe,
// a fifo or a pseudo file, run reads and seeks on it, then close it. Position carries over from
// call to call, so adding or removing a read shifts the expectations after it. Contents are
// compared with the source bytes, so that a wrong position shows up as wrong data. The last test
// fixes the number and the text of the status codes.
const uint8_t* asName(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

// ---- Memory ------------------------------------------------------------------------

TEST(PlatformMemory, AllocatesDistinctBlocksEvenForZeroBytes)
{
    // Both blocks stay allocated until they are compared. Freeing the first before the second is
    // allocated could give the same address twice.
    void* a = ZVMalloc(0);
    void* b = ZVMalloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(ZVFree(a), ZVresultOk);
    EXPECT_EQ(ZVFree(b), ZVresultOk);
    EXPECT_EQ(ZVFree(nullptr), ZVresultOk);
}

TEST(PlatformMemory, FillsAndCopiesOverlappingRanges)
{
    uint8_t* block = static_cast<uint8_t*>(ZVMalloc(16));
    ASSERT_NE(block, nullptr);
    // A nonzero fill value, so that a block which happens to be zeroed already cannot pass.
    ASSERT_EQ(ZVMemset(block, 0xAB, 16), ZVresultOk);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block[i], 0xAB);
    // Each byte holds its own index, so the result of the copy shows where each byte came from.
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(i);
    // The source is bytes 0 to 7 and the target bytes 2 to 9, so 2 to 7 belong to both. A plain
    // ascending byte copy would read back what it had just written and give 0, 1, 0, 1, 0, 1 and
    // so on. Bytes 10 to 15 must stay as they were.
    ASSERT_EQ(ZVMemcpy(block + 2, block, 8), ZVresultOk);  // overlapping, forward
    const uint8_t expected[] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(std::memcmp(block, expected, 16), 0);
    ZVFree(block);
}

// The byte count decides: a null pointer is an error with a count of 1 and accepted with a count
// of 0. For the copy, either pointer being null is enough to be refused.
TEST(PlatformMemory, RefusesNullBlocksOnlyWhenBytesAreAsked)
{
    uint8_t byte = 0;
    EXPECT_EQ(ZVMemset(nullptr, 0, 1), ZVresultError);
    EXPECT_EQ(ZVMemset(nullptr, 0, 0), ZVresultOk);
    EXPECT_EQ(ZVMemcpy(nullptr, &byte, 1), ZVresultError);
    EXPECT_EQ(ZVMemcpy(&byte, nullptr, 1), ZVresultError);
    EXPECT_EQ(ZVMemcpy(nullptr, nullptr, 0), ZVresultOk);
}

// ---- Critical sections ---------------------------------------------------------------

TEST(PlatformCriticalSection, EntersLeavesAndDeletes)
{
    ZVcriticalSection cs = ZVCreateCriticalSection();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(ZVEnterCriticalSection(cs), ZVresultOk);
    EXPECT_EQ(ZVLeaveCriticalSection(cs), ZVresultOk);
    // The second round shows that leaving makes the section available again. With a single thread,
    // this test says nothing about exclusion.
    EXPECT_EQ(ZVEnterCriticalSection(cs), ZVresultOk);
    EXPECT_EQ(ZVLeaveCriticalSection(cs), ZVresultOk);
    EXPECT_EQ(ZVDeleteCriticalSection(cs), ZVresultOk);
}

TEST(PlatformCriticalSection, RefusesNullHandles)
{
    EXPECT_EQ(ZVEnterCriticalSection(nullptr), ZVresultError);
    EXPECT_EQ(ZVLeaveCriticalSection(nullptr), ZVresultError);
    // Deleting a null handle is an error, whereas ZVFree accepts a null pointer.
    EXPECT_EQ(ZVDeleteCriticalSection(nullptr), ZVresultError);
}

// ---- Files by name ---------------------------------------------------------------------

TEST(PlatformFile, ReadKeepsItsContractThroughTheLastBytes)
{
    OpenTempFile file(patternBytes(10));
    ASSERT_NE(file.handle(), nullptr);
    uint8_t buffer[32];
    // Starts at a count that no read here can deliver, so a value left unwritten is noticed.
    uint32_t delivered = 99;

    EXPECT_EQ(ZVReadFile(file, buffer, 4, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 4u);
    EXPECT_EQ(ZVEndOfFile(file), 0u);
    // Fewer than asked: the file's last bytes still come with ZVresultOk.
    EXPECT_EQ(ZVReadFile(file, buffer + 4, 20, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 6u);
    // The second read was stored at buffer + 4, so this comparison also covers the join between
    // the two reads.
    EXPECT_EQ(std::memcmp(buffer, patternBytes(10).data(), 10), 0);
    // With a known size, the end is reported as soon as the position reaches it (4 + 6 = 10),
    // before any read has come back empty.
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    // Only a read that finds nothing reports the end.
    EXPECT_EQ(ZVReadFile(file, buffer, 20, &delivered), ZVresultEndOfFile);
    EXPECT_EQ(delivered, 0u);
    // A read of nothing is not the end of the file.
    EXPECT_EQ(ZVReadFile(file, buffer, 0, &delivered), ZVresultOk);
    EXPECT_EQ(file.close(), ZVresultOk);
}

TEST(PlatformFile, SeeksFromEachOriginAndReportsPositionAndSize)
{
    OpenTempFile file(patternBytes(100));
    ASSERT_NE(file.handle(), nullptr);
    uint64_t value = 0;
    uint8_t byte = 0;
    uint32_t delivered = 0;

    EXPECT_EQ(ZVSizeOfOpenFile(file, &value), ZVresultOk);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(ZVSizeOfFile(file.temp().name(), &value), ZVresultOk);
    EXPECT_EQ(value, 100u);

    struct Case {
        uint64_t offset;
        uint32_t origin;
        uint64_t expected;
    };
    // The rows depend on their order. From 40, one read leads to 41, and 5 further is 46; one read
    // leads to 47, and 10 back is 37. The last two rows count from the size, 100 + 0 and 100 - 3.
    const Case cases[] = {
        {40, 0, 40},  // each case then reads one byte, which moves one further
        {5, 1, 46},
        {static_cast<uint64_t>(-10), 1, 37},  // origin 1 and 2 take a signed offset
        {0, 2, 100},
        {static_cast<uint64_t>(-3), 2, 97},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ZVSeekFile(file, c.offset, c.origin), ZVresultOk) << c.offset << " from " << c.origin;
        ASSERT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultOk);
        EXPECT_EQ(value, c.expected);
        // At position 100 there is no byte to read, so that row checks the position alone.
        if (c.expected < 100) {
            ASSERT_EQ(ZVReadFile(file, &byte, 1, &delivered), ZVresultOk);
            EXPECT_EQ(byte, patternBytes(100)[c.expected]);
        }
    }
    // Past the end is allowed; the read there reports the end.
    EXPECT_EQ(ZVSeekFile(file, 1000, 0), ZVresultOk);
    // The end is reported for any position at or beyond the size, not just for the exact size, and
    // seeking back clears it.
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVReadFile(file, &byte, 1, &delivered), ZVresultEndOfFile);
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultOk);
    EXPECT_EQ(ZVEndOfFile(file), 0u);

    // Refused seeks leave the position alone.
    ASSERT_EQ(ZVSeekFile(file, 7, 0), ZVresultOk);
    // Three different reasons for refusal: an origin other than 0, 1 or 2, an absolute offset too
    // large for a signed 64-bit value, and a target before the start of the file (100 - 200 =
    // -100).
    EXPECT_EQ(ZVSeekFile(file, 0, 3), ZVresultError);
    EXPECT_EQ(ZVSeekFile(file, static_cast<uint64_t>(INT64_MAX) + 1, 0), ZVresultError);
    EXPECT_EQ(ZVSeekFile(file, static_cast<uint64_t>(-200), 2), ZVresultError);
    ASSERT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultOk);
    // Position 7 was chosen so that a refused seek which went to the start or to the end would be
    // seen.
    EXPECT_EQ(value, 7u);
}

TEST(PlatformFile, RefusesMissingFilesDirectoriesAndOtherModes)
{
    TempFile temp(patternBytes(3));
    const std::string missing = temp.path() + ".missing";
    // A marker value: the four failing size queries below must leave it alone, which the last line
    // checks.
    uint64_t size = 77;

    // The open reports failure only by a null handle, and the reason is in errno. It is cleared
    // first so that an older value cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ZVOpenFile(asName(missing.c_str()), 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ZVSizeOfFile(asName(missing.c_str()), &size), ZVresultNotFound);

    errno = 0;
    EXPECT_EQ(ZVOpenFile(temp.folder(), 0), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(ZVSizeOfFile(temp.folder(), &size), ZVresultIsDirectory);

    // The file exists and opens with mode 0 elsewhere, so the mode alone causes this refusal.
    EXPECT_EQ(ZVOpenFile(temp.name(), 1), nullptr);
    EXPECT_EQ(ZVOpenFile(nullptr, 0), nullptr);
    EXPECT_EQ(ZVSizeOfFile(nullptr, &size), ZVresultError);
    EXPECT_EQ(ZVSizeOfFile(temp.name(), nullptr), ZVresultError);
    EXPECT_EQ(size, 77u);  // never written on failure
}

TEST(PlatformFile, EveryFileFunctionRefusesANullHandle)
{
    uint8_t byte = 0;
    // Starts nonzero to show that a read refused for its handle still sets the count to 0.
    uint32_t delivered = 5;
    uint64_t value = 0;
    EXPECT_EQ(ZVCloseFile(nullptr), ZVresultError);
    EXPECT_EQ(ZVReadFile(nullptr, &byte, 1, &delivered), ZVresultError);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(ZVSeekFile(nullptr, 0, 0), ZVresultError);
    EXPECT_EQ(ZVSizeOfOpenFile(nullptr, &value), ZVresultError);
    EXPECT_EQ(ZVGetCurrentPositionOfFile(nullptr, &value), ZVresultError);
    // This function returns a flag and not a status, so a null handle gives 0, the same answer as
    // "not at the end".
    EXPECT_EQ(ZVEndOfFile(nullptr), 0u);
    EXPECT_EQ(ZVLockFile(nullptr), ZVresultError);
    EXPECT_EQ(ZVUnLockFile(nullptr), ZVresultError);
}

TEST(PlatformFile, RefusesNullOutValuesAndBuffers)
{
    OpenTempFile file(patternBytes(3));
    ASSERT_NE(file.handle(), nullptr);
    uint32_t delivered = 0;
    uint8_t byte = 0;
    EXPECT_EQ(ZVReadFile(file, nullptr, 1, &delivered), ZVresultError);
    EXPECT_EQ(ZVReadFile(file, &byte, 1, nullptr), ZVresultError);
    EXPECT_EQ(ZVSizeOfOpenFile(file, nullptr), ZVresultError);
    EXPECT_EQ(ZVGetCurrentPositionOfFile(file, nullptr), ZVresultError);
    // Nothing was consumed by the refused reads.
    EXPECT_EQ(ZVReadFile(file, &byte, 1, &delivered), ZVresultOk);
    EXPECT_EQ(byte, 0);
}

TEST(PlatformFile, UnlockWithoutLockIsRefused)
{
    OpenTempFile file(patternBytes(3));
    ASSERT_NE(file.handle(), nullptr);
    // A new handle starts unlocked. One lock allows exactly one unlock, so the last call is
    // refused again.
    EXPECT_EQ(ZVUnLockFile(file), ZVresultError);
    EXPECT_EQ(ZVLockFile(file), ZVresultOk);
    EXPECT_EQ(ZVUnLockFile(file), ZVresultOk);
    EXPECT_EQ(ZVUnLockFile(file), ZVresultError);
}

// ---- Files over a host's callbacks ------------------------------------------------------

const ZVFileOps kCookieOps = {MemoryFile::readCallback, MemoryFile::seekCallback, MemoryFile::closeCallback};

TEST(PlatformCookie, ReadsShortCountsSeeksAndClosesOnce)
{
    // The handle passes this object's address to the callbacks, so it has to outlive the handle.
    MemoryFile cookie;
    cookie.data = patternBytes(20);
    // The callback gives at most 3 bytes per call. The read of 10 below then delivers 3 with
    // ZVresultOk: the layer does not call again to fill the buffer, so callers must go by the
    // count.
    cookie.maxPerRead = 3;
    ZVFileOps ops = kCookieOps;
    _ZVfile* file = ZVOpenFileCookie(&cookie, 0, &ops);
    ASSERT_NE(file, nullptr);
    ops.read = nullptr;  // the table was copied at open time

    uint8_t buffer[20];
    uint32_t delivered = 0;
    EXPECT_EQ(ZVReadFile(file, buffer, 10, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 3u);
    uint64_t value = 0;
    EXPECT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultOk);
    EXPECT_EQ(value, 3u);
    EXPECT_EQ(ZVSizeOfOpenFile(file, &value), ZVresultOk);
    EXPECT_EQ(value, 20u);
    EXPECT_EQ(cookie.position, 3u);  // the size query put the position back
    // 2 before the end of 20 bytes is position 18, so the next read of 10 delivers just the bytes
    // 18 and 19.
    EXPECT_EQ(ZVSeekFile(file, static_cast<uint64_t>(-2), 2), ZVresultOk);
    EXPECT_EQ(ZVEndOfFile(file), 0u);
    EXPECT_EQ(ZVReadFile(file, buffer, 10, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 2u);
    EXPECT_EQ(buffer[0], 18);
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVReadFile(file, buffer, 10, &delivered), ZVresultEndOfFile);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
    EXPECT_EQ(cookie.closes, 1);
}

TEST(PlatformCookie, FailingCallbacksGiveAStatusNotACrash)
{
    MemoryFile cookie;
    cookie.data = patternBytes(8);
    _ZVfile* file = ZVOpenFileCookie(&cookie, 0, &kCookieOps);
    ASSERT_NE(file, nullptr);
    uint8_t buffer[8];
    // Starts nonzero so that the failing read can be seen to set it to 0.
    uint32_t delivered = 7;
    uint64_t value = 0;

    cookie.failReads = true;
    EXPECT_EQ(ZVReadFile(file, buffer, 4, &delivered), ZVresultIoError);
    EXPECT_EQ(delivered, 0u);
    // Each fault is switched off before the next is switched on, so every status below has a
    // single cause.
    cookie.failReads = false;
    cookie.overDeliver = true;  // a count it was not asked for is a failure too
    EXPECT_EQ(ZVReadFile(file, buffer, 4, &delivered), ZVresultIoError);
    cookie.overDeliver = false;
    cookie.failSeeks = true;
    EXPECT_EQ(ZVSeekFile(file, 2, 0), ZVresultIoError);
    // With a seek callback present, the size and the current position are both asked through it,
    // so its failure reaches these queries too.
    EXPECT_EQ(ZVSizeOfOpenFile(file, &value), ZVresultIoError);
    EXPECT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultIoError);
    cookie.failSeeks = false;
    // A failed callback does not spoil the handle: once the faults are gone, the same handle reads
    // again.
    EXPECT_EQ(ZVReadFile(file, buffer, 4, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 4u);

    cookie.closeResult = -1;
    // The callback's failure is passed on as the status, and the callback is still called just
    // once.
    EXPECT_EQ(ZVCloseFile(file), ZVresultIoError);
    EXPECT_EQ(cookie.closes, 1);
}

TEST(PlatformCookie, TableWithoutSeekOrCloseStillReads)
{
    MemoryFile cookie;
    cookie.data = patternBytes(5);
    const ZVFileOps readOnly = {MemoryFile::readCallback, nullptr, nullptr};
    _ZVfile* file = ZVOpenFileCookie(&cookie, 0, &readOnly);
    ASSERT_NE(file, nullptr);
    uint8_t buffer[8];
    uint32_t delivered = 0;
    uint64_t value = 0;
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultOk);  // where it stands: no callback needed
    // The size would have to be found by seeking, so a table without that callback has none. The
    // query gives ZVresultError, while a refused move gives ZVresultNotSeekable.
    EXPECT_EQ(ZVSizeOfOpenFile(file, &value), ZVresultError);
    EXPECT_EQ(ZVReadFile(file, buffer, 8, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, 5u);
    EXPECT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultOk);
    EXPECT_EQ(value, 5u);  // counted from the reads
    // The position is now 5. Going to 0 would be a move and origin 2 needs a size, so both are
    // refused. Offset 5 from the start and offset 0 from the current position both mean 5, so both
    // succeed.
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultNotSeekable);
    EXPECT_EQ(ZVSeekFile(file, 0, 2), ZVresultNotSeekable);
    EXPECT_EQ(ZVSeekFile(file, 5, 0), ZVresultOk);
    EXPECT_EQ(ZVSeekFile(file, 0, 1), ZVresultOk);
    EXPECT_EQ(ZVEndOfFile(file), 0u);  // no size: the end is known once a read finds nothing
    EXPECT_EQ(ZVReadFile(file, buffer, 8, &delivered), ZVresultEndOfFile);
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
}

TEST(PlatformCookie, RefusesBadTables)
{
    MemoryFile cookie;
    // Read is the one callback a table must have; the test above opens a handle without the other
    // two.
    const ZVFileOps noRead = {nullptr, MemoryFile::seekCallback, MemoryFile::closeCallback};
    EXPECT_EQ(ZVOpenFileCookie(&cookie, 0, nullptr), nullptr);
    EXPECT_EQ(ZVOpenFileCookie(&cookie, 0, &noRead), nullptr);
    EXPECT_EQ(ZVOpenFileCookie(&cookie, 2, &kCookieOps), nullptr);
    // A refused open does not call the close callback, so the cookie remains the host's to close.
    EXPECT_EQ(cookie.closes, 0);
}

}  // namespace

namespace {

// A device is read with read(2) instead of at a kept position, and has no size.
TEST(PlatformFile, ReadsADeviceThatHasNoSize)
{
    _ZVfile* file = ZVOpenFile(reinterpret_cast<const uint8_t*>("/dev/zero"), 0);
    ASSERT_NE(file, nullptr);
    uint8_t buffer[8];
    // Filled with ones first, so that the zeros checked below must have come from the read.
    std::memset(buffer, 0xFF, sizeof buffer);
    uint32_t delivered = 0;
    EXPECT_EQ(ZVReadFile(file, buffer, sizeof buffer, &delivered), ZVresultOk);
    EXPECT_EQ(delivered, sizeof buffer);
    for (uint8_t byte : buffer)
        EXPECT_EQ(byte, 0);
    uint64_t size = 0;
    EXPECT_EQ(ZVSizeOfOpenFile(file, &size), ZVresultError);
    // Eight bytes have been read, so this is a real move back. It succeeds here, while a pipe
    // refuses the same move.
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultOk);
    EXPECT_EQ(ZVEndOfFile(file), 0u);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
}

}  // namespace

// ---- Files that are not regular files ------------------------------------------------

namespace {

// Reads the handle to its end in reads of `chunk` bytes; the bytes that came.
std::vector<uint8_t> readToEnd(_ZVfile* file, uint32_t chunk)
{
    std::vector<uint8_t> got;
    std::vector<uint8_t> buffer(chunk);
    uint32_t delivered = 0;
    // Any status other than ZVresultOk ends the loop, an error as well as the end, so callers
    // check the bytes they got. The chunk must be above 0, since a read of zero bytes is answered
    // with ZVresultOk and marks no end. Only the delivered bytes are kept, as a read may be short.
    while (ZVReadFile(file, buffer.data(), chunk, &delivered) == ZVresultOk)
        got.insert(got.end(), buffer.begin(), buffer.begin() + delivered);
    return got;
}

// A pipe keeps the position it has read to: a seek there succeeds (so a reader
// that seeks before each read reads on), every other seek is refused.
// A host without a controlling terminal (a daemon) that opens a terminal by name
// must not acquire it: it could then be sent the terminal's hang-up signals. The
// child starts a session of its own, opens the terminal, and checks that it still
// has no controlling terminal (/dev/tty cannot be opened).
TEST(PlatformFile, OpeningATerminalDoesNotMakeItTheControllingOne)
{
    TestTerminal terminal;
    if (!terminal.ready())
        GTEST_SKIP() << "no pseudo-terminal on this system";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit alone, so it runs none of the parent's exit handlers and
    // never returns into the test framework.
    if (child == 0) {
        // A new session starts without a controlling terminal, which is the state the test needs.
        // The call fails for a process group leader; a freshly forked child is not one.
        if (setsid() < 0)
            _exit(2);
        _ZVfile* file = ZVOpenFile(terminal.name(), 0);
        if (file == nullptr)
            _exit(3);
        // O_NOCTTY keeps this check from acquiring a terminal itself. The handle is closed only
        // afterwards, so the terminal is still open while the check is made.
        const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY);
        ZVCloseFile(file);
        _exit(tty < 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a child that was killed by a signal from one that ended with a code of its own.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the controlling one; "
                                         "2: no new session; 3: the open failed";
}

TEST(PlatformSequential, PipeReadsToItsEndAndSeeksOnlyWhereItStands)
{
    const std::vector<uint8_t> bytes = patternBytes(300);
    TestPipe pipe(bytes);
    _ZVfile* file = ZVOpenFile(pipe.name(), 0);
    ASSERT_NE(file, nullptr);
    uint64_t value = 0;
    EXPECT_EQ(ZVSizeOfOpenFile(file, &value), ZVresultError);
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultOk);
    std::vector<uint8_t> head(100);
    uint32_t delivered = 0;
    ASSERT_EQ(ZVReadFile(file, head.data(), 100, &delivered), ZVresultOk);
    ASSERT_EQ(delivered, 100u);
    EXPECT_EQ(head, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
    ASSERT_EQ(ZVGetCurrentPositionOfFile(file, &value), ZVresultOk);
    EXPECT_EQ(value, 100u);

    // All rows start from position 100, because an accepted seek stays there and a refused one
    // changes nothing. The fifth row would lead to 99, and the last needs a size that a pipe does
    // not have.
    const struct {
        uint64_t offset;
        uint32_t origin;
        ZVresult expected;
    } seeks[] = {
        {100, 0, ZVresultOk},
        {0, 1, ZVresultOk},
        {0, 0, ZVresultNotSeekable},
        {101, 0, ZVresultNotSeekable},
        {static_cast<uint64_t>(-1), 1, ZVresultNotSeekable},
        {0, 2, ZVresultNotSeekable},
    };
    for (const auto& seek : seeks)
        EXPECT_EQ(ZVSeekFile(file, seek.offset, seek.origin), seek.expected) << seek.offset << " from " << seek.origin;

    EXPECT_EQ(ZVEndOfFile(file), 0u);
    // The 200 bytes left are not a multiple of 7, so the last piece is shorter than the others and
    // must still arrive.
    EXPECT_EQ(readToEnd(file, 7), std::vector<uint8_t>(bytes.begin() + 100, bytes.end()));
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVSeekFile(file, 300, 0), ZVresultOk);  // not a move: the end is still known
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
}

TEST(PlatformSequential, FifoWithoutWriterOpensAtOnceAndEnds)
{
    TestFifo fifo;
    _ZVfile* file = ZVOpenFile(fifo.name(), 0);  // would block for a writer without care
    ASSERT_NE(file, nullptr);
    uint8_t byte = 0;
    // Starts nonzero to show that a read which finds the end sets it to 0.
    uint32_t delivered = 9;
    EXPECT_EQ(ZVReadFile(file, &byte, 1, &delivered), ZVresultEndOfFile);
    EXPECT_EQ(delivered, 0u);
    EXPECT_EQ(ZVEndOfFile(file), 1u);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
}

TEST(PlatformSequential, FifoReadsWhatItsWriterSent)
{
    TestFifo fifo;
    // Opened before anything is written, so the open must neither wait for a writer nor take its
    // absence as a lasting end.
    _ZVfile* file = ZVOpenFile(fifo.name(), 0);
    ASSERT_NE(file, nullptr);
    const std::vector<uint8_t> bytes = patternBytes(1000);
    fifo.send(bytes);
    EXPECT_EQ(readToEnd(file, 64), bytes);  // reads block as usual once opened
    // The position is 1000 after reading everything, so offset 0 is a move and is refused.
    EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultNotSeekable);
    EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
}

// Files whose filesystem reports a size that is not their content's (procfs: 0,
// sysfs: one page) have no size and are read to the end their reads find.
TEST(PlatformPseudoFiles, HaveNoSizeAndAreReadToTheirRealEnd)
{
    // The procfs entry has to exist, while the sysfs entry is left out where stat cannot find it.
    const struct {
        const char* name;
        bool required;
    } files[] = {{"/proc/self/status", true}, {"/sys/devices/system/cpu/online", false}};
    for (const auto& entry : files) {
        SCOPED_TRACE(entry.name);
        struct stat info;
        if (!entry.required && stat(entry.name, &info) != 0)
            continue;  // no sysfs here
        _ZVfile* file = ZVOpenFile(asName(entry.name), 0);
        ASSERT_NE(file, nullptr);
        // Both size queries below fail and must leave this value unchanged.
        uint64_t size = 77;
        EXPECT_EQ(ZVSizeOfOpenFile(file, &size), ZVresultError);
        EXPECT_EQ(ZVSizeOfFile(asName(entry.name), &size), ZVresultError);
        EXPECT_EQ(size, 77u);
        EXPECT_EQ(ZVEndOfFile(file), 0u);  // nothing read yet: not the end
        // Small reads make the content span several calls, so the end is found by reading on and
        // not within one large read.
        const std::vector<uint8_t> content = readToEnd(file, 7);
        ASSERT_FALSE(content.empty());
        // Confirms what the test rests on, that the reported size is not the content's length. The
        // file is queried again because the check above skips stat for the required entry.
        EXPECT_NE(content.size(), static_cast<size_t>(stat(entry.name, &info) == 0 ? info.st_size : 0));
        EXPECT_EQ(content.back(), '\n');
        EXPECT_EQ(ZVEndOfFile(file), 1u);
        EXPECT_EQ(ZVSeekFile(file, 0, 2), ZVresultNotSeekable);
        // From the start again, the same first line.
        EXPECT_EQ(ZVSeekFile(file, 0, 0), ZVresultOk);
        // Going back to the start also clears the end that the earlier reads had found.
        EXPECT_EQ(ZVEndOfFile(file), 0u);
        std::vector<uint8_t> again(4);
        uint32_t delivered = 0;
        ASSERT_EQ(ZVReadFile(file, again.data(), 4, &delivered), ZVresultOk);
        // Only the first bytes are compared, up to 4 and no more than were delivered, as later
        // lines of /proc/self/status can change between two readings.
        EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.begin() + delivered),
                  std::vector<uint8_t>(again.begin(), again.begin() + delivered));
        EXPECT_EQ(ZVCloseFile(file), ZVresultOk);
    }
}

}  // namespace

// ---- Status names -------------------------------------------------------------------

namespace {

TEST(PlatformStatus, EveryStatusHasItsName)
{
    // Both the number and the text are fixed here: a renumbered status fails the first check
    // below, a renamed one the second.
    const struct {
        ZVresult status;
        int32_t number;
        const char* name;
    } statuses[] = {
        {ZVresultOk, 6, "ZVresultOk"},
        {ZVresultError, 9, "ZVresultError"},
        {ZVresultNoTerminator, 47, "ZVresultNoTerminator"},
        {ZVresultEndOfFile, 49, "ZVresultEndOfFile"},
        {ZVresultObjectDeleted, 72, "ZVresultObjectDeleted"},
        {ZVresultNotFound, 101, "ZVresultNotFound"},
        {ZVresultAccessDenied, 102, "ZVresultAccessDenied"},
        {ZVresultIsDirectory, 103, "ZVresultIsDirectory"},
        {ZVresultIoError, 104, "ZVresultIoError"},
        {ZVresultNotSeekable, 105, "ZVresultNotSeekable"},
    };
    for (const auto& entry : statuses) {
        EXPECT_EQ(static_cast<int32_t>(entry.status), entry.number) << entry.name;
        EXPECT_STREQ(ZVresultName(entry.status), entry.name);
    }
    // Values next to the used ones (7, 100, 106) and far from them (-1, INT32_MAX). Each must give
    // the fallback text, so callers can print any value without checking it first.
    for (int32_t other : {0, 1, 7, 100, 106, -1, INT32_MAX})
        EXPECT_STREQ(ZVresultName(static_cast<ZVresult>(other)), "ZVresult(unknown)") << other;
}

}  // namespace
