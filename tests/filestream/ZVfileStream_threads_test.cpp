// A stream and its clones read one shared handle from several threads at once,
// each with its own position and cache, mixing SetPos, integer reads, strings,
// GetBytes and ReadOffset; every value is checked against the file's bytes.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zvfilestream_fixture.h"
#include "temp_file.h"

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

// Random bytes with a zero now and then, so that strings are short.
std::vector<uint8_t> makeContent(size_t n)
{
    std::vector<uint8_t> bytes(n);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t r = nextRandom(state);
        bytes[i] = (r & 0x1f) == 0 ? 0 : static_cast<uint8_t>(r >> 24);
    }
    return bytes;
}

uint64_t expectedValue(const std::vector<uint8_t>& bytes, uint64_t at, int width, bool big)
{
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        const uint64_t byte = bytes[static_cast<size_t>(at) + static_cast<size_t>(i)];
        value = big ? (value << 8) | byte : value | (byte << (8 * i));
    }
    return value;
}

// One thread's work on its own stream; returns the number of mismatches.
int exercise(ZVfileStream* stream, const std::vector<uint8_t>& bytes, uint64_t seed, bool big, int steps)
{
    int errors = 0;
    const uint64_t size = bytes.size();
    uint64_t position = stream->GetPos();
    uint64_t state = seed;
    std::vector<uint8_t> block(20000);
    char text[128];
    for (int step = 0; step < steps; ++step) {
        const uint64_t r = nextRandom(state);
        switch (r % 8) {
        case 0: {  // SetPos anywhere, sometimes near the end
            position = (r >> 8) % size;
            errors += stream->SetPos(position) == ZVresultOk ? 0 : 1;
            break;
        }
        case 1:
        case 2: {  // a run of integer reads of mixed widths
            for (int i = 0; i < 16; ++i) {
                const int widths[] = {1, 2, 3, 4, 8};
                const int width = widths[(r >> (8 + 3 * i)) % 5];
                const bool fits = position + static_cast<uint64_t>(width) <= size;
                uint64_t got = 0;
                const uint32_t count = readInt(*stream, static_cast<uint32_t>(width), &got);
                if (!fits) {
                    errors += count == 0 ? 0 : 1;
                    break;
                }
                errors += count == static_cast<uint32_t>(width) ? 0 : 1;
                errors += got == expectedValue(bytes, position, width, big) ? 0 : 1;
                position += static_cast<uint64_t>(width);
            }
            break;
        }
        case 3: {  // GetBytes of up to 20000 bytes
            const uint32_t n = static_cast<uint32_t>((r >> 8) % block.size());
            const ZVresult status = stream->GetBytes(n, block.data());
            if (position + n <= size) {
                errors += status == ZVresultOk ? 0 : 1;
                errors += std::memcmp(block.data(), bytes.data() + position, n) == 0 ? 0 : 1;
                position += n;
            } else {
                errors += status == ZVresultEndOfFile ? 0 : 1;
            }
            break;
        }
        case 4:
        case 5: {  // ReadOffset of up to 600 bytes at a random offset
            const uint32_t n = static_cast<uint32_t>((r >> 40) % 600);
            const uint32_t offset = static_cast<uint32_t>((r >> 8) % (size - n));
            const ZVresult status = stream->ReadOffset(offset, n, block.data());
            errors += status == ZVresultOk ? 0 : 1;
            errors += std::memcmp(block.data(), bytes.data() + offset, n) == 0 ? 0 : 1;
            position = offset + n;
            break;
        }
        case 6: {  // a string
            uint32_t length = sizeof text;
            const ZVresult status = stream->GetString(text, &length);
            const uint64_t left = size - position;
            const uint64_t room = left < sizeof text ? left : sizeof text;
            const void* zero = std::memchr(bytes.data() + position, 0, static_cast<size_t>(room));
            const uint32_t expected =
                zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (bytes.data() + position)) + 1
                                : static_cast<uint32_t>(room);
            errors += length == expected ? 0 : 1;
            errors += (status == ZVresultOk) == (zero != nullptr) ? 0 : 1;
            errors += std::memcmp(text, bytes.data() + position, length) == 0 ? 0 : 1;
            position += length;
            break;
        }
        default: {
            errors += stream->GetPos() == position ? 0 : 1;
            errors += (stream->EndOfFile() != 0) == (position >= size) ? 0 : 1;
            break;
        }
        }
        if (stream->GetPos() != position)
            ++errors;
        if (errors != 0)
            break;  // report the first divergence, not its echoes
    }
    return errors;
}

void runThreads(ZVfileStream* owner, const std::vector<uint8_t>& bytes, bool big, int threads, int steps)
{
    // The clones are made here, before the threads start: Clone reads its parent.
    std::vector<ZVfileStream*> streams = {owner};
    const uint32_t cacheSizes[] = {8, 13, 64, 4096, 100, 9, 1000};
    for (int i = 1; i < threads; ++i) {
        ZVfileStream* clone = streams[static_cast<size_t>(i - 1)]->Clone();
        ASSERT_NE(clone, nullptr);
        ASSERT_EQ(clone->SetCacheSize(cacheSizes[i % 7]), ZVresultOk);
        streams.push_back(clone);
    }
    std::vector<int> errors(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            errors[static_cast<size_t>(i)] =
                exercise(streams[static_cast<size_t>(i)], bytes, 0x1234567ull * static_cast<uint64_t>(i + 1), big, steps);
        });
    for (std::thread& worker : workers)
        worker.join();
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ(errors[static_cast<size_t>(i)], 0) << "thread " << i;
    for (int i = threads - 1; i >= 1; --i)
        EXPECT_EQ(streams[static_cast<size_t>(i)]->Release(), ZVresultObjectDeleted);
}

TEST(FileStreamThreads, StreamAndClonesShareAFileByName)
{
    const std::vector<uint8_t> bytes = makeContent(256 * 1024);
    TempFile file(bytes);
    ZVfileStream* owner = new ZVfileStream();
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->OpenFile(file.name(), 4096, ZVfileStreamBigEndian), ZVresultOk);
    runThreads(owner, bytes, true, 8, 4000);
    EXPECT_EQ(owner->Release(), ZVresultObjectDeleted);
}

TEST(FileStreamThreads, StreamAndClonesShareACookieHandle)
{
    // The cookie's own state is guarded by the platform's handle; reads of at
    // most 7 bytes make every refill several platform reads.
    const std::vector<uint8_t> bytes = makeContent(64 * 1024);
    MemoryFile memory(bytes);
    memory.maxPerRead = 7;
    ZVfileStream* owner = openOver(memory, 256, ZVfileStreamLittleEndian);
    ASSERT_NE(owner, nullptr);
    runThreads(owner, bytes, false, 4, 1500);
    EXPECT_EQ(owner->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(memory.closes, 1);
}

}  // namespace
