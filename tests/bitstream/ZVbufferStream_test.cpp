// ZVbufferStream: reads, writes and the variable-length codes on hand-made data,
// the behaviour at the end of the data, and the hardened cases (counts outside
// the design, codes cut by the end, refused packings, alignment from any counter).
// Buffers are exact-size heap blocks, so AddressSanitizer sees any byte touched
// past the end.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bufferstream_probe.h"
#include "exact_buffer.h"

namespace {

const std::vector<uint8_t> kSixteen = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                       0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

// ---- Reading -------------------------------------------------------------------

TEST(BufferStreamRead, FieldsOfMixedWidthsComeMostSignificantFirst)
{
    ExactBuffer data{0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    ZVbufferStream stream(data.data(), data.size());
    const struct {
        uint8_t n;
        uint64_t value;
    } reads[] = {{1, 0x1}, {3, 0x2}, {4, 0x5}, {8, 0x3C}, {12, 0xFF0}, {5, 0x0}, {16, 0x2468}};
    for (const auto& read : reads)
        EXPECT_EQ(stream.GetBits(read.n), read.value) << "n=" << int(read.n);
}

TEST(BufferStreamRead, WholeWordsAndPositions)
{
    ExactBuffer data(kSixteen);
    ZVbufferStream stream(data.data(), data.size());
    EXPECT_EQ(stream.GetBits(64), 0x1122334455667788u);
    EXPECT_EQ(stream.GetCurrentPosition(), 8u);
    EXPECT_EQ(stream.GetBits(8), 0x99u);
    EXPECT_EQ(stream.GetCurrentPosition(), 16u);
}

TEST(BufferStreamRead, CountZeroAndPeeksShowTheWindowWithoutMoving)
{
    ExactBuffer data(kSixteen);
    ZVbufferStream stream(data.data(), data.size());
    EXPECT_EQ(stream.GetBits(0), 0x1122334455667788u);
    EXPECT_EQ(stream.ShowBits(0), 0x1122334455667788u);
    EXPECT_EQ(stream.ShowBits(64), 0x1122334455667788u);
    uint64_t out = 0;
    EXPECT_EQ(stream.ShowBits(12, &out), 12);
    EXPECT_EQ(out, 0x112u);
    EXPECT_EQ(stream.GetBits(8), 0x11u);
}

TEST(BufferStreamRead, WideReadFromInsideAByte)
{
    ExactBuffer data(kSixteen);
    {
        ZVbufferStream stream(data.data(), data.size());
        stream.GetBits(3);
        uint64_t out = 0;
        EXPECT_EQ(stream.GetBits(64, &out), 61);
        EXPECT_EQ(out, 0x89119A22AB33BC40u);
        EXPECT_EQ(stream.GetBits(8), 0x99u);  // the 3 bits not delivered come first
    }
    {
        ZVbufferStream stream(data.data(), data.size());
        stream.GetBits(3);
        // The one-argument form delivers all 64 bits, the last 3 from the byte
        // after the cache (0x99), and moves past them.
        EXPECT_EQ(stream.GetBits(64), 0x89119A22AB33BC44u);
        EXPECT_EQ(stream.GetBits(8), 0xCDu);
    }
}

// The n data bits at bit `from`, right-aligned; bits past the end read as 0.
uint64_t bitsAt(const std::vector<uint8_t>& bytes, uint64_t from, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t bit = from + i;
        const bool set = bit / 8 < bytes.size() && ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        value = (value << 1) | (set ? 1u : 0u);
    }
    return value;
}

// The cache after bytes [0, position) were loaded: the last 8 of them, big-endian.
uint64_t cacheAfter(const std::vector<uint8_t>& bytes, uint64_t position)
{
    uint64_t cache = 0;
    for (uint64_t i = position >= 8 ? position - 8 : 0; i < position; ++i)
        cache = (cache << 8) | bytes[i];
    return cache;
}

// Every (offset, n): from every bit of buffers that leave 8 or more bytes to
// load, fewer, or none, the one-argument reads give the next n bits (zeros only
// past the end), and counter, cache and position are what the load step and
// counter += n give. The two-argument forms keep their value: the bits the cache
// holds, the missing ones as 0, and their count.
TEST(BufferStreamRead, OneArgumentReadsAreExactAtEveryOffsetForEveryCount)
{
    for (size_t size : {9, 13, 24}) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(0x35 + 0x9D * i);
        ExactBuffer data(bytes);
        for (uint64_t start = 0; start <= 8 * size; ++start) {
            for (unsigned n = 1; n <= 64; ++n) {
                const auto streamAt = [&](BufferStreamProbe& stream) {
                    for (uint64_t i = 0; i < start / 8; ++i)
                        stream.GetBits(8);
                    if (start % 8 != 0)
                        stream.GetBits(static_cast<uint8_t>(start % 8));
                };
                const uint64_t expected = bitsAt(bytes, start, n);
                // The load step before the read: bytes up to 8 past the read
                // position's byte, as far as there are.
                const uint64_t loaded = std::min<uint64_t>(size, start / 8 + 8);
                const int held = static_cast<int>(8 * loaded - start);  // bits in the cache
                const std::string where = "size " + std::to_string(size) + " bit " + std::to_string(start) +
                                          " n " + std::to_string(n);
                {
                    BufferStreamProbe stream(data.data(), data.size());
                    streamAt(stream);
                    ASSERT_EQ(stream.ShowBits(static_cast<uint8_t>(n)), expected) << where;
                    ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n)), expected) << where;
                    ASSERT_EQ(stream.bytePosition(), loaded) << where;
                    ASSERT_EQ(stream.counter(), static_cast<int8_t>(64 - held + static_cast<int>(n))) << where;
                    ASSERT_EQ(stream.cache(), cacheAfter(bytes, loaded)) << where;
                    ASSERT_EQ(stream.GetBits(8), bitsAt(bytes, start + n, 8)) << where;
                }
                {
                    BufferStreamProbe stream(data.data(), data.size());
                    streamAt(stream);
                    const unsigned count = std::min<unsigned>(n, static_cast<unsigned>(std::max(held, 0)));
                    const uint64_t cut = count == 0 ? 0 : (expected >> (n - count)) << (n - count);
                    uint64_t out = 1;
                    ASSERT_EQ(stream.ShowBits(static_cast<uint8_t>(n), &out), count) << where;
                    ASSERT_EQ(out, cut) << where;
                    out = 1;
                    ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n), &out), count) << where;
                    ASSERT_EQ(out, cut) << where;
                    ASSERT_EQ(stream.readPosition(), static_cast<int64_t>(start + count)) << where;
                }
            }
        }
    }
}

