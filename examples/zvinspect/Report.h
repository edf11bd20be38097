// Report: the facts of an inspection, written out as the parsers find them.
//
// A parser never holds a report: it calls Field, Begin... and End... in the
// order of the file, and the writer (TextReport or JsonReport) prints each fact
// at once, keeping no more than the containers still open and the fields of the
// innermost object. So memory does not grow with the file, and the output grows
// with what the file holds.
//
// Containers: an object holds named fields and containers; a list holds
// elements (scalars given with Element, objects, lists); a table is a list whose
// elements are objects of scalar fields, printed as text with one row each.
// Visibility: a JsonOnly field is left out of the text (a raw number beside its
// name), a TextOnly one out of the JSON.
//
// Strings come from the file as raw bytes; the writers make them safe to print
// (SafeText.h). A string longer than Value::kShownBytes is cut: its first
// kShownBytes bytes are shown and its whole length is told, in text as
// "<first bytes>\...[N bytes]", in JSON as the member "<key>_length": N after it.
// Indentation stops growing at Report::kMaxIndent columns.
#ifndef ZVINSPECT_REPORT_H
#define ZVINSPECT_REPORT_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One scalar of a report.
struct Value {
    enum class Kind { Null, Bool, Integer, String };
    static constexpr uint64_t kShownBytes = 1024;

    Kind kind = Kind::Null;
    uint64_t integer = 0;
    std::string string;      // String: the bytes shown (at most kShownBytes)
    uint64_t length = 0;     // String: the whole length (above string.size() when cut)
    std::string text;        // the text form, when hasText
    bool hasText = false;
    bool negative = false;   // Integer: `integer` holds a negative int64_t

    static Value Null(const std::string& text = "-") { return WithText(Value(), text); }
    static Value Bool(bool value)
    {
        Value v;
        v.kind = Kind::Bool;
        v.integer = value ? 1 : 0;
        return v;
    }
    static Value Integer(uint64_t value)
    {
        Value v;
        v.kind = Kind::Integer;
        v.integer = value;
        return v;
    }
    static Value Signed(int64_t value)
    {
        Value v = Integer(static_cast<uint64_t>(value));
        v.negative = value < 0;
        return v;
    }
    // An integer with its own text form (for instance "44100 Hz").
    static Value IntegerWithText(uint64_t value, const std::string& text)
    {
        return WithText(Integer(value), text);
    }
    // An integer shown in text as 0x and at least `digits` hex digits.
    static Value Hex(uint64_t value, int digits);
    // Bytes of the file; `length` is their whole length when only the first
    // bytes were read (a string cut at kShownBytes).
    static Value String(const std::string& bytes, uint64_t length);
    static Value String(const std::string& bytes) { return String(bytes, bytes.size()); }
    bool cut() const { return kind == Kind::String && length > string.size(); }
    // An Integer's decimal digits, with its sign when negative.
    std::string Decimal() const
    {
        char digits[24];
        if (negative)
            std::snprintf(digits, sizeof digits, "%" PRId64, static_cast<int64_t>(integer));
        else
            std::snprintf(digits, sizeof digits, "%" PRIu64, integer);
        return digits;
    }

private:
    static Value WithText(Value v, const std::string& text)
    {
        v.text = text;
        v.hasText = true;
        return v;
    }
};

class Report {
public:
    enum class Show { Both, JsonOnly, TextOnly };
    // The widest indentation either writer prints, in columns: deeper levels
    // stay at it, so that deep nesting (32 levels of MP4 boxes) cannot multiply
    // the bytes of every line below it. Real files stay well inside it.
    static constexpr size_t kMaxIndent = 64;
    // A column of a text table: its label, the width its cells are padded to,
    // and whether they are right-aligned (numbers).
    struct Column {
        std::string label;
        size_t width;
        bool numeric;
    };

    virtual ~Report() = default;

    // The whole output: `files` reports follow (JSON makes an array of several).
    virtual void BeginDocument(size_t files) = 0;
    virtual void EndDocument() = 0;
    // One file's report; EndFile closes whatever the parser left open.
    virtual void BeginFile(const std::string& name) = 0;
    virtual void EndFile() = 0;
    // Closes the containers the parser left open and adds the error to the file's
    // report (JSON only: text tells errors on standard error alone);
    // `decompressed`, when given, counts the bytes decompressed before the fault.
    virtual void Error(const std::string& kind, const std::string& message, bool hasOffset, uint64_t offset,
                       bool hasDecompressed, uint64_t decompressed) = 0;

    // A scalar field of the current object (`label` names it in text; the key
    // when empty).
    virtual void Field(const std::string& key, const Value& value, Show show = Show::Both,
                       const std::string& label = "") = 0;
    // A scalar element of the current list.
    virtual void Element(const Value& value) = 0;
    // An object: a field of the current object, or (key ignored) an element of
    // the current list or a row of the current table. A list element's `label`
    // follows its heading in text ("box 2: moov at 40, 849 bytes"); it is the
    // parser's own text, printed as it is.
    virtual void BeginObject(const std::string& key = "", const std::string& label = "") = 0;
    virtual void EndObject() = 0;
    // A list; `itemLabel` heads its object elements in text ("block" gives
    // "block 0:", "block 1:"...).
    virtual void BeginList(const std::string& key, const std::string& label = "",
                           const std::string& itemLabel = "") = 0;
    virtual void BeginTable(const std::string& key, const std::string& label, std::vector<Column> columns) = 0;
    // Ends a list or a table.
    virtual void EndList() = 0;
};

inline Value Value::Hex(uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
    return IntegerWithText(value, text);
}

inline Value Value::String(const std::string& bytes, uint64_t length)
{
    Value v;
    v.kind = Kind::String;
    size_t shown = bytes.size() < kShownBytes ? bytes.size() : kShownBytes;
    // A cut falls between characters: back over UTF-8 continuation bytes (at most 3).
    for (size_t back = 0; shown < bytes.size() && back < 3 && shown > 0 &&
                          (static_cast<unsigned char>(bytes[shown]) & 0xC0) == 0x80;
         ++back)
        --shown;
    v.string = bytes.substr(0, shown);
    v.length = length > v.string.size() ? length : v.string.size();
    return v;
}

#endif
