// ZVbufferStream against GStreamer's GstBitReader/GstBitWriter and against a
// textbook 64-bit-cache reader, writer and LEB128/size-code decoders written here
// and called the same way as ours (through a virtual call, not inlined).
//
// Data: a 64 MiB random buffer (fixed seed) read, or written, as a fixed-seed
// sequence of field widths 1 to 32; LEB128 codes and size codes of random
// numbers with random bit lengths 1 to 32. Each benchmark runs over the first 1 MiB
// and over all 64 MiB (argument: MiB), so the cost per field can be compared
// across sizes. Every run checks its values (or its output bytes) against a
// reference computed independently; a mismatch is an error.
//
// Run: bash scripts/bench.sh ZVbufferStream_bench
#include <benchmark/benchmark.h>
#include <gst/base/gstbitreader.h>
#include <gst/base/gstbitwriter.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMaxBytes = 64 * kMiB;
constexpr size_t kPattern = size_t{1} << 16;  // fields in the width/value pattern
constexpr size_t kPatternMask = kPattern - 1;

inline uint64_t mix(uint64_t acc, uint64_t value) { return ((acc << 5) | (acc >> 59)) ^ value; }

// ---- Textbook peers (virtual, never inlined) ---------------------------------

// A 64-bit cache, left-aligned, refilled with one 8-byte load when it holds
// fewer bits than asked. Widths 1 to 32; past the end it delivers zeros.
class TextbookBitReader {
public:
    TextbookBitReader(const uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}
    virtual ~TextbookBitReader() = default;

    ZV_BENCH_OUT_OF_LINE virtual uint64_t GetBits(uint8_t n)
    {
        if (m_bits < n)
            refill();
        const uint64_t value = m_cache >> (64 - n);
        m_cache <<= n;
        m_bits -= n;
        return value;
    }

    // The count of bits that were there, the field in *out.
    ZV_BENCH_OUT_OF_LINE virtual uint8_t GetBits(uint8_t n, uint64_t* out)
    {
        if (m_bits < n)
            refill();
        const unsigned count = n <= m_bits ? n : m_bits;
        *out = m_cache >> (64 - n);
        m_cache = count == 64 ? 0 : m_cache << count;
        m_bits -= count;
        return static_cast<uint8_t>(count);
    }

private:
    void refill()
    {
        if (m_end - m_next >= 8) {
            m_cache |= loadBig64(m_next) >> m_bits;
            m_next += (63 - m_bits) >> 3;
            m_bits |= 56;
            return;
        }
        while (m_bits <= 56 && m_next < m_end) {
            m_cache |= static_cast<uint64_t>(*m_next++) << (56 - m_bits);
            m_bits += 8;
        }
    }

    const uint8_t* m_next;
    const uint8_t* m_end;
    uint64_t m_cache = 0;
    unsigned m_bits = 0;
};

// A 64-bit cache filled from the right, stored 8 bytes at a time when full.
class TextbookBitWriter {
public:
    TextbookBitWriter(uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}
    virtual ~TextbookBitWriter() = default;

    // Widths 1 to 32, values below 2^n.
    ZV_BENCH_OUT_OF_LINE virtual void SetBits(uint8_t n, uint32_t value)
    {
        if (n < m_free) {
            m_cache = (m_cache << n) | value;
            m_free -= n;
            return;
        }
        const unsigned rest = n - m_free;  // bits of value left for the next word
        m_cache = (m_cache << m_free) | (static_cast<uint64_t>(value) >> rest);
        store(m_cache, 8);
        m_cache = value;
        m_free = 64 - rest;
    }

    ZV_BENCH_OUT_OF_LINE virtual void Flush()
    {
        const unsigned pending = 64 - m_free;
        if (pending != 0)
            store(m_cache << m_free, (pending + 7) / 8);
        m_cache = 0;
        m_free = 64;
    }

private:
    void store(uint64_t word, unsigned bytes)
    {
        if (bytes == 8 && m_end - m_next >= 8) {
            storeBig64(m_next, word);
            m_next += 8;
            return;
        }
        for (unsigned i = 0; i < bytes && m_next < m_end; ++i)
            *m_next++ = static_cast<uint8_t>(word >> (56 - 8 * i));
    }

