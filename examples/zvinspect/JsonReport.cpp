/*
 * Turns report calls into JSON text with a stack of open containers, writing each piece as soon as
 * its layout is settled. Open pushes a level, StartItem writes the separator, indent and key in
 * front of an item, and Close pops the level and writes its bracket. A flat object collects its
 * members in its level until Close joins them or StartItem has Unflatten write them out. Field and
 * Close act on the innermost level, so one must be open.
 */
#include "JsonReport.h"


#include "SafeText.h"

std::string JsonReport::Scalar(const Value& value)
{
    switch (value.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return value.integer != 0 ? "true" : "false";
    case Value::Kind::Integer: return value.Decimal();
    case Value::Kind::String: return JsonString(value.string);
    }
    return "null";
}

void JsonReport::BeginDocument(size_t files)
{
    // No files at all still give a valid document, the empty array.
    if (files != 1)
        Open("", false, false);
}

void JsonReport::EndDocument()
{
    while (!m_levels.empty())
        Close();
    m_out.Write("\n");
}

void JsonReport::BeginFile(const std::string& name)
{
    // The depth outside the file's object: 0 for a lone file, 1 within the array. EndFile closes
    // down to it.
    m_fileLevel = m_levels.size();
    Open("", true, false);
    Field("file", Value::String(name), Show::Both, "");
}

void JsonReport::EndFile()
{
    while (m_levels.size() > m_fileLevel)
        Close();
}

void JsonReport::Error(const std::string& kind, const std::string& message, bool hasOffset, uint64_t offset,
                       bool hasDecompressed, uint64_t decompressed)
{
    // Stops one level above m_fileLevel, so that "error" becomes a member of the file's object and
    // not of the row or list where the fault arose.
    while (m_levels.size() > m_fileLevel + 1)
        Close();
    BeginObject("error", "");
    Field("kind", Value::String(kind), Show::Both, "");
    Field("message", Value::String(message), Show::Both, "");
    Field("offset", hasOffset ? Value::Integer(offset) : Value::Null(), Show::Both, "");
    if (hasDecompressed)
        Field("decompressed", Value::Integer(decompressed), Show::Both, "");
    EndObject();
}

void JsonReport::Field(const std::string& key, const Value& value, Show show, const std::string&)
{
    if (show == Show::TextOnly)
        return;
    std::string text = Scalar(value);
    std::string length;
    if (value.cut())
        length = JsonString(key + "_length") + ": " + Scalar(Value::Integer(value.length));
    Level& level = m_levels.back();
    if (level.flat) {
        level.pending.push_back(JsonString(key) + ": " + text);
        if (!length.empty())
            level.pending.push_back(length);
        return;
    }
    StartItem(key);
    m_out.Write(text);
    if (!length.empty()) {
        // The empty key makes StartItem write only separator and indent, as length already holds
        // its own key.
        StartItem("");
        m_out.Write(length);
    }
}

void JsonReport::Element(const Value& value)
{
    StartItem("");
    m_out.Write(Scalar(value));
}

void JsonReport::BeginObject(const std::string& key, const std::string&)
{
    Open(key, true, true);
}

void JsonReport::EndObject()
{
    Close();
}

void JsonReport::BeginList(const std::string& key, const std::string&, const std::string&)
{
    Open(key, false, false);
}

void JsonReport::BeginTable(const std::string& key, const std::string&, std::vector<Column>)
{
    Open(key, false, false);
}

void JsonReport::EndList()
{
    Close();
}

void JsonReport::Open(const std::string& key, bool object, bool mayBeFlat)
{
    // Must come before the push: the separator and key belong to the parent, which also has to
    // give up its one-line form here.
    StartItem(key);
    m_out.Write(object ? "{" : "[");
    m_levels.push_back(Level{object, object && mayBeFlat && !m_levels.empty(), 0, {}});
}

void JsonReport::Close()
{
    Level& level = m_levels.back();
    std::string text;
    if (level.flat) {
        for (size_t i = 0; i < level.pending.size(); ++i)
            text += (i == 0 ? "" : ", ") + level.pending[i];
    } else if (level.count > 0) {
        // The bracket lines up with the parent's items; an empty container skips this and closes
        // as {} or [].
        text = "\n" + Indent(m_levels.size() - 1);
    }
    text += level.object ? "}" : "]";
    m_levels.pop_back();
    m_out.Write(text);
}

void JsonReport::Unflatten(Level& level)
{
    level.flat = false;
    std::string text;
    // Counting the members here gives the item that follows a comma instead of a second start.
    for (const std::string& member : level.pending)
        text += (level.count++ == 0 ? "\n" : ",\n") + Indent(m_levels.size()) + member;
    level.pending.clear();
    m_out.Write(text);
}

void JsonReport::StartItem(const std::string& key)
{
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    if (level.flat)
        Unflatten(level);
    std::string text = (level.count++ == 0 ? "\n" : ",\n") + Indent(m_levels.size());
    if (level.object && !key.empty())
        text += JsonString(key) + ": ";
    m_out.Write(text);
}
