// Writing bit fields and codes with ZVbufferStream, then flushing.
#include <zvstream.h>

#include <cstdio>

static void print(const char* what, const uint8_t* bytes, uint32_t count)
{
    std::printf("%s:", what);
    for (uint32_t i = 0; i < count; ++i)
        std::printf(" %02x", bytes[i]);
    std::printf("\n");
}

static int run()
{
    uint8_t out[16] = {0};
    ZVobjectRef<ZVbufferStream> writer(new ZVbufferStream(out, sizeof out));
    if (!writer)
        return 1;
    writer->SetBits(3, 5);       // version
    writer->SetBits(13, 0x1234); // length
    writer->SetBits(1, 1);       // a flag
    writer->PadToByte();         // 7 zero bits: the next field starts a byte

    // SetParam packs a number into groups, one a byte here (LEB128 with width 7);
    // the stream writes the bytes, lowest group first.
    uint32_t code = 300;
    const uint8_t groups = writer->SetParam(7, &code);
    for (uint8_t k = 0; k < groups; ++k)
        writer->SetBits(8, (code >> (8 * k)) & 0xFF);
    writer->SetBits64(40, 0x123456789A);     // a field wider than 32 bits, one call
    ZVSetExpGolomb(writer.Get(), 6);         // 00111; ZVSetLeb128 writes LEB128 of 64 bits
    std::printf("bits written: %u\n", unsigned(writer->GetBitsWritten()));
    writer->Flush();             // every written bit is now in the buffer, the last byte padded
    print("written", out, writer->GetCurrentPosition());
    // A Flush that padded its last byte ends the writing: nothing more is taken.
    std::printf("after that Flush: %u bits accepted\n", unsigned(writer->SetBits(8, 0x34)));

    // Bits past the end of the buffer are accepted into the cache but never
    // stored: compare the bytes stored after Flush with what was written.
    uint8_t small[2] = {0};
    writer.Reset(new ZVbufferStream(small, sizeof small));  // releases the first stream
    if (!writer)
        return 1;
    const uint8_t accepted = writer->SetBits(20, 0xABCDE);
    writer->Flush();
    std::printf("20 bits accepted: %u, bytes stored: %u of 3 needed\n", unsigned(accepted),
                writer->GetCurrentPosition());
    print("small", small, sizeof small);
    return 0;
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    return run();                  // run's holders have released every object by then
}
