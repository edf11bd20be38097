// Drives ZVfileStreams (a parent and its clones) over a cookie whose reads deliver
// random short counts and whose reads, seeks and allocations fail at points the
// input chooses. Every byte a stream returns is checked against the file's
// content, and every position against a model that knows only the file and which
// calls were made to fail. The cookie may also have no seek at all: the handle is
// then read forward only, any stream's move elsewhere makes later reads fail, and
// the model checks the bytes and positions but no longer asks a failure for a
// cause.
#include <fuzzer/FuzzedDataProvider.h>
#include <zvstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory_file.h"
#include "platform_next.h"

namespace {

// The file behind the cookie, with a plan of short counts and failures.
struct FaultyFile : MemoryFile {
    // Provider of the fault choices, separate from the one that picks the operations. Both
    // overrides below use it without a null check, so it must be set before the first read, seek
    // or allocation that can reach them.
    FuzzedDataProvider* plan = nullptr;
    int failures = 0;  // failures injected so far (reads, seeks, allocations)

    // About one call in sixteen fails while the plan lasts.
    bool failsNow() override
    {
        // The test for remaining bytes has to come first: an exhausted FuzzedDataProvider returns
        // the low end of the range, 0 here, so without it every call after the plan ran out would
        // fail.
        if (plan->remaining_bytes() > 0 && plan->ConsumeIntegralInRange<int>(0, 15) == 0) {
            ++failures;
            return true;
        }
        return false;
    }

