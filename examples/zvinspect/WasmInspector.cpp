/*
 * Walks a module front to back and reports one table row per section as it goes. Inspect checks
 * the preamble, then passes a file offset to Section and gets back the offset just after that
 * section's payload. That offset, not the stream's position, carries the walk, so each read seeks
 * first. Only section headers and a payload's leading number or name are read; the rest is stepped
 * over. Bounds narrow from the file to the section, and a fault ends the walk by exception.
 */
#include "WasmInspector.h"

#include <cstring>

#include "InspectError.h"
#include "Leb128Reader.h"

namespace {

constexpr uint64_t kPreambleSize = 8;
constexpr uint32_t kVersion = 1;
constexpr uint8_t kCustom = 0;
constexpr uint8_t kStart = 8;
constexpr uint8_t kLastKnownId = 13;

// Sections whose payload starts with an entry count.
bool HasCount(uint8_t id)
{
    // Ids 0 and 8 are left out because Section reads their payloads in branches of its own.
    return (id >= 1 && id <= 7) || (id >= 9 && id <= 13);
}

}  // namespace

bool WasmInspector::Matches(const uint8_t* head, uint64_t length)
{
    // The length test comes first so that memcmp never reads past a shorter head.
    return length >= 4 && std::memcmp(head, "\0asm", 4) == 0;
}

const char* WasmInspector::SectionName(uint8_t id)
{
    // Indexed by id, so it must hold kLastKnownId + 1 entries, in id order.
    static const char* const kNames[] = {"Custom", "Type",  "Import", "Function", "Table",
                                         "Memory", "Global", "Export", "Start",    "Elem",
                                         "Code",   "Data",  "DataCount", "Tag"};
    return id <= kLastKnownId ? kNames[id] : "unknown";
}

uint32_t WasmInspector::ReadNumber(FileReader& file, uint64_t offset, uint64_t end, const std::string& what,
                                   const std::string& limit, uint32_t* length)
{
    // Needs offset <= end, or the unsigned subtraction wraps. Capping the read at `end` keeps a
    // number from borrowing bytes of the next section.
    const uint64_t available = end - offset;
    const uint32_t take = available < Leb128Reader::kMaxLength ? static_cast<uint32_t>(available)
                                                               : Leb128Reader::kMaxLength;
    file.Seek(offset);
    uint8_t bytes[Leb128Reader::kMaxLength];
    file.Bytes(take, bytes, what);
    const Leb128Reader::Number number = Leb128Reader::Read(bytes, take, offset, what, limit);
    *length = number.length;
    return number.value;
}

void WasmInspector::Inspect(FileReader& file, Report& report)
{
    file.Require(0, kPreambleSize, "module preamble");
    uint8_t preamble[kPreambleSize];
    file.BytesAt(0, kPreambleSize, preamble, "module preamble");
    // Little-endian: bytes 01 00 00 00 give 1. The casts come before the shifts so that a high top
    // byte cannot overflow a signed int.
    const uint32_t version = static_cast<uint32_t>(preamble[4]) | static_cast<uint32_t>(preamble[5]) << 8 |
                             static_cast<uint32_t>(preamble[6]) << 16 | static_cast<uint32_t>(preamble[7]) << 24;
    if (version != kVersion)
        throw InspectError::Malformed(4, "unsupported module version " + std::to_string(version) + " (not 1)");
    report.Field("format", Value::String("WebAssembly"));
    report.Field("version", Value::Integer(version));
    report.BeginTable("sections", "sections",
                      {{"Nr", 4, true},
                       {"Id", 3, true},
                       {"Name", 9, false},
                       {"Start", 10, false},
                       {"Size", 10, false},
                       {"Count", 6, true},
                       {"Start function", 0, true},
                       {"Custom name", 0, false}});
    uint64_t offset = kPreambleSize;
    // Section returns an offset past its id byte at least, so the loop ends; a bare preamble gives
    // an empty table.
    for (uint32_t index = 0; offset < file.size(); ++index)
        offset = Section(file, index, offset, report);
    report.EndList();
}

uint64_t WasmInspector::Section(FileReader& file, uint32_t index, uint64_t offset, Report& report)
{
    using Show = Report::Show;
    file.Seek(offset);
    const uint8_t id = file.U8("section id");
    if (id > kLastKnownId)
        throw InspectError::Malformed(offset, "unknown section id " + std::to_string(id) + " (section " +
                                                  std::to_string(index) + ")");
    const std::string name = SectionName(id);
    uint32_t sizeLength = 0;
    const uint32_t size = ReadNumber(file, offset + 1, file.size(), name + " section size", "the file", &sizeLength);
    // The size field's length varies. With the id at 8 and a one-byte size of 5, the payload
    // starts at 10 and ends at 15.
    const uint64_t payload = offset + 1 + sizeLength;
    file.Require(payload, size, name + " section " + std::to_string(index) + " payload");
    const uint64_t end = payload + size;

    // The row opens only once the header and payload bounds have passed; a bad leading number
    // still throws with the row open.
    report.BeginObject();
    report.Field("index", Value::Integer(index), Show::Both, "Nr");
    report.Field("id", Value::Integer(id), Show::Both, "Id");
    report.Field("name", Value::String(name), Show::Both, "Name");
    report.Field("offset", Value::Hex(payload, 8), Show::Both, "Start");
    report.Field("size", Value::Hex(size, 8), Show::Both, "Size");
    uint32_t length = 0;
    const std::string inSection = "the " + name + " section";
    if (HasCount(id)) {
        const uint32_t count = ReadNumber(file, payload, end, name + " entry count", inSection, &length);
        report.Field("count", Value::Integer(count), Show::Both, "Count");
    } else if (id == kStart) {
        const uint32_t function = ReadNumber(file, payload, end, "start function index", inSection, &length);
        report.Field("start_function", Value::Integer(function), Show::Both, "Start function");
    } else if (id == kCustom) {
        const uint32_t nameLength = ReadNumber(file, payload, end, "custom section name length", inSection,
                                               &length);
        const uint64_t nameOffset = payload + length;
        // Compared with the bytes left, so no sum can wrap. If the section ends at 15 and the name
        // starts at 11, length 4 passes and 5 throws.
        if (nameLength > end - nameOffset)
            throw InspectError::Malformed(payload, "custom section name (" + std::to_string(nameLength) +
                                                       " bytes) runs past the end of its section (" +
                                                       std::to_string(end - nameOffset) + " bytes left)");
        // ReadNumber may have read beyond the length field, into the name itself.
        file.Seek(nameOffset);
        report.Field("custom_name", file.Text(nameLength, "custom section name"), Show::Both, "Custom name");
    }
    report.EndObject();
    // The declared end, however little of the payload was read.
    return end;
}
