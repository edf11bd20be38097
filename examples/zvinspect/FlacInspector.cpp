/*
 * Reports the metadata of a FLAC file and then proves its audio by decoding it. MarkerOffset finds
 * the stream marker; Inspect walks the metadata blocks from there, writes each to the Report, and
 * hands the STREAMINFO facts and the offset after the last block to Frames. Frames takes bytes
 * from a FrameWindow, decodes them with a FrameDecoder, and compares frame numbers, sample count
 * and MD5 with those facts. The decoder may run past the loaded bytes into a guard area; it then
 * throws Overrun, and Frames loads more and decodes the same frame again. Faults reach the caller
 * as InspectError with a file offset.
 */
#include "FlacInspector.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BufferStream.h"
#include "InspectError.h"
#include "Md5.h"

namespace {

constexpr uint32_t kStreamInfoLength = 34;
constexpr uint32_t kSeekPointLength = 18;
constexpr uint8_t kTypeStreamInfo = 0;
constexpr uint8_t kTypeInvalid = 127;

// Reads little-endian fields of one metadata block, never past its end.
class BlockCursor {
public:
    // The byte order is that of the reader passed in: VorbisComment gives a little-endian view,
    // Picture the file's own reader. The cursor keeps no position of its own, so nothing else may
    // move that reader while the cursor is in use.
    BlockCursor(FileReader& reader, uint64_t start, uint64_t end, const char* block)
        : m_reader(reader), m_end(end), m_block(block)
    {
        m_reader.Seek(start);
    }
    uint64_t position() const { return m_reader.Position(); }
    // Cannot wrap: U32 and Text call Need before they read, so the position never passes m_end.
    uint64_t left() const { return m_end - position(); }
    // Throws unless `count` more bytes of the block remain.
    void Need(uint64_t count, const std::string& what) const
    {
        // The file's end alone is too weak a bound here. With 3 bytes left in the block, a 4-byte
        // field would read into the next block's header; instead it is refused at the position
        // where it starts.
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

std::string HexBytes(const uint8_t* bytes, size_t count)
{
    std::string text;
    // Two digits and the terminator; a uint8_t never prints more than two. The bytes 0x0a 0xff
    // give "0aff".
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace

// Returns the offset of "fLaC", or -1 when the file is not FLAC. Ranges are tested with Contains
// before each BytesAt, so a short or foreign file gives -1 and not an exception; a failing read
// still throws. The marker must follow the tag directly, as nothing is searched for.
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
    // The size bytes 00 00 02 01 give 2 << 7 | 1 = 257, so the marker is expected at 10 + 257 =
    // 267, or at 277 with a footer. A byte with its top bit set cannot belong to such a size.
    for (int i = 6; i < 10; ++i) {
        if (head[i] & 0x80)
            return -1;
        size = size << 7 | head[i];
    }
    const uint64_t marker = 10 + size + ((head[5] & 0x10) ? 10 : 0);
    // Four 7-bit groups give at most 268435455, so the marker offset fits the 32-bit offset that
    // BytesAt takes.
    if (marker > UINT32_MAX || !file.Contains(marker, 4))
        return -1;
    file.BytesAt(static_cast<uint32_t>(marker), 4, head, "stream marker");
    return std::memcmp(head, "fLaC", 4) == 0 ? static_cast<int64_t>(marker) : -1;
}

// Reads the 4-byte header at `offset`: a last-block flag, a 7-bit type and a 24-bit length. The
// bytes 84 00 00 28 mean the last block, type 4, 40 bytes. On return the type is valid for its
// place and the whole body lies inside the file, so the block readers need only watch the block's
// own end.
FlacInspector::BlockHeader FlacInspector::ReadBlockHeader(FileReader& file, uint64_t offset, uint32_t index)
{
    file.Require(offset, 4, "metadata block header " + std::to_string(index));
    file.Seek(offset);
    const uint8_t head = file.U8("metadata block header");
    const BlockHeader header{(head & 0x80) != 0, static_cast<uint8_t>(head & 0x7F),
                             file.U24("metadata block length")};
    const std::string name = TypeName(header.type);
    if (header.type == kTypeInvalid)
        throw InspectError::Malformed(offset, "metadata block " + std::to_string(index) +
                                                  " has the invalid type 127");
    // One comparison covers both rules, that block 0 is STREAMINFO and that no later block is: it
    // is true when exactly one of the two conditions holds.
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
    // The tag starts at offset 0, so the marker's offset is also the tag's size.
    if (marker != 0)
        report.Field("id3v2_size", Value::Integer(marker), Show::Both, "ID3v2 tag bytes");
    uint64_t offset = marker + 4;
    // Block 0 is read ahead of the loop because its facts are reported before the list opens. The
    // loop's first pass reuses this header and reads a new one only from index 1 on.
    BlockHeader header = ReadBlockHeader(file, offset, 0);
    const StreamFacts facts = StreamInfo(file, offset + 4, header.length, report);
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
        switch (header.type) {
        case 2: Application(file, body, header.length, report); break;
        case 3: SeekTable(body, header.length, report); break;
        case 4: VorbisComment(file, body, header.length, report); break;
        case 6: Picture(file, body, header.length, report); break;
        // STREAMINFO has been reported already, and the other types show just the common fields
        // above.
        default: break;
        }
        report.EndObject();
        // The next offset comes from the block's length, not from the reader's position, so a
        // block reader may stop early or read nothing. Each pass moves on by at least 4 bytes, and
        // a chain without a last block ends when ReadBlockHeader meets the end of the file.
        offset = body + header.length;
        if (header.last)
            break;
    }
    report.EndList();
    report.Field("audio_offset", Value::Integer(offset), Show::Both, "audio frames offset");
    Frames(file, offset, facts, report);
}

FlacInspector::StreamFacts FlacInspector::StreamInfo(FileReader& file, uint64_t blockOffset, uint32_t length,
                                                     Report& report)
{
    // The 24-bit length field starts one byte into the 4-byte header, which is 3 bytes before the
    // body, and that is the offset reported.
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
    // Channels and sample width are stored less one: 3 bits give 1 to 8 channels, 5 bits give 1 to
    // 32 bits per sample. A stored 15 means 16-bit samples.
    const uint64_t channels = bits->GetBits(3) + 1;
    const uint64_t bitsPerSample = bits->GetBits(5) + 1;
    const uint64_t totalSamples = bits->GetBits(36);
    uint8_t md5[16];
    for (int half = 0; half < 2; ++half) {
        // The signature is taken as two 64-bit words and split from the top byte down, which
        // restores the order of its bytes in the file: i = 0 shifts by 56, i = 7 by 0.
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
    StreamFacts facts;
    facts.sampleRate = static_cast<uint32_t>(sampleRate);
    facts.channels = static_cast<unsigned>(channels);
    facts.bitsPerSample = static_cast<unsigned>(bitsPerSample);
    facts.totalSamples = totalSamples;
    std::memcpy(facts.md5, md5, sizeof md5);
    return facts;
}

void FlacInspector::VorbisComment(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report)
{
    // The lengths in this block are little-endian, unlike the other fields read here, hence a
    // second reader. It is a local of this call, so it is gone before `file`, which owns the
    // handle.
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
    // file.U32 checks only against the end of the file, so without this test a shorter block would
    // take bytes of its neighbour as the id.
    if (length < 4)
        throw InspectError::Malformed(blockOffset, "APPLICATION block of " + std::to_string(length) +
                                                       " bytes has no room for its 4-byte id");
    file.Seek(blockOffset);
    const uint32_t id = file.U32("application id");
    report.Field("application_id", Value::Hex(id, 8), Report::Show::Both, "application id");
}

// Works from the length alone and reads nothing: 54 bytes are 3 points, and an empty table is
// accepted as 0 points.
void FlacInspector::SeekTable(uint64_t blockOffset, uint32_t length, Report& report)
{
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
    // Each call moves the cursor, so these statements must stay in the order of the fields in the
    // block; both texts need the length read just before them.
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
    // The image itself is not read. It only has to fit in the block, and Inspect then steps over
    // it by the block's length.
    cursor.Need(dataLength, "picture data");
    report.Field("data_length", Value::Integer(dataLength), Show::Both, "data length");
}

// Types 7 to 126 are named RESERVED and listed like the others; only 127 is refused, by
// ReadBlockHeader.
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

// ---- Audio frames -----------------------------------------------------------------

namespace {

#if defined(__GNUC__) || defined(__clang__)
// Branch hints for the decoding loops. They change speed and not results; other compilers get the
// plain condition.
#define FLAC_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define FLAC_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#define FLAC_COLD __attribute__((noinline, cold))
#define FLAC_NOINLINE __attribute__((noinline))
#else
#define FLAC_NOINLINE
#define FLAC_LIKELY(condition) (condition)
#define FLAC_UNLIKELY(condition) (condition)
#define FLAC_COLD
#endif

// FrameWindow starts at 1 MiB and doubles up to 16 MiB, when a single frame does not fit.
constexpr size_t kWindowStart = size_t{1} << 20;
constexpr size_t kWindowMost = size_t{16} << 20;
// The largest block a frame header can give: a 16-bit size field holding 65535, plus one. kGuard
// is derived from it, so it must not be lower than what Header accepts.
constexpr unsigned kMostBlock = 65536;
constexpr unsigned kMostChannels = 8;
// Readable bytes after the file's bytes in the window. The decoder checks its
// position against the file's bytes at least once per partition, subframe header
// and warm-up, and on every 56 zeros of a unary code; between two checks it reads
// at most one partition of 56-bit codes (the fast path's widest) or one verbatim
// block of 33-bit samples, which this covers, so no read leaves the window.
constexpr size_t kGuard = kMostBlock * 56 / 8 + 4096;

// entry[i] is the 8-bit register after byte i goes through a zero register with polynomial 0x07.
// For i = 1, seven shifts give 0x80, and the eighth pushes that bit out and leaves 0x07.
struct Crc8Table {
    uint8_t entry[256];
    constexpr Crc8Table() : entry()
    {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80) != 0 ? ((c << 1) ^ 0x07) & 0xFF : (c << 1) & 0xFF;
            entry[i] = static_cast<uint8_t>(c);
        }
    }
};
// The CRC-16 eight bytes at a time: entry[k][x] is the register after byte x
// followed by k zero bytes, from a zero register.
struct Crc16Table {
    uint16_t entry[8][256];
    constexpr Crc16Table() : entry()
    {
        for (unsigned i = 0; i < 256; ++i) {
            // The byte enters at the top of the 16-bit register. For i = 1, seven shifts give
            // 0x8000 and the eighth leaves the polynomial 0x8005.
            unsigned c = i << 8;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x8000) != 0 ? ((c << 1) ^ 0x8005) & 0xFFFF : (c << 1) & 0xFFFF;
            entry[0][i] = static_cast<uint16_t>(c);
        }
        for (unsigned k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i) {
                // Runs one more zero byte through the previous register: its low byte moves up,
                // and its high byte is replaced by what the single-byte table gives for it.
                const unsigned c = entry[k - 1][i];
                entry[k][i] = static_cast<uint16_t>(((c << 8) & 0xFFFF) ^ entry[0][c >> 8]);
            }
    }
};
constexpr Crc8Table kCrc8;
constexpr Crc16Table kCrc16;

unsigned Crc8(const uint8_t* bytes, size_t count)
{
    unsigned crc = 0;
    for (size_t i = 0; i < count; ++i)
        crc = kCrc8.entry[crc ^ bytes[i]];
    return crc;
}

unsigned Crc16(const uint8_t* bytes, size_t count)
{
    const auto& t = kCrc16.entry;
    unsigned crc = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* b = bytes + i;
        // The old register overlaps only the first two bytes, so it is folded into b[0] and b[1].
        // A CRC is linear, so the effect of each byte can be looked up apart and joined by XOR:
        // b[0] has seven bytes after it and uses t[7], b[7] has none and uses t[0].
        crc = t[7][b[0] ^ (crc >> 8)] ^ t[6][b[1] ^ (crc & 0xFF)] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^
              t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    // The last 0 to 7 bytes go one at a time; both loops give the same register for the same
    // bytes.
    for (; i < count; ++i)
        crc = ((crc << 8) & 0xFFFF) ^ t[0][(crc >> 8) ^ bytes[i]];
    return crc;
}

// The frame goes on past the file's bytes in the window.
struct Overrun {};
// A fault in a frame: the bit of the frame where the field at fault starts.
struct FrameFault {
    // Counted from the frame's first bit; Frames adds bit / 8 to the frame's offset in the file.
    uint64_t bit;
    std::string reason;
};

[[noreturn]] FLAC_COLD void ThrowOverrun() { throw Overrun(); }

// A fault found with the read position at `reached`: past `limit` (the file's
// bits in the window) the bits were not the file's, so the frame is cut, not
// wrong.
[[noreturn]] FLAC_COLD void Fail(uint64_t reached, uint64_t limit, uint64_t bit, const char* format, ...)
{
    // A caller that passes 0 as `reached` skips this test and always reports the fault.
    if (reached > limit)
        throw Overrun();
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    throw FrameFault{bit, text};
}

inline unsigned LeadingZeros(uint64_t word)  // word != 0
{
#if defined(__GNUC__) || defined(__clang__)
    // Undefined for a zero word, and the loop below would not end on one. The callers therefore OR
    // in a low bit, test for zero first, or pass a word whose low bits are set.
    return static_cast<unsigned>(__builtin_clzll(word));
#else
    unsigned count = 0;
    for (uint64_t bit = uint64_t{1} << 63; (word & bit) == 0; bit >>= 1)
        ++count;
    return count;
#endif
}

// The low `bits` bits of `field` (1 to 64) as a two's complement number.
inline int64_t Signed(uint64_t field, unsigned bits)
{
    // With 4 bits, 13 becomes (13 ^ 8) - 8 = -3 and 5 becomes (5 ^ 8) - 8 = 5. The field must have
    // no bits set above `bits`.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((field ^ sign) - sign);
}

enum class Stereo { Independent, LeftSide, SideRight, MidSide };

// LPC prediction of order `Order` (1 to 32), in place over residuals: samples
// from `order` on become residual + (sum of coefficient * earlier sample) >> shift.
// Every sample must lie in [low, high], which keeps every sum inside 64 bits.
template <unsigned Order>
bool RestoreLpc(int64_t* s, size_t n, const int64_t* coefficients, unsigned shift, int64_t low, int64_t high,
                size_t* at)
{
    // The latest sample stays in a register and comes last into the sum, so that
    // each sample waits least for the one before it.
    const int64_t latest = coefficients[0];
    // Starts as the last warm-up sample, the one right before the first residual.
    int64_t previous = s[Order - 1];
    for (size_t i = Order; i < n; ++i) {
        int64_t sum = 0;
        // Runs j from Order - 1 down to 1, and not at all for order 1; coefficient 0 is applied
        // through `previous` below.
        for (unsigned j = Order; j-- > 1;)
            sum += coefficients[j] * s[i - 1 - j];
        sum += latest * previous;
        // The shift rounds down, also for negative sums: -3 >> 1 is -2. Rounding towards zero
        // would give other samples.
        const int64_t value = s[i] + (sum >> shift);
        if (FLAC_UNLIKELY(value < low || value > high)) {
            *at = i;
            return false;
        }
        // Written over the residual, because the following predictions read decoded samples from
        // this array.
        s[i] = value;
        previous = value;
    }
    return true;
}

using LpcRestore = bool (*)(int64_t*, size_t, const int64_t*, unsigned, int64_t, int64_t, size_t*);

// One RestoreLpc per order, so each runs with a constant order. The list counts from 0, so order 8
// is at entry[7], and the caller indexes with order - 1.
template <unsigned... Orders>
struct LpcTable {
    static constexpr LpcRestore entry[sizeof...(Orders)] = {&RestoreLpc<Orders + 1>...};
};
// The definition of the static array outside its class, which language versions before C++17 need
// once the array is indexed at run time.
template <unsigned... Orders>
constexpr LpcRestore LpcTable<Orders...>::entry[sizeof...(Orders)];
using Lpc32 = LpcTable<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                       26, 27, 28, 29, 30, 31>;

// Decodes one frame at a time into one block of samples per channel.
class FrameDecoder {
public:
    explicit FrameDecoder(const FlacInspector::StreamFacts& facts) : m_facts(facts), m_samples() {}