    uint8_t* m_next;
    uint8_t* m_end;
    uint64_t m_cache = 0;
    unsigned m_free = 64;
};

// LEB128 (least significant group first) and size codes (most significant group
// first) from a source of bytes: next(byte) gives the next one, false at the end.
template <class Next>
uint32_t decodeLeb128(uint8_t* count, Next next)
{
    uint32_t value = 0;
    unsigned shift = 0, groups = 0;
    uint8_t byte;
    while (next(byte)) {
        if (shift < 32)
            value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        shift += 7;
        ++groups;
        if ((byte & 0x80) == 0)
            break;
    }
    *count = static_cast<uint8_t>(groups);
    return value;
}

template <class Next>
uint32_t decodeSizeCode(uint8_t* count, Next next)
{
    uint32_t value = 0;
    unsigned groups = 0;
    uint8_t byte;
    while (next(byte)) {
        value = (value << 7) + (byte & 0x7Fu);
        ++groups;
        if ((byte & 0x80) == 0)
            break;
    }
    *count = static_cast<uint8_t>(groups);
    return value;
}

// The codes straight from the bytes, one virtual call per code.
class TextbookCodeReader {
public:
    TextbookCodeReader(const uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}
    virtual ~TextbookCodeReader() = default;

    ZV_BENCH_OUT_OF_LINE virtual uint32_t ReadLeb128(uint8_t* count)
    {
        return decodeLeb128(count, [this](uint8_t& byte) { return next(byte); });
    }

    ZV_BENCH_OUT_OF_LINE virtual uint32_t ReadSizeCode(uint8_t* count)
    {
        return decodeSizeCode(count, [this](uint8_t& byte) { return next(byte); });
    }

protected:
    bool next(uint8_t& byte)
    {
        if (m_next == m_end)
            return false;
        byte = *m_next++;
        return true;
    }

    const uint8_t* m_next;
    const uint8_t* m_end;
};

// ---- Data and references ------------------------------------------------------

struct FieldRun {
    size_t count = 0;          // fields that lie whole in the data
    uint64_t bits = 0;         // their total width
    uint64_t checksum = 0;     // mix of their values, read from the data
    std::vector<uint8_t> packed;  // the pattern's values written as those fields
};

struct CodeRun {
    size_t count = 0;       // codes that lie whole in the data
    uint64_t checksum = 0;  // mix of (groups << 32 | value)
};

struct Dataset {
    std::vector<uint8_t> random;  // kMaxBytes random bytes, then 8 zero bytes
    std::vector<uint8_t> widths;  // kPattern widths 1 to 32
    std::vector<uint32_t> values;  // kPattern values, each below 2^width
    std::vector<uint8_t> leb128;  // codes of `numbers`, cyclically, kMaxBytes
    std::vector<uint8_t> sizeCodes;
    std::vector<uint32_t> numbers;  // kPattern numbers of random bit lengths
    FieldRun fields[2];             // [0]: 1 MiB, [1]: 64 MiB
    CodeRun lebRuns[2];
    CodeRun sizeRuns[2];
};

int sizeIndex(size_t bytes) { return bytes == kMaxBytes ? 1 : 0; }

// Plain reference reader: any bit position, widths up to 56, a zero-padded buffer.
uint64_t referenceBits(const uint8_t* padded, uint64_t bit, unsigned n)
{
    return (loadBig64(padded + bit / 8) << (bit % 8)) >> (64 - n);
}

