// H264Sps: an H.264 sequence parameter set, read from its NAL unit.
//
// The NAL unit's bytes (as avcC holds them) lose their emulation-prevention
// bytes first: every 0x03 that follows two zero bytes, so that the payload
// bits are the ones the encoder wrote. The payload is then read with a
// ZVbitReader over a ZVbufferStream: fixed fields with GetBits, Exp-Golomb
// fields with GetExpGolomb and GetSignedExpGolomb. Read: profile, constraint flags, level, chroma format, bit
// depths, frame numbering and picture order fields, reference frames, the
// frame size in macroblocks with its cropping, and the VUI's aspect ratio,
// video signal type and timing when present. Scaling lists are read and
// skipped.
//
// A NAL unit that is not a sequence parameter set, a payload that ends inside
// a field, an Exp-Golomb code longer than 32 bits, or a value out of its
// range (chroma format above 3, bit depth above 14, a crop larger than the
// frame) throws InspectError::Malformed at the file offset of the NAL unit.
#ifndef ZVINSPECT_H264SPS_H
#define ZVINSPECT_H264SPS_H

#include <cstdint>
#include <string>
#include <vector>

#include "Report.h"

struct H264Sps {
    uint32_t profile = 0;
    uint32_t constraints = 0;  // constraint_set0..5 flags, set0 in bit 7
    uint32_t level = 0;
    uint32_t id = 0;
    uint32_t chromaFormat = 1;
    bool separateColourPlanes = false;
    uint32_t bitDepthLuma = 8;
    uint32_t bitDepthChroma = 8;
    uint32_t log2MaxFrameNum = 0;
    uint32_t pocType = 0;
    uint32_t maxRefFrames = 0;
    bool frameMbsOnly = true;
    uint32_t widthInMbs = 0;
    uint32_t heightInMapUnits = 0;
    uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    uint64_t codedWidth = 0, codedHeight = 0, width = 0, height = 0;
    bool vui = false;
    bool aspectRatio = false;
    uint32_t sarWidth = 0, sarHeight = 0;
    bool videoSignal = false;
    bool fullRange = false;
    bool timing = false;
    uint32_t unitsInTick = 0, timeScale = 0;
    bool fixedFrameRate = false;

    // Parses the NAL unit `nal` found at `fileOffset`.
    static H264Sps Parse(const std::vector<uint8_t>& nal, uint64_t fileOffset);
    // The payload of a NAL unit without its header byte and emulation-prevention bytes.
    static std::vector<uint8_t> Payload(const std::vector<uint8_t>& nal);
    // The profile's name ("High", "Constrained Baseline"...).
    std::string ProfileName() const;
    void Write(Report& report) const;
};

#endif
