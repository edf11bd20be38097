// ZVbyteReader against the stream's own calls: a file of 0 to 300 bytes, a
// cache size, a byte order and a largest platform read from the input, then
// stretches of reads, moves, blocks and strings through a reader, between
// stretches of the stream's own calls, on one stream; the same calls on a second
// stream by its own calls alone. Every result and value, and at every hand-back
// every member, cache byte and platform call, must agree
// (bytereader_differential.h).
#include <fuzzer/FuzzedDataProvider.h>
#include <zvstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytereader_differential.h"
#include "platform_next.h"

// Caches start zero-filled, so that the two streams' caches compare byte for byte.
extern "C" void* ZVMalloc(uint32_t size)
{
    ZV_NEXT_PLATFORM(ZVMalloc);
    void* block = next(size);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

namespace {

struct InputSource {
    FuzzedDataProvider* input;
    uint32_t pick(uint32_t lo, uint32_t hi) { return input->ConsumeIntegralInRange<uint32_t>(lo, hi); }
    bool more() const { return input->remaining_bytes() > 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> file = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
    InputSource source{&input};
    ZVobject::CreateLock();
    const std::string failure = bytereader_differential::run(source, file);
    ZVobject::DeleteLock();
    if (!failure.empty()) {
        std::fprintf(stderr, "reader and stream disagree: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
