/*
 * Builds the JSON text by walking the node tree depth first, appending to one string that is
 * passed down. WriteNode puts no indentation before its node, because its caller has already
 * written it; scalars go on to WriteScalar, and keys and string values pass through Quote. Nothing
 * is kept between calls.
 */
#include "JsonWriter.h"

#include <cinttypes>
#include <cstdio>

#include "Utf8.h"

std::string JsonWriter::Write(const ReportNode& node)
{
    std::string out;
    WriteNode(node, 0, out);
    return out;
}

std::string JsonWriter::Quote(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t length = Utf8SequenceLength(text, i);
            // A bad byte gives one replacement and the scan resumes at the very next byte, so a
            // valid sequence after it survives.
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

bool JsonWriter::IsFlatObject(const ReportNode& node)
{
    if (node.kind() != ReportNode::Kind::Object)
        return false;
    for (const ReportNode::Member& member : node.members())
        if (!member.value.isScalar())
            return false;
    return true;
}

void JsonWriter::WriteScalar(const ReportNode& node, std::string& out)
{
    switch (node.kind()) {
    case ReportNode::Kind::Null: out += "null"; break;
    case ReportNode::Kind::Bool: out += node.boolValue() ? "true" : "false"; break;
    case ReportNode::Kind::Integer: {
        // 2^64 - 1 has 20 digits, so 24 bytes hold any value and its terminator.
        char digits[24];
        std::snprintf(digits, sizeof digits, "%" PRIu64, node.integerValue());
        out += digits;
        break;
    }
    case ReportNode::Kind::String: out += Quote(node.stringValue()); break;
    default: break;
    }
}

void JsonWriter::WriteNode(const ReportNode& node, int depth, std::string& out)
{
    const std::string inner(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<size_t>(depth) * 2, ' ');
    if (node.isScalar()) {
        WriteScalar(node, out);
        return;
    }
    if (node.kind() == ReportNode::Kind::Array) {
        if (node.elements().empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (size_t i = 0; i < node.elements().size(); ++i) {
            out += inner;
            WriteNode(node.elements()[i], depth + 1, out);
            out += i + 1 < node.elements().size() ? ",\n" : "\n";
        }
        out += outer + "]";
        return;
    }
    // The root is spread over lines even when all its members are scalars.
    const bool flat = depth > 0 && IsFlatObject(node);
    bool first = true;
    out += "{";
    for (const ReportNode::Member& member : node.members()) {
        if (member.show == ReportNode::Show::TextOnly)
            continue;
        // An index cannot decide the comma as it does for arrays, since skipped members leave
        // gaps; first tells whether a member has been printed yet.
        out += first ? "" : ",";
        out += flat ? (first ? "" : " ") : "\n" + inner;
        first = false;
        out += Quote(member.key) + ": ";
        WriteNode(member.value, depth + 1, out);
    }
    // With no member printed the object stays {}, and a flat one closes on the line it began.
    if (!first && !flat)
        out += "\n" + outer;
    out += "}";
}
