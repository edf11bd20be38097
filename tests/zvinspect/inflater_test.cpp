// zvinspect's inflater against zlib: every kind of stream zlib's compressor
// makes (levels, strategies, flushes that leave stored and empty blocks), read
// through sources that hand over a few bytes at a time, decompresses to zlib's
// bytes; hand-made hostile streams end with the right error at the right bit;
// and cut or damaged streams get zlib's verdict, and its bytes when both accept.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Inflater.h"
#include "zlib_place.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source that hands over at most `step` bytes a call.
class PieceSource : public InflateSource {
public:
    PieceSource(const Bytes& data, size_t step) : m_data(data), m_step(step) {}
    size_t Read(uint8_t* out, size_t count) override
    {
        size_t take = m_data.size() - m_at;
        take = take < count ? take : count;
        take = take < m_step ? take : m_step;
        if (take != 0)  // data() of an empty vector may be null
            if (take != 0)
            std::memcpy(out, m_data.data() + m_at, take);
        m_at += take;
        return take;
    }

private:
    const Bytes& m_data;
    size_t m_step;
    size_t m_at = 0;
};

class KeepSink : public InflateSink {
public:
    void Write(const uint8_t* data, size_t count) override { bytes.insert(bytes.end(), data, data + count); }
    Bytes bytes;
};

struct Result {
    bool ok = false;
    Bytes out;
    std::string error;
    uint64_t bit = 0;
    uint64_t decoded = 0;  // the bytes decoded before the fault
    uint64_t end = 0;  // the offset after the stream
};

Result Ours(const Bytes& stream, size_t step = 1 << 20, size_t buffer = InflateInput::kSize)
{
    PieceSource source(stream, step);
    InflateInput input(source, buffer);
    Inflater inflater;
    KeepSink sink;
    Result result;
    try {
        inflater.Inflate(input, sink);
        result.ok = true;
        result.end = input.Offset();
    } catch (const InflateError& error) {
        result.error = error.what();
        result.bit = error.bit();
        result.decoded = error.decoded();
    }
    result.out = sink.bytes;
    return result;
}

// zlib's raw inflate of the whole stream.
Result Zlib(const Bytes& stream)
{
    z_stream z{};
    Result result;
    if (inflateInit2(&z, -15) != Z_OK)
        return result;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    uint8_t chunk[16384];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_FINISH);
        result.out.insert(result.out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_out == 0)
            status = Z_OK;  // the chunk was full: go on
    }
    result.ok = status == Z_STREAM_END;
    result.end = z.total_in;
    inflateEnd(&z);
    return result;
}

