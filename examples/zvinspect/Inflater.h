// Inflater: decodes raw DEFLATE streams (stored, fixed and dynamic Huffman
// blocks) read through a ZVlsbBitReader, for verifying gzip members and PNG
// image data.
//
// Memory is bounded whatever the input: the input is read through a 64 KiB
// buffer (InflateInput), the output goes to a buffer that keeps the last 32 KiB
// (the farthest a distance reaches) plus 64 KiB, handed to an InflateSink and
// then dropped. Time is linear: every step either consumes input bits or emits
// output, and an end-of-block code, a stored length or a match length bounds
// each block's work by its own bits; a stream that runs past the end of its
// input ends with an error.
//
// Bad streams end with InflateError naming the stream's bit offset at which
// the stream is known to be bad (the last bit read: the last bit of the bad
// code or field, or of the count or code after which the fault shows) and the
// bytes decoded before it: a reserved block type, a stored length whose
// complement does not match, too many length or distance codes, an
// over-subscribed or incomplete code (a single code of one bit is allowed for
// lengths/literals and distances, and no distance code at all), a repeat with
// nothing to repeat or past the end of the lengths, no end-of-block code, a
// code that the tables do not hold, a distance before the start of the output,
// and the input ending inside the stream (then the offset is the stream's
// length in bits, and the bytes decoded are those of every code wholly inside
// the input). These are the places zlib stops at when fed a byte at a time.
#ifndef ZVINSPECT_INFLATER_H
#define ZVINSPECT_INFLATER_H

#include <zvstream.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Where compressed bytes come from; Read returns 0 only at the end.
class InflateSource {
public:
    virtual ~InflateSource() = default;
    virtual size_t Read(uint8_t* out, size_t count) = 0;
};

// Where decompressed bytes go, a block at a time.
class InflateSink {
public:
    virtual ~InflateSink() = default;
    virtual void Write(const uint8_t* data, size_t count) = 0;
};

class InflateError : public std::runtime_error {
public:
    InflateError(const std::string& message, uint64_t bit, uint64_t decoded)
        : std::runtime_error(message), m_bit(bit), m_decoded(decoded)
    {
    }
    // The stream's bit offset (from its first byte) of the last bit read when
    // the fault became known; the stream's length in bits when it is cut short.
    uint64_t bit() const { return m_bit; }
    // The bytes decoded before the fault.
    uint64_t decoded() const { return m_decoded; }

private:
    uint64_t m_bit;
    uint64_t m_decoded;
};

// A source read through one buffer, by bytes (headers, trailers) or by the
// inflater's bit reader; Offset() counts bytes from the source's first.
class InflateInput {
public:
    static constexpr size_t kSize = 65536;
    static constexpr size_t kMinSize = 4096;  // above the most one decoding step reads

    // A buffer of `size` bytes (kMinSize at least; smaller buffers only test
    // the refills more often).
    explicit InflateInput(InflateSource& source, size_t size = kSize)
        : m_source(source), m_size(size < kMinSize ? kMinSize : size), m_buffer(new uint8_t[m_size])
    {
    }

    // Up to `count` bytes; fewer only at the end of the source.
    size_t Bytes(uint8_t* out, size_t count);
    // Moves past up to `count` bytes; returns how many there were.
    uint64_t Skip(uint64_t count);
    // True when no byte is left.
    bool AtEnd();
    uint64_t Offset() const { return m_base + m_begin; }

private:
    friend class InflateDecoder;
    // Moves the unread bytes to the front and fills the buffer from the source;
    // false when nothing more came.
    bool Fill();

    InflateSource& m_source;
    size_t m_size;
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_begin = 0;   // the first unread byte
    size_t m_end = 0;     // one past the last byte read from the source
    uint64_t m_base = 0;  // the source offset of m_buffer[0]
    bool m_ended = false;
};

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Decodes one DEFLATE stream from `input`'s next byte to the end of its last
    // block, writing what it decodes to `sink`; `input` is left at the byte after
    // the stream. Returns the bytes decoded; throws InflateError, whose bit offset
    // counts from the stream's first byte.
    uint64_t Inflate(InflateInput& input, InflateSink& sink);
    // Blocks in the last stream decoded.
    uint64_t blocks() const { return m_blocks; }

    struct Tables;

private:
    std::unique_ptr<uint8_t[]> m_window;  // the last 32 KiB, then the new output
    std::unique_ptr<Tables> m_tables;
    uint64_t m_blocks = 0;
};

// The checksums the containers carry.
uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t count);  // start with 0
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t count);  // start with 1

#endif
