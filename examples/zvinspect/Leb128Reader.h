// Leb128Reader: unsigned LEB128 numbers of up to 32 bits, read with
// ZVbufferStream::GetParam(7, ...), with the malformed cases told apart.
//
// A reader is given the bytes available for the number (the rest of the file or
// of the enclosing section) and the file offset of the first one. It wraps at
// most the first 5 of them in a ZVbufferStream, so the stream can never read
// past what was given, and checks what GetParam reports against the bytes:
//  - a complete code of k bytes (1 <= k <= 5): its first k - 1 bytes carry the
//    continuation flag and byte k does not; the value must fit 32 bits, so a
//    fifth byte holds at most 4 data bits;
//  - otherwise the code is unterminated: cut by the end of the available bytes
//    (fewer than 5 were there), or longer than the 5 bytes a 32-bit number may
//    take. Each case throws InspectError::Malformed at the code's offset.
#ifndef ZVINSPECT_LEB128READER_H
#define ZVINSPECT_LEB128READER_H

#include <cstdint>
#include <string>

class Leb128Reader {
public:
    struct Number {
        uint32_t value;
        uint32_t length;  // bytes the code took, 1 to 5
    };

    // Reads the number at the start of bytes[0, available); `what` names the
    // field and `limit` what ends the bytes ("the file", "the section") in
    // messages.
    static Number Read(const uint8_t* bytes, uint64_t available, uint64_t fileOffset, const std::string& what,
                       const std::string& limit);

    static constexpr uint32_t kMaxLength = 5;
};

#endif
