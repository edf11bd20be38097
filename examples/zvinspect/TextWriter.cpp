/*
 * Turns a finished ReportNode tree into text, collected in one string that is passed down by
 * reference. WriteObject and WriteArray call each other to follow the nesting, adding to the
 * indent as they go down. An array whose elements are all flat objects goes to WriteTable, which
 * needs the complete tree because it measures every cell before it prints the first row. Scalars
 * take their text from ScalarText wherever they stand, so a value reads the same in a field, a
 * list or a table.
 */
#include "TextWriter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "Utf8.h"

std::string TextWriter::Write(const ReportNode& object)
{
    std::string out;
    WriteObject(object, 0, out);
    return out;
}

// Keeps printable ASCII and the sequences that Utf8SequenceLength accepts, and writes other bytes
// as \x and two hex digits: a line feed becomes \x0a.
std::string TextWriter::Escape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = 1;
        bool keep = c >= 0x20 && c < 0x7F;
        if (c >= 0x80) {
            length = Utf8SequenceLength(text, i);
            keep = length != 0;
            // A length of 0 marks a byte that starts no valid sequence; raising it to 1 escapes
            // that byte alone and keeps the loop moving.
            length = std::max<size_t>(length, 1);
        }
        if (keep) {
            out.append(text, i, length);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
        i += length;
    }
    return out;
}

// Columns taken on a terminal: one per character, counting a UTF-8 sequence once.
size_t TextWriter::DisplayWidth(const std::string& text)
{
    size_t width = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    return width;
}

std::string TextWriter::ScalarText(const ReportNode& node)
{
    if (node.hasText())
        return node.text();
    switch (node.kind()) {
    case ReportNode::Kind::Bool: return node.boolValue() ? "yes" : "no";
    case ReportNode::Kind::Integer: {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRIu64, node.integerValue());
        return digits;
    }
    case ReportNode::Kind::String: return Escape(node.stringValue());
    default: return "-";
    }
}

// Visibility is not looked at: a nested object or array that is JsonOnly also rules out the table
// form. An empty array would pass, but WriteArray returns before asking.
bool TextWriter::IsTable(const ReportNode& array)
{
    for (const ReportNode& element : array.elements()) {
        if (element.kind() != ReportNode::Kind::Object)
            return false;
        for (const ReportNode::Member& member : element.members())
            if (!member.value.isScalar())
                return false;
    }
    return true;
}

void TextWriter::WriteObject(const ReportNode& object, size_t indent, std::string& out)
{
    const std::string pad(indent, ' ');
    for (const ReportNode::Member& member : object.members()) {
        if (member.show == ReportNode::Show::JsonOnly)
            continue;
        if (member.value.isScalar()) {
            out += pad + member.label + ": " + ScalarText(member.value) + "\n";
        } else if (member.value.kind() == ReportNode::Kind::Object) {
            out += pad + member.label + ":\n";
            WriteObject(member.value, indent + 2, out);
        } else {
            WriteArray(member.label, member.value, indent, out);
        }
    }
}

void TextWriter::WriteArray(const std::string& label, const ReportNode& array, size_t indent,
                            std::string& out)
{
    const std::string pad(indent, ' ');
    const std::vector<ReportNode>& elements = array.elements();
    // The count is part of the heading, so an empty array prints as "label (0)" with no colon and
    // nothing below it.
    out += pad + label + " (" + std::to_string(elements.size()) + ")" + (elements.empty() ? "\n" : ":\n");
    if (elements.empty())
        return;
    if (IsTable(array)) {
        WriteTable(array, indent + 2, out);
        return;
    }
    const std::string itemLabel = array.itemLabel().empty() ? label : array.itemLabel();
    for (size_t i = 0; i < elements.size(); ++i) {
        const ReportNode& element = elements[i];
        if (element.isScalar()) {
            out += pad + "  [" + std::to_string(i) + "] " + ScalarText(element) + "\n";
        } else if (element.kind() == ReportNode::Kind::Object) {
            out += pad + "  " + itemLabel + " " + std::to_string(i) + ":\n";
            WriteObject(element, indent + 4, out);
        } else {
            // The element's name and index become the label of the inner array: with the item
            // label "block", a second element holding 3 values is headed "block 1 (3):".
            WriteArray(itemLabel + " " + std::to_string(i), element, indent + 2, out);
        }
    }
}

void TextWriter::WriteTable(const ReportNode& array, size_t indent, std::string& out)
{
    // Columns: every visible member label, in the order first met.
    struct Column {
        std::string label;
        bool numeric;
        size_t width;
    };
    std::vector<Column> columns;
    // Finds the column with this label or adds it at the end. The label's own width is the
    // starting width, so the header always fits.
    const auto columnOf = [&](const std::string& label) -> size_t {
        for (size_t c = 0; c < columns.size(); ++c)
            if (columns[c].label == label)
                return c;
        columns.push_back(Column{label, true, DisplayWidth(label)});
        return columns.size() - 1;
    };
    std::vector<std::vector<std::string>> cells;
    for (const ReportNode& element : array.elements()) {
        std::vector<std::string> row(columns.size());
        for (const ReportNode::Member& member : element.members()) {
            if (member.show == ReportNode::Show::JsonOnly)
                continue;
            const size_t c = columnOf(member.label);
            // columnOf may just have added a column, so the row has to grow before row[c] is
            // written.
            row.resize(columns.size());
            row[c] = ScalarText(member.value);
            // One visible cell of another kind makes the whole column left-aligned. Hexadecimal
            // values still count as numbers, since their kind is Integer; an object that lacks the
            // member changes nothing.
            columns[c].numeric = columns[c].numeric && member.value.kind() == ReportNode::Kind::Integer;
            columns[c].width = std::max(columns[c].width, DisplayWidth(row[c]));
        }
        cells.push_back(row);
    }
    const auto writeRow = [&](const std::vector<std::string>& row) {
        std::string line(indent, ' ');
        for (size_t c = 0; c < columns.size(); ++c) {
            // Rows stored before a later element added a column are shorter than `columns`; their
            // missing cells print as blanks.
            const std::string cell = c < row.size() ? row[c] : "";
            // Cannot wrap below zero: the column width is the maximum over its label and all its
            // cells. For widths 4, 2 and 7 it is 7, and the cell of 2 gets 5 spaces.
            const std::string fill(columns[c].width - DisplayWidth(cell), ' ');
            if (c > 0)
                line += "  ";
            line += columns[c].numeric ? fill + cell : cell + fill;
        }
        // Removes the padding of a left-aligned last column and the gaps left by blank cells at
        // the end of the row.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
    };
    std::vector<std::string> header;
    for (const Column& column : columns)
        header.push_back(column.label);
    writeRow(header);
    for (const std::vector<std::string>& row : cells)
        writeRow(row);
}