void buildFieldRun(const Dataset& data, size_t bytes, FieldRun& run)
{
    const uint64_t limit = 8 * static_cast<uint64_t>(bytes);
    uint64_t acc = 0;
    while (run.bits + data.widths[run.count & kPatternMask] <= limit) {
        const unsigned n = data.widths[run.count & kPatternMask];
        acc = mix(acc, referenceBits(data.random.data(), run.bits, n));
        run.bits += n;
        ++run.count;
    }
    run.checksum = acc;
    // The pattern's values as those fields, most significant bit first.
    run.packed.reserve(bytes);
    uint64_t pending = 0;
    unsigned pendingBits = 0;
    for (size_t i = 0; i < run.count; ++i) {
        const unsigned n = data.widths[i & kPatternMask];
        pending = (pending << n) | data.values[i & kPatternMask];
        pendingBits += n;
        while (pendingBits >= 8) {
            run.packed.push_back(static_cast<uint8_t>(pending >> (pendingBits - 8)));
            pendingBits -= 8;
        }
    }
    if (pendingBits != 0)
        run.packed.push_back(static_cast<uint8_t>(pending << (8 - pendingBits)));
}

// Encodes the numbers cyclically until the buffer is full; the code runs count the
// codes that end within 1 MiB and within 64 MiB.
void buildCodes(const Dataset& data, bool leb128, std::vector<uint8_t>& out, CodeRun runs[2])
{
    out.clear();
    out.reserve(kMaxBytes);
    uint64_t acc = 0;
    for (size_t i = 0;; ++i) {
        const uint32_t number = data.numbers[i & kPatternMask];
        uint8_t groups[5];
        unsigned count = 0;
        if (leb128) {
            uint32_t rest = number;
            do {
                groups[count++] = static_cast<uint8_t>((rest & 0x7F) | (rest > 0x7F ? 0x80 : 0));
                rest >>= 7;
            } while (rest != 0);
        } else {
            unsigned length = 1;
            while (length < 5 && (number >> (7 * length)) != 0)
                ++length;
            for (unsigned k = 0; k < length; ++k) {
                const unsigned shift = 7 * (length - 1 - k);
                groups[count++] = static_cast<uint8_t>(((number >> shift) & 0x7F) | (k + 1 < length ? 0x80 : 0));
            }
        }
        if (out.size() + count > kMaxBytes) {
            runs[1].count = i;
            runs[1].checksum = acc;
            break;
        }
        out.insert(out.end(), groups, groups + count);
        acc = mix(acc, (static_cast<uint64_t>(count) << 32) | number);
        if (out.size() <= kMiB) {
            runs[0].count = i + 1;
            runs[0].checksum = acc;
        }
    }
}

const Dataset& dataset()
{
    static const Dataset* built = [] {
        Dataset* data = new Dataset;
        std::mt19937_64 random(0x2B5EEDu);
        data->random.resize(kMaxBytes + 8);
        for (size_t i = 0; i < kMaxBytes; i += 8) {
            const uint64_t word = random();
            std::memcpy(&data->random[i], &word, 8);
        }
        for (size_t i = 0; i < kPattern; ++i) {
            const unsigned width = 1 + static_cast<unsigned>(random() % 32);
            data->widths.push_back(static_cast<uint8_t>(width));
            data->values.push_back(static_cast<uint32_t>(random() >> (64 - width)));
            const unsigned length = 1 + static_cast<unsigned>(random() % 32);
            data->numbers.push_back(static_cast<uint32_t>(random() >> (64 - length)));
        }
        buildFieldRun(*data, kMiB, data->fields[0]);
        buildFieldRun(*data, kMaxBytes, data->fields[1]);
        buildCodes(*data, true, data->leb128, data->lebRuns);
        buildCodes(*data, false, data->sizeCodes, data->sizeRuns);
        return data;
    }();
    return *built;
}

size_t bytesOf(const benchmark::State& state) { return static_cast<size_t>(state.range(0)) * kMiB; }