// Once the read position has passed the last bit, reads give zeros, not the bits
// the cache still holds, in both forms and with the counter at 64 or beyond.
TEST(BufferStreamRead, ReadsPastTheEndGiveZerosNotOldBits)
{
    ExactBuffer data(kSixteen);
    BufferStreamProbe stream(data.data(), data.size());
    stream.GetBits(64);
    stream.GetBits(60);
    EXPECT_EQ(stream.GetBits(8), 0xF0u);  // 4 bits left, then zeros
    ASSERT_EQ(stream.counter(), 68);
    uint64_t out = 1;
    for (uint8_t n : {1, 8, 33, 64}) {
        EXPECT_EQ(stream.ShowBits(n), 0u) << int(n);
        EXPECT_EQ(stream.ShowBits(n, &out), static_cast<uint8_t>(-4)) << int(n);
        EXPECT_EQ(out, 0u) << int(n);
    }
    EXPECT_EQ(stream.GetBits(0), 0u);
    EXPECT_EQ(stream.GetBits(8, &out), static_cast<uint8_t>(-4));  // back to 64
    EXPECT_EQ(out, 0u);
    out = 1;
    EXPECT_EQ(stream.GetBits(8, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(stream.GetBits(64), 0u);  // counter 128: wraps to -128
    ASSERT_EQ(stream.counter(), -128);
    EXPECT_EQ(stream.GetBits(40), 0u);
    EXPECT_EQ(stream.ShowBits(64), 0u);
    // A negative counter (168 bits past the cache: 104 past the end) is no room:
    // the count is the overshoot's negative, as just past the end, never 16 bits
    // delivered from beyond the data; the counter goes back to 64.
    EXPECT_EQ(stream.GetBits(16, &out), static_cast<uint8_t>(-104));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(stream.counter(), 64);
    EXPECT_EQ(stream.bytePosition(), 16u);
}

TEST(BufferStreamRead, EndOfDataCountsAndZeroFill)
{
    ExactBuffer data{0xA5, 0x3C};
    BufferStreamProbe stream(data.data(), data.size());
    EXPECT_EQ(stream.GetBits(12), 0xA53u);
    uint64_t out = 0;
    EXPECT_EQ(stream.ShowBits(8, &out), 4);
    EXPECT_EQ(out, 0xC0u);
    EXPECT_EQ(stream.GetBits(8, &out), 4);
    EXPECT_EQ(out, 0xC0u);
    out = 1;
    EXPECT_EQ(stream.GetBits(8, &out), 0);
    EXPECT_EQ(out, 0u);  // the cache above the two bytes loaded is zero
    EXPECT_EQ(stream.bytePosition(), 2u);
    EXPECT_EQ(stream.counter(), 64);
}

TEST(BufferStreamRead, EmptyDataReadsZero)
{
    ZVbufferStream stream(nullptr, 0);
    EXPECT_EQ(stream.GetBits(8), 0u);
    ZVbufferStream other(nullptr, 0);
    uint64_t out = 7;
    EXPECT_EQ(other.GetBits(8, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(stream.GetCurrentPosition(), 0u);
    EXPECT_EQ(stream.GetNbOctetRead(), 0u);
    EXPECT_EQ(stream.GetTotalSize(), 0u);
}

// Past 64, the two-argument count is negative: returned modulo 256, and it brings
// the counter back to 64.
TEST(BufferStreamRead, TwoArgumentReadPastTheEndRestoresTheCounter)
{
    ExactBuffer data{0xF0};
    BufferStreamProbe stream(data.data(), data.size());
    stream.GetBits(16);  // 8 bits past the end: counter 64 + 8
    ASSERT_EQ(stream.counter(), 72);
    uint64_t out = 0;
    EXPECT_EQ(stream.GetBits(4, &out), static_cast<uint8_t>(-8));
    EXPECT_EQ(stream.counter(), 64);
    EXPECT_EQ(stream.ShowBits(4, &out), 0);
}

// Far past the end the 8-bit counter wraps (every change is modulo 256): after
// 64 + 3 * 64 bits it reads 0 again, as if the last 8 bytes were unread, and they
// show again; the reads stay defined and never touch the buffer again.
TEST(BufferStreamRead, FarPastTheEndStaysInsideTheBuffer)
{
    ExactBuffer data(kSixteen);
    BufferStreamProbe stream(data.data(), data.size());
    for (int i = 0; i < 40; ++i)
        stream.GetBits(static_cast<uint8_t>(1 + (i * 37) % 64));
    EXPECT_EQ(stream.bytePosition(), 16u);
    stream.GetBits(64);
    stream.GetBits(64);
    stream.GetBits(64);  // 64 + 3 * 64 wraps to 0: the last 8 bytes show again
    EXPECT_EQ(stream.bytePosition(), 16u);
}

TEST(BufferStreamRead, BytesReadCountsPartlyReadBytes)
{
    ExactBuffer data(kSixteen);
    ZVbufferStream stream(data.data(), data.size());
    EXPECT_EQ(stream.GetNbOctetRead(), 0u);
    stream.GetBits(3);
    EXPECT_EQ(stream.GetCurrentPosition(), 8u);
    EXPECT_EQ(stream.GetNbOctetRead(), 1u);
    stream.GetBits(5);
    EXPECT_EQ(stream.GetNbOctetRead(), 1u);
    stream.GetBits(1);
    EXPECT_EQ(stream.GetNbOctetRead(), 2u);
    stream.GetBits(64);
    stream.GetBits(3);  // 76 bits in all
    EXPECT_EQ(stream.GetNbOctetRead(), 10u);
}

// Reads above 64 are outside the design: defined (shifts modulo 64), and the
// stream keeps to its buffer.
TEST(BufferStreamRead, CountsAbove64AreDefined)
{
    ExactBuffer data(kSixteen);
    BufferStreamProbe stream(data.data(), data.size());
    // (64 - 200) mod 64 = 56: the top byte of the window.
    EXPECT_EQ(stream.GetBits(200), 0x11u);
    EXPECT_EQ(stream.counter(), static_cast<int8_t>(200));
    uint64_t out = 0;
    stream.GetBits(255, &out);
    stream.ShowBits(129);
    stream.GetBits(65);
    EXPECT_LE(stream.bytePosition(), 16u);
}

// ---- Alignment -------------------------------------------------------------------

TEST(BufferStreamAlign, ReadsUpToTheNextBoundaryThroughGetBits)
{
    ExactBuffer data(kSixteen);
    {
        CountingBufferStream stream(data.data(), data.size());
        stream.GetBits(3);
        stream.AlignBytes();
        EXPECT_EQ(stream.widths, (std::vector<int>{3, 5}));
        EXPECT_EQ(stream.GetBits(8), 0x22u);
    }
    {
        CountingBufferStream stream(data.data(), data.size());
        stream.GetBits(8);
        stream.AlignBytes();
        EXPECT_EQ(stream.widths, (std::vector<int>{8}));
        EXPECT_EQ(stream.GetBits(8), 0x22u);
    }
}

// From every counter a read can leave, AlignBytes lands on the next boundary: a
// counter of 0 (a peek at a boundary) reads nothing, and counters above 8 that are
// not multiples of 8 (a wide read from inside a byte) read the rest of the byte.
TEST(BufferStreamAlign, LandsOnTheNextBoundaryFromEveryCounter)
{
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    ExactBuffer data(bytes);
    for (int skip = 0; skip < 8; ++skip) {
        for (int wide : {0, 57, 60, 64}) {
            for (bool peek : {false, true}) {
                BufferStreamProbe stream(data.data(), data.size());
                if (skip != 0)
                    stream.GetBits(static_cast<uint8_t>(skip));
                if (wide != 0)
                    stream.GetBits(static_cast<uint8_t>(wide));
                if (peek)
                    stream.ShowBits(1);
                const int64_t before = stream.readPosition();
                stream.AlignBytes();
                const int64_t boundary = (before + 7) / 8 * 8;
                EXPECT_EQ(stream.readPosition(), boundary) << skip << " " << wide << " " << peek;
                EXPECT_EQ(stream.GetBits(8), bytes[static_cast<size_t>(boundary / 8)]);
            }
        }
    }
    BufferStreamProbe stream(data.data(), data.size());
    stream.ShowBits(8);
    ASSERT_EQ(stream.counter(), 0);
    stream.AlignBytes();
    EXPECT_EQ(stream.counter(), 0);
    EXPECT_EQ(stream.GetBits(8), bytes[0]);
}

// ---- Writing -------------------------------------------------------------------

TEST(BufferStreamWrite, FieldsAndFlush)
{
    ExactBuffer data{0, 0, 0, 0};
    ZVbufferStream stream(data.data(), data.size());
    EXPECT_EQ(stream.SetBits(3, 0x5), 3);
    EXPECT_EQ(stream.SetBits(4, 0xF), 4);
    EXPECT_EQ(stream.SetBits(1, 0x1), 1);
    EXPECT_EQ(stream.SetBits(12, 0xABC), 12);
    stream.Flush();
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0xBF, 0xAB, 0xC0, 0x00}));
    EXPECT_EQ(stream.GetCurrentPosition(), 3u);
    stream.Flush();
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0xBF, 0xAB, 0xC0, 0x00}));
    EXPECT_EQ(stream.GetCurrentPosition(), 3u);
}

