// A ZVfileStream over the host's own callbacks: a block of memory read through a
// ZVFileOps table, here without a seek callback, so the stream reads forward.
#include <zvstream.h>

#include <cstdio>
#include <cstring>

struct Memory {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t at;
};

// Up to `count` bytes; 0 at the end of the data, -1 on an error.
static int64_t readMemory(void* cookie, void* buffer, uint32_t count)
{
    Memory* memory = static_cast<Memory*>(cookie);
    const uint32_t left = memory->size - memory->at;
    const uint32_t n = count < left ? count : left;
    std::memcpy(buffer, memory->bytes + memory->at, n);
    memory->at += n;
    return n;
}

static const ZVFileOps kMemoryOps = {readMemory, nullptr, nullptr};  // no seek, no close

static int run()
{
    const uint8_t data[] = {0x00, 0x2A, 'h', 'i', 0, 0x01, 0x02, 0x03, 0x04};
    Memory memory = {data, sizeof data, 0};
    ZVobjectRef<ZVfileStream> in(new ZVfileStream());
    if (!in || in->OpenFileCookie(&memory, 4, ZVfileStreamBigEndian, &kMemoryOps) != ZVresultOk)
        return 1;
    uint16_t id = 0;
    char name[8];
    uint32_t length = sizeof name;
    uint32_t word = 0;
    if (in->GetInt16(&id) != 2 || in->GetString(name, &length) != ZVresultOk || in->GetInt32(&word) != 4)
        return 1;
    std::printf("id %u, name %s, word 0x%08x\n", id, name, word);
    // Without a seek callback the stream reads forward: a position outside the
    // 4-byte cache window, other than the current one, cannot be reached.
    std::printf("SetPos(0): %s\n", ZVresultName(in->SetPos(0)));
    return 0;
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    return run();                  // run's holders have released every object by then
}
