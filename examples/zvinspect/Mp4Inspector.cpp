/*
 * Walks the box tree of an MP4 file and reports each box it meets. Inspect starts Boxes over the
 * whole file; Boxes tests one header at a time against the end of its parent, then either hands an
 * avcC box to AvcConfiguration or calls itself on the children. Offsets are absolute and each box
 * or parameter set starts with its own Seek, so it does not matter where a nested call leaves the
 * reader. The count of parameter sets shown is passed by reference through the whole recursion,
 * which makes its limit one per file.
 */
#include "Mp4Inspector.h"

#include <cstring>
#include <vector>

#include "H264Sps.h"
#include "InspectError.h"
#include "SafeText.h"

namespace {

// True for the types whose children start right after the header. Types with fields of their own
// before the children are left out here and handled in FieldsBeforeChildren.
bool IsContainer(const std::string& type)
{
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts", "udta",
                                              "mvex", "moof", "traf", "mfra", "sinf", "schi", "tref", "gmhd"};
    for (const char* container : kContainers)
        if (type == container)
            return true;
    return false;
}

// Bytes of a box's own fields before its children, for boxes that have both.
uint64_t FieldsBeforeChildren(const std::string& type)
{
    if (type == "meta")
        return 4;  // version and flags
    if (type == "stsd")
        return 8;  // version, flags and entry count
    if (type == "avc1" || type == "avc3")
        return 78;  // the visual sample entry's fields
    // 0 and UINT64_MAX must stay distinct: 0 means the children start at once, UINT64_MAX that the
    // box is a leaf and its body is not walked.
    return IsContainer(type) ? 0 : UINT64_MAX;
}

