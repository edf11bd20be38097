// Randomized differential test of ZVbufferStream against a bit-level model of its
// rules: a cache of 64 single bits, bytes moved one at a time, shifts done bit by
// bit. Random sequences of reads, peeks, aligns, code reads and writes (counts in
// and outside the design) over small buffers cross the end of the data, and every
// result, the counter, the cache, the position and the buffer are compared after
// each operation. The seed is fixed, so a failure replays. The fuzz target holds
// the stream against a model of another grain (whole bytes and words, one step
// at a time): the two models are kept apart on purpose, as a cross-check.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bufferstream_probe.h"
#include "exact_buffer.h"

namespace {

// ---- The model -------------------------------------------------------------------

int wrap8(int value)
{
    value &= 0xFF;
    return value >= 128 ? value - 256 : value;
}

int mod(int value, int m) { return ((value % m) + m) % m; }

struct Model {
    std::vector<uint8_t> buffer;   // the stream's bytes (read from, or written into)
    int counter = 64;
    std::array<bool, 64> cache{};  // cache[0] is the most significant bit
    uint64_t position = 0;

    uint64_t total() const { return buffer.size(); }

    uint64_t cacheWord() const
    {
        uint64_t word = 0;
        for (bool bit : cache)
            word = (word << 1) | (bit ? 1u : 0u);
        return word;
    }

    void shiftCacheLeft8()
    {
        for (int i = 0; i < 56; ++i)
            cache[i] = cache[i + 8];
        for (int i = 56; i < 64; ++i)
            cache[i] = false;
    }

    // ---- reading
    void load()
    {
        while (counter >= 8 && position < total()) {
            shiftCacheLeft8();
            const uint8_t byte = buffer[position];
            for (int b = 0; b < 8; ++b)
                cache[56 + b] = (byte >> (7 - b)) & 1;
            ++position;
            counter -= 8;
        }
    }

    // Bit j (0 first) of the 64 bits after the read position, as a read sees
    // them: the cache's unread bits while the counter is 0 to 63; then, for the
    // one-argument reads (`peek`), the bits of the next byte not loaded yet;
    // zeros past those. A counter of 64 or more, or negative, holds no bit.
    bool windowBit(int j, bool peek) const
    {
        if (counter < 0 || counter >= 64)
            return false;
        const int at = counter + j;
        if (at < 64)
            return cache[at];
        const int inNext = at - 64;
        return peek && inNext < 8 && position < total() && ((buffer[position] >> (7 - inNext)) & 1);
    }

    // The window shifted right by (64 - n) mod 64, one bit at a time.
    uint64_t field(int n, bool peek) const
    {
        const int right = mod(64 - n, 64);
        uint64_t value = 0;
        for (int j = 0; j < 64; ++j)  // j: bit of the result from the top
            value = (value << 1) | (j >= right && windowBit(j - right, peek) ? 1u : 0u);
        return value;
    }

    uint64_t getBits(int n)
    {
        load();
        const uint64_t value = field(n, true);
        counter = wrap8(counter + n);
        return value;
    }

    // A negative counter has passed 127 beyond the end: read as 128 to 255 it
    // gives a negative count too, never n bits past the end.
    int available(int n) const { return std::min(n, 64 - (counter < 0 ? counter + 256 : counter)); }

    uint8_t getBits(int n, uint64_t* out)
    {
        load();
        *out = field(n, false);
        const int count = available(n);
        counter = wrap8(counter + count);
        return static_cast<uint8_t>(count & 0xFF);
    }

    uint64_t showBits(int n)
    {
        load();
        return field(n, true);
    }

    uint8_t showBits(int n, uint64_t* out)
    {
        load();
        *out = field(n, false);
        return static_cast<uint8_t>(available(n) & 0xFF);
    }

    void alignBytes()
    {
        const int offset = mod(counter, 8);
        if (offset != 0)
            getBits(8 - offset);
    }

    int64_t unreadBits() const
    {
        if (counter < 0)
            return 0;
        const int64_t bits = static_cast<int64_t>(8 * (total() - position)) + 64 - counter;
        return bits > 0 ? bits : 0;
    }

