// Readers on a stream and its clones, one per thread, over one shared handle:
// each thread borrows its own clone with a ZVbyteReader for stretches of reads
// and moves, with the stream's own calls between the stretches; every value and
// position is checked against the file's bytes.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "temp_file.h"
#include "zvfilestream_fixture.h"

namespace {

::testing::Environment* const lockEnvironment =
    ::testing::AddGlobalTestEnvironment(new ZVobjectLockEnvironment);

uint64_t nextRandom(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

uint64_t expected(const std::vector<uint8_t>& bytes, uint64_t at, uint32_t width, bool big)
{
    uint64_t value = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const uint64_t byte = bytes[static_cast<size_t>(at + i)];
        value = big ? (value << 8) | byte : value | (byte << (8 * i));
    }
    return value;
}

// One thread's stretches on its stream; the number of mismatches.
int exercise(ZVfileStream* stream, const std::vector<uint8_t>& bytes, uint64_t seed, bool big, int stretches)
{
    static const uint32_t kWidths[] = {1, 2, 3, 4, 8};
    const uint64_t size = bytes.size();
    uint64_t state = seed;
    uint64_t position = stream->GetPos();
    int errors = 0;
    for (int stretch = 0; stretch < stretches && errors == 0; ++stretch) {
        {
            ZVbyteReader reader(*stream);
            if (nextRandom(state) % 2 == 0) {
                position = nextRandom(state) % (size + 4);
                errors += reader.SetPos(position) == ZVresultOk ? 0 : 1;
            }
            const uint64_t reads = nextRandom(state) % 400;
            for (uint64_t i = 0; i < reads && errors == 0; ++i) {
                const uint32_t width = kWidths[nextRandom(state) % 5];
                uint64_t value = 0;
                const uint32_t got = readInt(reader, width, &value);
                if (position + width > size) {
                    errors += got == 0 ? 0 : 1;
                    break;
                }
                errors += got == width && value == expected(bytes, position, width, big) ? 0 : 1;
                position += width;
            }
            errors += reader.GetPos() == position ? 0 : 1;
        }
        // The stream's own calls between the stretches.
        uint32_t v = 0;
        if (position + 4 <= size) {
            errors += stream->GetInt32(&v) == 4 && v == expected(bytes, position, 4, big) ? 0 : 1;
            position += 4;
        }
        errors += stream->GetPos() == position ? 0 : 1;
    }
    return errors;
}

TEST(ByteReaderThreads, ReadersOnClonesShareAHandle)
{
    const std::vector<uint8_t> bytes = patternBytes(128 * 1024);
    TempFile file(bytes);
    for (const bool big : {true, false}) {
        ZVfileStream* owner = new ZVfileStream();
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->OpenFile(file.name(), 4096, big ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian),
                  ZVresultOk);
        // The clones are made before the threads start: Clone reads its parent.
        std::vector<ZVfileStream*> streams = {owner};
        const uint32_t cacheSizes[] = {8, 13, 100, 1000};
        for (uint32_t cache : cacheSizes) {
            ZVfileStream* clone = owner->Clone();
            ASSERT_NE(clone, nullptr);
            ASSERT_EQ(clone->SetCacheSize(cache), ZVresultOk);
            streams.push_back(clone);
        }
        std::vector<int> errors(streams.size(), 0);
        std::vector<std::thread> workers;
        for (size_t i = 0; i < streams.size(); ++i)
            workers.emplace_back([&, i] {
                errors[i] = exercise(streams[i], bytes, 0x9E3779B97F4A7C15ull * (i + 1), big, 150);
            });
        for (std::thread& worker : workers)
            worker.join();
        for (size_t i = 0; i < streams.size(); ++i)
            EXPECT_EQ(errors[i], 0) << "thread " << i;
        for (size_t i = streams.size(); i-- > 1;)
            EXPECT_EQ(streams[i]->Release(), ZVresultObjectDeleted);
        EXPECT_EQ(owner->Release(), ZVresultObjectDeleted);
    }
}

}  // namespace
