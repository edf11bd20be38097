// Exp-Golomb reads checked against a bit-by-bit model: every code of a random
// sequence (short and long codes, codes of 31 and 32 leading zeros), read from
// every bit offset and cut at every length, gives the model's length, value and
// position; the fixed cases pin the mapping and the end of the data. The writers
// give the model's bits at every offset and read back; LEB128 codes are checked
// against the published examples, a group-by-group model cut at every length,
// and the codes no 64-bit value has.
#include <gtest/gtest.h>
#include <zvstream.h>
#include <ZVexpGolomb.h>

#include "exact_buffer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "exact_buffer.h"

namespace {

// Bits, first bit first, packed into exactly as many bytes as they take.
struct Bits {
    std::vector<bool> bits;
    // Appends the low `count` bits of `value`, highest first. Bits above `count` are dropped, so
    // callers can pass a whole random number or 0x5A with a smaller count: Add(0x5A, 3) appends 0,
    // 1, 0. A count of 0 appends nothing, and 64 is the most the shift allows.
    void Add(uint64_t value, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            bits.push_back(((value >> i) & 1) != 0);
    }
    // For 5, `width` becomes 2, so two zeros and then the three bits 101 are added: 00101, the
    // code of 4. The argument must be at least 1, since 0 would give a lone zero bit, which is no
    // code.
    void AddCode(uint64_t valuePlusOne)  // the code of valuePlusOne - 1
    {
        unsigned width = 0;
        while ((valuePlusOne >> width) > 1)
            ++width;
        Add(0, width);
        Add(valuePlusOne, width + 1);
    }
    // Packs only the first `count` bits, which is how the tests cut a sequence in the middle of a
    // code. `count` must not exceed bits.size(); the unused low bits of the last byte stay 0.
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

// Moves `position` only when a whole code is found, so after a failure the caller must step on by
// itself. With 00101 it counts 2 zeros, skips the one, reads the suffix 01 and returns length 5
// and value 3 + 1 = 4.
ModelCode ModelRead(const std::vector<bool>& bits, size_t end, size_t& position)
{
    size_t at = position;
    unsigned zeros = 0;
    // Counting stops at 32, which is enough to tell the longest valid prefix of 31 zeros from one
    // that is too long. The test against `end` comes first so that bits[at] is never read outside
    // the data.
    while (at < end && !bits[at] && zeros < 32) {
        ++zeros;
        ++at;
    }
    // After the zeros there must be room for the one bit and as many value bits as there were
    // zeros.
    if (zeros >= 32 || at >= end || at + 1 + zeros > end)
        return ModelCode{0, 0};
    uint64_t suffix = 0;
    for (unsigned i = 0; i < zeros; ++i)
        suffix = suffix << 1 | (bits[at + 1 + i] ? 1 : 0);
    position = at + 1 + zeros;
    // The sum is made in 64 bits. At 31 zeros it reaches at most (2^31 - 1) + (2^31 - 1) =
    // 0xFFFFFFFE, so the cast to 32 bits loses nothing.
    return ModelCode{2 * zeros + 1, static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + suffix)};
}

// Lets a unique_ptr give up its stream through Release() instead of delete, also when a failed
// ASSERT leaves the test early.
struct StreamDeleter {
    void operator()(ZVbufferStream* stream) const { stream->Release(); }
};
using Stream = std::unique_ptr<ZVbufferStream, StreamDeleter>;

// Each code stands behind 0 to 7 prefix bits and in front of a marker byte, so a read that takes
// one bit too many or too few shows up in the marker as well as in the returned length.
TEST(ZVexpGolomb, FixedCodesAndTheirSignedMapping)
{
    // The unsigned value is the code read as a number, minus 1. The signed one comes from that:
    // odd v gives (v + 1) / 2 and even v gives -(v / 2), so 7 becomes 4 and 4 becomes -2.
    const struct {
        uint64_t code;
        // Needed beside `code` because leading zeros are lost in a number: 0b00101 is just 5
        // without its length of 5 bits.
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
                    // No signed case expects 7, so a read that leaves the output untouched fails
                    // the comparison.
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

// Both readers are tried on one stream, one after the other. The second meets the same bits only
// because a failed read leaves the position where it was.
TEST(ZVexpGolomb, NoCodeAtTheEndOrPastThirtyTwoBits)
{
    // The case with 32 zeros has 40 bits after them, more than the 33 such a code would need, so
    // it must be refused for its zeros and not for lack of data.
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
        // Starts at a nonzero value to prove that a failed read stores 0 instead of leaving the
        // output alone.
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
    // The seed is fixed, so the generator yields the same numbers on each run and a failing round
    // can be repeated.
    std::mt19937_64 random(20261223);
    for (int round = 0; round < 40; ++round) {
        Bits bits;
        // A prefix of 0 to 7 random bits moves the codes off the byte boundaries.
        bits.Add(random(), static_cast<unsigned>(random() % 8));
        while (bits.bits.size() < 400) {
            // Six in ten are codes of the values 0 to 39 and two in ten are long ones. For those,
            // a shift of at least 33 leaves at most 31 bits, so adding one gives 2^31 at most,
            // whose code has exactly 31 leading zeros.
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
        // Cuts fall in the last 120 bits, about two of the longest 63-bit codes, so many of them
        // split a code. The sequence has at least 400 bits, so the subtraction cannot wrap.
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
                // ASSERT and not EXPECT: after one mismatch the stream and the model stand at
                // different bits, and each later comparison would fail for no new reason.
                ASSERT_EQ(ZVGetExpGolomb(stream.get(), &value), expected.length);
                ASSERT_EQ(value, expected.value);
                // Neither side moved on a failure, so both must step by the same single bit.
                // Without that the loop would never end.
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

// ---- Exp-Golomb writers ----------------------------------------------------------

// The bytes a writer leaves: `offset` prefix bits, then what `write` writes, then
// 0xA5 as a marker, flushed; the writer's result through `result`.
template <typename Write>
std::vector<uint8_t> Written(unsigned offset, Write write, unsigned& result, size_t capacity = 32)
{
    // The block does not start as zeros, so bytes the writer leaves out do not pass for written
    // zero bits. The default 32 bytes are ample: the longest use is 7 prefix bits, an 80-bit
    // LEB128 code and the marker, 95 bits in all.
    std::vector<uint8_t> bytes(capacity, 0xEE);
    ExactBuffer block(bytes);
    ZVbufferStream stream(block.data(), block.size());
    if (offset > 0)
        stream.SetBits(static_cast<uint8_t>(offset), 0x5A);
    result = write(stream);
    stream.SetBits(8, 0xA5);
    // Bits may still be waiting in the stream's cache, so the flush has to come before the
    // position and the block are read.
    stream.Flush();
    return std::vector<uint8_t>(block.data(), block.data() + stream.GetCurrentPosition());
}

TEST(ZVexpGolombWrite, CodesMatchTheModelAtEveryOffsetAndReadBack)
{
    // Besides the extremes, these sit where the length changes: 6 is written as 7 in 5 bits, 7 as
    // 8 in 7 bits, and 254 and 255 take 15 and 17 bits.
    std::vector<uint32_t> values = {0, 1, 2, 3, 4, 6, 7, 8, 254, 255, 256, 65535, 1u << 31,
                                    0xFFFFFFFDu, 0xFFFFFFFEu};
    std::mt19937_64 random(20270101);
    // The shift of 32 to 63 leaves between 32 and 1 bits, which spreads the code lengths.
    // Unshifted numbers would nearly all give codes close to the longest.
    for (int i = 0; i < 200; ++i)
        values.push_back(static_cast<uint32_t>(random() >> (32 + random() % 32)));
    for (const uint32_t value : values) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE(testing::Message() << "value " << value << " at bit " << offset);
            Bits expected;
            expected.Add(0x5A, offset);
            expected.AddCode(static_cast<uint64_t>(value) + 1);
            // Taken before the marker is added, so only the prefix has to be subtracted.
            const unsigned length = static_cast<unsigned>(expected.bits.size()) - offset;
            expected.Add(0xA5, 8);
            unsigned result = 0;
            std::vector<uint8_t> bytes =
                Written(offset, [&](ZVbufferStream& s) { return ZVSetExpGolomb(&s, value); }, result);
            EXPECT_EQ(result, length);
            // The expected bytes end in zero bits up to the byte boundary, so this also requires
            // Flush to count a partly used last byte and fill it with zeros.
            EXPECT_EQ(bytes, expected.Bytes(expected.bits.size()));
            ZVbufferStream reader(bytes.data(), bytes.size());
            reader.GetBits(static_cast<uint8_t>(offset == 0 ? 0 : offset));
            if (offset == 0)
                reader.SkipBits(0);
            uint32_t back = 7;
            EXPECT_EQ(ZVGetExpGolomb(&reader, &back), length);
            EXPECT_EQ(back, value);
            EXPECT_EQ(reader.GetBits(8), 0xA5u);
        }
    }
}

// The signed writer must give the same bits as the unsigned one for the mapped value: 2v - 1 for
// positive v and -2v otherwise. So 4 becomes 7, and -2147483647 becomes 0xFFFFFFFE, the largest
// value with a code.
TEST(ZVexpGolombWrite, SignedMappingAndRefusedValues)
{
    const struct {
        int32_t value;
        uint32_t code;  // the unsigned value whose code is written
    } cases[] = {{0, 0}, {1, 1}, {-1, 2}, {2, 3}, {-2, 4}, {4, 7},
                 {2147483647, 0xFFFFFFFDu}, {-2147483647, 0xFFFFFFFEu}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned signedLength = 0, unsignedLength = 0;
        const auto asSigned = Written(3, [&](ZVbufferStream& s) { return ZVSetSignedExpGolomb(&s, c.value); }, signedLength);
        const auto asUnsigned = Written(3, [&](ZVbufferStream& s) { return ZVSetExpGolomb(&s, c.code); }, unsignedLength);
        EXPECT_EQ(asSigned, asUnsigned);
        EXPECT_EQ(signedLength, unsignedLength);
        ZVbufferStream reader(asSigned.data(), asSigned.size());
        reader.GetBits(3);
        int32_t back = 7;
        EXPECT_EQ(ZVGetSignedExpGolomb(&reader, &back), signedLength);
        EXPECT_EQ(back, c.value);
    }
    // The two values with no code a reader takes: nothing written.
    uint8_t buffer[16] = {};
    ZVbufferStream writer(buffer, sizeof buffer);
    // The code of 0xFFFFFFFF would be that of 2^32, with 32 leading zeros and 65 bits, which the
    // readers refuse. The smallest int32_t would map to 2^32, which does not even fit the unsigned
    // value.
    EXPECT_EQ(ZVSetExpGolomb(&writer, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(ZVSetSignedExpGolomb(&writer, std::numeric_limits<int32_t>::min()), 0u);
    EXPECT_EQ(writer.GetBitsWritten(), 0u);
}

TEST(ZVexpGolombWrite, ACodeTheStreamCannotTakeWholeReturnsZero)
{
    // 1 byte of buffer and 64 bits of cache: 72 bits in all.
    uint8_t buffer[1] = {};
    ZVbufferStream writer(buffer, sizeof buffer);
    EXPECT_EQ(ZVSetExpGolomb(&writer, 1u << 31), 63u);  // 63 bits
    EXPECT_EQ(ZVSetExpGolomb(&writer, 1u << 31), 0u);   // 9 bits were free
    // The code of 5 takes 8 bits and 9 were free before the refused code. The 0 expected here
    // therefore means that a code that does not fit still uses up the room and is not taken back.
    EXPECT_EQ(ZVSetLeb128(&writer, 5), 0u);             // none now
}

// ---- LEB128 ----------------------------------------------------------------------

struct LebCase {
    uint64_t value;  // unsigned, or the signed value's two's complement
    // The shortest code, lowest group of 7 bits first, with 0x80 set on each byte but the last.
    // The writers must give exactly these bytes.
    std::vector<uint8_t> code;
};

// 624485 splits into the groups 0x65, 0x0E and 0x26 from the low end, giving E5 8E 26. Nine groups
// hold 63 bits, so the tenth byte of UINT64_MAX carries bit 63 alone and is 0x01.
const LebCase kUnsignedCases[] = {
    {0, {0x00}}, {2, {0x02}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {129, {0x81, 0x01}},
    {12857, {0xB9, 0x64}}, {624485, {0xE5, 0x8E, 0x26}}, {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    {uint64_t{1} << 56, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
    {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
};

// Bit 6 of the last byte is the sign, which decides the length: 63 fits in 3F, but 64 as the
// single byte 40 would read as -64, so it needs the extra zero group in C0 00. In the same way -64
// is 40 and -65 takes BF 7F.
const LebCase kSignedCases[] = {
    {0, {0x00}}, {2, {0x02}}, {static_cast<uint64_t>(-2), {0x7E}}, {127, {0xFF, 0x00}},
    {static_cast<uint64_t>(-127), {0x81, 0x7F}}, {128, {0x80, 0x01}}, {static_cast<uint64_t>(-128), {0x80, 0x7F}},
    {63, {0x3F}}, {64, {0xC0, 0x00}}, {static_cast<uint64_t>(-64), {0x40}}, {static_cast<uint64_t>(-65), {0xBF, 0x7F}},
    {static_cast<uint64_t>(-123456), {0xC0, 0xBB, 0x78}},
    {static_cast<uint64_t>(INT64_MAX), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
    {static_cast<uint64_t>(INT64_MIN), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}},
};

// Copies the bit pattern, so 0xFFFFFFFFFFFFFFFE becomes -2 without relying on a conversion of an
// out-of-range value, which was implementation-defined before C++20.
int64_t AsSigned(uint64_t bits)
{
    int64_t value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ZVleb128, PublishedCodesWriteAndReadAtEveryOffset)
{
    for (const bool isSigned : {false, true}) {
        // The two arrays differ in length and so in type, which a conditional expression cannot
        // choose between; copied into vectors they share one. The loop keeps the chosen temporary
        // alive until it ends.
        for (const LebCase& c : isSigned ? std::vector<LebCase>(std::begin(kSignedCases), std::end(kSignedCases))
                                         : std::vector<LebCase>(std::begin(kUnsignedCases), std::end(kUnsignedCases))) {
            for (unsigned offset = 0; offset < 8; ++offset) {
                // The value is printed as signed in both halves, so UINT64_MAX appears in a
                // failure message as -1.
                SCOPED_TRACE(testing::Message() << (isSigned ? "signed " : "unsigned ") << AsSigned(c.value)
                                                << " at bit " << offset);
                Bits expected;
                expected.Add(0x5A, offset);
                for (uint8_t byte : c.code)
                    expected.Add(byte, 8);
                expected.Add(0xA5, 8);
                unsigned result = 0;
                std::vector<uint8_t> bytes = Written(
                    offset,
                    [&](ZVbufferStream& s) {
                        return isSigned ? ZVSetSignedLeb128(&s, AsSigned(c.value)) : ZVSetLeb128(&s, c.value);
                    },
                    result);
                EXPECT_EQ(result, 8 * c.code.size());
                EXPECT_EQ(bytes, expected.Bytes(expected.bits.size()));

                ExactBuffer block(bytes);
                ZVbufferStream reader(block.data(), block.size());
                if (offset > 0)
                    reader.GetBits(static_cast<uint8_t>(offset));
                if (isSigned) {
                    int64_t back = 7;
                    EXPECT_EQ(ZVGetSignedLeb128(&reader, &back), 8 * c.code.size());
                    EXPECT_EQ(back, AsSigned(c.value));
                } else {
                    uint64_t back = 7;
                    EXPECT_EQ(ZVGetLeb128(&reader, &back), 8 * c.code.size());
                    EXPECT_EQ(back, c.value);
                }
                EXPECT_EQ(reader.GetBits(8), 0xA5u);  // just after the code
            }
        }
    }
}

// The rules group by group over a bit sequence that ends at `end`: the length in
// bits (0 for no code), the value, and the position after (the end for a cut code;
// after 10 groups for one too long or with bits no 64-bit value has).
struct LebModel {
    unsigned length;
    uint64_t value;
};

// Unlike ModelRead this moves `position` on failure too. Signed BF 7F: the first group gives 63,
// the second adds 127 * 128 for 16319 with its top bit set, and filling the ones from bit 14 up
// gives 16319 - 16384 = -65.
LebModel ModelLeb128(const std::vector<bool>& bits, size_t end, size_t& position, bool isSigned)
{
    uint64_t value = 0;
    unsigned groups = 0;
    bool signBit = false;
    for (;;) {
        // `position` never passes `end`, so the difference cannot wrap. Fewer than 8 bits cannot
        // hold a group, and this also covers a call made at the end itself.
        if (end - position < 8) {
            position = end;
            return LebModel{0, 0};
        }
        unsigned group = 0;
        for (int i = 0; i < 8; ++i)
            group = group << 1 | (bits[position++] ? 1u : 0u);
        for (unsigned b = 0; b < 7; ++b) {
            const unsigned weight = 7 * groups + b;
            const bool set = ((group >> b) & 1) != 0;
            if (weight < 64 && set)
                value |= uint64_t{1} << weight;
            // Only the tenth group gets here, with its bits 1 to 6. They must be 0 for an unsigned
            // value and copies of bit 63 for a signed one, so a signed 0x7F passes while 0x01 and
            // 0x40 do not.
            if (weight >= 64 && set != (isSigned && signBit))
                return LebModel{0, 0};  // a bit no 64-bit value has
            // Bit 63 is bit 0 of the tenth group, so the sign is known before the loop checks the
            // six bits above it. Going through the bits from high to low would compare them with
            // the sign of the group before.
            if (weight == 63)
                signBit = set;
        }
        // True for the first nine groups, whose top bit is the sign if the code ends there. The
        // tenth is left out because its sign was already taken from bit 63.
        if (7 * groups + 6 < 63)
            signBit = ((group >> 6) & 1) != 0;
        ++groups;
        if ((group & 0x80) == 0)
            break;
        if (groups == 10)
            return LebModel{0, 0};
    }
    // Fills the bits above the last group with the sign. After ten groups there is nothing left to
    // fill, and a shift by 70 would be undefined.
    if (isSigned && signBit && 7 * groups < 64)
        value |= ~uint64_t{0} << (7 * groups);
    return LebModel{8 * groups, value};
}

TEST(ZVleb128, RandomCodesMatchTheModelAtEveryOffsetAndCut)
{
    std::mt19937_64 random(20270102);
    for (int round = 0; round < 60; ++round) {
        const bool isSigned = round % 2 == 1;
        Bits bits;
        bits.Add(random(), static_cast<unsigned>(random() % 8));
        while (bits.bits.size() < 480) {
            const unsigned kind = random() % 10;
            if (kind < 7) {
                const uint64_t value = random() >> (random() % 64);
                // Inverting turns a small number into a small negative one, 1 into -2, so negative
                // values come in all code lengths too.
                const uint64_t v = isSigned && random() % 2 ? ~value : value;
                uint8_t buffer[16];
                ZVbufferStream writer(buffer, sizeof buffer);
                // The writer only supplies input here. What the reader must return comes from the
                // model, so this check does not rest on the writer being right.
                const unsigned length = isSigned ? ZVSetSignedLeb128(&writer, AsSigned(v)) : ZVSetLeb128(&writer, v);
                writer.Flush();
                for (unsigned i = 0; i < length / 8; ++i)
                    bits.Add(buffer[i], 8);
            } else if (kind < 8) {
                // Ten groups: the 10th in range or not, or continued (too long).
                for (int i = 0; i < 9; ++i)
                    bits.Add(0x80 | random(), 8);
                // 0x00 is valid for both kinds, 0x01 only unsigned and 0x7F only signed. 0x80 has
                // acceptable value bits but announces an eleventh group.
                const uint8_t tenth[] = {0x00, 0x01, 0x02, 0x03, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0xFF};
                bits.Add(tenth[random() % 10], 8);
            } else {
                bits.Add(random(), 1 + random() % 12);  // anything
            }
        }
        // The longest code is 80 bits, so cuts in the last 100 can fall at any point of one. At
        // least 480 bits are there, so the subtraction cannot wrap.
        for (size_t end = bits.bits.size() - 100; end <= bits.bits.size(); end += 1 + random() % 5) {
            const size_t byteEnd = (end + 7) / 8 * 8;
            std::vector<bool> model(bits.bits.begin(), bits.bits.begin() + static_cast<std::ptrdiff_t>(end));
            model.resize(byteEnd, false);
            ExactBuffer block(bits.Bytes(end));
            ZVbufferStream stream(block.data(), block.size());
            size_t position = 0;
            while (position < byteEnd) {
                SCOPED_TRACE(testing::Message() << "round " << round << " end " << end << " at " << position);
                // The model moves `position` before the stream reads, so from here on it is the
                // place where the stream must arrive.
                const LebModel expected = ModelLeb128(model, byteEnd, position, isSigned);
                if (isSigned) {
                    int64_t value = 7;
                    ASSERT_EQ(ZVGetSignedLeb128(&stream, &value), expected.length);
                    ASSERT_EQ(value, AsSigned(expected.value));
                } else {
                    uint64_t value = 7;
                    ASSERT_EQ(ZVGetLeb128(&stream, &value), expected.length);
                    ASSERT_EQ(value, expected.value);
                }
                ASSERT_EQ(stream.GetBitPosition(), position);
                ASSERT_FALSE(stream.IsPastEnd());
                // A cut code has already gone to the end, so only a refused run of ten groups
                // leaves data behind it. The extra bit shifts the next read to another offset
                // within the byte.
                if (expected.length == 0 && position < byteEnd) {  // resynchronise by one bit
                    stream.SkipBits(1);
                    ++position;
                }
            }
        }
    }
}

TEST(ZVleb128, ACutCodeMovesToTheEndOfTheData)
{
    // The code 80 80 01 (16384) cut after each of its first 23 bits, behind a
    // prefix of 0 to 7 bits: no code, the position at the end of the data.
    for (unsigned prefix = 0; prefix < 8; ++prefix) {
        for (unsigned kept = 0; kept < 24; ++kept) {
            // With a prefix of 3, for example, only 5, 13 and 21 bits of the code are tried.
            // Prefix 0 with 0 bits gives empty data.
            if ((prefix + kept) % 8 != 0)
                continue;  // the data end on a byte boundary
            SCOPED_TRACE(testing::Message() << prefix << " bits, then " << kept << " bits of the code");
            Bits bits;
            bits.Add(0x7F, prefix);
            bits.Add(0x808001, 24);
            ExactBuffer block(bits.Bytes(prefix + kept));
            ZVbufferStream stream(block.data(), block.size());
            stream.GetBits(static_cast<uint8_t>(prefix == 0 ? 0 : prefix));
            uint64_t value = 7;
            EXPECT_EQ(ZVGetLeb128(&stream, &value), 0u);
            EXPECT_EQ(value, 0u);
            EXPECT_EQ(stream.GetBitPosition(), prefix + kept);
            // Standing exactly at the end leaves no bits but does not count as past it.
            EXPECT_EQ(stream.GetBitsLeft(), 0u);
            EXPECT_FALSE(stream.IsPastEnd());
        }
    }
}

// Nine bytes of 0xFF set the bits 0 to 62 and ask for more, so the tenth alone decides. Signed
// 0x7F is accepted and gives -1, although 7F by itself would do: a code need not be the shortest.
TEST(ZVleb128, CodesNoSixtyFourBitValueHas)
{
    const struct {
        bool isSigned;
        uint8_t tenth;
        bool valid;
    } cases[] = {
        {false, 0x00, true}, {false, 0x01, true}, {false, 0x02, false}, {false, 0x7F, false}, {false, 0x80, false},
        {true, 0x00, true},  {true, 0x7F, true},  {true, 0x01, false},  {true, 0x40, false},  {true, 0xFF, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isSigned ? "signed" : "unsigned") << " 10th group " << int(c.tenth));
        std::vector<uint8_t> bytes(9, 0xFF);
        bytes.push_back(c.tenth);
        // Two more bytes follow, so a refusal cannot come from running out of data, and bit 80 is
        // not the end.
        bytes.insert(bytes.end(), {0x00, 0x00});
        ExactBuffer block(bytes);
        ZVbufferStream stream(block.data(), block.size());
        uint64_t value = 7;
        int64_t signedValue = 7;
        const unsigned length = c.isSigned ? ZVGetSignedLeb128(&stream, &signedValue) : ZVGetLeb128(&stream, &value);
        EXPECT_EQ(length, c.valid ? 80u : 0u);
        if (!c.valid) {
            EXPECT_EQ(c.isSigned ? static_cast<uint64_t>(signedValue) : value, 0u);
        }
        EXPECT_EQ(stream.GetBitPosition(), 80u);  // after the 10 groups read
    }
}

TEST(ZVleb128, NothingIsReadAtOrPastTheEnd)
{
    ExactBuffer block{0x05};
    ZVbufferStream stream(block.data(), block.size());
    uint64_t value = 7;
    EXPECT_EQ(ZVGetLeb128(&stream, &value), 8u);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(ZVGetLeb128(&stream, &value), 0u);  // at the end
    EXPECT_EQ(value, 0u);
    stream.GetBits(16);  // past the end: a zero group must not be made up
    int64_t signedValue = 7;
    const uint64_t before = stream.GetBitPosition();
    EXPECT_EQ(ZVGetSignedLeb128(&stream, &signedValue), 0u);
    EXPECT_EQ(signedValue, 0);
    // Past the end a failed read leaves the position alone; it is not pulled back to the end of
    // the data.
    EXPECT_EQ(stream.GetBitPosition(), before);
    stream.GetBits(64);
    stream.GetBits(64);  // far past: the counter reads negative
    EXPECT_EQ(ZVGetLeb128(&stream, &value), 0u);
}

}  // namespace
