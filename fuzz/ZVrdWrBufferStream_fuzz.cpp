// Drives a ZVrdWrBufferStream with a sequence of transfers, skips, rewinds,
// aligns and resets decoded from the input, over a primary buffer and an optional
// leading segment of any length (0 included), and checks every result, value,
// position and byte against the bit-by-bit model the tests use (RdWrBitModel).
#include <fuzzer/FuzzedDataProvider.h>
#include <zvstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "exact_buffer.h"
#include "zv_rdwr_bit_model.h"

namespace {

[[noreturn]] void fail(const char* what, int step)
{
    std::fprintf(stderr, "mismatch at step %d: %s\n", step, what);
    std::abort();
}

// The count of a SkipBits or Rewind: mostly within a few buffers' length, with
// any 32-bit count now and then (the byte positions then wrap).
uint32_t moveCount(FuzzedDataProvider& input)
{
    return input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 300) : input.ConsumeIntegral<uint32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::vector<uint8_t> primaryBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 24));
    const int leadingKind = input.ConsumeIntegralInRange<int>(0, 3);  // 0: none, 1: null + length, 2-3: real
    const std::vector<uint8_t> leadingBytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 12));
    const bool hasLeading = leadingKind >= 2;

    ExactBuffer primaryBlock(primaryBytes,
                             input.ConsumeBool() ? ExactBuffer::WhenEmpty::Null : ExactBuffer::WhenEmpty::Block);
    ExactBuffer leadingBlock(leadingBytes, ExactBuffer::WhenEmpty::Block);
    uint8_t* const primary = primaryBlock.data();
    uint8_t* const leading = hasLeading ? leadingBlock.data() : nullptr;
    ZVobject::CreateLock();
    ZVrdWrBufferStream* stream;
    if (leadingKind == 0)
        stream = new ZVrdWrBufferStream(primary, primaryBytes.size());
    else
        stream = new ZVrdWrBufferStream(primary, primaryBytes.size(), leading,
                                        leadingKind == 1 ? 5 : leadingBytes.size());
    // The model works on copies of its own; an empty leading segment still has an
    // address, as the stream's has.
    std::vector<uint8_t> modelPrimary = primaryBytes;
    std::vector<uint8_t> modelLeading = leadingBytes;
    modelLeading.reserve(1);
    RdWrBitModel model(modelPrimary.data(), modelPrimary.size(), hasLeading ? modelLeading.data() : nullptr,
                       modelLeading.size());

    for (int step = 0; input.remaining_bytes() > 0 && step < 256; ++step) {
        const int op = input.ConsumeIntegralInRange<int>(0, 7);
        // Counts cluster in 0..64 with some beyond it, the admission limit.
        const uint8_t n = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint8_t>(0, 64)
                                              : input.ConsumeIntegral<uint8_t>();
        switch (op) {
        case 0:
        case 1: {  // GetBits, ShowBits
            const bool move = op == 0;
            int64_t got = 0x5A5A5A5A5A5A5A5A;
            int64_t expected = 0x5A5A5A5A5A5A5A5A;
            const uint8_t result = move ? stream->GetBits(n, &got) : stream->ShowBits(n, &got);
            if (result != (move ? model.GetBits(n, &expected) : model.ShowBits(n, &expected)))
                fail("transfer count", step);
            if (got != expected)
                fail("value read", step);
            break;
        }
        case 2: {  // SetBits
            const int64_t value = input.ConsumeIntegral<int64_t>();
            if (stream->SetBits(n, value) != model.SetBits(n, value))
                fail("write count", step);
            break;
        }
        case 3: {
            const uint32_t bits = moveCount(input);
            stream->SkipBits(bits);
            model.SkipBits(bits);
            break;
        }
        case 4: {
            const uint32_t bits = moveCount(input);
            stream->Rewind(bits);
            model.Rewind(bits);
            break;
        }
        case 5:
            stream->AlignBytes();
            model.AlignBytes();
            break;
        case 6:
            stream->Reset();
            model.Reset();
            break;
        default:
            if (stream->GetTotalSize() != primaryBytes.size())
                fail("total size", step);
            break;
        }
        uint64_t byte = 0, leadingByte = 0;
        uint8_t bit = 0, leadingBit = 0;
        stream->GetCurrentPosition(&byte, &bit, &leadingByte, &leadingBit);
        if (byte != model.bytePosition() || bit != model.bitIndex())
            fail("primary position", step);
        if (leadingByte != model.leadingBytePosition())
            fail("leading byte position", step);
        // Once the segment is used up its bit index no longer matters.
        if (model.leadingActive() && leadingBit != model.leadingBitIndex())
            fail("leading bit index", step);
        if (!primaryBytes.empty() && std::memcmp(primary, modelPrimary.data(), primaryBytes.size()) != 0)
            fail("primary bytes", step);
        if (hasLeading && !leadingBytes.empty() &&
            std::memcmp(leading, modelLeading.data(), leadingBytes.size()) != 0)
            fail("leading bytes", step);
    }

    stream->Release();
    ZVobject::DeleteLock();
    return 0;
}
