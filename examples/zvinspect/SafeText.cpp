#include "SafeText.h"

#include <cstdint>
#include <cstdio>

#include "Utf8.h"

namespace {

// Code points that are well-formed UTF-8 but change how a terminal lays out or
// orders text: C1 controls, bidirectional controls, line and paragraph separators.
bool IsLayoutControl(uint32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string Format(const char* format, uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
    return text;
}

// Calls `keep(i, length)` for each well-formed character that may be shown as it
// is, `escapeByte(c)` for each byte that is a control or not UTF-8, and
// `escapeCode(code)` for each layout control.
template <typename Keep, typename EscapeByte, typename EscapeCode>
void Classify(const std::string& bytes, Keep keep, EscapeByte escapeByte, EscapeCode escapeCode)
{
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                escapeByte(c);
            else
                keep(i, 1);
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            escapeByte(c);
            ++i;
            continue;
        }
        const uint32_t code = Utf8CodePoint(bytes, i, length);
        if (IsLayoutControl(code))
            escapeCode(code);
        else
            keep(i, length);
        i += length;
    }
}

}  // namespace

std::string TerminalText(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    Classify(
        bytes,
        [&](size_t at, size_t length) {
            if (bytes[at] == '\\')
                out += "\\\\";
            else
                out.append(bytes, at, length);
        },
        [&](unsigned char c) { out += Format("\\x%02x", c); },
        [&](uint32_t code) { out += Format("\\u{%04x}", code); });
    return out;
}

std::string JsonString(const std::string& bytes)
{
    std::string out = "\"";
    out.reserve(bytes.size() + 2);
    Classify(
        bytes,
        [&](size_t at, size_t length) {
            const char c = bytes[at];
            if (c == '"' || c == '\\')
                out += '\\';
            out.append(bytes, at, length);
        },
        [&](unsigned char c) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c < 0x80 ? Format("\\u%04x", c) : "\\ufffd";
            }
        },
        [&](uint32_t code) { out += Format("\\u%04x", code); });
    out += '"';
    return out;
}

size_t TerminalWidth(const std::string& text)
{
    size_t width = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    return width;
}
