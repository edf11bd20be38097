// PngInspector: the chunk list of a PNG image and its IHDR fields.
//
// After the 8-byte signature come chunks of a 4-byte big-endian length, a 4-byte
// type, the data and a CRC-32 of type and data. For each chunk the inspector
// reports its offset, type, length and CRC, which it checks by reading the
// data through in 4 KiB steps (memory stays bounded, time linear). IHDR's
// fields are read with a ZVbufferStream (width, height, bit depth, colour type,
// compression, filter and interlace method); a text chunk (tEXt, zTXt, iTXt)
// also gives its keyword.
//
// After IEND the image data, the zlib stream of the IDAT chunks, are
// decompressed and checked against their Adler-32 and against the length the
// header needs (PngImageData).
//
// A length above 2^31 - 1 or past the end of the file, a type that is not four
// letters, a CRC that does not match, an IHDR that is not first or not 13
// bytes, a bit depth that the colour type does not allow, a second IHDR, IDAT
// chunks that are not consecutive, no IDAT chunk, a chunk after IEND, a file
// ending without IEND or image data that do not decompress to the image is
// Malformed at the offset of the field at fault.
#ifndef ZVINSPECT_PNGINSPECTOR_H
#define ZVINSPECT_PNGINSPECTOR_H

#include <cstdint>
#include <string>

#include "FileReader.h"
#include "PngImageData.h"
#include "Report.h"

class PngInspector {
public:
    static bool Matches(const uint8_t* head, uint64_t length);
    static void Inspect(FileReader& file, Report& report);

private:
    // The CRC-32 of `count` bytes from `offset`, read in 4 KiB steps; the
    // position ends after them.
    static uint32_t Crc(FileReader& file, uint64_t offset, uint64_t count);
    static PngImageHeader Header(FileReader& file, uint64_t offset, Report& report);
    static Value Keyword(FileReader& file, uint64_t offset, uint32_t length);
    static const char* ColourName(uint8_t colourType);
};

#endif