    // Decodes the frame at `data`, whose first `real` bytes are the file's and
    // which has kGuard more readable bytes after those. Returns the frame's
    // length in bytes. Throws Overrun when the frame goes on past the file's
    // bytes, FrameFault at a fault.
    size_t Decode(const uint8_t* data, size_t real, uint64_t fileOffset)
    {
        // The stream spans the guard bytes too, so reading past the file's bytes does not fail at
        // once. It is noticed when the position is compared with `limit`.
        ZVobjectRef<ZVbufferStream> stream = NewBufferStream(data, real + kGuard, fileOffset);
        const uint64_t limit = 8 * static_cast<uint64_t>(real);
        Header(*stream, data, limit);
        // The channels lie one after another, m_blockSize samples each. The buffer grows and never
        // shrinks, so a shorter block uses just its front part.
        const size_t needed = static_cast<size_t>(m_channels) * m_blockSize;
        if (m_samples.size() < needed)
            m_samples.resize(needed);
        for (unsigned c = 0; c < m_channels; ++c) {
            // The difference of two samples needs one bit more than they do: with 16 bits, 32767 -
            // (-32768) = 65535 takes 17. The difference is channel 1 for left/side and mid/side
            // and channel 0 for side/right. Read at the wrong width, the rest of the frame would
            // be misaligned.
            const bool side = (c == 1 && (m_stereo == Stereo::LeftSide || m_stereo == Stereo::MidSide)) ||
                              (c == 0 && m_stereo == Stereo::SideRight);
            Subframe(*stream, c, m_bits + (side ? 1u : 0u), limit);
        }
        // Zero bits to the byte, then the CRC-16 of everything before it.
        const uint64_t at = stream->GetBitPosition();
        if (at > limit)
            ThrowOverrun();
        // The bits missing to the next byte: a position of 83 gives 5, and a multiple of 8 gives
        // 0.
        const unsigned pad = static_cast<unsigned>(-at & 7);
        if (pad != 0 && stream->GetBits(static_cast<uint8_t>(pad)) != 0)
            Fail(at + pad, limit, at, "the padding after the subframes is not zero");
        const size_t end = static_cast<size_t>((at + pad) / 8);
        // Tested before the two stored bytes are touched, so guard bytes are never compared as a
        // CRC.
        if (end + 2 > real)
            ThrowOverrun();
        const unsigned stored = unsigned{data[end]} << 8 | data[end + 1];
        const unsigned crc = Crc16(data, end);
        if (stored != crc)
            Fail(0, limit, 8 * end, "CRC-16 mismatch: the frame stores 0x%04x, its bytes give 0x%04x", stored, crc);
        // Comes after the CRC check and overwrites the subframes' values, so channel() gives left
        // and right from here on.
        Decorrelate();
        return end + 2;
    }

