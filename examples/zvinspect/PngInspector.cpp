/*
 * Checks a PNG image chunk by chunk and reports its header fields, its chunk list and the result
 * of testing its image data. Inspect drives the work: it walks the file from just after the
 * signature and tests a chunk's length, type, place and CRC before it reports anything of that
 * chunk. The helpers that read the file move the position of the shared FileReader, so a read
 * after one of them depends on where it stopped. A failed test throws an InspectError, and what
 * was reported before it stays written.
 */
#include "PngInspector.h"

#include <cstring>

#include "BufferStream.h"
#include "InspectError.h"

namespace {

const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t kMaxLength = 0x7FFFFFFF;
constexpr uint32_t kHeaderLength = 13;
// Counted without the closing zero, so Keyword reads one byte more, 80 at most.
constexpr uint32_t kKeywordMax = 79;

// Advances a running CRC-32 over the bytes, without the initial and final inversion, so the result
// can be passed back in for the next piece; Crc does both inversions. The table is built on the
// first call: entry n is n after eight shift steps. For n = 0x80, seven shifts leave 1 and the
// eighth gives 0xEDB88320.
uint32_t CrcUpdate(uint32_t crc, const uint8_t* bytes, size_t count)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    for (size_t i = 0; i < count; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

bool IsLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bit depths each colour type allows.
bool DepthAllowed(uint8_t colourType, uint8_t depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

}  // namespace

// The length is tested first, so a shorter head is never compared. When length is 8 or more, head
// must hold at least 8 bytes.
bool PngInspector::Matches(const uint8_t* head, uint64_t length)
{
    return length >= sizeof kSignature && std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

const char* PngInspector::ColourName(uint8_t colourType)
{
    switch (colourType) {
    case 0: return "grayscale";
    case 2: return "RGB";
    case 3: return "palette";
    case 4: return "grayscale+alpha";
    case 6: return "RGB+alpha";
    default: return "unknown";
    }
}

uint32_t PngInspector::Crc(FileReader& file, uint64_t offset, uint64_t count)
{
    uint8_t chunk[4096];
    uint32_t crc = 0xFFFFFFFFu;
    file.Seek(offset);
    while (count > 0) {
        // For 10000 bytes the steps are 4096, 4096 and 1808. A count of 0 skips the loop and gives
        // a CRC of 0.
        const uint32_t step = static_cast<uint32_t>(count < sizeof chunk ? count : sizeof chunk);
        file.Bytes(step, chunk, "chunk data");
        crc = CrcUpdate(crc, chunk, step);
        count -= step;
    }
    return crc ^ 0xFFFFFFFFu;
}

// Reads and checks the 13 bytes of IHDR data at `offset`. Nothing is reported until all the checks
// have passed, so a bad header leaves no half-written object.
PngImageHeader PngInspector::Header(FileReader& file, uint64_t offset, Report& report)
{
    uint8_t bytes[kHeaderLength];
    file.Seek(offset);
    file.Bytes(kHeaderLength, bytes, "IHDR");
    ZVobjectRef<ZVbufferStream> bits = NewBufferStream(bytes, sizeof bytes, offset);
    // These calls must keep the order of the fields in IHDR, since each one takes the next bits: 4
    // + 4 + 1 + 1 + 1 + 1 + 1 = 13 bytes.
    const uint64_t width = bits->GetBits(32);
    const uint64_t height = bits->GetBits(32);
    const uint8_t depth = static_cast<uint8_t>(bits->GetBits(8));
    const uint8_t colour = static_cast<uint8_t>(bits->GetBits(8));
    const uint8_t compression = static_cast<uint8_t>(bits->GetBits(8));
    const uint8_t filter = static_cast<uint8_t>(bits->GetBits(8));
    const uint8_t interlace = static_cast<uint8_t>(bits->GetBits(8));
    if (width == 0 || width > kMaxLength || height == 0 || height > kMaxLength)
        throw InspectError::Malformed(offset, "image size " + std::to_string(width) + " x " + std::to_string(height) +
                                                  " is outside 1 to 2^31 - 1");
    // The bit depth lies at offset + 8, after two 4-byte sizes. An unknown colour type also fails
    // here, because DepthAllowed accepts no depth for it.
    if (!DepthAllowed(colour, depth))
        throw InspectError::Malformed(offset + 8, "bit depth " + std::to_string(depth) + " is not allowed for colour type " +
                                                      std::to_string(colour));
    if (compression != 0 || filter != 0 || interlace > 1)
        throw InspectError::Malformed(offset + 10, "unknown compression, filter or interlace method (" +
                                                       std::to_string(compression) + ", " + std::to_string(filter) +
                                                       ", " + std::to_string(interlace) + ")");
    using Show = Report::Show;
    report.BeginObject("header", "IHDR");
    report.Field("width", Value::Integer(width));
    report.Field("height", Value::Integer(height));
    report.Field("bit_depth", Value::Integer(depth), Show::Both, "bit depth");
    // Text shows number and name together, as in "2 (RGB)". JSON gets the bare number here and the
    // name in the field below.
    report.Field("colour_type", Value::IntegerWithText(colour, std::to_string(colour) + " (" + ColourName(colour) + ")"),
                 Show::Both, "colour type");
    report.Field("colour_name", Value::String(ColourName(colour)), Show::JsonOnly);
    report.Field("compression", Value::Integer(compression));
    report.Field("filter", Value::Integer(filter));
    report.Field("interlace", Value::IntegerWithText(interlace, interlace ? "Adam7" : "none"));
    report.EndObject();
    PngImageHeader header;
    header.width = width;
    header.height = height;
    header.depth = depth;
    header.colour = colour;
    header.interlace = interlace;
    return header;
}

Value PngInspector::Keyword(FileReader& file, uint64_t offset, uint32_t length)
{
    // Reading is bounded however long the chunk is. If no zero comes within these bytes, all of
    // them are shown as the keyword; otherwise it stops before the zero.
    const uint32_t take = length < kKeywordMax + 1 ? length : kKeywordMax + 1;
    std::string bytes(take, '\0');
    file.Seek(offset);
    file.Bytes(take, reinterpret_cast<uint8_t*>(&bytes[0]), "keyword");
    const size_t end = bytes.find('\0');
    return Value::String(end == std::string::npos ? bytes : bytes.substr(0, end));
}

// Does not test the signature itself, so Matches has to have accepted the file first.
void PngInspector::Inspect(FileReader& file, Report& report)
{
    using Show = Report::Show;
    report.Field("format", Value::String("PNG"));
    uint64_t offset = sizeof kSignature;
    bool ended = false;
    bool tableOpen = false;
    PngImageHeader header;
    uint64_t firstData = 0;  // the first IDAT chunk, 0 before it
    bool dataEnded = false;  // a chunk of another type followed the IDAT chunks
    for (uint32_t index = 0;; ++index) {
        // The end of the file is right only when the chunk just before it was IEND. These two
        // tests and the next one leave the loop in one regular way: IEND seen and no byte after
        // it.
        if (offset == file.size() && !ended)
            throw InspectError::Malformed(offset, "the file ends without an IEND chunk");
        if (offset == file.size())
            break;
        if (ended)
            throw InspectError::Malformed(offset, "data after the IEND chunk");
        file.Require(offset, 8, "chunk header " + std::to_string(index));
        file.Seek(offset);
        const uint32_t length = file.U32("chunk length");
        uint8_t type[4];
        file.Bytes(4, type, "chunk type");
        const std::string name(reinterpret_cast<const char*>(type), 4);
        if (length > kMaxLength)
            throw InspectError::Malformed(offset, "chunk length " + std::to_string(length) + " is above 2^31 - 1");
        // Comes before the messages below that quote the type, so they only ever print four
        // letters.
        if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3]))
            throw InspectError::Malformed(offset + 4, "chunk type is not four letters");
        // Asks for the data and the 4-byte CRC together, before Crc starts to read through them.
        file.Require(offset + 8, uint64_t(length) + 4, "chunk " + std::to_string(index) + " (" + name + ")");
        const bool isHeader = name == "IHDR";
        // True in both bad cases: another type at index 0, or IHDR at a later index.
        if ((index == 0) != isHeader)
            throw InspectError::Malformed(offset + 4, index == 0 ? "the first chunk is not IHDR" : "a second IHDR chunk");
        if (isHeader && length != kHeaderLength)
            throw InspectError::Malformed(offset, "IHDR length is " + std::to_string(length) + ", not 13");
        // The CRC covers the type and the data, which follow each other.
        const uint32_t whole = Crc(file, offset + 4, uint64_t(length) + 4);
        // Needs no Seek: Crc stopped just after the data, where the stored CRC begins.
        const uint32_t stored = file.U32("chunk CRC");
        if (stored != whole)
            throw InspectError::Malformed(offset + 8 + length, "CRC of chunk " + std::to_string(index) + " (" + name +
                                                                   ") is " + Value::Hex(stored, 8).text +
                                                                   ", the data give " + Value::Hex(whole, 8).text);
        // Has to run before the table is opened, so that the header object becomes a field of the
        // file and not a row of the table.
        if (isHeader)
            header = Header(file, offset + 8, report);
        // IDAT chunks must form one run. In IDAT, IDAT, tEXt, IDAT the tEXt chunk sets dataEnded
        // and the last IDAT is rejected.
        if (name == "IDAT") {
            if (dataEnded)
                throw InspectError::Malformed(offset + 4, "an IDAT chunk after other chunks that follow the IDAT chunks");
            // 0 can stand for "none yet" because offsets start at 8.
            if (firstData == 0)
                firstData = offset;
        } else if (firstData != 0) {
            dataEnded = true;
        }
        if (name == "IEND" && firstData == 0)
            throw InspectError::Malformed(offset + 4, "IEND before any IDAT chunk");
        if (!tableOpen) {
            report.BeginTable("chunks", "chunks",
                              {{"Nr", 4, true}, {"Offset", 10, false}, {"Type", 4, false}, {"Length", 8, true},
                               {"CRC", 10, false}, {"Keyword", 0, false}});
            tableOpen = true;
        }
        report.BeginObject();
        // The labels must equal the column labels above, because the text report finds a field's
        // cell by its label.
        report.Field("index", Value::Integer(index), Show::Both, "Nr");
        report.Field("offset", Value::Hex(offset, 8), Show::Both, "Offset");
        report.Field("type", Value::String(name), Show::Both, "Type");
        report.Field("length", Value::Integer(length), Show::Both, "Length");
        report.Field("crc", Value::Hex(stored, 8), Show::Both, "CRC");
        if (name == "tEXt" || name == "zTXt" || name == "iTXt")
            report.Field("keyword", Keyword(file, offset + 8, length), Show::Both, "Keyword");
        report.EndObject();
        ended = name == "IEND";
        // 12 is the length, type and CRC fields of 4 bytes each. IHDR at 8 with 13 bytes of data
        // puts the next chunk at 8 + 12 + 13 = 33.
        offset += 12 + uint64_t(length);
    }
    // A table is open here for certain: the loop ends only after an IEND chunk, which has its own
    // row. Closing it first lets the image data check report into the file's object.
    report.EndList();
    PngImageData::Check(file, firstData, header, report);
}
