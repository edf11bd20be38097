// ZVlsbBitReader checked against a bit-by-bit model: random sequences of reads,
// peeks and skips of every width over buffers of exactly their size (so that
// AddressSanitizer sees any byte touched outside the data) give the model's
// fields, positions, bits left and end flag; the fixed cases pin the bit order,
// the end of the data and the widest fields.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <random>
#include <vector>

#include "exact_buffer.h"

namespace {

// The model: bit i of the data is bit (i mod 8) of byte i / 8; 0 past the end.
struct LsbModel {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;

    unsigned Bit(uint64_t i) const { return i / 8 < bytes.size() ? (bytes[i / 8] >> (i % 8)) & 1u : 0u; }
    uint64_t Show(unsigned n) const
    {
        uint64_t value = 0;
        for (unsigned k = 0; k < n; ++k)
            value |= uint64_t(Bit(position + k)) << k;
        return value;
    }
    uint64_t Get(unsigned n)
    {
        const uint64_t value = Show(n);
        position += n;
        return value;
    }
    uint64_t Total() const { return uint64_t(bytes.size()) * 8; }
    uint64_t Left() const { return position < Total() ? Total() - position : 0; }
    bool PastEnd() const { return position > Total(); }
};

void ExpectSame(const ZVlsbBitReader& reader, const LsbModel& model, const char* step)
{
    ASSERT_EQ(reader.GetBitPosition(), model.position) << step;
    ASSERT_EQ(reader.GetBitsLeft(), model.Left()) << step;
    ASSERT_EQ(reader.IsPastEnd(), model.PastEnd()) << step;
}

TEST(ZVlsbBitReader, BitNumberingOfTheHeaderExample)
{
    const ExactBuffer data{0xB5, 0x01};
    ZVlsbBitReader reader(data.data(), data.size());
    EXPECT_EQ(reader.GetBits(3), 5u);
    EXPECT_EQ(reader.GetBits(7), 0x36u);
    EXPECT_EQ(reader.GetBitPosition(), 10u);
    EXPECT_EQ(reader.GetBitsLeft(), 6u);
    EXPECT_EQ(reader.GetBits(6), 0u);
    EXPECT_FALSE(reader.IsPastEnd());
    EXPECT_EQ(reader.GetBits(1), 0u);
    EXPECT_TRUE(reader.IsPastEnd());
}

TEST(ZVlsbBitReader, WholeWordsAndBytesInOrder)
{
    const ExactBuffer data{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10};
    struct Case {
        unsigned skip, width;
        uint64_t value;
    } const cases[] = {
        {0, 64, 0xEFCDAB8967452301u}, {0, 8, 0x01}, {8, 16, 0x4523}, {4, 60, 0x0EFCDAB896745230u},
        {8, 64, 0x10EFCDAB89674523u}, {9, 64, 0x0877E6D5C4B3A291u}, {64, 8, 0x10}, {65, 7, 0x08},
        {68, 64, 0x1}, {72, 64, 0}, {7, 57, 0x01DF9B5712CE8A46u},
    };
    for (const Case& c : cases) {
        ZVlsbBitReader reader(data.data(), data.size());
        reader.SkipBits(c.skip);
        EXPECT_EQ(reader.ShowBits(c.width), c.value) << c.skip << " " << c.width;
        EXPECT_EQ(reader.GetBitPosition(), c.skip);
        EXPECT_EQ(reader.GetBits(c.width), c.value) << c.skip << " " << c.width;
        EXPECT_EQ(reader.GetBitPosition(), c.skip + c.width);
        EXPECT_EQ(reader.IsPastEnd(), c.skip + c.width > 72);
    }
}

TEST(ZVlsbBitReader, EmptyAndNullBuffers)
{
    ZVlsbBitReader reader(nullptr, 0);
    EXPECT_EQ(reader.GetBitsLeft(), 0u);
    EXPECT_FALSE(reader.IsPastEnd());
    EXPECT_EQ(reader.ShowBits(64), 0u);
    EXPECT_FALSE(reader.IsPastEnd());
    EXPECT_EQ(reader.GetBits(1), 0u);
    EXPECT_TRUE(reader.IsPastEnd());
    reader.SkipBits(uint64_t(1) << 40);
    EXPECT_EQ(reader.GetBitPosition(), (uint64_t(1) << 40) + 1);
    EXPECT_EQ(reader.GetBitsLeft(), 0u);
}

TEST(ZVlsbBitReader, ZeroWidthAndFarSkips)
{
    const ExactBuffer data{0xA5};
    ZVlsbBitReader reader(data.data(), data.size());
    EXPECT_EQ(reader.GetBits(0), 0u);
    EXPECT_EQ(reader.ShowBits(0), 0u);
    EXPECT_EQ(reader.GetBitPosition(), 0u);
    // A skip never brings the position round to the data again.
    reader.SkipBits(~uint64_t(0));
    EXPECT_EQ(reader.GetBitPosition(), uint64_t(1) << 63);
    reader.SkipBits(~uint64_t(0));
    EXPECT_EQ(reader.GetBitPosition(), uint64_t(1) << 63);
    EXPECT_EQ(reader.GetBits(64), 0u);
    EXPECT_TRUE(reader.IsPastEnd());
    EXPECT_EQ(reader.GetBitsLeft(), 0u);
}

// Skips of every size, far ones included: the position is the sum of the
// counts until it would pass bit 2^63, where a long skip stops it (a short
// one still counts); it never comes round to the data, every read from there
// is 0, and a copy saved inside the data reads the data again when assigned
// back.
TEST(ZVlsbBitReader, FarSkipsStopAtTwoToThe63)
{
    const uint64_t far = uint64_t(1) << 63;
    const ExactBuffer data{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76};
    struct Case {
        std::vector<uint64_t> skips;
        uint64_t position;
    } const cases[] = {
        {{~uint64_t(0)}, far},
        {{far - 1, far - 1, 2}, far + 2},
        {{uint64_t(1) << 62, uint64_t(1) << 62, uint64_t(1) << 62}, far},
        {{5, far - 5}, far},
        {{5, far - 6}, far - 1},
        {{5, far - 6, 1, 300}, far},
        {{300, uint64_t(1) << 40}, 300 + (uint64_t(1) << 40)},
        {{uint64_t(1) << 40, 200, uint64_t(1) << 33, 255, 256}, (uint64_t(1) << 40) + (uint64_t(1) << 33) + 711},
        {{96, 1}, 97},
        {{95, 256, 255}, 606},
        {{far, 255, 256, 7}, far + 262},
        {{(uint64_t(1) << 32) + 39, 1, 255}, (uint64_t(1) << 32) + 295},
        {{(uint64_t(1) << 32) + 40}, (uint64_t(1) << 32) + 40},
        {{(uint64_t(1) << 32) + 41, 3}, (uint64_t(1) << 32) + 44},
    };
    for (const Case& c : cases) {
        ZVlsbBitReader reader(data.data(), data.size());
        reader.GetBits(13);
        const ZVlsbBitReader saved = reader;
        reader = ZVlsbBitReader(data.data(), data.size());
        for (const uint64_t skip : c.skips)
            reader.SkipBits(skip);
        ASSERT_EQ(reader.GetBitPosition(), c.position) << c.skips.size() << " skips";
        EXPECT_EQ(reader.GetBitsLeft(), c.position < 96 ? 96 - c.position : 0);
        EXPECT_EQ(reader.IsPastEnd(), c.position > 96);
        EXPECT_EQ(reader.ShowBits(64), 0u);
        EXPECT_EQ(reader.GetBits(64), 0u);
        EXPECT_EQ(reader.GetBits(57), 0u);
        reader.AlignToByte();
        EXPECT_EQ(reader.GetBitPosition(), (c.position + 121 + 7) & ~uint64_t(7));
        EXPECT_EQ(reader.GetBitsLeft(), 0u);
        EXPECT_TRUE(reader.IsPastEnd());
        reader = saved;
        EXPECT_EQ(reader.GetBitPosition(), 13u);
        EXPECT_EQ(reader.GetBits(20), 0xB3A29u);  // bits 13 to 32 of the data
        EXPECT_EQ(reader.GetBitsLeft(), 63u);
    }
}

TEST(ZVlsbBitReader, AlignToByte)
{
    const ExactBuffer data{0xFF, 0x5A, 0x00};
    ZVlsbBitReader reader(data.data(), data.size());
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 0u);
    reader.GetBits(1);
    reader.AlignToByte();
    EXPECT_EQ(reader.GetBitPosition(), 8u);
    EXPECT_EQ(reader.GetBits(8), 0x5Au);
}

