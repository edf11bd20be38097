// ZVfileStream against what a host would use instead, on one 256 MiB file in the
// page cache (made in a temporary folder on first use, removed at exit). The file
// is a run of zero-terminated strings of 1 to 64 random nonzero bytes, so that
// the same bytes serve the integer, string, block and record benchmarks.
//
// Peers: stdio (getc_unlocked, getdelim, fread with the integers assembled by
// hand, fseek + fread), std::ifstream::read, GStreamer's GstByteReader over an
// mmap of the file, a textbook read(2) cache with the same reads behind a
// virtual call, and the raw limits (memcpy from the mmap, a plain read(2) loop).
// Every cached peer gets the same buffer size as the stream in that row.
// Every benchmark sums what it read and fails unless the sum equals the one
// computed from the mapped file.
#include <benchmark/benchmark.h>
#include <gst/base/gstbytereader.h>
#include <zvstream.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.h"

namespace {

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint32_t kBlock = 1u << 20;
constexpr size_t kRecords = 200000;

uint64_t nextRandom(uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// The benchmark file: written once, mapped for the peers and the reference sums.
class BenchFile {
public:
    BenchFile()
    {
        char pattern[] = "/tmp/zvfilestream_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            std::abort();
        m_dir = pattern;
        m_path = m_dir + "/strings.bin";
        std::vector<uint8_t> bytes(kFileSize);
        uint64_t state = 0x243f6a8885a308d3ull;
        size_t at = 0;
        while (at < bytes.size()) {
            const size_t left = bytes.size() - at;
            size_t length = 1 + nextRandom(state) % 64;
            if (left < 66)
                length = left - 1;  // the last string ends the file exactly
            for (size_t i = 0; i < length; ++i)
                bytes[at + i] = static_cast<uint8_t>(1 + nextRandom(state) % 255);
            bytes[at + length] = 0;
            at += length + 1;
        }
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
        close(fd);
        m_fd = open(m_path.c_str(), O_RDONLY);
        void* map = mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED | MAP_POPULATE, m_fd, 0);
        if (map == MAP_FAILED)
            std::abort();
        m_map = static_cast<const uint8_t*>(map);
        for (size_t i = 0; i < kRecords; ++i)
            m_records.push_back(static_cast<uint32_t>((nextRandom(state) % (kFileSize / 16)) * 16));
    }
    ~BenchFile()
    {
        munmap(const_cast<uint8_t*>(m_map), kFileSize);
        close(m_fd);
        unlink(m_path.c_str());
        rmdir(m_dir.c_str());
    }
    const char* path() const { return m_path.c_str(); }
    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    const uint8_t* map() const { return m_map; }
    const std::vector<uint32_t>& records() const { return m_records; }

private:
    std::string m_dir;
    std::string m_path;
    int m_fd = -1;
    const uint8_t* m_map = nullptr;
    std::vector<uint32_t> m_records;
};

const BenchFile& benchFile()
{
    static BenchFile file;
    return file;
}

// The file is made before the first benchmark starts its clock.
const bool kFileReady = (benchFile(), true);

// ---- Reference sums from the mapped file --------------------------------------------

template <int Width, bool Big>
uint64_t valueAt(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 0; i < Width; ++i)
        value = Big ? (value << 8) | p[i] : value | (static_cast<uint64_t>(p[i]) << (8 * i));
    return value;
}

template <int Width, bool Big>
uint64_t referenceIntegerSum(uint64_t bytes)
{
    const uint8_t* map = benchFile().map();
    uint64_t sum = 0;
    for (uint64_t at = 0; at + Width <= bytes; at += Width)
        sum += valueAt<Width, Big>(map + at);
    return sum;
}

template <int Width, bool Big>
uint64_t integerSum(uint64_t bytes)
{
    static std::vector<std::pair<uint64_t, uint64_t>> known;
    for (const auto& entry : known)
        if (entry.first == bytes)
            return entry.second;
    known.push_back({bytes, referenceIntegerSum<Width, Big>(bytes)});
    return known.back().second;
}

// Per string: its length with the zero, plus its first byte times 131.
uint64_t stringSum()
{
    static const uint64_t sum = [] {
        const uint8_t* map = benchFile().map();
        uint64_t total = 0;
        uint64_t at = 0;
        while (at < kFileSize) {
            const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(map + at, 0, kFileSize - at));
            const uint64_t length = static_cast<uint64_t>(zero - (map + at)) + 1;
            total += length + 131u * map[at];
            at += length;
        }
        return total;
    }();
    return sum;
}

