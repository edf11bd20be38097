// Tight loops over bit fields with ZVbitWriter and ZVbitReader: the stream's
// SetBits and GetBits inlined into the loop, the stream handed back exactly where
// those calls would have left it, then used on its own.
#include <zvstream.h>

#include <cstdio>
#include <vector>

int main()
{
    // 5000 records: a 3-bit kind, a 13-bit value and an Exp-Golomb length
    // (written as its code: zeros, then length + 1), then a 16-bit trailer.
    std::vector<uint8_t> bytes(64 * 1024, 0);
    ZVbufferStream out(bytes.data(), bytes.size());
    {
        ZVbitWriter writer(out);  // borrows the stream until its destructor
        for (uint32_t i = 0; i < 5000; ++i) {
            writer.SetBits(3, i % 8);
            writer.SetBits(13, (i * 37) % 8192);
            const uint32_t code = i % 100 + 1;  // ue(i % 100)
            unsigned bits = 0;
            while ((code >> bits) > 1)
                ++bits;
            writer.SetBits(static_cast<uint8_t>(bits), 0);
            writer.SetBits(static_cast<uint8_t>(bits + 1), code);
        }
    }
    out.SetBits(16, 0xBEEF);  // the stream itself again, where the writer left it
    out.Flush();
    std::printf("written: %u bytes\n", out.GetCurrentPosition());

    ZVbufferStream in(bytes.data(), out.GetCurrentPosition());
    uint64_t kinds[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    uint64_t lengths = 0;
    {
        ZVbitReader reader(in);  // a local of the loop: it lives in registers
        for (uint32_t i = 0; i < 5000; ++i) {
            const uint64_t kind = reader.GetBits(3);
            kinds[kind] += reader.GetBits(13);
            uint32_t length = 0;
            if (reader.GetExpGolomb(&length) == 0)
                return 1;
            lengths += length;
        }
        reader.Finish();  // hands the stream back (the destructor would too)
    }
    std::printf("bit position %llu, %llu bits left\n", static_cast<unsigned long long>(in.GetBitPosition()),
                static_cast<unsigned long long>(in.GetBitsLeft()));
    std::printf("trailer: 0x%llX\n", static_cast<unsigned long long>(in.GetBits(16)));
    for (unsigned kind = 0; kind < 8; kind += 2)
        std::printf("kind %u: %llu, kind %u: %llu\n", kind, static_cast<unsigned long long>(kinds[kind]), kind + 1,
                    static_cast<unsigned long long>(kinds[kind + 1]));
    std::printf("lengths: %llu\n", static_cast<unsigned long long>(lengths));
    return 0;
}
