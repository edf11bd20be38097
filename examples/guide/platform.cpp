// Putting your own platform function in front of zvstream's: this program's
// ZVMalloc counts the blocks the library takes and can refuse one on request;
// it forwards to the platform layer's own through the dynamic linker.
#include <zvstream.h>

#include <dlfcn.h>
#include <cstdio>

static int blocks = 0;
static bool exhausted = false;

extern "C" void* ZVMalloc(uint32_t size)
{
    if (exhausted)
        return nullptr;
    using Malloc = void* (*)(uint32_t);
    static const Malloc next = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "ZVMalloc"));
    ++blocks;
    return next(size);
}

int main()
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    ZVbufferStream* in = new ZVbufferStream(data, sizeof data);
    if (in == nullptr)
        return 1;
    std::printf("a stream: %d block, first byte 0x%02x\n", blocks, unsigned(in->GetBits(8)));
    in->Release();  // the last reference: the block goes back through ZVFree

    exhausted = true;  // every allocation now fails: a new-expression yields null
    ZVbufferStream* none = new ZVbufferStream(data, sizeof data);
    std::printf("with memory exhausted: %s\n", none == nullptr ? "null" : "an object");
    return none == nullptr ? 0 : 1;
}
