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

#include "ratio_reporter.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kMaxBytes = 64 * kMiB;
constexpr size_t kPattern = size_t{1} << 16;  // fields in the width/value pattern
constexpr size_t kPatternMask = kPattern - 1;

inline uint64_t mix(uint64_t acc, uint64_t value) { return ((acc << 5) | (acc >> 59)) ^ value; }

inline uint64_t loadBigEndian64(const uint8_t* at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap64(word);
}

inline void storeBigEndian64(uint8_t* at, uint64_t word)
{
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, sizeof word);
}

// ---- Textbook peers (virtual, never inlined) ---------------------------------

// A 64-bit cache, left-aligned, refilled with one 8-byte load when it holds
// fewer bits than asked. Widths 1 to 32; past the end it delivers zeros.
class TextbookBitReader {
public:
    TextbookBitReader(const uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}
    virtual ~TextbookBitReader() = default;

    __attribute__((noinline)) virtual uint64_t GetBits(uint8_t n)
    {
        if (m_bits < n)
            refill();
        const uint64_t value = m_cache >> (64 - n);
        m_cache <<= n;
        m_bits -= n;
        return value;
    }

    // The count of bits that were there, the field in *out.
    __attribute__((noinline)) virtual uint8_t GetBits(uint8_t n, uint64_t* out)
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
            m_cache |= loadBigEndian64(m_next) >> m_bits;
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
    __attribute__((noinline)) virtual void PutBits(uint8_t n, uint32_t value)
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

    __attribute__((noinline)) virtual void Flush()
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
            storeBigEndian64(m_next, word);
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
// first) straight from the bytes, one virtual call per code.
class TextbookCodeReader {
public:
    TextbookCodeReader(const uint8_t* data, size_t size) : m_next(data), m_end(data + size) {}
    virtual ~TextbookCodeReader() = default;

