/*
 * Checks the ELF identification bytes, decodes the file header and section table in the byte order
 * they name, and passes both to a Report. The methods are static and keep no state between calls:
 * a Header, a Table and one Section at a time are handed from step to step. Order matters, because
 * the identification decides field widths and byte order, and ReadTable must settle the real
 * section count and string table index before the sections are walked. Input that fails a check
 * ends the run with an InspectError.
 */
#include "ElfInspector.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "InspectError.h"

namespace {

constexpr uint64_t kIdentSize = 16;
constexpr uint16_t kSectionIndexEscape = 0xFFFF;  // SHN_XINDEX: the real index is in section 0
constexpr uint32_t kTypeNobits = 8;
constexpr uint32_t kTypeNull = 0;

// Offsets of the header fields that errors point at.
uint64_t ShstrndxFieldOffset(bool wide) { return wide ? 62 : 50; }
// Follows from the field widths: entry, phoff and shoff take 8 bytes each in a 64-bit file and 4
// in a 32-bit one, so this field moves by 12, from 46 to 58.
uint64_t ShentsizeFieldOffset(bool wide) { return wide ? 58 : 46; }
uint64_t HeaderSize(bool wide) { return wide ? 64 : 52; }
// Six of the ten fields are 4 bytes wide in a 32-bit file and 8 in a 64-bit one; the other four
// stay at 4. That gives 40 and 6 * 8 + 4 * 4 = 64.
uint64_t SectionHeaderSize(bool wide) { return wide ? 64 : 40; }
// sh_link lies after name, type, flags, address, offset and size.
uint64_t LinkFieldOffset(bool wide) { return wide ? 40 : 24; }

std::string Hex(uint64_t value)
{
    // The longest result is "0x", 16 digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

}  // namespace

bool ElfInspector::Matches(const uint8_t* head, uint64_t length)
{
    // The length test comes first so that memcmp cannot read past a shorter head. The literal is
    // in two pieces because E is a hex digit and would otherwise be taken into the \x7f escape.
    return length >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
}

// The header, the section table's bounds and the string table's place are checked before the first
// field is reported. Faults in a single section come up later, when the header and the rows before
// it have already gone to the report.
void ElfInspector::Inspect(FileReader& file, Report& report)
{
    file.Require(0, kIdentSize, "ELF identification");
    uint8_t ident[kIdentSize];
    file.BytesAt(0, kIdentSize, ident, "ELF identification");
    // Later code only asks whether this byte is 2 and takes anything else as 32-bit, so other
    // values have to stop here. The same holds for the byte order below.
    if (ident[4] != 1 && ident[4] != 2)
        throw InspectError::Malformed(4, "unknown ELF class " + std::to_string(ident[4]) + " (not 1 or 2)");
    if (ident[5] != 1 && ident[5] != 2)
        throw InspectError::Malformed(5, "unknown ELF data encoding " + std::to_string(ident[5]) + " (not 1 or 2)");
    // Second and third streams over the same handle read every integer in the
    // file's order: one walks the section table, one the names, each with its
    // own cache.
    const ZVfileStreamEndianess order = ident[5] == 2 ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian;
    FileReader ordered = file.View(order);
    const Header header = ReadHeader(ordered, ident);
    const Table table = ReadTable(ordered, header);

    // Declared before names, so it is destroyed after the StringTable that is built over it.
    FileReader nameReader = file.View(order);
    std::unique_ptr<StringTable> names;
    // Index 0 means there is no name table; names then stays null and Name gives an empty string
    // for each section.
    if (table.stringTable != 0) {
        const Section strings = ReadSection(ordered, header, table.stringTable);
        // A NOBITS section takes up no file space, so its offset and size do not describe bytes
        // that could be read as names.
        if (strings.type == kTypeNobits)
            throw InspectError::Malformed(strings.headerOffset, "section-name string table (section " +
                                                                    std::to_string(table.stringTable) +
                                                                    ") has no contents in the file (NOBITS)");
        ordered.Require(strings.offset, strings.size,
                        "section-name string table (section " + std::to_string(table.stringTable) + ")");
        names.reset(new StringTable(nameReader, strings.offset, strings.size));
    }

    report.Field("format", Value::String("ELF"));
    WriteHeader(report, header, table);
    const int addressDigits = header.wide ? 16 : 8;
    report.BeginTable("sections", "sections",
                      {{"Nr", 4, true},
                       {"Name", 18, false},
                       {"Type", 14, false},
                       {"Address", static_cast<size_t>(addressDigits) + 2, false},
                       {"Offset", 8, false},
                       {"Size", 8, false},
                       {"Flags", 5, false}});
    // A row is written only after its section header has been read, its name resolved and its
    // contents checked, so a section at fault never gets a partial row. The name comes before the
    // contents check because that check quotes it in its message.
    for (uint64_t i = 0; i < table.count; ++i) {
        const Section section = ReadSection(ordered, header, i);
        const Value name = Name(names.get(), section, i);
        CheckContents(file, section, name, i);
        WriteSection(report, header, i, section, name);
    }
    report.EndList();
}

// Takes the single-byte facts from ident, whose class byte Inspect has already checked, and reads
// the rest in sequence from offset 16. Each read starts where the one before it ended, so the
// calls must stay in file order, including those for fields that are merely reported.
ElfInspector::Header ElfInspector::ReadHeader(FileReader& ordered, const uint8_t* ident)
{
    Header header{};
    header.wide = ident[4] == 2;
    header.bigEndian = ident[5] == 2;
    header.osAbi = ident[7];
    header.abiVersion = ident[8];
    // Asks for the whole header at once, so a file cut short is reported as lacking its header,
    // not some field in the middle.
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

// Reads one entry of the section table. The index must be 0 or below the count that ReadTable
// accepted: then the entry starts within the file and the offset sum cannot wrap.
ElfInspector::Section ElfInspector::ReadSection(FileReader& ordered, const Header& header, uint64_t index)
{
    Section section{};
    // The step is the entry size given by the file, which may exceed the format's size; the
    // surplus bytes are skipped. With shoff 0x1000 and shentsize 64, section 3 starts at 0x10C0.
    section.headerOffset = header.shoff + index * header.shentsize;
    ordered.Require(section.headerOffset, SectionHeaderSize(header.wide),
                    "section header " + std::to_string(index));
    // The ten fields inline from the stream's cache.
    FieldReader fields(ordered);
    fields.Seek(section.headerOffset);
    section.name = fields.U32("sh_name");
    section.type = fields.U32("sh_type");
    section.flags = fields.Word(header.wide, "sh_flags");
    section.address = fields.Word(header.wide, "sh_addr");
    section.offset = fields.Word(header.wide, "sh_offset");
    section.size = fields.Word(header.wide, "sh_size");
    section.link = fields.U32("sh_link");
    section.info = fields.U32("sh_info");
    section.addralign = fields.Word(header.wide, "sh_addralign");
    section.entsize = fields.Word(header.wide, "sh_entsize");
    return section;
}

// Works out the real section count and name table index and checks both, so that Inspect can use
// them as indexes without further tests. Reading section 0 comes after the entry size and start
// checks, which its offset relies on.
ElfInspector::Table ElfInspector::ReadTable(FileReader& ordered, const Header& header)
{
    Table table;
    // The count stays 0 here, whatever shnum says.
    if (header.shoff == 0)
        return table;  // no section table
    // Smaller entries would make ReadSection take fields from the next entry. The test also
    // rejects 0, which is the divisor further down.
    if (header.shentsize < SectionHeaderSize(header.wide))
        throw InspectError::Malformed(ShentsizeFieldOffset(header.wide),
                                      "section header size " + std::to_string(header.shentsize) +
                                          " is below the " + std::to_string(SectionHeaderSize(header.wide)) +
                                          " bytes of an ELF" + (header.wide ? "64" : "32") + " section header");
    const uint64_t size = ordered.size();
    // Keeps size - header.shoff below from wrapping round to a huge room for entries.
    if (header.shoff > size)
        throw InspectError::Malformed(header.shoff, "section header table starts past the end of the file (" +
                                                        std::to_string(size) + " bytes)");
    // Section 0 holds the real count and string table index when they do not
    // fit the header's 16-bit fields.
    const Section first = ReadSection(ordered, header, 0);
    // A file with 70000 sections stores shnum 0 and puts 70000 in section 0's size field.
    table.count = header.shnum != 0 ? header.shnum : first.size;
    table.stringTable = header.shstrndx;
    table.stringTableField = ShstrndxFieldOffset(header.wide);
    // stringTableField follows the value to where it was found, so a bad index is reported at
    // section 0's link field and not at the header field that holds only the escape.
    if (header.shstrndx == kSectionIndexEscape) {
        table.stringTable = first.link;
        table.stringTableField = first.headerOffset + LinkFieldOffset(header.wide);
    }
    // Without sections no index can be valid; clearing it keeps Inspect from looking up a name
    // table.
    if (table.count == 0) {
        table.stringTable = 0;
        return table;
    }
    // Whole entries that fit between the table's start and the end of the file.
    const uint64_t fitting = (size - header.shoff) / header.shentsize;
    // Compares by division because a count from section 0 can be any 64-bit number, and
    // multiplying it by the entry size could overflow. With 10000 bytes, shoff 8080 and 64-byte
    // entries, 1920 / 64 = 30 entries fit and a count of 31 is refused.
    if (table.count > fitting)
        throw InspectError::Malformed(header.shoff, "section header table (" + std::to_string(table.count) +
                                                        " entries of " + std::to_string(header.shentsize) +
                                                        " bytes) runs past the end of the file (" +
                                                        std::to_string(size) + " bytes, room for " +
                                                        std::to_string(fitting) + ")");
    if (table.stringTable >= table.count)
        throw InspectError::Malformed(table.stringTableField, "section-name string table index " +
                                                                  std::to_string(table.stringTable) +
                                                                  " is not a section (" +
                                                                  std::to_string(table.count) + " sections)");
    return table;
}

// Turns a section's name offset into text. The offset must lie below the table's size; the one
// exception is offset 0 in a table of size 0, which counts as an empty name.
Value ElfInspector::Name(StringTable* names, const Section& section, uint64_t index)
{
    if (names == nullptr)
        return Value::String("");  // SHN_UNDEF: the file has no section names
    if (section.name >= names->size()) {
        if (section.name == 0)
            return Value::String("");  // an empty table: every name is empty
        throw InspectError::Malformed(section.headerOffset,
                                      "name offset " + std::to_string(section.name) + " of section " +
                                          std::to_string(index) + " lies outside the section-name string table (" +
                                          std::to_string(names->size()) + " bytes)");
    }
    return names->Name(section.name, "name of section " + std::to_string(index));
}

// Compares ranges only and reads none of the contents. The error points at the section's header,
// where the wrong offset or size is stored.
void ElfInspector::CheckContents(const FileReader& file, const Section& section, const Value& name, uint64_t index)
{
    // Section 0 is normally of the null type, and its size may hold the section count under
    // extended numbering, so it must not be taken for a file range.
    if (section.type == kTypeNobits || section.type == kTypeNull || section.size == 0)
        return;
    if (!file.Contains(section.offset, section.size))
        throw InspectError::Malformed(section.headerOffset,
                                      "contents of section " + std::to_string(index) + " (" + name.string +
                                          (name.cut() ? "..." : "") + ", offset " + Hex(section.offset) +
                                          ", size " + Hex(section.size) + ") lie outside the file (" +
                                          std::to_string(file.size()) + " bytes)");
}

// Most values are shown as stored in the header, but the section count and names index come from
// table. A file with shnum 0 and 70000 in section 0 therefore shows 70000.
void ElfInspector::WriteHeader(Report& report, const Header& header, const Table& table)
{
    const int addressDigits = header.wide ? 16 : 8;
    using Show = Report::Show;
    report.BeginObject("header");
    report.Field("class", Value::IntegerWithText(header.wide ? 64 : 32, header.wide ? "ELF64" : "ELF32"));
    report.Field("byte_order", Value::String(header.bigEndian ? "big-endian" : "little-endian"), Show::Both,
                 "byte order");
    report.Field("os_abi", Value::IntegerWithText(header.osAbi, OsAbiName(header.osAbi)), Show::Both, "OS/ABI");
    report.Field("abi_version", Value::Integer(header.abiVersion), Show::Both, "ABI version");
    report.Field("type", Value::IntegerWithText(header.type, FileTypeName(header.type)));
    report.Field("machine", Value::IntegerWithText(header.machine, MachineName(header.machine)));
    report.Field("version", Value::Integer(header.version));
    report.Field("entry", Value::Hex(header.entry, addressDigits));
    report.Field("flags", Value::Hex(header.flags, 1));
    report.Field("header_size", Value::Integer(header.ehsize), Show::Both, "header size");
    report.Field("program_headers_offset", Value::Hex(header.phoff, 1), Show::Both, "program headers offset");
    report.Field("program_header_size", Value::Integer(header.phentsize), Show::Both, "program header size");
    report.Field("program_header_count", Value::Integer(header.phnum), Show::Both, "program headers");
    report.Field("section_headers_offset", Value::Hex(header.shoff, 1), Show::Both, "section headers offset");
    report.Field("section_header_size", Value::Integer(header.shentsize), Show::Both, "section header size");
    report.Field("section_count", Value::Integer(table.count), Show::Both, "section headers");
    report.Field("section_names_index", Value::Integer(table.stringTable), Show::Both, "section names index");
    report.EndObject();
}

// Writes one row. The fields marked Show::Both carry the same labels, in the same order, as the
// columns Inspect declares in BeginTable, so a change to one needs the same change in the other.
// Raw numbers without a column are JsonOnly.
void ElfInspector::WriteSection(Report& report, const Header& header, uint64_t index, const Section& section,
                                const Value& name)
{
    using Show = Report::Show;
    const int addressDigits = header.wide ? 16 : 8;
    const char* typeName = TypeName(section.type);
    // This number lies in the processor-specific range, where its meaning depends on the machine,
    // and TypeName sees only the type. Machine 62 is x86-64.
    if (typeName == nullptr && header.machine == 62 && section.type == 0x70000001)
        typeName = "X86_64_UNWIND";
    report.BeginObject();
    report.Field("index", Value::Integer(index), Show::Both, "Nr");
    report.Field("name", name, Show::Both, "Name");
    report.Field("type", Value::Integer(section.type), Show::JsonOnly);
    // A type without a name becomes a null value with its number in hex as the text, such as
    // 0x70000003.
    report.Field("type_name", typeName != nullptr ? Value::String(typeName) : Value::Null(Hex(section.type)),
                 Show::Both, "Type");
    report.Field("address", Value::Hex(section.address, addressDigits), Show::Both, "Address");
    report.Field("offset", Value::Hex(section.offset, 6), Show::Both, "Offset");
    report.Field("size", Value::Hex(section.size, 6), Show::Both, "Size");
    report.Field("flags", Value::Integer(section.flags), Show::JsonOnly);
    report.Field("flag_letters", Value::String(FlagLetters(section.flags)), Show::Both, "Flags");
    report.Field("link", Value::Integer(section.link), Show::JsonOnly);
    report.Field("info", Value::Integer(section.info), Show::JsonOnly);
    report.Field("addralign", Value::Integer(section.addralign), Show::JsonOnly);
    report.Field("entsize", Value::Integer(section.entsize), Show::JsonOnly);
    report.EndObject();
}

// Returns null for a type not listed, unlike the three lookups below, which fall back to a word.
// WriteSection relies on the null to try the machine-specific name and then the hex number.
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
    // The order of the entries is the order of the letters: flags 0x6 give "AX" and 0x30 give
    // "MS".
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
        // Cleared even when the bit is unset, which does no harm. R (0x200000) and E (0x80000000)
        // lie inside the masks tested below, so leaving them in rest would add a false 'o' or 'p'.
        rest &= ~entry.bit;
    }
    // Each of the three letters appears at most once, however many bits are left: 0x10000003 gives
    // "WAp".
    if (rest & 0x0FF00000)
        letters += 'o';
    if (rest & 0xF0000000)
        letters += 'p';
    // The cast widens the mask before it is inverted. A 32-bit inversion would give 0x000FFFFF and
    // miss unknown flags in the upper half of a 64-bit value.
    if (rest & ~static_cast<uint64_t>(0xFFF00000))
        letters += 'x';
    return letters;
}
