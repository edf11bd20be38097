// Writing bit fields and a LEB128 code with ZVbufferStream, then flushing.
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
    uint8_t out[8] = {0};
    ZVobjectRef<ZVbufferStream> writer(new ZVbufferStream(out, sizeof out));
    if (!writer)
        return 1;
    writer->SetBits(3, 5);       // version
    writer->SetBits(13, 0x1234); // length
    writer->SetBits(1, 1);       // a flag, then 7 bits of padding
    writer->SetBits(7, 0);

    // SetParam packs a number into groups, one a byte here (LEB128 with width 7);
    // the stream writes the bytes, lowest group first.
    uint32_t code = 300;
    const uint8_t groups = writer->SetParam(7, &code);
    for (uint8_t k = 0; k < groups; ++k)
        writer->SetBits(8, (code >> (8 * k)) & 0xFF);
    writer->SetBits(4, 0xF);     // half a byte: Flush pads it with zeros
    writer->Flush();             // every written bit is now in the buffer
    print("written", out, writer->GetCurrentPosition());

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
