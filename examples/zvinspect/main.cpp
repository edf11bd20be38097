// zvinspect: prints the structure of ELF, FLAC and WebAssembly files, read
// through zvstream's file and bit streams.
//
//   zvinspect [--json] [FILE...]
//
// With no file it inspects its own executable. --json prints the same facts as
// JSON: one object for one file, an array of objects for several; a file that
// fails gives {"file": ..., "error": {"kind", "message", "offset"}}.
// Every failure is also one line on standard error naming the file and, when
// one applies, the byte offset at fault.
// Exit status: 0 all files inspected; 1 some file malformed, truncated or
// unreadable; 2 otherwise, when some file is of no format known here;
// 64 a bad command line.
#include <zvstream.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "InspectError.h"
#include "Inspector.h"
#include "JsonWriter.h"
#include "ReportNode.h"
#include "TextWriter.h"

namespace {

constexpr int kExitMalformed = 1;
constexpr int kExitNotRecognised = 2;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: zvinspect [--json] [FILE...]\n"
    "Prints the file header and section table of ELF files, the metadata blocks of\n"
    "FLAC files and the section list of WebAssembly modules. With no FILE it\n"
    "inspects its own executable. --json prints the same as JSON.\n";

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

std::string ErrorLine(const std::string& file, const InspectError& error)
{
    std::string line = "zvinspect: " + file + ": ";
    if (error.hasOffset()) {
        char where[64];
        std::snprintf(where, sizeof where, "offset 0x%" PRIx64 " (%" PRIu64 "): ", error.offset(), error.offset());
        line += error.kind() == InspectError::Kind::Malformed ? "malformed at " : "read error at ";
        line += where;
    }
    return line + TextWriter::Escape(error.what());
}

ReportNode ErrorReport(const std::string& file, const InspectError& error)
{
    const char* kind = error.kind() == InspectError::Kind::Malformed    ? "malformed"
                       : error.kind() == InspectError::Kind::ReadFailed ? "read_failed"
                                                                        : "not_recognised";
    ReportNode detail = ReportNode::Object();
    detail.Add("kind", ReportNode::String(kind));
    detail.Add("message", ReportNode::String(error.what()));
    detail.Add("offset", error.hasOffset() ? ReportNode::Integer(error.offset()) : ReportNode::Null());
    ReportNode report = ReportNode::Object();
    report.Add("file", ReportNode::String(file));
    report.Add("error", std::move(detail));
    return report;
}

// Inspects one file; returns its exit status and appends its report.
int InspectOne(const std::string& path, const std::string& shownName, std::vector<ReportNode>& reports)
{
    try {
        reports.push_back(Inspector::Inspect(path, shownName));
        return 0;
    } catch (const InspectError& error) {
        std::fprintf(stderr, "%s\n", ErrorLine(shownName, error).c_str());
        reports.push_back(ErrorReport(shownName, error));
        return error.kind() == InspectError::Kind::NotRecognised ? kExitNotRecognised : kExitMalformed;
    } catch (const std::bad_alloc&) {
        const InspectError error(InspectError::Kind::ReadFailed, "out of memory", 0, false);
        std::fprintf(stderr, "%s\n", ErrorLine(shownName, error).c_str());
        reports.push_back(ErrorReport(shownName, error));
        return kExitMalformed;
    }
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
            return 0;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            std::fprintf(stderr, "zvinspect: unknown option %s\n%s", argument.c_str(), kUsage);
            return kExitUsage;
        } else {
            files.push_back(argument);
        }
    }

    std::vector<ReportNode> reports;
    int status = 0;
    const auto merge = [&status](int result) {
        if (result == kExitMalformed || (result == kExitNotRecognised && status == 0))
            status = result;
    };
    if (files.empty())
        merge(InspectOne("/proc/self/exe", OwnExecutable(), reports));
    for (const std::string& file : files)
        merge(InspectOne(file, file, reports));

    std::string out;
    if (json) {
        if (reports.size() == 1) {
            out = JsonWriter::Write(reports[0]) + "\n";
        } else {
            ReportNode all = ReportNode::Array();
            for (ReportNode& report : reports)
                all.Append(std::move(report));
            out = JsonWriter::Write(all) + "\n";
        }
    } else {
        for (const ReportNode& report : reports) {
            if (report.find("error") != nullptr)
                continue;  // already told on standard error
            out += (out.empty() ? "" : "\n") + TextWriter::Write(report);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "zvinspect: cannot write the output: %s\n", std::strerror(errno));
        return kExitMalformed;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    ZVobject::CreateLock();
    int status = kExitMalformed;
    try {
        status = Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zvinspect: %s\n", error.what());
    }
    ZVobject::DeleteLock();
    return status;
}
