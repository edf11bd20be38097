// A block of exactly the given bytes that ends where a page ends, followed by a
// page that cannot be read or written: a stream that touches the byte past the
// data (one byte too many in a word load, say) crashes the test in every
// configuration. Under AddressSanitizer the block is an exact heap block
// instead, so that a byte touched before the data, or after the buffer is gone,
// is caught too (the sanitizer cannot mark the bytes before data that does not
// start on 8 bytes). An empty buffer's own pointer (WhenEmpty::Block) admits no
// byte in either form. The blocks never come from the platform layer, which the
// tests replace by interposition.
#ifndef ZV_TEST_EXACT_BUFFER_H
#define ZV_TEST_EXACT_BUFFER_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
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
    // that must be given one, through which no byte can be touched (the first
    // byte of the inaccessible page, or a poisoned byte).
    enum class WhenEmpty { Null, Block };

    ExactBuffer(std::initializer_list<uint8_t> bytes) : ExactBuffer(std::vector<uint8_t>(bytes)) {}
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, WhenEmpty empty = WhenEmpty::Null)
        : m_size(bytes.size())
    {
        if (m_size == 0 && empty == WhenEmpty::Null)
            return;
#if defined(ZV_TEST_ASAN)
        m_data = new uint8_t[m_size != 0 ? m_size : 1];
        if (m_size == 0)
            ASAN_POISON_MEMORY_REGION(m_data, 1);
#else
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t readable = (m_size + page - 1) / page * page;
        m_mappedSize = readable + page;
        m_mapped = Pool::take(m_mappedSize);
        if (m_mapped == nullptr) {
            void* mapped = mmap(nullptr, m_mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                std::abort();
            m_mapped = static_cast<uint8_t*>(mapped);
            if (mprotect(m_mapped + readable, page, PROT_NONE) != 0)
                std::abort();
        } else {
            std::memset(m_mapped, 0, readable);  // as a fresh mapping is
        }
        m_data = m_mapped + readable - m_size;
#endif
        if (m_size != 0)
            std::memcpy(m_data, bytes.data(), m_size);
    }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    ~ExactBuffer()
    {
#if defined(ZV_TEST_ASAN)
        if (m_data != nullptr && m_size == 0)
            ASAN_UNPOISON_MEMORY_REGION(m_data, 1);
        delete[] m_data;
#else
        if (m_mapped != nullptr)
            Pool::give(m_mapped, m_mappedSize);
#endif
    }

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(m_data, m_data + m_size); }

private:
#if !defined(ZV_TEST_ASAN)
    // A few mappings kept for the next buffers of their size, guard page and all:
    // a fuzz target makes buffers by the million, and three system calls for each
    // would halve its rate.
    class Pool {
    public:
        static uint8_t* take(size_t size)
        {
            std::lock_guard<std::mutex> hold(lock());
            for (Kept& kept : slots())
                if (kept.mapped != nullptr && kept.size == size) {
                    uint8_t* mapped = kept.mapped;
                    kept.mapped = nullptr;
                    return mapped;
                }
            return nullptr;
        }
        static void give(uint8_t* mapped, size_t size)
        {
            {
                std::lock_guard<std::mutex> hold(lock());
                for (Kept& kept : slots())
                    if (kept.mapped == nullptr) {
                        kept = Kept{mapped, size};
                        return;
                    }
            }
            munmap(mapped, size);
        }

    private:
        struct Kept {
            uint8_t* mapped;
            size_t size;
        };
        static std::mutex& lock()
        {
            static std::mutex m;
            return m;
        }
        static Kept (&slots())[8]
        {
            static Kept kept[8] = {};
            return kept;
        }
    };

    uint8_t* m_mapped = nullptr;
    size_t m_mappedSize = 0;
#endif
    uint8_t* m_data = nullptr;
    size_t m_size;
};

#endif
