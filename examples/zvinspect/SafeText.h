// SafeText: bytes from a file or the command line, made safe to print.
//
// Nothing that zvinspect prints can make a terminal do anything but show it:
//  - TerminalText keeps printable ASCII and well-formed UTF-8, and escapes
//      a backslash as \\,
//      C0 controls (U+0000 to U+001F) and DEL as \xNN,
//      every byte that is not part of well-formed UTF-8 as \xNN,
//      C1 controls (U+0080 to U+009F), the bidirectional controls (U+061C,
//      U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the line and
//      paragraph separators (U+2028, U+2029) as \u{XXXX}.
//    A backslash in the output is thus always the start of an escape, and the
//    text stays on its line.
//  - JsonString gives a JSON string literal: quote, backslash and the controls
//    above escaped as JSON escapes (\n, \uXXXX), every byte that is not part of
//    well-formed UTF-8 replaced by U+FFFD, so the result is valid UTF-8 JSON.
#ifndef ZVINSPECT_SAFETEXT_H
#define ZVINSPECT_SAFETEXT_H

#include <string>

std::string TerminalText(const std::string& bytes);
std::string JsonString(const std::string& bytes);
// Columns that TerminalText(bytes) takes on a terminal (one per character).
size_t TerminalWidth(const std::string& text);

#endif
