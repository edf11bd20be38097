// Fields numbered from the least significant bit, as DEFLATE, zlib and gzip
// store them, with ZVlsbBitReader over a caller's bytes.
#include <zvstream.h>

#include <cstdio>

int main()
{
    // The start of a DEFLATE stream: BFINAL 1, BTYPE 2 (dynamic codes), then
    // HLIT 29 (286 codes), HDIST 29 (30 codes) and HCLEN 14 (18 codes), then
    // the first code-length code lengths (2, 3, 4), 3 bits each.
    const uint8_t data[] = {0xED, 0xDD, 0x35, 0x02};
    ZVlsbBitReader in(data, sizeof data);  // a plain value: no allocation, no lock

    const uint64_t header = in.ShowBits(3);  // looks without moving
    const uint64_t final = in.GetBits(1);
    const uint64_t type = in.GetBits(2);
    std::printf("header bits %llu: final %llu, type %llu\n", static_cast<unsigned long long>(header),
                static_cast<unsigned long long>(final), static_cast<unsigned long long>(type));
    const unsigned lengths = 257 + static_cast<unsigned>(in.GetBits(5));
    const unsigned distances = 1 + static_cast<unsigned>(in.GetBits(5));
    const unsigned codes = 4 + static_cast<unsigned>(in.GetBits(4));
    std::printf("%u length codes, %u distance codes, %u code-length codes\n", lengths, distances, codes);

    const ZVlsbBitReader saved = in;  // a copy keeps the position
    const unsigned first = static_cast<unsigned>(in.GetBits(3));
    const unsigned second = static_cast<unsigned>(in.GetBits(3));
    const unsigned third = static_cast<unsigned>(in.GetBits(3));
    std::printf("first code lengths: %u %u %u\n", first, second, third);
    in = saved;  // back to bit 17
    in.SkipBits(9);
    std::printf("at bit %llu, %llu bits left\n", static_cast<unsigned long long>(in.GetBitPosition()),
                static_cast<unsigned long long>(in.GetBitsLeft()));

    // Past the end every bit reads as 0, and the reader says it went there.
    const uint64_t rest = in.GetBits(20);
    std::printf("20 bits from bit 26: 0x%llx, past the end: %s\n", static_cast<unsigned long long>(rest),
                in.IsPastEnd() ? "yes" : "no");
    return 0;
}