    // Short counts where the plan says so.
    uint64_t deliver(uint64_t n) override
    {
        // A shortened count is at least 1, so a read of 10 bytes may deliver 1 to 10 but is not
        // turned into an empty one. Short counts do not raise `failures`, so the checks still
        // expect the stream to go on reading until it has what was asked.
        if (n > 1 && plan->remaining_bytes() > 0 && plan->ConsumeBool())
            return plan->ConsumeIntegralInRange<uint64_t>(1, n);
        return n;
    }
};

// The file of the current input, for ZVMalloc below, which has no other way to reach the plan. It
// points at a local of the fuzz function and is cleared before that function returns.
FaultyFile* g_file = nullptr;
// On only while the steps run, so that the plan cannot fail the allocations of the setup and the
// teardown.
bool g_failAllocations = false;

// Aborting makes the fuzzer keep the input that led here. The step is the loop's index, or -1 for
// a failure before the loop.
[[noreturn]] void fail(const char* what, int step)
{
    std::fprintf(stderr, "mismatch at step %d: %s\n", step, what);
    std::abort();
}

// One stream and what the model knows of it.
struct Tracked {
    ZVfileStream* stream;
    // Where GetPos must stand after each step. A step that moves the stream updates it, and one
    // that must not move the stream leaves it alone.
    uint64_t position;
    uint32_t cache;  // capacity of its cache, 0 for none
};

// Each round shifts the earlier bytes up by eight bits: 12 34 gives 0x12, then 0x1234. With n at
// most 8 nothing is shifted out. The caller must first have checked that n bytes are there.
uint64_t readBigEndian(const uint8_t* bytes, int n)
{
    uint64_t value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The same loop run from the last byte down, so 34 12 also gives 0x12, then 0x1234.
uint64_t readLittleEndian(const uint8_t* bytes, int n)
{
    uint64_t value = 0;
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

// Allocation failures on demand; everything else goes to the real platform layer.
extern "C" void* ZVMalloc(uint32_t size)
{
    ZV_NEXT_PLATFORM(ZVMalloc);
    // The flag and the pointer are tested before failsNow, so allocations outside the steps use up
    // no plan bytes. An allocation failed here raises the same counter as a failed read or seek,
    // which is how a step's checks learn of it.
    if (g_failAllocations && g_file != nullptr && g_file->failsNow())
        return nullptr;
    return next(size);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    FaultyFile file;
    file.data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    // The faults get bytes of their own, so the number of reads a stream happens to make does not
    // shift the choice of later operations. The provider only points into this vector, which
    // therefore has to outlive it.
    const std::vector<uint8_t> planBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    FuzzedDataProvider plan(planBytes.data(), planBytes.size());
    file.plan = &plan;
    const uint64_t length = file.data.size();
    // Bytes of the file from a position on (positions may lie far past the end).
    auto bytesLeft = [length](uint64_t position) { return position < length ? length - position : 0; };

    // Created before the first stream and deleted after the last Release.
    ZVobject::CreateLock();
    g_file = &file;
    const ZVfileStreamEndianess order = input.ConsumeBool() ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian;
    const bool seekless = input.ConsumeBool();
    ZVFileOps ops = file.ops();
    if (seekless)
        ops.seek = nullptr;
    ZVfileStream* parent = new ZVfileStream();
    const uint32_t cacheSize = input.ConsumeIntegralInRange<uint32_t>(0, 40);
    // Allocations cannot be made to fail yet, so the open must succeed, with a cache size of 0 and
    // with no seek in the table too.
    if (parent->OpenFileCookie(file.cookie(), cacheSize, order, &ops) != ZVresultOk)
        fail("open over a valid table", -1);
    g_failAllocations = true;

    // The parent stays at index 0 for the whole run, because the release step passes over it. The
    // list is thus never empty, which the index range in the loop, size() - 1, depends on.
    std::vector<Tracked> streams = {{parent, 0, cacheSize}};
    streams.reserve(8);  // no reallocation while a reference into it is held
    // Larger than the largest request below, 350 bytes, so there is always a byte behind the data
    // in which a store past the end shows up.
    std::vector<uint8_t> buffer(400);
    for (int step = 0; input.remaining_bytes() > 0 && step < 200; ++step) {
        Tracked& t = streams[input.ConsumeIntegralInRange<size_t>(0, streams.size() - 1)];
        ZVfileStream* s = t.stream;
        // If the counter still has this value after the call, no fault was injected during the
        // step, and a refusal needs some other cause.
        const int failuresBefore = file.failures;
        const int op = input.ConsumeIntegralInRange<int>(0, 14);
        switch (op) {
        case 0:
        case 1: {  // integer reads of 1, 2, 3, 4 or 8 bytes
            static const int widths[] = {1, 2, 3, 4, 8};
            const int n = widths[input.ConsumeIntegralInRange<int>(0, 4)];
            // The stream's order, big-endian named in the call, little-endian
            // named, or the stream's order read as a signed number.
            const int variant = input.ConsumeIntegralInRange<int>(0, 3);
            // Known patterns, so that a failed read can be shown to have left its out-value alone.
            // The signed variables start with the same bits as the unsigned ones of their width.
            uint64_t value = 0xDEADBEEFCAFEF00Dull;
            uint32_t result = 0;
            uint32_t v32 = 0xDEADBEEF;
            uint16_t v16 = 0xBEEF;
            uint8_t v8 = 0xEF;
            int64_t s64 = static_cast<int64_t>(value);
            int32_t s32 = static_cast<int32_t>(v32);
            int16_t s16 = static_cast<int16_t>(v16);
            int8_t s8 = static_cast<int8_t>(v8);
            // Each signed result goes through the unsigned type of its own width, which keeps the
            // sign from spreading over all 64 bits: an int8_t of -1 becomes 0xFF. GetSInt24 fills
            // 32 bits, so the bytes 80 00 01 in big-endian order must give 0xFF800001.
            if (variant == 3) {
                switch (n) {
                case 1: result = s->GetSInt8(&s8); value = static_cast<uint8_t>(s8); break;
                case 2: result = s->GetSInt16(&s16); value = static_cast<uint16_t>(s16); break;
                case 3: result = s->GetSInt24(&s32); value = static_cast<uint32_t>(s32); break;
                case 4: result = s->GetSInt32(&s32); value = static_cast<uint32_t>(s32); break;
                default: result = s->GetSInt64(&s64); value = static_cast<uint64_t>(s64); break;
                }
            } else {
                const bool big = variant == 1, named = variant != 0;
                switch (n) {
                case 1: result = s->GetInt8(&v8); value = v8; break;
                case 2: result = !named ? s->GetInt16(&v16) : big ? s->GetInt16BE(&v16) : s->GetInt16LE(&v16);
                        value = v16; break;
                case 3: result = !named ? s->GetInt24(&v32) : big ? s->GetInt24BE(&v32) : s->GetInt24LE(&v32);
                        value = v32; break;
                case 4: result = !named ? s->GetInt32(&v32) : big ? s->GetInt32BE(&v32) : s->GetInt32LE(&v32);
                        value = v32; break;
                default: result = !named ? s->GetInt64(&value) : big ? s->GetInt64BE(&value) : s->GetInt64LE(&value);
                         break;
                }
            }
            if (result == static_cast<uint32_t>(n)) {
                if (bytesLeft(t.position) < static_cast<uint64_t>(n))
                    fail("integer read past the end", step);
                const uint8_t* bytes = file.data.data() + t.position;
                // Variants 0 and 3 follow the order the stream was opened with, 1 is big-endian
                // and 2 little-endian. For a single byte both orders give the same value.
                const bool big = variant == 1 || (variant != 2 && order == ZVfileStreamBigEndian);
                uint64_t expected = big ? readBigEndian(bytes, n) : readLittleEndian(bytes, n);
                // A signed read's value, as the bits of its type: the sign extended
                // from bit 8n - 1 to the type's width (GetSInt24: to 32 bits).
                if (variant == 3 && n == 3 && (expected & 0x800000) != 0)
                    expected |= 0xFF000000u;
                if (value != expected)
                    fail("integer value", step);
                t.position += n;
            } else if (result != 0) {
                fail("integer read count", step);
            } else {
                // Indexed by the width n: the starting pattern of the variable that a read of that
                // width uses. Widths 3 and 4 share the 32-bit one, and the zeros stand at widths
                // that are not read.
                static const uint64_t untouched[] = {0, 0xEF, 0xBEEF, 0xDEADBEEF, 0xDEADBEEF, 0, 0, 0,
                                                     0xDEADBEEFCAFEF00Dull};
                if (value != untouched[n])
                    fail("out-value written by a failed read", step);
                // A refusal is accepted if too few bytes are left, a fault was injected, the cache
                // is smaller than the integer (8 bytes need a capacity of 8), or the handle cannot
                // seek. The model's position stays put, so a refused read must not move the
                // stream.
                const bool explained = bytesLeft(t.position) < static_cast<uint64_t>(n) ||
                                       file.failures != failuresBefore ||
                                       t.cache < static_cast<uint32_t>(n) || seekless;
                if (!explained)
                    fail("integer read refused without cause", step);
            }
            break;
        }
        case 2: {  // GetString with a capacity
            uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 80);
            std::memset(buffer.data(), 0xA5, buffer.size());
            uint32_t stored = capacity;
            const ZVresult result = s->GetString(reinterpret_cast<char*>(buffer.data()), &stored);
            if (stored > capacity || stored > bytesLeft(t.position))
                fail("string length", step);
            if (stored > 0 && std::memcmp(buffer.data(), file.data.data() + t.position, stored) != 0)
                fail("string bytes", step);
            if (buffer[stored] != 0xA5 && stored < buffer.size())
                fail("byte stored past the string", step);
            // memchr finds the first zero, and success requires it to be the last byte stored:
            // "ab" with its terminator stores 3 bytes with the zero at index 2. A zero any earlier
            // means the stream read on past the end of the string.
            const void* zero = stored > 0 ? std::memchr(buffer.data(), 0, stored) : nullptr;
            if (result == ZVresultOk) {
                if (stored == 0 || zero != buffer.data() + stored - 1)
                    fail("terminated string", step);
            } else if (result == ZVresultNoTerminator) {
                if (zero != nullptr)
                    fail("unterminated string holds a zero", step);
                const bool explained = stored == capacity || stored == bytesLeft(t.position) ||
                                       file.failures != failuresBefore || t.cache == 0 || seekless;
                if (!explained)
                    fail("string cut short without cause", step);
            } else {
                fail("string status", step);
            }
            // The bytes stored count as consumed whether or not a terminator was found, and the
            // terminator is one of them.
            t.position += stored;
            break;
        }
        case 3: {  // GetBytes
            const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 350);
            const ZVresult result = s->GetBytes(count, buffer.data());
            if (result == ZVresultOk) {
                if (count > bytesLeft(t.position))
                    fail("block read past the end", step);
                if (count > 0 && std::memcmp(buffer.data(), file.data.data() + t.position, count) != 0)
                    fail("block bytes", step);
                t.position += count;
            } else if (count <= bytesLeft(t.position) && file.failures == failuresBefore && !seekless &&
                       t.position <= static_cast<uint64_t>(INT64_MAX)) {  // beyond: no seek reaches it
                fail("block read failed without cause", step);
            }
            break;
        }
        case 4: {  // ReadOffset, or ReadOffset64 (at times far beyond the file)
            const bool wide = input.ConsumeBool();
            // The shift keeps a wide offset at or below 2^63 - 1, so adding the count further down
            // cannot wrap.
            const uint64_t offset = wide && input.ConsumeBool() ? input.ConsumeIntegral<uint64_t>() >> 1
                                                                : input.ConsumeIntegralInRange<uint64_t>(0, 320);
            const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, 350);
            const ZVresult result = wide ? s->ReadOffset64(offset, count, buffer.data())
                                         : s->ReadOffset(static_cast<uint32_t>(offset), count, buffer.data());
            const uint64_t reached = s->GetPos();
            // Compared by subtraction, after the offset is known to be inside. With a length of
            // 100, offset 90 and count 20, the test is 20 <= 10, so the range is not inside.
            const bool inside = offset <= length && count <= length - offset;
            if (result == ZVresultNotSeekable && reached == t.position) {
                if (!seekless)
                    fail("offset read refused on a seekable handle", step);
            } else if (result == ZVresultOk) {
                if (!inside && count > 0)
                    fail("offset read past the end", step);
                if (reached != offset + static_cast<uint64_t>(count))
                    fail("position after an offset read", step);
                if (count > 0 && std::memcmp(buffer.data(), file.data.data() + offset, count) != 0)
                    fail("offset read bytes", step);
                t.position = reached;
            } else if (t.cache == 0) {
                if (count == 0 || result != ZVresultError || reached != t.position)
                    fail("offset read without a cache", step);
            } else {
                if (reached < offset || reached > offset + static_cast<uint64_t>(count))
                    fail("position after a failed offset read", step);
                // A failed offset read leaves the position behind the last byte it copied, so the
                // distance from the offset says how much of the buffer must match the file.
                const uint64_t copied = reached - offset;
                if (copied > 0 && std::memcmp(buffer.data(), file.data.data() + offset, copied) != 0)
                    fail("bytes copied before the failure", step);
                if (inside && file.failures == failuresBefore && !seekless)
                    fail("offset read failed without cause", step);
                t.position = reached;
            }
            break;
        }
        case 5: {  // SetPos, mostly inside the file
            // Positions beyond the end are valid targets. Any result other than
            // ZVresultNotSeekable counts as a move, an error included, and the check at the end of
            // the step then expects the stream at `to`.
            const uint64_t to = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint64_t>(0, length + 8)
                                                    : input.ConsumeIntegral<uint64_t>();
            // A handle that cannot go there changes nothing.
            if (s->SetPos(to) != ZVresultNotSeekable)
                t.position = to;
            else if (!seekless && to <= static_cast<uint64_t>(INT64_MAX))
                fail("seek refused on a seekable handle", step);
            break;
        }
        case 6: {
            const ZVresult result = s->GotoEnd();
            // Three outcomes: the end on success, no move on a handle that cannot seek, and
            // position 0 after any other failure.
            if (result != ZVresultNotSeekable)
                t.position = result == ZVresultOk ? length : 0;
            break;
        }
        case 7: {
            const uint8_t atEnd = s->EndOfFile();
            // A stream of unknown size asks the handle, which no seek takes past 2^63 - 1.
            if (file.failures == failuresBefore && t.position <= static_cast<uint64_t>(INT64_MAX) && !seekless &&
                (atEnd != 0) != (t.position >= length))
                fail("end of file", step);
            break;
        }
        case 8: {
            const uint32_t capacity = input.ConsumeIntegralInRange<uint32_t>(0, 40);
            // A capacity of 0 only asks: the answer is ZVresultOk exactly when the stream has a
            // cache. The branch for a failed resize uses this to tell a cache that was kept from
            // one that was lost.
            const ZVresult result = s->SetCacheSize(capacity);
            if (capacity > 0 && result == ZVresultOk) {
                t.cache = capacity;
            } else if (capacity > 0) {
                // Refused with the cache kept (the unread bytes do not fit and the
                // handle cannot go back to them), or the allocation failed.
                const bool kept = s->SetCacheSize(0) == ZVresultOk;
                if (kept && !seekless && file.failures == failuresBefore)
                    fail("smaller cache refused on a seekable handle", step);
                if (!kept && file.failures == failuresBefore)
                    fail("cache lost without cause", step);
                if (!kept)
                    t.cache = 0;
            }
            // Success must go together with having a cache. The one exception is a refused resize
            // that kept the old cache, such as 20 to 10 bytes with 15 unread on a handle that
            // cannot go back.
            if ((result == ZVresultOk) != (t.cache > 0) && !(result == ZVresultError && t.cache > 0 && capacity > 0))
                fail("cache size status", step);
            break;
        }
        case 9:
            if (streams.size() < 4) {
                ZVfileStream* clone = s->Clone();
                // A clone starts at its source's position. If a fault was injected while it was
                // made, the model takes it to have no cache, so later refusals by it count as
                // explained.
                if (clone != nullptr)
                    streams.push_back({clone, t.position, file.failures == failuresBefore ? t.cache : 0});
                else if (file.failures == failuresBefore)
                    fail("clone failed without cause", step);
            }
            break;
        case 10:
            if (streams.size() > 1 && s != parent) {
                const size_t index = static_cast<size_t>(&t - streams.data());
                s->Release();
                streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(index));
                // After the erase `t` no longer names this stream and `s` has been released, so
                // the position check below the switch must be skipped.
                continue;
            }
            break;
        case 12:
        case 13: {  // ReadUpTo, or Peek (which does not move)
            const bool peek = op == 13;
            const uint32_t count = input.ConsumeIntegralInRange<uint32_t>(0, peek ? 45 : 350);
            std::memset(buffer.data(), 0xA5, buffer.size());
            // Set above any count, so a call that does not write it fails the count check.
            uint32_t got = 0xFFFFFFFF;
            const ZVresult result = peek ? s->Peek(count, buffer.data(), &got) : s->ReadUpTo(count, buffer.data(), &got);
            // Counts go up to 45 and caches only to 40, so this case does come up. The refusal
            // must be complete, with an error and a count of 0.
            if (peek && count > t.cache) {
                if (result != ZVresultError || got != 0)
                    fail("peek beyond the cache", step);
                break;
            }
            if (got > count || got > bytesLeft(t.position))
                fail("block count", step);
            if (got > 0 && std::memcmp(buffer.data(), file.data.data() + t.position, got) != 0)
                fail("block bytes", step);
            if (buffer[got] != 0xA5)
                fail("byte stored past the block", step);
            if ((result == ZVresultOk) != (got == count))
                fail("block status", step);
            const bool normal = file.failures == failuresBefore && !seekless &&
                                t.position <= static_cast<uint64_t>(INT64_MAX);
            // With 20 bytes left and 50 asked for, exactly 20 must arrive, together with
            // ZVresultEndOfFile.
            if (normal && got != std::min<uint64_t>(count, bytesLeft(t.position)))
                fail("block cut short without cause", step);
            if (normal && result != ZVresultOk && result != ZVresultEndOfFile)
                fail("block status without cause", step);
            if (!peek)
                t.position += got;
            break;
        }
        case 14: {  // Skip, mostly a short way
            const uint64_t n = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint64_t>(0, 350)
                                                   : input.ConsumeIntegral<uint64_t>();
            const ZVresult result = s->Skip(n);
            const uint64_t reached = s->GetPos();
            // Whether position + n would pass 2^64 - 1, found without computing the sum, which
            // would wrap.
            const bool overflows = n > UINT64_MAX - t.position;
            if (result == ZVresultOk) {
                if (overflows || reached != t.position + n)
                    fail("skip position", step);
            } else if (result == ZVresultEndOfFile) {
                // From a position already past the end the stream stays there.
                const uint64_t end = std::max<uint64_t>(length, t.position);
                if (reached < t.position || reached > end || (!overflows && reached > t.position + n))
                    fail("skip to the end", step);
                if (file.failures == failuresBefore && !seekless && reached != end)
                    fail("skip stopped short of the end", step);
            } else if (overflows) {
                if (result != ZVresultError || reached != t.position)
                    fail("skip that overflows", step);
            } else if (reached < t.position || reached > t.position + n) {
                fail("position after a failed skip", step);
            }
            // How far a failed skip gets depends on the faults, so the model takes over the
            // stream's own position once it has passed the limits above.
            t.position = reached;
            break;
        }
        default: {
            // The file's address serves only as a recognisable value that is not null. The call
            // must return an error and leave the pointer as it was.
            uint8_t* none = reinterpret_cast<uint8_t*>(&file);
            if (s->GetFinalBytes(&none) != ZVresultError || none != reinterpret_cast<uint8_t*>(&file))
                fail("final bytes", step);
            break;
        }
        }
        // Runs after every operation except a release, so it also catches a move by calls that
        // must not move, such as Peek, EndOfFile and SetCacheSize.
        if (s->GetPos() != t.position)
            fail("stream position", step);
    }

    g_failAllocations = false;
    for (size_t i = 1; i < streams.size(); ++i)
        streams[i].stream->Release();
    parent->Release();
    // `file` dies when this function returns, so the global must not go on pointing at it.
    g_file = nullptr;
    ZVobject::DeleteLock();
    return 0;
}
