// GzipInspector: the members of a gzip file, each one's data decompressed and
// checked.
//
// A gzip file is one or more members: a 10-byte header (1F 8B, the method 8,
// the flags, the modification time, the extra flags, the system), then the
// fields the flags announce (an extra field, a file name, a comment, a CRC-16
// of the header), a DEFLATE stream, and a trailer of the CRC-32 and the length
// modulo 2^32 of the decompressed data. For each member the inspector reports
// the header's fields and the sizes, and checks the data by decompressing them
// through a bounded window (Inflater): memory stays bounded and the output is
// dropped once counted and checked. Zero bytes after the last member are
// padding and allowed.
//
// A wrong magic, a method other than 8, reserved flags, a header CRC that does
// not match, a bad DEFLATE stream (at the byte of the bad code), a CRC-32 or
// length that does not match, anything but zeros after the last member, or the
// file ending inside a member is Malformed at the offset of the field at fault.
#ifndef ZVINSPECT_GZIPINSPECTOR_H
#define ZVINSPECT_GZIPINSPECTOR_H

#include <cstdint>

#include "FileReader.h"
#include "Report.h"

class GzipInspector {
public:
    static bool Matches(const uint8_t* head, uint64_t length);
    static void Inspect(FileReader& file, Report& report);
};

#endif
