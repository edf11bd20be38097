// JsonWriter: prints a ReportNode tree as JSON (RFC 8259), for scripts.
//
// Objects and arrays are indented by two spaces per level; an object whose
// members are all scalars is printed on one line, so that a table (the sections
// of a file) reads one entry per line. Integers are printed in decimal as they
// are (up to 2^64 - 1). Strings are escaped: quote, backslash and control
// characters, and every byte that is not part of well-formed UTF-8 becomes
// U+FFFD, so the output is always valid UTF-8 JSON whatever the file held.
// Members marked TextOnly are left out.
#ifndef ZVINSPECT_JSONWRITER_H
#define ZVINSPECT_JSONWRITER_H

#include <string>

#include "ReportNode.h"

class JsonWriter {
public:
    // The JSON text of `node`, without a trailing newline.
    static std::string Write(const ReportNode& node);
    // `text` as a JSON string literal, quotes included.
    static std::string Quote(const std::string& text);

private:
    static void WriteNode(const ReportNode& node, int depth, std::string& out);
    static void WriteScalar(const ReportNode& node, std::string& out);
    static bool IsFlatObject(const ReportNode& node);
};

#endif
