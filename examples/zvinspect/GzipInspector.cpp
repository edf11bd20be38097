/*
 * Walks a gzip file member by member, reports the header fields and trailer values, and checks the
 * decompressed data against the stored CRC-32 and length. FileSource feeds the file to one
 * InflateInput, and headers, deflate data and trailers are all taken from that input in file
 * order, so its offset marks where the next part starts. HeaderReader sums header bytes as it
 * reads them, while CheckSink sums and counts the inflater's output without keeping it. The first
 * fault is thrown as an InspectError with a file offset, after the fields already parsed have gone
 * into the report.
 */
#include "GzipInspector.h"

#include <string>

#include "InspectError.h"
#include "Inflater.h"

namespace {

constexpr uint8_t kFlagText = 0x01;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
// Bits 5 to 7, which have no assigned meaning; a member with one of them set is rejected, since it
// could announce a field this parser would misread as deflate data.
constexpr uint8_t kFlagsReserved = 0xE0;

// The file from an offset to its end, in steps the file reader checks.
class FileSource : public InflateSource {
public:
    // The offset must not lie past the end of the file, because Read subtracts it from the size in
    // unsigned arithmetic.
    FileSource(FileReader& file, uint64_t offset) : m_file(file), m_offset(offset) {}
    size_t Read(uint8_t* out, size_t count) override
    {
        const uint64_t left = m_file.size() - m_offset;
        const size_t take = static_cast<size_t>(count < left ? count : left);
        // Returning 0 signals the end of the file; a short count before that is normal for the
        // last piece.
        if (take == 0)
            return 0;
        // Seeking before each read keeps this source independent of where other users of the same
        // reader left its position.
        m_file.Seek(m_offset);
        m_file.Bytes(static_cast<uint32_t>(take), out, "compressed data");
        m_offset += take;
        return take;
    }

private:
    FileReader& m_file;
    uint64_t m_offset;
};

class CheckSink : public InflateSink {
public:
    void Write(const uint8_t* data, size_t count) override
    {
        crc = Crc32(crc, data, count);
        size += count;
    }
    uint32_t crc = 0;
    // Kept in 64 bits for the report and error messages; only the comparison with the trailer cuts
    // it to 32.
    uint64_t size = 0;
};

const char* SystemName(uint8_t os)
{
    static const char* const names[] = {"FAT",     "Amiga",   "VMS",  "Unix", "VM/CMS", "Atari TOS", "HPFS",
                                        "Macintosh", "Z-System", "CP/M", "TOPS-20", "NTFS", "QDOS", "Acorn RISCOS"};
    // The table is indexed by the header's code, 0 to 13, so 3 gives "Unix"; the order of the
    // names must not change.
    if (os < sizeof names / sizeof names[0])
        return names[os];
    return os == 255 ? "unknown" : "other";
}

// Bytes of a member's header, read through the input and added to its CRC.
class HeaderReader {
public:
    HeaderReader(InflateInput& input, uint64_t member) : m_input(input), m_member(member) {}
    // Adds the bytes to the CRC only after a complete read. The member number serves only the
    // error message.
    void Bytes(uint8_t* out, size_t count, const char* what)
    {
        // A field cut short is reported at the end of the file.
        if (m_input.Bytes(out, count) != count)
            throw InspectError::Malformed(m_input.Offset(), std::string("the file ends inside the ") + what + " of member " +
                                                  std::to_string(m_member));
        crc = Crc32(crc, out, count);
    }
    // Count must be at most 4, the size of the buffer. The loop runs from the last byte to the
    // first, so the bytes 34 12 give 0x1234.
    uint32_t Little(size_t count, const char* what)
    {
        uint8_t bytes[4];
        Bytes(bytes, count, what);
        uint32_t value = 0;
        for (size_t i = count; i-- > 0;)
            value = value << 8 | bytes[i];
        return value;
    }
    // A zero-terminated field: its first Value::kShownBytes bytes are kept.
    Value Text(const char* what)
    {
        std::string shown;
        // Counts the whole field without its terminator, even past the kept bytes, so a very long
        // name costs no more memory than a short one. The terminator still enters the CRC.
        uint64_t length = 0;
        for (;;) {
            uint8_t c;
            Bytes(&c, 1, what);
            if (c == 0)
                break;
            if (shown.size() < Value::kShownBytes)
                shown.push_back(static_cast<char>(c));
            ++length;
        }
        return Value::String(shown, length);
    }
    uint32_t crc = 0;

private:
    InflateInput& m_input;
    uint64_t m_member;
};

}  // namespace

