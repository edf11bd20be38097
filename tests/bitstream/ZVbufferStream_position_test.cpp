// ZVbufferStream's position queries and SkipBits against a model that knows
// only the data and a bit position: random reads, peeks, aligns, code reads and
// skips over small exact-size buffers, across the end of the data, each followed
// by GetBitPosition, GetBitsLeft and IsPastEnd checked against the model, and
// every one-argument read checked against the data bits themselves (so a skip
// is right when what follows it reads right). Fixed cases pin the states the
// counter cannot tell apart.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exact_buffer.h"

namespace {

// The n bits of `bytes` at bit `from`, right-aligned; bits past the end are 0.
uint64_t bitsAt(const std::vector<uint8_t>& bytes, uint64_t from, unsigned n)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < n; ++i) {
        const uint64_t bit = from + i;
        const bool set = bit / 8 < bytes.size() && ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        value = (value << 1) | (set ? 1u : 0u);
    }
    return value;
}

// A reader that knows the data and the bit position, nothing of caches.
struct PositionModel {
    std::vector<uint8_t> data;
    uint64_t at = 0;  // bits read since the start, past the end too

    uint64_t end() const { return 8 * data.size(); }
    uint64_t left() const { return at < end() ? end() - at : 0; }
    bool past() const { return at > end(); }
    uint64_t overshoot() const { return past() ? at - end() : 0; }

    // The two-argument count: the bits left, at most n, and at most the 64 the
    // cache holds less the offset in the byte (64 - at % 8). Past the end: the
    // overshoot's negative count (modulo 256), back at the end.
    uint8_t twoArgumentCount(unsigned n)
    {
        if (!past()) {
            uint64_t count = n;
            if (count > left())
                count = left();
            if (count > 64 - at % 8)
                count = 64 - at % 8;
            at += count;
            return static_cast<uint8_t>(count);
        }
        const uint8_t count = static_cast<uint8_t>(0u - static_cast<unsigned>(overshoot()));
        at = end();
        return count;
    }

    // A parameter code of `width` data bits a group, group by group: the value,
    // the groups (0 for a code cut by the end, which moves to the end).
    uint32_t getParam(unsigned width, uint8_t* count)
    {
        uint64_t value = 0;
        unsigned groups = 0;
        uint64_t from = at;
        for (;;) {
            if (past() || end() - from < width + 1) {
                if (!past())
                    at = end();
                *count = 0;
                return 0;
            }
            const uint64_t group = bitsAt(data, from, width + 1);
            from += width + 1;
            if (groups * width < 32)
                value |= (group & ((uint64_t{1} << width) - 1)) << (groups * width);
            ++groups;
            if ((group >> width) == 0)
                break;
        }
        at = from;
        *count = static_cast<uint8_t>(groups);
        return static_cast<uint32_t>(value);
    }

    // SkipBits: n bits on; past the end the position stays at most 63 bits
    // beyond it, and a stream already 63 or more beyond stays where it is.
    void skip(uint64_t n)
    {
        if (!past() && n <= left()) {
            at += n;
            return;
        }
        if (overshoot() >= 63)
            return;
        const uint64_t beyond = past() ? overshoot() + n : n - left();
        at = end() + (beyond < 63 ? beyond : 63);
    }
};

void expectQueries(const PositionModel& model, const ZVbufferStream& stream, const std::string& trace)
{
    ASSERT_EQ(stream.GetBitPosition(), model.at) << trace;
    ASSERT_EQ(stream.GetBitsLeft(), model.left()) << trace;
    ASSERT_EQ(stream.IsPastEnd(), model.past()) << trace;
}

std::vector<uint8_t> randomBytes(std::mt19937_64& random, size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (auto& byte : bytes) {
        const unsigned pick = random() % 8;  // runs of 00 and FF make long codes
        byte = pick == 0 ? 0xFF : pick == 1 ? 0x00 : static_cast<uint8_t>(random());
    }
    return bytes;
}