// Random programs of reads, peeks and skips over every buffer size from 0 to 40
// bytes, each step checked against the model, well past the end of the data.
TEST(ZVlsbBitReader, RandomProgramsAgainstTheModel)
{
    std::mt19937_64 random(25);
    for (size_t size = 0; size <= 40; ++size) {
        for (int round = 0; round < 40; ++round) {
            LsbModel model;
            for (size_t i = 0; i < size; ++i)
                model.bytes.push_back(static_cast<uint8_t>(random()));
            const ExactBuffer data(model.bytes);
            ZVlsbBitReader reader(data.data(), data.size());
            for (int step = 0; step < 60 && model.position < model.Total() + 200; ++step) {
                const unsigned choice = random() % 8;
                const unsigned width = 1 + static_cast<unsigned>(random() % 64);
                if (choice < 4) {
                    const uint64_t expected = model.Get(width);
                    ASSERT_EQ(reader.GetBits(width), expected) << size << " get " << width;
                } else if (choice < 6) {
                    ASSERT_EQ(reader.ShowBits(width), model.Show(width)) << size << " show " << width;
                } else {
                    const uint64_t count = choice == 6 ? random() % 9 : random() % (model.Total() + 80);
                    reader.SkipBits(count);
                    model.position += count;
                }
                ExpectSame(reader, model, "step");
            }
        }
    }
}

