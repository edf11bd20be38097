// A block of exactly the given bytes that ends where a page ends, followed by a
// page that cannot be read or written: a stream that touches the byte past the
// data (one byte too many in a word load, say) crashes the test in every
// configuration, not only under AddressSanitizer. Under AddressSanitizer the rest
// of the page before the data is poisoned as well, so a byte touched before the
// data is caught there too. The block is mapped directly (never through the
// platform layer, which the tests replace by interposition).
#ifndef ZV_TEST_EXACT_BUFFER_H
#define ZV_TEST_EXACT_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ZV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_TEST_ASAN 1
#endif
#endif
#if defined(ZV_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

class ExactBuffer {
public:
    // What an empty buffer is: a null pointer, or a pointer of its own for a stream
    // that must be given one: the first byte of the inaccessible page, so that the
    // stream cannot touch a byte through it.
    enum class WhenEmpty { Null, Block };

    ExactBuffer(std::initializer_list<uint8_t> bytes) : ExactBuffer(std::vector<uint8_t>(bytes)) {}
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, WhenEmpty empty = WhenEmpty::Null)
        : m_size(bytes.size())
    {
        if (m_size == 0 && empty == WhenEmpty::Null)
            return;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t readable = (m_size + page - 1) / page * page;
        m_mappedSize = readable + page;
        void* mapped = mmap(nullptr, m_mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            std::abort();
        m_mapped = static_cast<uint8_t*>(mapped);
        if (mprotect(m_mapped + readable, page, PROT_NONE) != 0)
            std::abort();
        m_data = m_mapped + readable - m_size;
        if (m_size != 0)
            std::memcpy(m_data, bytes.data(), m_size);
#if defined(ZV_TEST_ASAN)
        ASAN_POISON_MEMORY_REGION(m_mapped, readable - m_size);
#endif
    }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    ~ExactBuffer()
    {
        if (m_mapped == nullptr)
            return;
#if defined(ZV_TEST_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(m_mapped, m_mappedSize);
#endif
        munmap(m_mapped, m_mappedSize);
    }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(m_data, m_data + m_size); }

private:
    uint8_t* m_mapped = nullptr;
    size_t m_mappedSize = 0;
    uint8_t* m_data = nullptr;
    size_t m_size;
};

#endif