// ---- Peers: one adapter per implementation and call ------------------------------
// Each is made over (data, size) for one pass. Readers: read(n, taken, ok) returns
// a field and adds the bits it took to `taken`; writers: write(n, value, ok), then
// finish(ok); code readers: read(count) returns a code and stores its groups.

// Keeps an implementation and calls it through a pointer it cannot see through.
template <class Implementation>
class Behind {
public:
    Behind(const uint8_t* data, size_t size) : m_object(const_cast<uint8_t*>(data), size), m_calls(opaque(&m_object)) {}
    Behind(const Behind&) = delete;
    Behind& operator=(const Behind&) = delete;

protected:
    Implementation m_object;
    Implementation* const m_calls;
};

// GetBits(n): moves by n always.
template <class Reader>
struct OneArgumentReads : Behind<Reader> {
    using Behind<Reader>::Behind;
    uint64_t read(unsigned n, uint64_t& taken, bool&)
    {
        taken += n;
        return this->m_calls->GetBits(static_cast<uint8_t>(n));
    }
};

// GetBits(n, &value): returns the bits taken.
template <class Reader>
struct TwoArgumentReads : Behind<Reader> {
    using Behind<Reader>::Behind;
    uint64_t read(unsigned n, uint64_t& taken, bool&)
    {
        uint64_t value;
        taken += this->m_calls->GetBits(static_cast<uint8_t>(n), &value);
        return value;
    }
};

// GstBitReader's checked 32-bit read, inlined from its header.
class GstReads {
public:
    GstReads(const uint8_t* data, size_t size) { gst_bit_reader_init(&m_reader, data, static_cast<guint>(size)); }
    uint64_t read(unsigned n, uint64_t& taken, bool& ok)
    {
        guint32 value = 0;
        if (!gst_bit_reader_get_bits_uint32(&m_reader, &value, n))
            ok = false;
        taken += n;
        return value;
    }

private:
    GstBitReader m_reader;
};

// SetBits(n, value) for every field, then Flush.
template <class Writer>
struct Writes : Behind<Writer> {
    using Behind<Writer>::Behind;
    void write(unsigned n, uint32_t value, bool&) { this->m_calls->SetBits(static_cast<uint8_t>(n), value); }
    void finish(bool&) { this->m_calls->Flush(); }
};

class GstWrites {
public:
    GstWrites(uint8_t* data, size_t size) { gst_bit_writer_init_with_data(&m_writer, data, static_cast<guint>(size), FALSE); }
    ~GstWrites() { gst_bit_writer_reset(&m_writer); }
    void write(unsigned n, uint32_t value, bool& ok)
    {
        if (!gst_bit_writer_put_bits_uint32(&m_writer, value, n))
            ok = false;
    }
    void finish(bool& ok)
    {
        if (!gst_bit_writer_align_bytes(&m_writer, 0))
            ok = false;
    }

private:
    GstBitWriter m_writer;
};

enum class Code { Leb128, Size };

template <class Reader>
struct ZvstreamCodes : Behind<Reader> {
    using Behind<Reader>::Behind;
    uint32_t readLeb128(uint8_t* count) { return this->m_calls->GetParam(7, count); }
    uint32_t readSizeCode(uint8_t* count) { return this->m_calls->DecodeSize(count); }
};

template <class Reader>
struct TextbookCodes : Behind<Reader> {
    using Behind<Reader>::Behind;
    uint32_t readLeb128(uint8_t* count) { return this->m_calls->ReadLeb128(count); }
    uint32_t readSizeCode(uint8_t* count) { return this->m_calls->ReadSizeCode(count); }
};

// The codes through GstBitReader: one checked 8-bit read per group.
class GstCodes {
public:
    GstCodes(const uint8_t* data, size_t size) { gst_bit_reader_init(&m_reader, data, static_cast<guint>(size)); }
    uint32_t readLeb128(uint8_t* count) { return decodeLeb128(count, [this](uint8_t& byte) { return next(byte); }); }
    uint32_t readSizeCode(uint8_t* count) { return decodeSizeCode(count, [this](uint8_t& byte) { return next(byte); }); }

private:
    bool next(uint8_t& byte)
    {
        guint32 value = 0;
        const bool got = gst_bit_reader_get_bits_uint32(&m_reader, &value, 8);
        byte = static_cast<uint8_t>(value);
        return got;
    }

