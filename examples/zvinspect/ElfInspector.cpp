#include "ElfInspector.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "InspectError.h"

namespace {

constexpr uint64_t kIdentSize = 16;
constexpr uint16_t kSectionIndexEscape = 0xFFFF;  // SHN_XINDEX: the real index is in section 0
constexpr uint32_t kTypeNobits = 8;
constexpr uint32_t kTypeNull = 0;

// Offsets of the header fields that errors point at.
uint64_t ShstrndxFieldOffset(bool wide) { return wide ? 62 : 50; }
uint64_t ShentsizeFieldOffset(bool wide) { return wide ? 58 : 46; }
uint64_t HeaderSize(bool wide) { return wide ? 64 : 52; }
uint64_t SectionHeaderSize(bool wide) { return wide ? 64 : 40; }
// sh_link lies after name, type, flags, address, offset and size.
uint64_t LinkFieldOffset(bool wide) { return wide ? 40 : 24; }

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

}  // namespace

bool ElfInspector::Matches(const uint8_t* head, uint64_t length)
{
    return length >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
}

void ElfInspector::Inspect(FileReader& file, ReportNode& report)
{
    file.Require(0, kIdentSize, "ELF identification");
    uint8_t ident[kIdentSize];
    file.BytesAt(0, kIdentSize, ident, "ELF identification");
    if (ident[4] != 1 && ident[4] != 2)
        throw InspectError::Malformed(4, "unknown ELF class " + std::to_string(ident[4]) + " (not 1 or 2)");
    if (ident[5] != 1 && ident[5] != 2)
        throw InspectError::Malformed(5, "unknown ELF data encoding " + std::to_string(ident[5]) + " (not 1 or 2)");
    // A second stream over the same handle reads every integer in the file's order.
    FileReader ordered = file.View(ident[5] == 2 ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian);
    const Header header = ReadHeader(ordered, ident);

    uint64_t stringTable = 0;
    std::vector<Section> sections = ReadSections(ordered, header, stringTable);
    ReadNames(ordered, sections, stringTable);
    CheckContents(file, sections);

    report.Add("format", ReportNode::String("ELF"));
    report.Add("header", HeaderNode(header, sections.size(), stringTable));
    ReportNode list = ReportNode::Array();
    for (size_t i = 0; i < sections.size(); ++i)
        list.Append(SectionNode(header, i, sections[i]));
    report.Add("sections", std::move(list));
}

ElfInspector::Header ElfInspector::ReadHeader(FileReader& ordered, const uint8_t* ident)
{
    Header header{};
    header.wide = ident[4] == 2;
    header.bigEndian = ident[5] == 2;
    header.osAbi = ident[7];
    header.abiVersion = ident[8];
    ordered.Require(0, HeaderSize(header.wide), std::string("ELF") + (header.wide ? "64" : "32") + " file header");
    ordered.Seek(kIdentSize);
    header.type = ordered.U16("e_type");
    header.machine = ordered.U16("e_machine");
    header.version = ordered.U32("e_version");
    header.entry = ordered.Word(header.wide, "e_entry");
    header.phoff = ordered.Word(header.wide, "e_phoff");
    header.shoff = ordered.Word(header.wide, "e_shoff");
    header.flags = ordered.U32("e_flags");
    header.ehsize = ordered.U16("e_ehsize");
    header.phentsize = ordered.U16("e_phentsize");
    header.phnum = ordered.U16("e_phnum");
    header.shentsize = ordered.U16("e_shentsize");
    header.shnum = ordered.U16("e_shnum");
    header.shstrndx = ordered.U16("e_shstrndx");
    return header;
}