uint64_t skipCount(std::mt19937_64& random)
{
    switch (random() % 6) {
    case 0: return random() % 8;
    case 1: return random() % 65;
    case 2: return random() % 200;
    case 3: return random() % 1200;
    case 4: return uint64_t{1} << 32;
    default: return 64 + random() % 64;
    }
}

TEST(BufferStreamPosition, QueriesAndSkipsMatchTheModel)
{
    std::mt19937_64 random(0x5EED0101);
    for (int trial = 0; trial < 3000; ++trial) {
        const size_t size = trial % 8 == 0 ? random() % 160 : random() % 40;
        PositionModel model;
        model.data = randomBytes(random, size);
        ExactBuffer block(model.data);
        ZVbufferStream stream(block.data(), size);
        std::ostringstream trace;
        trace << "trial " << trial << " size " << size << ":";
        expectQueries(model, stream, trace.str());
        const int operations = 10 + static_cast<int>(random() % 50);
        // Past 191 bits beyond the end the counter wraps (the fixed cases below
        // show that state); the trial ends before.
        for (int op = 0; op < operations && model.overshoot() < 128; ++op) {  // 128 + 64 < 192
            const unsigned kind = random() % 9;
            const unsigned n = 1 + static_cast<unsigned>(random() % 64);
            trace << " " << kind << "/" << n;
            switch (kind) {
            case 0:
            case 1: {
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n)), bitsAt(model.data, model.at, n)) << trace.str();
                model.at += n;
                break;
            }
            case 2: {
                // Inside the data: the first `count` data bits, zeros after them.
                uint64_t out = 1;
                const bool wasPast = model.past();
                const uint64_t from = model.at;
                const uint8_t count = model.twoArgumentCount(n);
                ASSERT_EQ(stream.GetBits(static_cast<uint8_t>(n), &out), count) << trace.str();
                if (wasPast) {
                    ASSERT_EQ(out, 0u) << trace.str();
                } else {
                    ASSERT_EQ(out, count == 0 ? 0 : bitsAt(model.data, from, count) << (n - count)) << trace.str();
                }
                break;
            }
            case 3: {
                uint64_t out = 0;
                ASSERT_EQ(stream.ShowBits(static_cast<uint8_t>(n)), bitsAt(model.data, model.at, n)) << trace.str();
                stream.ShowBits(static_cast<uint8_t>(n), &out);
                break;
            }
            case 4:
                stream.AlignBytes();
                model.at += (8 - model.at % 8) % 8;
                break;
            case 5: {
                const unsigned width = random() % 2 == 0 ? 7 : static_cast<unsigned>(random() % 32);
                trace << "w" << width;
                uint8_t count = 0xEE, expectedCount = 0;
                const uint32_t expected = model.getParam(width, &expectedCount);
                ASSERT_EQ(stream.GetParam(static_cast<uint8_t>(width), &count), expected) << trace.str();
                ASSERT_EQ(count, expectedCount) << trace.str();
                break;
            }
            default: {
                const uint64_t skip = skipCount(random);
                trace << "s" << skip;
                stream.SkipBits(skip);
                model.skip(skip);
                break;
            }
            }
            expectQueries(model, stream, trace.str());
            if (HasFatalFailure())
                return;
        }
    }
}

const std::vector<uint8_t> kSixteen = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                       0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};

