// ReportNode: the structure that an inspection produces, printed as text or JSON.
//
// A node is a scalar (null, boolean, unsigned integer, string), an object (named
// members in the order they were added) or an array. Both printers walk the same
// tree, so the text and the JSON output always carry the same facts:
//  - JSON prints every member whose visibility is not TextOnly, numbers in
//    decimal, under the member's key.
//  - Text prints every member whose visibility is not JsonOnly, under its label
//    (the key when no label was given), and a scalar by its text form: the one
//    given at construction (hexadecimal for offsets, a name for a null type) or
//    else the natural one.
// Strings hold raw bytes from the file; the printers escape them.
#ifndef ZVINSPECT_REPORTNODE_H
#define ZVINSPECT_REPORTNODE_H

#include <cstdint>
#include <string>
#include <vector>

class ReportNode {
public:
    enum class Kind { Null, Bool, Integer, String, Object, Array };
    enum class Show { Both, JsonOnly, TextOnly };

    struct Member;

    static ReportNode Null(const std::string& text = "-");
    static ReportNode Bool(bool value);
    static ReportNode Integer(uint64_t value);
    // An integer shown in text as 0x followed by at least `digits` hex digits.
    static ReportNode Hex(uint64_t value, int digits);
    // An integer with its own text form (for instance "44100 Hz").
    static ReportNode IntegerWithText(uint64_t value, const std::string& text);
    static ReportNode String(const std::string& value);
    static ReportNode Object();
    // An array; `itemLabel` names its elements in text when they are not shown
    // as a table ("block" gives "block 0:", "block 1:", ...).
    static ReportNode Array(const std::string& itemLabel = "");

    // Object: appends a member and returns the value stored, for filling it in.
    ReportNode& Add(const std::string& key, ReportNode value, Show show = Show::Both,
                    const std::string& label = "");
    // Array: appends an element and returns it.
    ReportNode& Append(ReportNode value);

    Kind kind() const { return m_kind; }
    bool boolValue() const { return m_integer != 0; }
    uint64_t integerValue() const { return m_integer; }
    const std::string& stringValue() const { return m_string; }
    bool hasText() const { return m_hasText; }
    const std::string& text() const { return m_text; }
    const std::string& itemLabel() const { return m_itemLabel; }
    const std::vector<Member>& members() const { return m_members; }
    const std::vector<ReportNode>& elements() const { return m_elements; }
    bool isScalar() const { return m_kind != Kind::Object && m_kind != Kind::Array; }
    // The member with this key, or null.
    const ReportNode* find(const std::string& key) const;

private:
    explicit ReportNode(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    uint64_t m_integer = 0;
    std::string m_string;
    bool m_hasText = false;
    std::string m_text;
    std::string m_itemLabel;
    std::vector<Member> m_members;
    std::vector<ReportNode> m_elements;
};

struct ReportNode::Member {
    std::string key;
    std::string label;
    Show show;
    ReportNode value;
};

#endif
