// MidiInspector: the header, tracks and events of a Standard MIDI File.
//
// The header chunk (MThd: format, track count, division) comes first, then
// chunks of a 4-byte type and a 4-byte big-endian length: track chunks (MTrk)
// are parsed, others reported and skipped. Each event of a track is reported
// with its delta time and its absolute time: channel messages (running status
// followed; a meta or SysEx event cancels it), meta events (text, tempo, time and key signature, end of track...)
// and SysEx events. Delta times and the lengths of meta and SysEx events are
// variable-length quantities, read with ZVbufferStream::DecodeSize over at most
// the 4 bytes such a number may take, never past the track. A track's events are
// read through a FieldReader, from the stream's cache.
//
// An unterminated or overlong quantity, a data byte with its top bit set, a
// data byte without a status to run on (at the start of a track or after a
// meta or SysEx event), a meta or SysEx length or a chunk
// running past its track or the file, a track without an end-of-track event as
// its last, a header shorter than 6 bytes, or fewer tracks than the header
// announces is Malformed at the offset of the field at fault.
#ifndef ZVINSPECT_MIDIINSPECTOR_H
#define ZVINSPECT_MIDIINSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "Report.h"

class MidiInspector {
public:
    static bool Matches(const uint8_t* head, uint64_t length);
    static void Inspect(FileReader& file, Report& report);

private:
    // The variable-length quantity at the position, whose bytes end at `end`.
    static uint32_t Quantity(FieldReader& file, uint64_t end, const std::string& what);
    static void Track(FieldReader& file, uint32_t index, uint64_t start, uint64_t end, Report& report);
    // Reports the meta event whose status byte was just read; true for the end
    // of the track.
    static bool Meta(FieldReader& file, uint64_t end, Report& report);
    static const char* MetaName(uint8_t type);
};

#endif
