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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/temp_file.h"
#include "bench_support.h"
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
        m_path = m_folder.write("strings.bin", bytes);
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
    }
    const char* path() const { return m_path.c_str(); }
    const uint8_t* name() const { return reinterpret_cast<const uint8_t*>(m_path.c_str()); }
    const uint8_t* map() const { return m_map; }
    const std::vector<uint32_t>& records() const { return m_records; }

private:
    TempFolder m_folder;  // removes the file with the folder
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
// Its calls are spelled as the stream's, so that one loop serves both.

class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual uint32_t GetInt8(uint8_t* out) = 0;
    virtual uint32_t GetInt32(uint32_t* out) = 0;  // in the byte order it was made with
    virtual uint32_t GetInt64(uint64_t* out) = 0;  // big-endian
    virtual ZVresult GetString(char* buffer, uint32_t* length) = 0;
    virtual bool Seek(uint64_t position) = 0;
};

template <bool kBig>
class TextbookReader : public ByteReader {
public:
    TextbookReader(const char* path, uint32_t bufferSize)
        : m_fd(open(path, O_RDONLY)), m_buffer(new uint8_t[bufferSize]), m_size(bufferSize)
    {
    }
    ~TextbookReader() override { close(m_fd); }

    ZV_BENCH_OUT_OF_LINE uint32_t GetInt8(uint8_t* out) override { return take(out, false); }
    ZV_BENCH_OUT_OF_LINE uint32_t GetInt32(uint32_t* out) override { return take(out, kBig); }
    ZV_BENCH_OUT_OF_LINE uint32_t GetInt64(uint64_t* out) override { return take(out, true); }
    ZV_BENCH_OUT_OF_LINE ZVresult GetString(char* buffer, uint32_t* length) override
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
                return ZVresultOk;
            }
        }
        *length = stored;
        return ZVresultNoTerminator;
    }
    bool Seek(uint64_t position) override
    {
        m_pos = m_end = 0;
        return lseek(m_fd, static_cast<off_t>(position), SEEK_SET) >= 0;
    }

private:
    static uint8_t swap(uint8_t v) { return v; }
    static uint32_t swap(uint32_t v) { return __builtin_bswap32(v); }
    static uint64_t swap(uint64_t v) { return __builtin_bswap64(v); }

    // The next sizeof(T) bytes as an integer, most significant first when `big`.
    template <class T>
    uint32_t take(T* out, bool big)
    {
        if (m_end - m_pos < sizeof(T) && !refill(sizeof(T)))
            return 0;
        T v;
        std::memcpy(&v, &m_buffer[m_pos], sizeof v);
        *out = big ? swap(v) : v;
        m_pos += sizeof v;
        return sizeof v;
    }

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

// The loops that call the stream and the textbook reader are compiled without
// devirtualization, so that every read stays a call through the virtual table.
#if defined(__GNUC__) && !defined(__clang__)
#define ZV_VIRTUAL_CALLS __attribute__((optimize("no-devirtualize", "no-devirtualize-speculatively")))
#else
#define ZV_VIRTUAL_CALLS
#endif

// Hides the reader's dynamic type from the optimizer.
ZV_BENCH_OUT_OF_LINE ByteReader* makeTextbook(uint32_t bufferSize, bool big)
{
    if (big)
        return new TextbookReader<true>(benchFile().path(), bufferSize);
    return new TextbookReader<false>(benchFile().path(), bufferSize);
}

ZVfileStream* openStream(uint32_t cacheSize, bool big)
{
    ZVfileStream* stream = new ZVfileStream();
    if (stream->OpenFile(benchFile().name(), cacheSize, big ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian) !=
        ZVresultOk)
        std::abort();
    return stream;
}

FILE* openStdio(uint32_t bufferSize, std::vector<char>& buffer)
{
    FILE* file = std::fopen(benchFile().path(), "rb");
    buffer.resize(bufferSize);
    setvbuf(file, buffer.data(), _IOFBF, bufferSize);
    return file;
}

// ---- Integer sequences --------------------------------------------------------------

enum class Op { Int8, Int32BE, Int32LE, Int64BE };

template <Op op>
struct OpTraits {
    static constexpr int width = op == Op::Int8 ? 1 : op == Op::Int64BE ? 8 : 4;
    static constexpr bool big = op != Op::Int32LE;
};

