// ZVlsbBitReader and the inflater built on it (zvinspect's), side by side with
// their peers in one run:
//   LsbFields       fields of 1 to 24 bits (and peeks of 15 bits then skips, as a
//                   Huffman decoder takes them) over 1 MiB: ZVlsbBitReader
//                   against an unchecked inline reader that loads 8 bytes at the
//                   bit position's byte every read (it needs 8 bytes of padding
//                   after the data and never knows where the data end)
//   GzipInflate     a gzip member of 64 MiB of mixed text and binary data
//                   (zlib, level 6): zvinspect's inflater over ZVlsbBitReader
//                   with its CRC-32 check and 96 KiB of output memory; zlib's
//                   inflate (output in 64 KiB pieces, CRC-32 checked); and
//                   libdeflate's whole-buffer gzip decompressor, the limit
// Throughput is bytes decompressed (GzipInflate) or fields read (LsbFields) a
// second; the ratios are zvstream's throughput over each peer's.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Inflater.h"
#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- LsbFields ---------------------------------------------------------------------

constexpr size_t kFieldBytes = 1 << 20;

struct FieldSet {
    Bytes bytes;                  // the data, then 8 bytes of padding for the unchecked reader
    std::vector<uint8_t> widths;  // fields that fill the data
    uint64_t sum = 0;             // the fields' sum, from the unchecked reader
};

class UncheckedLsb {
public:
    UncheckedLsb(const uint8_t* data, size_t) : m_data(data) {}
    uint64_t GetBits(unsigned n)
    {
        const uint64_t value = ShowBits(n);
        m_bit += n;
        return value;
    }
    uint64_t ShowBits(unsigned n) const
    {
        uint64_t word;
        std::memcpy(&word, m_data + (m_bit >> 3), 8);
        return (word >> (m_bit & 7)) & ((uint64_t(1) << n) - 1);
    }
    void SkipBits(unsigned n) { m_bit += n; }

private:
    const uint8_t* m_data;
    uint64_t m_bit = 0;
};

const FieldSet& fieldSet()
{
    static const FieldSet set = [] {
        FieldSet s;
        std::mt19937_64 random(25);
        s.bytes.resize(kFieldBytes + 8);
        for (size_t i = 0; i < kFieldBytes; ++i)
            s.bytes[i] = static_cast<uint8_t>(random());
        uint64_t bits = 0;
        for (;;) {
            const unsigned width = 1 + static_cast<unsigned>(random() % 24);
            if (bits + width > kFieldBytes * 8)
                break;
            s.widths.push_back(static_cast<uint8_t>(width));
            bits += width;
        }
        UncheckedLsb reader(s.bytes.data(), kFieldBytes);
        for (const uint8_t width : s.widths)
            s.sum += reader.GetBits(width);
        return s;
    }();
    return set;
}

template <class Reader>
void lsbFields(benchmark::State& state)
{
    const FieldSet& set = fieldSet();
    uint64_t sum = 0;
    for (auto _ : state) {
        Reader reader(set.bytes.data(), kFieldBytes);
        uint64_t acc = 0;
        for (const uint8_t width : set.widths)
            acc += reader.GetBits(width);
        sum = acc;
        keep(sum);
    }
    if (sum != set.sum)
        state.SkipWithError("values differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.widths.size()));
}

// Peek 15 bits, take `width` of them: the shape of table-driven Huffman decoding.
template <class Reader>
void lsbPeekSkip(benchmark::State& state)
{
    const FieldSet& set = fieldSet();
    uint64_t sum = 0, expected = 0;
    {
        UncheckedLsb reader(set.bytes.data(), kFieldBytes);
        for (const uint8_t width : set.widths) {
            expected += reader.ShowBits(15);
            reader.SkipBits(width);
        }
    }
    for (auto _ : state) {
        Reader reader(set.bytes.data(), kFieldBytes);
        uint64_t acc = 0;
        for (const uint8_t width : set.widths) {
            acc += reader.ShowBits(15);
            reader.SkipBits(width);
        }
        sum = acc;
        keep(sum);
    }
    if (sum != expected)
        state.SkipWithError("values differ from the reference");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * set.widths.size()));
}

// ---- GzipInflate -------------------------------------------------------------------

constexpr size_t kPlainBytes = size_t(64) << 20;

struct GzipSet {
    Bytes gzip;
    uint32_t crc = 0;
};