TEST(BufferStreamWrite, WholeWords)
{
    ExactBuffer data(std::vector<uint8_t>(8, 0xEE));
    BufferStreamProbe stream(data.data(), data.size());
    EXPECT_EQ(stream.SetBits(32, 0x12345678), 32);
    EXPECT_EQ(data.bytes(), std::vector<uint8_t>(8, 0xEE));  // nothing stored yet
    EXPECT_EQ(stream.SetBits(32, 0x9ABCDEF0), 32);       // stores the first 4 bytes
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xEE, 0xEE, 0xEE, 0xEE}));
    stream.Flush();
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}));
    EXPECT_EQ(stream.counter(), 64);
    EXPECT_EQ(stream.cache(), 0u);
}

// Flush ends with 64 plus the fill bits in the counter.
TEST(BufferStreamWrite, FlushFillsTheLastByteWithZeros)
{
    ExactBuffer data{0xFF, 0xFF};
    BufferStreamProbe stream(data.data(), data.size());
    stream.SetBits(11, 0x7FF);
    stream.Flush();
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0xFF, 0xE0}));
    EXPECT_EQ(stream.counter(), 69);
    EXPECT_EQ(stream.cache(), 0u);
}

TEST(BufferStreamWrite, NothingIsStoredPastTheBuffer)
{
    ExactBuffer data{0, 0};
    ZVbufferStream stream(data.data(), data.size());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(stream.SetBits(8, static_cast<uint32_t>(0xA0 + i)), i < 10 ? 8 : 0) << i;
    stream.Flush();
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0xA0, 0xA1}));
    EXPECT_EQ(stream.GetCurrentPosition(), 2u);
}

