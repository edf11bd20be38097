#include "Inflater.h"

#include <cstring>

namespace {

// ---- Code tables ---------------------------------------------------------------
//
// A table entry is one 32-bit word:
//   bits 0-7    the code bits this entry consumes (the root bits, for a link)
//   bits 8-11   extra bits after the code (length, distance), or a link's index bits
//   bit 12      a literal; bit 13 the end of the block; bit 14 a link to a
//               second-level table; bit 15 no code of the table starts so
//   bits 16-31  the literal, the base length or distance, the code-length
//               symbol, or a link's first entry
// A code of up to `root` bits is found with one look-up of the next root bits;
// a longer one with a second look-up in the table the first entry links to.

constexpr uint32_t kLiteral = 1u << 12;
constexpr uint32_t kEnd = 1u << 13;
constexpr uint32_t kLink = 1u << 14;
constexpr uint32_t kInvalid = 1u << 15;

constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitLenRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kPreRoot = 7;
constexpr unsigned kLitLenSymbols = 288;
constexpr unsigned kDistSymbols = 32;

// The root table and at most one second-level table per symbol longer than root.
constexpr size_t kLitLenEntries = (1u << kLitLenRoot) + kLitLenSymbols * (1u << (kMaxBits - kLitLenRoot));
constexpr size_t kDistEntries = (1u << kDistRoot) + kDistSymbols * (1u << (kMaxBits - kDistRoot));

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kPreOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { LitLen, Dist, Pre };

uint32_t SymbolEntry(Alphabet alphabet, unsigned symbol, unsigned bits)
{
    switch (alphabet) {
    case Alphabet::LitLen:
        if (symbol < 256)
            return symbol << 16 | kLiteral | bits;
        if (symbol == 256)
            return kEnd | bits;
        if (symbol < 286)
            return uint32_t(kLengthBase[symbol - 257]) << 16 | uint32_t(kLengthExtra[symbol - 257]) << 8 | bits;
        return kInvalid | bits;  // 286 and 287 take part in the code but mean nothing
    case Alphabet::Dist:
        if (symbol < 30)
            return uint32_t(kDistBase[symbol]) << 16 | uint32_t(kDistExtra[symbol]) << 8 | bits;
        return kInvalid | bits;
    case Alphabet::Pre: return symbol << 16 | bits;
    }
    return kInvalid;
}

// Every byte with its bits in the reverse order.
struct ByteReversal {
    uint8_t bytes[256];
    constexpr ByteReversal() : bytes()
    {
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned bit = 0; bit < 8; ++bit)
                bytes[i] |= static_cast<uint8_t>(((i >> bit) & 1) << (7 - bit));
    }
};
constexpr ByteReversal kReversed;

// The `bits` low bits of `code` (a code of 1 to 15 bits) in the reverse order.
unsigned Reverse(unsigned code, unsigned bits)
{
    return (unsigned(kReversed.bytes[code & 0xFF]) << 8 | kReversed.bytes[(code >> 8) & 0xFF]) >> (16 - bits);
}

