// Exp-Golomb reads checked against a bit-by-bit model: every code of a random
// sequence (short and long codes, codes of 31 and 32 leading zeros), read from
// every bit offset and cut at every length, gives the model's length, value and
// position; the fixed cases pin the mapping and the end of the data.
#include <gtest/gtest.h>
#include <zvstream.h>
#include <ZVexpGolomb.h>

#include "exact_buffer.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// Bits, first bit first, packed into exactly as many bytes as they take.
struct Bits {
    std::vector<bool> bits;
    void Add(uint64_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            bits.push_back(((value >> i) & 1) != 0);
    }
    void AddCode(uint64_t valuePlusOne)  // the code of valuePlusOne - 1
    {
        unsigned width = 0;
        while ((valuePlusOne >> width) > 1)
            ++width;
        Add(0, width);
        Add(valuePlusOne, width + 1);
    }
    std::vector<uint8_t> Bytes(size_t count) const
    {
        std::vector<uint8_t> bytes((count + 7) / 8, 0);
        for (size_t i = 0; i < count; ++i)
            if (bits[i])
                bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return bytes;
    }
};

// The rules, bit by bit: the code's length (0 when there is no whole code of at
// most 31 leading zeros before `end`), its value, and the position after it.
struct ModelCode {
    unsigned length;
    uint32_t value;
};

ModelCode ModelRead(const std::vector<bool>& bits, size_t end, size_t& position)
{
    size_t at = position;
    unsigned zeros = 0;
    while (at < end && !bits[at] && zeros < 32) {
        ++zeros;
        ++at;
    }
    if (zeros >= 32 || at >= end || at + 1 + zeros > end)
        return ModelCode{0, 0};
    uint64_t suffix = 0;
    for (unsigned i = 0; i < zeros; ++i)
        suffix = suffix << 1 | (bits[at + 1 + i] ? 1 : 0);
    position = at + 1 + zeros;
    return ModelCode{2 * zeros + 1, static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + suffix)};
}

struct StreamDeleter {
    void operator()(ZVbufferStream* stream) const { stream->Release(); }
};
using Stream = std::unique_ptr<ZVbufferStream, StreamDeleter>;

TEST(ZVexpGolomb, FixedCodesAndTheirSignedMapping)
{
    const struct {
        uint64_t code;
        unsigned length;
        uint32_t unsignedValue;
        int32_t signedValue;
    } cases[] = {
        {0b1, 1, 0, 0},           {0b010, 3, 1, 1},           {0b011, 3, 2, -1},
        {0b00100, 5, 3, 2},       {0b00101, 5, 4, -2},        {0b0001000, 7, 7, 4},
        // 31 leading zeros: the largest values.
        {(uint64_t(1) << 32) - 1, 63, 0xFFFFFFFEu, -2147483647}, {(uint64_t(1) << 32) - 2, 63, 0xFFFFFFFDu, 2147483647},
    };
    for (const auto& c : cases) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " at bit " << offset);
            Bits bits;
            bits.Add(0x5A, offset);
            bits.Add(c.code, c.length);
            bits.Add(0xA5, 8);
            ExactBuffer bytes(bits.Bytes(bits.bits.size()));
            for (const bool isSigned : {false, true}) {
                Stream stream(new ZVbufferStream(bytes.data(), bytes.size()));
                if (offset > 0)
                    stream->GetBits(static_cast<uint8_t>(offset));
                if (isSigned) {
                    int32_t value = 7;
                    EXPECT_EQ(ZVGetSignedExpGolomb(stream.get(), &value), c.length);
                    EXPECT_EQ(value, c.signedValue);
                } else {
                    uint32_t value = 7;
                    EXPECT_EQ(ZVGetExpGolomb(stream.get(), &value), c.length);
                    EXPECT_EQ(value, c.unsignedValue);
                }
                EXPECT_EQ(stream->GetBits(8), 0xA5u);  // just after the code
            }
        }
    }
}

TEST(ZVexpGolomb, NoCodeAtTheEndOrPastThirtyTwoBits)
{
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"only zeros", {0x00, 0x00}},
        {"cut in the value bits", {0x00, 0x01}},        // 15 zeros, a one, no 15 bits
        {"32 leading zeros", {0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
        {"31 zeros cut in the value bits", {0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExactBuffer bytes(c.bytes);
        Stream stream(new ZVbufferStream(bytes.data(), bytes.size()));
        uint32_t value = 7;
        EXPECT_EQ(ZVGetExpGolomb(stream.get(), &value), 0u);
        EXPECT_EQ(value, 0u);
        int32_t signedValue = 7;
        EXPECT_EQ(ZVGetSignedExpGolomb(stream.get(), &signedValue), 0u);
        EXPECT_EQ(signedValue, 0);
        // Nothing was consumed: the first byte is still there.
        if (bytes.size() != 0) {
            EXPECT_EQ(stream->GetBits(8), bytes.data()[0]);
        }
    }
}

TEST(ZVexpGolomb, RandomCodesMatchTheModelAtEveryOffsetAndCut)
{
    std::mt19937_64 random(20261223);
    for (int round = 0; round < 40; ++round) {
        Bits bits;
        bits.Add(random(), static_cast<unsigned>(random() % 8));
        while (bits.bits.size() < 400) {
            const unsigned kind = random() % 10;
            if (kind < 6)
                bits.AddCode(1 + random() % 40);
            else if (kind < 8)
                bits.AddCode(1 + (random() >> (33 + random() % 31)));  // up to 31 leading zeros
            else if (kind < 9)
                bits.Add(0, 32 + random() % 3);  // too long a code
            else
                bits.Add(random(), 1 + random() % 20);  // anything
        }
        for (size_t end = bits.bits.size() - 120; end <= bits.bits.size(); end += 1 + random() % 7) {
            // The stream ends at a whole byte: the model sees the zero fill too.
            const size_t byteEnd = (end + 7) / 8 * 8;
            std::vector<bool> model(bits.bits.begin(), bits.bits.begin() + static_cast<std::ptrdiff_t>(end));
            model.resize(byteEnd, false);
            ExactBuffer bytes(bits.Bytes(end));
            Stream stream(new ZVbufferStream(bytes.data(), bytes.size()));
            size_t position = 0;
            while (position < byteEnd) {
                SCOPED_TRACE(testing::Message() << "round " << round << " end " << end << " at " << position);
                const ModelCode expected = ModelRead(model, byteEnd, position);
                uint32_t value = 0;
                ASSERT_EQ(ZVGetExpGolomb(stream.get(), &value), expected.length);
                ASSERT_EQ(value, expected.value);
                if (expected.length == 0) {  // skip a bit, as a parser resynchronising would
                    uint64_t bit = 0;
                    ASSERT_EQ(stream->GetBits(1, &bit), 1u);
                    ASSERT_EQ(bit != 0, static_cast<bool>(model[position]));
                    ++position;
                }
            }
        }
    }
}

}  // namespace
