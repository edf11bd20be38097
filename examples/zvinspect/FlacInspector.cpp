#include "FlacInspector.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "InspectError.h"
#include "ObjectRef.h"

namespace {

constexpr uint32_t kStreamInfoLength = 34;
constexpr uint32_t kSeekPointLength = 18;
constexpr uint8_t kTypeStreamInfo = 0;
constexpr uint8_t kTypeInvalid = 127;

// Reads little-endian fields of one metadata block, never past its end.
class BlockCursor {
public:
    BlockCursor(FileReader& reader, uint64_t start, uint64_t end, const char* block)
        : m_reader(reader), m_end(end), m_block(block)
    {
        m_reader.Seek(start);
    }
    uint64_t position() const { return m_reader.Position(); }
    uint64_t left() const { return m_end - position(); }
    // Throws unless `count` more bytes of the block remain.
    void Need(uint64_t count, const std::string& what) const
    {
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
    std::string Text(uint32_t count, const std::string& what)
    {
        Need(count, what);
        const std::vector<uint8_t> bytes = m_reader.Bytes(count, what);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    FileReader& m_reader;
    uint64_t m_end;
    const char* m_block;
};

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
        if (head[i] & 0x80)
            return -1;
        size = size << 7 | head[i];
    }
    const uint64_t marker = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    if (marker > UINT32_MAX || !file.Contains(marker, 4))
        return -1;
    file.BytesAt(static_cast<uint32_t>(marker), 4, head, "stream marker");
    return std::memcmp(head, "fLaC", 4) == 0 ? static_cast<int64_t>(marker) : -1;
}

void FlacInspector::Inspect(FileReader& file, uint64_t marker, ReportNode& report)
{
    report.Add("format", ReportNode::String("FLAC"));
    if (marker != 0)
        report.Add("id3v2_size", ReportNode::Integer(marker), ReportNode::Show::Both, "ID3v2 tag bytes");
    ReportNode blocks = ReportNode::Array("metadata block");
    ReportNode streamInfo = ReportNode::Null();
    uint64_t offset = marker + 4;
    for (uint32_t index = 0;; ++index) {
        file.Require(offset, 4, "metadata block header " + std::to_string(index));
        file.Seek(offset);
        const uint8_t head = file.U8("metadata block header");
        const uint32_t length = file.U24("metadata block length");
        const bool last = (head & 0x80) != 0;
        const uint8_t type = head & 0x7F;
        const std::string name = TypeName(type);
        if (type == kTypeInvalid)
            throw InspectError::Malformed(offset, "metadata block " + std::to_string(index) +
                                                      " has the invalid type 127");
        if ((index == 0) != (type == kTypeStreamInfo))
            throw InspectError::Malformed(offset, index == 0 ? "the first metadata block is " + name +
                                                                   ", not STREAMINFO"
                                                             : "a second STREAMINFO block (block " +
                                                                   std::to_string(index) + ")");
        file.Require(offset + 4, length, "metadata block " + std::to_string(index) + " (" + name + ")");

        ReportNode block = ReportNode::Object();
        block.Add("index", ReportNode::Integer(index), ReportNode::Show::JsonOnly);
        block.Add("type", ReportNode::IntegerWithText(type, std::to_string(type) + " (" + name + ")"));
        block.Add("type_name", ReportNode::String(name), ReportNode::Show::JsonOnly);
        block.Add("is_last", ReportNode::Bool(last), ReportNode::Show::Both, "is last");
        block.Add("offset", ReportNode::Integer(offset));
        block.Add("length", ReportNode::Integer(length));
        const uint64_t body = offset + 4;
        switch (type) {
        case kTypeStreamInfo: streamInfo = StreamInfo(file, body, length); break;
        case 2: Application(file, body, length, block); break;
        case 3: SeekTable(body, length, block); break;
        case 4: VorbisComment(file, body, length, block); break;
        case 6: Picture(file, body, length, block); break;
        default: break;
        }
        blocks.Append(std::move(block));
        offset = body + length;
        if (last)
            break;
    }
    report.Add("streaminfo", std::move(streamInfo));
    report.Add("audio_offset", ReportNode::Integer(offset), ReportNode::Show::Both, "audio frames offset");
    report.Add("blocks", std::move(blocks));
}

ReportNode FlacInspector::StreamInfo(FileReader& file, uint64_t blockOffset, uint32_t length)
{
    if (length != kStreamInfoLength)
        throw InspectError::Malformed(blockOffset - 3, "STREAMINFO length is " + std::to_string(length) +
                                                           ", not " + std::to_string(kStreamInfoLength));
    file.Seek(blockOffset);
    std::vector<uint8_t> bytes = file.Bytes(kStreamInfoLength, "STREAMINFO");
    ObjectRef<ZVbufferStream> bits(new ZVbufferStream(bytes.data(), bytes.size()));
    if (!bits)
        throw InspectError(InspectError::Kind::ReadFailed, "out of memory for a buffer stream", blockOffset);
    // The fields fill the 34 bytes exactly: 16+16+24+24+20+3+5+36+128 bits.
    const uint64_t minBlock = bits->GetBits(16);
    const uint64_t maxBlock = bits->GetBits(16);
    const uint64_t minFrame = bits->GetBits(24);
    const uint64_t maxFrame = bits->GetBits(24);
    const uint64_t sampleRate = bits->GetBits(20);
    const uint64_t channels = bits->GetBits(3) + 1;
    const uint64_t bitsPerSample = bits->GetBits(5) + 1;
    const uint64_t totalSamples = bits->GetBits(36);
    uint8_t md5[16];
    for (int half = 0; half < 2; ++half) {
        const uint64_t word = bits->GetBits(64);
        for (int i = 0; i < 8; ++i)
            md5[half * 8 + i] = static_cast<uint8_t>(word >> (56 - 8 * i));
    }

    ReportNode node = ReportNode::Object();
    node.Add("min_blocksize", ReportNode::IntegerWithText(minBlock, std::to_string(minBlock) + " samples"),
             ReportNode::Show::Both, "minimum blocksize");
    node.Add("max_blocksize", ReportNode::IntegerWithText(maxBlock, std::to_string(maxBlock) + " samples"),
             ReportNode::Show::Both, "maximum blocksize");
    node.Add("min_framesize", ReportNode::IntegerWithText(minFrame, std::to_string(minFrame) + " bytes"),
             ReportNode::Show::Both, "minimum framesize");
    node.Add("max_framesize", ReportNode::IntegerWithText(maxFrame, std::to_string(maxFrame) + " bytes"),
             ReportNode::Show::Both, "maximum framesize");
    node.Add("sample_rate", ReportNode::IntegerWithText(sampleRate, std::to_string(sampleRate) + " Hz"),
             ReportNode::Show::Both, "sample rate");
    node.Add("channels", ReportNode::Integer(channels));
    node.Add("bits_per_sample", ReportNode::Integer(bitsPerSample), ReportNode::Show::Both, "bits per sample");
    node.Add("total_samples", ReportNode::Integer(totalSamples), ReportNode::Show::Both, "total samples");
    node.Add("md5", ReportNode::String(HexBytes(md5, sizeof md5)), ReportNode::Show::Both, "MD5 signature");
    return node;
}

void FlacInspector::VorbisComment(FileReader& file, uint64_t blockOffset, uint32_t length, ReportNode& block)
{
    FileReader little = file.View(ZVfileStreamLittleEndian);
    BlockCursor cursor(little, blockOffset, blockOffset + length, "VORBIS_COMMENT");
    const uint32_t vendorLength = cursor.U32("vendor string length");
    block.Add("vendor", ReportNode::String(cursor.Text(vendorLength, "vendor string")), ReportNode::Show::Both,
              "vendor string");
    const uint32_t count = cursor.U32("comment count");
    ReportNode comments = ReportNode::Array("comment");
    // Each comment takes at least its 4-byte length, so a count that the block
    // cannot hold ends at the first entry past the block's end.
    for (uint32_t i = 0; i < count; ++i) {
        const std::string entry = "comment " + std::to_string(i) + " of " + std::to_string(count);
        const uint32_t commentLength = cursor.U32(entry + " length");
        comments.Append(ReportNode::String(cursor.Text(commentLength, entry)));
    }
    block.Add("comments", std::move(comments));
}

void FlacInspector::Application(FileReader& file, uint64_t blockOffset, uint32_t length, ReportNode& block)
{
    if (length < 4)
        throw InspectError::Malformed(blockOffset, "APPLICATION block of " + std::to_string(length) +
                                                       " bytes has no room for its 4-byte id");
    file.Seek(blockOffset);
    const uint32_t id = file.U32("application id");
    block.Add("application_id", ReportNode::Hex(id, 8), ReportNode::Show::Both, "application id");
}

void FlacInspector::SeekTable(uint64_t blockOffset, uint32_t length, ReportNode& block)
{
    if (length % kSeekPointLength != 0)
        throw InspectError::Malformed(blockOffset, "SEEKTABLE length " + std::to_string(length) +
                                                       " is not a multiple of 18");
    block.Add("seek_points", ReportNode::Integer(length / kSeekPointLength), ReportNode::Show::Both, "seek points");
}

void FlacInspector::Picture(FileReader& file, uint64_t blockOffset, uint32_t length, ReportNode& block)
{
    // Big-endian fields, bounded by the block like the comments.
    BlockCursor cursor(file, blockOffset, blockOffset + length, "PICTURE");
    block.Add("picture_type", ReportNode::Integer(cursor.U32("picture type")), ReportNode::Show::Both,
              "picture type");
    const uint32_t mimeLength = cursor.U32("MIME type length");
    block.Add("mime_type", ReportNode::String(cursor.Text(mimeLength, "MIME type")), ReportNode::Show::Both,
              "MIME type");
    const uint32_t descriptionLength = cursor.U32("description length");
    block.Add("description", ReportNode::String(cursor.Text(descriptionLength, "description")));
    block.Add("width", ReportNode::Integer(cursor.U32("width")));
    block.Add("height", ReportNode::Integer(cursor.U32("height")));
    block.Add("depth", ReportNode::Integer(cursor.U32("depth")));
    block.Add("colors", ReportNode::Integer(cursor.U32("colors")));
    const uint32_t dataLength = cursor.U32("picture data length");
    cursor.Need(dataLength, "picture data");
    block.Add("data_length", ReportNode::Integer(dataLength), ReportNode::Show::Both, "data length");
}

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
