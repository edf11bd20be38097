// Inspector: opens one file, recognises its format and hands it to the parser.
//
// The file is opened once, with big-endian integers (FLAC's order), through a
// FileReader that owns the handle; the ELF and FLAC parsers take views in the
// other order over the same handle when they need one. Recognition looks only
// at the first bytes: the ELF magic, the WebAssembly magic, or "fLaC" (after an
// ID3v2 tag). Anything else, an empty file included, is NotRecognised.
#ifndef ZVINSPECT_INSPECTOR_H
#define ZVINSPECT_INSPECTOR_H

#include <string>

#include "ReportNode.h"

class Inspector {
public:
    // The report of `path`; `shownName` is what the report and errors call it.
    // Throws InspectError when the file cannot be read, is malformed, or is of
    // no format known here.
    static ReportNode Inspect(const std::string& path, const std::string& shownName);
};

#endif