// `count` integers through the stream's calls (the stream, the textbook reader),
// summed; *ok cleared at the first failed read.
template <Op op, class Reader, class Count>
ZV_VIRTUAL_CALLS uint64_t sumIntegers(Reader* reader, Count count, bool* ok)
{
    uint64_t sum = 0;
    uint32_t got = 0;
    for (Count i = 0; i < count; ++i) {
        if constexpr (op == Op::Int8) {
            uint8_t v;
            got = reader->GetInt8(&v);
            sum += v;
        } else if constexpr (op == Op::Int64BE) {
            uint64_t v;
            got = reader->GetInt64(&v);
            sum += v;
        } else {
            uint32_t v;
            got = reader->GetInt32(&v);
            sum += v;
        }
        if (got == 0) {
            *ok = false;
            break;
        }
    }
    return sum;
}

// ---- Peers ---------------------------------------------------------------------------
// Each is opened on the file for one pass with a cache (or buffer) size and a byte
// order, and offers the calls of the benchmarks it takes part in:
//   integers<op>(count, ok)  the sum of the first `count` integers
//   string(buffer, length)   the next string and its length with the zero, or null
//   block(out)               the next kBlock bytes
//   record(offset, out)      the 16 bytes at `offset`

// The stream and the textbook reader share their integer and string calls.
template <class Reader>
class CallsPeer {
public:
    explicit CallsPeer(Reader* reader) : m_reader(reader) {}
    ~CallsPeer() { delete m_reader; }
    CallsPeer(const CallsPeer&) = delete;
    CallsPeer& operator=(const CallsPeer&) = delete;
    template <Op op, class Count = uint64_t>
    uint64_t integers(Count count, bool& ok)
    {
        return sumIntegers<op>(m_reader, count, &ok);
    }
    ZV_VIRTUAL_CALLS const char* string(char* buffer, uint32_t& length)
    {
        return m_reader->GetString(buffer, &length) == ZVresultOk ? buffer : nullptr;
    }

protected:
    Reader* const m_reader;
};

class ZvstreamPeer : public CallsPeer<ZVfileStream> {
public:
    ZvstreamPeer(uint32_t cache, bool big) : CallsPeer(openStream(cache, big)) {}
    bool block(uint8_t* out) { return m_reader->GetBytes(kBlock, out) == ZVresultOk; }
    bool record(uint32_t offset, uint8_t* out) { return m_reader->ReadOffset(offset, 16, out) == ZVresultOk; }
    // A region read through a clone of this stream (which the clone only reads).
    uint64_t region(uint64_t start, uint64_t count, bool& ok)
    {
        ZVfileStream* clone = m_reader->Clone();
        clone->SetPos(start);
        const uint64_t sum = sumIntegers<Op::Int32BE>(clone, count, &ok);
        delete clone;
        return sum;
    }
};

class TextbookPeer : public CallsPeer<ByteReader> {
public:
    TextbookPeer(uint32_t cache, bool big) : CallsPeer(makeTextbook(cache, big)), m_cache(cache) {}
    // A region read through a reader of its own (its own descriptor and buffer).
    uint64_t region(uint64_t start, uint64_t count, bool& ok) const
    {
        ByteReader* reader = makeTextbook(m_cache, true);
        reader->Seek(start);
        const uint64_t sum = sumIntegers<Op::Int32BE>(reader, count, &ok);
        delete reader;
        return sum;
    }

private:
    uint32_t m_cache;
};

// The stream's integer reads through a ZVbyteReader that borrows it for the
// pass: the reads inlined into the loop, refills by the stream.
class ReaderPeer {
public:
    ReaderPeer(uint32_t cache, bool big) : m_stream(openStream(cache, big)) {}
    ~ReaderPeer() { delete m_stream; }
    ReaderPeer(const ReaderPeer&) = delete;
    ReaderPeer& operator=(const ReaderPeer&) = delete;
    template <Op op, class Count = uint64_t>
    uint64_t integers(Count count, bool& ok)
    {
        ZVbyteReader reader(*m_stream);
        uint64_t sum = 0;
        for (Count i = 0; i < count; ++i) {
            uint32_t got;
            if constexpr (op == Op::Int8) {
                uint8_t v;
                got = reader.GetInt8(&v);
                sum += v;
            } else if constexpr (op == Op::Int64BE) {
                uint64_t v;
                got = reader.GetInt64(&v);
                sum += v;
            } else {
                uint32_t v;
                got = reader.GetInt32(&v);
                sum += v;
            }
            if (got == 0) {
                ok = false;
                break;
            }
        }
        return sum;
    }

private:
    ZVfileStream* const m_stream;
};

