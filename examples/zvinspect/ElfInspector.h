// ElfInspector: the file header and section table of an ELF file.
//
// Handles 32- and 64-bit files in either byte order. The identification bytes
// are read with ReadOffset through the reader the file was opened with; the
// header and section table are then read through a second reader (FileReader::View)
// in the byte order that e_ident gives, positioned with SetPos. Section names
// come from the section-name string table with GetString. Extended numbering is
// followed: a section count of 0 or a string table index of SHN_XINDEX takes
// the real value from section 0.
//
// The report is written as the section table is read: one row per section,
// each name read through a StringTable (a name of any length costs a bounded
// read), so neither time nor memory depends on how the names are shared.
//
// Every range is checked against the file before it is read (see FileReader):
// a header or section table that runs past the end, a string table outside the
// file, a name offset outside the table or a name without its terminator, a
// section entry size below the format's, or a section (other than NOBITS)
// whose contents lie outside the file, is reported as Malformed at the offset
// of the field or range at fault.
#ifndef ZVINSPECT_ELFINSPECTOR_H
#define ZVINSPECT_ELFINSPECTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "FileReader.h"
#include "StringTable.h"
#include "Report.h"

class ElfInspector {
public:
    // True when `head` (the first bytes of a file) starts with the ELF magic.
    static bool Matches(const uint8_t* head, uint64_t length);
    // Inspects the file behind `file`; adds its facts to `report`.
    static void Inspect(FileReader& file, Report& report);

private:
    struct Header {
        bool wide;  // ELFCLASS64
        bool bigEndian;
        uint8_t osAbi;
        uint8_t abiVersion;
        uint16_t type;
        uint16_t machine;
        uint32_t version;
        uint64_t entry;
        uint64_t phoff;
        uint64_t shoff;
        uint32_t flags;
        uint16_t ehsize;
        uint16_t phentsize;
        uint16_t phnum;
        uint16_t shentsize;
        uint16_t shnum;
        uint16_t shstrndx;
    };
    struct Section {
        uint64_t headerOffset;
        uint32_t name;
        uint32_t type;
        uint64_t flags;
        uint64_t address;
        uint64_t offset;
        uint64_t size;
        uint32_t link;
        uint32_t info;
        uint64_t addralign;
        uint64_t entsize;
    };

    // Where the section table is and what it holds, from the header and section 0.
    struct Table {
        uint64_t count = 0;
        uint64_t stringTable = 0;  // section index of the names, 0 when none
        uint64_t stringTableField = 0;
    };

    static Header ReadHeader(FileReader& ordered, const uint8_t* ident);
    static Section ReadSection(FileReader& ordered, const Header& header, uint64_t index);
    static Table ReadTable(FileReader& ordered, const Header& header);
    static Value Name(StringTable* names, const Section& section, uint64_t index);
    static void CheckContents(const FileReader& file, const Section& section, const Value& name, uint64_t index);
    static void WriteHeader(Report& report, const Header& header, const Table& table);
    static void WriteSection(Report& report, const Header& header, uint64_t index, const Section& section,
                             const Value& name);

    static const char* TypeName(uint32_t type);
    static const char* FileTypeName(uint16_t type);
    static const char* MachineName(uint16_t machine);
    static const char* OsAbiName(uint8_t osAbi);
    static std::string FlagLetters(uint64_t flags);
};

#endif