    __attribute__((noinline)) virtual uint32_t ReadLeb128(uint8_t* count)
    {
        uint32_t value = 0;
        unsigned shift = 0;
        unsigned groups = 0;
        while (m_next < m_end) {
            const uint8_t byte = *m_next++;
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

    __attribute__((noinline)) virtual uint32_t ReadSizeCode(uint8_t* count)
    {
        uint32_t value = 0;
        unsigned groups = 0;
        while (m_next < m_end) {
            const uint8_t byte = *m_next++;
            value = (value << 7) + (byte & 0x7Fu);
            ++groups;
            if ((byte & 0x80) == 0)
                break;
        }
        *count = static_cast<uint8_t>(groups);
        return value;
    }

private:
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
    return (loadBigEndian64(padded + bit / 8) << (bit % 8)) >> (64 - n);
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

void expectChecksum(benchmark::State& state, uint64_t actual, uint64_t expected)
{
    if (actual != expected)
        state.SkipWithError("values differ from the reference");
}

// Hides the dynamic type, so that every call goes through the virtual table.
template <class T>
T* opaque(T* object)
{
    benchmark::DoNotOptimize(object);
    return object;
}

// ---- One-argument GetBits -------------------------------------------------------

void GetBits1Zvstream(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        ZVbufferStream stream(const_cast<uint8_t*>(data.random.data()), bytesOf(state));
        ZVbufferStream* reader = opaque(&stream);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i)
            acc = mix(acc, reader->GetBits(data.widths[i & kPatternMask]));
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void GetBits1Textbook(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        TextbookBitReader textbook(data.random.data(), bytesOf(state));
        TextbookBitReader* reader = opaque(&textbook);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i)
            acc = mix(acc, reader->GetBits(data.widths[i & kPatternMask]));
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void GetBitsGstreamer(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    bool failed = false;
    for (auto _ : state) {
        GstBitReader reader = GST_BIT_READER_INIT(data.random.data(), static_cast<guint>(bytesOf(state)));
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            guint32 value = 0;
            if (!gst_bit_reader_get_bits_uint32(&reader, &value, data.widths[i & kPatternMask]))
                failed = true;
            acc = mix(acc, value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    if (failed)
        state.SkipWithError("a read failed");
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// ---- Two-argument GetBits -------------------------------------------------------

void GetBits2Zvstream(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0, bits = 0;
    for (auto _ : state) {
        ZVbufferStream stream(const_cast<uint8_t*>(data.random.data()), bytesOf(state));
        ZVbufferStream* reader = opaque(&stream);
        uint64_t acc = 0, taken = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint64_t value;
            taken += reader->GetBits(data.widths[i & kPatternMask], &value);
            acc = mix(acc, value);
        }
        checksum = acc;
        bits = taken;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    expectChecksum(state, bits, run.bits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void GetBits2Textbook(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0, bits = 0;
    for (auto _ : state) {
        TextbookBitReader textbook(data.random.data(), bytesOf(state));
        TextbookBitReader* reader = opaque(&textbook);
        uint64_t acc = 0, taken = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint64_t value;
            taken += reader->GetBits(data.widths[i & kPatternMask], &value);
            acc = mix(acc, value);
        }
        checksum = acc;
        bits = taken;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    expectChecksum(state, bits, run.bits);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// ---- SetBits + Flush ------------------------------------------------------------

void expectOutput(benchmark::State& state, const std::vector<uint8_t>& out, const FieldRun& run)
{
    if (std::memcmp(out.data(), run.packed.data(), run.packed.size()) != 0)
        state.SkipWithError("written bytes differ from the reference");
}

void SetBitsZvstream(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    std::vector<uint8_t> out(bytesOf(state), 0);
    for (auto _ : state) {
        ZVbufferStream stream(out.data(), out.size());
        ZVbufferStream* writer = opaque(&stream);
        for (size_t i = 0; i < run.count; ++i)
            writer->SetBits(data.widths[i & kPatternMask], data.values[i & kPatternMask]);
        writer->Flush();
        benchmark::ClobberMemory();
    }
    expectOutput(state, out, run);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void SetBitsTextbook(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    std::vector<uint8_t> out(bytesOf(state), 0);
    for (auto _ : state) {
        TextbookBitWriter textbook(out.data(), out.size());
        TextbookBitWriter* writer = opaque(&textbook);
        for (size_t i = 0; i < run.count; ++i)
            writer->PutBits(data.widths[i & kPatternMask], data.values[i & kPatternMask]);
        writer->Flush();
        benchmark::ClobberMemory();
    }
    expectOutput(state, out, run);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void SetBitsGstreamer(benchmark::State& state)
{
    const Dataset& data = dataset();
    const FieldRun& run = data.fields[sizeIndex(bytesOf(state))];
    std::vector<uint8_t> out(bytesOf(state), 0);
    bool failed = false;
    for (auto _ : state) {
        GstBitWriter writer;
        gst_bit_writer_init_with_data(&writer, out.data(), static_cast<guint>(out.size()), FALSE);
        for (size_t i = 0; i < run.count; ++i)
            if (!gst_bit_writer_put_bits_uint32(&writer, data.values[i & kPatternMask],
                                                data.widths[i & kPatternMask]))
                failed = true;
        if (!gst_bit_writer_align_bytes(&writer, 0))
            failed = true;
        gst_bit_writer_reset(&writer);
        benchmark::ClobberMemory();
    }
    if (failed)
        state.SkipWithError("a write failed");
    expectOutput(state, out, run);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// ---- GetParam(7) over LEB128 ----------------------------------------------------

void GetParamZvstream(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.lebRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        ZVbufferStream stream(const_cast<uint8_t*>(data.leb128.data()), bytesOf(state));
        ZVbufferStream* reader = opaque(&stream);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint8_t groups;
            const uint32_t value = reader->GetParam(7, &groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void GetParamTextbook(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.lebRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        TextbookCodeReader textbook(data.leb128.data(), bytesOf(state));
        TextbookCodeReader* reader = opaque(&textbook);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint8_t groups;
            const uint32_t value = reader->ReadLeb128(&groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// LEB128 through GstBitReader: one checked 8-bit read per group.
void GetParamGstreamer(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.lebRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        GstBitReader reader = GST_BIT_READER_INIT(data.leb128.data(), static_cast<guint>(bytesOf(state)));
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint32_t value = 0;
            unsigned shift = 0, groups = 0;
            guint32 byte = 0;
            while (gst_bit_reader_get_bits_uint32(&reader, &byte, 8)) {
                if (shift < 32)
                    value |= (byte & 0x7Fu) << shift;
                shift += 7;
                ++groups;
                if ((byte & 0x80) == 0)
                    break;
            }
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// ---- DecodeSize -------------------------------------------------------------------

void DecodeSizeZvstream(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.sizeRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        ZVbufferStream stream(const_cast<uint8_t*>(data.sizeCodes.data()), bytesOf(state));
        ZVbufferStream* reader = opaque(&stream);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint8_t groups;
            const uint32_t value = reader->DecodeSize(&groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void DecodeSizeTextbook(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.sizeRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        TextbookCodeReader textbook(data.sizeCodes.data(), bytesOf(state));
        TextbookCodeReader* reader = opaque(&textbook);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint8_t groups;
            const uint32_t value = reader->ReadSizeCode(&groups);
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void DecodeSizeGstreamer(benchmark::State& state)
{
    const Dataset& data = dataset();
    const CodeRun& run = data.sizeRuns[sizeIndex(bytesOf(state))];
    uint64_t checksum = 0;
    for (auto _ : state) {
        GstBitReader reader = GST_BIT_READER_INIT(data.sizeCodes.data(), static_cast<guint>(bytesOf(state)));
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i) {
            uint32_t value = 0;
            unsigned groups = 0;
            guint32 byte = 0;
            while (gst_bit_reader_get_bits_uint32(&reader, &byte, 8)) {
                value = (value << 7) + (byte & 0x7Fu);
                ++groups;
                if ((byte & 0x80) == 0)
                    break;
            }
            acc = mix(acc, (static_cast<uint64_t>(groups) << 32) | value);
        }
        checksum = acc;
        benchmark::DoNotOptimize(checksum);
    }
    expectChecksum(state, checksum, run.checksum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(GetBits1Zvstream)->Name("GetBits1/zvstream")->Apply(sizes);
BENCHMARK(GetBits1Textbook)->Name("GetBits1/textbook")->Apply(sizes);
BENCHMARK(GetBitsGstreamer)->Name("GetBits1/gstreamer")->Apply(sizes);
BENCHMARK(GetBits2Zvstream)->Name("GetBits2/zvstream")->Apply(sizes);
BENCHMARK(GetBits2Textbook)->Name("GetBits2/textbook")->Apply(sizes);
BENCHMARK(GetBitsGstreamer)->Name("GetBits2/gstreamer")->Apply(sizes);
BENCHMARK(SetBitsZvstream)->Name("SetBitsFlush/zvstream")->Apply(sizes);
BENCHMARK(SetBitsTextbook)->Name("SetBitsFlush/textbook")->Apply(sizes);
BENCHMARK(SetBitsGstreamer)->Name("SetBitsFlush/gstreamer")->Apply(sizes);
BENCHMARK(GetParamZvstream)->Name("GetParam7/zvstream")->Apply(sizes);
BENCHMARK(GetParamTextbook)->Name("GetParam7/textbook")->Apply(sizes);
BENCHMARK(GetParamGstreamer)->Name("GetParam7/gstreamer")->Apply(sizes);
BENCHMARK(DecodeSizeZvstream)->Name("DecodeSize/zvstream")->Apply(sizes);
BENCHMARK(DecodeSizeTextbook)->Name("DecodeSize/textbook")->Apply(sizes);
BENCHMARK(DecodeSizeGstreamer)->Name("DecodeSize/gstreamer")->Apply(sizes);

ZV_BENCHMARK_MAIN_WITH_RATIOS();