// The limit for integers: read(2) of 64 KiB blocks, each decoded in an inline
// loop (which the compiler may vectorize).
class ReadBlocksPeer {
public:
    ReadBlocksPeer(uint32_t, bool) : m_fd(open(benchFile().path(), O_RDONLY)), m_block(kReadBlock) {}
    ~ReadBlocksPeer() { close(m_fd); }
    ReadBlocksPeer(const ReadBlocksPeer&) = delete;
    ReadBlocksPeer& operator=(const ReadBlocksPeer&) = delete;
    template <Op op, class Count = uint64_t>
    uint64_t integers(Count count, bool& ok)
    {
        using T = OpTraits<op>;
        uint8_t* const block = m_block.data();
        uint64_t sum = 0;
        Count left = count;
        while (left != 0) {
            uint32_t got = 0;
            while (got < kReadBlock) {  // a whole block but at the end of the file
                const ssize_t n = read(m_fd, block + got, kReadBlock - got);
                if (n <= 0)
                    break;
                got += static_cast<uint32_t>(n);
            }
            const Count here = std::min<Count>(got / T::width, left);
            if (here == 0)
                break;
            for (Count k = 0; k < here; ++k)
                sum += valueAt<T::width, T::big>(block + k * T::width);
            left -= here;
        }
        ok = left == 0;
        return sum;
    }

private:
    static constexpr uint32_t kReadBlock = 65536;
    int m_fd;
    std::vector<uint8_t> m_block;
};

// stdio with a buffer of the row's size: getc_unlocked per byte, getdelim,
// fread of blocks and records.
class StdioPeer {
public:
    StdioPeer(uint32_t buffer, bool) : m_file(openStdio(buffer, m_buffer)) {}
    ~StdioPeer()
    {
        std::fclose(m_file);
        std::free(m_line);
    }
    StdioPeer(const StdioPeer&) = delete;
    StdioPeer& operator=(const StdioPeer&) = delete;
    template <Op op, class Count = uint64_t>
    uint64_t integers(Count count, bool& ok)
    {
        using T = OpTraits<op>;
        uint64_t sum = 0;
        for (Count i = 0; i < count; ++i) {
            uint64_t v = 0;
            for (int b = 0; b < T::width; ++b) {
                const uint64_t c = static_cast<uint8_t>(getc_unlocked(m_file));
                v = T::big ? (v << 8) | c : v | (c << (8 * b));
            }
            sum += v;
        }
        ok = !ferror(m_file);
        return sum;
    }
    const char* string(char*, uint32_t& length)
    {
        const ssize_t got = getdelim(&m_line, &m_capacity, 0, m_file);
        length = got > 0 ? static_cast<uint32_t>(got) : 0;
        return got > 0 ? m_line : nullptr;
    }
    bool block(uint8_t* out) { return std::fread(out, 1, kBlock, m_file) == kBlock; }
    bool record(uint32_t offset, uint8_t* out)
    {
        return fseeko(m_file, offset, SEEK_SET) == 0 && std::fread(out, 1, 16, m_file) == 16;
    }

private:
    std::vector<char> m_buffer;
    FILE* m_file;
    char* m_line = nullptr;
    size_t m_capacity = 0;
};

