// ZVbitReader and ZVbitWriter against the stream driven by its own calls only:
// stretches of reader (or writer) calls interleaved with stretches of the stream's
// own calls on random buffers, every value compared, and at every hand-back every
// member of the stream and every byte of the buffer. Widths 1 to 64 at every
// offset, reads and writes past the end, and classes that override the reads.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exact_buffer.h"

namespace {

// The protected members of any ZVbufferStream, read through pointers to members
// named in a derived class's scope.
struct Members : ZVbufferStream {
    static int8_t ZVbufferStream::*counter() { return &Members::m_bitCounter; }
    static uint64_t ZVbufferStream::*cache() { return &Members::m_bitCache; }
    static uint8_t* ZVbufferStream::*buffer() { return &Members::m_buffer; }
    static uint64_t ZVbufferStream::*size() { return &Members::m_totalSize; }
    static uint64_t ZVbufferStream::*position() { return &Members::m_bytePosition; }
    static int32_t ZVobject::*refCount() { return &Members::m_refCount; }
};

std::string describe(ZVbufferStream& s)
{
    return "counter " + std::to_string(s.*Members::counter()) + " cache " + std::to_string(s.*Members::cache()) +
           " position " + std::to_string(s.*Members::position()) + " size " + std::to_string(s.*Members::size()) +
           " refs " + std::to_string(s.*Members::refCount());
}

// Every member alike, the buffer pointers each over its own copy of the same bytes.
void expectSameState(ZVbufferStream& borrowed, ExactBuffer& borrowedBytes, ZVbufferStream& own,
                     ExactBuffer& ownBytes, const std::string& where)
{
    EXPECT_EQ(borrowed.*Members::buffer(), borrowedBytes.data()) << where;
    EXPECT_EQ(own.*Members::buffer(), ownBytes.data()) << where;
    EXPECT_EQ(describe(borrowed), describe(own)) << where;
    const std::vector<uint8_t> got = borrowedBytes.bytes(), expected = ownBytes.bytes();
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << " is " << int(got[i]) << ", the stream's own calls give "
                          << int(expected[i]) << "; " << where;
            break;
        }
    }
}

std::vector<uint8_t> randomBytes(std::mt19937_64& random, size_t size)
{
    std::vector<uint8_t> bytes(size);
    // Runs of zeros now and then, so that long Exp-Golomb codes and zero windows occur.
    const bool sparse = random() % 4 == 0;
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(sparse && random() % 3 != 0 ? 0 : random());
    return bytes;
}

// A width: mostly 1 to 64, now and then 0 or above 64 (outside the design).
uint8_t randomWidth(std::mt19937_64& random)
{
    const unsigned pick = static_cast<unsigned>(random() % 100);
    if (pick == 0)
        return 0;
    if (pick == 1)
        return static_cast<uint8_t>(65 + random() % 8);
    if (pick < 40)
        return static_cast<uint8_t>(1 + random() % 64);
    return static_cast<uint8_t>(1 + random() % 24);
}

uint64_t randomSkip(std::mt19937_64& random)
{
    const unsigned pick = static_cast<unsigned>(random() % 20);
    if (pick == 0)
        return uint64_t{1} << (32 + random() % 8);
    return random() % (pick < 10 ? 16 : 300);
}