TEST(BufferStreamWrite, FullCacheAcceptsWhatIsFree)
{
    ZVbufferStream stream(nullptr, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(stream.SetBits(10, 0x3FF), 10);
    EXPECT_EQ(stream.SetBits(10, 0x3FF), 4);  // 4 bits were free
    EXPECT_EQ(stream.SetBits(10, 0x3FF), 0);
    stream.Flush();
    EXPECT_EQ(stream.GetCurrentPosition(), 0u);
}

TEST(BufferStreamWrite, DestroyingStoresNothing)
{
    ZVobject::CreateLock();
    ExactBuffer data(std::vector<uint8_t>(4, 0x55));
    ZVbufferStream* stream = new ZVbufferStream(data.data(), data.size());
    ASSERT_NE(stream, nullptr);
    stream->SetBits(20, 0xFFFFF);
    stream->SetBits(3, 0);  // stores two whole bytes, 7 bits stay pending
    EXPECT_EQ(stream->GetCurrentPosition(), 2u);
    EXPECT_EQ(stream->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(data.bytes(), (std::vector<uint8_t>{0xFF, 0xFF, 0x55, 0x55}));
    ZVobject::DeleteLock();
}

// Values wider than their field, counts of 0 and counts above 57 never reach the
// bits written before them.
TEST(BufferStreamWrite, OutOfDesignFieldsNeverCorruptEarlierBits)
{
    const struct {
        const char* what;
        std::vector<std::pair<uint8_t, uint32_t>> fields;
        std::vector<uint8_t> returns;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"value wider than 4 bits", {{4, 0xA}, {4, 0xFF}}, {4, 4}, {0xAF, 0, 0, 0, 0, 0, 0, 0}},
        {"value wider than 1 bit", {{1, 0}, {1, 0xFFFFFFFF}, {6, 0x41}}, {1, 1, 6}, {0x41, 0, 0, 0, 0, 0, 0, 0}},
        {"count 0 writes nothing", {{0, 0xFFFFFFFF}, {8, 0x12}}, {0, 8}, {0x12, 0, 0, 0, 0, 0, 0, 0}},
        {"count 60 from 64 free: 28 zeros, then the value", {{60, 0xFFFFFFFF}, {4, 0x9}}, {60, 4},
         {0x00, 0x00, 0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xF9}},
        // 57 bits free: the leading 57 of the 60 bits are taken, the last 3 dropped.
        {"count 60 from 57 free", {{7, 0}, {60, 0xFFFFFFFF}}, {7, 57},
         {0x00, 0x00, 0x00, 0x00, 0x1F, 0xFF, 0xFF, 0xFF}},
        {"count 255 from 64 free", {{255, 0xFFFFFFFF}}, {64}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"count 40 puts 8 zeros before the value", {{40, 0xDEADBEEF}, {24, 0x123456}}, {40, 24},
         {0x00, 0xDE, 0xAD, 0xBE, 0xEF, 0x12, 0x34, 0x56}},
    };
    for (const auto& c : cases) {
        ExactBuffer data(std::vector<uint8_t>(8, 0));
        ZVbufferStream stream(data.data(), data.size());
        std::vector<uint8_t> returns;
        for (const auto& field : c.fields)
            returns.push_back(stream.SetBits(field.first, field.second));
        stream.Flush();
        EXPECT_EQ(returns, c.returns) << c.what;
        EXPECT_EQ(data.bytes(), c.bytes) << c.what;
    }
}

// Stores touch exactly the bytes due: bytes ahead keep what the caller put there,
// and a byte the caller changes behind the store position between two calls keeps
// the caller's value (the word store rewrites the bytes behind it with the values
// they hold at the call).
TEST(BufferStreamWrite, BytesOutsideTheStoresKeepTheirContents)
{
    std::vector<uint8_t> initial(24);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = static_cast<uint8_t>(0xC3 ^ (i * 29));
    ExactBuffer data(initial);
    ZVbufferStream stream(data.data(), data.size());
    std::vector<uint8_t> expected = initial;
    uint32_t storedBefore = 0;
    for (int i = 0; i < 12; ++i) {
        stream.SetBits(13, 0x1FFF);  // all ones: stored bytes are 0xFF
        const uint32_t stored = stream.GetCurrentPosition();
        for (uint32_t b = storedBefore; b < stored; ++b)
            expected[b] = 0xFF;
        storedBefore = stored;
        EXPECT_EQ(data.bytes(), expected) << "after field " << i;
        if (stored != 0) {
            data.data()[stored - 1] = static_cast<uint8_t>(0x10 + i);  // the caller patches a stored byte
            expected[stored - 1] = static_cast<uint8_t>(0x10 + i);
        }
    }
}

// ---- Variable-length codes --------------------------------------------------------

// Fields (width, value) packed most significant bit first, zeros after the last.
std::vector<uint8_t> packFields(const std::vector<std::pair<int, uint64_t>>& fields)
{
    std::vector<uint8_t> bytes;
    size_t bit = 0;
    for (const auto& field : fields) {
        for (int i = field.first - 1; i >= 0; --i, ++bit) {
            if (bit % 8 == 0)
                bytes.push_back(0);
            if ((field.second >> i) & 1)
                bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (bit % 8)));
        }
    }
    return bytes;
}