    uint32_t getParam(int width, uint8_t* count)
    {
        if (width > 31) {
            *count = 0;
            return 0;
        }
        int64_t budget = unreadBits();
        uint64_t value = 0;  // all data bits; the low 32 are the result
        int groups = 0;
        for (;;) {
            if (budget < width + 1) {
                if (budget > 0)
                    getBits(static_cast<int>(budget));
                *count = 0;
                return 0;
            }
            budget -= width + 1;
            const uint64_t group = getBits(width + 1);
            for (int b = 0; b < width; ++b)
                if ((group >> b) & 1 && groups * width + b < 32)
                    value |= uint64_t{1} << (groups * width + b);
            ++groups;
            if (((group >> width) & 1) == 0)
                break;
        }
        *count = static_cast<uint8_t>(groups & 0xFF);
        return static_cast<uint32_t>(value);
    }

    uint32_t decodeSize(uint8_t* count)
    {
        int64_t budget = unreadBits();
        uint32_t value = 0;
        int groups = 0;
        for (;;) {
            if (budget < 8) {
                if (budget > 0)
                    getBits(static_cast<int>(budget));
                *count = 0;
                return 0;
            }
            budget -= 8;
            const uint64_t flag = getBits(1);
            const uint64_t data = getBits(7);
            value = static_cast<uint32_t>(value * 128u + data);
            ++groups;
            if (flag == 0)
                break;
        }
        *count = static_cast<uint8_t>(groups & 0xFF);
        return value;
    }

    uint32_t nbOctetRead() const
    {
        if (position == 0)
            return 0;
        return static_cast<uint32_t>(position) - static_cast<uint32_t>((64 - counter) / 8);
    }

    // ---- writing
    void store(int threshold)
    {
        while (counter < threshold && position < total()) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b)
                byte = static_cast<uint8_t>((byte << 1) | (cache[b] ? 1 : 0));
            buffer[position] = byte;
            shiftCacheLeft8();
            ++position;
            counter += 8;
        }
    }

    uint8_t setBits(int n, uint32_t value)
    {
        if (counter > 64)
            return 0;  // a Flush that added fill bits ended the writing
        store(57);
        // The field: n bits, the value's low bits at its end, zeros before them.
        auto fieldBit = [&](int i) {  // bit i of the field from its start
            const int weight = n - 1 - i;
            return weight < 32 && ((value >> weight) & 1);
        };
        int count;
        if (n <= counter) {
            // The field ends `counter - n` bits above the cache's bottom (mod 64 past 64).
            const int shift = mod(counter - n, 64);
            for (int i = 0; i < n; ++i) {
                const int weight = (n - 1 - i) + shift;  // bit of the cache word
                if (weight < 64 && fieldBit(i))
                    cache[63 - weight] = true;
            }
            count = n;
        } else {
            for (int i = 0; i < counter; ++i)  // the leading `counter` bits fill the free bits
                if (fieldBit(i))
                    cache[64 - counter + i] = true;
            count = counter;
        }
        counter = wrap8(counter - count);
        return static_cast<uint8_t>(count & 0xFF);
    }

    void flush() { store(64); }
};

// ---- Harness -------------------------------------------------------------------

void expectSameState(const Model& model, const BufferStreamProbe& stream, const std::string& trace)
{
    ASSERT_EQ(stream.counter(), model.counter) << trace;
    ASSERT_EQ(stream.bytePosition(), model.position) << trace;
    ASSERT_EQ(stream.cache(), model.cacheWord()) << trace;
}

// Counts mostly in the design, sometimes 0 or beyond it.
int readCount(std::mt19937_64& random)
{
    const unsigned pick = random() % 16;
    if (pick < 11)
        return 1 + static_cast<int>(random() % 32);
    if (pick < 14)
        return static_cast<int>(random() % 65);  // 0 to 64
    return 65 + static_cast<int>(random() % 191);
}

int writeCount(std::mt19937_64& random)
{
    const unsigned pick = random() % 16;
    if (pick < 12)
        return 1 + static_cast<int>(random() % 32);
    if (pick < 14)
        return 33 + static_cast<int>(random() % 25);  // 33 to 57
    return static_cast<int>(random() % 256);
}

