// Reading bit fields and variable-length codes from a buffer with ZVbufferStream.
#include <zvstream.h>

#include <cstdio>

static int run()
{
    // A 12-bit tag and a 4-bit kind, a LEB128 number (three groups of 7 bits), a
    // size code (two groups, most significant first), an unsigned and a signed
    // Exp-Golomb code (00111, 010), then 3 bits of a flag field.
    const uint8_t data[] = {0xAB, 0xC5, 0xE5, 0x8E, 0x26, 0x82, 0x2C, 0x3A, 0xA0};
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
    std::printf("flags %u, bytes read %u of %u\n", unsigned(flags), in->GetNbOctetRead(),
                unsigned(in->GetTotalSize()));

    // At the end of the data the two-argument form says how many bits were there.
    uint64_t rest = 0;
    const uint8_t got = in->GetBits(8, &rest);
    std::printf("past the end: %u bits, value %u\n", unsigned(got), unsigned(rest));
    return 0;
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    return run();                  // run's holders have released every object by then
}