// fread of buffer-sized chunks, the integers assembled by hand from each chunk.
class FreadByHandPeer {
public:
    FreadByHandPeer(uint32_t chunk, bool) : m_file(openStdio(chunk, m_buffer)), m_chunk(chunk) {}
    ~FreadByHandPeer() { std::fclose(m_file); }
    FreadByHandPeer(const FreadByHandPeer&) = delete;
    FreadByHandPeer& operator=(const FreadByHandPeer&) = delete;
    template <Op op>
    uint64_t integers(uint64_t count, bool& ok)
    {
        using T = OpTraits<op>;
        std::vector<uint8_t> block(m_chunk);
        uint64_t sum = 0, left = count;
        size_t got;
        while (left != 0 && (got = std::fread(block.data(), 1, m_chunk, m_file)) > 0)
            for (size_t at = 0; at + T::width <= got && left != 0; at += T::width, --left)
                sum += valueAt<T::width, T::big>(block.data() + at);
        ok = left == 0;
        return sum;
    }

private:
    std::vector<char> m_buffer;
    FILE* m_file;
    uint32_t m_chunk;
};

// std::ifstream::read with a buffer of the row's size.
class IfstreamPeer {
public:
    IfstreamPeer(uint32_t buffer, bool) : m_buffer(buffer)
    {
        m_in.rdbuf()->pubsetbuf(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
        m_in.open(benchFile().path(), std::ios::binary);
    }
    template <Op op>
    uint64_t integers(uint64_t count, bool& ok)
    {
        using T = OpTraits<op>;
        uint64_t sum = 0;
        uint8_t bytes[8];
        for (uint64_t i = 0; i < count; ++i) {
            m_in.read(reinterpret_cast<char*>(bytes), T::width);
            sum += valueAt<T::width, T::big>(bytes);
        }
        ok = static_cast<bool>(m_in);
        return sum;
    }
    bool block(uint8_t* out) { return static_cast<bool>(m_in.read(reinterpret_cast<char*>(out), kBlock)); }
    bool record(uint32_t offset, uint8_t* out)
    {
        m_in.seekg(offset);
        return static_cast<bool>(m_in.read(reinterpret_cast<char*>(out), 16));
    }

private:
    std::vector<char> m_buffer;
    std::ifstream m_in;
};

// GstByteReader over the mapped file: no cache; its reads inlined from its header.
class GstPeer {
public:
    GstPeer(uint32_t, bool) { gst_byte_reader_init(&m_reader, benchFile().map(), static_cast<guint>(kFileSize)); }
    template <Op op, class Count = uint64_t>
    uint64_t integers(Count count, bool& ok)
    {
        uint64_t sum = 0;
        for (Count i = 0; i < count && ok; ++i) {
            if constexpr (op == Op::Int8) {
                guint8 v = 0;
                ok = gst_byte_reader_get_uint8(&m_reader, &v);
                sum += v;
            } else if constexpr (op == Op::Int32BE) {
                guint32 v = 0;
                ok = gst_byte_reader_get_uint32_be(&m_reader, &v);
                sum += v;
            } else if constexpr (op == Op::Int32LE) {
                guint32 v = 0;
                ok = gst_byte_reader_get_uint32_le(&m_reader, &v);
                sum += v;
            } else {
                guint64 v = 0;
                ok = gst_byte_reader_get_uint64_be(&m_reader, &v);
                sum += v;
            }
        }
        return sum;
    }
    // The string copied out as the others copy it.
    const char* string(char* buffer, uint32_t& length)
    {
        const guint before = gst_byte_reader_get_pos(&m_reader);
        const gchar* text = nullptr;
        if (!gst_byte_reader_get_string_utf8(&m_reader, &text))
            return nullptr;
        length = gst_byte_reader_get_pos(&m_reader) - before;
        std::memcpy(buffer, benchFile().map() + before, length);
        return buffer;
    }
    bool record(uint32_t offset, uint8_t* out)
    {
        const guint8* data = nullptr;
        if (!gst_byte_reader_set_pos(&m_reader, offset) || !gst_byte_reader_get_data(&m_reader, 16, &data))
            return false;
        std::memcpy(out, data, 16);
        return true;
    }

private:
    GstByteReader m_reader;
};

// The limits for blocks: a plain read(2) loop, and memcpy from the mapped file.
class ReadLoopPeer {
public:
    ReadLoopPeer(uint32_t, bool) : m_fd(open(benchFile().path(), O_RDONLY)) {}
    ~ReadLoopPeer() { close(m_fd); }
    ReadLoopPeer(const ReadLoopPeer&) = delete;
    ReadLoopPeer& operator=(const ReadLoopPeer&) = delete;
    bool block(uint8_t* out)
    {
        uint32_t got = 0;
        while (got < kBlock) {
            const ssize_t n = read(m_fd, out + got, kBlock - got);
            if (n <= 0)
                return false;
            got += static_cast<uint32_t>(n);
        }
        return true;
    }

private:
    int m_fd;
};

class MemcpyMmapPeer {
public:
    MemcpyMmapPeer(uint32_t, bool) {}
    bool block(uint8_t* out)
    {
        std::memcpy(out, benchFile().map() + m_at, kBlock);
        benchmark::ClobberMemory();
        m_at += kBlock;
        return true;
    }

private:
    uint64_t m_at = 0;
};

// ---- Runners: one per operation, the peer as a parameter ----------------------------

// Integers over the file, or over its first range(1) MiB; cache size range(0).
template <class Peer, Op op>
void integers(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint32_t cache = static_cast<uint32_t>(state.range(0));
    const uint64_t bytes = state.range(1) != 0 ? static_cast<uint64_t>(state.range(1)) << 20 : kFileSize;
    const uint64_t count = bytes / T::width;
    const uint64_t expected = integerSum<T::width, T::big>(bytes);
    for (auto _ : state) {
        Peer peer(cache, T::big);
        bool ok = true;
        const uint64_t sum = peer.template integers<op>(count, ok);
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// The same with the reads counted in a size_t, as a host's loop counts them: on
// 32-bit x86 a 64-bit counter takes two of the few registers a loop has.
template <class Peer, Op op>
void narrowIntegers(benchmark::State& state)
{
    using T = OpTraits<op>;
    const uint32_t cache = static_cast<uint32_t>(state.range(0));
    const size_t count = static_cast<size_t>(kFileSize / T::width);
    const uint64_t expected = integerSum<T::width, T::big>(kFileSize);
    for (auto _ : state) {
        Peer peer(cache, T::big);
        bool ok = true;
        const uint64_t sum = peer.template integers<op, size_t>(count, ok);
        check(state, ok ? sum : ~sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Every string of the file; cache size range(0).
template <class Peer>
void strings(benchmark::State& state)
{
    const uint64_t expected = stringSum();
    uint64_t strings = 0;
    char buffer[128];
    for (auto _ : state) {
        Peer peer(static_cast<uint32_t>(state.range(0)), true);
        uint64_t sum = 0;
        strings = 0;
        uint32_t length = sizeof buffer;
        for (const char* text; (text = peer.string(buffer, length)) != nullptr; length = sizeof buffer) {
            sum += length + 131u * static_cast<uint8_t>(text[0]);
            ++strings;
        }
        check(state, sum, expected);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings));
}

// The destination of the block reads, on a 64-byte line for every peer: the
// kernel copies into a buffer 8 or 16 bytes past such a line at a third of its
// speed on some processors, so where the allocator happened to put a plain
// vector decided the figure.
struct alignas(64) Block {
    uint8_t bytes[kBlock];
};

// One pass over the file's blocks: their sum.
template <class Peer>
uint64_t blockPass(Block& block)
{
    Peer peer(65536, true);
    uint64_t sum = 0;
    for (uint64_t at = 0; at < kFileSize && peer.block(block.bytes); at += kBlock)
        sum += blockSum(block.bytes, kBlock);
    return sum;
}

// The file in 1 MiB blocks; 64 KiB cache. A pass takes tens of milliseconds, so
// a run has few of them: one untimed pass first brings back into the page cache
// whatever of the file the machine evicted meanwhile, for every peer alike.
template <class Peer>
void blocks(benchmark::State& state)
{
    const std::unique_ptr<Block> block(new Block);
    blockPass<Peer>(*block);
    for (auto _ : state)
        check(state, blockPass<Peer>(*block), blocksSum());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kFileSize / kBlock)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// One pass over the records: their sum.
template <class Peer>
uint64_t recordPass(uint32_t cache)
{
    Peer peer(cache, true);
    uint64_t sum = 0;
    uint8_t record[16];
    for (uint32_t offset : benchFile().records()) {
        if (!peer.record(offset, record))
            break;
        sum += recordSum(record);
    }
    return sum;
}

// 16-byte records at random offsets; cache size range(0). An untimed pass first,
// as for blocks.
template <class Peer>
void records(benchmark::State& state)
{
    const std::vector<uint32_t>& offsets = benchFile().records();
    const uint32_t cache = static_cast<uint32_t>(state.range(0));
    recordPass<Peer>(cache);
    for (auto _ : state)
        check(state, recordPass<Peer>(cache), recordsSum());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * offsets.size()));
}

#define ZV_INTEGER_BENCHMARKS(Label, op)                                                                     \
    BENCHMARK_TEMPLATE(integers, ZvstreamPeer, op)->Name(#Label "/zvstream")->Args({4096, 0})->Args({65536, 0}); \
    BENCHMARK_TEMPLATE(integers, TextbookPeer, op)->Name(#Label "/textbook")->Args({4096, 0})->Args({65536, 0}); \
    BENCHMARK_TEMPLATE(integers, StdioPeer, op)->Name(#Label "/getc_unlocked")->Args({4096, 0})->Args({65536, 0}); \
    BENCHMARK_TEMPLATE(integers, FreadByHandPeer, op)                                                        \
        ->Name(#Label "/fread_by_hand")->Args({4096, 0})->Args({65536, 0});                                  \
    BENCHMARK_TEMPLATE(integers, IfstreamPeer, op)->Name(#Label "/ifstream_read")->Args({4096, 0})->Args({65536, 0}); \
    BENCHMARK_TEMPLATE(integers, GstPeer, op)->Name(#Label "/GstByteReader")->Args({4096, 0})->Args({65536, 0})

ZV_INTEGER_BENCHMARKS(GetInt8, Op::Int8);
ZV_INTEGER_BENCHMARKS(GetInt32BE, Op::Int32BE);
ZV_INTEGER_BENCHMARKS(GetInt32LE, Op::Int32LE);
ZV_INTEGER_BENCHMARKS(GetInt64BE, Op::Int64BE);

// ZVbyteReader against the limit (read(2) blocks decoded inline), the stream's
// virtual calls, four getc_unlocked and GstByteReader over the whole file; 64 KiB
// cache; every loop counts its reads in a size_t.
#define ZV_READER_BENCHMARKS(Label, op)                                                                       \
    BENCHMARK_TEMPLATE(narrowIntegers, ReaderPeer, op)->Name(#Label "/zvstream")->Arg(65536);                 \
    BENCHMARK_TEMPLATE(narrowIntegers, ReadBlocksPeer, op)->Name(#Label "/read_blocks")->Arg(65536);          \
    BENCHMARK_TEMPLATE(narrowIntegers, ZvstreamPeer, op)->Name(#Label "/stream_virtual")->Arg(65536);         \
    BENCHMARK_TEMPLATE(narrowIntegers, StdioPeer, op)->Name(#Label "/getc_unlocked")->Arg(65536);             \
    BENCHMARK_TEMPLATE(narrowIntegers, GstPeer, op)->Name(#Label "/GstByteReader")->Arg(65536)

ZV_READER_BENCHMARKS(ByteReader_GetInt8, Op::Int8);
ZV_READER_BENCHMARKS(ByteReader_GetInt32BE, Op::Int32BE);
ZV_READER_BENCHMARKS(ByteReader_GetInt32LE, Op::Int32LE);
ZV_READER_BENCHMARKS(ByteReader_GetInt64BE, Op::Int64BE);

// The cost per read over the first 1, 16 and 256 MiB of the file (64 KiB cache).
BENCHMARK_TEMPLATE(integers, ZvstreamPeer, Op::Int32BE)->Name("GetInt32BE_prefix/zvstream")
    ->Args({65536, 1})->Args({65536, 16})->Args({65536, 256});
BENCHMARK_TEMPLATE(integers, TextbookPeer, Op::Int32BE)->Name("GetInt32BE_prefix/textbook")
    ->Args({65536, 1})->Args({65536, 16})->Args({65536, 256});

BENCHMARK_TEMPLATE(strings, ZvstreamPeer)->Name("GetString/zvstream")->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(strings, StdioPeer)->Name("GetString/getdelim")->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(strings, TextbookPeer)->Name("GetString/textbook")->Arg(4096)->Arg(65536);
BENCHMARK_TEMPLATE(strings, GstPeer)->Name("GetString/GstByteReader")->Arg(4096)->Arg(65536);

BENCHMARK_TEMPLATE(blocks, ZvstreamPeer)->Name("GetBytes1MiB/zvstream");
BENCHMARK_TEMPLATE(blocks, ReadLoopPeer)->Name("GetBytes1MiB/read_loop");
BENCHMARK_TEMPLATE(blocks, MemcpyMmapPeer)->Name("GetBytes1MiB/memcpy_mmap");
BENCHMARK_TEMPLATE(blocks, StdioPeer)->Name("GetBytes1MiB/fread");
BENCHMARK_TEMPLATE(blocks, IfstreamPeer)->Name("GetBytes1MiB/ifstream_read");

BENCHMARK_TEMPLATE(records, ZvstreamPeer)->Name("ReadOffset16/zvstream")->Arg(4096)->Arg(16);
BENCHMARK_TEMPLATE(records, StdioPeer)->Name("ReadOffset16/fseek_fread")->Arg(4096)->Arg(16);
BENCHMARK_TEMPLATE(records, IfstreamPeer)->Name("ReadOffset16/ifstream_seekg_read")->Arg(4096)->Arg(16);
BENCHMARK_TEMPLATE(records, GstPeer)->Name("ReadOffset16/GstByteReader")->Arg(4096)->Arg(16);

// ---- N readers in N threads, each reading its own region --------------------------------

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

// range(0) threads, each reading its region through peer.region: a clone of one
// stream, or a textbook reader of its own. x_one_thread is the throughput over the
// same peer's with one thread (run just before); goal_x is min(threads, cores) / 2.
// Two counters tell why x_one_thread falls short of the thread count:
//   slowdown  a thread's mean time for its region over the same peer's with one
//             thread (1: each reader as fast as alone; above 1: the readers wait
//             for each other, on a shared lock or on memory);
//   overlap   a thread's mean time over the iteration's (1: every thread runs
//             through the whole iteration; below 1: threads start late or end
//             early, which costs what no reader waits for).
// x_one_thread is about threads * overlap / slowdown.
template <class Peer>
void threads(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const int threads = static_cast<int>(state.range(0));
    const uint64_t count = kRegion / 4;
    const std::vector<uint64_t> expected = regionSums(threads);
    Peer peer(65536, true);
    double threadSeconds = 0;  // summed over threads and iterations
    const auto start = Clock::now();
    for (auto _ : state) {
        std::vector<uint64_t> sums(static_cast<size_t>(threads));
        std::vector<double> took(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const auto began = Clock::now();
                bool ok = true;
                const uint64_t sum = peer.region(static_cast<uint64_t>(t) * kRegion, count, ok);
                sums[static_cast<size_t>(t)] = ok ? sum : ~sum;
                took[static_cast<size_t>(t)] = std::chrono::duration<double>(Clock::now() - began).count();
            });
        for (std::thread& worker : workers)
            worker.join();
        for (int t = 0; t < threads; ++t) {
            check(state, sums[static_cast<size_t>(t)], expected[static_cast<size_t>(t)]);
            threadSeconds += took[static_cast<size_t>(t)];
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const uint64_t items = state.iterations() * count * static_cast<uint64_t>(threads);
    state.SetItemsProcessed(static_cast<int64_t>(items));
    const double meanThread = threadSeconds / static_cast<double>(state.iterations() * threads);
    static double oneThread = 0;
    static double oneThreadTime = 0;
    const double throughput = static_cast<double>(items) / seconds;
    if (threads == 1) {
        oneThread = throughput;
        oneThreadTime = meanThread;
    }
    if (oneThread > 0) {
        state.counters["x_one_thread"] = throughput / oneThread;
        state.counters["slowdown"] = meanThread / oneThreadTime;
    }
    state.counters["overlap"] = meanThread / (seconds / static_cast<double>(state.iterations()));
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    state.counters["goal_x"] = (threads < cores ? threads : cores) / 2.0;
}

BENCHMARK_TEMPLATE(threads, ZvstreamPeer)->Name("Clones_in_threads/zvstream")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK_TEMPLATE(threads, TextbookPeer)
    ->Name("Clones_in_threads/textbook_own_fd")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace

ZV_BENCHMARK_MAIN_WITH_RATIOS()
