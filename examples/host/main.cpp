// A small host of zvstream: it creates the class-wide lock, makes and shares a
// reference-counted object, reads the start of a file through the platform layer
// and through a file stream, and takes bit fields from it with a read-only buffer
// stream. Every object is held by a ZVobjectRef, which releases it on every path
// out. With no argument it looks at its own executable; the name may also be a
// pipe or FIFO (/dev/stdin), which is read from its start onward.
#include <zvstream.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

int inspect(const char* name)
{
    {
        ZVobjectRef<ZVobject> object(new ZVobject("host"));
        if (!object) {
            std::fprintf(stderr, "zvhost: out of memory\n");
            return 1;
        }
        ZVobjectRef<ZVobject> shared = object;  // Acquire
        std::printf("object: two holders of one object; the last to go has it deleted\n");
    }  // both released: the last Release deleted it

    _ZVfile* file = ZVOpenFile(reinterpret_cast<const uint8_t*>(name), 0);
    if (file == nullptr) {
        std::fprintf(stderr, "zvhost: cannot open %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    uint64_t size = 0;
    const ZVresult sized = ZVSizeOfOpenFile(file, &size);
    uint8_t head[16] = {0};
    uint32_t delivered = 0;
    const ZVresult read = ZVReadFile(file, head, sizeof head, &delivered);
    ZVCloseFile(file);

    std::printf("file: %s\n", name);
    if (sized == ZVresultOk)
        std::printf("size: %" PRIu64 " bytes\n", size);
    std::printf("first %" PRIu32 " bytes (%s):", delivered, ZVresultName(read));
    for (uint32_t i = 0; i < delivered; ++i)
        std::printf(" %02x", head[i]);
    std::printf("\n");
    if (read != ZVresultOk)
        return 1;

    // The same bytes through the streams: a cached file stream, then bit fields.
    // (A pipe gave its first bytes to the read above: the stream reads on after them.)
    ZVobjectRef<ZVfileStream> stream(new ZVfileStream());
    uint8_t block[16] = {0};
    if (!stream) {
        std::fprintf(stderr, "zvhost: out of memory\n");
        return 1;
    }
    if (stream->OpenFile(name, 4096, ZVfileStreamBigEndian) != ZVresultOk) {
        std::fprintf(stderr, "zvhost: file stream cannot open %s: %s\n", name, std::strerror(errno));
        return 1;
    }
    const ZVresult got = stream->GetBytes(sizeof block, block);
    if (got != ZVresultOk) {
        std::fprintf(stderr, "zvhost: file stream cannot read %s: %s\n", name, ZVresultName(got));
        return 1;
    }
    const uint8_t* const bytes = block;
    ZVobjectRef<ZVbufferStream> bits(new ZVbufferStream(bytes, sizeof block));
    if (!bits) {
        std::fprintf(stderr, "zvhost: out of memory\n");
        return 1;
    }
    const uint64_t magic = bits->GetBits(32);
    const uint64_t nibble = bits->GetBits(4);
    std::printf("bit fields: first 32 bits 0x%08" PRIx64 ", next 4 bits 0x%" PRIx64 "\n", magic, nibble);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on the way out of main,
    return inspect(argc > 1 ? argv[1] : "/proc/self/exe");  // after the holders in inspect() are gone
}
