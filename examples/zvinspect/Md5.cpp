/*
 * Computes MD5 over a message that arrives in pieces. Update completes a block left over from
 * earlier calls, hashes whole blocks straight from the caller's memory and keeps the remainder;
 * Block mixes 64 bytes into the four state words. Final sends the padding through Update, writes
 * out the state and resets the object. Between calls m_held stays below 64, which the arithmetic
 * of Update and Final relies on.
 */
#include "Md5.h"

#include <cstring>

namespace {

// The per-step constants: floor(abs(sin(i + 1)) * 2^32).
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must be 1 to 31, because a shift by 32 is undefined; the steps use 4 to 23. Rotate(0x80000001,
// 4) gives 0x10 | 0x8 = 0x18.
inline uint32_t Rotate(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 01 02
// 03 04 gives 0x04030201.
inline uint32_t Little32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

Md5::Md5() : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_length(0), m_pending(), m_held(0) {}

void Md5::Block(const uint8_t* block)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = Little32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // The 64 steps written out: each adds the round function of b, c, d, a word
    // and a constant to a, rotates it and adds b; the registers then turn by one.
#define ZV_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// F with the roles changed: z picks x where its bit is 1 and y where it is 0, while in F x picks
// between y and z.
#define ZV_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define ZV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Callers turn the register names instead of moving values, so only one register changes per step.
// The sums wrap modulo 2^32, as MD5 requires.
#define ZV_MD5_STEP(f, a, b, c, d, word, shift, step) \
    a = b + Rotate(a + ZV_MD5_##f(b, c, d) + w[word] + kSine[step], shift)
    ZV_MD5_STEP(F, a, b, c, d, 0, 7, 0);
    ZV_MD5_STEP(F, d, a, b, c, 1, 12, 1);
    ZV_MD5_STEP(F, c, d, a, b, 2, 17, 2);
    ZV_MD5_STEP(F, b, c, d, a, 3, 22, 3);
    ZV_MD5_STEP(F, a, b, c, d, 4, 7, 4);
    ZV_MD5_STEP(F, d, a, b, c, 5, 12, 5);
    ZV_MD5_STEP(F, c, d, a, b, 6, 17, 6);
    ZV_MD5_STEP(F, b, c, d, a, 7, 22, 7);
    ZV_MD5_STEP(F, a, b, c, d, 8, 7, 8);
    ZV_MD5_STEP(F, d, a, b, c, 9, 12, 9);
    ZV_MD5_STEP(F, c, d, a, b, 10, 17, 10);
    ZV_MD5_STEP(F, b, c, d, a, 11, 22, 11);
    ZV_MD5_STEP(F, a, b, c, d, 12, 7, 12);
    ZV_MD5_STEP(F, d, a, b, c, 13, 12, 13);
    ZV_MD5_STEP(F, c, d, a, b, 14, 17, 14);
    ZV_MD5_STEP(F, b, c, d, a, 15, 22, 15);
    // From here the words are taken in the order (5 * step + 1) mod 16: step 17 gives 86 mod 16 =
    // 6.
    ZV_MD5_STEP(G, a, b, c, d, 1, 5, 16);
    ZV_MD5_STEP(G, d, a, b, c, 6, 9, 17);
    ZV_MD5_STEP(G, c, d, a, b, 11, 14, 18);
    ZV_MD5_STEP(G, b, c, d, a, 0, 20, 19);
    ZV_MD5_STEP(G, a, b, c, d, 5, 5, 20);
    ZV_MD5_STEP(G, d, a, b, c, 10, 9, 21);
    ZV_MD5_STEP(G, c, d, a, b, 15, 14, 22);
    ZV_MD5_STEP(G, b, c, d, a, 4, 20, 23);
    ZV_MD5_STEP(G, a, b, c, d, 9, 5, 24);
    ZV_MD5_STEP(G, d, a, b, c, 14, 9, 25);
    ZV_MD5_STEP(G, c, d, a, b, 3, 14, 26);
    ZV_MD5_STEP(G, b, c, d, a, 8, 20, 27);
    ZV_MD5_STEP(G, a, b, c, d, 13, 5, 28);
    ZV_MD5_STEP(G, d, a, b, c, 2, 9, 29);
    ZV_MD5_STEP(G, c, d, a, b, 7, 14, 30);
    ZV_MD5_STEP(G, b, c, d, a, 12, 20, 31);
    // The word is now (3 * step + 5) mod 16: step 33 gives 104 mod 16 = 8.
    ZV_MD5_STEP(H, a, b, c, d, 5, 4, 32);
    ZV_MD5_STEP(H, d, a, b, c, 8, 11, 33);
    ZV_MD5_STEP(H, c, d, a, b, 11, 16, 34);
    ZV_MD5_STEP(H, b, c, d, a, 14, 23, 35);
    ZV_MD5_STEP(H, a, b, c, d, 1, 4, 36);
    ZV_MD5_STEP(H, d, a, b, c, 4, 11, 37);
    ZV_MD5_STEP(H, c, d, a, b, 7, 16, 38);
    ZV_MD5_STEP(H, b, c, d, a, 10, 23, 39);
    ZV_MD5_STEP(H, a, b, c, d, 13, 4, 40);
    ZV_MD5_STEP(H, d, a, b, c, 0, 11, 41);
    ZV_MD5_STEP(H, c, d, a, b, 3, 16, 42);
    ZV_MD5_STEP(H, b, c, d, a, 6, 23, 43);
    ZV_MD5_STEP(H, a, b, c, d, 9, 4, 44);
    ZV_MD5_STEP(H, d, a, b, c, 12, 11, 45);
    ZV_MD5_STEP(H, c, d, a, b, 15, 16, 46);
    ZV_MD5_STEP(H, b, c, d, a, 2, 23, 47);
    // The word is now 7 * step mod 16: step 49 gives 343 mod 16 = 7.
    ZV_MD5_STEP(I, a, b, c, d, 0, 6, 48);
    ZV_MD5_STEP(I, d, a, b, c, 7, 10, 49);
    ZV_MD5_STEP(I, c, d, a, b, 14, 15, 50);
    ZV_MD5_STEP(I, b, c, d, a, 5, 21, 51);
    ZV_MD5_STEP(I, a, b, c, d, 12, 6, 52);
    ZV_MD5_STEP(I, d, a, b, c, 3, 10, 53);
    ZV_MD5_STEP(I, c, d, a, b, 10, 15, 54);
    ZV_MD5_STEP(I, b, c, d, a, 1, 21, 55);
    ZV_MD5_STEP(I, a, b, c, d, 8, 6, 56);
    ZV_MD5_STEP(I, d, a, b, c, 15, 10, 57);
    ZV_MD5_STEP(I, c, d, a, b, 6, 15, 58);
    ZV_MD5_STEP(I, b, c, d, a, 13, 21, 59);
    ZV_MD5_STEP(I, a, b, c, d, 4, 6, 60);
    ZV_MD5_STEP(I, d, a, b, c, 11, 10, 61);
    ZV_MD5_STEP(I, c, d, a, b, 2, 15, 62);
    ZV_MD5_STEP(I, b, c, d, a, 9, 21, 63);
#undef ZV_MD5_STEP
#undef ZV_MD5_I
#undef ZV_MD5_H
#undef ZV_MD5_G
#undef ZV_MD5_F
    // After 64 steps, a multiple of four, the names are back in their first places, so each
    // register is added to its own state word.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void Md5::Update(const uint8_t* data, size_t count)
{
    m_length += count;
    if (m_held > 0) {
        // With 60 bytes held and 10 given, 4 complete the block and the other 6 end up held.
        const size_t take = count < 64 - m_held ? count : 64 - m_held;
        std::memcpy(m_pending + m_held, data, take);
        m_held += take;
        data += take;
        count -= take;
        // Going on would copy to the start of m_pending and lose the bytes gathered so far.
        if (m_held < 64)
            return;
        Block(m_pending);
        m_held = 0;
    }
    for (; count >= 64; data += 64, count -= 64)
        Block(data);
    std::memcpy(m_pending, data, count);
    m_held = count;
}

void Md5::Final(uint8_t digest[16])
{
    // Taken before the padding goes through Update, which adds to m_length as well.
    const uint64_t bits = m_length * 8;
    uint8_t tail[72] = {0x80};
    // Brings the message to 56 bytes modulo 64, leaving 8 for the bit count. With 55 held, pad is
    // 1 and one block is enough; with 56 held, pad is 64 and tail is filled to its 72 bytes.
    const size_t pad = (m_held < 56 ? 56 : 120) - m_held;
    for (int i = 0; i < 8; ++i)
        tail[pad + i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(tail, pad + 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (8 * j));
    *this = Md5();
}
