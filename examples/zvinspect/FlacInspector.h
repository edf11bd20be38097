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
//
// The audio frames that follow are read through ZVbitReader over a
// ZVbufferStream of a window of the file (FrameDecoder in FlacInspector.cpp):
// every frame header (sync code, blocking strategy, block size, sample rate,
// channel assignment, sample size, coded frame or sample number, CRC-8), every
// subframe (constant, verbatim, fixed orders 0 to 4, LPC orders 1 to 32, wasted
// bits), the partitioned Rice residuals (4- and 5-bit parameters, escaped
// partitions), the zero padding and the CRC-16. The samples are decoded
// (prediction, then the stereo decorrelations undone) and their MD5, taken over
// the samples as little-endian whole bytes, interleaved, is compared with
// STREAMINFO's unless that is all zero; the sample count with STREAMINFO's
// unless that is 0. Memory is one block of samples per channel and a window of
// the file that grows to hold the longest frame (at most 16 MiB); time is
// linear in the bits read and the samples decoded. The first fault (a bad sync
// code, a CRC-8 or CRC-16 mismatch, a reserved code, a residual that overruns
// its block, a sample outside its width, a frame numbered out of its place or
// with another sample rate, channel count or sample size than STREAMINFO's, a
// frame cut by the end of the file, an MD5 or sample count mismatch) is
// Malformed at the offset of the field at fault.
#ifndef ZVINSPECT_FLACINSPECTOR_H
#define ZVINSPECT_FLACINSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "Report.h"

class FlacInspector {
public:
    // STREAMINFO's facts that the frames are checked against.
    struct StreamFacts {
        uint32_t sampleRate;
        unsigned channels;
        unsigned bitsPerSample;
        uint64_t totalSamples;
        uint8_t md5[16];
    };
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
    static StreamFacts StreamInfo(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void Frames(FileReader& file, uint64_t offset, const StreamFacts& facts, Report& report);
    static void VorbisComment(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void Application(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static void SeekTable(uint64_t blockOffset, uint32_t length, Report& report);
    static void Picture(FileReader& file, uint64_t blockOffset, uint32_t length, Report& report);
    static const char* TypeName(uint8_t type);
};

#endif
