// Patching signed fields in place with ZVrdWrBufferStream, across a leading
// segment: a record whose first byte is kept apart from the rest.
#include <zvstream.h>

#include <cstdio>

static int run()
{
    // The record: a signed 12-bit offset, a 4-bit kind, a signed 16-bit delta.
    // Its first byte is in `head`, the others in `body`.
    uint8_t head[1] = {0xFF};
    uint8_t body[3] = {0x80, 0x12, 0x34};
    ZVobjectRef<ZVrdWrBufferStream> record(new ZVrdWrBufferStream(body, sizeof body, head, sizeof head));
    if (!record)
        return 1;

    int64_t offset = 0, kind = 0, delta = 0;
    record->ShowBits(12, &offset);  // looks without moving: 0xFF8 is -8
    record->SetBits(12, offset + 100);  // rewrites the field where it lies, in both buffers
    record->GetBits(4, &kind);
    record->SetBits(16, -2);
    std::printf("offset %d -> %d, kind %d\n", int(offset), int(offset + 100), int(kind));

    uint64_t byte = 0, leadingByte = 0;
    uint8_t bit = 0, leadingBit = 0;
    record->GetCurrentPosition(&byte, &bit, &leadingByte, &leadingBit);
    std::printf("position: body byte %u bit %u, head byte %u bit %u\n", unsigned(byte),
                unsigned(bit), unsigned(leadingByte), unsigned(leadingBit));

    // At the end every transfer is refused: result 0, nothing read or changed.
    int64_t more = 99;
    const uint8_t got = record->GetBits(1, &more);
    std::printf("past the end: %u bits, value left at %d\n", unsigned(got), int(more));

    record->Reset();  // back to the first bit of the head
    record->GetBits(12, &offset);
    record->GetBits(4, &kind);
    record->GetBits(16, &delta);
    std::printf("read again: offset %d, kind %d, delta %d; bytes %02x | %02x %02x %02x\n",
                int(offset), int(kind), int(delta), head[0], body[0], body[1], body[2]);
    return 0;
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    return run();                  // run's holders have released every object by then
}
