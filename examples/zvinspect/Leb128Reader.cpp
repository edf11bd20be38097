/*
 * Decodes one number through a stream over the given bytes, then checks the reported group count
 * against the bytes themselves, so that a cut code is not taken for a finished one. The bytes E5
 * 8E 26 give 0x65 + (0x0E << 7) + (0x26 << 14) = 624485 with length 3.
 */
#include "Leb128Reader.h"

#include <zvstream.h>

#include "BufferStream.h"
#include "InspectError.h"

Leb128Reader::Number Leb128Reader::Read(const uint8_t* bytes, uint64_t available, uint64_t fileOffset,
                                        const std::string& what, const std::string& limit)
{
    const uint32_t given = available < kMaxLength ? static_cast<uint32_t>(available) : kMaxLength;
    ZVobjectRef<ZVbufferStream> stream = NewBufferStream(bytes, given, fileOffset);
    uint8_t groups = 0;
    const uint32_t value = stream->GetParam(7, &groups);

    // With no bytes available given is 0, so this is false and the number counts as unterminated.
    bool complete = groups >= 1 && groups <= given && (bytes[groups - 1] & 0x80) == 0;
    for (uint32_t i = 0; complete && i + 1 < groups; ++i)
        complete = (bytes[i] & 0x80) != 0;
    if (!complete) {
        if (given == kMaxLength && (bytes[kMaxLength - 1] & 0x80) != 0)
            throw InspectError::Malformed(fileOffset, "LEB128 " + what + " is longer than 5 bytes");
        throw InspectError::Malformed(fileOffset, "unterminated LEB128 " + what + ": " + limit + " ends after " +
                                                      std::to_string(given) + " byte" + (given == 1 ? "" : "s"));
    }
    // Four groups fill 28 bits and leave 4 for the fifth: 0x0F fits, 0x10 would need bit 32.
    if (groups == kMaxLength && bytes[kMaxLength - 1] > 0x0F)
        throw InspectError::Malformed(fileOffset, "LEB128 " + what + " does not fit in 32 bits");
    return Number{value, groups};
}