ElfInspector::Section ElfInspector::ReadSection(FileReader& ordered, const Header& header, uint64_t index)
{
    Section section{};
    section.headerOffset = header.shoff + index * header.shentsize;
    ordered.Require(section.headerOffset, SectionHeaderSize(header.wide),
                    "section header " + std::to_string(index));
    ordered.Seek(section.headerOffset);
    section.name = ordered.U32("sh_name");
    section.type = ordered.U32("sh_type");
    section.flags = ordered.Word(header.wide, "sh_flags");
    section.address = ordered.Word(header.wide, "sh_addr");
    section.offset = ordered.Word(header.wide, "sh_offset");
    section.size = ordered.Word(header.wide, "sh_size");
    section.link = ordered.U32("sh_link");
    section.info = ordered.U32("sh_info");
    section.addralign = ordered.Word(header.wide, "sh_addralign");
    section.entsize = ordered.Word(header.wide, "sh_entsize");
    return section;
}

std::vector<ElfInspector::Section> ElfInspector::ReadSections(FileReader& ordered, const Header& header,
                                                              uint64_t& stringTable)
{
    std::vector<Section> sections;
    stringTable = 0;
    if (header.shoff == 0)
        return sections;  // no section table
    if (header.shentsize < SectionHeaderSize(header.wide))
        throw InspectError::Malformed(ShentsizeFieldOffset(header.wide),
                                      "section header size " + std::to_string(header.shentsize) +
                                          " is below the " + std::to_string(SectionHeaderSize(header.wide)) +
                                          " bytes of an ELF" + (header.wide ? "64" : "32") + " section header");
    const uint64_t size = ordered.size();
    if (header.shoff > size)
        throw InspectError::Malformed(header.shoff, "section header table starts past the end of the file (" +
                                                        std::to_string(size) + " bytes)");
    // Section 0 holds the real count and string table index when they do not
    // fit the header's 16-bit fields.
    Section first = ReadSection(ordered, header, 0);
    uint64_t count = header.shnum != 0 ? header.shnum : first.size;
    stringTable = header.shstrndx;
    uint64_t stringTableField = ShstrndxFieldOffset(header.wide);
    if (header.shstrndx == kSectionIndexEscape) {
        stringTable = first.link;
        stringTableField = first.headerOffset + LinkFieldOffset(header.wide);
    }
    if (count == 0)
        return sections;
    // Whole entries that fit between the table's start and the end of the file.
    const uint64_t fitting = (size - header.shoff) / header.shentsize;
    if (count > fitting)
        throw InspectError::Malformed(header.shoff, "section header table (" + std::to_string(count) +
                                                        " entries of " + std::to_string(header.shentsize) +
                                                        " bytes) runs past the end of the file (" +
                                                        std::to_string(size) + " bytes, room for " +
                                                        std::to_string(fitting) + ")");
    if (stringTable >= count)
        throw InspectError::Malformed(stringTableField, "section-name string table index " +
                                                            std::to_string(stringTable) + " is not a section (" +
                                                            std::to_string(count) + " sections)");
    sections.reserve(count);
    sections.push_back(first);
    for (uint64_t i = 1; i < count; ++i)
        sections.push_back(ReadSection(ordered, header, i));
    return sections;
}

void ElfInspector::ReadNames(FileReader& ordered, std::vector<Section>& sections, uint64_t stringTable)
{
    if (sections.empty() || stringTable == 0)
        return;  // SHN_UNDEF: the file has no section names
    const Section& table = sections[stringTable];
    if (table.type == kTypeNobits)
        throw InspectError::Malformed(table.headerOffset, "section-name string table (section " +
                                                              std::to_string(stringTable) +
                                                              ") has no contents in the file (NOBITS)");
    ordered.Require(table.offset, table.size,
                    "section-name string table (section " + std::to_string(stringTable) + ")");
    for (size_t i = 0; i < sections.size(); ++i) {
        Section& section = sections[i];
        if (section.name >= table.size) {
            if (section.name == 0)
                continue;  // an empty table: every name is empty
            throw InspectError::Malformed(section.headerOffset,
                                          "name offset " + std::to_string(section.name) + " of section " +
                                              std::to_string(i) +
                                              " lies outside the section-name string table (" +
                                              std::to_string(table.size) + " bytes)");
        }
        section.nameText = ordered.CString(table.offset + section.name, table.size - section.name,
                                           "name of section " + std::to_string(i));
    }
}