// Builds the table of the canonical code of `lengths` (0 for an unused
// symbol). False for an over-subscribed code, and for an incomplete one
// unless it is a literal/length or distance code of one one-bit code (DEFLATE
// allows one distance code) or, for distances, of no code at all.
bool BuildTable(const uint8_t* lengths, unsigned count, unsigned root, Alphabet alphabet, uint32_t* table)
{
    unsigned counts[kMaxBits + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++counts[lengths[s]];
    unsigned longest = 0;
    for (unsigned bits = 1; bits <= kMaxBits; ++bits)
        if (counts[bits] != 0)
            longest = bits;
    int left = 1;
    for (unsigned bits = 1; bits <= kMaxBits; ++bits) {
        left = left * 2 - static_cast<int>(counts[bits]);
        if (left < 0)
            return false;
    }
    if (longest == 0 && alphabet == Alphabet::Pre) {
        // No code-length code at all: every code length reads as 0 from one
        // bit, so the block fails once its lengths are read (no end-of-block
        // code), where zlib finds it too.
        for (size_t i = 0; i < (size_t(1) << root); ++i)
            table[i] = SymbolEntry(alphabet, 0, 1);
        return true;
    }
    if (left > 0 && longest > 1 && longest != 0)
        return false;
    if (left > 0 && alphabet == Alphabet::Pre)
        return false;

    const size_t rootSize = size_t(1) << root;
    // Entries no code reaches exist only in an incomplete code of one one-bit
    // code, or of none: a bad code there is known from its first bit.
    for (size_t i = 0; i < rootSize; ++i)
        table[i] = kInvalid | 1;
    unsigned next[kMaxBits + 2] = {};
    counts[0] = 0;
    for (unsigned bits = 1, code = 0; bits <= kMaxBits; ++bits) {
        code = (code + counts[bits - 1]) << 1;
        next[bits] = code;
    }
    const unsigned linkBits = longest > root ? longest - root : 0;
    size_t linked = rootSize;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned bits = lengths[s];
        if (bits == 0)
            continue;
        const unsigned code = Reverse(next[bits]++, bits);
        if (bits <= root) {
            const uint32_t entry = SymbolEntry(alphabet, s, bits);
            for (size_t i = code; i < rootSize; i += size_t(1) << bits)
                table[i] = entry;
            continue;
        }
        const unsigned prefix = code & (rootSize - 1);
        if ((table[prefix] & kLink) == 0) {
            for (size_t i = 0; i < (size_t(1) << linkBits); ++i)
                table[linked + i] = kInvalid | linkBits;
            table[prefix] = uint32_t(linked) << 16 | kLink | linkBits << 8 | root;
            linked += size_t(1) << linkBits;
        }
        uint32_t* second = table + (table[prefix] >> 16);
        const uint32_t entry = SymbolEntry(alphabet, s, bits - root);
        for (size_t i = code >> root; i < (size_t(1) << linkBits); i += size_t(1) << (bits - root))
            second[i] = entry;
    }
    return true;
}

// ---- Output --------------------------------------------------------------------

constexpr size_t kWindow = 32768;                   // the farthest a distance reaches
constexpr size_t kChunk = 65536;                    // new output between hand-overs
constexpr size_t kFlushAt = kWindow + kChunk;       // hand over once this much is held
constexpr size_t kOutSize = kFlushAt + 258 + 16;    // a longest match, and 8-byte copies, past it

// How far the decoder looks at once: 56 bits where a 64-bit word is a register,
// 32 bits on 32-bit machines, where 64-bit shifts take several instructions.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr bool kWideLook = true;
using Window = uint64_t;
#else
constexpr bool kWideLook = false;
using Window = uint32_t;
#endif
constexpr unsigned kLook = kWideLook ? 56 : 32;

// The fast loop's looks: 57 bits where size_t has 64 (a whole length/distance
// pair), 25 where it has 32 (a length with its extra bits, or a distance).
constexpr unsigned kRunLook = ZVlsbBitReader::Run::kLookBits;
constexpr bool kWideRun = kRunLook >= 48;
// The most bits one step of the fast loop moves past (15 + 5 + 15 + 13), and
// the input a reader must hold for the loop to begin.
constexpr size_t kStepBits = 48;
constexpr uint64_t kFastInputBits = kStepBits + 64;

// Enough input for any one step: a block header (a dynamic one takes at most
// 14 + 19 * 3 + 316 * 14 bits, about 570 bytes) or a length/distance pair.
constexpr uint64_t kMarginBits = 1024 * 8;

}  // namespace

struct Inflater::Tables {
    uint32_t litLen[kLitLenEntries];
    uint32_t dist[kDistEntries];
    uint32_t pre[1u << kPreRoot];
    uint8_t lengths[320];
};