bool GzipInspector::Matches(const uint8_t* head, uint64_t length)
{
    // The length test comes first so that a file of 0 or 1 bytes never has its missing magic bytes
    // examined.
    return length >= 2 && head[0] == 0x1F && head[1] == 0x8B;
}

void GzipInspector::Inspect(FileReader& file, Report& report)
{
    using Show = Report::Show;
    report.Field("format", Value::String("gzip"));
    FileSource source(file, 0);
    InflateInput input(source);
    Inflater inflater;
    report.BeginList("members", "members", "member");
    // The loop has no end condition: it leaves by a break at the end of the input or after zero
    // padding, and only once at least one member has been read.
    for (uint64_t index = 0;; ++index) {
        const uint64_t start = input.Offset();
        if (index > 0) {
            // After a member: the end, zero padding, or another member.
            uint8_t first;
            if (input.Bytes(&first, 1) == 0)
                break;
            if (first == 0) {
                for (;;) {
                    // Taken before the read, so that the error points at the nonzero byte itself
                    // and not at the one after it.
                    const uint64_t at = input.Offset();
                    uint8_t c;
                    if (input.Bytes(&c, 1) == 0)
                        break;
                    if (c != 0)
                        throw InspectError::Malformed(at, "data after the zero padding that follows the last member");
                }
                break;
            }
            // Reading the second byte through a HeaderReader makes a lone last byte fail as a file
            // that ends inside the magic.
            HeaderReader probe(input, index);
            uint8_t second;
            probe.Bytes(&second, 1, "magic");
            if (first != 0x1F || second != 0x8B)
                throw InspectError::Malformed(start + 1, "data after member " + std::to_string(index - 1) +
                                                         " that is not a gzip member");
        } else {
            uint8_t magic[2];
            // These two bytes are consumed without being compared, so Inspect relies on Matches
            // having accepted the file.
            HeaderReader(input, index).Bytes(magic, 2, "magic");
        }
        HeaderReader header(input, index);
        // The header CRC covers the magic too, which was read through another HeaderReader, so the
        // sum is seeded with those two bytes.
        header.crc = Crc32(0, reinterpret_cast<const uint8_t*>("\x1F\x8B"), 2);
        const uint8_t method = static_cast<uint8_t>(header.Little(1, "header"));
        const uint8_t flags = static_cast<uint8_t>(header.Little(1, "header"));
        const uint32_t mtime = header.Little(4, "header");
        const uint8_t extraFlags = static_cast<uint8_t>(header.Little(1, "header"));
        const uint8_t os = static_cast<uint8_t>(header.Little(1, "header"));
        // The method and the flags are checked as one field, at its last byte.
        if (method != 8)
            throw InspectError::Malformed(start + 3, "compression method " + std::to_string(method) +
                                                         " is not 8 (deflate)");
        if ((flags & kFlagsReserved) != 0)
            throw InspectError::Malformed(start + 3, "reserved header flags set (" + Value::Hex(flags, 2).text + ")");
        report.BeginObject("", "at " + std::to_string(start));
        report.Field("offset", Value::Integer(start), Show::JsonOnly);
        report.Field("flags", Value::Hex(flags, 2));
        report.Field("text", Value::Bool((flags & kFlagText) != 0), Show::JsonOnly);
        report.Field("mtime", Value::Integer(mtime), Show::Both, "modified");
        report.Field("extra_flags", Value::Hex(extraFlags, 2), Show::Both, "extra flags");
        report.Field("os", Value::IntegerWithText(os, std::to_string(os) + " (" + SystemName(os) + ")"), Show::Both,
                     "system");
        if ((flags & kFlagExtra) != 0) {
            const uint32_t length = header.Little(2, "extra field");
            // The content is read only to advance the input and feed the CRC. A length of 600
            // takes steps of 256, 256 and 88; a length of 0 takes none.
            for (uint32_t done = 0; done < length;) {
                uint8_t bytes[256];
                const uint32_t step = length - done < sizeof bytes ? length - done : sizeof bytes;
                header.Bytes(bytes, step, "extra field");
                done += step;
            }
            report.Field("extra_length", Value::Integer(length), Show::Both, "extra field");
        }
        if ((flags & kFlagName) != 0)
            report.Field("name", header.Text("file name"));
        if ((flags & kFlagComment) != 0)
            report.Field("comment", header.Text("comment"));
        if ((flags & kFlagHeaderCrc) != 0) {
            const uint64_t at = input.Offset();
            // Must be taken before the stored value is read, because that read adds its own two
            // bytes to the sum. The field holds the low 16 bits of the CRC-32.
            const uint32_t expected = header.crc & 0xFFFF;
            const uint32_t stored = header.Little(2, "header CRC");
            if (stored != expected)
                throw InspectError::Malformed(at + 1, "header CRC " + Value::Hex(stored, 4).text + " of member " +
                                                      std::to_string(index) + ", the header gives " +
                                                      Value::Hex(expected, 4).text);
            report.Field("header_crc", Value::Hex(stored, 4), Show::Both, "header CRC");
        }
        const uint64_t dataStart = input.Offset();
        CheckSink sink;
        try {
            inflater.Inflate(input, sink);
        } catch (const InflateError& error) {
            // The error's bit position counts from the start of the deflate data: bit 19 is
            // reported as byte 2 of the data, bit 3.
            throw InspectError::Malformed(dataStart + error.bit() / 8,
                                          "deflate data of member " + std::to_string(index) + ": " + error.what() +
                                              " (bit " + std::to_string(error.bit() % 8) + ")")
                .Decompressed(error.decoded());
        }
        const uint64_t dataEnd = input.Offset();
        // The CRC-32 is checked before the length is read, so that a file cut
        // short after a bad CRC-32 is reported for the CRC-32.
        HeaderReader trailer(input, index);
        // Adds the decompressed size to the error for a trailer cut short, as the mismatch errors
        // below also do.
        const auto read = [&](size_t count) {
            try {
                return trailer.Little(count, "trailer");
            } catch (InspectError& error) {
                throw error.Decompressed(sink.size);
            }
        };
        const uint32_t crc = read(4);
        report.Field("compressed", Value::Integer(dataEnd - dataStart), Show::Both, "compressed bytes");
        report.Field("blocks", Value::Integer(inflater.blocks()), Show::Both, "deflate blocks");
        report.Field("size", Value::Integer(sink.size), Show::Both, "decompressed bytes");
        report.Field("crc32", Value::Hex(crc, 8), Show::Both, "CRC-32");
        // Each trailer field is checked at its last byte.
        if (crc != sink.crc)
            throw InspectError::Malformed(dataEnd + 3, "CRC-32 of member " + std::to_string(index) + " is " +
                                                           Value::Hex(crc, 8).text + ", the data give " +
                                                           Value::Hex(sink.crc, 8).text)
                .Decompressed(sink.size);
        const uint32_t length = read(4);
        // The trailer stores the size modulo 2^32, so data of 4294967301 bytes must have a stored
        // length of 5.
        if (length != static_cast<uint32_t>(sink.size))
            throw InspectError::Malformed(dataEnd + 7, "length of member " + std::to_string(index) + " is " +
                                                           std::to_string(length) + ", the data give " +
                                                           std::to_string(static_cast<uint32_t>(sink.size)) +
                                                           " (modulo 2^32)")
                .Decompressed(sink.size);
        report.EndObject();
    }
    report.EndList();
}