    unsigned channels() const { return m_channels; }
    unsigned bits() const { return m_bits; }
    uint32_t blockSize() const { return m_blockSize; }
    uint32_t sampleRate() const { return m_sampleRate; }
    // The coded number: the first sample's when the blocks vary in size, else the frame's.
    uint64_t number() const { return m_number; }
    bool variable() const { return m_variable; }
    // Valid until the next Decode, which writes over the samples and may move them, and which sets
    // the m_blockSize used here.
    const int64_t* channel(unsigned c) const { return m_samples.data() + static_cast<size_t>(c) * m_blockSize; }

private:
    // Reads the frame header and sets the block size, rate, channels, width and number that the
    // rest of Decode uses. A reserved code does not stop the parse: it is noted, and reading goes
    // on to the CRC-8, so a damaged header is reported as a CRC mismatch and not as an odd code.
    // The numbers given with the faults are bit positions in the header: 16 block size, 20 rate,
    // 24 channels, 28 sample size, 32 the coded number.
    void Header(ZVbufferStream& stream, const uint8_t* data, uint64_t limit)
    {
        ZVbitReader r(stream);
        const unsigned sync = static_cast<unsigned>(r.GetBits(14));
        if (sync != 0x3FFE)
            Fail(0, limit, 0, "bad sync code: 0x%02x%02x does not start a frame", data[0], data[1]);
        // The first reserved code found; reported once the header's CRC-8 holds.
        uint64_t faultBit = 0;
        std::string fault;
        const auto reserved = [&](uint64_t bit, const std::string& text) {
            if (fault.empty()) {
                faultBit = bit;
                fault = text;
            }
        };
        if (r.GetBits(1) != 0)
            reserved(14, "reserved code: the bit after the sync code is set");
        const bool variable = r.GetBits(1) != 0;
        const unsigned sizeCode = static_cast<unsigned>(r.GetBits(4));
        const unsigned rateCode = static_cast<unsigned>(r.GetBits(4));
        const unsigned channelCode = static_cast<unsigned>(r.GetBits(4));
        const unsigned bitsCode = static_cast<unsigned>(r.GetBits(3));
        if (r.GetBits(1) != 0)
            reserved(31, "reserved code: the bit after the sample size is set");
        // The frame (fixed blocks) or first sample (variable blocks) number, coded
        // as UTF-8 is, extended to 7 bytes and 36 bits.
        const unsigned first = static_cast<unsigned>(r.GetBits(8));
        unsigned extra = 0;
        uint64_t number = first;
        if (first >= 0x80) {
            // Inverting turns the leading ones into leading zeros, and the ones shifted in below
            // keep the word from being zero. For E2 82 AC, `ones` is 3, so two bytes follow and
            // the first gives 2; the loop then makes (2 << 6 | 2) << 6 | 44 = 8364.
            const unsigned ones = LeadingZeros(~(uint64_t{first} << 56));
            if (ones == 1 || ones == 8)
                reserved(32, "reserved code: the coded " + std::string(variable ? "sample" : "frame") +
                                 " number starts with " + Value::Hex(first, 2).text);
            extra = ones == 8 ? 0 : ones - 1;
            number = first & (0x7Fu >> ones);
        }
        // Six bytes carry 1 + 5 * 6 = 31 bits, enough for any frame number, so only sample numbers
        // need the seventh.
        if (!variable && extra == 6)
            reserved(32, "reserved code: a 7-byte frame number (fixed-size blocks number frames in 31 bits)");
        for (unsigned i = 0; i < extra; ++i) {
            const unsigned next = static_cast<unsigned>(r.GetBits(8));
            if ((next & 0xC0) != 0x80)
                reserved(40 + 8 * i, "reserved code: byte " + std::to_string(i + 1) + " of the coded number is " +
                                         Value::Hex(next, 2).text);
            number = number << 6 | (next & 0x3F);
        }
        m_number = number;
        m_variable = variable;
        // Codes 2 to 5 give 576 to 4608 samples and codes 8 to 15 give 256 to 32768. Codes 6 and 7
        // read the size, less one, from bytes after the coded number. Those bytes come before the
        // sample rate's, so this chain must run before the rate is worked out.
        if (sizeCode == 0) {
            reserved(16, "reserved code: block size code 0");
            // A stand-by size that lets the parse reach the CRC-8; the noted fault ends the frame
            // before it is used.
            m_blockSize = 1;
        } else if (sizeCode == 1) {
            m_blockSize = 192;
        } else if (sizeCode <= 5) {
            m_blockSize = 576u << (sizeCode - 2);
        } else if (sizeCode == 6) {
            m_blockSize = static_cast<uint32_t>(r.GetBits(8)) + 1;
        } else if (sizeCode == 7) {
            m_blockSize = static_cast<uint32_t>(r.GetBits(16)) + 1;
        } else {
            m_blockSize = 256u << (sizeCode - 8);
        }
        static const uint32_t rates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                           22050, 24000, 32000,  44100,  48000, 96000};
        // Code 0 refers to STREAMINFO. Codes 12 to 14 read the rate in kHz, in Hz or in tens of
        // Hz: code 14 with 4410 gives 44100 Hz.
        if (rateCode == 0)
            m_sampleRate = m_facts.sampleRate;
        else if (rateCode < 12)
            m_sampleRate = rates[rateCode];
        else if (rateCode == 12)
            m_sampleRate = static_cast<uint32_t>(r.GetBits(8)) * 1000;
        else if (rateCode == 13)
            m_sampleRate = static_cast<uint32_t>(r.GetBits(16));
        else if (rateCode == 14)
            m_sampleRate = static_cast<uint32_t>(r.GetBits(16)) * 10;
        else
            reserved(20, "reserved code: sample rate code 15");
        // Codes 0 to 7 are 1 to 8 independent channels. Codes 8 to 10 are always two channels, one
        // of them stored as a difference.
        m_stereo = Stereo::Independent;
        m_channels = 2;
        if (channelCode < 8)
            m_channels = channelCode + 1;
        else if (channelCode == 8)
            m_stereo = Stereo::LeftSide;
        else if (channelCode == 9)
            m_stereo = Stereo::SideRight;
        else if (channelCode == 10)
            m_stereo = Stereo::MidSide;
        else
            reserved(24, "reserved code: channel assignment " + std::to_string(channelCode));
        static const unsigned sizes[8] = {0, 8, 12, 0, 16, 20, 24, 32};
        m_bits = bitsCode == 0 ? m_facts.bitsPerSample : sizes[bitsCode];
        if (bitsCode == 3)
            reserved(28, "reserved code: sample size code 3");
        // The fixed fields take 32 bits and the rest are whole bytes, so this is a multiple of 8
        // and the CRC covers complete bytes.
        const uint64_t headerBits = r.GetBitPosition();
        const unsigned stored = static_cast<unsigned>(r.GetBits(8));
        if (headerBits + 8 > limit)
            ThrowOverrun();
        const unsigned crc = Crc8(data, static_cast<size_t>(headerBits / 8));
        if (stored != crc)
            Fail(0, limit, headerBits, "CRC-8 mismatch: the frame header stores 0x%02x, its bytes give 0x%02x",
                 stored, crc);
        if (!fault.empty())
            throw FrameFault{faultBit, fault};
        if (m_sampleRate != m_facts.sampleRate)
            throw FrameFault{20, "the frame's sample rate is " + std::to_string(m_sampleRate) + " Hz, STREAMINFO's " +
                                     std::to_string(m_facts.sampleRate) + " Hz"};
        // After this check the frames agree on channels and width, which are at most 8 and 32 as
        // STREAMINFO stores them. AddToMd5 relies on that for its array of channel pointers and
        // for one byte layout throughout.
        if (m_channels != m_facts.channels || m_bits != m_facts.bitsPerSample)
            throw FrameFault{24, "the frame has " + std::to_string(m_channels) + " channels of " +
                                     std::to_string(m_bits) + " bits, STREAMINFO " +
                                     std::to_string(m_facts.channels) + " of " +
                                     std::to_string(m_facts.bitsPerSample)};
    }