namespace {

struct FixedTables {
    uint32_t litLen[kLitLenEntries];
    uint32_t dist[kDistEntries];
    FixedTables()
    {
        uint8_t lengths[288];
        for (unsigned s = 0; s < 288; ++s)
            lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        BuildTable(lengths, 288, kLitLenRoot, Alphabet::LitLen, litLen);
        for (unsigned s = 0; s < 30; ++s)
            lengths[s] = 5;
        lengths[30] = lengths[31] = 5;
        BuildTable(lengths, 32, kDistRoot, Alphabet::Dist, dist);
    }
};

const FixedTables& Fixed()
{
    static const FixedTables tables;
    return tables;
}

}  // namespace

// One stream's decoding state.
class InflateDecoder {
public:
    InflateDecoder(InflateInput& input, InflateSink& sink, uint8_t* out, Inflater::Tables& tables)
        : m_in(input), m_sink(sink), m_out(out), m_tables(tables), m_reader(nullptr, 0),
          m_streamStart(input.Offset())
    {
        Restart(0);
    }

    uint64_t Run(uint64_t& blocks)
    {
        bool final = false;
        while (!final) {
            Ensure();
            final = m_reader.GetBits(1) != 0;
            const unsigned type = static_cast<unsigned>(m_reader.GetBits(2));
            ++blocks;
            switch (type) {
            case 0: Stored(); break;
            case 1: Codes(Fixed().litLen, Fixed().dist); break;
            case 2:
                Header();
                Codes(m_tables.litLen, m_tables.dist);
                break;
            default: Fail("invalid block type 3", Bit() - 1);
            }
        }
        CheckInside();
        Flush(true);
        // The stream ends with the byte that holds its last bit.
        const uint64_t bit = m_reader.GetBitPosition();
        m_in.m_begin = m_start + static_cast<size_t>((bit + 7) / 8);
        return m_dropped + m_pos;
    }

private:
    // The stream's bit offset of the read position.
    uint64_t Bit() const { return m_readerBase * 8 + m_reader.GetBitPosition(); }

    // The output so far: everything before the fault being reported.
    uint64_t Decoded() const { return m_dropped + m_pos; }

    [[noreturn]] void Truncated() const
    {
        throw InflateError("the data end inside the deflate stream", (m_in.m_base + m_in.m_end - m_streamStart) * 8,
                           Decoded());
    }

    // A fault known once the bit at `bit` was read; when the reads that found
    // it ran past the end of the input, the fault is the end.
    [[noreturn]] void Fail(const std::string& message, uint64_t bit) const
    {
        if (m_reader.IsPastEnd())
            Truncated();
        throw InflateError(message, bit, Decoded());
    }

    // A fault known from the next `examined` bits after the position of `r`;
    // when those run past the end of the input, the fault is the end.
    [[noreturn]] void FailAt(const ZVlsbBitReader& r, unsigned examined, const std::string& message)
    {
        m_reader = r;
        if (m_reader.GetBitsLeft() < examined)
            Truncated();
        Fail(message, Bit() + examined - 1);
    }

    // A reader at `bit` bits into the buffer's unread bytes.
    void Restart(unsigned bit)
    {
        m_start = m_in.m_begin;
        m_reader = ZVlsbBitReader(m_in.m_buffer.get() + m_start, m_in.m_end - m_start);
        m_reader.SkipBits(bit);
        m_readerBase = m_in.m_base + m_start - m_streamStart;
    }

    // Makes sure the next step reads data, not the zeros past the buffer: more
    // input while the source has some, else an error once the reads ran past
    // its end.
    void Ensure()
    {
        if (m_reader.GetBitsLeft() < kMarginBits)
            EnsureSlow();
    }
    void EnsureSlow()
    {
        CheckInside();
        while (!m_in.m_ended && m_reader.GetBitsLeft() < kMarginBits) {
            const uint64_t bit = m_reader.GetBitPosition();
            m_in.m_begin = m_start + static_cast<size_t>(bit / 8);
            m_in.Fill();
            Restart(static_cast<unsigned>(bit % 8));
        }
    }
    void CheckInside() const
    {
        if (m_reader.IsPastEnd())
            Truncated();
    }

