// Utf8SequenceLength: how the printers tell text they may pass on from bytes they
// must escape. Strings in the files (section names, tags, custom section names)
// are raw bytes; only well-formed UTF-8 is copied to the output as it is.
#ifndef ZVINSPECT_UTF8_H
#define ZVINSPECT_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence that starts at
// text[at], or 0 when the bytes there are not one (overlong forms, surrogates
// and values above U+10FFFF are not well formed). Reads no byte past the string.
inline size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// The code point of the well-formed sequence of `length` bytes at text[at].
inline uint32_t Utf8CodePoint(const std::string& text, size_t at, size_t length)
{
    static const unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = static_cast<unsigned char>(text[at]) & kLeadMask[length];
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

#endif
