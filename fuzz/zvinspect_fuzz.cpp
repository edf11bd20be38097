// Runs zvinspect's parsers (ELF, FLAC, WebAssembly) over arbitrary files and
// checks what they report: a file without a known magic is "not recognised", a
// file with one is never called unrecognised, a malformed one names an offset,
// and a report renders as JSON whose brackets balance and as text. The sanitizers catch any read outside a
// buffer; the file stream cannot read outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <zvstream.h>

#include "InspectError.h"
#include "Inspector.h"
#include "JsonWriter.h"
#include "TextWriter.h"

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

    const bool known = startsWith(data, size, "\x7f" "ELF", 4) || startsWith(data, size, "\0asm", 4) ||
                       startsWith(data, size, "fLaC", 4) || startsWith(data, size, "ID3", 3);
    try {
        const ReportNode report = Inspector::Inspect(g_path, "input");
        if (!known)
            fail("a file without a known magic was inspected");
        const std::string json = JsonWriter::Write(report);
        if (json.empty() || json.front() != '{' || json.back() != '}' || !balancedJson(json))
            fail("report is not well-formed JSON");
        if (TextWriter::Write(report).empty())
            fail("empty text report");
    } catch (const InspectError& error) {
        switch (error.kind()) {
        case InspectError::Kind::NotRecognised:
            if (startsWith(data, size, "\x7f" "ELF", 4) || startsWith(data, size, "\0asm", 4) ||
                startsWith(data, size, "fLaC", 4))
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
    } catch (const std::bad_alloc&) {
        // Reported by zvinspect as out of memory; the input may claim huge counts.
    }
    return 0;
}