    void Flush(bool all)
    {
        if (m_pos > m_flushed)
            m_sink.Write(m_out + m_flushed, m_pos - m_flushed);
        m_flushed = m_pos;
        if (!all && m_pos > kWindow) {
            std::memmove(m_out, m_out + m_pos - kWindow, kWindow);
            m_dropped += m_pos - kWindow;
            m_pos = m_flushed = kWindow;
        }
    }

    void Stored()
    {
        m_reader.AlignToByte();
        Ensure();
        const unsigned length = static_cast<unsigned>(m_reader.GetBits(16));
        const unsigned complement = static_cast<unsigned>(m_reader.GetBits(16));
        CheckInside();
        if (length != (~complement & 0xFFFFu))
            Fail("stored block length " + std::to_string(length) + " does not match its complement",
                 Bit() - 1);
        for (unsigned left = length; left > 0;) {
            if (m_pos >= kFlushAt)
                Flush(false);
            const uint64_t bit = m_reader.GetBitPosition();  // on a byte boundary
            const size_t from = m_start + static_cast<size_t>(bit / 8);
            size_t take = from < m_in.m_end ? m_in.m_end - from : 0;
            if (take == 0) {
                if (m_in.m_ended)
                    Truncated();
                m_in.m_begin = from;
                m_in.Fill();
                Restart(0);
                continue;
            }
            if (take > left)
                take = left;
            if (take > kFlushAt - m_pos)
                take = kFlushAt - m_pos;
            std::memcpy(m_out + m_pos, m_in.m_buffer.get() + from, take);
            m_reader.SkipBits(uint64_t(take) * 8);
            m_pos += take;
            left -= static_cast<unsigned>(take);
        }
    }

    // The code lengths of a dynamic block, and its two tables.
    void Header()
    {
        ZVlsbBitReader& r = m_reader;
        const unsigned litLens = 257 + static_cast<unsigned>(r.GetBits(5));
        const unsigned dists = 1 + static_cast<unsigned>(r.GetBits(5));
        const unsigned pres = 4 + static_cast<unsigned>(r.GetBits(4));
        if (litLens > 286 || dists > 30)
            Fail("too many length or distance codes (" + std::to_string(litLens) + ", " +
                                   std::to_string(dists) + ")",
                 Bit() - 1);
        uint8_t preLengths[19] = {};
        for (unsigned i = 0; i < pres; ++i)
            preLengths[kPreOrder[i]] = static_cast<uint8_t>(r.GetBits(3));
        if (!BuildTable(preLengths, 19, kPreRoot, Alphabet::Pre, m_tables.pre))
            Fail("invalid code lengths code", Bit() - 1);
        uint8_t* lengths = m_tables.lengths;
        const unsigned total = litLens + dists;
        for (unsigned i = 0; i < total;) {
            const uint32_t entry = m_tables.pre[r.ShowBits(kPreRoot)];
            r.SkipBits(entry & 0xFF);
            const unsigned symbol = entry >> 16;
            if (symbol < 16) {
                lengths[i++] = static_cast<uint8_t>(symbol);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                // The count is read first: the fault is known at its last bit.
                repeat = 3 + static_cast<unsigned>(r.GetBits(2));
                if (i == 0)
                    Fail("a repeated code length with no length before it", Bit() - 1);
                value = lengths[i - 1];
            } else if (symbol == 17) {
                repeat = 3 + static_cast<unsigned>(r.GetBits(3));
            } else {
                repeat = 11 + static_cast<unsigned>(r.GetBits(7));
            }
            if (repeat > total - i)
                Fail("a repeated code length past the last code", Bit() - 1);
            std::memset(lengths + i, value, repeat);
            i += repeat;
        }
        CheckInside();
        const uint64_t end = Bit() - 1;
        if (lengths[256] == 0)
            Fail("no end-of-block code", end);
        if (!BuildTable(lengths, litLens, kLitLenRoot, Alphabet::LitLen, m_tables.litLen))
            Fail("invalid literal/length code lengths", end);
        if (!BuildTable(lengths + litLens, dists, kDistRoot, Alphabet::Dist, m_tables.dist))
            Fail("invalid distance code lengths", end);
    }

