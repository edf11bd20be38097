// ZVbyteReader: every call gives what the stream's own call gives, and the
// stream after each hand-back is the stream driven by its own calls alone
// (bytereader_differential.h); an object of a derived class is served through
// its virtual calls; a stream used while borrowed is caught in checked builds.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bytereader_differential.h"
#include "memory_file.h"
#include "platform_next.h"
#include "zvfilestream_fixture.h"

// Caches start zero-filled, so that two streams' caches compare byte for byte,
// the bytes no refill has reached yet included.
extern "C" void* ZVMalloc(uint32_t size)
{
    ZV_NEXT_PLATFORM(ZVMalloc);
    void* block = next(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

namespace {

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ZVobjectLockEnvironment);

struct RandomSource {
    uint64_t state;
    uint32_t left;
    uint32_t pick(uint32_t lo, uint32_t hi)
    {
        if (left > 0)
            --left;
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const uint64_t span = uint64_t(hi) - lo + 1;
        return lo + static_cast<uint32_t>(state % span);
    }
    bool more() const { return left > 0; }
};

// Random files of 0 to 300 bytes, random cache sizes, both byte orders, reads
// past the end, refills of short platform reads.
TEST(ByteReader, AgreesWithTheStreamsOwnCalls)
{
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        RandomSource source{seed * 0x9E3779B97F4A7C15ull, 4000};
        std::vector<uint8_t> data(source.pick(0, 7) == 0 ? source.pick(0, 8) : source.pick(0, 300));
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(source.pick(0, 255));
        const std::string failure = bytereader_differential::run(source, data);
        ASSERT_EQ(failure, "") << "seed " << seed << ", file of " << data.size() << " bytes";
    }
}

// Reads in both orders from one window, through a refill and past the end.
TEST(ByteReader, ReadsBothOrdersAcrossRefillsToTheEnd)
{
    struct Case {
        ZVfileStreamEndianess order;
        uint32_t cache;
    };
    const std::vector<uint8_t> bytes = countingBytes(23);
    for (const Case& c : {Case{ZVfileStreamBigEndian, 9}, Case{ZVfileStreamLittleEndian, 9},
                          Case{ZVfileStreamBigEndian, 64}, Case{ZVfileStreamLittleEndian, 8}}) {
        MemoryFile file(bytes);
        ZVfileStream* stream = bytereader_differential::open(file, c.cache, c.order);
        ASSERT_NE(stream, nullptr);
        const bool big = c.order == ZVfileStreamBigEndian;
        {
            ZVbyteReader reader(*stream);
            uint32_t v32 = 0;
            ASSERT_EQ(reader.GetInt32(&v32), 4u);
            EXPECT_EQ(v32, big ? 0x00010203u : 0x03020100u);
            uint32_t v24 = 0;
            ASSERT_EQ(reader.GetInt24(&v24), 3u);
            EXPECT_EQ(v24, big ? 0x040506u : 0x060504u);
            uint16_t v16 = 0;
            ASSERT_EQ(reader.GetInt16(&v16), 2u);
            EXPECT_EQ(v16, big ? 0x0708u : 0x0807u);
            uint64_t v64 = 0;
            ASSERT_EQ(reader.GetInt64(&v64), 8u);
            EXPECT_EQ(v64, big ? 0x090A0B0C0D0E0F10ull : 0x100F0E0D0C0B0A09ull);
            EXPECT_EQ(reader.GetPos(), 17u);
            // 6 bytes left: a 64-bit read fails with the output untouched, smaller ones go on.
            v64 = 42;
            EXPECT_EQ(reader.GetInt64(&v64), 0u);
            EXPECT_EQ(v64, 42u);
            uint8_t v8 = 0;
            for (uint32_t at = 17; at < 23; ++at) {
                ASSERT_EQ(reader.GetInt8(&v8), 1u) << at;
                EXPECT_EQ(v8, at);
            }
            v8 = 7;
            EXPECT_EQ(reader.GetInt8(&v8), 0u);
            EXPECT_EQ(v8, 7u);
            EXPECT_NE(reader.EndOfFile(), 0);
        }
        EXPECT_EQ(stream->GetPos(), 23u);
        EXPECT_NE(stream->EndOfFile(), 0);
        stream->Release();
    }
}

// A byte order other than the two: every read fails and changes nothing, as on the stream.
TEST(ByteReader, InvalidOrderFailsEveryRead)
{
    MemoryFile file(countingBytes(16));
    ZVfileStream* stream = bytereader_differential::open(file, 8, static_cast<ZVfileStreamEndianess>(0));
    ASSERT_NE(stream, nullptr);
    {
        ZVbyteReader reader(*stream);
        uint32_t v = 9;
        EXPECT_EQ(reader.GetInt32(&v), 0u);
        uint8_t b = 9;
        EXPECT_EQ(reader.GetInt8(&b), 0u);
        EXPECT_EQ(v, 9u);
        EXPECT_EQ(b, 9u);
        EXPECT_EQ(reader.GetPos(), 0u);
    }
    const StreamState state = ProbeStream::stateOf(*stream);
    EXPECT_EQ(state.cacheFill, 0u);
    EXPECT_EQ(state.cacheIndex, 0u);
    EXPECT_TRUE(file.reads.empty());
    stream->Release();
}

// A null output is refused as the stream refuses it: 0, nothing read, the
// position kept, inside the window and at a refill alike.
TEST(ByteReader, NullOutputIsRefusedAsByTheStream)
{
    MemoryFile file(countingBytes(16));
    ZVfileStream* stream = bytereader_differential::open(file, 8, ZVfileStreamBigEndian);
    ASSERT_NE(stream, nullptr);
    {
        ZVbyteReader reader(*stream);
        uint16_t v = 0;
        ASSERT_EQ(reader.GetInt16(&v), 2u);  // the window is loaded
        EXPECT_EQ(reader.GetInt64(nullptr), 0u);
        EXPECT_EQ(reader.GetInt32(nullptr), 0u);
        EXPECT_EQ(reader.GetInt24(nullptr), 0u);
        EXPECT_EQ(reader.GetInt16(nullptr), 0u);
        EXPECT_EQ(reader.GetInt8(nullptr), 0u);
        EXPECT_EQ(reader.GetPos(), 2u);
        ASSERT_EQ(reader.GetInt16(&v), 2u);
        EXPECT_EQ(v, 0x0203u);
    }
    EXPECT_EQ(stream->GetPos(), 4u);
    stream->Release();
}

// A class that overrides reads: each call of the reader is the object's own.
class Overriding : public ZVfileStream {
public:
    int calls = 0;
    uint32_t GetInt32(uint32_t* out) override
    {
        ++calls;
        uint32_t v = 0;
        const uint32_t got = ZVfileStream::GetInt32(&v);
        if (got != 0)
            *out = ~v;
        return got;
    }
    uint32_t GetInt8(uint8_t* out) override
    {
        ++calls;
        *out = 0xEE;
        return 1;
    }
    ZVresult SetPos(uint64_t position) override
    {
        ++calls;
        return ZVfileStream::SetPos(position);
    }
};

TEST(ByteReader, ServesAnOverridingClassThroughItsVirtualCalls)
{
    MemoryFile file(countingBytes(40));
    Overriding* stream = new Overriding();
    const ZVFileOps ops = file.ops();
    ASSERT_EQ(stream->OpenFileCookie(file.cookie(), 16, ZVfileStreamBigEndian, &ops), ZVresultOk);
    {
        ZVbyteReader reader(*stream);
        uint32_t v = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(reader.GetInt32(&v), 4u);
            EXPECT_EQ(v, ~(0x00010203u + 0x04040404u * i));
        }
        uint8_t b = 0;
        EXPECT_EQ(reader.GetInt8(&b), 1u);
        EXPECT_EQ(b, 0xEE);
        uint16_t h = 0;  // not overridden: the class's own through the virtual call
        EXPECT_EQ(reader.GetInt16(&h), 2u);
        EXPECT_EQ(h, 0x0C0Du);
        EXPECT_EQ(reader.SetPos(1), ZVresultOk);
        EXPECT_EQ(reader.GetPos(), 1u);
        EXPECT_EQ(stream->calls, 5);
        reader.Finish();
        reader.Finish();
        EXPECT_EQ(reader.GetInt8(&b), 1u);
        EXPECT_EQ(stream->calls, 6);
    }
    EXPECT_EQ(stream->GetPos(), 1u);
    stream->Release();
}

