// A first zvstream program: integers from a file, then bit fields from a buffer.
#include <zvstream.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "/proc/self/exe";
    ZVobject::CreateLock();  // once, before the first object

    // The first bytes of an ELF file, read big-endian through a 4 KiB cache.
    ZVfileStream* file = new ZVfileStream();  // null when memory is exhausted
    if (file == nullptr)
        return 1;
    uint32_t magic = 0;
    uint8_t elfClass = 0;
    const bool read = file->OpenFile(reinterpret_cast<const uint8_t*>(name), 4096,
                                     ZVfileStreamBigEndian) == ZVresultOk &&
                      file->GetInt32(&magic) == 4 && file->GetInt8(&elfClass) == 1;
    file->Release();  // the last reference: deletes the stream and closes the file
    if (!read) {
        std::fprintf(stderr, "first: cannot read %s\n", name);
        return 1;
    }
    std::printf("%s: magic 0x%08x, class %u\n", name, unsigned(magic), unsigned(elfClass));

    // A 16-bit header of bit fields: version (3 bits), flag (1 bit), length (12 bits).
    uint8_t header[] = {0xB2, 0x34};
    ZVbufferStream* bits = new ZVbufferStream(header, sizeof header);
    if (bits == nullptr)
        return 1;
    const uint64_t version = bits->GetBits(3);
    const uint64_t flag = bits->GetBits(1);
    const uint64_t length = bits->GetBits(12);
    bits->Release();
    std::printf("version %u, flag %u, length %u\n", unsigned(version), unsigned(flag), unsigned(length));

    ZVobject::DeleteLock();  // once, after the last object
    return 0;
}