std::vector<uint8_t> randomBytes(std::mt19937_64& random, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        // Runs of 0xFF and 0x00 make long codes and codes cut by the end.
        const unsigned pick = random() % 8;
        byte = pick == 0 ? 0xFF : pick == 1 ? 0x00 : static_cast<uint8_t>(random());
    }
    return bytes;
}

// The n bits of `bytes` at bit `from`, right-aligned (bits past the end are 0).
uint64_t bitsAt(const std::vector<uint8_t>& bytes, int64_t from, int n)
{
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t bit = static_cast<uint64_t>(from + i);
        const bool set = bit / 8 < bytes.size() && ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        value = (value << 1) | (set ? 1u : 0u);
    }
    return value;
}

TEST(BufferStreamModel, ReadsPeeksAlignsAndCodesMatchTheModel)
{
    std::mt19937_64 random(0x5EED0001);
    for (int trial = 0; trial < 4000; ++trial) {
        const size_t size = trial % 10 == 0 ? random() % 200 : random() % 41;
        Model model;
        model.buffer = randomBytes(random, size);
        ExactBuffer block(model.buffer);
        BufferStreamProbe stream(block.data(), size);
        std::ostringstream trace;
        trace << "trial " << trial << " size " << size << ":";
        const int operations = 20 + static_cast<int>(random() % 60);
        for (int op = 0; op < operations; ++op) {
            const unsigned kind = random() % 12;
            const int n = readCount(random);
            trace << " " << kind << "/" << n;
            // A one-argument read gives the data's next n bits, zeros past the
            // end, wherever the counter places the read position (0 or more):
            // checks the model against the plain bit sequence.
            const auto checkAgainstData = [&](uint64_t value) {
                if (n >= 1 && n <= 64 && model.counter >= 0) {
                    const int64_t at = static_cast<int64_t>(8 * model.position) + model.counter - 64;
                    if (at >= 0) {
                        ASSERT_EQ(value, bitsAt(model.buffer, at, n)) << trace.str();
                    }
                }
            };
            switch (kind) {
            case 0:
            case 1:
            case 2: {
                const uint64_t expected = model.showBits(n);  // loads as GetBits would
                checkAgainstData(expected);
                model.counter = wrap8(model.counter + n);  // the rest of GetBits(n)
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n)), expected) << trace.str();
                break;
            }
            case 3:
            case 4: {
                uint64_t expected = 0, actual = 0;
                const uint8_t expectedCount = model.getBits(n, &expected);
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n), &actual), expectedCount) << trace.str();
                ASSERT_EQ(actual, expected) << trace.str();
                break;
            }
            case 5: {
                // A peek, then the read: same value as the peek, position unmoved by it.
                const int64_t before = stream.readPosition();
                const uint64_t peeked = stream.ShowBits(static_cast<uint8_t>(n));
                ASSERT_EQ(peeked, model.showBits(n)) << trace.str();
                if (model.counter >= 0 && model.counter <= 64) {
                    ASSERT_EQ(stream.readPosition(), before) << trace.str();
                }
                checkAgainstData(peeked);
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n)), peeked) << trace.str();
                model.getBits(n);
                break;
            }
            case 6: {
                uint64_t expected = 0, actual = 0;
                const uint8_t expectedCount = model.showBits(n, &expected);
                ASSERT_EQ(stream.ShowBits(static_cast<uint8_t>(n), &actual), expectedCount) << trace.str();
                ASSERT_EQ(actual, expected) << trace.str();
                break;
            }
            case 7: {
                model.alignBytes();
                stream.AlignBytes();
                if (model.counter >= 0 && model.counter <= 64) {
                    ASSERT_EQ(stream.readPosition() % 8, 0) << trace.str();
                }
                break;
            }
            case 8:
            case 9: {
                const int width = random() % 8 == 0 ? 32 + static_cast<int>(random() % 4)
                                                    : static_cast<int>(random() % 32);
                trace << "w" << width;
                uint8_t expectedCount = 0, count = 0xEE;
                const uint32_t expected = model.getParam(width, &expectedCount);
                ASSERT_EQ(stream.GetParam(static_cast<uint8_t>(width), &count), expected) << trace.str();
                ASSERT_EQ(count, expectedCount) << trace.str();
                break;
            }
            case 10: {
                uint8_t expectedCount = 0, count = 0xEE;
                const uint32_t expected = model.decodeSize(&expectedCount);
                ASSERT_EQ(stream.DecodeSize(&count), expected) << trace.str();
                ASSERT_EQ(count, expectedCount) << trace.str();
                break;
            }
            default:
                ASSERT_EQ(stream.GetCurrentPosition(), static_cast<uint32_t>(model.position)) << trace.str();
                ASSERT_EQ(stream.GetNbOctetRead(), model.nbOctetRead()) << trace.str();
                ASSERT_EQ(stream.GetTotalSize(), size) << trace.str();
                break;
            }
            expectSameState(model, stream, trace.str());
            if (HasFatalFailure())
                return;
        }
    }
}

