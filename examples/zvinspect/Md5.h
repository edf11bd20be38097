// Md5: the MD5 digest of a byte sequence fed in pieces of any size.
//
// zvinspect compares it with the signature a FLAC stream's STREAMINFO carries
// for its decoded audio. Memory is the 64-byte block being filled; no call
// allocates.
#ifndef ZVINSPECT_MD5_H
#define ZVINSPECT_MD5_H

#include <cstddef>
#include <cstdint>

class Md5 {
public:
    Md5();
    // Adds `count` bytes at `data` to the message.
    void Update(const uint8_t* data, size_t count);
    // Ends the message and writes its 16-byte digest; the object then starts a
    // new message.
    void Final(uint8_t digest[16]);

private:
    void Block(const uint8_t* block);

    uint32_t m_state[4];
    uint64_t m_length;  // bytes so far
    uint8_t m_pending[64];
    size_t m_held;  // bytes of m_pending in use
};

#endif
