// Inspector: opens one file, recognises its format and hands it to the parser.
//
// The file is opened once, with big-endian integers, through a FileReader that
// owns the handle; the parsers take views in the other order over the same
// handle when they need one. Recognition looks only at the first bytes: the
// ELF magic, the WebAssembly magic, the PNG signature, "MThd", an MP4 box type
// at offset 4 (ftyp, moov, mdat, free, skip, wide, styp), the gzip magic 1F 8B,
// or "fLaC" (after an
// ID3v2 tag). Anything else, an empty file included, is NotRecognised.
#ifndef ZVINSPECT_INSPECTOR_H
#define ZVINSPECT_INSPECTOR_H

#include <string>

#include "Report.h"

class Inspector {
public:
    // Writes the facts of the file at `path` to `report` (inside the file's
    // report, which the caller opened) as they are read. Throws InspectError
    // when the file cannot be read, is malformed, or is of no format known here;
    // what was written before stays written.
    static void Inspect(const std::string& path, Report& report);
};

#endif