// One stretch of reads: through a ZVbitReader on `borrowed`, and the same calls on
// `own` itself.
void readerStretch(std::mt19937_64& random, ZVbufferStream& borrowed, ZVbufferStream& own, unsigned calls, bool byDestructor,
                   std::string& where)
{
    ZVbitReader reader(borrowed);
    for (unsigned i = 0; i < calls; ++i) {
        const unsigned op = static_cast<unsigned>(random() % 22);
        if (op < 11) {
            const uint8_t n = randomWidth(random);
            where += " G" + std::to_string(n);
            ASSERT_EQ(reader.GetBits(n), own.GetBits(n)) << where;
        } else if (op < 14) {
            const uint8_t n = randomWidth(random);
            where += " S" + std::to_string(n);
            ASSERT_EQ(reader.ShowBits(n), own.ShowBits(n)) << where;
        } else if (op < 16) {
            uint32_t got = 7, expected = 9;
            where += " E";
            ASSERT_EQ(reader.GetExpGolomb(&got), ZVGetExpGolomb(&own, &expected)) << where;
            ASSERT_EQ(got, expected) << where;
        } else if (op < 17) {
            int32_t got = 7, expected = 9;
            where += " e";
            ASSERT_EQ(reader.GetSignedExpGolomb(&got), ZVGetSignedExpGolomb(&own, &expected)) << where;
            ASSERT_EQ(got, expected) << where;
        } else if (op < 19) {
            uint8_t got = 3, expected = 4;
            if ((random() & 1) != 0) {
                const uint8_t width = static_cast<uint8_t>(random() % 12);
                where += " P" + std::to_string(width);
                ASSERT_EQ(reader.GetParam(width, &got), own.GetParam(width, &expected)) << where;
            } else {
                where += " D";
                ASSERT_EQ(reader.DecodeSize(&got), own.DecodeSize(&expected)) << where;
            }
            ASSERT_EQ(got, expected) << where;
        } else if (op < 20) {
            const uint64_t n = randomSkip(random);
            where += " K" + std::to_string(n);
            reader.SkipBits(n);
            own.SkipBits(n);
        } else {
            where += " Q";
            ASSERT_EQ(reader.GetBitPosition(), own.GetBitPosition()) << where;
            ASSERT_EQ(reader.GetBitsLeft(), own.GetBitsLeft()) << where;
            ASSERT_EQ(reader.IsPastEnd(), own.IsPastEnd()) << where;
        }
    }
    if (!byDestructor) {
        reader.Finish();
        reader.Finish();  // harmless twice
    }
}

// One stretch of the stream's own read calls, on both streams.
void streamReadStretch(std::mt19937_64& random, ZVbufferStream& a, ZVbufferStream& b, unsigned calls,
                       std::string& where)
{
    for (unsigned i = 0; i < calls; ++i) {
        const unsigned op = static_cast<unsigned>(random() % 8);
        const uint8_t n = randomWidth(random);
        uint64_t x = 1, y = 2;
        uint8_t cx = 3, cy = 4;
        switch (op) {
        case 0:
        case 1:
            where += " g" + std::to_string(n);
            ASSERT_EQ(a.GetBits(n), b.GetBits(n)) << where;
            break;
        case 2:
            where += " g2_" + std::to_string(n);
            ASSERT_EQ(a.GetBits(n, &x), b.GetBits(n, &y)) << where;
            ASSERT_EQ(x, y) << where;
            break;
        case 3:
            where += " s2_" + std::to_string(n);
            ASSERT_EQ(a.ShowBits(n, &x), b.ShowBits(n, &y)) << where;
            ASSERT_EQ(x, y) << where;
            break;
        case 4: {
            const uint8_t width = static_cast<uint8_t>(random() % 12);
            where += " p" + std::to_string(width);
            ASSERT_EQ(a.GetParam(width, &cx), b.GetParam(width, &cy)) << where;
            ASSERT_EQ(cx, cy) << where;
            break;
        }
        case 5:
            where += " d";
            ASSERT_EQ(a.DecodeSize(&cx), b.DecodeSize(&cy)) << where;
            ASSERT_EQ(cx, cy) << where;
            break;
        case 6:
            where += " a";
            a.AlignBytes();
            b.AlignBytes();
            break;
        default:
            where += " s" + std::to_string(n);
            ASSERT_EQ(a.ShowBits(n), b.ShowBits(n)) << where;
            break;
        }
    }
}


// Runs of stretches on one random buffer: reader stretches (handed back by Finish or
// by the destructor) and stretches of the stream's own calls on the borrowed
// stream, the other stream getting the same calls throughout; the state compared
// at every hand-back. `Borrowed` is the borrowed stream's class.
template <class Borrowed>
void readsOnOneBuffer(std::mt19937_64& random, size_t size)
{
    const std::vector<uint8_t> bytes = randomBytes(random, size);
    ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
    Borrowed borrowed(borrowedBytes.data(), size);
    ZVbufferStream own(ownBytes.data(), size);
    std::string where = "size " + std::to_string(size) + ":";
    // Enough calls to run past the end, and on past it.
    for (unsigned stretch = 0; stretch < 14; ++stretch) {
        const unsigned calls = static_cast<unsigned>(random() % 24);
        if (stretch % 2 == 0 || random() % 3 == 0) {
            where += " [reader";
            readerStretch(random, borrowed, own, calls, random() % 2 == 0, where);
            where += "]";
        } else {
            where += " [stream";
            streamReadStretch(random, borrowed, own, calls, where);
            where += "]";
        }
        if (::testing::Test::HasFatalFailure())
            return;
        expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
        if (::testing::Test::HasFailure())
            return;
    }
}