    // One subframe of `bits`-bit samples into channel `c`, through a reader of its
    // own (a local of the loops, so that its state stays in registers).
    void Subframe(ZVbufferStream& stream, unsigned c, unsigned bits, uint64_t limit)
    {
        ZVbitReader r(stream);
        const uint64_t start = r.GetBitPosition();
        if (start > limit)
            ThrowOverrun();
        int64_t* const out = m_samples.data() + static_cast<size_t>(c) * m_blockSize;
        const size_t n = m_blockSize;
        const unsigned head = static_cast<unsigned>(r.GetBits(8));
        const unsigned type = (head >> 1) & 0x3F;
        if ((head & 0x80) != 0)
            Fail(r.GetBitPosition(), limit, start, "reserved code: subframe %u starts with a set bit", c);
        unsigned wasted = 0;
        if ((head & 1) != 0) {
            // Wasted bits: a unary count of zeros, plus one.
            for (wasted = 1; r.GetBits(1) == 0; ++wasted) {
                // Stops a long run of zeros and keeps the width below at 1 or more. The bits 001
                // give 3 wasted bits; the test after the loop catches a count that reaches `bits`
                // just as the stop bit arrives.
                if (wasted >= bits)
                    Fail(r.GetBitPosition(), limit, start + 8,
                         "subframe %u has %u or more wasted bits of its %u-bit samples", c, wasted, bits);
            }
            if (wasted >= bits)
                Fail(r.GetBitPosition(), limit, start + 8, "subframe %u has %u wasted bits of its %u-bit samples", c,
                     wasted, bits);
        }
        // From 1 to 33 bits, the largest being the side channel of 32-bit audio.
        const unsigned width = bits - wasted;
        const uint8_t w8 = static_cast<uint8_t>(width);
        if (type == 0) {
            const int64_t value = Signed(r.GetBits(w8), width);
            for (size_t i = 0; i < n; ++i)
                out[i] = value;
        } else if (type == 1) {
            // No position check is needed inside the loop: the guard covers a whole block of
            // 33-bit samples, and the next Subframe or Decode itself compares the position with
            // `limit`.
            for (size_t i = 0; i < n; ++i)
                out[i] = Signed(r.GetBits(w8), width);
        } else if ((type >= 8 && type <= 12) || type >= 32) {
            const bool lpc = type >= 32;
            const unsigned order = lpc ? type - 31 : type - 8;
            // Without this the warm-up samples would be written past the channel's part of the
            // buffer.
            if (order > n)
                Fail(r.GetBitPosition(), limit, start, "subframe %u: predictor order %u exceeds the block of %zu samples",
                     c, order, n);
            // The first `order` samples are stored whole, as the predictor has nothing earlier to
            // work from.
            for (unsigned i = 0; i < order; ++i)
                out[i] = Signed(r.GetBits(w8), width);
            int64_t coefficients[32];
            unsigned shift = 0;
            if (lpc) {
                const uint64_t at = r.GetBitPosition();
                const unsigned precision = static_cast<unsigned>(r.GetBits(4)) + 1;
                if (precision == 16)
                    Fail(r.GetBitPosition(), limit, at, "reserved code: subframe %u has coefficient precision code 15", c);
                const int64_t quantization = Signed(r.GetBits(5), 5);
                // A negative count cannot be used in the right shift of RestoreLpc, so the
                // accepted range is 0 to 15.
                if (quantization < 0)
                    Fail(r.GetBitPosition(), limit, at + 4, "subframe %u has the negative shift %d", c,
                         static_cast<int>(quantization));
                shift = static_cast<unsigned>(quantization);
                // Coefficient 0 belongs to the latest sample, coefficient 1 to the one before it,
                // which is how RestoreLpc applies them.
                for (unsigned i = 0; i < order; ++i)
                    coefficients[i] = Signed(r.GetBits(static_cast<uint8_t>(precision)), precision);
            }
            if (r.GetBitPosition() > limit)
                ThrowOverrun();
            r.Finish();  // the residual's loops take the stream with a reader of their own
            Residual(stream, out, n, order, c, limit);
            // For a width of 16 the range is -32768 to 32767. It is set by the width after wasted
            // bits are taken off, as the prediction runs on the narrower samples.
            const int64_t high = (int64_t{1} << (width - 1)) - 1;
            const int64_t low = -high - 1;
            size_t bad = 0;
            const bool fits = lpc ? Lpc32::entry[order - 1](out, n, coefficients, shift, low, high, &bad)
                                  : RestoreFixed(out, n, order, low, high, &bad);
            // Residual has already compared the position with `limit` after its last partition, so
            // a sample out of range comes from the file's own bits and 0 is passed.
            if (!fits)
                Fail(0, limit, start, "subframe %u: sample %zu decodes outside %u bits", c, bad, width);
        } else {
            Fail(r.GetBitPosition(), limit, start, "reserved code: subframe %u has type %u", c, type);
        }
        // Puts the wasted low zeros back after prediction: -3 with 2 wasted bits becomes -12. The
        // shift is done unsigned because shifting a negative number left is not defined in older
        // language versions.
        if (wasted != 0)
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<int64_t>(static_cast<uint64_t>(out[i]) << wasted);
    }