// Per block: a few words of it.
uint64_t blockSum(const uint8_t* block, uint32_t size)
{
    uint64_t a, b, c;
    std::memcpy(&a, block, 8);
    std::memcpy(&b, block + size / 2, 8);
    std::memcpy(&c, block + size - 8, 8);
    return a + (b ^ (b >> 7)) + c * 3;
}

uint64_t blocksSum()
{
    static const uint64_t sum = [] {
        uint64_t total = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock)
            total += blockSum(benchFile().map() + at, kBlock);
        return total;
    }();
    return sum;
}

uint64_t recordSum(const uint8_t* record)
{
    uint64_t a, b;
    std::memcpy(&a, record, 8);
    std::memcpy(&b, record + 8, 8);
    return a ^ (b * 5);
}

uint64_t recordsSum()
{
    static const uint64_t sum = [] {
        uint64_t total = 0;
        for (uint32_t offset : benchFile().records())
            total += recordSum(benchFile().map() + offset);
        return total;
    }();
    return sum;
}

void check(benchmark::State& state, uint64_t got, uint64_t expected)
{
    if (got != expected)
        state.SkipWithError("values differ from the file");
}

// ---- The textbook cache: read(2) into a buffer, the reads behind virtual calls ------

class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual uint32_t GetInt8(uint8_t* out) = 0;
    virtual uint32_t GetInt32BE(uint32_t* out) = 0;
    virtual uint32_t GetInt32LE(uint32_t* out) = 0;
    virtual uint32_t GetInt64BE(uint64_t* out) = 0;
    virtual bool GetString(char* buffer, uint32_t* length) = 0;
    virtual bool Seek(uint64_t position) = 0;
};

class TextbookReader : public ByteReader {
public:
    TextbookReader(const char* path, uint32_t bufferSize)
        : m_fd(open(path, O_RDONLY)), m_buffer(new uint8_t[bufferSize]), m_size(bufferSize)
    {
    }
    ~TextbookReader() override { close(m_fd); }

    // Out of line, so that every read is a real call like the stream's.
    __attribute__((noinline)) uint32_t GetInt8(uint8_t* out) override
    {
        if (m_end - m_pos < 1 && !refill(1))
            return 0;
        *out = m_buffer[m_pos++];
        return 1;
    }
    __attribute__((noinline)) uint32_t GetInt32BE(uint32_t* out) override
    {
        if (m_end - m_pos < 4 && !refill(4))
            return 0;
        uint32_t v;
        std::memcpy(&v, &m_buffer[m_pos], 4);
        *out = __builtin_bswap32(v);
        m_pos += 4;
        return 4;
    }
    __attribute__((noinline)) uint32_t GetInt32LE(uint32_t* out) override
    {
        if (m_end - m_pos < 4 && !refill(4))
            return 0;
        std::memcpy(out, &m_buffer[m_pos], 4);
        m_pos += 4;
        return 4;
    }
    __attribute__((noinline)) uint32_t GetInt64BE(uint64_t* out) override
    {
        if (m_end - m_pos < 8 && !refill(8))
            return 0;
        uint64_t v;
        std::memcpy(&v, &m_buffer[m_pos], 8);
        *out = __builtin_bswap64(v);
        m_pos += 8;
        return 8;
    }
    __attribute__((noinline)) bool GetString(char* buffer, uint32_t* length) override
    {
        uint32_t stored = 0;
        const uint32_t capacity = *length;
        while (stored < capacity) {
            if (m_pos == m_end && !refill(1))
                break;
            const uint32_t room = capacity - stored;
            const uint32_t span = m_end - m_pos < room ? m_end - m_pos : room;
            const void* zero = std::memchr(&m_buffer[m_pos], 0, span);
            const uint32_t take =
                zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - &m_buffer[m_pos]) + 1 : span;
            std::memcpy(buffer + stored, &m_buffer[m_pos], take);
            m_pos += take;
            stored += take;
            if (zero != nullptr) {
                *length = stored;
                return true;
            }
        }
        *length = stored;
        return false;
    }
    bool Seek(uint64_t position) override
    {
        m_pos = m_end = 0;
        return lseek(m_fd, static_cast<off_t>(position), SEEK_SET) >= 0;
    }