// After Finish() the reader's calls go to the stream, which holds the position reached.
TEST(ByteReader, CallsAfterFinishGoToTheStream)
{
    MemoryFile file(countingBytes(12));
    ZVfileStream* stream = bytereader_differential::open(file, 8, ZVfileStreamBigEndian);
    ASSERT_NE(stream, nullptr);
    ZVbyteReader reader(*stream);
    uint16_t v = 0;
    ASSERT_EQ(reader.GetInt16(&v), 2u);
    reader.Finish();
    EXPECT_EQ(stream->GetPos(), 2u);
    ASSERT_EQ(stream->GetInt16(&v), 2u);
    EXPECT_EQ(v, 0x0203u);
    ASSERT_EQ(reader.GetInt16(&v), 2u);
    EXPECT_EQ(v, 0x0405u);
    EXPECT_EQ(reader.GetPos(), 6u);
    reader.Finish();
    stream->Release();
}

#if defined(ZV_ASSERTS) && ZV_ASSERTS
TEST(ByteReaderDeathTest, StreamUsedWhileBorrowedAborts)
{
    MemoryFile file(countingBytes(12));
    ZVfileStream* stream = bytereader_differential::open(file, 8, ZVfileStreamBigEndian);
    ASSERT_NE(stream, nullptr);
    EXPECT_DEATH(
        {
            ZVbyteReader reader(*stream);
            uint8_t b = 0;
            reader.GetInt8(&b);
            stream->GetInt8(&b);
            reader.Finish();
        },
        "used while a reader borrowed it");
    stream->Release();
}
#endif

}  // namespace