    // The residual of a predicted subframe: partitions of Rice codes or, escaped,
    // of fixed-width numbers, into out[order..n). A function of its own, so that
    // its reader and loop have the registers to themselves.
    static FLAC_NOINLINE void Residual(ZVbufferStream& stream, int64_t* out, size_t n, unsigned order, unsigned c,
                                       uint64_t limit)
    {
        ZVbitReader r(stream);
        const uint64_t start = r.GetBitPosition();
        const unsigned method = static_cast<unsigned>(r.GetBits(2));
        if (method > 1)
            Fail(r.GetBitPosition(), limit, start, "reserved code: subframe %u has residual coding method %u", c,
                 method);
        const uint8_t parameterBits = method == 0 ? 4 : 5;
        // The parameter with all its bits set marks a partition of fixed-width numbers.
        const unsigned escape = method == 0 ? 15 : 31;
        const unsigned partitionOrder = static_cast<unsigned>(r.GetBits(4));
        const size_t perPartition = n >> partitionOrder;
        // With 4096 samples and partition order 3 there are 8 partitions of 512, the first holding
        // 512 - order residuals. The block must divide evenly, and the first partition must have
        // room for the warm-up samples, or the count below would wrap to a huge number.
        if ((n & ((size_t{1} << partitionOrder) - 1)) != 0 || perPartition < order)
            Fail(r.GetBitPosition(), limit, start + 2,
                 "residual overruns block: subframe %u splits %zu samples into %u partitions after %u warm-up samples",
                 c, n, 1u << partitionOrder, order);
        int64_t* at = out + order;
        for (size_t p = 0; p < (size_t{1} << partitionOrder); ++p) {
            const size_t count = perPartition - (p == 0 ? order : 0);
            const unsigned k = static_cast<unsigned>(r.GetBits(parameterBits));
            if (k == escape) {
                const unsigned raw = static_cast<unsigned>(r.GetBits(5));
                // Width 0 stores nothing and means all zeros. It is handled apart because Signed
                // needs at least one bit.
                if (raw == 0) {
                    for (size_t i = 0; i < count; ++i)
                        at[i] = 0;
                } else {
                    for (size_t i = 0; i < count; ++i)
                        at[i] = Signed(r.GetBits(static_cast<uint8_t>(raw)), raw);
                }
            } else {
                const auto unfold = [](uint64_t folded) {
                    // Undoes the folding of signs into the lowest bit: 0, 1, 2, 3 become 0, -1, 1,
                    // -2.
                    return static_cast<int64_t>(folded >> 1) ^ -static_cast<int64_t>(folded & 1);
                };
                for (size_t i = 0; i < count;) {
                    // A code is the quotient's zeros, a stop bit and k low bits.
                    // One look at 56 bits gives a whole code when it fits them
                    // (its top `total` bits are 1 << k | low), and often the next
                    // one too: both are then consumed by one read.
                    const uint64_t window = r.ShowBits(56);
                    // The 56 bits sit in the low part of a 64-bit word, so 8 of the leading zeros
                    // are not the stream's. The low bit set here only protects LeadingZeros; an
                    // empty window is turned away by the next test.
                    const unsigned zeros = LeadingZeros(window | 1) - 8;
                    const unsigned total = zeros + 1 + k;
                    if (FLAC_LIKELY(window != 0 && total <= 56)) {
                        // With k = 2 the bits 00110 have zeros = 2 and total = 5. The top five
                        // bits read as 6, the stop bit counting 4, and (2 - 1) * 4 + 6 = 10 = 2 *
                        // 4 + 2, which unfolds to 5. With zeros = 0 the subtraction wraps, and the
                        // unsigned sum wraps back to the low bits alone.
                        at[i] = unfold(((uint64_t{zeros} - 1) << k) + (window >> (56 - total)));
                        // Two shifts, because total can be 56 and a single shift by 64 is
                        // undefined.
                        const uint64_t rest = (window << 8) << total;  // the bits after it, at the top
                        // A nonzero rest holds the next code's stop bit, and the count test keeps
                        // that code from being taken out of the next partition's bits.
                        if (FLAC_LIKELY(rest != 0 && i + 1 < count)) {
                            const unsigned zeros2 = LeadingZeros(rest);
                            const unsigned both = total + zeros2 + 1 + k;
                            if (FLAC_LIKELY(both <= 56)) {
                                // Drops what follows the second code and masks off the first,
                                // leaving the stop bit and low bits in the form used above.
                                const uint64_t code = (window >> (56 - both)) & ((uint64_t{1} << (both - total)) - 1);
                                at[i + 1] = unfold(((uint64_t{zeros2} - 1) << k) + code);
                                r.GetBits(static_cast<uint8_t>(both));
                                i += 2;
                                continue;
                            }
                        }
                        r.GetBits(static_cast<uint8_t>(total));
                        ++i;
                        continue;
                    }
                    uint64_t quotient = 0;
                    uint64_t bits = window;
                    // A code too long for one look. Zeros are taken 56 at a time, and the position
                    // is checked each time because a run of zeros could otherwise go on past the
                    // guard bytes.
                    while (bits == 0) {
                        r.GetBits(56);
                        quotient += 56;
                        if (r.GetBitPosition() > limit)
                            ThrowOverrun();
                        bits = r.ShowBits(56);
                    }
                    const unsigned more = LeadingZeros(bits) - 8;
                    quotient += more;
                    // Consumes the remaining zeros and the stop bit; the k low bits are read
                    // separately below.
                    r.GetBits(static_cast<uint8_t>(more + 1));
                    if (quotient > (uint64_t{0xFFFFFFFF} >> k))
                        Fail(r.GetBitPosition(), limit, r.GetBitPosition(), "subframe %u: a residual does not fit 32 bits",
                             c);
                    // With k = 0 there are no low bits, so no read is made.
                    at[i] = unfold(quotient << k | (k != 0 ? r.GetBits(static_cast<uint8_t>(k)) : 0));
                    ++i;
                }
            }
            at += count;
            // One check per partition is enough, since kGuard is sized for a whole partition read
            // past the file's bytes.
            if (r.GetBitPosition() > limit)
                ThrowOverrun();
        }
    }