void ElfInspector::CheckContents(const FileReader& file, const std::vector<Section>& sections)
{
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        if (section.type == kTypeNobits || section.type == kTypeNull || section.size == 0)
            continue;
        if (!file.Contains(section.offset, section.size))
            throw InspectError::Malformed(section.headerOffset,
                                          "contents of section " + std::to_string(i) + " (" + section.nameText +
                                              ", offset " + Hex(section.offset) + ", size " +
                                              Hex(section.size) + ") lie outside the file (" +
                                              std::to_string(file.size()) + " bytes)");
    }
}

ReportNode ElfInspector::HeaderNode(const Header& header, uint64_t sectionCount, uint64_t stringTable)
{
    const int addressDigits = header.wide ? 16 : 8;
    ReportNode node = ReportNode::Object();
    node.Add("class", ReportNode::IntegerWithText(header.wide ? 64 : 32, header.wide ? "ELF64" : "ELF32"));
    node.Add("byte_order", ReportNode::String(header.bigEndian ? "big-endian" : "little-endian"), ReportNode::Show::Both,
             "byte order");
    node.Add("os_abi", ReportNode::IntegerWithText(header.osAbi, OsAbiName(header.osAbi)), ReportNode::Show::Both,
             "OS/ABI");
    node.Add("abi_version", ReportNode::Integer(header.abiVersion), ReportNode::Show::Both, "ABI version");
    node.Add("type", ReportNode::IntegerWithText(header.type, FileTypeName(header.type)));
    node.Add("machine", ReportNode::IntegerWithText(header.machine, MachineName(header.machine)));
    node.Add("version", ReportNode::Integer(header.version));
    node.Add("entry", ReportNode::Hex(header.entry, addressDigits));
    node.Add("flags", ReportNode::Hex(header.flags, 1));
    node.Add("header_size", ReportNode::Integer(header.ehsize), ReportNode::Show::Both, "header size");
    node.Add("program_headers_offset", ReportNode::Hex(header.phoff, 1), ReportNode::Show::Both,
             "program headers offset");
    node.Add("program_header_size", ReportNode::Integer(header.phentsize), ReportNode::Show::Both,
             "program header size");
    node.Add("program_header_count", ReportNode::Integer(header.phnum), ReportNode::Show::Both,
             "program headers");
    node.Add("section_headers_offset", ReportNode::Hex(header.shoff, 1), ReportNode::Show::Both,
             "section headers offset");
    node.Add("section_header_size", ReportNode::Integer(header.shentsize), ReportNode::Show::Both,
             "section header size");
    node.Add("section_count", ReportNode::Integer(sectionCount), ReportNode::Show::Both, "section headers");
    node.Add("section_names_index", ReportNode::Integer(stringTable), ReportNode::Show::Both,
             "section names index");
    return node;
}

ReportNode ElfInspector::SectionNode(const Header& header, uint64_t index, const Section& section)
{
    const int addressDigits = header.wide ? 16 : 8;
    const char* typeName = TypeName(section.type);
    if (typeName == nullptr && header.machine == 62 && section.type == 0x70000001)
        typeName = "X86_64_UNWIND";
    ReportNode node = ReportNode::Object();
    node.Add("index", ReportNode::Integer(index), ReportNode::Show::Both, "Nr");
    node.Add("name", ReportNode::String(section.nameText), ReportNode::Show::Both, "Name");
    node.Add("type", ReportNode::Integer(section.type), ReportNode::Show::JsonOnly);
    node.Add("type_name", typeName != nullptr ? ReportNode::String(typeName) : ReportNode::Null(Hex(section.type)),
             ReportNode::Show::Both, "Type");
    node.Add("address", ReportNode::Hex(section.address, addressDigits), ReportNode::Show::Both, "Address");
    node.Add("offset", ReportNode::Hex(section.offset, 6), ReportNode::Show::Both, "Offset");
    node.Add("size", ReportNode::Hex(section.size, 6), ReportNode::Show::Both, "Size");
    node.Add("flags", ReportNode::Integer(section.flags), ReportNode::Show::JsonOnly);
    node.Add("flag_letters", ReportNode::String(FlagLetters(section.flags)), ReportNode::Show::Both, "Flags");
    node.Add("link", ReportNode::Integer(section.link), ReportNode::Show::JsonOnly);
    node.Add("info", ReportNode::Integer(section.info), ReportNode::Show::JsonOnly);
    node.Add("addralign", ReportNode::Integer(section.addralign), ReportNode::Show::JsonOnly);
    node.Add("entsize", ReportNode::Integer(section.entsize), ReportNode::Show::JsonOnly);
    return node;
}

