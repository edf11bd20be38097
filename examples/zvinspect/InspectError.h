// InspectError: why a file could not be inspected, and where in it.
//
// Every parser reports a problem by throwing one of these, and the driver turns
// it into one line naming the file, the kind of problem and the byte offset.
// Kinds map to the exit status: Malformed and ReadFailed give 1, NotRecognised 2.
#ifndef ZVINSPECT_INSPECTERROR_H
#define ZVINSPECT_INSPECTERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

class InspectError : public std::runtime_error {
public:
    enum class Kind {
        Malformed,      // the bytes break the format's rules (truncated, out of range, ...)
        ReadFailed,     // the file could not be opened or read
        NotRecognised   // no supported format starts this file
    };

    // `offset` is the file offset of the byte or field at fault; hasOffset false
    // when no single offset applies (a file that cannot be opened).
    InspectError(Kind kind, const std::string& message, uint64_t offset, bool hasOffset = true)
        : std::runtime_error(message), m_kind(kind), m_offset(offset), m_hasOffset(hasOffset)
    {
    }

    static InspectError Malformed(uint64_t offset, const std::string& message)
    {
        return InspectError(Kind::Malformed, message, offset);
    }

    // The error with the bytes decompressed before it, for a fault in
    // compressed data or in the checks after it.
    InspectError& Decompressed(uint64_t count)
    {
        m_decompressed = count;
        m_hasDecompressed = true;
        return *this;
    }

    Kind kind() const { return m_kind; }
    bool hasDecompressed() const { return m_hasDecompressed; }
    uint64_t decompressed() const { return m_decompressed; }
    uint64_t offset() const { return m_offset; }
    bool hasOffset() const { return m_hasOffset; }

private:
    Kind m_kind;
    uint64_t m_offset;
    bool m_hasOffset;
    uint64_t m_decompressed = 0;
    bool m_hasDecompressed = false;
};

#endif
