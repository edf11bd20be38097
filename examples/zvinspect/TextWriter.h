// TextWriter: prints a ReportNode tree for a person to read.
//
// An object prints one "label: value" line per scalar member, and a heading with
// its members indented by two spaces for a nested object. An array prints as:
//  - a table (a header row of labels, one row per element, numbers right-aligned)
//    when every element is an object of scalars, such as a section list;
//  - one "[i] value" line per element when every element is a scalar;
//  - otherwise one heading per element ("block 0:") with the element indented.
// Members marked JsonOnly are left out. Bytes of strings that are neither
// printable ASCII nor well-formed UTF-8 are shown as \xNN, so every value stays
// on its line.
#ifndef ZVINSPECT_TEXTWRITER_H
#define ZVINSPECT_TEXTWRITER_H

#include <string>
#include <vector>

#include "ReportNode.h"

class TextWriter {
public:
    // The text of an object node, one line per fact, each ending in a newline.
    static std::string Write(const ReportNode& object);
    // `text` with control characters and bytes outside UTF-8 escaped.
    static std::string Escape(const std::string& text);

private:
    static void WriteObject(const ReportNode& object, size_t indent, std::string& out);
    static void WriteArray(const std::string& label, const ReportNode& array, size_t indent,
                           std::string& out);
    static void WriteTable(const ReportNode& array, size_t indent, std::string& out);
    static std::string ScalarText(const ReportNode& node);
    static bool IsTable(const ReportNode& array);
    static size_t DisplayWidth(const std::string& text);
};

#endif