// Code reads over buffers long enough for codes to be taken a window at a time,
// between reads that move the offset and changes of the caller's bytes (loaded
// ones, which the cache then no longer matches, and ones not loaded yet): the
// stream, the model, and a stream whose overridden GetBits makes the codes go
// group by group (one call per group) all agree on every result and on counter,
// cache and position.
TEST(BufferStreamModel, CodesMatchTheModelAndTheGroupByGroupReading)
{
    std::mt19937_64 random(0x5EED0004);
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t size = 16 + random() % 120;
        Model model;
        model.buffer = randomBytes(random, size);
        ExactBuffer block(model.buffer);
        BufferStreamProbe stream(block.data(), size);
        CountingBufferStream groupwise(block.data(), size);
        std::ostringstream trace;
        trace << "trial " << trial << " size " << size << ":";
        const int operations = 10 + static_cast<int>(random() % 50);
        for (int op = 0; op < operations; ++op) {
            const unsigned kind = random() % 9;
            trace << " " << kind;
            if (kind == 8) {
                // A byte among the 8 before the position (the cache holds them) or
                // among the 8 after it, changed by the caller.
                const uint64_t at = model.position + random() % 16;
                if (at >= 8 && at - 8 < size) {
                    const uint8_t byte = static_cast<uint8_t>(random());
                    trace << "@" << at - 8 << "=" << unsigned{byte};
                    model.buffer[at - 8] = byte;
                    block.data()[at - 8] = byte;
                }
                continue;
            }
            uint8_t expectedCount = 0, count = 0xEE, groupwiseCount = 0xEE;
            const size_t callsBefore = groupwise.widths.size();
            if (kind < 4) {
                const int width = kind == 0 ? 7 : static_cast<int>(random() % 32);
                trace << "w" << width;
                const uint32_t expected = model.getParam(width, &expectedCount);
                ASSERT_EQ(stream.GetParam(static_cast<uint8_t>(width), &count), expected) << trace.str();
                ASSERT_EQ(groupwise.GetParam(static_cast<uint8_t>(width), &groupwiseCount), expected) << trace.str();
                if (expectedCount != 0) {
                    // One call per group (the count is stored modulo 256).
                    ASSERT_EQ(static_cast<uint8_t>(groupwise.widths.size() - callsBefore), expectedCount)
                        << trace.str();
                }
            } else if (kind < 6) {
                const uint32_t expected = model.decodeSize(&expectedCount);
                ASSERT_EQ(stream.DecodeSize(&count), expected) << trace.str();
                ASSERT_EQ(groupwise.DecodeSize(&groupwiseCount), expected) << trace.str();
                if (expectedCount != 0) {
                    ASSERT_EQ(static_cast<uint8_t>((groupwise.widths.size() - callsBefore) / 2), expectedCount)
                        << trace.str();
                }
            } else if (kind == 6) {
                const int n = 1 + static_cast<int>(random() % 64);
                trace << "/" << n;
                const uint64_t expected = model.getBits(n);
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n)), expected) << trace.str();
                ASSERT_EQ(groupwise.GetBits(static_cast<uint8_t>(n)), expected) << trace.str();
                expectedCount = count = groupwiseCount = 0;
            } else {
                model.alignBytes();
                stream.AlignBytes();
                groupwise.AlignBytes();
                expectedCount = count = groupwiseCount = 0;
            }
            ASSERT_EQ(count, expectedCount) << trace.str();
            ASSERT_EQ(groupwiseCount, expectedCount) << trace.str();
            expectSameState(model, stream, trace.str());
            expectSameState(model, groupwise, trace.str());
            if (HasFatalFailure())
                return;
        }
    }
}