    GstBitReader m_reader;
};

// ---- Runners: one per operation, the peer as a parameter ----------------------------

void finish(benchmark::State& state, bool ok, bool same, size_t items)
{
    if (!ok)
        state.SkipWithError("a call failed");
    else if (!same)
        state.SkipWithError("values differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * items));
}

// Reads the run's fields, mixing their values; checks values and bits taken.
template <class Peer>
void fieldReads(benchmark::State& state)
{
    const Dataset& data = dataset();
    const size_t bytes = bytesOf(state);
    const FieldRun& run = data.fields[sizeIndex(bytes)];
    uint64_t checksum = 0, bits = 0;
    bool ok = true;
    for (auto _ : state) {
        Peer peer(data.random.data(), bytes);
        uint64_t acc = 0, taken = 0;
        for (size_t i = 0; i < run.count; ++i)
            acc = mix(acc, peer.read(data.widths[i & kPatternMask], taken, ok));
        checksum = acc;
        bits = taken;
        keep(checksum);
    }
    finish(state, ok, checksum == run.checksum && bits == run.bits, run.count);
}

// Writes the pattern's values as the run's fields; checks the bytes written.
template <class Peer>
void fieldWrites(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    std::vector<uint8_t> out(bytesOf(state), 0);
    bool ok = true;
    for (auto _ : state) {
        Peer peer(out.data(), out.size());
        for (size_t i = 0; i < run.count; ++i)
            peer.write(data.widths[i & kPatternMask], data.values[i & kPatternMask], ok);
        peer.finish(ok);
        benchmark::ClobberMemory();
    }
    finish(state, ok, std::memcmp(out.data(), run.packed.data(), run.packed.size()) == 0, run.count);
}

// Reads the run's codes, mixing (groups << 32 | value).
template <class Peer, Code code>
void codeReads(benchmark::State& state)
{
    const Dataset& data = dataset();
    const std::vector<uint8_t>& codes = code == Code::Leb128 ? data.leb128 : data.sizeCodes;
    const CodeRun& run = (code == Code::Leb128 ? data.lebRuns : data.sizeRuns)[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        Peer peer(codes.data(), bytesOf(state));
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint8_t groups;
            const uint32_t value = code == Code::Leb128 ? peer.readLeb128(&groups) : peer.readSizeCode(&groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        keep(checksum);
    }
    finish(state, true, checksum == run.checksum, run.count);
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_TEMPLATE(fieldReads, OneArgumentReads<ZVbufferStream>)->Name("GetBits1/zvstream")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldReads, OneArgumentReads<TextbookBitReader>)->Name("GetBits1/textbook")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldReads, GstReads)->Name("GetBits1/gstreamer")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldReads, TwoArgumentReads<ZVbufferStream>)->Name("GetBits2/zvstream")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldReads, TwoArgumentReads<TextbookBitReader>)->Name("GetBits2/textbook")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldReads, GstReads)->Name("GetBits2/gstreamer")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldWrites, Writes<ZVbufferStream>)->Name("SetBitsFlush/zvstream")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldWrites, Writes<TextbookBitWriter>)->Name("SetBitsFlush/textbook")->Apply(sizes);
BENCHMARK_TEMPLATE(fieldWrites, GstWrites)->Name("SetBitsFlush/gstreamer")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, ZvstreamCodes<ZVbufferStream>, Code::Leb128)->Name("GetParam7/zvstream")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, TextbookCodes<TextbookCodeReader>, Code::Leb128)->Name("GetParam7/textbook")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, GstCodes, Code::Leb128)->Name("GetParam7/gstreamer")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, ZvstreamCodes<ZVbufferStream>, Code::Size)->Name("DecodeSize/zvstream")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, TextbookCodes<TextbookCodeReader>, Code::Size)->Name("DecodeSize/textbook")->Apply(sizes);
BENCHMARK_TEMPLATE(codeReads, GstCodes, Code::Size)->Name("DecodeSize/gstreamer")->Apply(sizes);

