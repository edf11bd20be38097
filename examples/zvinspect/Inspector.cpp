/*
 * Opens the input once, reports its size, then offers the same first bytes to one format test
 * after another; the first that accepts parses the file and ends the call. FLAC comes last and is
 * asked through the file itself, since its marker need not lie in those bytes.
 */
#include "Inspector.h"

#include "ElfInspector.h"
#include "FileReader.h"
#include "FlacInspector.h"
#include "GzipInspector.h"
#include "InspectError.h"
#include "MidiInspector.h"
#include "Mp4Inspector.h"
#include "PngInspector.h"
#include "WasmInspector.h"

void Inspector::Inspect(const std::string& path, Report& report)
{
    FileReader file = FileReader::Open(path, ZVfileStreamBigEndian);
    report.Field("size", Value::Integer(file.size()));

    uint8_t head[8] = {};
    // A file of 3 bytes gives headLength 3; each test gets that count, so it can tell the zeroed
    // rest of head from bytes of the file.
    const uint32_t headLength = file.size() < sizeof head ? static_cast<uint32_t>(file.size()) : sizeof head;
    file.BytesAt(0, headLength, head, "the first bytes");
    if (ElfInspector::Matches(head, headLength))
        return ElfInspector::Inspect(file, report);
    if (WasmInspector::Matches(head, headLength))
        return WasmInspector::Inspect(file, report);
    if (PngInspector::Matches(head, headLength))
        return PngInspector::Inspect(file, report);
    if (MidiInspector::Matches(head, headLength))
        return MidiInspector::Inspect(file, report);
    if (Mp4Inspector::Matches(head, headLength))
        return Mp4Inspector::Inspect(file, report);
    if (GzipInspector::Matches(head, headLength))
        return GzipInspector::Inspect(file, report);
    const int64_t marker = FlacInspector::MarkerOffset(file);
    if (marker >= 0)
        return FlacInspector::Inspect(file, static_cast<uint64_t>(marker), report);
    throw InspectError(InspectError::Kind::NotRecognised,
                       "format not recognised (zvinspect reads ELF, FLAC, WebAssembly, PNG, MIDI, MP4 and gzip)", 0, false);
}
