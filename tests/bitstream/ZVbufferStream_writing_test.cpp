// ZVbufferStream writing in mid-output: SetBits64, PadToByte and GetBitsWritten
// against a model that knows only the bits written and the room there is (the
// buffer plus the 64-bit cache), with Flush between them; and SetBits after a
// Flush that filled the last byte with zeros, which ends the writing.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exact_buffer.h"

namespace {

// The writer as a host sees it: the bits accepted in order, and whether a Flush
// that added fill bits has ended the writing. A field is accepted up to the room
// left (8 bytes of buffer each, and the 64 bits of the cache beyond them).
struct WriterModel {
    size_t size = 0;
    std::vector<bool> bits;
    bool ended = false;

    uint64_t room() const { return 8 * size + 64 - bits.size(); }

    unsigned write(unsigned n, uint64_t value)
    {
        if (ended)
            return 0;
        const unsigned accepted = n < room() ? n : static_cast<unsigned>(room());
        for (unsigned i = 0; i < accepted; ++i)
            bits.push_back(((value >> (n - 1 - i)) & 1) != 0);
        return accepted;
    }

    unsigned pad() { return write((8 - bits.size() % 8) % 8, 0); }

    void flush()
    {
        // Fill bits end the writing only when the buffer had room for them.
        if (!ended && bits.size() <= 8 * size && bits.size() % 8 != 0)
            ended = true;
    }

    // The bytes the buffer holds after a final Flush: the bits, zero-filled, as
    // many bytes as the buffer takes.
    std::vector<uint8_t> bytes(const std::vector<uint8_t>& before) const
    {
        std::vector<uint8_t> out = before;
        const size_t stored = (bits.size() + 7) / 8 < size ? (bits.size() + 7) / 8 : size;
        for (size_t i = 0; i < stored; ++i) {
            uint8_t byte = 0;
            for (size_t b = 0; b < 8; ++b) {
                const size_t at = 8 * i + b;
                byte = static_cast<uint8_t>(byte << 1 | (at < bits.size() && bits[at] ? 1 : 0));
            }
            out[i] = byte;
        }
        return out;
    }
};

TEST(BufferStreamWriting, WideFieldsPaddingAndFlushesMatchTheModel)
{
    std::mt19937_64 random(0x5EED0201);
    for (int trial = 0; trial < 3000; ++trial) {
        WriterModel model;
        model.size = trial % 8 == 0 ? random() % 100 : random() % 24;
        std::vector<uint8_t> before(model.size);
        for (auto& byte : before)
            byte = static_cast<uint8_t>(random());
        ExactBuffer block(before);
        ZVbufferStream stream(block.data(), block.size());
        std::ostringstream trace;
        trace << "trial " << trial << " size " << model.size << ":";
        const int operations = 1 + static_cast<int>(random() % 30);
        for (int op = 0; op < operations; ++op) {
            const unsigned kind = random() % 12;
            if (kind < 5) {
                const unsigned n = 1 + static_cast<unsigned>(random() % 64);
                uint64_t value = random();
                if (random() % 4 != 0 && n < 64)
                    value &= (uint64_t{1} << n) - 1;  // mostly within the field
                trace << " w" << n;
                const unsigned expected = model.write(n, value & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1));
                ASSERT_EQ(stream.SetBits64(static_cast<uint8_t>(n), value), expected) << trace.str();
            } else if (kind < 8) {
                const unsigned n = 1 + static_cast<unsigned>(random() % 32);
                const uint32_t value = static_cast<uint32_t>(random()) & (n == 32 ? ~0u : (1u << n) - 1u);
                trace << " s" << n;
                ASSERT_EQ(stream.SetBits(static_cast<uint8_t>(n), value), model.write(n, value)) << trace.str();
            } else if (kind < 11) {
                trace << " pad";
                ASSERT_EQ(stream.PadToByte(), model.pad()) << trace.str();
                if (!model.ended && model.bits.size() + 8 <= 8 * model.size + 64) {
                    ASSERT_EQ(stream.GetBitsWritten() % 8, 0u) << trace.str();
                }
            } else {
                trace << " flush";
                stream.Flush();
                model.flush();
            }
            ASSERT_EQ(stream.GetBitsWritten(), model.bits.size()) << trace.str();
        }
        stream.Flush();
        ASSERT_EQ(stream.GetBitsWritten(), model.bits.size()) << trace.str();
        ASSERT_EQ(block.bytes(), model.bytes(before)) << trace.str();
    }
}