// An overriding subclass: every one-argument read is seen by it, and the results are
// the plain stream's.
class OverridingStream : public ZVbufferStream {
public:
    using ZVbufferStream::ZVbufferStream;
    using ZVbufferStream::GetBits;
    using ZVbufferStream::ShowBits;
    uint64_t GetBits(uint8_t n) override
    {
        ++calls;
        return ZVbufferStream::GetBits(n);
    }
    uint64_t ShowBits(uint8_t n) override
    {
        ++calls;
        return ZVbufferStream::ShowBits(n);
    }
    unsigned calls = 0;
};

TEST(ZVbitReader, MatchesTheStreamOnRandomBuffersAndHandsBackEveryMember)
{
    std::mt19937_64 random(0xB17EADE5u);
    for (unsigned round = 0; round < 1500 && !HasFailure(); ++round) {
        const size_t size = round % 10 == 0 ? random() % 9 : random() % 300;
        readsOnOneBuffer<ZVbufferStream>(random, size);
    }
}

TEST(ZVbitReader, ServesAnOverridingClassThroughItsVirtualCalls)
{
    std::mt19937_64 random(0x0FE77u);
    for (unsigned round = 0; round < 300 && !HasFailure(); ++round)
        readsOnOneBuffer<OverridingStream>(random, random() % 200);

    // Each read of the reader is one virtual call on the object, at once.
    const std::vector<uint8_t> bytes = randomBytes(random, 64);
    ExactBuffer buffer(bytes);
    OverridingStream stream(buffer.data(), bytes.size());
    ZVbitReader reader(stream);
    for (unsigned i = 1; i <= 20; ++i) {
        reader.GetBits(static_cast<uint8_t>(i));
        EXPECT_EQ(stream.calls, 2 * i - 1);
        reader.ShowBits(3);
        EXPECT_EQ(stream.calls, 2 * i);
    }
}

