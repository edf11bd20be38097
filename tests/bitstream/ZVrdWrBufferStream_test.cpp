// ZVrdWrBufferStream: positions, admission, crossings from the leading segment,
// sign extension, in-place writes, wrap and restore, arithmetic near 2^64, and
// the word-at-a-time transfers held against a bit-by-bit model.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <utility>
#include <vector>

#include "exact_buffer.h"
#include "zv_rdwr_bit_model.h"

namespace {

// The pattern makes a refused call visible: apply stores it first, so a Get or Show that returns 0
// but still touches the out-value fails the comparison.
constexpr int64_t kUnwritten = 0x5A5A5A5A5A5A5A5A;  // out-value before each call
// As a byte position this is one byte before 0: a rewind of 1 bit from (0, 7) wraps to (kTop, 0).
constexpr uint64_t kTop = UINT64_MAX;

// Bit indices count down from 7, the most significant bit, to 0, so a position 3 bits into byte 0
// is (0, 4). The indices are held as unsigned rather than uint8_t, which a stream would print as a
// character.
struct Positions {
    uint64_t byte;
    unsigned bit;
    uint64_t leadingByte;
    unsigned leadingBit;
    bool operator==(const Positions& o) const
    {
        return byte == o.byte && bit == o.bit && leadingByte == o.leadingByte && leadingBit == o.leadingBit;
    }
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as Positions. Without it a failed EXPECT_EQ would print the raw bytes of the struct.
void PrintTo(const Positions& p, std::ostream* os)
{
    *os << "primary (" << p.byte << ", " << p.bit << ") leading (" << p.leadingByte << ", "
        << p.leadingBit << ")";
}

// Reads the positions through both overloads of GetCurrentPosition, so each position check in
// these tests also checks that the two forms agree.
Positions positionsOf(ZVrdWrBufferStream& s)
{
    uint64_t byte = 0, leadingByte = 0;
    uint8_t bit = 0, leadingBit = 0;
    s.GetCurrentPosition(&byte, &bit, &leadingByte, &leadingBit);
    // Starts at 1 rather than 0, so that a short form that wrote nothing would differ from the
    // real position (0, 7) instead of matching it by chance.
    uint64_t shortByte = 1;
    uint8_t shortBit = 1;
    s.GetCurrentPosition(&shortByte, &shortBit);
    EXPECT_EQ(shortByte, byte);  // both forms agree on the primary position
    EXPECT_EQ(shortBit, bit);
    return {byte, bit, leadingByte, leadingBit};
}

// Same name as the overload for the stream, which lets the templated runScript and the
// differential code compare either side without knowing which one they hold.
Positions positionsOf(const RdWrBitModel& m)
{
    return {m.bytePosition(), static_cast<unsigned>(m.bitIndex()), m.leadingBytePosition(),
            static_cast<unsigned>(m.leadingBitIndex())};
}

using Bytes = std::vector<uint8_t>;

// ---- Scripts: a stream, then steps with what each must give -----------------

enum class Op { Get, Show, Set, Skip, Rewind, Align, Reset };

// One call with its expected outcome. The fields that matter depend on op: runScript compares
// result for transfers and value for Get and Show, while after is checked for every step.
struct Step {
    Op op;
    // 32 bits wide because Skip and Rewind take distances up to 2^32 - 1; apply narrows it to 8
    // bits for the transfers, so a transfer step must stay at or below 255.
    uint32_t n;        // bit count of the call
    int64_t in;        // value written by Set
    int result;        // expected result of a transfer
    int64_t value;     // expected out-value of Get/Show (kUnwritten: left alone)
    Positions after;   // expected positions after the step
};

// An admitted transfer returns its own bit count, which is why n fills both the count and the
// expected result. The value is the sign-extended one: get(8, ...) over 0xAB expects -85, not 171.
Step get(uint8_t n, int64_t value, Positions after) { return {Op::Get, n, 0, n, value, after}; }
Step show(uint8_t n, int64_t value, Positions after) { return {Op::Show, n, 0, n, value, after}; }
Step set(uint8_t n, int64_t in, Positions after) { return {Op::Set, n, in, n, 0, after}; }
// A refusal is result 0, an untouched out-value and, through after, an unmoved position. For Set
// the written value is 0 and the out-value is not compared.
Step refused(Op op, uint32_t n, Positions after) { return {op, n, 0, 0, kUnwritten, after}; }
// For calls that return nothing; the zeros in result and value are placeholders that runScript
// does not look at.
Step move(Op op, uint32_t n, Positions after) { return {op, n, 0, 0, 0, after}; }

// The constructor exists so that scripts can leave out the final buffers. An empty final buffer
// means "do not check", so a script can pass {} for the primary and still have its leading segment
// compared.
struct Script {
    Script(const char* name_, Bytes primary_, bool hasLeading_, Bytes leading_, std::vector<Step> steps_,
           Bytes primaryAfter_ = {}, Bytes leadingAfter_ = {})
        : name(name_), primary(std::move(primary_)), hasLeading(hasLeading_), leading(std::move(leading_)),
          steps(std::move(steps_)), primaryAfter(std::move(primaryAfter_)),
          leadingAfter(std::move(leadingAfter_))
    {
    }
    const char* name;
    Bytes primary;
    // Kept apart from the size of leading, because a segment of length 0 and no segment at all are
    // different states: the first reports its leading position as (0, 7), the second as (0, 0).
    bool hasLeading;
    Bytes leading;
    std::vector<Step> steps;
    Bytes primaryAfter;  // checked when the script writes
    Bytes leadingAfter;
};

// Runs a step on the stream or the model (same calls on both).
template <class Stream>
void apply(Stream& s, const Step& step, int* result, int64_t* value)
{
    *result = 0;
    *value = kUnwritten;
    // Only the transfers use the narrowed count; Skip and Rewind below pass step.n whole. Result
    // and value have been preset above, so after a call that returns nothing both sides of a
    // differential step still hold comparable values.
    const uint8_t n = static_cast<uint8_t>(step.n);
    switch (step.op) {
    case Op::Get: *result = s.GetBits(n, value); break;
    case Op::Show: *result = s.ShowBits(n, value); break;
    case Op::Set: *result = s.SetBits(n, step.in); break;
    case Op::Skip: s.SkipBits(step.n); break;
    case Op::Rewind: s.Rewind(step.n); break;
    case Op::Align: s.AlignBytes(); break;
    case Op::Reset: s.Reset(); break;
    }
}

// Each script runs on the stream and on the model: the expectations are worked
// out by hand, so they hold the model to the contract as well.
template <class Stream>
void runScript(const Script& script, Stream& s, Bytes& primary, Bytes& leading)
{
    for (size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        // The trace is attached to failures raised inside positionsOf too, which would otherwise
        // not tell which script and step they belong to.
        SCOPED_TRACE(testing::Message() << script.name << ", step " << i);
        int result;
        int64_t value;
        apply(s, step, &result, &value);
        if (step.op == Op::Get || step.op == Op::Show || step.op == Op::Set) {
            EXPECT_EQ(result, step.result);
        }
        if (step.op == Op::Get || step.op == Op::Show) {
            EXPECT_EQ(value, step.value);
        }
        // Checked after every step, refused ones included: this is what proves that Show and a
        // refused transfer leave both positions where they were.
        EXPECT_EQ(positionsOf(s), step.after);
    }
    // Compared once, after the last step, so a script that writes has to state the combined effect
    // of its writes.
    if (!script.primaryAfter.empty()) {
        EXPECT_EQ(primary, script.primaryAfter) << script.name;
    }
    if (!script.leadingAfter.empty()) {
        EXPECT_EQ(leading, script.leadingAfter) << script.name;
    }
}

// The leading pointer of a script: null without a segment, never null with one
// (an empty vector may have no storage).
uint8_t* leadingPointer(const Script& script, Bytes& leading)
{
    // Static so that the address outlives the call. The length passed beside it is 0, so the
    // pointer only has to be non-null to tell an empty segment from an absent one.
    static uint8_t noBytes[1];
    if (!script.hasLeading)
        return nullptr;
    return leading.empty() ? noBytes : leading.data();
}

// Each side gets fresh copies of the script's buffers, since Set writes in place and the second
// run would otherwise start from the bytes left by the first.
void runBoth(const Script& script)
{
    {
        Bytes primary = script.primary, leading = script.leading;
        ZVrdWrBufferStream s(primary.data(), primary.size(), leadingPointer(script, leading), leading.size());
        runScript(script, s, primary, leading);
    }
    {
        Bytes primary = script.primary, leading = script.leading;
        RdWrBitModel m(primary.data(), primary.size(), leadingPointer(script, leading), leading.size());
        runScript(script, m, primary, leading);
    }
}

// Positions shorthand: primary (b, i), leading (lb, li).
Positions at(uint64_t b, unsigned i, uint64_t lb = 0, unsigned li = 0) { return {b, i, lb, li}; }

// Its hex digits are in reading order, so expected fields can be read off directly: after 4 bits,
// the next 8 give 0x23.
const Bytes k1234{0x12, 0x34, 0x56, 0x78};

// ---- Construction and lifecycle ----------------------------------------------

TEST(RdWrConstruction, InitialStatesAndWhereReadsStart)
{
    uint8_t primary[3] = {0x11, 0x22, 0x33};
    uint8_t leading[2] = {0xAB, 0xCD};
    struct Case {
        const char* name;
        uint8_t* leadingBuffer;
        uint64_t leadingLength;
        bool fourArguments;
        Positions initial;
        // The expected value is sign-extended from 8 bits, hence the int8_t cast on 0xAB, which
        // gives -85. A first byte of 0x11 shows that reading began in the primary buffer, 0xAB
        // that it began in the leading segment.
        int64_t firstByte;  // what GetBits(8) yields first
    } cases[] = {
        {"two arguments", nullptr, 0, false, at(0, 7, 0, 0), 0x11},
        {"null leading, length 5", nullptr, 5, true, at(0, 7, 0, 0), 0x11},
        {"leading of length 0", leading, 0, true, at(0, 7, 0, 7), 0x11},
        {"leading of length 2", leading, 2, true, at(0, 7, 0, 7), static_cast<int8_t>(0xAB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both constructor forms go through one pointer, because the two-argument form has to be
        // exercised itself and not imitated by a null leading segment.
        std::unique_ptr<ZVrdWrBufferStream> s(
            c.fourArguments ? new ZVrdWrBufferStream(primary, 3, c.leadingBuffer, c.leadingLength)
                            : new ZVrdWrBufferStream(primary, 3));
        EXPECT_EQ(positionsOf(*s), c.initial);
        EXPECT_EQ(s->GetTotalSize(), 3u);  // the leading segment is not counted
        int64_t value = kUnwritten;
        EXPECT_EQ(s->GetBits(8, &value), 8);
        EXPECT_EQ(value, c.firstByte);
        s->Reset();
        EXPECT_EQ(positionsOf(*s), c.initial);  // length 0: (0, 7) yet never active
        EXPECT_EQ(s->GetBits(8, &value), 8);
        EXPECT_EQ(value, c.firstByte);
    }
}

TEST(RdWrConstruction, ReleaseDeletesAndLeavesTheBuffers)
{
    ZVobject::CreateLock();
    uint8_t primary[2] = {0x12, 0x34};
    uint8_t leading[1] = {0x56};
    ZVrdWrBufferStream* s = new ZVrdWrBufferStream(primary, 2, leading, 1);
    ASSERT_NE(s, nullptr);
    // The extra reference makes the first Release return ZVresultOk with the object still alive;
    // the second drops the last one and deletes it. After that s must not be used, but the arrays
    // belong to the test and can still be read.
    s->Acquire();
    EXPECT_EQ(s->Release(), ZVresultOk);
    EXPECT_EQ(s->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(primary[0], 0x12);
    EXPECT_EQ(primary[1], 0x34);
    EXPECT_EQ(leading[0], 0x56);
    ZVobject::DeleteLock();
}

// ---- Positioning ----------------------------------------------------------------

TEST(RdWrPositioning, SkipRewindAlignResetScripts)
{
    // The contents matter little here because these scripts mostly move. The 0xA5 byte serves as a
    // leading segment in one script and as the primary buffer in another, where reading it proves
    // that the leading segment was used up.
    const Bytes eight(8, 0), four(4, 0), one(1, 0xA5);
    // A skip first uses what is left in the leading segment and carries the rest into the primary:
    // from (2, 2) in four bytes 11 bits remain, so a skip of 19 ends at leading (4, 7) and primary
    // (1, 7). Skips are not stopped by the buffer end. A rewind of 2^32 - 1 bits from (0, 7) is
    // 2^29 bytes back and 1 bit forward, which is byte 2^64 - 2^29, bit 6. Rewinding never returns
    // from the primary to a used-up leading segment.
    const Script scripts[] = {
        {"skips in the primary buffer", eight, false, {},
         {move(Op::Skip, 0, at(0, 7)), move(Op::Skip, 3, at(0, 4)), move(Op::Skip, 5, at(1, 7)),
          move(Op::Reset, 0, at(0, 7)), move(Op::Skip, 100, at(12, 3))}},
        {"skip past the leading segment's remainder", four, true, four,
         {move(Op::Skip, 21, at(0, 7, 2, 2)), move(Op::Skip, 19, at(1, 7, 4, 7))}},
        {"skip that uses the leading segment up exactly", four, true, four,
         {move(Op::Skip, 29, at(0, 7, 3, 2)), move(Op::Skip, 3, at(0, 7, 4, 7)),
          move(Op::Reset, 0, at(0, 7, 0, 7)), move(Op::Skip, 29, at(0, 7, 3, 2)),
          move(Op::Skip, 5, at(0, 5, 4, 7))}},
        {"skip of 30 from leading (1, 7)", four, true, four,
         {move(Op::Skip, 8, at(0, 7, 1, 7)), move(Op::Skip, 30, at(0, 1, 4, 7))}},
        {"rewinds in the primary buffer", eight, false, {},
         {move(Op::Skip, 20, at(2, 3)), move(Op::Rewind, 3, at(2, 6)), move(Op::Rewind, 5, at(1, 3)),
          move(Op::Rewind, 4, at(1, 7)), move(Op::Rewind, 0, at(1, 7))}},
        {"rewind below the primary start wraps and skip restores", eight, false, {},
         {move(Op::Rewind, 1, at(kTop, 0)), refused(Op::Get, 0, at(kTop, 0)),
          refused(Op::Get, 8, at(kTop, 0)), refused(Op::Show, 1, at(kTop, 0)),
          refused(Op::Set, 8, at(kTop, 0)), move(Op::Skip, 1, at(0, 7)),
          move(Op::Rewind, 0xFFFFFFFFu, at(kTop - 0x1FFFFFFF, 6)),
          move(Op::Skip, 0xFFFFFFFFu, at(0, 7)), get(8, 0, at(1, 7))}},
        {"rewind in a used-up leading segment moves the primary", eight, true, one,
         {move(Op::Skip, 8, at(0, 7, 1, 7)), move(Op::Rewind, 8, at(kTop, 7, 1, 7)),
          move(Op::Skip, 8, at(0, 7, 1, 7))}},
        {"rewind below the leading start uses it up", k1234, true, four,
         {move(Op::Skip, 20, at(0, 7, 2, 3)), move(Op::Rewind, 12, at(0, 7, 1, 7)),
          move(Op::Rewind, 9, at(0, 7, kTop, 0)), get(8, 0x12, at(1, 7, kTop, 0)),
          move(Op::Reset, 0, at(0, 7, 0, 7)), get(8, 0, at(0, 7, 1, 7))}},
        {"align", eight, false, {},
         {move(Op::Align, 0, at(0, 7)), move(Op::Skip, 1, at(0, 6)), move(Op::Align, 0, at(1, 7)),
          move(Op::Skip, 7, at(1, 0)), move(Op::Align, 0, at(2, 7)), move(Op::Skip, 62, at(9, 1)),
          move(Op::Align, 0, at(10, 7))}},
        {"align in the leading segment's last byte uses it up", one, true, Bytes{0, 0},
         {move(Op::Skip, 3, at(0, 7, 0, 4)), move(Op::Align, 0, at(0, 7, 1, 7)),
          move(Op::Skip, 3, at(0, 7, 1, 4)), move(Op::Align, 0, at(0, 7, 2, 7)),
          move(Op::Align, 0, at(0, 7, 2, 7)), get(8, static_cast<int8_t>(0xA5), at(1, 7, 2, 7))}},
        {"primary stays (0, 7) while the leading segment is active", eight, true, eight,
         {move(Op::Skip, 63, at(0, 7, 7, 0)), move(Op::Rewind, 40, at(0, 7, 2, 0)),
          move(Op::Align, 0, at(0, 7, 3, 7))}},
        {"reset without a leading segment keeps its members", eight, false, {},
         {move(Op::Skip, 9, at(1, 6)), move(Op::Reset, 0, at(0, 7, 0, 0))}},
    };
    for (const Script& script : scripts)
        runBoth(script);
}

// ---- Transfers --------------------------------------------------------------------

TEST(RdWrTransfer, ReadScripts)
{
    const int64_t m1 = -1;
    // Expected values follow two's complement at the field width: 12 bits across 0xCD and 0x12 are
    // 0xCD1, or 3281 - 4096 = -815. Admission looks at the primary buffer even when the leading
    // segment holds the whole field: with one primary byte, 16 bits are refused since 16 / 8 = 2,
    // while 15 bits pass since 15 / 8 = 1. A zero-bit read is refused too once the position is at
    // the primary end.
    const Script scripts[] = {
        {"fields across bytes, then the end", k1234, false, {},
         {get(4, 1, at(0, 3)), get(8, 0x23, at(1, 3)), get(12, 0x456, at(3, 7)), get(8, 0x78, at(4, 7)),
          refused(Op::Get, 1, at(4, 7)), refused(Op::Get, 0, at(4, 7)), refused(Op::Show, 0, at(4, 7))}},
        {"counts above 64 are refused", k1234, true, Bytes{0xAB},
         {refused(Op::Get, 65, at(0, 7, 0, 7)), refused(Op::Show, 65, at(0, 7, 0, 7)),
          refused(Op::Set, 65, at(0, 7, 0, 7)), refused(Op::Get, 255, at(0, 7, 0, 7)),
          move(Op::Skip, 8, at(0, 7, 1, 7)), refused(Op::Get, 65, at(0, 7, 1, 7)),
          refused(Op::Set, 200, at(0, 7, 1, 7))},
         k1234, Bytes{0xAB}},
        {"64 bits over eight bytes", Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false, {},
         {show(64, 0x0102030405060708, at(0, 7)), get(64, 0x0102030405060708, at(8, 7))}},
        {"64 bits over nine bytes at every offset", Bytes{0x81, 0, 0, 0, 0, 0, 0, 0, 0x7F}, false, {},
         {move(Op::Skip, 1, at(0, 6)), get(64, int64_t{1} << 57, at(8, 6)), move(Op::Rewind, 64, at(0, 6)),
          move(Op::Skip, 6, at(0, 0)), get(64, static_cast<int64_t>(0x800000000000003Full), at(8, 0))}},
        {"sign of 0xF0", Bytes{0xF0}, false, {}, {get(4, m1, at(0, 3))}},
        {"sign of 0x8B", Bytes{0x8B}, false, {}, {get(1, m1, at(0, 6)), get(3, 0, at(0, 3))}},
        {"sign of 0x4B", Bytes{0x4B}, false, {}, {get(1, 0, at(0, 6)), get(3, -4, at(0, 3))}},
        {"63 ones", Bytes(9, 0xFF), false, {}, {get(63, m1, at(7, 0))}},
        {"63 bits, first zero", Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, {},
         {get(63, (int64_t{1} << 62) - 1, at(7, 0))}},
        {"zero bits", Bytes{0xFF}, false, {},
         {get(0, 0, at(0, 7)), show(0, 0, at(0, 7)), get(8, m1, at(1, 7)), refused(Op::Get, 0, at(1, 7))}},
        {"crossing from the leading segment", k1234, true, Bytes{0xAB, 0xCD},
         {get(8, -85, at(0, 7, 1, 7)), get(12, -815, at(0, 3, 2, 7)), get(12, 0x234, at(2, 7, 2, 7))}},
        {"a field taking exactly the leading segment", k1234, true, Bytes{0xAB, 0xCD},
         {get(16, static_cast<int16_t>(0xABCD), at(0, 7, 2, 7)), get(8, 0x12, at(1, 7, 2, 7))}},
        {"show across the crossing moves nothing", k1234, true, Bytes{0xAB, 0xCD},
         {get(8, -85, at(0, 7, 1, 7)), show(12, -815, at(0, 7, 1, 7)), show(32, static_cast<int64_t>(0xCD123456) - (int64_t{1} << 32), at(0, 7, 1, 7)),
          get(12, -815, at(0, 3, 2, 7))}},
        {"a crossing from mid-byte leaves the leading position (length, 7)", k1234, true, Bytes{0xAB, 0xCD},
         {move(Op::Skip, 3, at(0, 7, 0, 4)), get(17, 0xBCD1, at(0, 3, 2, 7))}},
        {"the primary buffer must hold n / 8 bytes", Bytes{0x00}, true, Bytes{0xAB, 0xCD, 0xEF},
         {refused(Op::Get, 16, at(0, 7, 0, 7)), refused(Op::Show, 16, at(0, 7, 0, 7)),
          refused(Op::Set, 16, at(0, 7, 0, 7)), get(15, 0x55E6 - 0x8000, at(0, 7, 1, 0)),
          move(Op::Reset, 0, at(0, 7, 0, 7)), get(8, -85, at(0, 7, 1, 7))},
         Bytes{0x00}, Bytes{0xAB, 0xCD, 0xEF}},
        {"an empty primary buffer refuses everything", Bytes{}, true, Bytes{0xAB},
         {refused(Op::Get, 8, at(0, 7, 0, 7)), refused(Op::Get, 0, at(0, 7, 0, 7)),
          refused(Op::Show, 1, at(0, 7, 0, 7)), refused(Op::Set, 1, at(0, 7, 0, 7))},
         {}, Bytes{0xAB}},
        {"an empty primary buffer without leading segment", Bytes{}, false, {},
         {refused(Op::Get, 0, at(0, 7)), refused(Op::Show, 1, at(0, 7)), refused(Op::Set, 1, at(0, 7))}},
        {"16 of 16 bits, not 17 or 24", Bytes{0x12, 0x34}, false, {},
         {refused(Op::Get, 17, at(0, 7)), refused(Op::Get, 24, at(0, 7)), show(16, 0x1234, at(0, 7)),
          get(16, 0x1234, at(2, 7))}},
        {"the last bit alone", Bytes{0x12, 0x35}, false, {},
         {move(Op::Skip, 15, at(1, 0)), refused(Op::Get, 15, at(1, 0)), refused(Op::Get, 2, at(1, 0)),
          get(1, m1, at(2, 7))}},
        {"the field runs past the primary end", Bytes{0x00}, true, Bytes{0xFF},
         {get(15, -128, at(0, 0, 1, 7)), refused(Op::Get, 9, at(0, 0, 1, 7)),
          refused(Op::Get, 2, at(0, 0, 1, 7)), get(1, 0, at(1, 7, 1, 7))}},
        {"leading segment of length 0 never activates", k1234, true, Bytes{},
         {get(8, 0x12, at(1, 7, 0, 7)), move(Op::Reset, 0, at(0, 7, 0, 7)), get(4, 1, at(0, 3, 0, 7))}},
    };
    // The buffers given after the steps in some of these scripts equal the starting ones, so there
    // the refused writes are also shown to leave memory alone.
    for (const Script& script : scripts)
        runBoth(script);
}

TEST(RdWrTransfer, WriteScripts)
{
    // In the first script the nibbles 0, 5A and FFD (-3 in 12 bits) land in order and the last
    // byte keeps its ones: 05 AF FD FF. In the split 64-bit write, 13 bits fit after the 3 skipped
    // ones in the leading segment, and the other 51 end at primary (6, 4). The three skipped ones
    // survive in 0xE0, and the bits past the field stay as they were.
    const Script scripts[] = {
        {"fields written into ones", Bytes(4, 0xFF), false, {},
         {set(4, 0, at(0, 3)), set(8, 0x5A, at(1, 3)), set(12, -3, at(3, 7))},
         Bytes{0x05, 0xAF, 0xFD, 0xFF}},
        {"a negative value keeps only its low bits", Bytes(2, 0), false, {}, {set(5, -3, at(0, 2))},
         Bytes{0xE8, 0x00}},
        {"a write crossing from the leading segment", Bytes{0, 0}, true, Bytes{0},
         {set(12, 0xABC, at(0, 3, 1, 7))}, Bytes{0xC0, 0x00}, Bytes{0xAB}},
        {"refused writes change nothing", Bytes{0x11, 0x22}, false, {},
         {{Op::Set, 0, 0x7F, 0, 0, at(0, 7)}, refused(Op::Set, 24, at(0, 7)), move(Op::Skip, 9, at(1, 6)),
          refused(Op::Set, 8, at(1, 6)), set(7, 0, at(2, 7)), refused(Op::Set, 1, at(2, 7))},
         Bytes{0x11, 0x00}},
        {"64-bit writes at an offset keep the bits around them", Bytes(10, 0xFF), false, {},
         {move(Op::Skip, 5, at(0, 2)), set(64, 0, at(8, 2)), move(Op::Skip, 3, at(9, 7)),
          refused(Op::Set, 9, at(9, 7)), set(8, 0x3C, at(10, 7))},
         Bytes{0xF8, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x3C}},
        {"a 64-bit write split across both segments", Bytes(8, 0), true, Bytes{0xFF, 0xFF},
         {move(Op::Skip, 3, at(0, 7, 0, 4)), set(64, 0x0123456789ABCDEF, at(6, 4, 2, 7))},
         Bytes{0x68, 0xAC, 0xF1, 0x35, 0x79, 0xBD, 0xE0, 0x00}, Bytes{0xE0, 0x24}},
    };
    for (const Script& script : scripts)
        runBoth(script);
}

// ---- Arithmetic near the top of the 64-bit range -----------------------------------
// Claimed sizes near 2^64 over a small real buffer: every admitted field below
// stays inside the real bytes; the refusals touch no memory at all.

TEST(RdWrArithmetic, AdmissionIsExactWhereThePlainFormulasWouldWrap)
{
    // The first eight bytes form one 64-bit field with both end bits set, so a read that lost
    // either end would show. The arrays are far smaller than the claimed sizes, so a test added
    // here must keep its admitted fields inside these 16 bytes.
    uint8_t real[16] = {0x80, 0, 0, 0, 0, 0, 0, 1, 0xC3};
    int64_t value = kUnwritten;
    // (m_size - pos) * 8 wraps to 0 for a size of 2^61: the exact A is 2^64.
    ZVrdWrBufferStream huge(real, uint64_t{1} << 61);
    EXPECT_EQ(huge.GetBits(64, &value), 64);
    EXPECT_EQ(value, static_cast<int64_t>(0x8000000000000001ull));
    // A size of 2^64 - 1 with the position one byte before it (wrapped rewind):
    // pos + n / 8 wraps below the size, yet 8 bytes are not there.
    ZVrdWrBufferStream top(real, kTop);
    // Sixteen bits below 0 is byte 2^64 - 2, which leaves exactly one byte, or 8 bits, under the
    // claimed size.
    top.Rewind(16);
    EXPECT_EQ(positionsOf(top), at(kTop - 1, 7));
    // Each width needs more than the 8 bits left. For 64 and 16 the sum pos + n / 8 wraps to 6 and
    // 0; for 9 it does not wrap, and the field is one bit too long. Widths of 8 or less do not
    // belong in this list: they would fit the claimed size and could reach memory outside the
    // array.
    for (uint8_t n : {64, 16, 9}) {
        SCOPED_TRACE(static_cast<int>(n));
        value = kUnwritten;
        EXPECT_EQ(top.GetBits(n, &value), 0);
        EXPECT_EQ(top.ShowBits(n, &value), 0);
        EXPECT_EQ(top.SetBits(n, -1), 0);
        EXPECT_EQ(value, kUnwritten);
    }
    // Skipping the same 16 bits wraps back to 0, so the stream is usable again without a Reset.
    top.SkipBits(16);
    EXPECT_EQ(positionsOf(top), at(0, 7));
    EXPECT_EQ(top.GetBits(8, &value), 8);
    EXPECT_EQ(value, -128);
    // The read above left the position at byte 1, so this rewind lands on byte 2^64 - 1, which
    // equals the claimed size and counts as the end.
    top.Rewind(16);
    top.Rewind(0);
    EXPECT_EQ(positionsOf(top), at(kTop, 7));  // at the size itself: refused
    EXPECT_EQ(top.GetBits(0, &value), 0);
    EXPECT_EQ(top.SetBits(1, 1), 0);
    // The refused SetBits calls above would have changed bits had they gone through, so the first
    // byte still being 0x80 is a sign that they did not write there.
    EXPECT_EQ(real[0], 0x80);
}

TEST(RdWrArithmetic, LeadingRemainderIsExactForHugeLengths)
{
    uint8_t leading[16] = {0xAB, 0xCD};
    uint8_t primary[1] = {0x12};
    int64_t value = kUnwritten;
    // R = 2^64 exactly; wrapped it would be 0 and the field would not fit the
    // one-byte primary buffer.
    ZVrdWrBufferStream s(primary, 1, leading, uint64_t{1} << 61);
    EXPECT_EQ(s.ShowBits(8, &value), 8);
    EXPECT_EQ(value, -85);
    // The top bit of 0xABC is set, so the result is 2748 - 4096. The read ends at leading (1, 3),
    // the starting point for the skip below.
    EXPECT_EQ(s.GetBits(12, &value), 12);
    EXPECT_EQ(value, -1348);  // 0xABC
    // 2^32 - 1 bits are 0x1FFFFFFF bytes and 7 bits. Starting 4 bits into byte 1, the 7 bits carry
    // into one more byte and leave 3, hence the extra 1 and bit index 4 below.
    s.SkipBits(0xFFFFFFFFu);  // a skip of 2^32 - 1 bits stays in the leading segment
    EXPECT_EQ(positionsOf(s), at(0, 7, 1 + 0x1FFFFFFF + 1, 4));
    // Test 3 still looks at the primary buffer: 16 bits need 2 bytes there.
    s.Reset();
    // The leading segment alone could supply 16 bits, but the primary holds one byte, so the call
    // is refused; 15 bits need 15 / 8 = 1 byte there and pass.
    EXPECT_EQ(s.GetBits(16, &value), 0);
    EXPECT_EQ(s.GetBits(15, &value), 15);
    // A length of 2^64 - 1: a rewind of 16 bits below the start wraps to
    // 2^64 - 2, which is still below the length, so the segment stays active
    // with 8 bits left; the comparison decides, not a special case.
    ZVrdWrBufferStream top(primary, 1, leading, kTop);
    top.Rewind(16);
    EXPECT_EQ(positionsOf(top), at(0, 7, kTop - 1, 7));
    // Takes the 8 bits that remain and brings the leading position to its length, so the next read
    // comes from primary byte 0 and gives 0x12.
    top.SkipBits(8);
    EXPECT_EQ(positionsOf(top), at(0, 7, kTop, 7));  // used up
    EXPECT_EQ(top.GetBits(8, &value), 8);
    EXPECT_EQ(value, 0x12);
}

// ---- Word-at-a-time against the bit-by-bit model ----------------------------------

class Differential {
public:
    // Builds a stream and a model over separate buffers with equal contents. The random bytes are
    // drawn in member order, primary first, so reordering those members would change the sequence
    // that the seed produces.
    Differential(std::mt19937_64& rng, size_t primarySize, int leadingKind, size_t leadingLength)
        : m_rng(rng),
          m_primary(randomBytes(rng, primarySize)), m_leading(randomBytes(rng, leadingLength))
    {
        // The model's copies have to be complete before ptr takes their addresses below, because
        // assigning to a vector can move its storage.
        m_modelPrimary = m_primary.bytes();
        m_modelLeading = m_leading.bytes();
        // leadingKind: 0 two-argument, 1 null leading with a length, 2 a leading segment.
        const uint64_t length = leadingKind == 0 ? 0 : leadingLength;
        // Kind 1 passes a null pointer together with a length that is often not zero, which has to
        // behave as no segment on both sides.
        uint8_t* lead = leadingKind == 2 ? ptr(m_leading) : nullptr;
        uint8_t* modelLead = leadingKind == 2 ? ptr(m_modelLeading) : nullptr;
        m_stream.reset(leadingKind == 0 ? new ZVrdWrBufferStream(ptr(m_primary), m_primary.size())
                                        : new ZVrdWrBufferStream(ptr(m_primary), m_primary.size(), lead, length));
        m_model.reset(new RdWrBitModel(ptr(m_modelPrimary), m_modelPrimary.size(), modelLead, length));
    }

    // One random operation on both; false (with a failure) on the first difference.
    bool step()
    {
        // Chooses the operation by weight out of 100: 25 Get, 15 Show, 22 Set, 16 Skip, 10 Rewind,
        // 7 Align and 5 Reset.
        const unsigned pick = static_cast<unsigned>(m_rng() % 100);
        // The braces evaluate left to right, so the count is drawn before the value to write, and
        // both are drawn even for operations that ignore them. This keeps a run repeatable from
        // its seed.
        Step s{Op::Get, count(), static_cast<int64_t>(m_rng()), 0, 0, {}};
        if (pick < 25)
            s.op = Op::Get;
        else if (pick < 40)
            s.op = Op::Show;
        else if (pick < 62)
            s.op = Op::Set;
        else if (pick < 78) {
            s.op = Op::Skip;
            // Replaces the transfer count drawn above; a distance may use the full 32 bits, which
            // apply passes on unnarrowed.
            s.n = distance();
        } else if (pick < 88) {
            s.op = Op::Rewind;
            s.n = distance();
        } else if (pick < 95)
            s.op = Op::Align;
        else
            s.op = Op::Reset;
        int result, modelResult;
        int64_t value, modelValue;
        apply(*m_stream, s, &result, &value);
        apply(*m_model, s, &modelResult, &modelValue);
        // Half of the rewinds are followed at once by a skip of the same length. A far rewind
        // would otherwise leave the position wrapped, and transfers there would be refused until a
        // later move or Reset. The extra draw happens only for rewinds, and the comparison below
        // sees the state after the skip.
        if (s.op == Op::Rewind && m_rng() % 2 == 0) {  // wrap and restore
            m_stream->SkipBits(s.n);
            m_model->SkipBits(s.n);
        }
        // Whole buffers are compared, not just the field, so a write that disturbs neighbouring
        // bits or bytes is caught at the step that made it.
        const bool same = result == modelResult && value == modelValue &&
                          positionsOf(*m_stream) == positionsOf(*m_model) &&
                          m_primary.bytes() == m_modelPrimary && m_leading.bytes() == m_modelLeading;
        EXPECT_TRUE(same) << "op " << static_cast<int>(s.op) << " n " << s.n << ": result " << result
                          << " vs " << modelResult << ", value " << value << " vs " << modelValue;
        // Counts transfers that moved bits. Moves report 0 through apply, and so does a zero-bit
        // transfer, so neither adds to the total.
        if (same && result != 0)
            ++m_admitted;
        return same;
    }

    uint64_t crossings() const { return m_model->crossings(); }
    uint64_t admitted() const { return m_admitted; }

private:
    // Turns an empty vector into a plain null pointer, since data() of an empty vector may or may
    // not be null.
    static uint8_t* ptr(Bytes& b) { return b.empty() ? nullptr : b.data(); }
    static uint8_t* ptr(ExactBuffer& b) { return b.data(); }
    static Bytes randomBytes(std::mt19937_64& rng, size_t size)
    {
        Bytes bytes(size);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        return bytes;
    }

    // Counts: mostly 0..64, a few above 64 (refused).
    uint32_t count()
    {
        // The first 6 in 100 give 65 to 255, the largest value apply can narrow to 8 bits
        // unchanged. The next 24 give 57 to 64: a field touches nine bytes when its start offset
        // plus its width exceeds 64, as with 58 bits at offset 7.
        const unsigned r = static_cast<unsigned>(m_rng() % 100);
        if (r < 6)
            return 65 + static_cast<uint32_t>(m_rng() % 191);
        if (r < 30)
            return 57 + static_cast<uint32_t>(m_rng() % 8);  // nine-byte runs
        return static_cast<uint32_t>(m_rng() % 65);
    }

    // Skips and rewinds: mostly short, some far (wrapping the positions).
    uint32_t distance()
    {
        // Five in 100 use the full 32-bit range. The middle band reaches 399 bits, beyond the
        // largest buffers the test builds (23 primary bytes are 184 bits), and the rest stay under
        // 24 bits so that the walk lingers inside them.
        const unsigned r = static_cast<unsigned>(m_rng() % 100);
        if (r < 5)
            return static_cast<uint32_t>(m_rng());
        if (r < 15)
            return static_cast<uint32_t>(m_rng() % 400);
        return static_cast<uint32_t>(m_rng() % 24);
    }

    // A reference to the test's generator, so that successive instances continue one sequence
    // instead of each repeating the same walk.
    std::mt19937_64& m_rng;
    // Declared ahead of the stream and the model, which are given raw pointers to these buffers:
    // members are destroyed in reverse order, so the buffers outlive both users.
    ExactBuffer m_primary, m_leading;  // what the stream reads and writes
    Bytes m_modelPrimary, m_modelLeading;
    std::unique_ptr<ZVrdWrBufferStream> m_stream;
    std::unique_ptr<RdWrBitModel> m_model;
    uint64_t m_admitted = 0;
};

TEST(RdWrDifferential, WordTransfersMatchTheBitByBitRules)
{
    // The fixed seed makes a failure reproducible: the stream number in the message leads back to
    // the same buffers and operations.
    std::mt19937_64 rng(0x5EEDB175u);
    uint64_t crossings = 0, admitted = 0;
    for (int stream = 0; stream < 4000; ++stream) {
        // Empty primary buffers are given extra weight because admission refuses transfers on
        // them; otherwise the size is 0 to 23 bytes.
        const size_t primarySize = static_cast<size_t>(rng() % 100 < 8 ? 0 : rng() % 24);
        // About one stream in five has no leading segment, split between the two-argument form and
        // a null pointer with a length.
        const int leadingKind = static_cast<int>(rng() % 100 < 20 ? rng() % 2 : 2);
        const size_t leadingLength = static_cast<size_t>(rng() % 100 < 10 ? 0 : rng() % 12);
        Differential d(rng, primarySize, leadingKind, leadingLength);
        bool same = true;
        // Stops at the first difference, since once the two sides have diverged the later
        // comparisons would only repeat the same failure.
        for (int i = 0; i < 80 && same; ++i)
            same = d.step();
        ASSERT_TRUE(same) << "stream " << stream << ": primary " << primarySize << " bytes, leading kind "
                          << leadingKind << " of " << leadingLength << " bytes";
        crossings += d.crossings();
        admitted += d.admitted();
    }
    // The random walk must actually reach the paths it is meant to hold.
    EXPECT_GT(crossings, 5000u);
    // Both floors are measured against at most 4000 * 80 = 320000 steps. Changing the seed, the
    // weights or the size ranges changes the counts, and a walk that was mostly refused would fail
    // here rather than pass without testing much.
    EXPECT_GT(admitted, 30000u);
}

// Skips `offset` bits on both, then runs one transfer of n bits that must be
// admitted, and expects the stream to give what the model gives.
void expectSameTransfer(ZVrdWrBufferStream& s, RdWrBitModel& m, unsigned offset, const Step& step)
{
    // The skip also serves to enter the leading segment at a bit offset when there is one, so both
    // sides reach the transfer by the same route.
    s.SkipBits(offset);
    m.SkipBits(offset);
    int result, modelResult;
    int64_t value, modelValue;
    apply(s, step, &result, &value);
    apply(m, step, &modelResult, &modelValue);
    // Agreement with the model is not enough here: if both sides refused the transfer they would
    // agree as well, and the case would test nothing.
    EXPECT_EQ(result, static_cast<int>(step.n));
    EXPECT_EQ(result, modelResult);
    EXPECT_EQ(value, modelValue);
    EXPECT_EQ(positionsOf(s), positionsOf(m));
}

// Every admitted transfer on a buffer that holds exactly the field's bytes: a
// read or write of any byte outside them is outside the allocation (found by
// AddressSanitizer), and the result must still match the model.
TEST(RdWrDifferential, ExactFitBuffersAtEveryOffsetAndWidth)
{
    std::mt19937_64 rng(0xF17u);
    for (unsigned offset = 0; offset < 8; ++offset) {
        for (unsigned n = 1; n <= 64; ++n) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", n " << n);
            // Rounds the end of the field up to whole bytes: offset 3 with 5 bits gives 1 byte,
            // offset 7 with 64 bits gives 9.
            const size_t bytes = (offset + n + 7) / 8;
            for (Op op : {Op::Get, Op::Show, Op::Set}) {
                // Serves first as the random starting contents and then as the model's own buffer,
                // so after the transfer it holds the expected bytes. The stream's copy has to be
                // made before the model runs.
                Bytes expected(bytes);
                for (uint8_t& byte : expected)
                    byte = static_cast<uint8_t>(rng());
                ExactBuffer primary(expected);
                ZVrdWrBufferStream s(primary.data(), bytes);
                RdWrBitModel m(expected.data(), bytes);
                // The random value is used by Set alone. Its bits above n are random too, so a
                // write that let them through would differ from the model in the bytes around the
                // field.
                expectSameTransfer(s, m, offset, Step{op, n, static_cast<int64_t>(rng()), 0, 0, {}});
                EXPECT_EQ(primary.bytes(), expected);
            }
        }
    }
}

// Crossing with a leading segment that holds exactly its part of the field, from
// its byte 0, and a primary buffer starting where the field goes on.
TEST(RdWrDifferential, ExactFitCrossings)
{
    std::mt19937_64 rng(0xC505u);
    for (size_t leadingBytes = 1; leadingBytes <= 8; ++leadingBytes) {
        for (unsigned offset = 0; offset < 8; ++offset) {
            // The bits the leading segment still has after the skip: 3 bytes at offset 5 leave 19.
            const unsigned leadingBits = static_cast<unsigned>(8 * leadingBytes) - offset;
            // Starting at leadingBits means the field uses up the leading segment in every case;
            // the first width ends exactly at its end and takes nothing from the primary buffer.
            for (unsigned n = leadingBits; n <= 64; ++n) {
                SCOPED_TRACE(testing::Message() << leadingBytes << " leading bytes, offset " << offset
                                                << ", n " << n);
                const unsigned primaryBits = n - leadingBits;
                size_t primaryBytes = (primaryBits + 7) / 8;
                // A 16-bit field that fills two leading bytes needs no primary bits, yet the
                // primary must hold 16 / 8 = 2 bytes or the transfer is refused.
                if (primaryBytes < n / 8)
                    primaryBytes = n / 8;  // what the admission asks of the primary buffer
                for (Op op : {Op::Get, Op::Show, Op::Set}) {
                    // The size is still 0 for a 7-bit field that ends with the leading segment, as
                    // 7 / 8 = 0. One byte is supplied then, because an empty primary buffer
                    // refuses even that transfer.
                    Bytes modelLead(leadingBytes), modelPrimary(primaryBytes == 0 ? 1 : primaryBytes);
                    for (uint8_t& byte : modelLead)
                        byte = static_cast<uint8_t>(rng());
                    for (uint8_t& byte : modelPrimary)
                        byte = static_cast<uint8_t>(rng());
                    // The stream's own copies, each exactly as large as the model's.
                    ExactBuffer lead(modelLead);
                    ExactBuffer primary(modelPrimary);
                    // Taken from the buffer and not from primaryBytes, which can be 0 when the
                    // buffer was raised to one byte.
                    const uint64_t size = modelPrimary.size();
                    ZVrdWrBufferStream s(primary.data(), size, lead.data(), leadingBytes);
                    RdWrBitModel m(modelPrimary.data(), size, modelLead.data(), leadingBytes);
                    expectSameTransfer(s, m, offset, Step{op, n, static_cast<int64_t>(rng()), 0, 0, {}});
                    // Both segments are compared, so a Set that split the value at the wrong bit
                    // would show on either side of the crossing.
                    EXPECT_EQ(lead.bytes(), modelLead);
                    EXPECT_EQ(primary.bytes(), modelPrimary);
                }
            }
        }
    }
}

}  // namespace