struct CodeCase {
    std::vector<uint8_t> bytes;
    uint8_t width;
    uint32_t value;
    uint8_t count;
};

// Bits of `bytes` placed after `offset` bits of `filler` at the front, then
// `tail` bytes of filler: a code in the middle of a buffer, at any bit offset.
std::vector<uint8_t> placeBits(const std::vector<uint8_t>& bytes, unsigned offset, size_t tail)
{
    std::vector<std::pair<int, uint64_t>> fields;
    for (unsigned i = 0; i < offset; ++i)
        fields.push_back({1, (0x6Bu >> (i % 8)) & 1});
    for (uint8_t byte : bytes)
        fields.push_back({8, byte});
    for (size_t i = 0; i < tail; ++i)
        fields.push_back({8, static_cast<uint8_t>(0xB7 + 0x3D * i)});
    return packFields(fields);
}

// A code read from a fresh stream over exactly its bytes, and from every offset
// of the first two bytes after 8 bytes already read, with 16 or more bytes behind
// it, where a code of up to 64 bits is read from one window. The value and the
// count are the case's, and the stream ends as a stream whose GetBits is
// overridden (which reads group by group, one GetBits call per group, as the
// counting override shows) ends: counter, cache and position included.
void expectCodeEverywhere(const CodeCase& c, bool size)
{
    const auto read = [&](ZVbufferStream& stream, uint8_t* count) {
        return size ? stream.DecodeSize(count) : stream.GetParam(c.width, count);
    };
    {
        ExactBuffer data(c.bytes);
        ZVbufferStream stream(data.data(), data.size());
        uint8_t count = 0xEE;
        EXPECT_EQ(read(stream, &count), c.value) << "fresh, width " << int(c.width);
        EXPECT_EQ(count, c.count) << "fresh, width " << int(c.width);
        ZVbufferStream again(data.data(), data.size());
        EXPECT_EQ(read(again, nullptr), c.value);
    }
    std::vector<int> groupReads;
    for (unsigned k = 0; k < c.count; ++k) {
        if (size) {
            groupReads.push_back(1);
            groupReads.push_back(7);
        } else {
            groupReads.push_back(c.width + 1);
        }
    }
    const int codeBits = static_cast<int>(c.count) * (size ? 8 : c.width + 1);
    for (unsigned offset = 0; offset < 16; ++offset) {
        std::vector<uint8_t> bytes(8, 0x5A);
        const std::vector<uint8_t> placed = placeBits(c.bytes, offset, 16);
        bytes.insert(bytes.end(), placed.begin(), placed.end());
        ExactBuffer data(bytes);
        BufferStreamProbe stream(data.data(), data.size());
        CountingBufferStream groupwise(data.data(), data.size());
        for (BufferStreamProbe* each : {&stream, static_cast<BufferStreamProbe*>(&groupwise)}) {
            each->ZVbufferStream::GetBits(60);
            each->ZVbufferStream::GetBits(static_cast<uint8_t>(4 + offset));
        }
        uint8_t count = 0xEE, groupwiseCount = 0xEE;
        const std::string where = "width " + std::to_string(c.width) + " offset " + std::to_string(offset);
        EXPECT_EQ(read(stream, &count), c.value) << where;
        EXPECT_EQ(count, c.count) << where;
        EXPECT_EQ(read(groupwise, &groupwiseCount), c.value) << where;
        EXPECT_EQ(groupwiseCount, c.count) << where;
        EXPECT_EQ(groupwise.widths, groupReads) << where;
        EXPECT_EQ(stream.readPosition(), 64 + static_cast<int>(offset) + codeBits) << where;
        EXPECT_EQ(stream.counter(), groupwise.counter()) << where;
        EXPECT_EQ(stream.cache(), groupwise.cache()) << where;
        EXPECT_EQ(stream.bytePosition(), groupwise.bytePosition()) << where;
    }
}

