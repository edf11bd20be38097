/*
 * Decompresses the image data of a PNG without keeping it, and checks it against its Adler-32 and
 * the size the header calls for. Check reads through an InflateInput over an IdatSource, which
 * joins the chunks' data into one stream; the Inflater passes its output to an AdlerSink that only
 * sums and counts. The order of reads is fixed: zlib header, DEFLATE data, checksum, then whatever
 * is left, all from the same input. Errors are found at stream offsets and turned into file
 * offsets by walking the chunks again.
 */
#include "PngImageData.h"

#include <cstring>
#include <string>

#include "InspectError.h"
#include "Inflater.h"

namespace {

// The data of consecutive IDAT chunks as one stream.
class IdatSource : public InflateSource {
public:
    IdatSource(FileReader& file, uint64_t firstChunk) : m_file(file) { Enter(firstChunk); }

    // One call never crosses into the next chunk, so it may return fewer bytes than asked for; for
    // a nonzero count, 0 means the end of the stream.
    size_t Read(uint8_t* out, size_t count) override
    {
        // A loop because an IDAT chunk may be empty. The 4 added to the end of the data step over
        // the chunk's CRC to the next header.
        while (m_left == 0) {
            if (m_done || !Enter(m_data + m_length + 4))
                return 0;
        }
        const size_t take = static_cast<size_t>(count < m_left ? count : m_left);
        // Seeks on each call, since FileOffset moves the same reader.
        m_file.Seek(m_data + m_length - m_left);
        m_file.Bytes(static_cast<uint32_t>(take), out, "IDAT data");
        m_left -= take;
        return take;
    }

    // The file offset of the stream's byte `offset`, found by walking the
    // chunks again from the first (the end of the last chunk when past it).
    static uint64_t FileOffset(FileReader& file, uint64_t firstChunk, uint64_t offset)
    {
        IdatSource walk(file, firstChunk);
        for (;;) {
            // With chunks of 10 and 20 bytes, offset 12 is byte 2 of the second. Offset 10 is the
            // second's first byte, or the end of the first chunk's data if no IDAT follows.
            if (offset < walk.m_length || walk.m_done)
                return walk.m_data + (offset < walk.m_length ? offset : walk.m_length);
            offset -= walk.m_length;
            if (!walk.Enter(walk.m_data + walk.m_length + 4))
                return walk.m_data + walk.m_length;
        }
    }

private:
    // Moves to the chunk at `chunk`: false (and done) when it is not an IDAT.
    bool Enter(uint64_t chunk)
    {
        uint8_t head[8];
        // Too few bytes for a chunk header ends the stream like a chunk of another type. Either
        // way only `m_done` changes, so `m_data` and `m_length` still describe the last IDAT, as
        // FileOffset needs.
        if (!m_file.Contains(chunk, 8)) {
            m_done = true;
            return false;
        }
        m_file.Seek(chunk);
        m_file.Bytes(8, head, "chunk header");
        if (std::memcmp(head + 4, "IDAT", 4) != 0) {
            m_done = true;
            return false;
        }
        m_length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
        m_data = chunk + 8;
        m_left = m_length;
        return true;
    }

    FileReader& m_file;
    uint64_t m_data = 0;    // the current chunk's data
    uint64_t m_length = 0;  // its length
    uint64_t m_left = 0;    // its bytes not yet read
    bool m_done = false;
};

// Sums and counts the output as it arrives, so the decompressed image is never held here.
class AdlerSink : public InflateSink {
public:
    void Write(const uint8_t* data, size_t count) override
    {
        adler = Adler32(adler, data, count);
        size += count;
    }
    // Adler-32 starts from 1, so empty output has the checksum 1.
    uint32_t adler = 1;
    uint64_t size = 0;
};

// Samples per pixel for a PNG colour type. Greyscale and palette images take the default: a
// palette index is one sample.
unsigned Channels(uint8_t colour)
{
    switch (colour) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// a * b + c, or UINT64_MAX when it does not fit.
uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c)
{
    // The test divides so that it cannot overflow itself, and `b` is checked first because it is
    // the divisor.
    if (b != 0 && a > (UINT64_MAX - c) / b)
        return UINT64_MAX;
    return a * b + c;
}

}  // namespace

uint64_t PngImageData::ExpectedLength(const PngImageHeader& header)
{
    const uint64_t bits = uint64_t(Channels(header.colour)) * header.depth;
    // Rows of w pixels, h of them: each a filter byte and its bytes.
    const auto rows = [bits](uint64_t w, uint64_t h) -> uint64_t {
        // An empty interlace pass has no rows, so it must not add filter bytes either.
        if (w == 0 || h == 0)
            return 0;
        // Pixels are packed and rounded up to whole bytes, then the filter byte is added: 10
        // pixels of 24 bits take 30 + 1 bytes, 3 pixels of 1 bit take 1 + 1.
        const uint64_t rowBytes = (w * bits + 7) / 8 + 1;  // w < 2^31, bits <= 64
        return MulAdd(rowBytes, h, 0);
    };
    if (header.interlace == 0)
        return rows(header.width, header.height);
    // The Adam7 passes, each as first column, first row, column step and row step.
    static const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& p : passes) {
        // Rounds up the number of columns the pass touches. For width 5, the second pass (start 4,
        // step 8) has (5 - 4 + 7) / 8 = 1 column; for width 4 it has none, and the comparison
        // keeps the subtraction from wrapping.
        const uint64_t w = header.width > p[0] ? (header.width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = header.height > p[1] ? (header.height - p[1] + p[3] - 1) / p[3] : 0;
        // Multiplying by 1 makes this an addition that sticks at UINT64_MAX instead of wrapping.
        total = MulAdd(1, total, rows(w, h));
        if (total == UINT64_MAX)
            break;
    }
    return total;
}

