// ZVrdWrBufferStream's transfers side by side with the bit-by-bit model of its
// rules, GStreamer's GstBitReader / GstBitWriter (checked calls, header-inlined
// as their headers give them by default) and two textbook word-at-a-time
// readers and writers of the same calls, all called through a virtual table as
// the stream is:
//   textbook         held to what this interface makes every call pay: the
//                    position as the stream declares it (byte position and a bit
//                    index counting 7 down to 0: the protected members and
//                    GetCurrentPosition give it so), the same admission (count,
//                    an inactive leading segment, the bits left) and no byte
//                    outside [0, size) touched (8-byte words while 9 bytes or
//                    more remain, bytes near the end). It still loads and stores
//                    whole words past the field inside the buffer, which the
//                    stream does not do: it touches only the field's bytes.
//   textbook-padded  the looser classic: one bit counter, one bound test, words
//                    loaded and stored past the field and past the buffer's end
//                    into padding. Faster than any implementation of this
//                    interface may be; shown for reference.
//
// Each benchmark is one pass over a 4 KiB buffer: GetBits reads every field,
// ShowBits peeks at every field and then consumes it with SkipBits (the way a
// peek is used: look, then skip what was taken; so its figures are for the
// pair ShowBits + SkipBits, two calls per field for every peer), SetBits clears
// the buffer (GstBitWriter only ORs bits in, so every implementation starts
// each pass from zeros) and writes every field. Widths 1, 8, 13, 32, 64, and
// "mix": a fixed-seed sequence of widths 1 to 32. Every implementation's values
// (read checksums, written bytes) are checked against the model's after timing.
#include <gst/base/gstbitreader.h>
#include <gst/base/gstbitwriter.h>
#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../tests/support/zv_rdwr_bit_model.h"
#include "bench_support.h"
#include "ratio_reporter.h"

namespace {

constexpr size_t kBufferBytes = 4096;
constexpr size_t kPadding = 16;  // textbook-padded loads whole words past a field

// ---- The peers' common interface -------------------------------------------------

class BitIO {
public:
    virtual ~BitIO() = default;
    virtual uint8_t GetBits(uint8_t n, int64_t* value) = 0;
    virtual uint8_t ShowBits(uint8_t n, int64_t* value) = 0;
    virtual uint8_t SetBits(uint8_t n, int64_t value) = 0;
    virtual void SkipBits(uint32_t n) = 0;
    virtual void Reset() = 0;
};

// ---- textbook: the classic word-at-a-time transfer held to this interface -------

class TextbookBitIO final : public BitIO {
public:
    TextbookBitIO(uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}

    ZV_BENCH_OUT_OF_LINE uint8_t GetBits(uint8_t n, int64_t* value) override
    {
        if (!wordCase(n))
            return slowTransfer(n, value, 0, true, false);
        const unsigned offset = static_cast<unsigned>(7 - m_bitIndex);
        *value = peekWord(m_data + m_bytePosition, offset, n);
        advance(offset, n);
        return n;
    }

    ZV_BENCH_OUT_OF_LINE uint8_t ShowBits(uint8_t n, int64_t* value) override
    {
        if (!wordCase(n))
            return slowTransfer(n, value, 0, false, false);
        *value = peekWord(m_data + m_bytePosition, static_cast<unsigned>(7 - m_bitIndex), n);
        return n;
    }

    ZV_BENCH_OUT_OF_LINE uint8_t SetBits(uint8_t n, int64_t value) override
    {
        if (!wordCase(n))
            return slowTransfer(n, nullptr, value, true, true);
        const unsigned offset = static_cast<unsigned>(7 - m_bitIndex);
        uint8_t* p = m_data + m_bytePosition;
        const uint64_t mask = ~uint64_t{0} >> (64 - n);
        const uint64_t field = static_cast<uint64_t>(value) & mask;
        if (offset + n <= 64) {
            const unsigned shift = 64 - offset - n;
            storeBig64(p, (loadBig64(p) & ~(mask << shift)) | field << shift);
        } else {
            const unsigned tail = offset + n - 64;
            storeBig64(p, (loadBig64(p) & ~(mask >> tail)) | field >> tail);
            p[8] = static_cast<uint8_t>((p[8] & (0xFFu >> tail)) | field << (8 - tail));
        }
        advance(offset, n);
        return n;
    }

    ZV_BENCH_OUT_OF_LINE void SkipBits(uint32_t n) override
    {
        if (m_leadingBytePosition < m_leadingLength)
            return;  // never here: this peer has no leading segment
        const uint64_t end = static_cast<uint64_t>(7 - m_bitIndex) + n;
        m_bytePosition += end >> 3;
        m_bitIndex = static_cast<int8_t>(7 - (end & 7));
    }