TEST(BufferStreamCodes, GetParamReadsLeastSignificantGroupFirst)
{
    const CodeCase cases[] = {
        {{0xAC, 0x02}, 7, 300, 2},
        {{0x7F}, 7, 127, 1},
        {{0x80, 0x01}, 7, 128, 2},
        {{0xD5}, 3, 45, 2},
        {{0xE0}, 0, 0, 4},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 7, 0, 6},  // redundant groups
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 7, 0xFFFFFFFF, 5},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 7, 0xFFFFFFFF, 8},  // fills the window
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 7, 1, 9},      // longer than it
        {{0xFF, 0xF7}, 3, 0xFFF, 4},
        {{0xFF, 0xFF, 0x7F, 0xFF}, 15, 0x3FFFFFFF, 2},
        {{0xFF, 0xFF, 0x7F}, 1, 0x1FF, 9},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 0, 64},  // 63 flags, then the last
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, 0, 73},
    };
    for (const CodeCase& c : cases)
        expectCodeEverywhere(c, false);
}

// Data past bit 31 of the value are dropped; no shift reaches 32.
TEST(BufferStreamCodes, GetParamDropsDataPastBit31)
{
    const CodeCase cases[] = {
        // width 31: three groups of 32 bits, every data bit 1.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}, 31, 0xFFFFFFFF, 3},
        // width 31: second group carries 0b101: bit 31 kept, bit 33 dropped.
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, 31, 0x80000000, 2},
        // width 8: four groups fill bits 0 to 31; the fifth lands on bit 32.
        {packFields({{9, 0x1FF}, {9, 0x1FF}, {9, 0x1FF}, {9, 0x1FF}, {9, 0x0FF}}), 8, 0xFFFFFFFF, 5},
        {packFields({{9, 0x100}, {9, 0x100}, {9, 0x100}, {9, 0x100}, {9, 0x0FF}}), 8, 0x00000000, 5},
        // width 7: the fifth group's data reach bits 28 to 34; bits 32 to 34 dropped.
        {{0x80, 0x80, 0x80, 0x80, 0x7F}, 7, 0xF0000000, 5},
        // width 15: three groups, the third's data at bits 30 to 44.
        {packFields({{16, 0x8000}, {16, 0x8000}, {16, 0x7FFF}}), 15, 0xC0000000, 3},
    };
    for (const CodeCase& c : cases)
        expectCodeEverywhere(c, false);
}