TEST(BufferStreamPosition, FixedStates)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<int> reads;  // one-argument reads; negative: two-argument of -n
        uint64_t position, left;
        bool past;
    };
    const Case cases[] = {
        {"fresh", kSixteen, {}, 0, 128, false},
        {"empty", {}, {}, 0, 0, false},
        {"empty, read 8", {}, {8}, 8, 0, true},
        {"12 of 16 bits", {0xA5, 0x3C}, {12}, 12, 4, false},
        {"exactly to the end", {0xA5, 0x3C}, {12, 4}, 16, 0, false},
        {"4 bits past", {0xA5, 0x3C}, {12, 8}, 20, 0, true},
        {"short two-argument read stops at the end", {0xA5, 0x3C}, {12, -8}, 16, 0, false},
        // A wide read from inside a byte consumes bits of a byte not loaded yet.
        {"64 bits from offset 3", kSixteen, {3, 64}, 67, 61, false},
        {"then 61 more, to the end", kSixteen, {3, 64, 61}, 128, 0, false},
        {"then 62 more, 1 past", kSixteen, {3, 64, 62}, 129, 0, true},
        // Past the end by 63, then a two-argument read: its count is the
        // overshoot's negative (256 - 63 = 193) and it moves back to the end.
        {"two-argument read after a past-end read", {0xA5}, {64, 7, -8}, 8, 0, false},
        // 184 bits past the end: the counter reads negative, still told apart.
        {"184 bits past", {0xA5}, {64, 64, 64}, 192, 0, true},
        // 248 past: the counter has wrapped to 56, a state that looks like 8 bits
        // before the end of the data (the header names it): position 256 short.
        {"wrapped", {0xA5}, {64, 64, 64, 64}, 0, 8, false},
    };
    for (const Case& c : cases) {
        ExactBuffer block(c.data);
        ZVbufferStream stream(block.data(), block.size());
        for (int read : c.reads) {
            if (read > 0) {
                stream.GetBits(static_cast<uint8_t>(read));
            } else {
                uint64_t out = 0;
                stream.GetBits(static_cast<uint8_t>(-read), &out);
            }
        }
        EXPECT_EQ(stream.GetBitPosition(), c.position) << c.what;
        EXPECT_EQ(stream.GetBitsLeft(), c.left) << c.what;
        EXPECT_EQ(stream.IsPastEnd(), c.past) << c.what;
    }
}

TEST(BufferStreamPosition, TwoArgumentCountAfterAPastEndRead)
{
    ExactBuffer block{0xA5};
    ZVbufferStream stream(block.data(), block.size());
    stream.GetBits(16);  // 8 bits past the end
    uint64_t out = 1;
    EXPECT_EQ(stream.GetBits(8, &out), 248);  // -8 modulo 256
    EXPECT_EQ(out, 0u);
    EXPECT_FALSE(stream.IsPastEnd());
    EXPECT_EQ(stream.GetBitPosition(), 8u);
}

// Far past the end (the counter reads negative, 128 to 191 bits beyond) the
// two-argument reads report no bit as delivered: the count is the overshoot's
// negative modulo 256, as just past the end, and the read position goes back to
// the end.
TEST(BufferStreamPosition, TwoArgumentReadsFarPastTheEndDeliverNothing)
{
    const unsigned overshoots[] = {1, 63, 64, 100, 127, 128, 150, 191};
    for (const unsigned overshoot : overshoots) {
        SCOPED_TRACE(overshoot);
        ExactBuffer block{0xA5};
        for (const bool show : {false, true}) {
            ZVbufferStream stream(block.data(), block.size());
            for (unsigned read = 8 + overshoot; read != 0;) {
                const unsigned n = read < 64 ? read : 64;
                stream.GetBits(static_cast<uint8_t>(n));
                read -= n;
            }
            ASSERT_TRUE(stream.IsPastEnd());
            uint64_t out = 1;
            const uint8_t count = show ? stream.ShowBits(8, &out) : stream.GetBits(8, &out);
            EXPECT_EQ(count, static_cast<uint8_t>(256 - overshoot));
            EXPECT_EQ(out, 0u);
            EXPECT_EQ(stream.IsPastEnd(), show);
            EXPECT_EQ(stream.GetBitPosition(), show ? 8u + overshoot : 8u);
        }
    }
}

TEST(BufferStreamPosition, HugeSizesSaturateTheBitsLeft)
{
    // Never read: the size alone, far beyond any address space.
    ZVbufferStream stream(static_cast<uint8_t*>(nullptr), uint64_t{1} << 62);
    EXPECT_EQ(stream.GetBitPosition(), 0u);
    EXPECT_EQ(stream.GetBitsLeft(), UINT64_MAX);
    EXPECT_FALSE(stream.IsPastEnd());
}

