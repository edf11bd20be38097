// Test access to ZVbufferStream's protected state, and a subclass that records the
// one-argument GetBits calls made through the virtual table.
#ifndef ZV_TEST_BUFFERSTREAM_PROBE_H
#define ZV_TEST_BUFFERSTREAM_PROBE_H

#include <zvstream.h>

#include <cstdint>
#include <vector>

class BufferStreamProbe : public ZVbufferStream {
public:
    using ZVbufferStream::ZVbufferStream;

    int counter() const { return m_bitCounter; }
    uint64_t cache() const { return m_bitCache; }
    uint64_t bytePosition() const { return m_bytePosition; }
    // Read position in bits, meaningful while the counter is in [0, 64] or the
    // data remain.
    int64_t readPosition() const
    {
        return static_cast<int64_t>(8 * m_bytePosition) + m_bitCounter - 64;
    }
};

// Counts every one-argument GetBits that reaches the object, with its width.
class CountingBufferStream : public BufferStreamProbe {
public:
    using BufferStreamProbe::BufferStreamProbe;
    using ZVbufferStream::GetBits;

    uint64_t GetBits(uint8_t n) override
    {
        widths.push_back(n);
        return ZVbufferStream::GetBits(n);
    }

    std::vector<int> widths;
};

#endif
