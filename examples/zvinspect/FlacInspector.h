// FlacInspector: the metadata blocks of a FLAC stream.
//
// The block headers (last-block flag, 7-bit type, 24-bit length) are read with
// the big-endian reader's GetInt8/GetInt24 and each block is positioned with
// SetPos. STREAMINFO's 34 bytes come with GetBytes and their bit fields with a
// ZVbufferStream: block sizes, frame sizes, sample rate, channels, bits per
// sample, the 36-bit total sample count and the MD5 signature. VORBIS_COMMENT
// keeps its lengths in little-endian order, so it is read through a
// little-endian view of the same handle. An ID3v2 tag in front of the stream
// marker is skipped.
//
// Every length is checked before use: a block that runs past the end of the
// file, a STREAMINFO that is not 34 bytes or not first, a comment count or
// length that runs past its block, a reserved-invalid type 127, or metadata
// that ends without a last block, is Malformed at the offset of the field at
// fault.
#ifndef ZVINSPECT_FLACINSPECTOR_H
#define ZVINSPECT_FLACINSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "Report.h"

class FlacInspector {
public:
    // The offset of the "fLaC" marker when the file is a FLAC stream (0, or the
    // size of an ID3v2 tag in front of it); -1 when it is not.
    static int64_t MarkerOffset(FileReader& file);
    // Inspects the FLAC stream whose marker is at `marker`.
    static void Inspect(FileReader& file, uint64_t marker, Report& report);

private:
    struct BlockHeader {
        bool last;
        uint8_t type;
        uint32_t length;
    };
    static BlockHeader ReadBlockHeader(FileReader& file, uint64_t offset, uint32_t index);
    static void StreamInfo(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void VorbisComment(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void Application(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void SeekTable(uint64_t blockOffset, uint32_t length, Report& report);
    static void Picture(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static const char* TypeName(uint8_t type);
};

#endif
