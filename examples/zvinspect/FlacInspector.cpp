/*
 * Finds the start of a FLAC stream, behind an ID3v2 tag if there is one, then walks its metadata
 * blocks and writes them to a Report. A MarkerOffset result other than -1 is the `marker` that
 * Inspect starts from. Inspect gets a header from ReadBlockHeader, which also proves that the body
 * lies in the file, and passes the body's offset and length to the method for that type. Those
 * methods may move the shared reader freely, because Inspect works out the next header's offset
 * from lengths alone.
 */
#include "FlacInspector.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "BufferStream.h"
#include "InspectError.h"

namespace {

constexpr uint32_t kStreamInfoLength = 34;
constexpr uint32_t kSeekPointLength = 18;
constexpr uint8_t kTypeStreamInfo = 0;
constexpr uint8_t kTypeInvalid = 127;

// Reads little-endian fields of one metadata block, never past its end.
class BlockCursor {
public:
    // The byte order comes from `reader`: VorbisComment passes a little-endian view, Picture the
    // file's own reader. The cursor keeps no position itself, so nothing else may move `reader`
    // while it is in use.
    BlockCursor(FileReader& reader, uint64_t start, uint64_t end, const char* block)
        : m_reader(reader), m_end(end), m_block(block)
    {
        m_reader.Seek(start);
    }
    uint64_t position() const { return m_reader.Position(); }
    // Unsigned, so it holds only while the position has not passed m_end; calling Need before each
    // read keeps it that way.
    uint64_t left() const { return m_end - position(); }
    // Throws unless `count` more bytes of the block remain.
    void Need(uint64_t count, const std::string& what) const
    {
        // Comparing with the bytes left, not adding `count` to the position, leaves no sum that
        // could overflow.
        if (count > left())
            throw InspectError::Malformed(position(), what + " (" + std::to_string(count) +
                                                          " bytes) runs past the end of the " + m_block +
                                                          " block (" + std::to_string(left()) + " bytes left)");
    }
    uint32_t U32(const std::string& what)
    {
        Need(4, what);
        return m_reader.U32(what.c_str());
    }
    Value Text(uint32_t count, const std::string& what)
    {
        Need(count, what);
        return m_reader.Text(count, what);
    }

private:
    FileReader& m_reader;
    uint64_t m_end;
    const char* m_block;
};

// Pads each byte to two digits, so 0x0a gives "0a" and a 16-byte MD5 gives 32 characters.
std::string HexBytes(const uint8_t* bytes, size_t count)
{
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace

// A file too short for one of the probes gives -1 and not an exception, since Contains is asked
// before each BytesAt.
int64_t FlacInspector::MarkerOffset(FileReader& file)
{
    uint8_t head[10];
    if (!file.Contains(0, 4))
        return -1;
    file.BytesAt(0, 4, head, "stream marker");
    if (std::memcmp(head, "fLaC", 4) == 0)
        return 0;
    // ID3v2: "ID3", version, flags, then a 28-bit size in four 7-bit bytes; a
    // footer (flag 0x10) adds 10 more bytes.
    if (std::memcmp(head, "ID3", 3) != 0 || !file.Contains(0, 10))
        return -1;
    file.BytesAt(0, 10, head, "ID3v2 header");
    uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        // A size byte carries seven bits, so a set top bit means this is no valid tag size.
        if (head[i] & 0x80)
            return -1;
        // Bytes 00 00 02 01 give 2 * 128 + 1 = 257, which puts the marker at 267, or at 277 with a
        // footer.
        size = size << 7 | head[i];
    }
    const uint64_t marker = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    if (marker > UINT32_MAX || !file.Contains(marker, 4))
        return -1;
    file.BytesAt(static_cast<uint32_t>(marker), 4, head, "stream marker");
    return std::memcmp(head, "fLaC", 4) == 0 ? static_cast<int64_t>(marker) : -1;
}

// Returns only when the type is allowed at this index and the body fits in the file, so the
// methods for the block types test just what is special to their type.
FlacInspector::BlockHeader FlacInspector::ReadBlockHeader(FileReader& file, uint64_t offset, uint32_t index)
{
    // Also ends a walk whose blocks never carry the last flag: the offset grows by at least 4 per
    // block until a header no longer fits.
    file.Require(offset, 4, "metadata block header " + std::to_string(index));
    file.Seek(offset);
    const uint8_t head = file.U8("metadata block header");
    // A first byte of 0x84 means last block, type 4.
    const BlockHeader header{(head & 0x80) != 0, static_cast<uint8_t>(head & 0x7F),
                             file.U24("metadata block length")};
    const std::string name = TypeName(header.type);
    if (header.type == kTypeInvalid)
        throw InspectError::Malformed(offset, "metadata block " + std::to_string(index) +
                                                  " has the invalid type 127");
    // True when exactly one side holds, which catches both a stream that starts with another type
    // and a STREAMINFO that comes later.
    if ((index == 0) != (header.type == kTypeStreamInfo))
        throw InspectError::Malformed(offset, index == 0 ? "the first metadata block is " + name +
                                                               ", not STREAMINFO"
                                                         : "a second STREAMINFO block (block " +
                                                               std::to_string(index) + ")");
    file.Require(offset + 4, header.length, "metadata block " + std::to_string(index) + " (" + name + ")");
    return header;
}

void FlacInspector::Inspect(FileReader& file, uint64_t marker, Report& report)
{
    using Show = Report::Show;
    report.Field("format", Value::String("FLAC"));
    if (marker != 0)
        report.Field("id3v2_size", Value::Integer(marker), Show::Both, "ID3v2 tag bytes");
    uint64_t offset = marker + 4;
    // Block 0 is read ahead of the loop so that STREAMINFO forms an object of its own before the
    // list opens; the loop then lists the same header without reading it again.
    BlockHeader header = ReadBlockHeader(file, offset, 0);
    StreamInfo(file, offset + 4, header.length, report);
    report.BeginList("blocks", "metadata blocks", "metadata block");
    for (uint32_t index = 0;; ++index) {
        if (index > 0)
            header = ReadBlockHeader(file, offset, index);
        report.BeginObject();
        report.Field("index", Value::Integer(index), Show::JsonOnly);
        report.Field("type", Value::IntegerWithText(header.type, std::to_string(header.type) + " (" +
                                                                     TypeName(header.type) + ")"));
        report.Field("type_name", Value::String(TypeName(header.type)), Show::JsonOnly);
        report.Field("is_last", Value::Bool(header.last), Show::Both, "is last");
        report.Field("offset", Value::Integer(offset));
        report.Field("length", Value::Integer(header.length));
        const uint64_t body = offset + 4;
        // Types without a case, such as PADDING and CUESHEET, show their header fields only.
        // STREAMINFO is among them, as its body has been reported already.
        switch (header.type) {
        case 2: Application(file, body, header.length, report); break;
        case 3: SeekTable(body, header.length, report); break;
        case 4: VorbisComment(file, body, header.length, report); break;
        case 6: Picture(file, body, header.length, report); break;
        default: break;
        }
        report.EndObject();
        // Must come before the break, because after the last block this is the audio offset
        // reported below. A block at 4 with length 34 puts the next header at 4 + 4 + 34 = 42.
        offset = body + header.length;
        if (header.last)
            break;
    }
    report.EndList();
    report.Field("audio_offset", Value::Integer(offset), Show::Both, "audio frames offset");
}

void FlacInspector::StreamInfo(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report)
{
    // The length field starts one byte into the header, three bytes before the body, hence
    // blockOffset - 3. The match must be exact because the buffer below holds just 34 bytes.
    if (length != kStreamInfoLength)
        throw InspectError::Malformed(blockOffset - 3, "STREAMINFO length is " + std::to_string(length) +
                                                           ", not " + std::to_string(kStreamInfoLength));
    file.Seek(blockOffset);
    uint8_t bytes[kStreamInfoLength];
    file.Bytes(kStreamInfoLength, bytes, "STREAMINFO");
    ZVobjectRef<ZVbufferStream> bits = NewBufferStream(bytes, sizeof bytes, blockOffset);
    // The fields fill the 34 bytes exactly: 16+16+24+24+20+3+5+36+128 bits.
    const uint64_t minBlock = bits->GetBits(16);
    const uint64_t maxBlock = bits->GetBits(16);
    const uint64_t minFrame = bits->GetBits(24);
    const uint64_t maxFrame = bits->GetBits(24);
    const uint64_t sampleRate = bits->GetBits(20);
    // Channels and sample width are stored less one: a 3-bit 1 means 2 channels, a 5-bit 15 means
    // 16 bits.
    const uint64_t channels = bits->GetBits(3) + 1;
    const uint64_t bitsPerSample = bits->GetBits(5) + 1;
    const uint64_t totalSamples = bits->GetBits(36);
    uint8_t md5[16];
    for (int half = 0; half < 2; ++half) {
        // The shift below runs from 56 down to 0, so the top byte of each word comes first and the
        // signature keeps its byte order.
        const uint64_t word = bits->GetBits(64);
        for (int i = 0; i < 8; ++i)
            md5[half * 8 + i] = static_cast<uint8_t>(word >> (56 - 8 * i));
    }

    using Show = Report::Show;
    const auto with = [](uint64_t value, const char* unit) {
        return Value::IntegerWithText(value, std::to_string(value) + unit);
    };
    report.BeginObject("streaminfo", "STREAMINFO");
    report.Field("min_blocksize", with(minBlock, " samples"), Show::Both, "minimum blocksize");
    report.Field("max_blocksize", with(maxBlock, " samples"), Show::Both, "maximum blocksize");
    report.Field("min_framesize", with(minFrame, " bytes"), Show::Both, "minimum framesize");
    report.Field("max_framesize", with(maxFrame, " bytes"), Show::Both, "maximum framesize");
    report.Field("sample_rate", with(sampleRate, " Hz"), Show::Both, "sample rate");
    report.Field("channels", Value::Integer(channels));
    report.Field("bits_per_sample", Value::Integer(bitsPerSample), Show::Both, "bits per sample");
    report.Field("total_samples", Value::Integer(totalSamples), Show::Both, "total samples");
    report.Field("md5", Value::String(HexBytes(md5, sizeof md5)), Show::Both, "MD5 signature");
    report.EndObject();
}

void FlacInspector::VorbisComment(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report)
{
    // Being local, the view is dropped while the caller's reader, which owns the handle, still
    // exists.
    FileReader little = file.View(ZVfileStreamLittleEndian);
    BlockCursor cursor(little, blockOffset, blockOffset + length, "VORBIS_COMMENT");
    const uint32_t vendorLength = cursor.U32("vendor string length");
    report.Field("vendor", cursor.Text(vendorLength, "vendor string"), Report::Show::Both, "vendor string");
    const uint32_t count = cursor.U32("comment count");
    report.BeginList("comments", "comments", "comment");
    // Each comment takes at least its 4-byte length, so a count that the block
    // cannot hold ends at the first entry past the block's end.
    for (uint32_t i = 0; i < count; ++i) {
        const std::string entry = "comment " + std::to_string(i) + " of " + std::to_string(count);
        const uint32_t commentLength = cursor.U32(entry + " length");
        report.Element(cursor.Text(commentLength, entry));
    }
    report.EndList();
}

void FlacInspector::Application(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report)
{
    // ReadBlockHeader proved only that the body is inside the file; with a shorter body, U32 would
    // take bytes that belong to whatever follows the block.
    if (length < 4)
        throw InspectError::Malformed(blockOffset, "APPLICATION block of " + std::to_string(length) +
                                                       " bytes has no room for its 4-byte id");
    file.Seek(blockOffset);
    const uint32_t id = file.U32("application id");
    report.Field("application_id", Value::Hex(id, 8), Report::Show::Both, "application id");
}

void FlacInspector::SeekTable(uint64_t blockOffset, uint32_t length, Report& report)
{
    // Works from the length alone, without reading the points: 54 bytes are 3 points, and an empty
    // table is 0.
    if (length % kSeekPointLength != 0)
        throw InspectError::Malformed(blockOffset, "SEEKTABLE length " + std::to_string(length) +
                                                       " is not a multiple of 18");
    report.Field("seek_points", Value::Integer(length / kSeekPointLength), Report::Show::Both, "seek points");
}

void FlacInspector::Picture(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report)
{
    using Show = Report::Show;
    // Big-endian fields, bounded by the block like the comments.
    BlockCursor cursor(file, blockOffset, blockOffset + length, "PICTURE");
    report.Field("picture_type", Value::Integer(cursor.U32("picture type")), Show::Both, "picture type");
    const uint32_t mimeLength = cursor.U32("MIME type length");
    report.Field("mime_type", cursor.Text(mimeLength, "MIME type"), Show::Both, "MIME type");
    const uint32_t descriptionLength = cursor.U32("description length");
    report.Field("description", cursor.Text(descriptionLength, "description"));
    report.Field("width", Value::Integer(cursor.U32("width")));
    report.Field("height", Value::Integer(cursor.U32("height")));
    report.Field("depth", Value::Integer(cursor.U32("depth")));
    report.Field("colors", Value::Integer(cursor.U32("colors")));
    const uint32_t dataLength = cursor.U32("picture data length");
    // Checks that the image fits but does not read it; Inspect moves on by the header's length.
    cursor.Need(dataLength, "picture data");
    report.Field("data_length", Value::Integer(dataLength), Show::Both, "data length");
}

// Has an answer for any value, so ReadBlockHeader can call it before checking the type. Values 7
// to 126 come out as RESERVED.
const char* FlacInspector::TypeName(uint8_t type)
{
    switch (type) {
    case 0: return "STREAMINFO";
    case 1: return "PADDING";
    case 2: return "APPLICATION";
    case 3: return "SEEKTABLE";
    case 4: return "VORBIS_COMMENT";
    case 5: return "CUESHEET";
    case 6: return "PICTURE";
    case 127: return "INVALID";
    default: return "RESERVED";
    }
}