// ==== Variable-length codes over mixes of lengths ==================================
// Parameter codes of group widths 7 (LEB128), 3 and 15, and size codes, 4 Mi codes
// a run, in two mixes of lengths: 1 to 5 groups in equal shares ("even"), and 80%
// one group, 15% two, 5% three to five ("real"). The peers:
//   word       a word-at-a-time decoder behind one virtual call per code: 8 bytes
//              loaded at once, the end of the code found from all flags at once,
//              the data joined without a loop (byte-aligned codes only);
//   groupwise  the code read group by group through the stream's own virtual
//              GetBits, one call per group, stopping at the end of the data as
//              the stream does: what a caller (or the stream itself) does
//              without a word path;
//   textbook   byte-aligned codes: a byte loop behind one virtual call per code;
//              widths 3 and 15: the textbook bit reader, one virtual GetBits per
//              group.

namespace {

constexpr size_t kVlcCodes = size_t{1} << 22;

enum class VlcKind { Param7, Param3, Param15, Size };
enum class VlcMix { Even, Real };

constexpr unsigned vlcWidth(VlcKind kind)
{
    return kind == VlcKind::Param3 ? 3 : kind == VlcKind::Param15 ? 15 : 7;
}

struct VlcSet {
    std::vector<uint8_t> bytes;  // the codes, most significant bit first, no padding
    uint64_t checksum = 0;       // mix of (groups << 32 | value), code after code
};

// Groups of one code in the mix.
unsigned vlcGroups(std::mt19937_64& random, VlcMix lengths)
{
    if (lengths == VlcMix::Even)
        return 1 + static_cast<unsigned>(random() % 5);
    const unsigned pick = static_cast<unsigned>(random() % 100);
    return pick < 80 ? 1 : pick < 95 ? 2 : 3 + static_cast<unsigned>(random() % 3);
}

VlcSet buildVlcSet(VlcKind kind, VlcMix lengths)
{
    std::mt19937_64 random(0xC0DE5EEDu + 16 * static_cast<unsigned>(kind) + static_cast<unsigned>(lengths));
    const unsigned width = vlcWidth(kind);
    VlcSet set;
    uint64_t pending = 0;  // bits not yet stored, at the bottom
    unsigned pendingBits = 0;
    const auto put = [&](unsigned n, uint64_t field) {
        pending = (pending << n) | field;
        pendingBits += n;
        while (pendingBits >= 8) {
            set.bytes.push_back(static_cast<uint8_t>(pending >> (pendingBits - 8)));
            pendingBits -= 8;
        }
    };
    uint64_t acc = 0;
    for (size_t i = 0; i < kVlcCodes; ++i) {
        const unsigned groups = vlcGroups(random, lengths);
        uint64_t value = 0;  // low 32 bits: the result
        for (unsigned k = 0; k < groups; ++k) {
            const uint64_t limit = uint64_t{1} << width;
            // A code longer than one group ends with a group that carries data.
            const uint64_t data = k + 1 == groups && groups > 1 ? 1 + random() % (limit - 1) : random() % limit;
            const bool more = k + 1 < groups;
            put(width + 1, (more ? limit : 0) | data);
            if (kind == VlcKind::Size)
                value = ((value << 7) + data) & 0xFFFFFFFFu;
            else if (k * width < 32)
                value += data << (k * width);
        }
        acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | static_cast<uint32_t>(value));
    }
    if (pendingBits != 0)
        put(8 - pendingBits, 0);
    set.checksum = acc;
    return set;
}

