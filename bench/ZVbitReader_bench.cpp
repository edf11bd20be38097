// The inline readers ZVbitReader and ZVbitWriter against the practical limit, an
// unchecked inline 64-bit bit buffer that may read (or write) 8 bytes past the
// data, against GStreamer's checked gst_bit_reader_get_bits_uint32 (inlined from
// its header) and against the virtual ZVbufferStream calls they stand in for.
//
// Data: 32 MiB of random bytes (fixed seed), read as a fixed-seed sequence of
// widths 1 to 32 ("Random") or at one fixed width ("Width1", "Width8",
// "Width13", "Width32"); written as the same random widths with random values
// ("Write": SetBits for every field, then Flush). Every run checks its values or
// its output bytes against a reference computed independently.
//
// Run: bash scripts/bench.sh ZVbitReader_bench
#include <benchmark/benchmark.h>
#include <gst/base/gstbitreader.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kBytes = size_t{32} << 20;
constexpr size_t kPattern = size_t{1} << 16;  // widths and values, cyclically
constexpr size_t kPatternMask = kPattern - 1;

inline uint64_t mix(uint64_t acc, uint64_t value) { return ((acc << 5) | (acc >> 59)) ^ value; }

struct Dataset {
    std::vector<uint8_t> random;   // kBytes random bytes, then 8 zero bytes
    std::vector<uint8_t> widths;   // kPattern widths 1 to 32
    std::vector<uint32_t> values;  // kPattern values, each below 2^width
};

const Dataset& dataset()
{
    static const Dataset* built = [] {
        Dataset* data = new Dataset;
        std::mt19937_64 random(0xB17u);
        data->random.resize(kBytes + 8);
        for (size_t i = 0; i < kBytes; i += 8) {
            const uint64_t word = random();
            std::memcpy(&data->random[i], &word, 8);
        }
        for (size_t i = 0; i < kPattern; ++i) {
            const unsigned width = 1 + static_cast<unsigned>(random() % 32);
            data->widths.push_back(static_cast<uint8_t>(width));
            data->values.push_back(static_cast<uint32_t>(random() >> (64 - width)));
        }
        return data;
    }();
    return *built;
}

// Width 0: the pattern's random widths; otherwise that width for every field.
template <unsigned Width>
inline unsigned widthOf(const Dataset& data, size_t i)
{
    return Width != 0 ? Width : data.widths[i & kPatternMask];
}

// The fields that lie whole in the data, and the mix of their values, read bit by
// bit from the data (independent of every peer).
struct Expected {
    size_t count = 0;
    uint64_t checksum = 0;
    std::vector<uint8_t> packed;  // the pattern's values written as those fields
};

template <unsigned Width>
const Expected& expected()
{
    static const Expected* built = [] {
        const Dataset& data = dataset();
        Expected* run = new Expected;
        uint64_t bit = 0, acc = 0;
        while (bit + widthOf<Width>(data, run->count) <= 8 * uint64_t{kBytes}) {
            const unsigned n = widthOf<Width>(data, run->count);
            uint64_t value = 0;
            for (unsigned k = 0; k < n; ++k, ++bit)
                value = (value << 1) | ((data.random[bit / 8] >> (7 - bit % 8)) & 1u);
            acc = mix(acc, value);
            ++run->count;
        }
        run->checksum = acc;
        if (Width == 0) {
            uint64_t pending = 0;
            unsigned pendingBits = 0;
            for (size_t i = 0; i < run->count; ++i) {
                const unsigned n = data.widths[i & kPatternMask];
                pending = (pending << n) | data.values[i & kPatternMask];
                pendingBits += n;
                while (pendingBits >= 8) {
                    run->packed.push_back(static_cast<uint8_t>(pending >> (pendingBits - 8)));
                    pendingBits -= 8;
                }
            }
            if (pendingBits != 0)
                run->packed.push_back(static_cast<uint8_t>(pending << (8 - pendingBits)));
        }
        return run;
    }();
    return *built;
}

// ---- Readers: each made over (data, size) for one pass; read(n) -----------------

// The practical limit: refilled with one unchecked 8-byte load per read, so it may
// read up to 8 bytes past the data; widths 1 to 56.
// What a peer needs besides itself (nothing, for these).
struct NoContext {
    NoContext(const uint8_t*, size_t) {}
};

class IdealReader {
public:
    using Context = NoContext;
    IdealReader(NoContext&, const uint8_t* data, size_t) : m_next(data) {}
    uint64_t read(unsigned n)
    {
        m_bits |= loadBig64(m_next) >> m_count;
        m_next += (63 - m_count) >> 3;
        m_count |= 56;
        const uint64_t value = m_bits >> (64 - n);
        m_bits <<= n;
        m_count -= n;
        return value;
    }

private:
    const uint8_t* m_next;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
};

// The stream's GetBits through the virtual table.
class VirtualReader {
public:
    using Context = NoContext;
    VirtualReader(NoContext&, const uint8_t* data, size_t size) : m_stream(data, size), m_calls(opaque(&m_stream)) {}
    uint64_t read(unsigned n) { return m_calls->GetBits(static_cast<uint8_t>(n)); }

private:
    ZVbufferStream m_stream;
    ZVbufferStream* const m_calls;
};

class GstReader {
public:
    using Context = NoContext;
    GstReader(NoContext&, const uint8_t* data, size_t size) { gst_bit_reader_init(&m_reader, data, static_cast<guint>(size)); }
    uint64_t read(unsigned n)
    {
        guint32 value = 0;
        m_ok &= gst_bit_reader_get_bits_uint32(&m_reader, &value, n) != 0;
        return value;
    }
    bool ok() const { return m_ok; }

private:
    GstBitReader m_reader;
    bool m_ok = true;
};