    // Fixed prediction of order 0 to 4, in place as RestoreLpc.
    static bool RestoreFixed(int64_t* s, size_t n, unsigned order, int64_t low, int64_t high, size_t* at)
    {
        // Stores the value only when it is in range; otherwise it gives the index back for the
        // message. Stored values feed the next predictions.
        const auto check = [&](size_t i, int64_t value) {
            if (FLAC_UNLIKELY(value < low || value > high)) {
                *at = i;
                return false;
            }
            s[i] = value;
            return true;
        };
        switch (order) {
        // Nothing is predicted, but the residuals become the samples, so their range is still
        // checked.
        case 0:
            for (size_t i = 0; i < n; ++i)
                if (!check(i, s[i]))
                    return false;
            return true;
        case 1:
            for (size_t i = 1; i < n; ++i)
                if (!check(i, s[i] + s[i - 1]))
                    return false;
            return true;
        case 2:
            // Continues the line through the last two samples: after 10 and 12, a residual of 1
            // gives 1 + 24 - 10 = 15. Orders 3 and 4 do the same with curves of higher degree.
            for (size_t i = 2; i < n; ++i)
                if (!check(i, s[i] + 2 * s[i - 1] - s[i - 2]))
                    return false;
            return true;
        case 3:
            for (size_t i = 3; i < n; ++i)
                if (!check(i, s[i] + 3 * s[i - 1] - 3 * s[i - 2] + s[i - 3]))
                    return false;
            return true;
        default:
            for (size_t i = 4; i < n; ++i)
                if (!check(i, s[i] + 4 * s[i - 1] - 6 * s[i - 2] + 4 * s[i - 3] - s[i - 4]))
                    return false;
            return true;
        }
    }