TEST(BufferStreamSkip, SkipsAnyDistanceAndReadsOnFromThere)
{
    std::mt19937_64 random(0x5EED0102);
    std::vector<uint8_t> bytes(70000);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    ExactBuffer block(bytes);
    const uint64_t end = 8 * bytes.size();
    const struct {
        uint64_t first, skip;
    } cases[] = {
        {0, 1}, {0, 64}, {0, 65}, {3, 61}, {3, 62}, {5, 8 * 8 + 3}, {0, end - 64}, {7, end - 71},
        {0, end - 1}, {0, end}, {13, 500000}, {60, 63},
    };
    for (const auto& c : cases) {
        ZVbufferStream stream(block.data(), block.size());
        stream.GetBits(static_cast<uint8_t>(c.first == 0 ? 0 : c.first));
        stream.SkipBits(c.skip);
        const uint64_t at = c.first + c.skip;
        EXPECT_EQ(stream.GetBitPosition(), at) << c.first << "+" << c.skip;
        EXPECT_EQ(stream.GetBitsLeft(), end - at);
        EXPECT_FALSE(stream.IsPastEnd());
        const unsigned n = at + 64 <= end ? 64 : static_cast<unsigned>(end - at);
        if (n != 0) {
            EXPECT_EQ(stream.ShowBits(static_cast<uint8_t>(n)), bitsAt(bytes, at, n)) << c.first << "+" << c.skip;
            EXPECT_EQ(stream.GetBits(static_cast<uint8_t>(n)), bitsAt(bytes, at, n)) << c.first << "+" << c.skip;
        }
        uint8_t count = 0;
        stream.GetParam(7, &count);  // the code reads go on from the skipped-to state
        EXPECT_EQ(stream.GetBitPosition(), at + n + 8u * count + (count == 0 && at + n < end ? end - at - n : 0));
    }
}

TEST(BufferStreamSkip, PastTheEndStaysPastIt)
{
    ExactBuffer block{0x12, 0x34, 0x56};
    const struct {
        uint64_t first, skip, position;
    } cases[] = {
        {0, 25, 25},                   // 1 bit past
        {0, uint64_t{1} << 32, 24 + 63},  // held 63 beyond
        {8, 17, 25},
        {24, 1, 25},
        {30, 10, 40},                  // already 6 past, 10 more
        {64, 1, 65},                   // 40 past, one more
        {128, 1, 128},                 // 104 past: the overshoot is not lowered
        {0, UINT64_MAX, 24 + 63},
    };
    for (const auto& c : cases) {
        ZVbufferStream stream(block.data(), block.size());
        for (uint64_t read = c.first; read != 0;) {
            const uint64_t n = read < 64 ? read : 64;
            stream.GetBits(static_cast<uint8_t>(n));
            read -= n;
        }
        stream.SkipBits(c.skip);
        EXPECT_TRUE(stream.IsPastEnd()) << c.first << "+" << c.skip;
        EXPECT_EQ(stream.GetBitsLeft(), 0u);
        EXPECT_EQ(stream.GetBitPosition(), c.position) << c.first << "+" << c.skip;
        // Nothing past the end is ever reported as delivered.
        uint64_t out = 1;
        EXPECT_NE(stream.ShowBits(8, &out), 8) << c.first << "+" << c.skip;
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(stream.GetBits(8), 0u);
        EXPECT_NE(stream.ShowBits(8, &out), 8) << c.first << "+" << c.skip;
        EXPECT_EQ(out, 0u);
    }
    ZVbufferStream empty(static_cast<uint8_t*>(nullptr), 0);
    empty.SkipBits(1000);
    EXPECT_TRUE(empty.IsPastEnd());
    EXPECT_EQ(empty.GetBits(8), 0u);
}

}  // namespace
