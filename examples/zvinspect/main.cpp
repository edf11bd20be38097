// zvinspect: prints the structure of ELF, FLAC, WebAssembly, PNG, Standard MIDI,
// MP4 and gzip files, read through zvstream's file and bit streams; the DEFLATE
// data of gzip members and PNG images are decompressed and checked.
//
//   zvinspect [--json] [FILE...]
//
// With no file it inspects its own executable; "-" is standard input. The
// report is written as each file is parsed, so memory stays bounded whatever
// the input. --json prints the same facts as JSON: one object for one file, an
// array of objects for several; a file that fails keeps what was found before
// the fault and ends with "error": {"kind", "message", "offset"} (and
// "decompressed", the bytes decompressed before a fault in compressed data or
// in its checks). Every failure
// is also one line on standard error naming the file and, when one applies,
// the byte offset at fault. Everything printed is escaped for a terminal.
// Exit status: 0 all files inspected; 1 some file malformed, truncated or
// unreadable, or the output could not be written; 2 otherwise, when some file
// is of no format known here; 64 a bad command line.
#include <zvstream.h>

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "InputPath.h"
#include "InspectError.h"
#include "Inspector.h"
#include "JsonReport.h"
#include "Output.h"
#include "SafeText.h"
#include "TextReport.h"

namespace {

constexpr int kExitMalformed = 1;
constexpr int kExitNotRecognised = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: zvinspect [--json] [FILE...]\n"
    "Prints the structure of binary files as they are read: the file header and\n"
    "section table of ELF files, the metadata blocks of FLAC streams, the section\n"
    "list of WebAssembly modules, the chunks of PNG images, the tracks and events\n"
    "of Standard MIDI files, the box tree of MP4 files with the sequence\n"
    "parameter set of each H.264 track, and the members of gzip files; the\n"
    "compressed data of gzip members and PNG images are decompressed and checked.\n"
    "\n"
    "  FILE       a file to inspect; - is standard input (a pipe or a socket is\n"
    "             copied to a temporary file in $TMPDIR first); with none,\n"
    "             zvinspect inspects itself\n"
    "  --json     print the same facts as one JSON document\n"
    "  -h, --help print this help and exit\n"
    "  --         every argument after it is a file name\n"
    "\n"
    "Bytes from the files and the command line are escaped so that a terminal only\n"
    "shows them. Exit status: 0 every file inspected; 1 a file malformed, truncated\n"
    "or unreadable; 2 a file of no format known here; 64 a bad command line.\n"
    "See zvinspect(1).\n";

// The path of this program, for the report of its own executable.
std::string OwnExecutable()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "/proc/self/exe";
    path[length] = '\0';
    return path;
}

const char* KindName(InspectError::Kind kind)
{
    switch (kind) {
    case InspectError::Kind::Malformed: return "malformed";
    case InspectError::Kind::ReadFailed: return "read_failed";
    case InspectError::Kind::NotRecognised: return "not_recognised";
    }
    return "read_failed";
}

// The error's line on standard error, every byte of the name and message escaped.
std::string ErrorLine(const std::string& file, const InspectError& error)
{
    std::string line = "zvinspect: " + TerminalText(file) + ": ";
    if (error.hasOffset()) {
        char where[64];
        std::snprintf(where, sizeof where, "offset 0x%" PRIx64 " (%" PRIu64 "): ", error.offset(), error.offset());
        line += error.kind() == InspectError::Kind::Malformed ? "malformed at " : "read error at ";
        line += where;
    }
    line += TerminalText(error.what());
    if (error.hasDecompressed())
        line += " (after " + std::to_string(error.decompressed()) + " decompressed bytes)";
    return line + "\n";
}

// Inspects one file into `report`; returns its exit status.
int InspectOne(const std::string& path, const std::string& shownName, Report& report)
{
    report.BeginFile(shownName);
    int status = 0;
    try {
        try {
            const InputPath input(path);
            Inspector::Inspect(input.path(), report);
        } catch (const std::bad_alloc&) {
            throw InspectError(InspectError::Kind::ReadFailed, "out of memory", 0, false);
        }
    } catch (const InspectError& error) {
        std::fputs(ErrorLine(shownName, error).c_str(), stderr);
        report.Error(KindName(error.kind()), error.what(), error.hasOffset(), error.offset(), error.hasDecompressed(),
                     error.decompressed());
        status = error.kind() == InspectError::Kind::NotRecognised ? kExitNotRecognised : kExitMalformed;
    }
    report.EndFile();
    return status;
}

int Run(int argc, char** argv)
{
    bool json = false;
    std::vector<std::string> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--json") {
            json = true;
        } else if (options && (argument == "--help" || argument == "-h")) {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? 0 : kExitMalformed;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "zvinspect: unknown option %s\n%s", TerminalText(argument).c_str(), kUsage);
            return kExitUsage;
        } else {
            files.push_back(argument);
        }
    }

    FileOutput out(stdout);
    std::unique_ptr<Report> report;
    if (json)
        report.reset(new JsonReport(out));
    else
        report.reset(new TextReport(out));
    int status = 0;
    const auto merge = [&status](int result) {
        if (result == kExitMalformed || (result == kExitNotRecognised && status == 0))
            status = result;
    };
    try {
        report->BeginDocument(files.empty() ? 1 : files.size());
        if (files.empty())
            merge(InspectOne("/proc/self/exe", OwnExecutable(), *report));
        for (const std::string& file : files)
            merge(InspectOne(file, file == "-" ? "standard input" : file, *report));
        report->EndDocument();
        out.Flush();
    } catch (const OutputError& error) {
        std::fprintf(stderr, "zvinspect: %s\n", error.what());
        return kExitMalformed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() after every object is gone
    int status = kExitMalformed;
    try {
        status = Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zvinspect: %s\n", error.what());
    }
    return status;
}
