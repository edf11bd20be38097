// A small host of zvstream: it creates the class-wide lock, makes and releases a
// reference-counted object, and reads the start of a file through the platform
// layer. With no argument it looks at its own executable.
#include <zvstream.h>

#include <cinttypes>
#include <cstdio>

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "/proc/self/exe";

    ZVobject::CreateLock();
    ZVobject* object = new ZVobject("host");
    if (object == nullptr) {
        std::fprintf(stderr, "zvhost: out of memory\n");
        return 1;
    }
    object->Acquire();
    const ZVresult kept = object->Release();
    const ZVresult deleted = object->Release();
    std::printf("object: Release -> %d, last Release -> %d (deleted)\n", kept, deleted);

    uint64_t size = 0;
    const ZVresult sized = ZVSizeOfFile(reinterpret_cast<const uint8_t*>(name), &size);
    _ZVfile* file = ZVOpenFile(reinterpret_cast<const uint8_t*>(name), 0);
    if (file == nullptr) {
        std::fprintf(stderr, "zvhost: cannot open %s\n", name);
        ZVobject::DeleteLock();
        return 1;
    }
    uint8_t head[16] = {0};
    uint32_t delivered = 0;
    const ZVresult read = ZVReadFile(file, head, sizeof head, &delivered);
    ZVCloseFile(file);

    std::printf("file: %s\n", name);
    if (sized == ZVresultOk)
        std::printf("size: %" PRIu64 " bytes\n", size);
    std::printf("first %" PRIu32 " bytes (status %d):", delivered, read);
    for (uint32_t i = 0; i < delivered; ++i)
        std::printf(" %02x", head[i]);
    std::printf("\n");

    ZVobject::DeleteLock();
    return read == ZVresultOk ? 0 : 1;
}