    // The codes of a block up to its end-of-block code: the fast loop while the
    // input holds a whole step's bits, checked steps of the reader in the last
    // bytes of the input.
    void Codes(const uint32_t* litLen, const uint32_t* dist)
    {
        for (;;) {
            if (m_pos >= kFlushAt)
                Flush(false);
            Ensure();
            if (m_reader.GetBitsLeft() >= kFastInputBits) {
                if (Fast(litLen, dist))
                    return;
            } else if (Step(litLen, dist)) {
                return;
            }
        }
    }

    // Decodes through a run of the reader while it has room for a whole step
    // and the output for a longest match, with no other test a step. True at
    // the end of the block.
    bool Fast(const uint32_t* litLen, const uint32_t* dist)
    {
        ZVlsbBitReader::Run run = m_reader.BeginRun();
        uint8_t* const out = m_out;
        size_t pos = m_pos;
        bool end = false;
        if (run.Room() == 0)
            return false;
        // One look serves a literal, or a length with its extra bits and, where
        // a look has 57 bits, the distance with its own (at most 48 bits in
        // all); a look of 25 bits takes a second for the distance. The next
        // step's look and first entry are taken as soon as a step knows its
        // bits, before its match is copied: the room asked for covers them.
        size_t window = run.Show(kRunLook);
        uint32_t entry = litLen[window & ((1u << kLitLenRoot) - 1)];
        while (run.Room() > kStepBits && pos < kFlushAt) {
            unsigned used = 0;
            if (entry & kLink) {
                used = kLitLenRoot;
                entry = litLen[(entry >> 16) + ((window >> kLitLenRoot) & ((1u << ((entry >> 8) & 0xF)) - 1))];
            }
            if (entry & kInvalid)
                RunFault(run, pos, used + (entry & 0xFF), "invalid literal/length code");
            used += entry & 0xFF;
            if (entry & kLiteral) {
                out[pos++] = static_cast<uint8_t>(entry >> 16);
                // A literal's code has at most 15 bits, so the look holds the
                // next code's first 10 at least: a literal of the root table
                // there (of 10 bits at most) is taken too, and on 64-bit
                // machines a third after it.
                uint32_t next = litLen[(window >> used) & ((1u << kLitLenRoot) - 1)];
                if ((next & (kLiteral | kLink | kInvalid)) == kLiteral) {
                    out[pos++] = static_cast<uint8_t>(next >> 16);
                    used += next & 0xFF;
                    if (kWideRun) {
                        next = litLen[(window >> used) & ((1u << kLitLenRoot) - 1)];
                        if ((next & (kLiteral | kLink | kInvalid)) == kLiteral) {
                            out[pos++] = static_cast<uint8_t>(next >> 16);
                            used += next & 0xFF;
                        }
                    }
                }
                run.Skip(used);
                window = run.Show(kRunLook);
                entry = litLen[window & ((1u << kLitLenRoot) - 1)];
                continue;
            }
            if (entry & kEnd) {
                run.Skip(used);
                end = true;
                break;
            }
            unsigned extra = (entry >> 8) & 0xF;
            const size_t length = (entry >> 16) + ((window >> used) & ((size_t(1) << extra) - 1));
            used += extra;
            if (!kWideRun) {
                run.Skip(used);
                used = 0;
                window = run.Show(kRunLook);
            }
            entry = dist[(window >> used) & ((1u << kDistRoot) - 1)];
            if (entry & kLink) {
                used += kDistRoot;
                entry = dist[(entry >> 16) + ((window >> used) & ((1u << ((entry >> 8) & 0xF)) - 1))];
            }
            if (entry & kInvalid)
                RunFault(run, pos, used + (entry & 0xFF), "invalid distance code");
            used += entry & 0xFF;
            extra = (entry >> 8) & 0xF;
            if (!kWideRun && used + extra > kRunLook) {
                // A long distance code with many extra bits: a look of its own.
                run.Skip(used);
                used = 0;
                window = run.Show(kRunLook);
            }
            const size_t distance = (entry >> 16) + ((window >> used) & ((size_t(1) << extra) - 1));
            used += extra;
            if (distance > pos)
                RunFarDistance(run, pos, used, distance);
            run.Skip(used);
            window = run.Show(kRunLook);
            entry = litLen[window & ((1u << kLitLenRoot) - 1)];
            uint8_t* to = out + pos;
            const uint8_t* from = to - distance;
            pos += length;
            if (distance >= 8) {
                // 8 bytes at a time (4 below): each copy reads bytes already
                // written, and writes at most 7 bytes past the match, which
                // the output buffer holds.
                for (size_t done = 0; done < length; done += 8)
                    std::memcpy(to + done, from + done, 8);
            } else if (distance >= 4) {
                for (size_t done = 0; done < length; done += 4)
                    std::memcpy(to + done, from + done, 4);
            } else if (distance == 1) {
                std::memset(to, *from, length);
            } else {
                for (size_t i = 0; i < length; ++i)
                    to[i] = from[i];
            }
        }
        m_reader.EndRun(run);
        m_pos = pos;
        return end;
    }