Bytes Deflate(const Bytes& data, int level, int strategy, int flushEvery = 0)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()) + 64 + (flushEvery ? 16 * (data.size() / flushEvery + 1) : 0));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t at = 0;
    do {
        const size_t step = flushEvery ? std::min<size_t>(flushEvery, data.size() - at) : data.size() - at;
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(step);
        at += step;
        const int flush = at == data.size() ? Z_FINISH : (at / flushEvery) % 2 ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
        deflate(&z, flush);
    } while (at < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text, binary noise, runs and short periods: every kind of match.
Bytes Mixed(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes data;
    const std::string words[] = {"the ", "stream ", "reads ", "bits ", "least ", "significant ", "first\n"};
    while (data.size() < size) {
        switch (random() % 4) {
        case 0:
            for (int i = 0; i < 50; ++i)
                for (char c : words[random() % 7])
                    data.push_back(static_cast<uint8_t>(c));
            break;
        case 1:
            for (int i = 0; i < 300; ++i)
                data.push_back(static_cast<uint8_t>(random()));
            break;
        case 2: data.insert(data.end(), random() % 1000, static_cast<uint8_t>(random())); break;
        default: {
            const size_t period = 1 + random() % 7;
            for (size_t i = 0; i < 500; ++i)
                data.push_back(static_cast<uint8_t>('a' + i % period));
        }
        }
    }
    data.resize(size);
    return data;
}

TEST(Inflater, DecompressesWhatZlibCompresses)
{
    const Bytes inputs[] = {Bytes{}, Bytes{42}, Mixed(1000, 1), Mixed(300000, 2), Bytes(200000, 0), Mixed(70000, 3)};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    for (const Bytes& input : inputs)
        for (int level : {0, 1, 6, 9})
            for (int strategy : strategies)
                for (int flushEvery : {0, 777}) {
                    SCOPED_TRACE(std::to_string(input.size()) + " level " + std::to_string(level) + " strategy " +
                                 std::to_string(strategy) + " flush " + std::to_string(flushEvery));
                    Bytes stream = Deflate(input, level, strategy, flushEvery);
                    const size_t length = stream.size();
                    stream.insert(stream.end(), {0xAB, 0xCD});  // bytes after the stream stay unread
                    // Whole reads into the usual buffer; pieces of 3 bytes into the
                    // smallest, refilled every few thousand bytes.
                    for (size_t step : {size_t(1) << 20, size_t(3)}) {
                        const Result ours = Ours(stream, step, step == 3 ? InflateInput::kMinSize : InflateInput::kSize);
                        ASSERT_TRUE(ours.ok) << ours.error << " at bit " << ours.bit;
                        ASSERT_TRUE(ours.out == input);
                        EXPECT_EQ(ours.end, length);
                    }
                }
}

// Bits written first-bit-first into bytes, for hand-made streams.
class Lsb {
public:
    Lsb& Put(uint32_t value, unsigned bits)
    {
        for (unsigned i = 0; i < bits; ++i, ++m_bit) {
            if (m_bit % 8 == 0)
                bytes.push_back(0);
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (m_bit % 8));
        }
        return *this;
    }
    // A Huffman code, its first bit the code's most significant.
    Lsb& Code(uint32_t code, unsigned bits)
    {
        for (unsigned i = bits; i-- > 0;)
            Put((code >> i) & 1, 1);
        return *this;
    }
    Bytes bytes;

private:
    uint64_t m_bit = 0;
};

// Dynamic block headers: HLIT, HDIST, HCLEN and code-length codes.
Lsb Dynamic(unsigned litLens, unsigned dists, const std::vector<unsigned>& preLengths)
{
    Lsb s;
    s.Put(1, 1).Put(2, 2).Put(litLens - 257, 5).Put(dists - 1, 5).Put(static_cast<uint32_t>(preLengths.size()) - 4, 4);
    for (unsigned length : preLengths)
        s.Put(length, 3);
    return s;
}