private:
    // Keeps the unread bytes, then reads until at least n are there.
    bool refill(uint32_t n)
    {
        const uint32_t left = m_end - m_pos;
        std::memmove(&m_buffer[0], &m_buffer[m_pos], left);
        m_pos = 0;
        m_end = left;
        while (m_end < n) {
            const ssize_t got = read(m_fd, &m_buffer[m_end], m_size - m_end);
            if (got <= 0)
                return false;
            m_end += static_cast<uint32_t>(got);
        }
        return true;
    }

    int m_fd;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_size;
    uint32_t m_pos = 0;
    uint32_t m_end = 0;
};

// The textbook reader's calls stay virtual calls, like the stream's: the loops
// that call it are compiled without devirtualization.
#if defined(__GNUC__) && !defined(__clang__)
#define ZV_VIRTUAL_CALLS __attribute__((optimize("no-devirtualize", "no-devirtualize-speculatively")))
#else
#define ZV_VIRTUAL_CALLS
#endif

// Hides the reader's dynamic type from the optimizer.
__attribute__((noinline)) ByteReader* makeTextbook(const char* path, uint32_t bufferSize)
{
    return new TextbookReader(path, bufferSize);
}

ZVfileStream* openStream(uint32_t cacheSize, ZVfileStreamEndianess order)
{
    ZVfileStream* stream = new ZVfileStream();
    if (stream == nullptr || stream->OpenFile(benchFile().name(), cacheSize, order) != ZVresultOk)
        std::abort();
    return stream;
}

// ---- Integer sequences --------------------------------------------------------------

enum class Op { Int8, Int32BE, Int32LE, Int64BE };

template <Op op>
struct OpTraits;
template <>
struct OpTraits<Op::Int8> {
    static constexpr int width = 1;
    static constexpr bool big = true;
};
template <>
struct OpTraits<Op::Int32BE> {
    static constexpr int width = 4;
    static constexpr bool big = true;
};
template <>
struct OpTraits<Op::Int32LE> {
    static constexpr int width = 4;
    static constexpr bool big = false;
};
template <>
struct OpTraits<Op::Int64BE> {
    static constexpr int width = 8;
    static constexpr bool big = true;
};

template <Op op>
uint64_t zvRead(ZVfileStream* stream, uint64_t count, bool* ok)
{
    uint64_t sum = 0;
    uint32_t got = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if constexpr (op == Op::Int8) {
            uint8_t v;
            got = stream->GetInt8(&v);
            sum += v;
        } else if constexpr (op == Op::Int64BE) {
            uint64_t v;
            got = stream->GetInt64(&v);
            sum += v;
        } else {
            uint32_t v;
            got = stream->GetInt32(&v);
            sum += v;
        }
        if (got == 0) {
            *ok = false;
            break;
        }
    }
    return sum;
}

template <Op op>
ZV_VIRTUAL_CALLS uint64_t textbookRead(ByteReader* reader, uint64_t count, bool* ok)
{
    uint64_t sum = 0;
    uint32_t got = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if constexpr (op == Op::Int8) {
            uint8_t v;
            got = reader->GetInt8(&v);
            sum += v;
        } else if constexpr (op == Op::Int64BE) {
            uint64_t v;
            got = reader->GetInt64BE(&v);
            sum += v;
        } else if constexpr (op == Op::Int32BE) {
            uint32_t v;
            got = reader->GetInt32BE(&v);
            sum += v;
        } else {
            uint32_t v;
            got = reader->GetInt32LE(&v);
            sum += v;
        }
        if (got == 0) {
            *ok = false;
            break;
        }
    }
    return sum;
}