    // The two channels of a stereo decorrelation back as left and right.
    void Decorrelate()
    {
        if (m_stereo == Stereo::Independent)
            return;
        int64_t* const a = m_samples.data();
        int64_t* const b = a + m_blockSize;
        const size_t n = m_blockSize;
        switch (m_stereo) {
        case Stereo::LeftSide:
            // Side is left minus right, so right is left minus side; in the next case left is side
            // plus right.
            for (size_t i = 0; i < n; ++i)
                b[i] = a[i] - b[i];
            break;
        case Stereo::SideRight:
            for (size_t i = 0; i < n; ++i)
                a[i] += b[i];
            break;
        default:
            for (size_t i = 0; i < n; ++i) {
                // Mid is half the sum, its lowest bit dropped. Sum and difference are both odd or
                // both even, so side's lowest bit restores it. Left 7 and right 4 are stored as
                // mid 5 and side 3: 5 * 2 + 1 = 11, then (11 + 3) / 2 = 7 and (11 - 3) / 2 = 4.
                const int64_t mid = a[i] * 2 + (b[i] & 1);
                a[i] = (mid + b[i]) >> 1;
                b[i] = (mid - b[i]) >> 1;
            }
            break;
        }
    }

    // Kept by reference, so the facts must outlive the decoder.
    const FlacInspector::StreamFacts& m_facts;
    std::vector<int64_t> m_samples;
    uint32_t m_blockSize = 0;
    uint32_t m_sampleRate = 0;
    unsigned m_channels = 0;
    unsigned m_bits = 0;
    Stereo m_stereo = Stereo::Independent;
    uint64_t m_number = 0;
    bool m_variable = false;
};

// The file from the first frame on, held in a window that slides along it and
// grows to hold the longest frame, with kGuard readable bytes after it.
class FrameWindow {
public:
    explicit FrameWindow(FileReader& file) : m_file(file) {}

    // The window holds the file from `offset` on: half the window or more, or
    // everything up to the end.
    void Load(uint64_t offset)
    {
        const uint64_t end = m_start + m_filled;
        // Slides when nothing is loaded, when the offset is outside the window, or when less than
        // half a window is left and the file has more. Sliding for each frame would move the
        // remaining bytes far more often.
        if (m_bytes.empty() || offset < m_start || offset > end ||
            (end - offset < m_capacity / 2 && end < m_file.size()))
            Slide(offset);
    }
    // After a frame at `offset` overran the window: false when the window reaches
    // the end of the file already, else the window holds more of it.
    bool More(uint64_t offset)
    {
        if (m_start + m_filled == m_file.size())
            return false;
        // If the frame starts the window and the window is full, sliding would bring nothing new,
        // so the capacity doubles. In other cases sliding to the frame makes room behind it.
        if (offset == m_start && m_filled == m_capacity) {
            if (m_capacity >= kWindowMost)
                throw InspectError::Malformed(offset, "a frame longer than 16 MiB");
            m_capacity *= 2;
        }
        Slide(offset);
        return true;
    }
    // The pointer holds until the next Load or More, which may move or reallocate the bytes. The
    // offset must lie in the window, as it does after Load.
    const uint8_t* At(uint64_t offset) const { return m_bytes.data() + static_cast<size_t>(offset - m_start); }
    size_t Real(uint64_t offset) const { return static_cast<size_t>(m_start + m_filled - offset); }

private:
    void Slide(uint64_t offset)
    {
        // Keeps the guard readable behind a full window. Bytes past m_filled may be left over from
        // earlier contents, so they must never be taken for the file's.
        if (m_bytes.size() < m_capacity + kGuard)
            m_bytes.resize(m_capacity + kGuard);
        size_t keep = 0;
        if (offset >= m_start && offset < m_start + m_filled) {
            // Bytes already loaded from `offset` on are moved to the front, not read again. The
            // two ranges can overlap, hence memmove.
            keep = static_cast<size_t>(m_start + m_filled - offset);
            std::memmove(m_bytes.data(), m_bytes.data() + static_cast<size_t>(offset - m_start), keep);
        }
        m_start = offset;
        const uint64_t left = m_file.size() - (offset + keep);
        // Fills the window, or stops at the end of the file so that Bytes is never asked for more
        // than is there.
        const size_t take = static_cast<size_t>(left < m_capacity - keep ? left : m_capacity - keep);
        if (take != 0) {
            m_file.Seek(offset + keep);
            m_file.Bytes(static_cast<uint32_t>(take), m_bytes.data() + keep, "audio frames");
        }
        m_filled = keep + take;
    }