const char* ElfInspector::TypeName(uint32_t type)
{
    switch (type) {
    case 0: return "NULL";
    case 1: return "PROGBITS";
    case 2: return "SYMTAB";
    case 3: return "STRTAB";
    case 4: return "RELA";
    case 5: return "HASH";
    case 6: return "DYNAMIC";
    case 7: return "NOTE";
    case 8: return "NOBITS";
    case 9: return "REL";
    case 10: return "SHLIB";
    case 11: return "DYNSYM";
    case 14: return "INIT_ARRAY";
    case 15: return "FINI_ARRAY";
    case 16: return "PREINIT_ARRAY";
    case 17: return "GROUP";
    case 19: return "RELR";
    case 0x6ffffff5: return "GNU_ATTRIBUTES";
    case 0x6ffffff6: return "GNU_HASH";
    case 0x6ffffff7: return "GNU_LIBLIST";
    case 0x6ffffffd: return "VERDEF";
    case 0x6ffffffe: return "VERNEED";
    case 0x6fffffff: return "VERSYM";
    default: return nullptr;
    }
}

const char* ElfInspector::FileTypeName(uint16_t type)
{
    switch (type) {
    case 0: return "NONE (no file type)";
    case 1: return "REL (relocatable file)";
    case 2: return "EXEC (executable file)";
    case 3: return "DYN (shared object or position-independent executable)";
    case 4: return "CORE (core file)";
    default: return "unknown";
    }
}

const char* ElfInspector::MachineName(uint16_t machine)
{
    switch (machine) {
    case 0: return "none";
    case 3: return "Intel 80386";
    case 8: return "MIPS";
    case 20: return "PowerPC";
    case 21: return "PowerPC64";
    case 22: return "IBM S/390";
    case 40: return "ARM";
    case 43: return "SPARC v9";
    case 50: return "IA-64";
    case 62: return "x86-64";
    case 183: return "AArch64";
    case 243: return "RISC-V";
    case 258: return "LoongArch";
    default: return "other";
    }
}

const char* ElfInspector::OsAbiName(uint8_t osAbi)
{
    switch (osAbi) {
    case 0: return "UNIX System V";
    case 3: return "GNU/Linux";
    case 6: return "Solaris";
    case 9: return "FreeBSD";
    case 12: return "OpenBSD";
    default: return "other";
    }
}

// The letters of readelf's section table for the generic flags, in bit order,
// then o/p/x for OS-specific, processor-specific and unknown bits.
std::string ElfInspector::FlagLetters(uint64_t flags)
{
    static const struct {
        uint64_t bit;
        char letter;
    } kLetters[] = {{0x1, 'W'},   {0x2, 'A'},   {0x4, 'X'},   {0x10, 'M'},       {0x20, 'S'},
                    {0x40, 'I'},  {0x80, 'L'},  {0x100, 'O'}, {0x200, 'G'},      {0x400, 'T'},
                    {0x800, 'C'}, {0x200000, 'R'}, {0x80000000, 'E'}};
    std::string letters;
    uint64_t rest = flags;
    for (const auto& entry : kLetters) {
        if (flags & entry.bit)
            letters += entry.letter;
        rest &= ~entry.bit;
    }
    if (rest & 0x0FF00000)
        letters += 'o';
    if (rest & 0xF0000000)
        letters += 'p';
    if (rest & ~static_cast<uint64_t>(0xFFF00000))
        letters += 'x';
    return letters;
}
