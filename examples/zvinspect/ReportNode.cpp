/*
 * Builds the tree of values behind a report: the static makers set a node's kind and the fields
 * that kind uses, then Add and Append move nodes, filled or still empty, into a parent.
 */
#include "ReportNode.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

ReportNode ReportNode::Null(const std::string& text)
{
    ReportNode node(Kind::Null);
    node.m_hasText = true;
    node.m_text = text;
    return node;
}

ReportNode ReportNode::Bool(bool value)
{
    ReportNode node(Kind::Bool);
    node.m_integer = value ? 1 : 0;
    return node;
}

ReportNode ReportNode::Integer(uint64_t value)
{
    ReportNode node(Kind::Integer);
    node.m_integer = value;
    return node;
}

ReportNode ReportNode::Hex(uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
    return IntegerWithText(value, text);
}

ReportNode ReportNode::IntegerWithText(uint64_t value, const std::string& text)
{
    ReportNode node(Kind::Integer);
    node.m_integer = value;
    node.m_hasText = true;
    node.m_text = text;
    return node;
}

ReportNode ReportNode::String(const std::string& value)
{
    ReportNode node(Kind::String);
    node.m_string = value;
    return node;
}

ReportNode ReportNode::Object()
{
    return ReportNode(Kind::Object);
}

ReportNode ReportNode::Array(const std::string& itemLabel)
{
    ReportNode node(Kind::Array);
    node.m_itemLabel = itemLabel;
    return node;
}

// The returned reference points into m_members, so a later Add on the same node may reallocate the
// vector and leave it dangling: fill a child in before adding its sibling.
ReportNode& ReportNode::Add(const std::string& key, ReportNode value, Show show, const std::string& label)
{
    m_members.push_back(Member{key, label.empty() ? key : label, show, std::move(value)});
    return m_members.back().value;
}

ReportNode& ReportNode::Append(ReportNode value)
{
    m_elements.push_back(std::move(value));
    return m_elements.back();
}

// A linear search in the order of adding; Add does not check for duplicates, so with a repeated
// key the first member wins.
const ReportNode* ReportNode::find(const std::string& key) const
{
    for (const Member& member : m_members)
        if (member.key == key)
            return &member.value;
    return nullptr;
}
