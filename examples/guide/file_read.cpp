// Reading a structured file in either byte order with ZVfileStream: a header,
// then records of a 32-bit size, a zero-terminated name and a block of bytes.
#include <zvstream.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unistd.h>

// The same archive in either byte order: "ZVAR", the order ('B' or 'L'), a record
// count, a 16-bit version, then the records.
static const uint8_t bigEndian[] = {'Z', 'V', 'A', 'R', 'B', 2, 0x01, 0x02,
    0, 0, 0, 3, 'a', 'l', 'p', 'h', 'a', 0, 0x10, 0x11, 0x12,
    0, 0, 0, 4, 'b', 'e', 't', 'a', 0, 0x20, 0x21, 0x22, 0x23};
static const uint8_t littleEndian[] = {'Z', 'V', 'A', 'R', 'L', 2, 0x02, 0x01,
    3, 0, 0, 0, 'a', 'l', 'p', 'h', 'a', 0, 0x10, 0x11, 0x12,
    4, 0, 0, 0, 'b', 'e', 't', 'a', 0, 0x20, 0x21, 0x22, 0x23};

static bool readArchive(const char* name)
{
    // The header's first 5 bytes say the byte order; ReadOffset reads them
    // wherever the stream stands. The order given to OpenFile does not matter yet.
    ZVobjectRef<ZVfileStream> file(new ZVfileStream());
    uint8_t head[5] = {0};
    if (!file || file->OpenFile(name, 4096, ZVfileStreamBigEndian) != ZVresultOk ||
        file->ReadOffset(0, sizeof head, head) != ZVresultOk)
        return false;
    // A second stream over the same handle reads in the file's own order. The
    // first one owns the handle: `in` is declared after it, so it goes first.
    _ZVfile* handle = nullptr;
    file->GetFileDescriptor(&handle);
    ZVobjectRef<ZVfileStream> in(new ZVfileStream());
    const ZVfileStreamEndianess order = head[4] == 'B' ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian;
    uint8_t count = 0;
    uint16_t version = 0;
    if (!in || in->OpenExternalFile(handle, 4096, order) != ZVresultOk || in->SetPos(5) != ZVresultOk ||
        in->GetInt8(&count) != 1 || in->GetInt16(&version) != 2)  // integer reads count bytes
        return false;
    std::printf("%c: version 0x%04x, %u records\n", head[4], version, unsigned(count));
    for (uint8_t r = 0; r < count; ++r) {
        uint32_t size = 0;
        char label[16];
        uint32_t length = sizeof label;  // in: the capacity; out: the bytes stored, the zero included
        uint8_t data[8];
        if (in->GetInt32(&size) != 4 || size > sizeof data ||
            in->GetString(label, &length) != ZVresultOk || in->GetBytes(size, data) != ZVresultOk)
            return false;
        std::printf("  %s (%u bytes):", label, size);
        for (uint32_t i = 0; i < size; ++i)
            std::printf(" %02x", data[i]);
        std::printf("\n");
    }
    uint8_t extra = 0;
    std::printf("  end of file: %s, one more byte: %u read\n", in->EndOfFile() ? "yes" : "no",
                in->GetInt8(&extra));
    return true;
}

int main()
{
    char name[] = "/tmp/zvguide-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 1;
    close(fd);
    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    bool read = true;
    for (const uint8_t* bytes : {bigEndian, littleEndian}) {
        FILE* f = std::fopen(name, "wb");
        if (f == nullptr)
            return 1;
        const bool written = std::fwrite(bytes, 1, sizeof bigEndian, f) == sizeof bigEndian;
        read = std::fclose(f) == 0 && written && read && readArchive(name);
    }
    std::remove(name);
    return read ? 0 : 1;
}