    ZV_BENCH_OUT_OF_LINE void Reset() override
    {
        m_bytePosition = 0;
        m_bitIndex = 7;
    }

private:
    // 1..64 bits, no active leading segment, 9 bytes or more left: any field fits
    // in the 9 bytes from the position, so the admission passes.
    bool wordCase(unsigned n) const
    {
        return n - 1u < 64 && m_bytePosition < m_size && m_size - m_bytePosition > 8 &&
               m_leadingBytePosition >= m_leadingLength;
    }

    static int64_t peekWord(const uint8_t* p, unsigned offset, unsigned n)
    {
        uint64_t word = loadBig64(p) << offset;
        if (offset + n > 64)
            word |= p[8] >> (8 - offset);
        return static_cast<int64_t>(word) >> (64 - n);
    }

    void advance(unsigned offset, unsigned n)
    {
        const unsigned end = offset + n;
        m_bytePosition += end >> 3;
        m_bitIndex = static_cast<int8_t>(7 - (end & 7));
    }

    // The full admission and a byte-at-a-time transfer, for the last 8 bytes.
    uint8_t slowTransfer(unsigned n, int64_t* value, int64_t written, bool move, bool write)
    {
        if (n > 64 || m_bytePosition >= m_size || n / 8 > m_size - m_bytePosition ||
            n > (m_size - m_bytePosition) * 8 - static_cast<uint64_t>(7 - m_bitIndex))
            return 0;
        unsigned offset = static_cast<unsigned>(7 - m_bitIndex);
        if (n == 0) {
            if (!write)
                *value = 0;
            return 0;
        }
        uint8_t* p = m_data + m_bytePosition;
        uint64_t field = 0;
        for (unsigned left = n; left != 0;) {
            const unsigned take = left < 8 - offset ? left : 8 - offset;
            const unsigned shift = 8 - offset - take;
            const unsigned mask = ((1u << take) - 1) << shift;
            if (write)
                *p = static_cast<uint8_t>((*p & ~mask) |
                                          (static_cast<unsigned>(static_cast<uint64_t>(written) >> (left - take)) << shift & mask));
            else
                field = field << take | (*p & mask) >> shift;
            left -= take;
            offset = 0;
            ++p;
        }
        if (!write) {
            const uint64_t sign = uint64_t{1} << (n - 1);
            *value = static_cast<int64_t>((field ^ sign) - sign);
        }
        if (move)
            advance(static_cast<unsigned>(7 - m_bitIndex), n);
        return static_cast<uint8_t>(n);
    }

    uint8_t* m_data;
    uint64_t m_size;
    uint64_t m_bytePosition = 0;
    int8_t m_bitIndex = 7;
    uint64_t m_leadingBytePosition = 0;
    uint64_t m_leadingLength = 0;  // no leading segment; tested as the stream tests it
};

// ---- textbook-padded: one bit counter over a padded buffer ------------------------

class PaddedTextbookBitIO final : public BitIO {
public:
    // `data` has kPadding readable and writable bytes after `size`.
    PaddedTextbookBitIO(uint8_t* data, uint64_t size) : m_data(data), m_bits(size * 8) {}

    ZV_BENCH_OUT_OF_LINE uint8_t GetBits(uint8_t n, int64_t* value) override
    {
        if (!peek(n, value))
            return 0;
        m_position += n;
        return n;
    }

    ZV_BENCH_OUT_OF_LINE uint8_t ShowBits(uint8_t n, int64_t* value) override { return peek(n, value) ? n : 0; }

    ZV_BENCH_OUT_OF_LINE uint8_t SetBits(uint8_t n, int64_t value) override
    {
        if (n > 64 || n > m_bits - m_position || n == 0)
            return 0;
        uint8_t* p = m_data + (m_position >> 3);
        const unsigned offset = m_position & 7;
        const uint64_t mask = ~uint64_t{0} >> (64 - n);
        const uint64_t field = static_cast<uint64_t>(value) & mask;
        uint64_t word = loadBig64(p);
        if (offset + n <= 64) {
            const unsigned shift = 64 - offset - n;
            word = (word & ~(mask << shift)) | field << shift;
            storeBig64(p, word);
        } else {
            const unsigned tail = offset + n - 64;
            word = (word & ~(mask >> tail)) | field >> tail;
            storeBig64(p, word);
            p[8] = static_cast<uint8_t>((p[8] & (0xFFu >> tail)) | field << (8 - tail));
        }
        m_position += n;
        return n;
    }