    FileReader& m_file;
    std::vector<uint8_t> m_bytes;
    // The first m_filled bytes of m_bytes are the file's bytes from m_start on.
    uint64_t m_start = 0;
    size_t m_filled = 0;
    size_t m_capacity = kWindowStart;
};

// The decoded samples as the MD5 signature takes them: interleaved, each in
// (bits + 7) / 8 little-endian bytes.
void AddToMd5(Md5& md5, const FrameDecoder& decoder, std::vector<uint8_t>& bytes)
{
    const unsigned channels = decoder.channels();
    // Rounds up to whole bytes: 12-bit samples take 2, 20-bit samples take 3.
    const unsigned width = (decoder.bits() + 7) / 8;
    const size_t n = decoder.blockSize();
    bytes.resize(n * channels * width);
    uint8_t* out = bytes.data();
    const int64_t* in[kMostChannels];
    for (unsigned c = 0; c < channels; ++c)
        in[c] = decoder.channel(c);
    // A shortcut for two channels of 9 to 16 bits; it writes the same bytes as the general loop.
    if (channels == 2 && width == 2) {
        for (size_t i = 0; i < n; ++i, out += 4) {
            const uint64_t left = static_cast<uint64_t>(in[0][i]), right = static_cast<uint64_t>(in[1][i]);
            out[0] = static_cast<uint8_t>(left);
            out[1] = static_cast<uint8_t>(left >> 8);
            out[2] = static_cast<uint8_t>(right);
            out[3] = static_cast<uint8_t>(right >> 8);
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c) {
                const uint64_t value = static_cast<uint64_t>(in[c][i]);
                // The 64-bit value is sign-extended, so the unused high bits of the last byte
                // repeat the sign: -2 in two bytes is FE FF.
                for (unsigned b = 0; b < width; ++b)
                    *out++ = static_cast<uint8_t>(value >> (8 * b));
            }
    }
    md5.Update(bytes.data(), bytes.size());
}

}  // namespace

void FlacInspector::Frames(FileReader& file, uint64_t offset, const StreamFacts& facts, Report& report)
{
    using Show = Report::Show;
    static const uint8_t unset[16] = {};
    const bool checkMd5 = std::memcmp(facts.md5, unset, sizeof unset) != 0;
    FrameWindow window(file);
    FrameDecoder decoder(facts);
    Md5 md5;
    std::vector<uint8_t> bytes;
    uint64_t frames = 0, samples = 0;
    // Writes the counts as they stand when it is called. It runs once, either at the end or from
    // the catch below, so a faulty file still shows how many frames passed before the error.
    const auto summary = [&](const std::string& status) {
        report.Field("frames", Value::Integer(frames), Show::JsonOnly);
        report.Field("samples", Value::Integer(samples), Show::JsonOnly);
        report.Field("frames_status", Value::String(status), Show::JsonOnly);
        report.Field("frames", Value::String(std::to_string(frames) + " frames, " + std::to_string(samples) +
                                             " samples, " + status),
                     Show::TextOnly);
    };
    try {
        // Every byte up to the end of the file must belong to a frame; anything after the last one
        // is decoded as a frame too.
        while (offset < file.size()) {
            size_t length = 0;
            // Repeats the same frame from its first bit after each Overrun, with more of the file
            // loaded. It ends with a decoded frame, with a fault, or when the window already
            // reaches the end of the file.
            for (;;) {
                window.Load(offset);
                try {
                    length = decoder.Decode(window.At(offset), window.Real(offset), offset);
                    break;
                } catch (const Overrun&) {
                    if (!window.More(offset))
                        throw InspectError::Malformed(offset, "truncated frame: the file ends inside frame " +
                                                                  std::to_string(frames));
                } catch (const FrameFault& fault) {
                    throw InspectError::Malformed(offset + fault.bit / 8,
                                                  "frame " + std::to_string(frames) + ": " + fault.reason);
                }
            }
            // After two blocks of 4096 samples the next frame must carry 2 when block sizes are
            // fixed and 8192 when they vary. This shows up lost or repeated frames whose own CRCs
            // are right. The coded number starts 4 bytes into the frame.
            const uint64_t place = decoder.variable() ? samples : frames;
            if (decoder.number() != place)
                throw InspectError::Malformed(offset + 4, "frame " + std::to_string(frames) + " is numbered " +
                                                              std::to_string(decoder.number()) + ", its place gives " +
                                                              std::to_string(place) +
                                                              (decoder.variable() ? " (samples before it)" : ""));
            if (checkMd5)
                AddToMd5(md5, decoder, bytes);
            // The counters move on only after the frame has passed its checks, so error messages
            // name the frame at fault.
            samples += decoder.blockSize();
            ++frames;
            offset += length;
        }
        // A total of 0 in STREAMINFO is taken as not given, and the count is then not compared.
        if (facts.totalSamples != 0 && samples != facts.totalSamples)
            throw InspectError::Malformed(offset, "sample count mismatch: the frames hold " + std::to_string(samples) +
                                                      " samples, STREAMINFO says " +
                                                      std::to_string(facts.totalSamples));
        if (checkMd5) {
            uint8_t digest[16];
            md5.Final(digest);
            if (std::memcmp(digest, facts.md5, sizeof digest) != 0)
                throw InspectError::Malformed(offset, "MD5 mismatch: the decoded audio gives " +
                                                          HexBytes(digest, sizeof digest) + ", STREAMINFO " +
                                                          HexBytes(facts.md5, sizeof facts.md5));
        }
    } catch (const InspectError& error) {
        summary(std::string("error: ") + error.what());
        throw;
    }
    summary(checkMd5 ? "frames ok, MD5 matches" : "frames ok (no MD5 in STREAMINFO)");
}
