/*
 * Writes a report as indented text while the parser is still calling. The open containers form a
 * stack, m_levels, whose last entry decides how the next field, element or container is printed.
 * BeginFile puts the file's own object at the bottom, so it must come before the other calls that
 * report facts. Most lines go out at once; two things wait: a list's heading until its first
 * element, and a table row until EndObject, when its cells are known.
 */
#include "TextReport.h"

#include <utility>

#include "SafeText.h"

// A value's own text form wins and is printed as it stands, while string bytes go through
// TerminalText. That doubles each backslash from the file, so the single one before "...[5000
// bytes]" can only be the mark of a cut.
std::string TextReport::Scalar(const Value& value)
{
    if (value.hasText)
        return value.text;
    switch (value.kind) {
    case Value::Kind::Bool: return value.integer != 0 ? "yes" : "no";
    case Value::Kind::Integer: return value.Decimal();
    case Value::Kind::String:
        return TerminalText(value.string) +
               (value.cut() ? "\\...[" + std::to_string(value.length) + " bytes]" : std::string());
    case Value::Kind::Null: break;
    }
    return "-";
}

void TextReport::BeginFile(const std::string& name)
{
    if (m_files++ > 0)
        m_out.Write("\n");
    m_levels.clear();
    m_levels.push_back(Level{Type::Object, 0, "", "", 0, true, {}, {}});
    Field("file", Value::String(name), Show::Both, "");
}

void TextReport::EndFile()
{
    // Closes from the innermost level outwards, down to the file's object, so a list still empty
    // gets its "none" line.
    while (!m_levels.empty()) {
        if (m_levels.back().type == Type::Object)
            EndObject();
        else
            EndList();
    }
}

void TextReport::Error(const std::string&, const std::string&, bool, uint64_t, bool, uint64_t)
{
    // The file's object stays on the stack for EndFile to close. A row still open is written with
    // the cells it has so far.
    while (m_levels.size() > 1) {
        if (m_levels.back().type == Type::Object || m_levels.back().type == Type::Row)
            EndObject();
        else
            EndList();
    }
}

void TextReport::Field(const std::string& key, const Value& value, Show show, const std::string& label)
{
    if (show == Show::JsonOnly)
        return;
    Level& level = m_levels.back();
    const std::string& name = label.empty() ? key : label;
    // A row only stores the value under the column with the same label. A field that matches no
    // column is dropped, and a column without a field stays empty.
    if (level.type == Type::Row) {
        for (size_t c = 0; c < level.columns.size(); ++c)
            if (level.columns[c].label == name)
                level.cells[c] = Scalar(value);
        return;
    }
    m_out.Write(Pad(level.indent) + name + ": " + Scalar(value) + "\n");
}

void TextReport::Element(const Value& value)
{
    Level& list = m_levels.back();
    // Must precede the element's own line, since the heading may not be out yet.
    Head(list);
    m_out.Write(Pad(list.indent + 2) + "[" + std::to_string(list.count++) + "] " + Scalar(value) + "\n");
}

void TextReport::BeginObject(const std::string& key, const std::string& label)
{
    Level& parent = m_levels.back();
    switch (parent.type) {
    case Type::Object:
        m_out.Write(Pad(parent.indent) + (label.empty() ? key : label) + ":\n");
        m_levels.push_back(Level{Type::Object, parent.indent + 2, "", "", 0, true, {}, {}});
        return;
    case Type::List: {
        Head(parent);
        // With a list at column 0 and the item label "block", this prints "block 0:" at column 2,
        // and the object's fields follow at column 4.
        m_out.Write(Pad(parent.indent + 2) + parent.itemLabel + " " + std::to_string(parent.count++) + ":" +
                    (label.empty() ? "" : " " + label) + "\n");
        m_levels.push_back(Level{Type::Object, parent.indent + 4, "", "", 0, true, {}, {}});
        return;
    }
    case Type::Table: {
        Head(parent);
        ++parent.count;
        Level row{Type::Row, parent.indent + 2, "", "", 0, true, parent.columns, {}};
        // One cell for each column, empty at first, because WriteRow reads a cell for every
        // column.
        row.cells.resize(row.columns.size());
        m_levels.push_back(std::move(row));
        return;
    }
    case Type::Row: break;
    }
    // An object inside a row is outside the table form: shown as an empty heading.
    m_levels.push_back(Level{Type::Object, parent.indent + 2, "", "", 0, true, {}, {}});
}

void TextReport::EndObject()
{
    // Moved out before the pop, which would destroy the cells that WriteRow needs.
    const Level level = std::move(m_levels.back());
    m_levels.pop_back();
    if (level.type == Type::Row)
        WriteRow(level, level.cells);
}

void TextReport::BeginList(const std::string& key, const std::string& label, const std::string& itemLabel)
{
    OpenList(Type::List, key, label, itemLabel, {});
}

void TextReport::BeginTable(const std::string& key, const std::string& label, std::vector<Column> columns)
{
    OpenList(Type::Table, key, label, "", std::move(columns));
}

// Prints nothing for the new list itself; Head or EndList does that later. A list inside a list
// takes its name from the parent's item label and count, such as "block 1", in place of its key
// and label.
void TextReport::OpenList(Type type, const std::string& key, const std::string& label, const std::string& itemLabel,
                          std::vector<Column> columns)
{
    Level& parent = m_levels.back();
    std::string name = label.empty() ? key : label;
    size_t indent = parent.indent;
    if (parent.type == Type::List) {
        Head(parent);
        name = parent.itemLabel + " " + std::to_string(parent.count++);
        indent += 2;
    }
    // `parent` must not be used after this, as growing the stack can move its levels.
    m_levels.push_back(Level{type, indent, name, itemLabel.empty() ? name : itemLabel, 0, false,
                             std::move(columns), {}});
}

void TextReport::EndList()
{
    const Level& list = m_levels.back();
    // No element ever came, so heading and content become one line, such as "chunks: none".
    if (!list.headed)
        m_out.Write(Pad(list.indent) + list.label + ": none\n");
    m_levels.pop_back();
}

// Prints the heading once, however often it is called; for a table, the column labels follow as a
// first row.
void TextReport::Head(Level& list)
{
    if (list.headed)
        return;
    list.headed = true;
    m_out.Write(Pad(list.indent) + list.label + ":\n");
    if (list.type == Type::Table) {
        std::vector<std::string> labels;
        for (const Column& column : list.columns)
            labels.push_back(column.label);
        // A copy, so that the labels line up with the rows two columns in while the table keeps
        // its own indentation.
        Level header = list;
        header.indent += 2;
        WriteRow(header, labels);
    }
}

// Pads by terminal columns, not bytes, so UTF-8 text lines up. In a numeric column of width 8,
// "13" gets six spaces before it. A cell wider than its column is kept whole and pushes the rest
// to the right.
void TextReport::WriteRow(const Level& table, const std::vector<std::string>& cells)
{
    std::string line = Pad(table.indent);
    for (size_t c = 0; c < table.columns.size(); ++c) {
        const std::string& cell = cells[c];
        const size_t width = TerminalWidth(cell);
        const std::string fill(width < table.columns[c].width ? table.columns[c].width - width : 0, ' ');
        if (c > 0)
            line += "  ";
        line += table.columns[c].numeric ? fill + cell : cell + fill;
    }
    // Removes the padding left by empty or short cells at the end of the row.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    m_out.Write(line + "\n");
}
