// A small host of zvstream: it creates the class-wide lock, makes and releases a
// reference-counted object, reads the start of a file through the platform layer
// and through a file stream, and takes bit fields from it with a buffer stream.
// With no argument it looks at its own executable.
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

    // The same bytes through the streams: a cached file stream, then bit fields.
    ZVfileStream* stream = new ZVfileStream();
    uint8_t block[16] = {0};
    if (stream == nullptr ||
        stream->OpenFile(reinterpret_cast<const uint8_t*>(name), 4096, ZVfileStreamBigEndian) != ZVresultOk ||
        stream->GetBytes(sizeof block, block) != ZVresultOk) {
        std::fprintf(stderr, "zvhost: file stream cannot read %s\n", name);
        if (stream != nullptr)
            stream->Release();
        ZVobject::DeleteLock();
        return 1;
    }
    stream->Release();
    ZVbufferStream* bits = new ZVbufferStream(block, sizeof block);
    const uint64_t magic = bits->GetBits(32);
    const uint64_t nibble = bits->GetBits(4);
    bits->Release();
    std::printf("bit fields: first 32 bits 0x%08" PRIx64 ", next 4 bits 0x%" PRIx64 "\n", magic, nibble);

    ZVobject::DeleteLock();
    return read == ZVresultOk ? 0 : 1;
}