TEST(BufferStreamCodes, GetParamWidthAbove31ReadsNothing)
{
    ExactBuffer data(kSixteen);
    for (int width : {32, 33, 64, 255}) {
        CountingBufferStream stream(data.data(), data.size());
        uint8_t count = 9;
        EXPECT_EQ(stream.GetParam(static_cast<uint8_t>(width), &count), 0u);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(stream.widths.empty());
        EXPECT_EQ(stream.counter(), 64);
        EXPECT_EQ(stream.bytePosition(), 0u);
    }
}

TEST(BufferStreamCodes, DecodeSizeReadsMostSignificantGroupFirst)
{
    const CodeCase cases[] = {
        {{0x82, 0x2C}, 0, 300, 2},
        {{0x7F}, 0, 127, 1},
        {{0x81, 0x80, 0x00}, 0, 16384, 3},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0, 0xFFFFFFFF, 5},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, 0, 6},  // 2^35 modulo 2^32
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x7F}, 0, 0xFF, 8},  // fills the window
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 0, 5, 9},  // longer than it
    };
    for (const CodeCase& c : cases)
        expectCodeEverywhere(c, true);
}

TEST(BufferStreamCodes, ReadsGoThroughTheVirtualGetBitsFromAnyBitPosition)
{
    ExactBuffer data{0x41, 0x16, 0x00};
    CountingBufferStream stream(data.data(), data.size());
    stream.GetBits(1);
    uint8_t count = 0;
    EXPECT_EQ(stream.DecodeSize(&count), 300u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stream.readPosition(), 17);
    EXPECT_EQ(stream.widths, (std::vector<int>{1, 1, 7, 1, 7}));

    ExactBuffer code{0xAC, 0x02};
    CountingBufferStream param(code.data(), code.size());
    EXPECT_EQ(param.GetParam(7, nullptr), 300u);
    EXPECT_EQ(param.widths, (std::vector<int>{8, 8}));
}

