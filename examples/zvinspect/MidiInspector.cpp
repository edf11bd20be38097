/*
 * Reads a MIDI file's header and then its chunks one after another up to the end of the file.
 * Inspect gives the byte range of each MTrk chunk to Track, which loops over the events, reads
 * delta times and lengths with Quantity and leaves meta events to Meta. These three share one
 * FieldReader whose position is the cursor: each event must leave it on the first byte of the
 * next. Ranges are checked before data is read or skipped, and a fault throws with the facts found
 * so far already reported.
 */
#include "MidiInspector.h"

#include <cstring>

#include "BufferStream.h"
#include "InspectError.h"

namespace {

// Four groups of 7 bits make 28 bits, so a quantity is at most 268435455.
constexpr uint32_t kMaxQuantityLength = 4;
constexpr uint8_t kEndOfTrack = 0x2F;

// dataBytes decides both how many bytes Track reads and whether second is used. The keys of
// pitch_bend are empty because its two bytes form one value.
struct ChannelMessage {
    const char* name;
    uint8_t dataBytes;
    const char* first;   // JSON keys of the data bytes
    const char* second;
};

// By the status byte's high nibble, 0x8 to 0xE.
const ChannelMessage kMessages[] = {
    {"note_off", 2, "note", "velocity"},          {"note_on", 2, "note", "velocity"},
    {"poly_aftertouch", 2, "note", "pressure"},   {"control_change", 2, "controller", "value"},
    {"program_change", 1, "program", ""},         {"channel_aftertouch", 1, "pressure", ""},
    {"pitch_bend", 2, "", ""},
};

// The position, where `length` bytes of data start; Malformed unless they end
// within the track.
uint64_t DataInTrack(FieldReader& file, uint32_t length, uint64_t end, const char* what)
{
    const uint64_t data = file.Position();
    // Comparing with what is left avoids a sum that could overflow; it needs a position no greater
    // than end. A length equal to the rest is accepted, as the data may end with the track.
    if (length > end - data)
        throw InspectError::Malformed(data, std::string(what) + " (" + std::to_string(length) +
                                                " bytes) runs past the end of the track (" +
                                                std::to_string(end - data) + " bytes left)");
    return data;
}

std::string HexByte(uint8_t byte)
{
    static const char kDigits[] = "0123456789abcdef";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

}  // namespace

bool MidiInspector::Matches(const uint8_t* head, uint64_t length)
{
    return length >= 4 && std::memcmp(head, "MThd", 4) == 0;
}

const char* MidiInspector::MetaName(uint8_t type)
{
    switch (type) {
    case 0x00: return "sequence_number";
    case 0x01: return "text";
    case 0x02: return "copyright";
    case 0x03: return "track_name";
    case 0x04: return "instrument_name";
    case 0x05: return "lyric";
    case 0x06: return "marker";
    case 0x07: return "cue_point";
    case 0x20: return "channel_prefix";
    case 0x21: return "port";
    case kEndOfTrack: return "end_of_track";
    case 0x51: return "tempo";
    case 0x54: return "smpte_offset";
    case 0x58: return "time_signature";
    case 0x59: return "key_signature";
    case 0x7F: return "sequencer_specific";
    // An unlisted type is no error: Meta reports its number beside this name. The range 0x08 to
    // 0x0F matches what Meta reads as text.
    default: return type >= 0x08 && type <= 0x0F ? "text" : "unknown";
    }
}

// Reads a variable-length quantity, 7 bits per byte with the high group first, and leaves the
// cursor just after it. For 81 48 the loop stops at the second byte, whose top bit is clear, and
// the value is 1 * 128 + 72 = 200. The position must not lie beyond end.
uint32_t MidiInspector::Quantity(FieldReader& file, uint64_t end, const std::string& what)
{
    const uint64_t at = file.Position();
    const uint64_t available = end - at;
    const uint32_t take = available < kMaxQuantityLength ? static_cast<uint32_t>(available) : kMaxQuantityLength;
    // The bytes up to the one that ends the code (top bit clear), at most `take`
    // of them, from the stream's cache; the rest stay 0.
    uint8_t bytes[kMaxQuantityLength] = {};
    // Limiting the count to take keeps the reads within the track even when no byte ends the code.
    // With nothing left, no byte is read and the check below throws.
    for (uint32_t got = 0; got < take;)
        if (((bytes[got++] = file.U8(what.c_str())) & 0x80) == 0)
            break;
    ZVobjectRef<ZVbufferStream> stream = NewBufferStream(bytes, take, at);
    uint8_t groups = 0;
    const uint32_t value = stream->DecodeSize(&groups);
    // Past the bytes given the stream reads zero bits: a code is whole only when
    // its last group lies among them and ends the code.
    bool whole = groups >= 1 && groups <= take && (bytes[groups - 1] & 0x80) == 0;
    // The bytes before the last must all have the top bit set, otherwise the decoder and the bytes
    // disagree about where the code ends.
    for (uint32_t i = 0; whole && i + 1 < groups; ++i)
        whole = (bytes[i] & 0x80) != 0;
    if (!whole) {
        // Four bytes were there and none ended the code, as in 81 82 83 84. With only 81 82 before
        // the end of the track, take is 2 and the code counts as cut off.
        if (take == kMaxQuantityLength)
            throw InspectError::Malformed(at, what + " is longer than 4 bytes");
        throw InspectError::Malformed(at, "unterminated " + what + ": the track ends after " + std::to_string(take) +
                                              " byte" + (take == 1 ? "" : "s"));
    }
    return value;  // the position is at + groups: the code's bytes were read, no more
}

// Handles a meta event whose FF byte the caller has already read, and returns true when it ends
// the track. Types with a known layout are decoded only at their exact length; otherwise just the
// size is summarised.
bool MidiInspector::Meta(FieldReader& file, uint64_t end, Report& report)
{
    using Show = Report::Show;
    if (end - file.Position() < 1)
        throw InspectError::Malformed(file.Position(), "meta event type runs past the end of the track");
    const uint8_t type = file.U8("meta event type");
    const uint32_t length = Quantity(file, end, "meta event length");
    // The start is kept for the Seek at the end, since some branches read none of the data.
    const uint64_t data = DataInTrack(file, length, end, "meta event data");
    const char* name = MetaName(type);
    report.Field("event", Value::String("meta"), Show::JsonOnly);
    report.Field("meta_type", Value::Integer(type), Show::JsonOnly);
    report.Field("meta_name", Value::String(name), Show::Both, "Event");
    report.Field("length", Value::Integer(length), Show::JsonOnly);
    const bool isText = type >= 0x01 && type <= 0x0F;
    uint8_t bytes[5] = {};
    // Zero for text and for data too long for the buffer, so bytes then stays zeroed. The layouts
    // decoded below need at most 4 bytes, which have been read whenever their length matches.
    const uint32_t fixed = !isText && length <= sizeof bytes ? length : 0;
    if (isText) {
        const Value text = file.Text(length, "meta event text");
        report.Field("text", text, Show::Both, "Data");
    } else if (fixed > 0) {
        file.Bytes(fixed, bytes, "meta event data");
    }
    std::string summary;
    if (type == 0x51 && length == 3) {
        // The high byte comes first: 07 A1 20 gives 500000 us per quarter note, which is 120
        // quarter notes a minute.
        const uint32_t tempo = static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
        report.Field("tempo", Value::Integer(tempo), Show::JsonOnly);
        summary = std::to_string(tempo) + " us per quarter note";
    } else if (type == 0x58 && length == 4) {
        report.Field("numerator", Value::Integer(bytes[0]), Show::JsonOnly);
        report.Field("denominator_power", Value::Integer(bytes[1]), Show::JsonOnly);
        report.Field("clocks_per_click", Value::Integer(bytes[2]), Show::JsonOnly);
        report.Field("thirty_seconds_per_quarter", Value::Integer(bytes[3]), Show::JsonOnly);
        // The denominator is stored as a power of two: 06 03 24 08 reads "6/2^3, 36 clocks, 8
        // 32nds", a 6/8 time.
        summary = std::to_string(bytes[0]) + "/2^" + std::to_string(bytes[1]) + ", " + std::to_string(bytes[2]) +
                  " clocks, " + std::to_string(bytes[3]) + " 32nds";
    } else if (type == 0x59 && length == 2) {
        // The byte is signed, negative for flats and positive for sharps: FD becomes -3, shown as
        // "-3 major" when the second byte is 0.
        const int key = static_cast<int8_t>(bytes[0]);
        report.Field("key", Value::Signed(key), Show::JsonOnly);
        report.Field("minor", Value::Bool(bytes[1] != 0), Show::JsonOnly);
        summary = std::to_string(key) + (bytes[1] != 0 ? " minor" : " major");
    } else if ((type == 0x00 && length == 2) || ((type == 0x20 || type == 0x21) && length == 1)) {
        const uint32_t number = length == 2 ? static_cast<uint32_t>(bytes[0]) << 8 | bytes[1] : bytes[0];
        report.Field("number", Value::Integer(number), Show::JsonOnly);
        summary = std::to_string(number);
    } else if (!isText && length > 0) {
        // Also takes known types of an unexpected length: a tempo event with 4 bytes is summed up
        // as "4 bytes".
        summary = std::to_string(length) + " bytes";
    }
    if (!summary.empty())
        report.Field("summary", Value::String(summary), Show::TextOnly, "Data");
    // Moves past the whole data however much of it was read, so the next delta time is found after
    // skipped bytes too.
    file.Seek(data + length);
    return type == kEndOfTrack;
}

// Walks the events in [start, end), keeping the absolute time, the running status and whether the
// end-of-track event was seen. Errors name the track by index, which counts MTrk chunks only.
void MidiInspector::Track(FieldReader& file, uint32_t index, uint64_t start, uint64_t end, Report& report)
{
    using Show = Report::Show;
    report.BeginTable("events", "events",
                      {{"Time", 10, true}, {"Delta", 10, true}, {"Event", 18, false}, {"Ch", 2, true},
                       {"Data", 0, false}});
    file.Seek(start);
    // 64 bits wide because deltas add up: 17 of the largest already pass 2^32.
    uint64_t time = 0;
    // Zero can mean "none", since only status bytes from 0x80 up are stored here.
    uint8_t running = 0;
    bool ended = false;
    while (file.Position() < end) {
        const uint64_t eventOffset = file.Position();
        // Tested at the top of the loop, so an end-of-track event passes only if it takes up the
        // last bytes of the range.
        if (ended)
            throw InspectError::Malformed(eventOffset, "an event after the end of track " + std::to_string(index));
        const uint32_t delta = Quantity(file, end, "delta time");
        time += delta;
        if (file.Position() >= end)
            throw InspectError::Malformed(file.Position(), "track " + std::to_string(index) +
                                                               " ends between a delta time and its event");
        const uint64_t statusOffset = file.Position();
        uint8_t status = file.U8("status byte");
        bool runningOn = false;
        if (status < 0x80) {
            if (running == 0)
                throw InspectError::Malformed(statusOffset, "data byte " + HexByte(status) +
                                                                " with no status to run on");
            // The byte is the first data byte of a message that repeats the last status, so it is
            // put back to be read again. After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and
            // another note_on, for note 62.
            status = running;
            runningOn = true;
            file.Seek(statusOffset);
        }
        report.BeginObject();
        report.Field("offset", Value::Integer(eventOffset), Show::JsonOnly);
        report.Field("time", Value::Integer(time), Show::Both, "Time");
        report.Field("delta", Value::Integer(delta), Show::Both, "Delta");
        if (status >= 0xF0)
            running = 0;  // meta and SysEx events cancel running status; the next data byte has none
        // FF, F0 and F7 have to be picked out before the test for F1 and above, which rejects the
        // other system messages.
        if (status == 0xFF) {
            ended = Meta(file, end, report);
        } else if (status == 0xF0 || status == 0xF7) {
            // Only the length is reported; the data is checked against the track and skipped.
            const uint32_t length = Quantity(file, end, "SysEx length");
            const uint64_t data = DataInTrack(file, length, end, "SysEx data");
            report.Field("event", Value::String(status == 0xF0 ? "sysex" : "sysex_escape"), Show::Both, "Event");
            report.Field("length", Value::Integer(length), Show::Both, "Data");
            file.Seek(data + length);
        } else if (status >= 0xF1) {
            throw InspectError::Malformed(statusOffset, "system message " + HexByte(status) +
                                                            " is not allowed in a file");
        } else {
            // The status is 0x80 to 0xEF here, so the index is 0 to 6: B3 gives 11 - 8 = 3,
            // control_change, on channel 3.
            const ChannelMessage& message = kMessages[(status >> 4) - 8];
            uint8_t data[2] = {};
            if (end - file.Position() < message.dataBytes)
                throw InspectError::Malformed(file.Position(), std::string(message.name) +
                                                                   " data runs past the end of the track");
            for (uint8_t i = 0; i < message.dataBytes; ++i) {
                const uint64_t at = file.Position();
                data[i] = file.U8("data byte");
                // Data bytes have 7 bits; a set top bit would mean that a new status began before
                // the message was complete.
                if (data[i] >= 0x80)
                    throw InspectError::Malformed(at, "data byte " + HexByte(data[i]) + " of " + message.name +
                                                          " has its top bit set");
            }
            // Stored only once the data bytes have passed, and only for channel messages.
            running = status;
            report.Field("event", Value::String(message.name), Show::Both, "Event");
            report.Field("channel", Value::Integer(status & 15), Show::Both, "Ch");
            report.Field("running_status", Value::Bool(runningOn), Show::JsonOnly);
            std::string summary;
            if (status >> 4 == 0xE) {
                // The low 7 bits come first: 00 40 gives 64 * 128 = 8192, the middle of the range
                // 0 to 16383.
                const uint32_t bend = static_cast<uint32_t>(data[1]) << 7 | data[0];
                report.Field("value", Value::Integer(bend), Show::JsonOnly);
                summary = std::to_string(bend);
            } else {
                report.Field(message.first, Value::Integer(data[0]), Show::JsonOnly);
                summary = std::string(message.first) + " " + std::to_string(data[0]);
                if (message.dataBytes == 2) {
                    report.Field(message.second, Value::Integer(data[1]), Show::JsonOnly);
                    summary += std::string(", ") + message.second + " " + std::to_string(data[1]);
                }
            }
            report.Field("summary", Value::String(summary), Show::TextOnly, "Data");
        }
        report.EndObject();
    }
    report.EndList();
    // An empty MTrk chunk fails here too, as the loop never runs and ended stays false.
    if (!ended)
        throw InspectError::Malformed(end, "track " + std::to_string(index) + " ends without an end-of-track event");
}

void MidiInspector::Inspect(FileReader& file, Report& report)
{
    using Show = Report::Show;
    file.Require(0, 8, "header chunk");
    file.Seek(4);
    const uint32_t headerLength = file.U32("header length");
    // Format, track count and division take 6 bytes. A longer header is accepted, and the first
    // chunk is looked for after its full length.
    if (headerLength < 6)
        throw InspectError::Malformed(4, "header length " + std::to_string(headerLength) + " is below 6");
    file.Require(8, headerLength, "header chunk");
    const uint16_t format = file.U16("format");
    const uint16_t tracks = file.U16("track count");
    const uint16_t division = file.U16("division");
    report.Field("format", Value::String("MIDI"));
    report.BeginObject("header");
    report.Field("format", Value::Integer(format), Show::Both, "format");
    report.Field("tracks", Value::Integer(tracks), Show::Both, "tracks");
    if ((division & 0x8000) != 0) {
        // The high byte is a negative frame rate: in E7 28, E7 is -25, giving 25 frames a second
        // with 40 ticks each. As the top bit is set, frames is 1 to 128 and the cast to unsigned
        // keeps it.
        const int frames = -static_cast<int>(static_cast<int8_t>(division >> 8));
        report.Field("smpte_frames", Value::Integer(static_cast<uint64_t>(frames)), Show::Both, "SMPTE frames");
        report.Field("ticks_per_frame", Value::Integer(division & 0xFF), Show::Both, "ticks per frame");
    } else {
        report.Field("ticks_per_quarter", Value::Integer(division), Show::Both, "ticks per quarter note");
    }
    report.EndObject();

    report.BeginList("chunks", "chunks", "chunk");
    // Added in 64 bits, since a header length near 2^32 would wrap in 32.
    uint64_t offset = 8 + uint64_t(headerLength);
    uint32_t trackIndex = 0;
    // index numbers chunks of all types for the messages, whereas trackIndex advances only on
    // MTrk.
    for (uint32_t index = 0; offset < file.size(); ++index) {
        file.Require(offset, 8, "chunk header " + std::to_string(index));
        uint8_t type[4];
        file.Seek(offset);
        file.Bytes(4, type, "chunk type");
        const uint32_t length = file.U32("chunk length");
        const std::string name(reinterpret_cast<const char*>(type), 4);
        // Must precede Track, which takes the end of this range as its limit.
        file.Require(offset + 8, length, "chunk " + std::to_string(index) + " (" + name + ")");
        report.BeginObject();
        report.Field("type", Value::String(name));
        report.Field("offset", Value::Integer(offset));
        report.Field("length", Value::Integer(length));
        if (name == "MTrk") {
            report.Field("track", Value::Integer(trackIndex));
            // Track moves a reader of its own; the loop seeks to offset in each round and so does
            // not depend on where the events ended.
            FieldReader events(file);
            Track(events, trackIndex++, offset + 8, offset + 8 + length, report);
        }
        report.EndObject();
        // A chunk of another type is listed and stepped over by its length. The step is at least
        // 8, so an empty chunk cannot stall the loop.
        offset += 8 + uint64_t(length);
    }
    report.EndList();
    // Checked after the tracks present have been reported. More tracks than the header announces
    // are accepted.
    if (trackIndex < tracks)
        throw InspectError::Malformed(offset, "the file ends after " + std::to_string(trackIndex) + " of the " +
                                                  std::to_string(tracks) + " tracks its header announces");
}