template <class Reader>
bool readerOk(const Reader&)
{
    return true;
}
bool readerOk(const GstReader& reader) { return reader.ok(); }

// The reader over the stream, both locals of the loop's function, as a host has
// them (a reader inside a wrapper object is not kept in registers).
template <unsigned Width>
void inlineReads(benchmark::State& state)
{
    const Dataset& data = dataset();
    const Expected& run = expected<Width>();
    uint64_t checksum = 0;
    for (auto _ : state) {
        ZVbufferStream stream(data.random.data(), kBytes);
        ZVbitReader reader(stream);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i)
            acc = mix(acc, reader.GetBits(static_cast<uint8_t>(widthOf<Width>(data, i))));
        checksum = acc;
        keep(checksum);
    }
    if (checksum != run.checksum)
        state.SkipWithError("values differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

template <class Reader, unsigned Width>
void reads(benchmark::State& state)
{
    const Dataset& data = dataset();
    const Expected& run = expected<Width>();
    uint64_t checksum = 0;
    bool ok = true;
    for (auto _ : state) {
        typename Reader::Context context(data.random.data(), kBytes);
        Reader reader(context, data.random.data(), kBytes);
        uint64_t acc = 0;
        for (size_t i = 0; i < run.count; ++i)
            acc = mix(acc, reader.read(widthOf<Width>(data, i)));
        ok &= readerOk(reader);
        checksum = acc;
        keep(checksum);
    }
    if (!ok)
        state.SkipWithError("a read failed");
    else if (checksum != run.checksum)
        state.SkipWithError("values differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

// ---- Writers: write(n, value), then finish() --------------------------------------

// The practical limit: a 64-bit accumulator stored 8 bytes at a time after every
// field, unchecked (it writes up to 8 bytes past what it has finished).
class IdealWriter {
public:
    using Context = NoContext;
    IdealWriter(NoContext&, uint8_t* data, size_t) : m_next(data) {}
    void write(unsigned n, uint32_t value)
    {
        m_bits = (m_bits << n) | value;
        m_count += n;
        storeBig64(m_next, m_bits << (64 - m_count));
        m_next += m_count >> 3;
        m_count &= 7;
    }
    void finish()
    {
        if (m_count != 0)
            *m_next = static_cast<uint8_t>(m_bits << (8 - m_count));
    }

private:
    uint8_t* m_next;
    uint64_t m_bits = 0;
    unsigned m_count = 0;
};

class VirtualWriter {
public:
    using Context = NoContext;
    VirtualWriter(NoContext&, uint8_t* data, size_t size) : m_stream(data, size), m_calls(opaque(&m_stream)) {}
    void write(unsigned n, uint32_t value) { m_calls->SetBits(static_cast<uint8_t>(n), value); }
    void finish() { m_calls->Flush(); }

private:
    ZVbufferStream m_stream;
    ZVbufferStream* const m_calls;
};

void inlineWrites(benchmark::State& state)
{
    const Dataset& data = dataset();
    const Expected& run = expected<0>();
    std::vector<uint8_t> out(kBytes + 8, 0);
    for (auto _ : state) {
        ZVbufferStream stream(out.data(), kBytes);
        ZVbitWriter writer(stream);
        for (size_t i = 0; i < run.count; ++i)
            writer.SetBits(data.widths[i & kPatternMask], data.values[i & kPatternMask]);
        writer.Flush();
        benchmark::ClobberMemory();
    }
    if (std::memcmp(out.data(), run.packed.data(), run.packed.size()) != 0)
        state.SkipWithError("bytes differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

template <class Writer>
void writes(benchmark::State& state)
{
    const Dataset& data = dataset();
    const Expected& run = expected<0>();
    std::vector<uint8_t> out(kBytes + 8, 0);
    for (auto _ : state) {
        typename Writer::Context context(out.data(), kBytes);
        Writer writer(context, out.data(), kBytes);
        for (size_t i = 0; i < run.count; ++i)
            writer.write(data.widths[i & kPatternMask], data.values[i & kPatternMask]);
        writer.finish();
        benchmark::ClobberMemory();
    }
    if (std::memcmp(out.data(), run.packed.data(), run.packed.size()) != 0)
        state.SkipWithError("bytes differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * run.count));
}

}  // namespace

#define ZV_READS(label, width)                                                                                   \
    BENCHMARK_TEMPLATE(inlineReads, width)->Name(label "/zvstream")->Unit(benchmark::kMillisecond);     \
    BENCHMARK_TEMPLATE(reads, IdealReader, width)->Name(label "/ideal")->Unit(benchmark::kMillisecond);         \
    BENCHMARK_TEMPLATE(reads, GstReader, width)->Name(label "/gstreamer")->Unit(benchmark::kMillisecond);       \
    BENCHMARK_TEMPLATE(reads, VirtualReader, width)->Name(label "/virtual")->Unit(benchmark::kMillisecond)

ZV_READS("Random", 0);
ZV_READS("Width1", 1);
ZV_READS("Width8", 8);
ZV_READS("Width13", 13);
ZV_READS("Width32", 32);

BENCHMARK(inlineWrites)->Name("Write/zvstream")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(writes, IdealWriter)->Name("Write/ideal")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(writes, VirtualWriter)->Name("Write/virtual")->Unit(benchmark::kMillisecond);

ZV_BENCHMARK_MAIN_WITH_RATIOS();