// Copies keep their own position: a saved reader assigned back returns there.
TEST(ZVlsbBitReader, CopiesAreIndependentPositions)
{
    const ExactBuffer data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ZVlsbBitReader reader(data.data(), data.size());
    reader.GetBits(13);
    const ZVlsbBitReader saved = reader;
    const uint64_t first = reader.GetBits(40);
    reader.GetBits(50);
    reader = saved;
    EXPECT_EQ(reader.GetBitPosition(), 13u);
    EXPECT_EQ(reader.GetBits(40), first);
}

// A run reads what the reader would at the same position, says exactly how far
// it may look (8 bytes from the position's byte, within the data), and hands
// its position back; a run taken near or past the end has no room.
TEST(ZVlsbBitReader, RunsAgainstTheModel)
{
    const unsigned look = ZVlsbBitReader::Run::kLookBits;
    EXPECT_EQ(look, sizeof(size_t) * 8 - 7);
    std::mt19937_64 random(26);
    for (size_t size = 0; size <= 40; ++size) {
        for (int round = 0; round < 20; ++round) {
            LsbModel model;
            for (size_t i = 0; i < size; ++i)
                model.bytes.push_back(static_cast<uint8_t>(random()));
            const ExactBuffer data(model.bytes);
            const uint64_t fastEnd = size >= 8 ? (size - 7) * 8 : 0;
            ZVlsbBitReader reader(data.data(), data.size());
            while (model.position < model.Total() + 20) {
                ZVlsbBitReader::Run run = reader.BeginRun();
                // Looks and skips while the run has room, then the reader's own reads.
                for (;;) {
                    const uint64_t room = model.position < fastEnd ? fastEnd - model.position : 0;
                    ASSERT_EQ(run.Room(), room) << size << " at " << model.position;
                    if (room == 0 || random() % 6 == 0)
                        break;
                    const unsigned width = static_cast<unsigned>(random() % (look + 1));
                    ASSERT_EQ(run.Show(width), model.Show(width)) << size << " at " << model.position;
                    const unsigned skip = static_cast<unsigned>(random() % (width + 1));
                    run.Skip(skip);
                    model.position += skip;
                }
                reader.EndRun(run);
                ExpectSame(reader, model, "run handed back");
                const unsigned width = 1 + static_cast<unsigned>(random() % 20);
                ASSERT_EQ(reader.GetBits(width), model.Get(width)) << size;
            }
            // Far past the end a run neither looks nor moves the position.
            reader.SkipBits(~uint64_t(0));
            ZVlsbBitReader::Run far = reader.BeginRun();
            EXPECT_EQ(far.Room(), 0u);
            reader.EndRun(far);
            EXPECT_EQ(reader.GetBitPosition(), uint64_t(1) << 63);
        }
    }
}

}  // namespace
