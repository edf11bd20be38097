#include "Inspector.h"

#include "ElfInspector.h"
#include "FileReader.h"
#include "FlacInspector.h"
#include "InspectError.h"
#include "WasmInspector.h"

ReportNode Inspector::Inspect(const std::string& path, const std::string& shownName)
{
    FileReader file = FileReader::Open(path, ZVfileStreamBigEndian);
    ReportNode report = ReportNode::Object();
    report.Add("file", ReportNode::String(shownName));
    report.Add("size", ReportNode::Integer(file.size()));

    uint8_t head[8] = {};
    const uint32_t headLength = file.size() < sizeof head ? static_cast<uint32_t>(file.size()) : sizeof head;
    file.BytesAt(0, headLength, head, "the first bytes");
    if (ElfInspector::Matches(head, headLength)) {
        ElfInspector::Inspect(file, report);
        return report;
    }
    if (WasmInspector::Matches(head, headLength)) {
        WasmInspector::Inspect(file, report);
        return report;
    }
    const int64_t marker = FlacInspector::MarkerOffset(file);
    if (marker >= 0) {
        FlacInspector::Inspect(file, static_cast<uint64_t>(marker), report);
        return report;
    }
    throw InspectError(InspectError::Kind::NotRecognised,
                       "format not recognised (zvinspect reads ELF, FLAC and WebAssembly)", 0, false);
}
