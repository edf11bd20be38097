// A heap block of exactly the given bytes, so that AddressSanitizer (tests and
// fuzz targets alike) sees any byte touched outside the data.
#ifndef ZV_TEST_EXACT_BUFFER_H
#define ZV_TEST_EXACT_BUFFER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

class ExactBuffer {
public:
    // What an empty buffer is: a null pointer, or a block of its own (of 1 byte,
    // never part of the data) for a stream that must be given a pointer.
    enum class WhenEmpty { Null, Block };

    ExactBuffer(std::initializer_list<uint8_t> bytes) : ExactBuffer(std::vector<uint8_t>(bytes)) {}
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, WhenEmpty empty = WhenEmpty::Null)
        : m_size(bytes.size())
    {
        if (m_size != 0 || empty == WhenEmpty::Block)
            m_data.reset(new uint8_t[m_size != 0 ? m_size : 1]);
        if (m_size != 0)
            std::memcpy(m_data.get(), bytes.data(), m_size);
    }

    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    uint64_t size() const { return m_size; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(m_data.get(), m_data.get() + m_size); }

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size;
};

#endif