    // A fault of the fast loop known from the next `examined` bits after the
    // run's position, reported as Step reports it. The run comes by value, so
    // that the loop's own stays in registers.
    [[noreturn, gnu::noinline, gnu::cold]] void RunFault(ZVlsbBitReader::Run run, size_t pos, unsigned examined,
                                                         const char* message)
    {
        m_reader.EndRun(run);
        m_pos = pos;
        FailAt(m_reader, examined, message);
    }
    [[noreturn, gnu::noinline, gnu::cold]] void RunFarDistance(ZVlsbBitReader::Run run, size_t pos, unsigned used,
                                                               size_t distance)
    {
        m_reader.EndRun(run);
        m_pos = pos;
        FailAt(m_reader, used, "distance " + std::to_string(distance) + " before the start of the output");
    }

    // One literal, match or end of block through the reader's checked reads,
    // where the input is nearly all read. True at the end of the block.
    bool Step(const uint32_t* litLen, const uint32_t* dist)
    {
        ZVlsbBitReader r = m_reader;
        uint8_t* const out = m_out;
        size_t pos = m_pos;
        Window window = static_cast<Window>(r.ShowBits(kLook));
        uint32_t entry = litLen[window & ((1u << kLitLenRoot) - 1)];
        unsigned used = 0;
        if (entry & kLink) {
            used = kLitLenRoot;
            entry = litLen[(entry >> 16) + ((window >> kLitLenRoot) & ((1u << ((entry >> 8) & 0xF)) - 1))];
        }
        if (entry & kInvalid)
            FailAt(r, used + (entry & 0xFF), "invalid literal/length code");
        used += entry & 0xFF;
        // A symbol counts only once all its bits are in the input.
        if (r.GetBitsLeft() < used)
            Truncated();
        if (entry & kLiteral) {
            out[pos++] = static_cast<uint8_t>(entry >> 16);
            r.SkipBits(used);
            m_reader = r;
            m_pos = pos;
            return false;
        }
        if (entry & kEnd) {
            r.SkipBits(used);
            m_reader = r;
            return true;
        }
        unsigned extra = (entry >> 8) & 0xF;
        const size_t length = (entry >> 16) + static_cast<size_t>((window >> used) & ((1u << extra) - 1));
        used += extra;
        if (!kWideLook) {
            r.SkipBits(used);
            used = 0;
            window = static_cast<Window>(r.ShowBits(kLook));
        }
        entry = dist[(window >> used) & ((1u << kDistRoot) - 1)];
        if (entry & kLink) {
            used += kDistRoot;
            entry = dist[(entry >> 16) + ((window >> used) & ((1u << ((entry >> 8) & 0xF)) - 1))];
        }
        if (entry & kInvalid)
            FailAt(r, used + (entry & 0xFF), "invalid distance code");
        used += entry & 0xFF;
        extra = (entry >> 8) & 0xF;
        const size_t distance = (entry >> 16) + static_cast<size_t>((window >> used) & ((Window(1) << extra) - 1));
        used += extra;
        if (distance > pos)
            FailAt(r, used, "distance " + std::to_string(distance) + " before the start of the output");
        if (r.GetBitsLeft() < used)
            Truncated();
        r.SkipBits(used);
        for (size_t i = 0; i < length; ++i)
            out[pos + i] = out[pos - distance + i];
        m_reader = r;
        m_pos = pos + length;
        return false;
    }