TEST(BufferStreamWriting, SetBits64)
{
    const struct {
        uint8_t n;
        uint64_t value;
        std::vector<uint8_t> bytes;  // after a Flush, behind 4 bits 1010
    } cases[] = {
        {1, 1, {0xA8}},
        {32, 0x12345678, {0xA1, 0x23, 0x45, 0x67, 0x80}},
        {33, 0x1FFFFFFFF, {0xAF, 0xFF, 0xFF, 0xFF, 0xF8}},
        {64, 0x0123456789ABCDEF, {0xA0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
        {40, 0xFFFF123456789A, {0xA1, 0x23, 0x45, 0x67, 0x89, 0xA0}},  // bits above 40 dropped
        {0, 0xFF, {0xA0}},
        {65, 0xFF, {0xA0}},  // refused
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.n));
        std::vector<uint8_t> bytes(12, 0);
        ZVbufferStream stream(bytes.data(), bytes.size());
        stream.SetBits(4, 0xA);
        EXPECT_EQ(stream.SetBits64(c.n, c.value), c.n <= 64 ? c.n : 0);
        stream.Flush();
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + stream.GetCurrentPosition()), c.bytes);
    }
}

TEST(BufferStreamWriting, PadToByteAlignsAndWritingGoesOn)
{
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ZVbufferStream stream(bytes, sizeof bytes);
    EXPECT_EQ(stream.PadToByte(), 0);  // at the start: already on a boundary
    EXPECT_EQ(stream.SetBits(3, 0x5), 3);
    EXPECT_EQ(stream.PadToByte(), 5);
    EXPECT_EQ(stream.GetBitsWritten(), 8u);
    EXPECT_EQ(stream.PadToByte(), 0);
    EXPECT_EQ(stream.SetBits(8, 0x34), 8);
    EXPECT_EQ(stream.SetBits(1, 1), 1);
    stream.Flush();
    EXPECT_EQ(stream.GetCurrentPosition(), 3u);
    EXPECT_EQ(bytes[0], 0xA0);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x80);
    EXPECT_EQ(bytes[3], 0xFF);
    EXPECT_EQ(stream.GetBitsWritten(), 17u);
    EXPECT_EQ(stream.PadToByte(), 0);  // the Flush ended the writing
}

// A Flush that filled its last byte with zeros ends the writing: a SetBits after
// it stores nothing and returns 0 (once, 0x34 came out as 0x40 here).
TEST(BufferStreamWriting, NothingIsWrittenAfterAFlushThatAddedFillBits)
{
    for (const unsigned first : {1u, 4u, 7u, 12u}) {
        SCOPED_TRACE(first);
        uint8_t bytes[4] = {0, 0, 0, 0};
        ZVbufferStream stream(bytes, sizeof bytes);
        stream.SetBits(static_cast<uint8_t>(first), 0);
        stream.Flush();
        const uint64_t written = stream.GetBitsWritten();
        EXPECT_EQ(stream.SetBits(8, 0x34), 0);
        EXPECT_EQ(stream.SetBits64(40, 0x3434343434), 0);
        stream.Flush();
        EXPECT_EQ(stream.GetBitsWritten(), written);
        EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0) << "a bit after the Flush was stored";
    }
    // A Flush that added no fill bits leaves the stream writable.
    uint8_t bytes[2] = {0, 0};
    ZVbufferStream stream(bytes, sizeof bytes);
    stream.SetBits(8, 0x12);
    stream.Flush();
    EXPECT_EQ(stream.SetBits(8, 0x34), 8);
    stream.Flush();
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
}

}  // namespace