// Widths 1 to 64 from every bit offset of a buffer, the reader made fresh at each
// offset (so every take and hand-back state is met), through and past the end.
TEST(ZVbitReader, EveryWidthAtEveryOffset)
{
    std::mt19937_64 random(0x5EEDu);
    for (size_t size : {size_t{0}, size_t{3}, size_t{9}, size_t{24}}) {
        const std::vector<uint8_t> bytes = randomBytes(random, size);
        for (uint64_t offset = 0; offset <= 8 * size + 8; ++offset) {
            for (unsigned n = 1; n <= 64; ++n) {
                ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
                ZVbufferStream borrowed(borrowedBytes.data(), size), own(ownBytes.data(), size);
                // The offset reached by the stream's own reads, then two reads of n:
                // one by the reader at once, one after a reader read of 5.
                for (uint64_t left = offset; left > 0; left -= left < 40 ? left : 40) {
                    const uint8_t step = static_cast<uint8_t>(left < 40 ? left : 40);
                    borrowed.GetBits(step);
                    own.GetBits(step);
                }
                const std::string where = "size " + std::to_string(size) + " offset " + std::to_string(offset) +
                                          " width " + std::to_string(n);
                {
                    ZVbitReader reader(borrowed);
                    ASSERT_EQ(reader.GetBits(static_cast<uint8_t>(n)), own.GetBits(static_cast<uint8_t>(n))) << where;
                    ASSERT_EQ(reader.ShowBits(static_cast<uint8_t>(n)), own.ShowBits(static_cast<uint8_t>(n))) << where;
                }
                expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
                {
                    ZVbitReader reader(borrowed);
                    ASSERT_EQ(reader.GetBits(5), own.GetBits(5)) << where;
                    ASSERT_EQ(reader.GetBits(static_cast<uint8_t>(n)), own.GetBits(static_cast<uint8_t>(n))) << where;
                }
                expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A reader made and handed back without a call leaves the stream as it was, in any
// state, fresh and past the end included; a call after Finish goes to the stream.
TEST(ZVbitReader, NoCallChangesNothingAndCallsAfterFinishGoToTheStream)
{
    const std::vector<uint8_t> bytes = {0xA5, 0x5A, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    for (unsigned consumed : {0u, 1u, 8u, 13u, 64u, 95u, 96u, 97u, 150u}) {
        ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
        ZVbufferStream borrowed(borrowedBytes.data(), bytes.size()), own(ownBytes.data(), bytes.size());
        for (unsigned left = consumed; left > 0; left -= left < 30 ? left : 30) {
            borrowed.GetBits(static_cast<uint8_t>(left < 30 ? left : 30));
            own.GetBits(static_cast<uint8_t>(left < 30 ? left : 30));
        }
        const std::string where = "after " + std::to_string(consumed) + " bits";
        { ZVbitReader idle(borrowed); }
        expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
        ZVbitReader reader(borrowed);
        EXPECT_EQ(reader.GetBits(3), own.GetBits(3)) << where;
        reader.Finish();
        EXPECT_EQ(borrowed.GetBits(4), own.GetBits(4)) << where;  // the host's own call
        EXPECT_EQ(reader.GetBits(6), own.GetBits(6)) << where;    // goes to the stream
        expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
    }
}

// A byte the host changed before the reader took the stream: once loaded, the
// stream keeps the old bits in its cache and the reader gives those; not yet loaded,
// both read the new one. Byte offsets from the first byte of the data.
TEST(ZVbitReader, BytesChangedBeforeTheTakeReadAsTheStreamReadsThem)
{
    std::mt19937_64 random(0xC4A6u);
    const std::vector<uint8_t> bytes = randomBytes(random, 40);
    struct Case {
        unsigned consumed;  // bits the stream reads first (loading bytes up to 8 past their byte)
        size_t changed;     // the byte changed afterwards
    };
    for (const Case& c : {Case{3, 0}, Case{3, 7}, Case{3, 8}, Case{17, 2}, Case{17, 9}, Case{64, 8},
                          Case{64, 15}, Case{69, 16}, Case{100, 13}, Case{100, 20}}) {
        ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
        ZVbufferStream borrowed(borrowedBytes.data(), bytes.size()), own(ownBytes.data(), bytes.size());
        for (unsigned left = c.consumed; left > 0; left -= left < 30 ? left : 30) {
            borrowed.GetBits(static_cast<uint8_t>(left < 30 ? left : 30));
            own.GetBits(static_cast<uint8_t>(left < 30 ? left : 30));
        }
        borrowedBytes.data()[c.changed] ^= 0xFF;
        ownBytes.data()[c.changed] ^= 0xFF;
        const std::string where = "after " + std::to_string(c.consumed) + " bits, byte " + std::to_string(c.changed);
        {
            ZVbitReader reader(borrowed);
            ASSERT_EQ(reader.ShowBits(40), own.ShowBits(40)) << where;
            for (unsigned i = 0; i < 12; ++i)
                ASSERT_EQ(reader.GetBits(13), own.GetBits(13)) << where << ", read " << i;
        }
        expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
    }
}

// ---- The writer ----------------------------------------------------------------

class OverridingWriteStream : public ZVbufferStream {
public:
    using ZVbufferStream::ZVbufferStream;
    uint8_t SetBits(uint8_t n, uint32_t value) override
    {
        ++calls;
        return ZVbufferStream::SetBits(n, value);
    }
    void Flush() override
    {
        ++calls;
        ZVbufferStream::Flush();
    }
    unsigned calls = 0;
};

uint8_t randomWriteWidth(std::mt19937_64& random)
{
    const unsigned pick = static_cast<unsigned>(random() % 100);
    if (pick == 0)
        return 0;
    if (pick < 4)
        return static_cast<uint8_t>(33 + random() % 25);  // 33 to 57
    if (pick < 40)
        return static_cast<uint8_t>(1 + random() % 32);
    return static_cast<uint8_t>(1 + random() % 12);
}

template <class Borrowed>
void writesOnOneBuffer(std::mt19937_64& random, size_t size)
{
    const std::vector<uint8_t> bytes = randomBytes(random, size);  // what the buffer held before
    ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
    Borrowed borrowed(borrowedBytes.data(), size);
    ZVbufferStream own(ownBytes.data(), size);
    std::string where = "size " + std::to_string(size) + ":";
    for (unsigned stretch = 0; stretch < 12; ++stretch) {
        const unsigned calls = static_cast<unsigned>(random() % 40);
        const bool byWriter = stretch % 2 == 0 || random() % 3 == 0;
        where += byWriter ? " [writer" : " [stream";
        {
            ZVbitWriter writer(borrowed);
            if (!byWriter)
                writer.Finish();  // the host uses the stream itself from here on
            for (unsigned i = 0; i < calls; ++i) {
                const unsigned op = static_cast<unsigned>(random() % 40);
                const uint8_t n = randomWriteWidth(random);
                const uint64_t value = random();
                if (op == 0) {
                    where += " F";
                    if (byWriter)
                        writer.Flush();
                    else
                        borrowed.Flush();
                    own.Flush();
                } else if (op == 1) {
                    where += " P";
                    ASSERT_EQ(byWriter ? writer.PadToByte() : borrowed.PadToByte(), own.PadToByte()) << where;
                } else if (op == 2) {
                    const uint8_t wide = static_cast<uint8_t>(random() % 66);
                    where += " W" + std::to_string(wide);
                    ASSERT_EQ(byWriter ? writer.SetBits64(wide, value) : borrowed.SetBits64(wide, value),
                              own.SetBits64(wide, value))
                        << where;
                } else if (op == 3) {
                    where += " Q";
                    ASSERT_EQ(byWriter ? writer.GetBitsWritten() : borrowed.GetBitsWritten(), own.GetBitsWritten())
                        << where;
                } else {
                    where += " " + std::to_string(n);
                    const uint32_t field = static_cast<uint32_t>(value);
                    ASSERT_EQ(byWriter ? writer.SetBits(n, field) : borrowed.SetBits(n, field), own.SetBits(n, field))
                        << where;
                }
            }
            if (random() % 2 == 0) {
                writer.Finish();
                writer.Finish();
            }
        }
        where += "]";
        expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(ZVbitWriter, MatchesTheStreamOnRandomBuffersAndHandsBackEveryMemberAndByte)
{
    std::mt19937_64 random(0xB17F00Du);
    for (unsigned round = 0; round < 1500 && !HasFailure(); ++round) {
        const size_t size = round % 10 == 0 ? random() % 9 : random() % 300;
        writesOnOneBuffer<ZVbufferStream>(random, size);
    }
}

TEST(ZVbitWriter, ServesAnOverridingClassThroughItsVirtualCalls)
{
    std::mt19937_64 random(0xC0FFEEu);
    for (unsigned round = 0; round < 300 && !HasFailure(); ++round)
        writesOnOneBuffer<OverridingWriteStream>(random, random() % 200);

    std::vector<uint8_t> bytes(64, 0);
    ExactBuffer buffer(bytes);
    OverridingWriteStream stream(buffer.data(), bytes.size());
    ZVbitWriter writer(stream);
    for (unsigned i = 1; i <= 20; ++i) {
        writer.SetBits(static_cast<uint8_t>(i), i);
        EXPECT_EQ(stream.calls, i);
    }
    writer.Flush();
    EXPECT_EQ(stream.calls, 21u);
}

// Every width 1 to 57 after every number of bits written before, from a fresh
// stream, over a buffer that ends just after: the bytes stored and every member.
TEST(ZVbitWriter, EveryWidthAfterEveryOffset)
{
    std::mt19937_64 random(0xF00Du);
    for (size_t size : {size_t{0}, size_t{5}, size_t{12}, size_t{30}}) {
        const std::vector<uint8_t> bytes = randomBytes(random, size);
        for (unsigned offset = 0; offset <= 8 * size + 8; ++offset) {
            for (unsigned n = 1; n <= 57; ++n) {
                ExactBuffer borrowedBytes(bytes), ownBytes(bytes);
                ZVbufferStream borrowed(borrowedBytes.data(), size), own(ownBytes.data(), size);
                for (unsigned left = offset; left > 0; left -= left < 32 ? left : 32) {
                    const uint8_t step = static_cast<uint8_t>(left < 32 ? left : 32);
                    borrowed.SetBits(step, 0x9E3779B9u);
                    own.SetBits(step, 0x9E3779B9u);
                }
                const std::string where = "size " + std::to_string(size) + " offset " + std::to_string(offset) +
                                          " width " + std::to_string(n);
                const uint32_t value = static_cast<uint32_t>(random());
                {
                    ZVbitWriter writer(borrowed);
                    ASSERT_EQ(writer.SetBits(static_cast<uint8_t>(n), value), own.SetBits(static_cast<uint8_t>(n), value))
                        << where;
                    ASSERT_EQ(writer.SetBits(7, value), own.SetBits(7, value)) << where;
                }
                expectSameState(borrowed, borrowedBytes, own, ownBytes, where);
                {
                    ZVbitWriter writer(borrowed);
                    writer.Flush();
                    own.Flush();
                }
                expectSameState(borrowed, borrowedBytes, own, ownBytes, where + " flushed");
                if (HasFailure())
                    return;
            }
        }
    }
}

}  // namespace