// Two lowercase digits per byte, high half first: the byte 0x3A becomes "3a".
std::string HexBytes(const uint8_t* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

bool Mp4Inspector::Matches(const uint8_t* head, uint64_t length)
{
    static const char* const kFirst[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "styp"};
    // Must come before the comparisons, which read bytes 4 to 7 of `head`.
    if (length < 8)
        return false;
    for (const char* type : kFirst)
        if (std::memcmp(head + 4, type, 4) == 0)
            return true;
    return false;
}

void Mp4Inspector::Inspect(FileReader& file, Report& report)
{
    report.Field("format", Value::String("MP4"));
    report.BeginList("boxes", "boxes", "box");
    // Lives here so that each file starts again from zero.
    uint32_t shownSps = 0;
    Boxes(file, 0, file.size(), 0, shownSps, report);
    report.EndList();
}

// Reports the sibling boxes that fill [start, end). The loop ends because a size below its header
// is refused, so each round moves on by at least 8 bytes.
void Mp4Inspector::Boxes(FileReader& file, uint64_t start, uint64_t end, int depth, uint32_t& shownSps,
                         Report& report)
{
    using Show = Report::Show;
    for (uint64_t offset = start; offset < end;) {
        // Tested inside the loop, not on entry, so a container on the last level passes as long as
        // it is empty. Depth counts from 0: with kMaxDepth 32, boxes at depth 31 are the deepest
        // accepted.
        if (depth >= kMaxDepth)
            throw InspectError::Malformed(offset, "boxes nested deeper than " + std::to_string(kMaxDepth));
        if (end - offset < 8)
            throw InspectError::Malformed(offset, "box header (8 bytes) runs past the end of its parent (" +
                                                      std::to_string(end - offset) + " bytes left)");
        file.Seek(offset);
        const uint32_t size32 = file.U32("box size");
        uint8_t typeBytes[4];
        file.Bytes(4, typeBytes, "box type");
        const std::string type(reinterpret_cast<const char*>(typeBytes), 4);
        uint64_t header = 8;
        uint64_t size = size32;
        // The 64-bit size replaces the first one and counts the whole box, its 16 header bytes
        // included.
        if (size32 == 1) {
            if (end - offset < 16)
                throw InspectError::Malformed(offset + 8, "64-bit box size runs past the end of its parent");
            size = file.U64("64-bit box size");
            header = 16;
        } else if (size32 == 0) {
            // Resolved to a real size here, so the checks below and the step to the next box need
            // no special case.
            size = end - offset;
        }
        // Filled only for a uuid box, and read again below under the same condition.
        uint8_t extended[16];
        if (type == "uuid") {
            if (end - offset < header + 16)
                throw InspectError::Malformed(offset + header, "uuid box's extended type runs past the end of its parent");
            file.Bytes(16, extended, "extended type");
            // The extended type counts as header, which makes it 24 bytes, or 32 after a 64-bit
            // size.
            header += 16;
        }
        // Keeps `body` from passing `boxEnd`, which would make `boxEnd - body` wrap below. It also
        // refuses a 64-bit size of 0, which has no "to the end" meaning here.
        if (size < header)
            throw InspectError::Malformed(offset, "box size " + std::to_string(size) + " is below its header (" +
                                                      std::to_string(header) + " bytes)");
        // Compared with the bytes left instead of adding to the offset, since a 64-bit size could
        // overflow the sum. Once this holds, `offset + size` is at most `end`.
        if (size > end - offset)
            throw InspectError::Malformed(offset, "box " + Value::String(type).string + " (" + std::to_string(size) +
                                                      " bytes) runs past the end of its parent (" +
                                                      std::to_string(end - offset) + " bytes left)");
        report.BeginObject("", TerminalText(type) + " at " + std::to_string(offset) + ", " + std::to_string(size) +
                                   " bytes");
        report.Field("type", Value::String(type), Show::JsonOnly);
        report.Field("offset", Value::Integer(offset), Show::JsonOnly);
        report.Field("size", Value::Integer(size), Show::JsonOnly);
        // The text report mentions the header size only when it differs from the usual 8 bytes;
        // JSON has it for each box.
        report.Field("header_size", Value::Integer(header), header == 8 ? Show::JsonOnly : Show::Both, "header size");
        if (size32 == 0)
            report.Field("to_end", Value::Bool(true), Show::Both, "runs to the end");
        if (type == "uuid")
            report.Field("extended_type", Value::String(HexBytes(extended, sizeof extended)), Show::Both,
                         "extended type");
        const uint64_t body = offset + header;
        const uint64_t boxEnd = offset + size;
        const uint64_t fields = FieldsBeforeChildren(type);
        if (type == "avcC") {
            AvcConfiguration(file, body, boxEnd, shownSps, report);
        } else if (fields != UINT64_MAX) {
            // Without this, the children's start could lie past `boxEnd`. For a meta box of 100
            // bytes at offset 1000 with an 8-byte header, the body starts at 1008 and the children
            // fill 1012 to 1100.
            if (fields > boxEnd - body)
                throw InspectError::Malformed(body, type + " fields (" + std::to_string(fields) +
                                                        " bytes) run past the end of the box");
            if (type == "avc1" || type == "avc3") {
                // Width and height are two adjacent 16-bit numbers at bytes 24 to 27 of the 78
                // just checked.
                file.Seek(body + 24);
                report.Field("width", Value::Integer(file.U16("sample entry width")));
                report.Field("height", Value::Integer(file.U16("sample entry height")));
            }
            report.BeginList("children", "boxes", "box");
            Boxes(file, body + fields, boxEnd, depth + 1, shownSps, report);
            report.EndList();
        }
        report.EndObject();
        // Taken from the box's size, not from the reader's position, so leaves are skipped and
        // whatever the children read has no effect.
        offset = boxEnd;
    }
}

// Reads six fixed bytes, the sequence parameter sets, then the picture parameter sets. `at` holds
// the absolute offset of the next unread item, and `need` must accept a range before it is read.
void Mp4Inspector::AvcConfiguration(FileReader& file, uint64_t start, uint64_t end, uint32_t& shownSps,
                                    Report& report)
{
    using Show = Report::Show;
    const auto need = [&](uint64_t at, uint64_t count, const char* what) {
        // `at > end` is tested first so that `end - at` cannot wrap.
        if (at > end || count > end - at)
            throw InspectError::Malformed(at, std::string("avcC ") + what + " runs past the end of the box");
    };
    need(start, 6, "fields");
    file.Seek(start);
    const uint8_t version = file.U8("configuration version");
    const uint8_t profile = file.U8("profile");
    const uint8_t compatibility = file.U8("profile compatibility");
    const uint8_t level = file.U8("level");
    // The low two bits hold the size less one: 0xFF gives 3 + 1 = 4 bytes.
    const uint8_t lengthSize = static_cast<uint8_t>((file.U8("NAL length size") & 3) + 1);
    // The count is in the low five bits, so it is at most 31: 0xE1 gives 1.
    const uint8_t spsCount = file.U8("SPS count") & 0x1F;
    if (version != 1)
        throw InspectError::Malformed(start, "avcC configuration version " + std::to_string(version) + " (not 1)");
    report.BeginObject("avc_configuration", "AVC configuration");
    report.Field("profile", Value::Integer(profile));
    report.Field("profile_compatibility", Value::Hex(compatibility, 2), Show::Both, "profile compatibility");
    report.Field("level", Value::Integer(level));
    report.Field("nal_length_size", Value::Integer(lengthSize), Show::Both, "NAL length size");
    report.BeginList("sps_list", "sequence parameter sets", "SPS");
    uint64_t at = start + 6;
    for (uint8_t i = 0; i < spsCount; ++i) {
        need(at, 2, "SPS length");
        file.Seek(at);
        const uint16_t length = file.U16("SPS length");
        need(at + 2, length, "SPS");
        // The length has been checked against the box and is at most 65535, which bounds this
        // allocation.
        std::vector<uint8_t> nal(length);
        file.Bytes(length, nal.data(), "SPS");
        report.BeginObject();
        report.Field("offset", Value::Integer(at + 2));
        report.Field("length", Value::Integer(length));
        // Parsed before the limit is looked at, so a set that will not be shown is still checked.
        // `at + 2` is the file offset of the set's first byte, past its length field.
        const H264Sps sps = H264Sps::Parse(nal, at + 2);
        if (shownSps < kShownSps) {
            ++shownSps;
            sps.Write(report);
        } else {
            // One name, two forms: JSON gets a plain false, the text report a sentence.
            report.Field("sps_shown", Value::Bool(false), Show::JsonOnly);
            report.Field("sps_shown", Value::String("checked, not shown (a file shows its first " +
                                                    std::to_string(kShownSps) + ")"),
                         Show::TextOnly, "sequence parameter set");
        }
        report.EndObject();
        at += 2 + uint64_t(length);
    }
    report.EndList();
    // The position of this count is known only now, after the last sequence parameter set.
    need(at, 1, "PPS count");
    file.Seek(at);
    const uint8_t ppsCount = file.U8("PPS count");
    report.Field("pps_count", Value::Integer(ppsCount), Show::Both, "picture parameter sets");
    at += 1;
    // Picture parameter sets are only measured: each length must fit in the box, but the bytes are
    // not read.
    for (uint8_t i = 0; i < ppsCount; ++i) {
        need(at, 2, "PPS length");
        file.Seek(at);
        const uint16_t length = file.U16("PPS length");
        need(at + 2, length, "PPS");
        at += 2 + uint64_t(length);
    }
    report.EndObject();
}
