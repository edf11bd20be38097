// A first zvstream program: integers from a file, then bit fields from a buffer.
#include <zvstream.h>

#include <cstdio>

static int show(const char* name)
{
    // The first bytes of an ELF file, read big-endian through a 4 KiB cache. The
    // holder releases the stream on every way out, which closes the file.
    ZVobjectRef<ZVfileStream> file(new ZVfileStream());
    uint32_t magic = 0;
    uint8_t elfClass = 0;
    if (!file || file->OpenFile(name, 4096, ZVfileStreamBigEndian) != ZVresultOk ||
        file->GetInt32(&magic) != 4 || file->GetInt8(&elfClass) != 1)  // bytes read
        return 1;
    std::printf("%s: magic 0x%08x, class %u\n", name, unsigned(magic), unsigned(elfClass));

    // A 16-bit header of bit fields: version (3 bits), flag (1 bit), length (12 bits).
    const uint8_t header[] = {0xB2, 0x34};
    ZVobjectRef<ZVbufferStream> bits(new ZVbufferStream(header, sizeof header));
    if (!bits)
        return 1;
    const unsigned version = unsigned(bits->GetBits(3));
    const unsigned flag = unsigned(bits->GetBits(1));
    const unsigned length = unsigned(bits->GetBits(12));
    std::printf("version %u, flag %u, length %u\n", version, flag, length);
    return 0;
}

int main(int argc, char** argv)
{
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on the way out of main
    const int status = show(argc > 1 ? argv[1] : "/proc/self/exe");  // releases its objects
    if (status != 0)
        std::fprintf(stderr, "first: cannot read the file\n");
    return status;
}
