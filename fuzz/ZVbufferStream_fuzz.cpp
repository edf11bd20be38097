// Drives a ZVbufferStream with reads of every form, peeks, aligns, variable-length
// codes and (on a second stream) writes with Flush, over buffers of every length
// including 0, and checks every result, the counter, the cache, the position and
// the buffer against a byte-at-a-time model of the stream's rules; Exp-Golomb
// codes (ZVexpGolomb.h) against the codes read bit by bit; the position queries,
// SkipBits and LEB128 reads against a model that knows only the data and a bit
// position; fields and codes written (SetBits64, PadToByte, the code writers)
// read back as written. A stream whose GetBits
// is overridden follows the reads, so that its codes, read group by group, check
// the word path and the calls an override sees.
#include <fuzzer/FuzzedDataProvider.h>
#include <zvstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bufferstream_probe.h"
#include "exact_buffer.h"

namespace {

[[noreturn]] void fail(const char* what, int step)
{
    std::fprintf(stderr, "mismatch at step %d: %s\n", step, what);
    std::abort();
}

// The rules one byte and one step at a time. The tests hold the stream against a
// model of another grain, a cache of 64 single bits (ZVbufferStream_model_test):
// the two are kept apart on purpose, so that a fault shared by a model and the
// stream is unlikely to be shared by both models. The counter is kept as a signed
// 8-bit number; every change wraps modulo 256.
class Model {
public:
    Model(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    static int wrap(int value)
    {
        const int low = value & 0xFF;
        return low < 128 ? low : low - 256;
    }
    static unsigned mod64(int value) { return static_cast<unsigned>(value) & 63u; }

    void load()
    {
        while (m_counter >= 8 && m_position < m_bytes.size()) {
            m_cache = (m_cache << 8) | m_bytes[m_position++];
            m_counter -= 8;
        }
    }
    // The 64 bits after the read position: the cache's unread bits (none once
    // the counter is 64 or more, or negative), then for the one-argument reads
    // (`peek`) the next byte not loaded yet, one bit at a time; zeros after.
    uint64_t window(bool peek) const
    {
        uint64_t bits = 0;
        for (int j = 0; j < 64; ++j) {
            const int at = m_counter + j;
            bool bit = false;
            if (m_counter >= 0 && m_counter < 64) {
                if (at < 64)
                    bit = (m_cache >> (63 - at)) & 1;
                else if (peek && at - 64 < 8 && m_position < m_bytes.size())
                    bit = (m_bytes[m_position] >> (7 - (at - 64))) & 1;
            }
            bits = (bits << 1) | (bit ? 1u : 0u);
        }
        return bits;
    }
    uint64_t field(unsigned n, bool peek) const { return window(peek) >> ((64u - n) & 63u); }
    // A negative counter (past 127 beyond the end) counts as 128 to 255.
    int available(unsigned n) const
    {
        const int held = 64 - (m_counter & 0xFF);
        return static_cast<int>(n) < held ? static_cast<int>(n) : held;
    }

    uint64_t getBits(uint8_t n)
    {
        load();
        const uint64_t value = field(n, true);
        m_counter = wrap(m_counter + n);
        return value;
    }
    uint8_t getBits(uint8_t n, uint64_t* out)
    {
        load();
        *out = field(n, false);
        const int count = available(n);
        m_counter = wrap(m_counter + count);
        return static_cast<uint8_t>(count & 0xFF);
    }
    uint64_t showBits(uint8_t n)
    {
        load();
        return field(n, true);
    }
    uint8_t showBits(uint8_t n, uint64_t* out)
    {
        load();
        *out = field(n, false);
        return static_cast<uint8_t>(available(n) & 0xFF);
    }
    void align()
    {
        const unsigned skip = (8u - (static_cast<unsigned>(m_counter) & 7u)) & 7u;
        if (skip != 0)
            getBits(static_cast<uint8_t>(skip));
    }

    // Unread bits of the data, 0 once the read position has passed the end.
    int64_t unread() const
    {
        if (m_counter < 0)
            return 0;
        const int64_t bits = static_cast<int64_t>((m_bytes.size() - m_position) * 8) + (64 - m_counter);
        return bits > 0 ? bits : 0;
    }
    // A code cut by the end of the data moves to the end and reads as count 0, value 0.
    uint32_t getParam(uint8_t width, uint8_t* count)
    {
        *count = 0;
        if (width > 31)
            return 0;
        int64_t budget = unread();
        uint64_t value = 0;
        unsigned groups = 0;
        for (;;) {
            if (budget < width + 1) {
                if (budget > 0)
                    getBits(static_cast<uint8_t>(budget));
                *count = 0;
                return 0;
            }
            budget -= width + 1;
            const uint64_t group = getBits(static_cast<uint8_t>(width + 1)) & 0xFFFFFFFFu;
            const unsigned shift = groups * width;
            if (shift < 32)
                value += (group & ((uint64_t{1} << width) - 1)) << shift;
            ++groups;
            if ((group >> width) == 0)
                break;
        }
        *count = static_cast<uint8_t>(groups & 0xFF);
        return static_cast<uint32_t>(value);
    }
    uint32_t decodeSize(uint8_t* count)
    {
        int64_t budget = unread();
        uint32_t value = 0;
        unsigned groups = 0;
        for (;;) {
            if (budget < 8) {
                if (budget > 0)
                    getBits(static_cast<uint8_t>(budget));
                *count = 0;
                return 0;
            }
            budget -= 8;
            const uint64_t flag = getBits(1);
            value = value * 128u + static_cast<uint32_t>(getBits(7));
            ++groups;
            if (flag == 0)
                break;
        }
        *count = static_cast<uint8_t>(groups & 0xFF);
        return value;
    }

    void store(int threshold)
    {
        while (m_counter < threshold && m_position < m_bytes.size()) {
            m_bytes[m_position++] = static_cast<uint8_t>(m_cache >> 56);
            m_counter += 8;
            m_cache <<= 8;
        }
    }
    // The field is the value's low n bits; with fewer free bits than n, its
    // leading free bits fill them and the rest is dropped.
    uint8_t setBits(uint8_t n, uint32_t value)
    {
        if (m_counter > 64)
            return 0;  // after a Flush that added fill bits
        store(57);
        const uint64_t field = n < 32 ? (value & ((uint32_t{1} << n) - 1)) : value;
        int count = n;
        if (n <= m_counter) {
            m_cache |= field << mod64(m_counter - n);
        } else {
            count = m_counter;
            const int dropped = n - m_counter;
            if (m_counter > 0 && dropped < 64)
                m_cache |= field >> dropped;
        }
        m_counter = wrap(m_counter - count);
        return static_cast<uint8_t>(count & 0xFF);
    }
    void flush()
    {
        store(64);
        m_counter = wrap(m_counter);
    }

    uint32_t nbOctetRead() const
    {
        if (m_position == 0)
            return 0;
        return static_cast<uint32_t>(m_position) - static_cast<uint32_t>((64 - m_counter) / 8);
    }

    int counter() const { return m_counter; }
    uint64_t cache() const { return m_cache; }
    uint64_t position() const { return m_position; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // The caller changes a byte of the buffer (loaded or not).
    void changeByte(size_t at, uint8_t value) { m_bytes[at] = value; }

private:
    std::vector<uint8_t> m_bytes;
    int m_counter = 64;
    uint64_t m_cache = 0;
    uint64_t m_position = 0;
};

// The packed parameter code, built from its definition.
uint8_t packParameter(uint8_t width, uint32_t number, uint32_t* packed)
{
    *packed = 0;
    if (width > 7 || (width == 0 && number != 0) || (uint64_t{number} >> (4 * width)) != 0)
        return 0;
    uint8_t groups = 0;
    do {
        const uint32_t data = number & ((1u << width) - 1);
        number = width == 0 ? 0 : number >> width;
        *packed |= (data | (number != 0 ? 1u << width : 0u)) << (8 * groups);
        ++groups;
    } while (number != 0);
    return groups;
}

void compareState(const BufferStreamProbe& stream, const Model& model, bool withCache, int step)
{
    if (stream.counter() != model.counter())
        fail("counter", step);
    if (stream.bytePosition() != model.position())
        fail("byte position", step);
    if (withCache && stream.cache() != model.cache())
        fail("cache", step);
}

uint8_t countArgument(FuzzedDataProvider& input, uint8_t designMax)
{
    return input.ConsumeIntegralInRange<int>(0, 7) != 0 ? input.ConsumeIntegralInRange<uint8_t>(0, designMax)
                                                        : input.ConsumeIntegral<uint8_t>();
}

void fuzzReading(FuzzedDataProvider& input, const std::vector<uint8_t>& bytes)
{
    ExactBuffer buffer(bytes, input.ConsumeBool() ? ExactBuffer::WhenEmpty::Null : ExactBuffer::WhenEmpty::Block);
    BufferStreamProbe* stream = new BufferStreamProbe(buffer.data(), bytes.size());
    // Follows every operation that may move the read position, as a stream whose
    // overridden GetBits makes its codes go group by group, one call per group.
    CountingBufferStream* groupwise = new CountingBufferStream(buffer.data(), bytes.size());
    Model model(bytes);
    for (int step = 0; input.remaining_bytes() > 0 && step < 300; ++step) {
        const int op = input.ConsumeIntegralInRange<int>(0, 10);
        uint64_t got = 0, expected = 0;
        uint8_t gotCount = 0xEE, expectedCount = 0xEE;
        switch (op) {
        case 0: {
            const uint8_t n = countArgument(input, 64);
            if (stream->GetBits(n) != model.getBits(n))
                fail("GetBits(n)", step);
            groupwise->GetBits(n);
            break;
        }
        case 1: {
            const uint8_t n = countArgument(input, 64);
            if (stream->GetBits(n, &got) != model.getBits(n, &expected) || got != expected)
                fail("GetBits(n, out)", step);
            groupwise->GetBits(n, &got);
            break;
        }
        case 2: {
            const uint8_t n = countArgument(input, 64);
            if (stream->ShowBits(n) != model.showBits(n))
                fail("ShowBits(n)", step);
            groupwise->ShowBits(n);
            break;
        }
        case 3: {
            const uint8_t n = countArgument(input, 64);
            if (stream->ShowBits(n, &got) != model.showBits(n, &expected) || got != expected)
                fail("ShowBits(n, out)", step);
            groupwise->ShowBits(n, &got);
            break;
        }
        case 4:
            stream->AlignBytes();
            groupwise->AlignBytes();
            model.align();
            if (stream->counter() >= 0 && (stream->counter() & 7) != 0)
                fail("aligned read position", step);
            break;
        case 5: {
            const uint8_t width = countArgument(input, 31);
            const bool nullCount = input.ConsumeBool();
            const uint32_t value = stream->GetParam(width, nullCount ? nullptr : &gotCount);
            if (value != model.getParam(width, &expectedCount) || (!nullCount && gotCount != expectedCount))
                fail("GetParam", step);
            if (nullCount && gotCount != 0xEE)
                fail("GetParam wrote through a null count", step);
            uint8_t groupwiseCount = 0xEE;
            const size_t callsBefore = groupwise->widths.size();
            if (groupwise->GetParam(width, &groupwiseCount) != value || groupwiseCount != expectedCount)
                fail("GetParam group by group", step);
            // One call per group (the count is stored modulo 256).
            const size_t calls = groupwise->widths.size() - callsBefore;
            if (expectedCount != 0 && static_cast<uint8_t>(calls) != expectedCount)
                fail("GetParam calls per group", step);
            break;
        }
        case 6: {
            const bool nullCount = input.ConsumeBool();
            const uint32_t value = stream->DecodeSize(nullCount ? nullptr : &gotCount);
            if (value != model.decodeSize(&expectedCount) || (!nullCount && gotCount != expectedCount))
                fail("DecodeSize", step);
            uint8_t groupwiseCount = 0xEE;
            const size_t callsBefore = groupwise->widths.size();
            if (groupwise->DecodeSize(&groupwiseCount) != value || groupwiseCount != expectedCount)
                fail("DecodeSize group by group", step);
            const size_t calls = groupwise->widths.size() - callsBefore;
            if (expectedCount != 0 && static_cast<uint8_t>(calls / 2) != expectedCount)
                fail("DecodeSize calls per group", step);
            break;
        }
        case 7: {
            const uint8_t width = countArgument(input, 8);
            const uint32_t number = input.ConsumeIntegral<uint32_t>() >> input.ConsumeIntegralInRange<int>(0, 31);
            uint32_t packed = number, expectedPacked = 0;
            if (stream->SetParam(width, &packed) != packParameter(width, number, &expectedPacked) ||
                packed != expectedPacked)
                fail("SetParam", step);
            break;
        }
        case 8:
            if (stream->GetNbOctetRead() != model.nbOctetRead())
                fail("GetNbOctetRead", step);
            break;
        case 9: {
            // A byte among the 8 the cache holds or the 8 after them, changed by the
            // caller: the cache no longer matches the buffer (codes must still read
            // as group by group).
            const uint64_t at = model.position() + input.ConsumeIntegralInRange<uint64_t>(0, 15);
            const uint8_t value = input.ConsumeIntegral<uint8_t>();
            if (at >= 8 && at - 8 < bytes.size()) {
                buffer.data()[at - 8] = value;
                model.changeByte(static_cast<size_t>(at - 8), value);
            }
            break;
        }
        default:
            if (stream->GetCurrentPosition() != static_cast<uint32_t>(model.position()) ||
                stream->GetTotalSize() != bytes.size())
                fail("GetCurrentPosition / GetTotalSize", step);
            break;
        }
        compareState(*stream, model, true, step);
        compareState(*groupwise, model, true, step);
    }
    stream->Release();
    groupwise->Release();
}

// Packed parameter codes of width 7 written byte by byte read back as the number.
void fuzzParameterRoundTrip(FuzzedDataProvider& input)
{
    const uint32_t number = input.ConsumeIntegral<uint32_t>() >> input.ConsumeIntegralInRange<int>(4, 31);
    ZVbufferStream packer(nullptr, 0);
    uint32_t packed = number;
    const uint8_t groups = packer.SetParam(7, &packed);
    if (groups == 0)
        return;  // 2^28 or more: no packed form
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(packed >> (8 * i));
    ZVbufferStream reader(bytes, groups);
    uint8_t count = 0;
    if (reader.GetParam(7, &count) != number || count != groups)
        fail("packed code read back", -1);
}

void fuzzWriting(FuzzedDataProvider& input, const std::vector<uint8_t>& bytes)
{
    ExactBuffer buffer(bytes, input.ConsumeBool() ? ExactBuffer::WhenEmpty::Null : ExactBuffer::WhenEmpty::Block);
    BufferStreamProbe* stream = new BufferStreamProbe(buffer.data(), bytes.size());
    Model model(bytes);
    bool inDesign = true;  // the cache is compared while every field fitted
    for (int step = 0; input.remaining_bytes() > 0 && step < 300; ++step) {
        if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            stream->Flush();
            model.flush();
        } else {
            const uint8_t n = countArgument(input, 32);
            uint32_t value = input.ConsumeIntegral<uint32_t>();
            if (input.ConsumeIntegralInRange<int>(0, 7) != 0 && n < 32)
                value &= (uint32_t{1} << n) - 1;
            const uint8_t expected = model.setBits(n, value);
            if (stream->SetBits(n, value) != expected)
                fail("SetBits count", step);
            inDesign = inDesign && expected == n && n <= 57;
        }
        compareState(*stream, model, inDesign, step);
        if (!bytes.empty() && std::memcmp(buffer.data(), model.bytes().data(), bytes.size()) != 0)
            fail("buffer bytes", step);
    }
    stream->Release();
}

// Exp-Golomb reads (ZVexpGolomb.h) mixed with plain reads, against the codes
// read bit by bit from the bytes: each read gives the model's length and value
// and ends where the model's code ends; no code leaves the position moved.
void fuzzExpGolomb(FuzzedDataProvider& input, const std::vector<uint8_t>& bytes)
{
    ExactBuffer buffer(bytes, input.ConsumeBool() ? ExactBuffer::WhenEmpty::Null : ExactBuffer::WhenEmpty::Block);
    ZVbufferStream* stream = new ZVbufferStream(buffer.data(), bytes.size());
    const auto bit = [&bytes](size_t at) -> uint64_t { return (bytes[at / 8] >> (7 - at % 8)) & 1u; };
    const size_t end = 8 * bytes.size();
    size_t position = 0;
    for (int step = 0; input.remaining_bytes() > 0 && step < 200; ++step) {
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0) {
            const uint8_t n = input.ConsumeIntegralInRange<uint8_t>(1, 9);
            uint64_t got = 0;
            const uint8_t count = stream->GetBits(n, &got);
            if (count != (end - position < n ? end - position : n))
                fail("GetBits count beside Exp-Golomb reads", step);
            position += count;
            continue;
        }
        size_t at = position;
        unsigned zeros = 0;
        while (at < end && bit(at) == 0 && zeros < 32) {
            ++zeros;
            ++at;
        }
        uint32_t expected = 0;
        unsigned length = 0;
        if (zeros < 32 && at < end && at + 1 + zeros <= end) {
            uint64_t suffix = 0;
            for (unsigned i = 0; i < zeros; ++i)
                suffix = suffix << 1 | bit(at + 1 + i);
            expected = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + suffix);
            length = 2 * zeros + 1;
        }
        const bool isSigned = input.ConsumeBool();
        uint32_t value = 0;
        int32_t signedValue = 0;
        const uint8_t got = isSigned ? ZVGetSignedExpGolomb(stream, &signedValue) : ZVGetExpGolomb(stream, &value);
        const int64_t half = static_cast<int64_t>((uint64_t{expected} + 1) / 2);
        if (got != length || (isSigned ? signedValue != ((expected & 1) ? half : -half) : value != expected))
            fail("Exp-Golomb code", step);
        position += length;
        uint64_t next = 0;
        if (stream->ShowBits(1, &next) != (position < end ? 1 : 0) || (position < end && next != bit(position)))
            fail("read position after an Exp-Golomb code", step);
    }
    stream->Release();
}