    ZV_BENCH_OUT_OF_LINE void SkipBits(uint32_t n) override { m_position += n; }
    ZV_BENCH_OUT_OF_LINE void Reset() override { m_position = 0; }

private:
    bool peek(uint8_t n, int64_t* value) const
    {
        if (n > 64 || n > m_bits - m_position)
            return false;
        if (n == 0) {
            *value = 0;
            return true;
        }
        const uint8_t* p = m_data + (m_position >> 3);
        const unsigned offset = m_position & 7;
        uint64_t word = loadBig64(p) << offset;
        if (offset + n > 64)
            word |= p[8] >> (8 - offset);
        const uint64_t field = word >> (64 - n);
        const uint64_t sign = uint64_t{1} << (n - 1);
        *value = static_cast<int64_t>((field ^ sign) - sign);
        return true;
    }

    uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_position = 0;
};

// The bit-by-bit model behind the same kind of call: the rules as one step per
// bit, the way the library would ship them (out of line, through the virtual
// table), so that the ratio compares the algorithms and not inlining.
class ModelBitIO final : public BitIO {
public:
    ModelBitIO(uint8_t* data, uint64_t size) : m_model(data, size) {}
    ZV_BENCH_OUT_OF_LINE uint8_t GetBits(uint8_t n, int64_t* value) override { return m_model.GetBits(n, value); }
    ZV_BENCH_OUT_OF_LINE uint8_t ShowBits(uint8_t n, int64_t* value) override { return m_model.ShowBits(n, value); }
    ZV_BENCH_OUT_OF_LINE uint8_t SetBits(uint8_t n, int64_t value) override { return m_model.SetBits(n, value); }
    ZV_BENCH_OUT_OF_LINE void SkipBits(uint32_t n) override { m_model.SkipBits(n); }
    ZV_BENCH_OUT_OF_LINE void Reset() override { m_model.Reset(); }

private:
    RdWrBitModel m_model;
};

// ---- Workloads ------------------------------------------------------------------

struct Workload {
    std::vector<uint8_t> widths;
    std::vector<int64_t> values;   // written by SetBits
    std::vector<uint8_t> source;   // read by GetBits / ShowBits
    uint64_t signedSum = 0;        // the model's read values, sign-extended
    uint64_t unsignedSum = 0;      // the same fields unsigned (GstBitReader)
    std::vector<uint8_t> written;  // the model's bytes after writing all values
};

Workload makeWorkload(int width)  // width 0: the mix
{
    Workload w;
    std::mt19937_64 rng(0xB17F1E1Du + static_cast<unsigned>(width));
    uint64_t bits = 0;
    for (;;) {
        const uint8_t n = static_cast<uint8_t>(width != 0 ? width : 1 + rng() % 32);
        if (bits + n > kBufferBytes * 8)
            break;
        bits += n;
        w.widths.push_back(n);
        w.values.push_back(static_cast<int64_t>(rng()));
    }
    w.source.resize(kBufferBytes + kPadding);
    for (auto& b : w.source)
        b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> copy(w.source);
    RdWrBitModel reader(copy.data(), kBufferBytes);
    for (uint8_t n : w.widths) {
        int64_t v = 0;
        reader.GetBits(n, &v);
        w.signedSum += static_cast<uint64_t>(v);
        w.unsignedSum += static_cast<uint64_t>(v) & (~uint64_t{0} >> (64 - n));
    }
    w.written.assign(kBufferBytes, 0);
    RdWrBitModel writer(w.written.data(), kBufferBytes);
    for (size_t i = 0; i < w.widths.size(); ++i)
        writer.SetBits(w.widths[i], w.values[i]);
    return w;
}

const Workload& workload(int width)
{
    static std::unique_ptr<Workload> cache[65];
    if (!cache[width])
        cache[width].reset(new Workload(makeWorkload(width)));
    return *cache[width];
}

enum class Operation { Get, Show, Set };

// ---- Implementations: one pass each ----------------------------------------------

struct GstImpl {
    explicit GstImpl(uint8_t* data) : data(data) {}
    void begin()
    {
        gst_bit_reader_init(&reader, data, kBufferBytes);
        gst_bit_writer_init_with_data(&writer, data, kBufferBytes, FALSE);
    }
    bool get(uint8_t n, uint64_t& sum)
    {
        guint64 v = 0;
        const bool ok = gst_bit_reader_get_bits_uint64(&reader, &v, n);
        sum += v;
        return ok;
    }
    bool show(uint8_t n, uint64_t& sum)
    {
        guint64 v = 0;
        const bool ok = gst_bit_reader_peek_bits_uint64(&reader, &v, n);
        gst_bit_reader_skip(&reader, n);
        sum += v;
        return ok;
    }
    bool set(uint8_t n, int64_t v)
    {
        return gst_bit_writer_put_bits_uint64(&writer, static_cast<guint64>(v), n);
    }
    static constexpr bool kSigned = false;
    uint8_t* data;
    GstBitReader reader;
    GstBitWriter writer;
};

// An implementation of these calls (the stream, or a BitIO peer) made on the heap
// and called through its virtual table.
template <class IO>
struct VirtualImpl {
    explicit VirtualImpl(uint8_t* data) : io(opaque(new IO(data, kBufferBytes))) {}
    ~VirtualImpl() { delete io; }
    VirtualImpl(const VirtualImpl&) = delete;
    VirtualImpl& operator=(const VirtualImpl&) = delete;
    void begin() { io->Reset(); }
    bool get(uint8_t n, uint64_t& sum)
    {
        int64_t v;
        const bool ok = io->GetBits(n, &v) == n;
        sum += static_cast<uint64_t>(v);
        return ok;
    }
    bool show(uint8_t n, uint64_t& sum)
    {
        int64_t v;
        const bool ok = io->ShowBits(n, &v) == n;
        io->SkipBits(n);
        sum += static_cast<uint64_t>(v);
        return ok;
    }
    bool set(uint8_t n, int64_t v) { return io->SetBits(n, v) == n; }
    static constexpr bool kSigned = true;
    IO* io;
};

template <class Impl>
void runTransfers(benchmark::State& state, Operation operation, int width)
{
    const Workload& w = workload(width);
    std::vector<uint8_t> data(w.source);  // padded for the textbook reader
    Impl impl(data.data());
    const size_t fields = w.widths.size();
    const uint8_t* widths = w.widths.data();
    const int64_t* values = w.values.data();
    uint64_t sum = 0;
    bool ok = true;
    for (auto _ : state) {
        if (operation == Operation::Set)
            std::memset(data.data(), 0, kBufferBytes);
        impl.begin();
        sum = 0;
        switch (operation) {
        case Operation::Get:
            for (size_t i = 0; i < fields; ++i)
                ok &= impl.get(widths[i], sum);
            break;
        case Operation::Show:
            for (size_t i = 0; i < fields; ++i)
                ok &= impl.show(widths[i], sum);
            break;
        case Operation::Set:
            for (size_t i = 0; i < fields; ++i)
                ok &= impl.set(widths[i], values[i]);
            break;
        }
        keep(sum);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * fields));
    if (!ok)
        state.SkipWithError("a transfer was refused");
    else if (operation != Operation::Set && sum != (Impl::kSigned ? w.signedSum : w.unsignedSum))
        state.SkipWithError("read values differ from the model's");
    else if (operation == Operation::Set &&
             std::memcmp(data.data(), w.written.data(), kBufferBytes) != 0)
        state.SkipWithError("written bytes differ from the model's");
}