template <Op op>
void BM_zvstream(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint32_t cache = static_cast<uint32_t>(state.range(0));
    const uint64_t bytes = state.range(1) != 0 ? static_cast<uint64_t>(state.range(1)) << 20 : kFileSize;
    const uint64_t count = bytes / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(bytes);
    for (auto _ : state) {
        ZVfileStream* stream = openStream(cache, T::big ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian);
        bool ok = true;
        const uint64_t sum = zvRead<op>(stream, count, &ok);
        delete stream;
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

template <Op op>
void BM_textbook(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint32_t cache = static_cast<uint32_t>(state.range(0));
    const uint64_t bytes = state.range(1) != 0 ? static_cast<uint64_t>(state.range(1)) << 20 : kFileSize;
    const uint64_t count = bytes / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(bytes);
    for (auto _ : state) {
        ByteReader* reader = makeTextbook(benchFile().path(), cache);
        bool ok = true;
        const uint64_t sum = textbookRead<op>(reader, count, &ok);
        delete reader;
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

FILE* openStdio(uint32_t bufferSize, std::vector<char>& buffer)
{
    FILE* file = std::fopen(benchFile().path(), "rb");
    buffer.resize(bufferSize);
    setvbuf(file, buffer.data(), _IOFBF, bufferSize);
    return file;
}

template <Op op>
void BM_getc(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint64_t count = kFileSize / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(kFileSize);
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE* file = openStdio(static_cast<uint32_t>(state.range(0)), buffer);
        uint64_t sum = 0;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            for (int b = 0; b < T::width; ++b) {
                const uint64_t c = static_cast<uint8_t>(getc_unlocked(file));
                v = T::big ? (v << 8) | c : v | (c << (8 * b));
            }
            sum += v;
        }
        const bool ok = !ferror(file);
        std::fclose(file);
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

template <Op op>
void BM_freadHand(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint32_t chunk = static_cast<uint32_t>(state.range(0));
    const uint64_t count = kFileSize / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(kFileSize);
    std::vector<char> buffer;
    std::vector<uint8_t> block(chunk);
    for (auto _ : state) {
        FILE* file = openStdio(chunk, buffer);
        uint64_t sum = 0;
        size_t got;
        while ((got = std::fread(block.data(), 1, chunk, file)) > 0)
            for (size_t at = 0; at + T::width <= got; at += T::width)
                sum += valueAt<T::width, T::big>(block.data() + at);
        std::fclose(file);
        check(state, sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

template <Op op>
void BM_ifstream(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint64_t count = kFileSize / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(kFileSize);
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in;
        in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        in.open(benchFile().path(), std::ios::binary);
        uint64_t sum = 0;
        uint8_t bytes[8];
        for (uint64_t i = 0; i < count; ++i) {
            in.read(reinterpret_cast<char*>(bytes), T::width);
            sum += valueAt<T::width, T::big>(bytes);
        }
        check(state, in ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

template <Op op>
void BM_gst(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint64_t count = kFileSize / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(kFileSize);
    for (auto _ : state) {
        GstByteReader reader;
        gst_byte_reader_init(&reader, benchFile().map(), static_cast<guint>(kFileSize));
        uint64_t sum = 0;
        bool ok = true;
        for (uint64_t i = 0; i < count && ok; ++i) {
            if constexpr (op == Op::Int8) {
                guint8 v = 0;
                ok = gst_byte_reader_get_uint8(&reader, &v);
                sum += v;
            } else if constexpr (op == Op::Int32BE) {
                guint32 v = 0;
                ok = gst_byte_reader_get_uint32_be(&reader, &v);
                sum += v;
            } else if constexpr (op == Op::Int32LE) {
                guint32 v = 0;
                ok = gst_byte_reader_get_uint32_le(&reader, &v);
                sum += v;
            } else {
                guint64 v = 0;
                ok = gst_byte_reader_get_uint64_be(&reader, &v);
                sum += v;
            }
        }
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

#define ZV_INTEGER_BENCHMARKS(Label, op)                                                               \
    BENCHMARK(BM_zvstream<op>)->Name(#Label "/zvstream")->Args({4096, 0})->Args({65536, 0});            \
    BENCHMARK(BM_textbook<op>)->Name(#Label "/textbook")->Args({4096, 0})->Args({65536, 0});            \
    BENCHMARK(BM_getc<op>)->Name(#Label "/getc_unlocked")->Args({4096, 0})->Args({65536, 0});           \
    BENCHMARK(BM_freadHand<op>)->Name(#Label "/fread_by_hand")->Args({4096, 0})->Args({65536, 0});      \
    BENCHMARK(BM_ifstream<op>)->Name(#Label "/ifstream_read")->Args({4096, 0})->Args({65536, 0});       \
    BENCHMARK(BM_gst<op>)->Name(#Label "/GstByteReader")->Args({4096, 0})->Args({65536, 0})

ZV_INTEGER_BENCHMARKS(GetInt8, Op::Int8);
ZV_INTEGER_BENCHMARKS(GetInt32BE, Op::Int32BE);
ZV_INTEGER_BENCHMARKS(GetInt32LE, Op::Int32LE);
ZV_INTEGER_BENCHMARKS(GetInt64BE, Op::Int64BE);

// The cost per read over the first 1, 16 and 256 MiB of the file (64 KiB cache).
BENCHMARK(BM_zvstream<Op::Int32BE>)->Name("GetInt32BE_prefix/zvstream")
    ->Args({65536, 1})->Args({65536, 16})->Args({65536, 256});
BENCHMARK(BM_textbook<Op::Int32BE>)->Name("GetInt32BE_prefix/textbook")
    ->Args({65536, 1})->Args({65536, 16})->Args({65536, 256});

// ---- Strings ------------------------------------------------------------------------

void BM_stringZv(benchmark::State& state)
{
    const uint64_t expected = stringSum();
    uint64_t strings = 0;
    char buffer[128];
    for (auto _ : state) {
        ZVfileStream* stream = openStream(static_cast<uint32_t>(state.range(0)), ZVfileStreamBigEndian);
        uint64_t sum = 0;
        strings = 0;
        for (;;) {
            uint32_t length = sizeof buffer;
            if (stream->GetString(buffer, &length) != ZVresultOk)
                break;
            sum += length + 131u * static_cast<uint8_t>(buffer[0]);
            ++strings;
        }
        delete stream;
        check(state, sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings));
}

void BM_stringGetdelim(benchmark::State& state)
{
    const uint64_t expected = stringSum();
    uint64_t strings = 0;
    std::vector<char> buffer;
    char* line = static_cast<char*>(std::malloc(128));
    size_t capacity = 128;
    for (auto _ : state) {
        FILE* file = openStdio(static_cast<uint32_t>(state.range(0)), buffer);
        uint64_t sum = 0;
        strings = 0;
        ssize_t length;
        while ((length = getdelim(&line, &capacity, 0, file)) > 0) {
            sum += static_cast<uint64_t>(length) + 131u * static_cast<uint8_t>(line[0]);
            ++strings;
        }
        std::fclose(file);
        check(state, sum, expected);
    }
    std::free(line);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings));
}

ZV_VIRTUAL_CALLS void BM_stringTextbook(benchmark::State& state)
{
    const uint64_t expected = stringSum();
    uint64_t strings = 0;
    char buffer[128];
    for (auto _ : state) {
        ByteReader* reader = makeTextbook(benchFile().path(), static_cast<uint32_t>(state.range(0)));
        uint64_t sum = 0;
        strings = 0;
        for (;;) {
            uint32_t length = sizeof buffer;
            if (!reader->GetString(buffer, &length))
                break;
            sum += length + 131u * static_cast<uint8_t>(buffer[0]);
            ++strings;
        }
        delete reader;
        check(state, sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings));
}

void BM_stringGst(benchmark::State& state)
{
    const uint64_t expected = stringSum();
    uint64_t strings = 0;
    char buffer[128];
    for (auto _ : state) {
        GstByteReader reader;
        gst_byte_reader_init(&reader, benchFile().map(), static_cast<guint>(kFileSize));
        uint64_t sum = 0;
        strings = 0;
        const gchar* text = nullptr;
        const guint8* start = benchFile().map();
        for (;;) {
            const guint before = gst_byte_reader_get_pos(&reader);
            if (!gst_byte_reader_get_string_utf8(&reader, &text))
                break;
            const uint32_t length = gst_byte_reader_get_pos(&reader) - before;
            std::memcpy(buffer, start + before, length);  // the same copy as the others
            sum += length + 131u * static_cast<uint8_t>(buffer[0]);
            ++strings;
        }
        check(state, sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings));
}

BENCHMARK(BM_stringZv)->Name("GetString/zvstream")->Arg(4096)->Arg(65536);
BENCHMARK(BM_stringGetdelim)->Name("GetString/getdelim")->Arg(4096)->Arg(65536);
BENCHMARK(BM_stringTextbook)->Name("GetString/textbook")->Arg(4096)->Arg(65536);
BENCHMARK(BM_stringGst)->Name("GetString/GstByteReader")->Arg(4096)->Arg(65536);

// ---- 1 MiB blocks -------------------------------------------------------------------

void BM_blocksZv(benchmark::State& state)
{
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        ZVfileStream* stream = openStream(65536, ZVfileStreamBigEndian);
        uint64_t sum = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock) {
            if (stream->GetBytes(kBlock, block.data()) != ZVresultOk)
                break;
            sum += blockSum(block.data(), kBlock);
        }
        delete stream;
        check(state, sum, blocksSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_blocksRead(benchmark::State& state)
{
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        const int fd = open(benchFile().path(), O_RDONLY);
        uint64_t sum = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock) {
            uint32_t got = 0;
            while (got < kBlock) {
                const ssize_t n = read(fd, block.data() + got, kBlock - got);
                if (n <= 0)
                    break;
                got += static_cast<uint32_t>(n);
            }
            sum += blockSum(block.data(), kBlock);
        }
        close(fd);
        check(state, sum, blocksSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_blocksMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        uint64_t sum = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock) {
            std::memcpy(block.data(), benchFile().map() + at, kBlock);
            benchmark::ClobberMemory();
            sum += blockSum(block.data(), kBlock);
        }
        check(state, sum, blocksSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_blocksFread(benchmark::State& state)
{
    std::vector<uint8_t> block(kBlock);
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE* file = openStdio(65536, buffer);
        uint64_t sum = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock) {
            if (std::fread(block.data(), 1, kBlock, file) != kBlock)
                break;
            sum += blockSum(block.data(), kBlock);
        }
        std::fclose(file);
        check(state, sum, blocksSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_blocksIfstream(benchmark::State& state)
{
    std::vector<uint8_t> block(kBlock);
    for (auto _ : state) {
        std::ifstream in(benchFile().path(), std::ios::binary);
        uint64_t sum = 0;
        for (uint64_t at = 0; at < kFileSize; at += kBlock) {
            if (!in.read(reinterpret_cast<char*>(block.data()), kBlock))
                break;
            sum += blockSum(block.data(), kBlock);
        }
        check(state, sum, blocksSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_blocksZv)->Name("GetBytes1MiB/zvstream");
BENCHMARK(BM_blocksRead)->Name("GetBytes1MiB/read_loop");
BENCHMARK(BM_blocksMemcpy)->Name("GetBytes1MiB/memcpy_mmap");
BENCHMARK(BM_blocksFread)->Name("GetBytes1MiB/fread");
BENCHMARK(BM_blocksIfstream)->Name("GetBytes1MiB/ifstream_read");

// ---- Random 16-byte records -----------------------------------------------------------

void BM_recordsZv(benchmark::State& state)
{
    const std::vector<uint32_t>& records = benchFile().records();
    uint8_t record[16];
    for (auto _ : state) {
        ZVfileStream* stream = openStream(static_cast<uint32_t>(state.range(0)), ZVfileStreamBigEndian);
        uint64_t sum = 0;
        for (uint32_t offset : records) {
            if (stream->ReadOffset(offset, 16, record) != ZVresultOk)
                break;
            sum += recordSum(record);
        }
        delete stream;
        check(state, sum, recordsSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

void BM_recordsFseek(benchmark::State& state)
{
    const std::vector<uint32_t>& records = benchFile().records();
    uint8_t record[16];
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE* file = openStdio(static_cast<uint32_t>(state.range(0)), buffer);
        uint64_t sum = 0;
        for (uint32_t offset : records) {
            if (fseeko(file, offset, SEEK_SET) != 0 || std::fread(record, 1, 16, file) != 16)
                break;
            sum += recordSum(record);
        }
        std::fclose(file);
        check(state, sum, recordsSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

void BM_recordsIfstream(benchmark::State& state)
{
    const std::vector<uint32_t>& records = benchFile().records();
    uint8_t record[16];
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::ifstream in;
        in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        in.open(benchFile().path(), std::ios::binary);
        uint64_t sum = 0;
        for (uint32_t offset : records) {
            in.seekg(offset);
            if (!in.read(reinterpret_cast<char*>(record), 16))
                break;
            sum += recordSum(record);
        }
        check(state, sum, recordsSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

void BM_recordsGst(benchmark::State& state)
{
    const std::vector<uint32_t>& records = benchFile().records();
    uint8_t record[16];
    for (auto _ : state) {
        GstByteReader reader;
        gst_byte_reader_init(&reader, benchFile().map(), static_cast<guint>(kFileSize));
        uint64_t sum = 0;
        for (uint32_t offset : records) {
            const guint8* data = nullptr;
            if (!gst_byte_reader_set_pos(&reader, offset) || !gst_byte_reader_get_data(&reader, 16, &data))
                break;
            std::memcpy(record, data, 16);
            sum += recordSum(record);
        }
        check(state, sum, recordsSum());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
}

BENCHMARK(BM_recordsZv)->Name("ReadOffset16/zvstream")->Arg(4096)->Arg(16);
BENCHMARK(BM_recordsFseek)->Name("ReadOffset16/fseek_fread")->Arg(4096)->Arg(16);
BENCHMARK(BM_recordsIfstream)->Name("ReadOffset16/ifstream_seekg_read")->Arg(4096)->Arg(16);
BENCHMARK(BM_recordsGst)->Name("ReadOffset16/GstByteReader")->Arg(4096)->Arg(16);

// ---- N clones in N threads, each reading its own region --------------------------------

constexpr uint64_t kRegion = 32ull << 20;

// The big-endian 32-bit sum of each thread's region.
std::vector<uint64_t> regionSums(int threads)
{
    std::vector<uint64_t> expected(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        uint64_t sum = 0;
        const uint8_t* base = benchFile().map() + static_cast<uint64_t>(t) * kRegion;
        for (uint64_t at = 0; at < kRegion; at += 4)
            sum += valueAt<4, true>(base + at);
        expected[static_cast<size_t>(t)] = sum;
    }
    return expected;
}

void BM_scalingZv(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const uint64_t count = kRegion / 4;
    const std::vector<uint64_t> expected = regionSums(threads);
    ZVfileStream* owner = openStream(65536, ZVfileStreamBigEndian);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Each thread clones the owner (which it only reads) and reads its region
        // through its own clone.
        std::vector<uint64_t> sums(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                ZVfileStream* clone = owner->Clone();
                clone->SetPos(static_cast<uint64_t>(t) * kRegion);
                bool ok = true;
                const uint64_t sum = zvRead<Op::Int32BE>(clone, count, &ok);
                sums[static_cast<size_t>(t)] = ok ? sum : ~sum;
                delete clone;
            });
        for (std::thread& worker : workers)
            worker.join();
        for (int t = 0; t < threads; ++t)
            check(state, sums[static_cast<size_t>(t)], expected[static_cast<size_t>(t)]);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    delete owner;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count * static_cast<uint64_t>(threads)));
    // Throughput as a multiple of one clone in one thread (the goal at 8 threads:
    // at least min(8, cores) / 2).
    static double oneThread = 0;
    const double throughput = static_cast<double>(state.iterations() * count * static_cast<uint64_t>(threads)) / seconds;
    if (threads == 1)
        oneThread = throughput;
    if (oneThread > 0)
        state.counters["x_one_thread"] = throughput / oneThread;
    state.counters["goal_x"] = (threads < static_cast<int>(std::thread::hardware_concurrency())
                                    ? threads
                                    : static_cast<int>(std::thread::hardware_concurrency())) / 2.0;
}

void BM_scalingTextbook(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const uint64_t count = kRegion / 4;
    const std::vector<uint64_t> expected = regionSums(threads);
    for (auto _ : state) {
        std::vector<uint64_t> sums(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                ByteReader* reader = makeTextbook(benchFile().path(), 65536);
                reader->Seek(static_cast<uint64_t>(t) * kRegion);
                bool ok = true;
                const uint64_t sum = textbookRead<Op::Int32BE>(reader, count, &ok);
                sums[static_cast<size_t>(t)] = ok ? sum : ~sum;
                delete reader;
            });
        for (std::thread& worker : workers)
            worker.join();
        for (int t = 0; t < threads; ++t)
            check(state, sums[static_cast<size_t>(t)], expected[static_cast<size_t>(t)]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count * static_cast<uint64_t>(threads)));
}

BENCHMARK(BM_scalingZv)->Name("Clones_in_threads/zvstream")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_scalingTextbook)->Name("Clones_in_threads/textbook_own_fd")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace

ZV_BENCHMARK_MAIN_WITH_RATIOS()