// Text of words, lines and numbers, then binary runs: little-endian counters,
// noise, sparse tables and repeats, in blocks of a few KiB.
Bytes mixedData()
{
    static const char* const words[] = {"stream", "bit",   "the",   "reader",  "of",     "and",    "DEFLATE",
                                        "field",  "value", "a",     "buffer",  "window", "length", "distance",
                                        "code",   "table", "block", "literal", "to",     "in"};
    std::mt19937 random(25);
    Bytes out;
    out.reserve(kPlainBytes);
    while (out.size() < kPlainBytes) {
        const unsigned kind = random() % 5;
        const size_t size = 1024 + random() % 8192;
        const size_t end = std::min(out.size() + size, kPlainBytes);
        if (kind <= 1) {
            while (out.size() < end) {
                const char* word = words[random() % 20];
                out.insert(out.end(), word, word + std::strlen(word));
                out.push_back(random() % 12 == 0 ? '\n' : ' ');
                if (random() % 16 == 0) {
                    const std::string number = std::to_string(random() % 100000);
                    out.insert(out.end(), number.begin(), number.end());
                    out.push_back(' ');
                }
            }
        } else if (kind == 2) {
            for (uint32_t counter = random(); out.size() + 4 <= end; counter += 1 + random() % 3)
                for (int i = 0; i < 4; ++i)
                    out.push_back(static_cast<uint8_t>(counter >> (8 * i)));
        } else if (kind == 3) {
            while (out.size() < end)
                out.push_back(static_cast<uint8_t>(random() % 3 == 0 ? random() : 0));
        } else {
            while (out.size() < end)
                out.push_back(static_cast<uint8_t>(random() >> 24));
        }
        out.resize(std::min(out.size(), end));
    }
    return out;
}

const GzipSet& gzipSet()
{
    static const GzipSet set = [] {
        GzipSet s;
        const Bytes plain = mixedData();
        s.crc = static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        s.gzip.resize(deflateBound(&z, plain.size()) + 64);
        z.next_in = const_cast<Bytef*>(plain.data());
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = s.gzip.data();
        z.avail_out = static_cast<uInt>(s.gzip.size());
        deflate(&z, Z_FINISH);
        s.gzip.resize(z.total_out);
        deflateEnd(&z);
        return s;
    }();
    return set;
}

class MemorySource : public InflateSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    size_t Read(uint8_t* out, size_t count) override
    {
        const size_t take = count < m_left ? count : m_left;
        std::memcpy(out, m_data, take);
        m_data += take;
        m_left -= take;
        return take;
    }

private:
    const uint8_t* m_data;
    size_t m_left;
};

class CrcSink : public InflateSink {
public:
    void Write(const uint8_t* data, size_t count) override
    {
        crc = Crc32(crc, data, count);
        size += count;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
};

uint32_t little32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// zvinspect's way: the 10-byte header (no optional fields here), the stream,
// then the trailer checked against the CRC-32 and size of what came out.
bool inflateZvstream(const Bytes& gzip, uint32_t& crc)
{
    MemorySource source(gzip.data() + 10, gzip.size() - 10);
    InflateInput input(source);
    Inflater inflater;
    CrcSink sink;
    try {
        inflater.Inflate(input, sink);
    } catch (const InflateError&) {
        return false;
    }
    uint8_t trailer[8];
    if (input.Bytes(trailer, 8) != 8)
        return false;
    crc = sink.crc;
    return little32(trailer) == sink.crc && little32(trailer + 4) == static_cast<uint32_t>(sink.size);
}

bool inflateZlib(const Bytes& gzip, uint32_t& crc)
{
    z_stream z{};
    inflateInit2(&z, 31);
    static uint8_t out[65536];
    z.next_in = const_cast<Bytef*>(gzip.data());
    z.avail_in = static_cast<uInt>(gzip.size());
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = out;
        z.avail_out = sizeof out;
        status = inflate(&z, Z_NO_FLUSH);
    }
    crc = static_cast<uint32_t>(z.adler);  // the gzip wrapper's running CRC-32
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

bool inflateLibdeflate(const Bytes& gzip, uint32_t& crc)
{
    static std::unique_ptr<uint8_t[]> out(new uint8_t[kPlainBytes]);
    static libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    size_t size = 0;
    const bool ok = libdeflate_gzip_decompress(decompressor, gzip.data(), gzip.size(), out.get(), kPlainBytes,
                                               &size) == LIBDEFLATE_SUCCESS;
    crc = little32(gzip.data() + gzip.size() - 8);  // checked by libdeflate
    return ok && size == kPlainBytes;
}

template <bool (*decompress)(const Bytes&, uint32_t&)>
void gzipInflate(benchmark::State& state)
{
    const GzipSet& set = gzipSet();
    bool ok = true;
    uint32_t crc = 0;
    for (auto _ : state) {
        ok = decompress(set.gzip, crc) && ok;
        keep(crc);
    }
    if (!ok || crc != set.crc)
        state.SkipWithError("the data did not decompress to the original");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainBytes));
    state.counters["ratio"] = static_cast<double>(kPlainBytes) / static_cast<double>(set.gzip.size());
}

}  // namespace

BENCHMARK_TEMPLATE(lsbFields, ZVlsbBitReader)->Name("LsbFields/zvstream")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(lsbFields, UncheckedLsb)->Name("LsbFields/unchecked")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(lsbPeekSkip, ZVlsbBitReader)->Name("LsbPeekSkip/zvstream")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(lsbPeekSkip, UncheckedLsb)->Name("LsbPeekSkip/unchecked")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(gzipInflate, inflateZvstream)->Name("GzipInflate/zvstream")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(gzipInflate, inflateZlib)->Name("GzipInflate/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(gzipInflate, inflateLibdeflate)->Name("GzipInflate/libdeflate")->Unit(benchmark::kMillisecond);

ZV_BENCHMARK_MAIN_WITH_RATIOS();
