// Runs zvinspect's parsers (ELF, FLAC with its audio frames, WebAssembly, PNG,
// MIDI, MP4 with its H.264 parameter sets) over arbitrary files and
// checks what they report: a file without a known magic is "not recognised", a
// file with one is never called unrecognised, a malformed one names an offset,
// and the report, written as the file is parsed, is one JSON document whose
// brackets balance (a failed file's too) and a text report. The sanitizers catch
// any read outside a buffer; the file stream cannot read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <zvstream.h>

#include "ElfInspector.h"
#include "InspectError.h"
#include "Inspector.h"
#include "MidiInspector.h"
#include "Mp4Inspector.h"
#include "PngInspector.h"
#include "WasmInspector.h"
#include "JsonReport.h"
#include "Output.h"
#include "TextReport.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "zvinspect fuzz: %s\n", what);
    std::abort();
}

bool startsWith(const uint8_t* data, size_t size, const char* magic, size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

// Brackets and braces balance outside string literals, which all end.
bool balancedJson(const std::string& text)
{
    std::string open;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            open.push_back(c);
        else if (c == '}' || c == ']') {
            if (open.empty() || open.back() != (c == '}' ? '{' : '['))
                return false;
            open.pop_back();
        }
    }
    return !inString && open.empty();
}

// The input as a file, through an anonymous memory file reached by its path.
int g_file = -1;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_file < 0) {
        g_file = memfd_create("zvinspect-fuzz", 0);
        if (g_file < 0)
            fail("memfd_create");
        g_path = "/proc/self/fd/" + std::to_string(g_file);
        ZVobject::CreateLock();
    }
    if (ftruncate(g_file, 0) != 0 || (size > 0 && pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)))
        fail("writing the input");

    // A magic the driver always hands to a parser; an ID3 tag may or may not
    // lead to a FLAC marker.
    const uint64_t headLength = size < 8 ? size : 8;
    const bool magic = ElfInspector::Matches(data, headLength) || WasmInspector::Matches(data, headLength) ||
                       PngInspector::Matches(data, headLength) || MidiInspector::Matches(data, headLength) ||
                       Mp4Inspector::Matches(data, headLength) || startsWith(data, size, "fLaC", 4);
    const bool known = magic || startsWith(data, size, "ID3", 3);
    StringOutput json;
    JsonReport report(json);
    report.BeginDocument(1);
    report.BeginFile("input");
    try {
        Inspector::Inspect(g_path, report);
        if (!known)
            fail("a file without a known magic was inspected");
    } catch (const InspectError& error) {
        switch (error.kind()) {
        case InspectError::Kind::NotRecognised:
            if (magic)
                fail("a known magic was not recognised");
            break;
        case InspectError::Kind::Malformed:
            if (!known)
                fail("a file without a known magic was called malformed");
            // It names the offset at fault: a field, or where a range that the file
            // does not hold would start.
            if (!error.hasOffset())
                fail("a malformed file without an offset");
            break;
        case InspectError::Kind::ReadFailed:
            fail("reading a readable file failed");
        }
        report.Error("kind", error.what(), error.hasOffset(), error.offset(), error.hasDecompressed(),
                     error.decompressed());
    } catch (const std::bad_alloc&) {
        // Reported by zvinspect as out of memory; the input may claim huge counts.
        report.Error("read_failed", "out of memory", false, 0, false, 0);
    }
    report.EndFile();
    report.EndDocument();
    const std::string& document = json.text();
    if (document.size() < 3 || document.front() != '{' || document.compare(document.size() - 2, 2, "}\n") != 0 ||
        !balancedJson(document))
        fail("report is not one well-formed JSON document");

    // The text report of the same file, with the error path's closing of open
    // containers.
    StringOutput text;
    TextReport textReport(text);
    textReport.BeginDocument(1);
    textReport.BeginFile("input");
    try {
        Inspector::Inspect(g_path, textReport);
    } catch (const InspectError& error) {
        textReport.Error("kind", error.what(), error.hasOffset(), error.offset(), error.hasDecompressed(),
                         error.decompressed());
    } catch (const std::bad_alloc&) {
    }
    textReport.EndFile();
    if (text.text().compare(0, 12, "file: input\n") != 0)
        fail("text report does not start with the file");
    return 0;
}