// The bit is the last one read when the stream is known to be bad, so its
// byte is the one at which zlib, fed a byte at a time, reports the fault (or,
// for a stream cut short, the end); the bytes decoded before it are zlib's.
TEST(Inflater, HostileStreamsEndWithTheFaultAndItsBit)
{
    struct Case {
        const char* name;
        Bytes stream;
        const char* message;
        uint64_t bit;
        uint64_t decoded;
        bool inCodes = false;  // a fault in a block's codes: also found with more input after it
    };
    // Fixed-code literal 'a' (0x30 + 0x61, 8 bits), then a match of length 3
    // (code 257: 7 bits 0000001) at distance 2 (code 1: 00001): one byte back only.
    Lsb tooFar;
    tooFar.Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(1, 5).Code(0, 7);
    // The code-length code gives 16 and 0 one bit each (0 -> 0, 16 -> 1); the
    // first length is a 16, a repeat with nothing before it.
    Lsb repeatFirst = Dynamic(257, 1, {1, 0, 0, 1});
    repeatFirst.Code(1, 1).Put(0, 2);
    Lsb overfull = Dynamic(257, 1, {1, 1, 1, 1});      // four one-bit codes
    Lsb incomplete = Dynamic(257, 1, {0, 0, 0, 2});    // one two-bit code
    // Zero lengths for all 258 codes (18: 138 zeros, twice but the last cut
    // short), so no end-of-block code.
    Lsb noEnd = Dynamic(257, 1, {0, 0, 1, 1});  // 18 and 0 have one-bit codes: 0 -> 0, 18 -> 1
    noEnd.Code(1, 1).Put(127, 7).Code(1, 1).Put(109, 7);
    Lsb pastLast = Dynamic(257, 1, {0, 0, 1, 1});
    pastLast.Code(1, 1).Put(127, 7).Code(1, 1).Put(127, 7);
    // Fixed block, literal then code 286 (8 bits 11000110).
    Lsb reserved286;
    reserved286.Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(0xC6, 8);
    // Fixed block, literal, length 3, then distance code 30 (5 bits 11110).
    Lsb reserved30;
    reserved30.Put(1, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(1, 7).Code(0x1E, 5);
    // 300 literals, then a match of length 3 at distance 4097 (code 24, 11
    // extra bits 0): too far by far.
    Lsb deepTooFar;
    deepTooFar.Put(1, 1).Put(1, 2);
    for (int i = 0; i < 300; ++i)
        deepTooFar.Code(0x30 + 'a', 8);
    deepTooFar.Code(1, 7).Code(24, 5).Put(0, 11).Code(0, 7);
    // HCLEN of four zero lengths: no code-length code at all, so every
    // length reads as 0 from one bit and the block has no end-of-block code.
    Lsb noPre = Dynamic(257, 1, {0, 0, 0, 0});
    for (int i = 0; i < 258; ++i)
        noPre.Put(0, 1);
    // The literal/length code holds end-of-block alone (one bit: 0); a 1 is no
    // code. The lengths: 18 (1) for 138 zeros, 18 for 118, then 1 (0).
    Lsb loneEnd = Dynamic(257, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    loneEnd.Code(1, 1).Put(127, 7).Code(1, 1).Put(107, 7).Code(0, 1).Code(0, 1).Code(1, 1);
    // Fixed block: three literals, then the input ends inside the fourth.
    Lsb literalCut;
    literalCut.Put(0, 1).Put(1, 2).Code(0x30 + 'a', 8).Code(0x30 + 'b', 8).Code(0x30 + 'c', 8).Code((0x30 + 'd') >> 4, 4);
    const Case cases[] = {
        {"block type 3", Bytes{0x07}, "invalid block type 3", 2, 0},
        {"stored length", Bytes{0x01, 0x05, 0x00, 0xFA, 0xFE}, "stored block length 5 does not match its complement",
         39, 0},
        {"too many codes", Lsb().Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4).bytes,
         "too many length or distance codes (287, 1)", 16, 0},
        {"distance too far", tooFar.bytes, "distance 2 before the start of the output", 22, 1, true},
        {"distance too far deep", deepTooFar.bytes, "distance 4097 before the start of the output", 3 + 2400 + 22, 300,
         true},
        {"distance code 30", reserved30.bytes, "invalid distance code", 22, 1, true},
        {"repeat first", repeatFirst.bytes, "a repeated code length with no length before it", 31, 0},
        {"over-subscribed", overfull.bytes, "invalid code lengths code", 28, 0},
        {"incomplete", incomplete.bytes, "invalid code lengths code", 28, 0},
        {"no end of block", noEnd.bytes, "no end-of-block code", 44, 0},
        {"no code-length code", noPre.bytes, "no end-of-block code", 29 + 258 - 1, 0},
        {"past the last length", pastLast.bytes, "a repeated code length past the last code", 44, 0},
        {"code 286", reserved286.bytes, "invalid literal/length code", 18, 1, true},
        {"no code but end-of-block", loneEnd.bytes, "invalid literal/length code", 89, 0, true},
        {"empty", Bytes{}, "the data end inside the deflate stream", 0, 0},
        {"stored cut", Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, "the data end inside the deflate stream", 56, 2},
        {"literal cut", literalCut.bytes, "the data end inside the deflate stream", 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream as it is, its last codes read near the end of the input;
        // then, for a fault in the codes, with 64 bytes after it, so that the
        // decoder's fast loop meets the fault.
        for (const size_t after : {size_t(0), size_t(64)}) {
            if (after != 0 && !c.inCodes)
                continue;
            Bytes stream = c.stream;
            stream.resize(stream.size() + after, 0);
            const Result ours = Ours(stream);
            ASSERT_FALSE(ours.ok);
            EXPECT_EQ(ours.error, c.message) << after;
            EXPECT_EQ(ours.bit, c.bit) << after;
            EXPECT_EQ(ours.decoded, c.decoded) << after;
            const ZlibPlace zlib = FindZlibPlace(stream);
            EXPECT_EQ(ours.bit / 8, zlib.byte) << after;
            EXPECT_EQ(ours.decoded, zlib.decoded) << after;
            EXPECT_FALSE(Zlib(stream).ok);
        }
    }
}

// A single one-bit distance code and no distance code at all are allowed (a
// block of literals only); zlib agrees.
TEST(Inflater, OneDistanceCodeOrNone)
{
    for (unsigned distLength : {0u, 1u}) {
        // The code-length code: 0, 1, 17 and 18 of two bits each (0 -> 00,
        // 1 -> 01, 17 -> 10, 18 -> 11); the literal/length code: 'a' and
        // end-of-block of one bit each.
        Lsb s = Dynamic(257, 1, {0, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
        s.Code(3, 2).Put(86, 7);   // 18: 97 zeros (0 to 96)
        s.Code(1, 2);              // 'a' (97): length 1
        s.Code(3, 2).Put(127, 7);  // 138 zeros (98 to 235)
        s.Code(3, 2).Put(9, 7);    // 20 zeros (236 to 255)
        s.Code(1, 2);              // 256: length 1
        s.Code(distLength, 2);     // the one distance code: none, or one bit
        s.Code(0, 1).Code(0, 1).Code(1, 1);  // 'a', 'a', end of block
        const Result ours = Ours(s.bytes);
        const Result zlib = Zlib(s.bytes);
        ASSERT_TRUE(zlib.ok);
        ASSERT_TRUE(ours.ok) << ours.error << " at bit " << ours.bit;
        EXPECT_EQ(ours.out, (Bytes{'a', 'a'}));
    }
}

// The canonical codes of `lengths` (0: no code), most significant bit first.
std::vector<uint32_t> Canonical(const std::vector<unsigned>& lengths)
{
    unsigned counts[16] = {}, next[16] = {};
    for (unsigned length : lengths)
        ++counts[length];
    counts[0] = 0;
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + counts[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes;
    for (unsigned length : lengths)
        codes.push_back(length ? next[length]++ : 0);
    return codes;
}

// Codes of every length up to 15 bits in both alphabets, and the farthest
// distance (a 15-bit code with 13 extra bits: 28 bits for one distance), in a
// stream long enough that the first matches go through the decoder's fast loop
// and the last through its checked steps near the end of the input; the same
// bytes as zlib's and as the model's.
TEST(Inflater, LongestCodesAndFarthestDistance)
{
    // Literal/length code: 'a' 1 bit, 'b' 2, then 256 to 268 of 3 to 15 bits
    // and 269 of 15 bits. Distance code: 0 to 13 of 1 to 14 bits, 14 and 29 of
    // 15 bits.
    std::vector<unsigned> litLen(270, 0), dist(30, 0);
    litLen['a'] = 1;
    litLen['b'] = 2;
    for (unsigned s = 256; s <= 268; ++s)
        litLen[s] = s - 253;
    litLen[269] = 15;
    for (unsigned s = 0; s <= 13; ++s)
        dist[s] = s + 1;
    dist[14] = dist[29] = 15;
    const std::vector<uint32_t> litCodes = Canonical(litLen), distCodes = Canonical(dist);

    // The code-length code: 1 to 15 and 18 of 4 bits each (1 to 15 are codes
    // 0 to 14, 18 is 15), 0, 16 and 17 unused.
    std::vector<unsigned> pre = {0, 0, 4, 0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    Lsb s = Dynamic(270, 30, pre);
    auto zeros = [&s](unsigned count) {
        for (; count >= 11; count -= count < 138 ? count : 138)
            s.Code(15, 4).Put((count < 138 ? count : 138) - 11, 7);
        EXPECT_EQ(count, 0u);
    };
    auto lengths = [&s, &zeros](const std::vector<unsigned>& all) {
        for (size_t i = 0; i < all.size();) {
            size_t run = 0;
            while (i + run < all.size() && all[i + run] == 0)
                ++run;
            if (run >= 11) {
                zeros(static_cast<unsigned>(run));
                i += run;
            } else {
                ASSERT_NE(all[i], 0u);  // no short runs of zeros in these codes
                s.Code(all[i] - 1, 4);
                ++i;
            }
        }
    };
    lengths(litLen);
    lengths(dist);

    Bytes model;
    auto literal = [&](uint8_t c) {
        s.Code(litCodes[c], litLen[c]);
        model.push_back(c);
    };
    // A match of symbol `length` (its extra bits `lengthExtra`), distance symbol
    // `distance` with `distanceExtra`.
    auto match = [&](unsigned length, unsigned lengthBits, unsigned lengthExtra, unsigned distance,
                     unsigned distanceBits, unsigned distanceExtra, size_t size, size_t back) {
        s.Code(litCodes[length], litLen[length]).Put(lengthExtra, lengthBits);
        s.Code(distCodes[distance], dist[distance]).Put(distanceExtra, distanceBits);
        for (size_t i = 0; i < size; ++i)
            model.push_back(model[model.size() - back]);
    };
    literal('b');
    for (int i = 0; i < 32767; ++i)
        literal(i % 5 == 0 ? 'b' : 'a');
    for (int round = 0; round < 40; ++round) {
        match(269, 2, round % 4, 29, 13, 8191, 19 + round % 4, 32768);  // 19 to 22 bytes from 32768 back
        match(268, 1, round % 2, 14, 6, 63, 17 + round % 2, 192);       // 17 or 18 bytes from 192 back
        literal('b');
    }
    s.Code(litCodes[256], litLen[256]);

    const Result zlib = Zlib(s.bytes);
    ASSERT_TRUE(zlib.ok);
    ASSERT_TRUE(zlib.out == model);
    for (size_t step : {size_t(1) << 20, size_t(7)}) {
        const Result ours = Ours(s.bytes, step, InflateInput::kMinSize);
        ASSERT_TRUE(ours.ok) << ours.error << " at bit " << ours.bit;
        ASSERT_TRUE(ours.out == model);
        EXPECT_EQ(ours.end, s.bytes.size());
    }
}

// Every cut of a stream, and damaged copies of it, get zlib's verdict; when both
// accept, the same bytes.
TEST(Inflater, CutAndDamagedStreamsGetZlibsVerdict)
{
    std::mt19937 random(25);
    const Bytes input = Mixed(20000, 4);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_RLE}) {
        const Bytes stream = Deflate(input, 6, strategy, 5000);
        for (size_t cut = 0; cut < stream.size(); cut += 1 + cut / 50) {
            const Bytes part(stream.begin(), stream.begin() + cut);
            ASSERT_FALSE(Ours(part).ok) << cut;
        }
        for (int round = 0; round < 400; ++round) {
            Bytes damaged = stream;
            for (int flips = 1 + random() % 3; flips > 0; --flips)
                damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            const Result ours = Ours(damaged, 1 + random() % 100);
            const Result zlib = Zlib(damaged);
            ASSERT_EQ(ours.ok, zlib.ok) << round << ": " << ours.error;
            if (ours.ok) {
                ASSERT_TRUE(ours.out == zlib.out);
            }
        }
    }
}

TEST(Inflater, ChecksumsMatchZlib)
{
    const Bytes data = Mixed(100003, 5);
    for (size_t size : {size_t(0), size_t(1), size_t(7), size_t(5553), data.size()}) {
        EXPECT_EQ(Crc32(0, data.data(), size), crc32(0, data.data(), static_cast<uInt>(size)));
        EXPECT_EQ(Adler32(1, data.data(), size), adler32(1, data.data(), static_cast<uInt>(size)));
    }
    EXPECT_EQ(Crc32(Crc32(0, data.data(), 10), data.data() + 10, 90), crc32(0, data.data(), 100));
}

}  // namespace