template <VlcKind kind, VlcMix lengths>
const VlcSet& vlcSet()
{
    static const VlcSet* built = new VlcSet(buildVlcSet(kind, lengths));
    return *built;
}

// The word-at-a-time decoder for byte-aligned codes.
// Codes that do not end within the next 8 bytes go byte by byte, as in the
// textbook reader.
class WordCodeReader : public TextbookCodeReader {
public:
    using TextbookCodeReader::TextbookCodeReader;

    ZV_BENCH_OUT_OF_LINE uint32_t ReadLeb128(uint8_t* count) override
    {
        if (m_end - m_next < 8)
            return TextbookCodeReader::ReadLeb128(count);
        uint64_t word;
        std::memcpy(&word, m_next, sizeof word);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        const uint64_t stops = ~word & 0x8080808080808080u;  // the first byte lowest
        if (stops == 0)
            return TextbookCodeReader::ReadLeb128(count);
        const unsigned bytes = static_cast<unsigned>(__builtin_ctzll(stops)) / 8 + 1;
        const uint64_t code = bytes == 8 ? word : word & ((uint64_t{1} << (8 * bytes)) - 1);
        m_next += bytes;
        *count = static_cast<uint8_t>(bytes);
        return static_cast<uint32_t>(join7(code & 0x7F7F7F7F7F7F7F7Fu));
    }

    ZV_BENCH_OUT_OF_LINE uint32_t ReadSizeCode(uint8_t* count) override
    {
        if (m_end - m_next < 8)
            return TextbookCodeReader::ReadSizeCode(count);
        const uint64_t word = loadBig64(m_next);  // the first byte highest
        const uint64_t stops = ~word & 0x8080808080808080u;
        if (stops == 0)
            return TextbookCodeReader::ReadSizeCode(count);
        const unsigned bytes = static_cast<unsigned>(__builtin_clzll(stops)) / 8 + 1;
        m_next += bytes;
        *count = static_cast<uint8_t>(bytes);
        return static_cast<uint32_t>(join7((word >> (64 - 8 * bytes)) & 0x7F7F7F7F7F7F7F7Fu));
    }

private:
    // 7-bit groups, one per byte, byte i of weight 2^(7i): the number.
    static uint64_t join7(uint64_t x)
    {
        x = (x & 0x007F007F007F007Fu) | ((x >> 1) & 0x3F803F803F803F80u);
        x = (x & 0x00003FFF00003FFFu) | ((x >> 2) & 0x0FFFC0000FFFC000u);
        return (x & 0x000000000FFFFFFFu) | ((x >> 4) & 0x00FFFFFFF0000000u);
    }
};

template <VlcKind kind>
struct ZvstreamVlc : Behind<ZVbufferStream> {
    using Behind<ZVbufferStream>::Behind;
    uint32_t read(uint8_t* count)
    {
        return kind == VlcKind::Size ? m_calls->DecodeSize(count) : m_calls->GetParam(vlcWidth(kind), count);
    }
};

template <VlcKind kind>
struct WordVlc : Behind<WordCodeReader> {
    using Behind<WordCodeReader>::Behind;
    uint32_t read(uint8_t* count) { return kind == VlcKind::Size ? m_calls->ReadSizeCode(count) : m_calls->ReadLeb128(count); }
};

template <VlcKind kind>
struct TextbookByteVlc : Behind<TextbookCodeReader> {
    using Behind<TextbookCodeReader>::Behind;
    uint32_t read(uint8_t* count) { return kind == VlcKind::Size ? m_calls->ReadSizeCode(count) : m_calls->ReadLeb128(count); }
};

