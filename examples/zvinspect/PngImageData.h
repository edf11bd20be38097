// PngImageData: the image data of a PNG file, the zlib stream that its
// consecutive IDAT chunks carry, decompressed and checked.
//
// The stream is a 2-byte zlib header (method 8, a window of at most 32 KiB, no
// preset dictionary, the check bits), a DEFLATE stream and the Adler-32 of the
// decompressed bytes, big-endian. It is read across the IDAT chunks through a
// bounded window (Inflater), the output counted, checked and dropped. The
// decompressed length must be what the header's width, height, colour type,
// bit depth and interlacing need: for each row (of each Adam7 pass, when
// interlaced) a filter byte and the row's pixels rounded up to whole bytes.
//
// A bad header, a bad DEFLATE stream (at the byte of the bad code), an Adler-32
// that does not match, data after the stream's end, the IDAT chunks ending
// inside the stream, or a length other than the image's is Malformed at the
// offset of the field at fault (the first IDAT's data for the length).
#ifndef ZVINSPECT_PNGIMAGEDATA_H
#define ZVINSPECT_PNGIMAGEDATA_H

#include <cstdint>

#include "FileReader.h"
#include "Report.h"

struct PngImageHeader {
    uint64_t width = 0;
    uint64_t height = 0;
    uint8_t depth = 0;
    uint8_t colour = 0;
    uint8_t interlace = 0;
};

class PngImageData {
public:
    // The image data length the header needs; UINT64_MAX when it is larger.
    static uint64_t ExpectedLength(const PngImageHeader& header);
    // Checks the stream of the IDAT chunks that start with the chunk at
    // `firstChunk` (whose chunks have been checked already) and reports it.
    static void Check(FileReader& file, uint64_t firstChunk, const PngImageHeader& header, Report& report);
};

#endif
