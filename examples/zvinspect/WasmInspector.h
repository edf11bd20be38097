// WasmInspector: the section list of a WebAssembly module.
//
// After the 8-byte preamble ("\0asm" and the version, 1) come sections of an id
// byte, a LEB128 payload size and the payload. For each the inspector reports
// the id, its name, the payload's offset and size, and the payload's leading
// number where it has one: the entry count of the vector sections (type to
// export, element, code, data, tag), the count of data count, the function
// index of start, and the name of a custom section.
//
// The bytes are read with GetBytes through the file stream, at most the few
// that a section header or leading number can take, and every LEB128 field is
// decoded with ZVbufferStream::GetParam(7, ...) by Leb128Reader, over the bytes
// of the file (for the size) or of the payload (for what is inside it). An
// unterminated or overlong LEB128, a payload that runs past the end of the file,
// a custom section name longer than its section, an unknown section id or
// another version is Malformed at the offset of the field at fault.
#ifndef ZVINSPECT_WASMINSPECTOR_H
#define ZVINSPECT_WASMINSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "Report.h"

class WasmInspector {
public:
    // True when the file starts with the module magic "\0asm".
    static bool Matches(const uint8_t* head, uint64_t length);
    static void Inspect(FileReader& file, Report& report);

private:
    // The LEB128 number at `offset`, whose bytes end at `end` (the end of the
    // file or of the section holding it); `limit` names that end.
    static uint32_t ReadNumber(FileReader& file, uint64_t offset, uint64_t end, const std::string& what,
                               const std::string& limit, uint32_t* length);
    // Reports the section at `offset`; returns the offset after it.
    static uint64_t Section(FileReader& file, uint32_t index, uint64_t offset, Report& report);
    static const char* SectionName(uint8_t id);
};

#endif
