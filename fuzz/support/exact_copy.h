// Test buffers of exactly the size given, so that the sanitizer sees any access
// outside them.
#ifndef ZV_FUZZ_EXACT_COPY_H
#define ZV_FUZZ_EXACT_COPY_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// A heap copy of `bytes` (free it with std::free); null for no bytes when asked,
// else a block of its own even for 0 bytes.
inline uint8_t* exactCopy(const std::vector<uint8_t>& bytes, bool nullWhenEmpty)
{
    if (bytes.empty() && nullWhenEmpty)
        return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (copy == nullptr)
        std::abort();
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

#endif
