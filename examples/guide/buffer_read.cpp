// Reading bit fields and variable-length codes from a buffer with ZVbufferStream.
#include <zvstream.h>

#include <cstdio>

static int run()
{
    // A 12-bit tag and a 4-bit kind, a LEB128 number (three groups of 7 bits), a
    // size code (two groups, most significant first), an unsigned and a signed
    // Exp-Golomb code (00111, 010), 3 bits of a flag field, a 16-bit reserved
    // field and a signed LEB128 number.
    const uint8_t data[] = {0xAB, 0xC5, 0xE5, 0x8E, 0x26, 0x82, 0x2C, 0x3A, 0xA0, 0xFF, 0xFF, 0xC0, 0xBB, 0x78};
    ZVobjectRef<ZVbufferStream> in(new ZVbufferStream(data, sizeof data));
    if (!in)
        return 1;

    const uint64_t peek = in->ShowBits(12);  // looks without moving
    const uint64_t tag = in->GetBits(12);
    const uint64_t kind = in->GetBits(4);
    std::printf("tag 0x%03x (shown 0x%03x), kind %u\n", unsigned(tag), unsigned(peek), unsigned(kind));

    uint8_t groups = 0;
    const uint32_t number = in->GetParam(7, &groups);  // 7 data bits a group: LEB128
    std::printf("LEB128 %u in %u bytes\n", number, unsigned(groups));
    const uint32_t size = in->DecodeSize(&groups);
    std::printf("size %u in %u bytes\n", size, unsigned(groups));
    uint32_t ue = 0;
    int32_t se = 0;
    const unsigned ueBits = ZVGetExpGolomb(in.Get(), &ue);  // bits of the code; 0 at the end
    const unsigned seBits = ZVGetSignedExpGolomb(in.Get(), &se);
    std::printf("Exp-Golomb %u (%u bits) and %d (%u bits)\n", ue, ueBits, int(se), seBits);

    const uint64_t flags = in->GetBits(3);
    in->AlignBytes();  // skips the 5 bits left in the byte
    std::printf("flags %u, at bit %u, %u bits left\n", unsigned(flags), unsigned(in->GetBitPosition()),
                unsigned(in->GetBitsLeft()));

    in->SkipBits(16);  // the reserved field, unread
    int64_t delta = 0;
    const unsigned deltaBits = ZVGetSignedLeb128(in.Get(), &delta);  // 0 when cut by the end
    std::printf("signed LEB128 %lld (%u bits), %u bits left\n", static_cast<long long>(delta), deltaBits,
                unsigned(in->GetBitsLeft()));

    // At the end of the data the two-argument form says how many bits were there,
    // and the one-argument form leaves a mark a parser checks once, at the end.
    uint64_t rest = 0;
    const uint8_t got = in->GetBits(8, &rest);
    std::printf("at the end: %u bits, value %u; past it: %s\n", unsigned(got), unsigned(rest),
                in->IsPastEnd() ? "yes" : "no");
    const uint64_t more = in->GetBits(4);
    std::printf("GetBits(4) there: %u; past it: %s\n", unsigned(more), in->IsPastEnd() ? "yes" : "no");
    return 0;
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    return run();                  // run's holders have released every object by then
}
