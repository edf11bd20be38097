// JsonReport: a report as one JSON document (RFC 8259), written as it is made.
//
// One file gives one object, several an array of objects. Objects and arrays
// are indented by two spaces per level, up to kMaxIndent columns; an object
// below the top whose members are all scalars is printed on one line (a section
// of a table reads as one line): its fields are held until it ends or a
// container opens in it, the only text held back. Integers are printed in decimal (up to 2^64 - 1); strings as
// SafeText's JsonString. A failed file keeps what was found before the fault,
// every open container closed, and ends with "error": {"kind", "message",
// "offset"}. TextOnly fields are left out.
#ifndef ZVINSPECT_JSONREPORT_H
#define ZVINSPECT_JSONREPORT_H

#include <string>
#include <vector>

#include "Output.h"
#include "Report.h"

class JsonReport : public Report {
public:
    explicit JsonReport(Output& out) : m_out(out) {}

    void BeginDocument(size_t files) override;
    void EndDocument() override;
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

    // `value` as JSON (a cut string gives only its shown bytes).
    static std::string Scalar(const Value& value);

private:
    struct Level {
        bool object;
        bool flat;                         // an object still printed on one line
        size_t count;                      // members or elements written
        std::vector<std::string> pending;  // a flat object's members, not yet written
    };

    void Open(const std::string& key, bool object, bool mayBeFlat);
    void Close();
    // Starts a member (with its key) or an element written straight out.
    void StartItem(const std::string& key);
    void Unflatten(Level& level);
    std::string Indent(size_t depth) const
    {
        return std::string(2 * depth < kMaxIndent ? 2 * depth : kMaxIndent, ' ');
    }

    Output& m_out;
    std::vector<Level> m_levels;
    size_t m_fileLevel = 0;
};

#endif