void PngImageData::Check(FileReader& file, uint64_t firstChunk, const PngImageHeader& header, Report& report)
{
    using Show = Report::Show;
    const uint64_t dataStart = firstChunk + 8;
    IdatSource source(file, firstChunk);
    InflateInput input(source);
    // Walks the chunks from the first on each call, so it is used only to build an error.
    const auto at = [&](uint64_t streamOffset) { return IdatSource::FileOffset(file, firstChunk, streamOffset); };
    uint8_t head[2];
    if (input.Bytes(head, 2) != 2)
        throw InspectError::Malformed(at(input.Offset()), "the IDAT chunks end inside the zlib header");
    // The header's two bytes are checked as one field, at its last byte.
    if ((head[0] & 0x0F) != 8 || (head[0] >> 4) > 7)
        throw InspectError::Malformed(at(1), "zlib header " + Value::Hex(head[0], 2).text +
                                                     " is not deflate with a window of at most 32 KiB");
    // The two bytes, read as one big-endian number, must be a multiple of 31: 0x789C is 30876 = 31
    // * 996.
    if ((uint32_t(head[0]) << 8 | head[1]) % 31 != 0)
        throw InspectError::Malformed(at(1), "zlib header check bits do not match");
    // The identifier takes stream bytes 2 to 5, so the error is placed at byte 5, its last.
    if ((head[1] & 0x20) != 0) {
        // Known once the dictionary's identifier has been read.
        uint8_t id[4];
        if (input.Bytes(id, 4) != 4)
            throw InspectError::Malformed(at(input.Offset()), "the IDAT chunks end inside the zlib header");
        throw InspectError::Malformed(at(5), "zlib stream asks for a preset dictionary");
    }
    Inflater inflater;
    AdlerSink sink;
    try {
        inflater.Inflate(input, sink);
    } catch (const InflateError& error) {
        // The bit position counts from the start of the DEFLATE data, hence the 2 for the zlib
        // header. Bit 19 is bit 3 of stream byte 2 + 19 / 8 = 4.
        throw InspectError::Malformed(at(2 + error.bit() / 8),
                                      std::string("image data: ") + error.what() + " (bit " +
                                          std::to_string(error.bit() % 8) + ")")
            .Decompressed(error.decoded());
    }
    const uint64_t checkAt = input.Offset();
    uint8_t check[4];
    if (input.Bytes(check, 4) != 4)
        throw InspectError::Malformed(at(input.Offset()), "the IDAT chunks end inside the Adler-32 of the image data")
            .Decompressed(sink.size);
    const uint32_t stored = uint32_t(check[0]) << 24 | uint32_t(check[1]) << 16 | uint32_t(check[2]) << 8 | check[3];
    // Taken before the Skip, which moves the input on to the end of the IDAT data; `at(end)` below
    // names the first surplus byte.
    const uint64_t end = input.Offset();
    const uint64_t extra = input.Skip(UINT64_MAX);
    const uint64_t expected = ExpectedLength(header);
    // Reported ahead of the three checks below, so the measured values are in the report even when
    // one of them throws.
    report.BeginObject("image_data", "image data");
    report.Field("compressed", Value::Integer(end + extra), Show::Both, "compressed bytes");
    report.Field("blocks", Value::Integer(inflater.blocks()), Show::Both, "deflate blocks");
    report.Field("size", Value::Integer(sink.size), Show::Both, "decompressed bytes");
    report.Field("adler32", Value::Hex(stored, 8), Show::Both, "Adler-32");
    report.EndObject();
    // The checksum is one field of four bytes, and the error is placed at its last.
    if (stored != sink.adler)
        throw InspectError::Malformed(at(checkAt + 3), "Adler-32 of the image data is " + Value::Hex(stored, 8).text +
                                                           ", the data give " + Value::Hex(sink.adler, 8).text)
            .Decompressed(sink.size);
    if (extra != 0)
        throw InspectError::Malformed(at(end), std::to_string(extra) + " bytes of IDAT data after the zlib stream")
            .Decompressed(sink.size);
    // UINT64_MAX stands for any length too large to count, so the message words it instead of
    // printing it as a number.
    if (sink.size != expected)
        throw InspectError::Malformed(dataStart, "the image data decompress to " + std::to_string(sink.size) +
                                                     " bytes; the header needs " +
                                                     (expected == UINT64_MAX ? std::string("more than 2^64 - 2")
                                                                             : std::to_string(expected)))
            .Decompressed(sink.size);
}
