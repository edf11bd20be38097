// zvinspect's inflater against zlib on arbitrary DEFLATE streams: the same
// verdict, the same bytes when both accept, and the same end of the stream;
// when both reject, the same place: the byte at which zlib, fed a byte at a
// time, reports the fault, and the bytes it decoded before it.
// The first byte picks what the rest is: a raw stream as it is; data that zlib
// compresses (at the level and with the strategy the second byte picks) and
// that must come back unchanged; or the same compressed, then damaged at the
// bits the third and fourth bytes name. The input is handed over in pieces of
// a size the input picks, through the smallest buffer the inflater allows, so
// its refills run too.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Inflater.h"
#include "zlib_place.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "inflate fuzz: %s\n", what);
    std::abort();
}

class PieceSource : public InflateSource {
public:
    PieceSource(const Bytes& data, size_t step) : m_data(data), m_step(step) {}
    size_t Read(uint8_t* out, size_t count) override
    {
        size_t take = m_data.size() - m_at;
        take = take < count ? take : count;
        take = take < m_step ? take : m_step;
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

bool ZlibInflate(const Bytes& stream, Bytes& out, uint64_t& end)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        fail("inflateInit2");
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    uint8_t chunk[65536];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_FINISH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_out == 0)
            status = Z_OK;
    }
    end = z.total_in;
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

Bytes Compress(const uint8_t* data, size_t size, uint8_t how)
{
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    z_stream z{};
    if (deflateInit2(&z, how % 10, Z_DEFLATED, -15, 8, strategies[(how / 10) % 5]) != Z_OK)
        fail("deflateInit2");
    Bytes out(deflateBound(&z, size) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t mode = data[0] % 3;
    const size_t step = 1 + data[1] % 97;
    Bytes stream;
    if (mode == 0) {
        stream.assign(data + 2, data + size);
    } else {
        stream = Compress(data + 4, size - 4, data[1]);
        if (mode == 2 && !stream.empty()) {
            const size_t bit = (size_t(data[2]) << 8 | data[3]) % (stream.size() * 8);
            stream[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        }
    }

    PieceSource source(stream, step);
    InflateInput input(source, InflateInput::kMinSize);
    Inflater inflater;
    KeepSink sink;
    bool ours = true;
    uint64_t bit = 0, decoded = 0;
    try {
        inflater.Inflate(input, sink);
    } catch (const InflateError& error) {
        ours = false;
        bit = error.bit();
        decoded = error.decoded();
        if (bit > uint64_t(stream.size()) * 8)
            fail("an error offset past the end of the stream");
    }
    Bytes theirs;
    uint64_t end = 0;
    const bool zlib = ZlibInflate(stream, theirs, end);
    if (ours != zlib)
        fail(ours ? "zvinspect accepts a stream zlib rejects" : "zvinspect rejects a stream zlib accepts");
    if (!ours) {
        const ZlibPlace place = FindZlibPlace(stream);
        if (bit / 8 != place.byte)
            fail("an error at another byte than zlib's");
        if (decoded != place.decoded)
            fail("an error after another count of decoded bytes than zlib's");
    }
    if (ours && sink.bytes != theirs)
        fail("different bytes out");
    if (ours && input.Offset() != end)
        fail("a different end of the stream");
    if (mode == 1 && (!ours || sink.bytes != Bytes(data + 4, data + size)))
        fail("compressed data did not come back");
    return 0;
}
