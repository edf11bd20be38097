// TextReport: a report for a person to read, written as it is made.
//
// An object prints one "label: value" line per scalar field, and a heading with
// its members indented by two spaces for a nested object. A list prints its
// heading, then "[i] value" for a scalar element and "item i:" with the object
// indented below for an object element; a table prints a header row and one row
// per element, each cell padded to its column's declared width (a wider cell
// pushes the rest of its row). An empty list or table prints "label: none".
// Several files are separated by an empty line. JsonOnly fields are left out;
// errors go to standard error only, after what was found before the fault.
// Strings are printed as SafeText's TerminalText, a cut one followed by
// "\...[N bytes]" (a backslash that no escape produces). Indentation stops
// growing at kMaxIndent columns.
#ifndef ZVINSPECT_TEXTREPORT_H
#define ZVINSPECT_TEXTREPORT_H

#include <string>
#include <vector>

#include "Output.h"
#include "Report.h"

class TextReport : public Report {
public:
    explicit TextReport(Output& out) : m_out(out) {}

    void BeginDocument(size_t) override {}
    void EndDocument() override {}
    void BeginFile(const std::string& name) override;
    void EndFile() override;
    void Error(const std::string& kind, const std::string& message, bool hasOffset, uint64_t offset,
                       bool hasDecompressed, uint64_t decompressed) override;
    void Field(const std::string& key, const Value& value, Show show, const std::string& label) override;
    void Element(const Value& value) override;
    void BeginObject(const std::string& key, const std::string& label) override;
    void EndObject() override;
    void BeginList(const std::string& key, const std::string& label, const std::string& itemLabel) override;
    void BeginTable(const std::string& key, const std::string& label, std::vector<Column> columns) override;
    void EndList() override;

    // The text form of a scalar, safe for a terminal.
    static std::string Scalar(const Value& value);

private:
    enum class Type { Object, List, Table, Row };
    struct Level {
        Type type;
        size_t indent;  // of the lines it prints
        std::string label;
        std::string itemLabel;
        size_t count = 0;
        bool headed = false;
        std::vector<Column> columns;
        std::vector<std::string> cells;  // a row's cells, one per column
    };

    void OpenList(Type type, const std::string& key, const std::string& label, const std::string& itemLabel,
                  std::vector<Column> columns);
    // The heading of the list or table at the back, printed before its first element.
    void Head(Level& list);
    void WriteRow(const Level& table, const std::vector<std::string>& cells);
    std::string Pad(size_t indent) const { return std::string(indent < kMaxIndent ? indent : kMaxIndent, ' '); }

    Output& m_out;
    std::vector<Level> m_levels;
    size_t m_files = 0;
};

#endif