template <class Impl>
void registerOne(const char* operationName, Operation operation, const char* implementation, int width)
{
    const std::string name = std::string(operationName) + "/" + implementation + "/" +
                             (width == 0 ? std::string("mix") : std::to_string(width));
    benchmark::RegisterBenchmark(name.c_str(), [operation, width](benchmark::State& state) {
        runTransfers<Impl>(state, operation, width);
    });
}

const bool kRegistered = [] {
    const struct {
        const char* name;
        Operation operation;
    } operations[] = {{"GetBits", Operation::Get}, {"ShowBits", Operation::Show}, {"SetBits", Operation::Set}};
    for (const auto& op : operations) {
        for (int width : {1, 8, 13, 32, 64, 0}) {
            registerOne<VirtualImpl<ZVrdWrBufferStream>>(op.name, op.operation, "zvstream", width);
            registerOne<VirtualImpl<ModelBitIO>>(op.name, op.operation, "bitmodel", width);
            registerOne<GstImpl>(op.name, op.operation, "gstreamer", width);
            registerOne<VirtualImpl<TextbookBitIO>>(op.name, op.operation, "textbook", width);
            registerOne<VirtualImpl<PaddedTextbookBitIO>>(op.name, op.operation, "textbook-padded", width);
        }
    }
    return true;
}();

}  // namespace

ZV_BENCHMARK_MAIN_WITH_RATIOS()