// Group by group through a bit reader's virtual GetBits: the stream's own (a
// group must lie whole in the data, as the stream requires) or the textbook's.
template <class Reader, VlcKind kind>
class GroupwiseVlc : Behind<Reader> {
public:
    GroupwiseVlc(const uint8_t* data, size_t size) : Behind<Reader>(data, size), m_bitsLeft(8 * uint64_t{size}) {}
    uint32_t read(uint8_t* count)
    {
        const unsigned width = vlcWidth(kind);
        uint64_t value = 0;
        unsigned groups = 0, shift = 0;
        bool more = true;
        while (more) {
            if (m_bitsLeft < width + 1) {
                *count = 0;
                return 0;
            }
            m_bitsLeft -= width + 1;
            if (kind == VlcKind::Size) {
                more = this->m_calls->GetBits(1) != 0;
                value = (value << 7) + this->m_calls->GetBits(7);
            } else {
                const uint64_t group = this->m_calls->GetBits(static_cast<uint8_t>(width + 1));
                value += (group & ((uint64_t{1} << width) - 1)) << shift;
                shift = shift + width < 32 ? shift + width : 32;
                more = (group >> width) != 0;
            }
            ++groups;
        }
        *count = static_cast<uint8_t>(groups);
        return static_cast<uint32_t>(value);
    }

private:
    uint64_t m_bitsLeft;
};

template <class Peer, VlcKind kind, VlcMix lengths>
void vlcReads(benchmark::State& state)
{
    const VlcSet& set = vlcSet<kind, lengths>();
    uint64_t checksum = 0;
    for (auto _ : state) {
        Peer peer(set.bytes.data(), set.bytes.size());
        uint64_t acc = 0;
        for (size_t i = 0; i < kVlcCodes; ++i) {
            uint8_t groups;
            const uint32_t value = peer.read(&groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        keep(checksum);
    }
    finish(state, true, checksum == set.checksum, kVlcCodes);
}

}  // namespace

#define ZV_VLC_CASES(label, kind, lengths)                                                                          \
    BENCHMARK_TEMPLATE(vlcReads, ZvstreamVlc<kind>, kind, lengths)->Name(label "/zvstream")->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(vlcReads, GroupwiseVlc<ZVbufferStream, kind>, kind, lengths)                                \
        ->Name(label "/groupwise")->Unit(benchmark::kMillisecond)

#define ZV_VLC_BYTE_CASES(label, kind, lengths)                                                                 \
    ZV_VLC_CASES(label, kind, lengths);                                                                           \
    BENCHMARK_TEMPLATE(vlcReads, WordVlc<kind>, kind, lengths)->Name(label "/word")->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(vlcReads, TextbookByteVlc<kind>, kind, lengths)->Name(label "/textbook")->Unit(benchmark::kMillisecond)

#define ZV_VLC_BIT_CASES(label, kind, lengths)                                                         \
    ZV_VLC_CASES(label, kind, lengths);                                                                  \
    BENCHMARK_TEMPLATE(vlcReads, GroupwiseVlc<TextbookBitReader, kind>, kind, lengths)                  \
        ->Name(label "/textbook")->Unit(benchmark::kMillisecond)

ZV_VLC_BYTE_CASES("VlcGetParam7.even", VlcKind::Param7, VlcMix::Even);
ZV_VLC_BYTE_CASES("VlcGetParam7.real", VlcKind::Param7, VlcMix::Real);
ZV_VLC_BYTE_CASES("VlcDecodeSize.even", VlcKind::Size, VlcMix::Even);
ZV_VLC_BYTE_CASES("VlcDecodeSize.real", VlcKind::Size, VlcMix::Real);
ZV_VLC_BIT_CASES("VlcGetParam3.even", VlcKind::Param3, VlcMix::Even);
ZV_VLC_BIT_CASES("VlcGetParam3.real", VlcKind::Param3, VlcMix::Real);
ZV_VLC_BIT_CASES("VlcGetParam15.even", VlcKind::Param15, VlcMix::Even);
ZV_VLC_BIT_CASES("VlcGetParam15.real", VlcKind::Param15, VlcMix::Real);
// ==== End of the variable-length code cases ========================================

ZV_BENCHMARK_MAIN_WITH_RATIOS();