// A code cut by the end of the data: the read moves to the end and returns 0 with
// a count of 0, instead of running on over zeros or the cache's old bits.
TEST(BufferStreamCodes, CodesCutByTheEndReturnNoCode)
{
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int skipBits;  // read before the code
        bool size;     // DecodeSize, else GetParam(width)
        uint8_t width;
        std::vector<int> reads;  // GetBits widths the code read made
    } cases[] = {
        {"LEB128 flags to the end", {0xFF, 0xFF}, 0, false, 7, {8, 8}},
        {"size flags to the end", {0x82, 0x81}, 0, true, 0, {1, 7, 1, 7}},
        {"partial last group", {0xAC}, 3, false, 7, {5}},
        {"partial size group", {0xFF, 0x80}, 4, true, 0, {1, 7, 4}},
        {"width 0, every bit a flag", {0xFF, 0xFF, 0xFF}, 0, false, 0, std::vector<int>(24, 1)},
        {"empty data", {}, 0, false, 7, {}},
        {"empty data, size", {}, 0, true, 0, {}},
        {"at the end after a peek", {0x01}, 8, true, 0, {}},
    };
    for (const auto& c : cases) {
        ExactBuffer data(c.bytes);
        CountingBufferStream stream(data.data(), data.size());
        if (c.skipBits != 0)
            stream.ZVbufferStream::GetBits(static_cast<uint8_t>(c.skipBits));
        uint8_t count = 0xEE;
        const uint32_t value = c.size ? stream.DecodeSize(&count) : stream.GetParam(c.width, &count);
        EXPECT_EQ(value, 0u) << c.what;
        EXPECT_EQ(count, 0) << c.what;
        EXPECT_EQ(stream.widths, c.reads) << c.what;
        EXPECT_EQ(stream.readPosition(), static_cast<int64_t>(8 * data.size())) << c.what;
    }
}

// Once reads passed the end, the cache's old bits would make a code of all
// continuation flags repeat for ever; the reads end at once.
TEST(BufferStreamCodes, CodesPastTheEndEndAtOnce)
{
    ExactBuffer data(std::vector<uint8_t>(8, 0xFF));
    for (bool size : {false, true}) {
        CountingBufferStream stream(data.data(), data.size());
        stream.ZVbufferStream::GetBits(64);
        stream.ZVbufferStream::GetBits(5);  // counter 69, past the end
        uint8_t count = 1;
        EXPECT_EQ(size ? stream.DecodeSize(&count) : stream.GetParam(7, &count), 0u);
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(stream.widths.empty());
    }
}

TEST(BufferStreamCodes, SetParamPacksOneGroupPerByte)
{
    const struct {
        uint8_t width;
        uint32_t number;
        uint32_t packed;
        uint8_t groups;
    } cases[] = {
        {7, 300, 0x02AC, 2}, {7, 127, 0x7F, 1}, {7, 128, 0x0180, 2}, {7, 0, 0, 1},
        {3, 8, 0x0108, 2},   {3, 5, 5, 1},      {7, (1u << 28) - 1, 0x7FFFFFFF, 4},
        {1, 15, 0x01030303, 4}, {0, 0, 0, 1},
    };
    ZVbufferStream stream(nullptr, 0);
    for (const auto& c : cases) {
        uint32_t value = c.number;
        EXPECT_EQ(stream.SetParam(c.width, &value), c.groups) << int(c.width) << " " << c.number;
        EXPECT_EQ(value, c.packed) << int(c.width) << " " << c.number;
    }
}

// Codes the packed form has no room for are refused at once: no group, word 0.
TEST(BufferStreamCodes, SetParamRefusesWhatDoesNotFit)
{
    const struct {
        uint8_t width;
        uint32_t number;
    } cases[] = {{0, 1}, {0, 0xFFFFFFFF}, {8, 1}, {255, 0}, {7, 1u << 28},
                 {7, 0xFFFFFFFF}, {3, 1u << 12}, {1, 16}};
    BufferStreamProbe stream(nullptr, 0);
    for (const auto& c : cases) {
        uint32_t value = c.number;
        EXPECT_EQ(stream.SetParam(c.width, &value), 0) << int(c.width) << " " << c.number;
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(stream.counter(), 64);
    EXPECT_EQ(stream.cache(), 0u);
}

TEST(BufferStreamCodes, PackedCodesReadBackWithGetParam)
{
    const uint32_t numbers[] = {0, 1, 127, 128, 300, 16383, 16384, 2097151, 2097152, 268435455};
    for (uint32_t number : numbers) {
        ZVbufferStream packer(nullptr, 0);
        uint32_t packed = number;
        const uint8_t groups = packer.SetParam(7, &packed);
        std::vector<uint8_t> bytes;
        for (uint8_t k = 0; k < groups; ++k)
            bytes.push_back(static_cast<uint8_t>(packed >> (8 * k)));
        ExactBuffer data(bytes);
        ZVbufferStream reader(data.data(), data.size());
        uint8_t count = 0;
        EXPECT_EQ(reader.GetParam(7, &count), number);
        EXPECT_EQ(count, groups);
    }
}

}  // namespace
