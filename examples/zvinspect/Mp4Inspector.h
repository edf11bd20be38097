// Mp4Inspector: the box tree of an MP4 / ISO base media file, and the sequence
// parameter set of each H.264 track.
//
// A box is a 4-byte big-endian size, a 4-byte type, an 8-byte size when the
// first is 1, and a 16-byte extended type when the type is "uuid"; a size of 0
// runs to the end of the file (or of the enclosing box). Container boxes (moov,
// trak, mdia, minf, stbl, ...; meta and stsd after their own fields; the avc1
// and avc3 sample entries after their 78 bytes of fields) are walked to a depth
// of kMaxDepth: the file's own boxes are the first level, and a box on level
// kMaxDepth may be a container with no children. An avcC box gives its
// profile, level and NAL length size, and each sequence parameter set it holds
// is read by H264Sps. The fields of the first kShownSps parameter sets of the
// file are shown: a set of a few bytes prints some twenty lines, so files of
// thousands of tiny ones would print far more than they hold.
//
// A box header cut by the end of its parent, a size below its header, a box
// running past its parent, a box on level kMaxDepth + 1, or an avcC whose
// fields or parameter sets run past it is Malformed at the offset at fault.
#ifndef ZVINSPECT_MP4INSPECTOR_H
#define ZVINSPECT_MP4INSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "Report.h"

class Mp4Inspector {
public:
    static constexpr int kMaxDepth = 32;
    // How many of a file's sequence parameter sets have their fields shown;
    // every one is checked, and those after them show their offset and length.
    static constexpr uint32_t kShownSps = 32;

    // True when the file starts with a box whose type is one an MP4 file starts
    // with (ftyp, moov, mdat, free, skip, wide, styp).
    static bool Matches(const uint8_t* head, uint64_t length);
    static void Inspect(FileReader& file, Report& report);

private:
    // `shownSps` counts the parameter sets shown so far in the file.
    static void Boxes(FileReader& file, uint64_t start, uint64_t end, int depth, uint32_t& shownSps, Report& report);
    static void AvcConfiguration(FileReader& file, uint64_t start, uint64_t end, uint32_t& shownSps,
                                 Report& report);
};

#endif