// The n bits of `bytes` at bit `from`, right-aligned; bits past the end are 0.
uint64_t bitsAt(const std::vector<uint8_t>& bytes, uint64_t from, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t at = from + i;
        value = value << 1 | (at / 8 < bytes.size() ? (bytes[at / 8] >> (7 - at % 8)) & 1u : 0u);
    }
    return value;
}

// Reads, skips, aligns and LEB128 codes against the bit position alone: after
// each, GetBitPosition, GetBitsLeft and IsPastEnd are the model's, and every
// one-argument read gives the data's bits (zeros past the end).
void fuzzPositions(FuzzedDataProvider& input, const std::vector<uint8_t>& bytes)
{
    ExactBuffer buffer(bytes, input.ConsumeBool() ? ExactBuffer::WhenEmpty::Null : ExactBuffer::WhenEmpty::Block);
    ZVbufferStream* stream = new ZVbufferStream(buffer.data(), bytes.size());
    const uint64_t end = 8 * bytes.size();
    uint64_t at = 0;
    // 128 bits past the end at most before a read: the counter wraps at 192.
    for (int step = 0; input.remaining_bytes() > 0 && step < 300 && (at <= end || at - end < 128); ++step) {
        const uint64_t left = at < end ? end - at : 0;
        const uint64_t beyond = at > end ? at - end : 0;
        switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            const uint8_t n = input.ConsumeIntegralInRange<uint8_t>(1, 64);
            if (stream->GetBits(n) != bitsAt(bytes, at, n))
                fail("GetBits(n) against the data", step);
            at += n;
            break;
        }
        case 1: {
            const uint8_t n = input.ConsumeIntegralInRange<uint8_t>(1, 64);
            uint64_t out = 1;
            const uint8_t count = stream->GetBits(n, &out);
            if (beyond != 0) {
                if (count != static_cast<uint8_t>(0u - static_cast<unsigned>(beyond)) || out != 0)
                    fail("two-argument read past the end", step);
                at = end;
            } else {
                uint64_t expected = n < left ? n : left;
                if (expected > 64 - at % 8)
                    expected = 64 - at % 8;
                const uint64_t field = count == 0 ? 0 : bitsAt(bytes, at, count) << (n - count);
                if (count != expected || out != field)
                    fail("two-argument read against the data", step);
                at += count;
            }
            break;
        }
        case 2: {
            const int kind = input.ConsumeIntegralInRange<int>(0, 3);
            const uint64_t n = kind == 0   ? input.ConsumeIntegralInRange<uint64_t>(0, 70)
                               : kind == 1 ? input.ConsumeIntegralInRange<uint64_t>(0, end + 70)
                               : kind == 2 ? uint64_t{1} << 32
                                           : input.ConsumeIntegral<uint64_t>();
            stream->SkipBits(n);
            // Past the end the position is held at most 63 bits beyond it, and a
            // stream already as far stays where it is.
            if (beyond == 0 && n <= left) {
                at += n;
            } else if (beyond < 63) {
                const uint64_t more = beyond != 0 ? n : n - left;
                at = end + (more < 63 - beyond ? beyond + more : 63);
            }
            break;
        }
        case 3:
            stream->AlignBytes();
            at += (8 - at % 8) % 8;
            break;
        default: {
            // LEB128 group by group: no code at or past the end, a cut code moves
            // to the end, more than 10 groups or a 10th group out of range is none.
            const bool isSigned = input.ConsumeBool();
            uint64_t value = 0, from = at;
            unsigned groups = 0, last = 0;
            bool ok = false;
            if (beyond == 0) {
                for (;;) {
                    if (end - from < 8) {
                        from = end;
                        break;
                    }
                    const unsigned group = static_cast<unsigned>(bitsAt(bytes, from, 8));
                    from += 8;
                    last = group & 0x7F;
                    value |= groups < 9 ? uint64_t{last} << (7 * groups) : uint64_t{last} << 63;
                    ++groups;
                    if ((group & 0x80) == 0) {
                        ok = groups < 10 || (isSigned ? last == 0 || last == 0x7F : last <= 1);
                        break;
                    }
                    if (groups == 10)
                        break;
                }
            }
            if (ok && isSigned && groups < 10 && (last & 0x40) != 0)
                value |= ~uint64_t{0} << (7 * groups);
            uint64_t got = 7;
            int64_t signedGot = 7;
            const uint8_t length = isSigned ? ZVGetSignedLeb128(stream, &signedGot) : ZVGetLeb128(stream, &got);
            if (isSigned)
                std::memcpy(&got, &signedGot, sizeof got);
            if (length != (ok ? 8 * groups : 0) || got != (ok ? value : 0))
                fail("LEB128 code", step);
            if (beyond == 0)
                at = from;
            break;
        }
        }
        if (stream->GetBitPosition() != at || stream->GetBitsLeft() != (at < end ? end - at : 0) ||
            stream->IsPastEnd() != (at > end))
            fail("position queries", step);
    }
    stream->Release();
}