TEST(BufferStreamModel, WritesMatchTheModel)
{
    std::mt19937_64 random(0x5EED0002);
    for (int trial = 0; trial < 4000; ++trial) {
        const size_t size = trial % 10 == 0 ? random() % 200 : random() % 41;
        Model model;
        model.buffer = randomBytes(random, size);  // the caller's old contents
        ExactBuffer block(model.buffer);
        BufferStreamProbe stream(block.data(), size);
        std::ostringstream trace;
        trace << "trial " << trial << " size " << size << ":";
        const int operations = 10 + static_cast<int>(random() % 60);
        for (int op = 0; op < operations; ++op) {
            if (random() % 24 == 0) {
                trace << " flush";
                model.flush();
                stream.Flush();
            } else {
                const int n = writeCount(random);
                uint32_t value = static_cast<uint32_t>(random());
                if (random() % 4 != 0 && n < 32)
                    value &= (uint32_t{1} << n) - 1u;  // mostly within the field
                trace << " " << n << ":" << std::hex << value << std::dec;
                ASSERT_EQ(stream.SetBits(static_cast<uint8_t>(n), value), model.setBits(n, value))
                    << trace.str();
            }
            expectSameState(model, stream, trace.str());
            ASSERT_EQ(std::vector<uint8_t>(block.data(), block.data() + size), model.buffer) << trace.str();
            if (HasFatalFailure())
                return;
        }
    }
}

// Fields in the design written, flushed and read back: the same values, whatever
// width, for the bytes the buffer could hold.
TEST(BufferStreamModel, WriterAgainstReader)
{
    std::mt19937_64 random(0x5EED0003);
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t size = random() % 64;
        std::vector<std::pair<int, uint32_t>> fields;
        const int count = static_cast<int>(random() % 40);
        uint64_t bits = 0;
        for (int i = 0; i < count; ++i) {
            const int n = 1 + static_cast<int>(random() % 32);
            const uint32_t value = static_cast<uint32_t>(random()) & (n == 32 ? ~0u : (1u << n) - 1u);
            fields.push_back({n, value});
            bits += static_cast<uint64_t>(n);
        }
        std::vector<uint8_t> bytes(size, 0xA5);
        ExactBuffer block(bytes);
        ZVbufferStream writer(block.data(), size);
        for (const auto& field : fields)
            writer.SetBits(static_cast<uint8_t>(field.first), field.second);
        writer.Flush();
        const uint64_t written = (bits + 7) / 8 < size ? (bits + 7) / 8 : size;
        ASSERT_EQ(writer.GetCurrentPosition(), written) << trial;

        // Every bit written in a stored byte reads back; the fill bits are zero.
        std::vector<uint8_t> stored(block.data(), block.data() + size);
        ZVbufferStream reader(block.data(), written);
        uint64_t at = 0;
        for (const auto& field : fields) {
            if (at + static_cast<uint64_t>(field.first) > 8 * written)
                break;
            const bool twoArgument = random() % 2 == 0;
            uint64_t value = 0;
            if (twoArgument) {
                ASSERT_EQ(reader.GetBits(static_cast<uint8_t>(field.first), &value), field.first);
            } else {
                value = reader.GetBits(static_cast<uint8_t>(field.first));
            }
            ASSERT_EQ(value, field.second) << "trial " << trial << " bit " << at;
            at += static_cast<uint64_t>(field.first);
        }
        if (written * 8 >= bits && bits % 8 != 0) {
            ASSERT_EQ(bitsAt(stored, static_cast<int64_t>(bits), static_cast<int>(8 - bits % 8)), 0u);
        }
        for (size_t i = written; i < size; ++i)
            ASSERT_EQ(stored[i], 0xA5) << "byte " << i << " past the written ones was touched";
    }
}

}  // namespace