    InflateInput& m_in;
    InflateSink& m_sink;
    uint8_t* m_out;
    Inflater::Tables& m_tables;
    ZVlsbBitReader m_reader;
    size_t m_start = 0;          // the buffer index of the reader's first byte
    uint64_t m_readerBase = 0;   // the stream offset of that byte
    uint64_t m_streamStart;      // the source offset of the stream's first byte
    size_t m_pos = 0;            // the next output byte in m_out
    size_t m_flushed = 0;        // output before it has been handed to the sink
    uint64_t m_dropped = 0;      // output dropped from the front of m_out
};

// ---- Input ---------------------------------------------------------------------

bool InflateInput::Fill()
{
    if (m_ended)
        return false;
    if (m_begin > 0) {
        std::memmove(m_buffer.get(), m_buffer.get() + m_begin, m_end - m_begin);
        m_base += m_begin;
        m_end -= m_begin;
        m_begin = 0;
    }
    const size_t before = m_end;
    while (m_end < m_size) {
        const size_t got = m_source.Read(m_buffer.get() + m_end, m_size - m_end);
        if (got == 0) {
            m_ended = true;
            break;
        }
        m_end += got;
    }
    return m_end > before;
}

size_t InflateInput::Bytes(uint8_t* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (m_begin == m_end && !Fill())
            break;
        size_t take = m_end - m_begin;
        if (take > count - done)
            take = count - done;
        std::memcpy(out + done, m_buffer.get() + m_begin, take);
        m_begin += take;
        done += take;
    }
    return done;
}

uint64_t InflateInput::Skip(uint64_t count)
{
    uint64_t done = 0;
    while (done < count) {
        if (m_begin == m_end && !Fill())
            break;
        uint64_t take = m_end - m_begin;
        if (take > count - done)
            take = count - done;
        m_begin += static_cast<size_t>(take);
        done += take;
    }
    return done;
}

bool InflateInput::AtEnd()
{
    return m_begin == m_end && !Fill();
}

// ---- Inflater ------------------------------------------------------------------

Inflater::Inflater() : m_window(new uint8_t[kOutSize]), m_tables(new Tables) {}

Inflater::~Inflater() = default;

uint64_t Inflater::Inflate(InflateInput& input, InflateSink& sink)
{
    m_blocks = 0;
    InflateDecoder decoder(input, sink, m_window.get(), *m_tables);
    return decoder.Run(m_blocks);
}

// ---- Checksums -----------------------------------------------------------------

namespace {

struct CrcTables {
    // table[k][n]: the CRC register's change for byte n followed by k zero bytes.
    uint32_t table[16][256];
    CrcTables()
    {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int t = 1; t < 16; ++t)
                table[t][n] = table[0][table[t - 1][n] & 0xFF] ^ (table[t - 1][n] >> 8);
    }
};

uint32_t Little32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count)
{
    static const CrcTables tables;
    const auto& t = tables.table;
    crc = ~crc;
    // Sixteen bytes a step, each through its own table: the sixteen look-ups
    // depend on the register only through the first four bytes.
    while (count >= 16) {
        const uint32_t a = crc ^ Little32(data), b = Little32(data + 4), c = Little32(data + 8),
                       d = Little32(data + 12);
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        data += 16;
        count -= 16;
    }
    while (count-- > 0)
        crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t count)
{
    constexpr uint32_t kBase = 65521;
    constexpr size_t kRun = 5552;  // the most bytes before the sums could overflow 32 bits
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (count > 0) {
        size_t run = count < kRun ? count : kRun;
        count -= run;
        while (run-- > 0) {
            a += *data++;
            b += a;
        }
        a %= kBase;
        b %= kBase;
    }
    return b << 16 | a;
}