// Fields and codes written in any mix, then read back from the bytes stored:
// each one the stream took whole reads back as written, up to the first it did
// not take or the buffer did not hold.
void fuzzWritingCodes(FuzzedDataProvider& input, size_t size)
{
    std::vector<uint8_t> bytes(size, 0xA5);
    ExactBuffer buffer(bytes, ExactBuffer::WhenEmpty::Block);
    ZVbufferStream* writer = new ZVbufferStream(buffer.data(), size);
    struct Item {
        int kind;
        uint8_t n;
        uint64_t value;
        uint64_t start, length;
    };
    std::vector<Item> items;
    for (int step = 0; input.remaining_bytes() > 0 && step < 100; ++step) {
        Item item{input.ConsumeIntegralInRange<int>(0, 6), input.ConsumeIntegralInRange<uint8_t>(1, 64),
                  input.ConsumeIntegral<uint64_t>() >> input.ConsumeIntegralInRange<int>(0, 63),
                  writer->GetBitsWritten(), 0};
        unsigned got = 0;
        switch (item.kind) {
        case 0: got = writer->SetBits64(item.n, item.value); break;
        case 1: got = writer->PadToByte(); item.n = static_cast<uint8_t>((8 - item.start % 8) % 8); break;
        case 2: got = ZVSetExpGolomb(writer, static_cast<uint32_t>(item.value)); break;
        case 3: got = ZVSetSignedExpGolomb(writer, static_cast<int32_t>(static_cast<uint32_t>(item.value))); break;
        case 4: got = ZVSetLeb128(writer, item.value); break;
        default: {
            int64_t signedValue;
            std::memcpy(&signedValue, &item.value, sizeof signedValue);
            got = ZVSetSignedLeb128(writer, signedValue);
            break;
        }
        }
        item.length = writer->GetBitsWritten() - item.start;
        if (item.length != got && !(got == 0 && item.length < 80))
            fail("bits written against the count returned", step);
        if (got == 0 && item.length == 0 && item.kind >= 2 && item.kind <= 3)
            continue;  // a value with no Exp-Golomb code: refused, nothing written
        const bool whole = item.kind < 2 ? got == item.n : got != 0;
        if (!whole)
            break;
        items.push_back(item);
    }
    writer->Flush();
    const uint64_t stored = writer->GetCurrentPosition();
    writer->Release();
    ZVbufferStream* reader = new ZVbufferStream(buffer.data(), stored);
    for (const Item& item : items) {
        if (item.start + item.length > 8 * stored)
            break;
        uint64_t back = 0;
        uint32_t back32 = 0;
        int32_t signed32 = 0;
        int64_t signed64 = 0;
        bool same = true;
        switch (item.kind) {
        case 0:
            back = reader->GetBits(item.n);
            same = back == (item.n == 64 ? item.value : item.value & ((uint64_t{1} << item.n) - 1));
            break;
        case 1:
            same = item.n == 0 || (reader->GetBits(item.n, &back) == item.n && back == 0);
            break;
        case 2:
            same = ZVGetExpGolomb(reader, &back32) == item.length && back32 == static_cast<uint32_t>(item.value);
            break;
        case 3:
            same = ZVGetSignedExpGolomb(reader, &signed32) == item.length &&
                   signed32 == static_cast<int32_t>(static_cast<uint32_t>(item.value));
            break;
        case 4:
            same = ZVGetLeb128(reader, &back) == item.length && back == item.value;
            break;
        default:
            same = ZVGetSignedLeb128(reader, &signed64) == item.length &&
                   std::memcmp(&signed64, &item.value, sizeof signed64) == 0;
            break;
        }
        if (!same || reader->GetBitPosition() != item.start + item.length)
            fail("a field or code read back", item.kind);
    }
    reader->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const int mode = input.ConsumeIntegralInRange<int>(0, 5);
    const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 40));
    ZVobject::CreateLock();
    if (mode == 0)
        fuzzReading(input, bytes);
    else if (mode == 1)
        fuzzWriting(input, bytes);
    else if (mode == 2)
        fuzzParameterRoundTrip(input);
    else if (mode == 3)
        fuzzExpGolomb(input, bytes);
    else if (mode == 4)
        fuzzPositions(input, bytes);
    else
        fuzzWritingCodes(input, bytes.size());
    ZVobject::DeleteLock();
    return 0;
}
