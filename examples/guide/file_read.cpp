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

static int readArchive(const char* name)
{
    ZVfileStream* file = new ZVfileStream();
    if (file == nullptr)
        return 1;
    // The header's first 5 bytes say the byte order; ReadOffset reads them
    // wherever the stream stands. The order given to OpenFile does not matter yet.
    uint8_t head[5] = {0};
    if (file->OpenFile(reinterpret_cast<const uint8_t*>(name), 4096, ZVfileStreamBigEndian) != ZVresultOk ||
        file->ReadOffset(0, sizeof head, head) != ZVresultOk) {
        file->Release();
        return 1;
    }
    // A second stream over the same handle reads in the file's own order; the
    // first stream owns the handle and must outlive it.
    _ZVfile* handle = nullptr;
    file->GetFileDescriptor(&handle);
    ZVfileStream* in = new ZVfileStream();
    const ZVfileStreamEndianess order = head[4] == 'B' ? ZVfileStreamBigEndian : ZVfileStreamLittleEndian;
    if (in == nullptr || in->OpenExternalFile(handle, 4096, order) != ZVresultOk) {
        if (in != nullptr)
            in->Release();
        file->Release();
        return 1;
    }
    uint8_t count = 0;
    uint16_t version = 0;
    in->SetPos(5);
    if (in->GetInt8(&count) != 1 || in->GetInt16(&version) != 2)  // counts of bytes read
        return 1;
    std::printf("%c: version 0x%04x, %u records\n", head[4], version, unsigned(count));
    for (uint8_t r = 0; r < count; ++r) {
        uint32_t size = 0;
        char label[16];
        uint32_t length = sizeof label;  // in: capacity; out: bytes stored, the zero included
        uint8_t data[8];
        if (in->GetInt32(&size) != 4 || size > sizeof data ||
            in->GetString(label, &length) != ZVresultOk || in->GetBytes(size, data) != ZVresultOk)
            return 1;
        std::printf("  %s (%u bytes):", label, size);
        for (uint32_t i = 0; i < size; ++i)
            std::printf(" %02x", data[i]);
        std::printf("\n");
    }
    uint8_t extra = 0;
    std::printf("  end of file: %s, one more byte: %u read\n", in->EndOfFile() ? "yes" : "no",
                in->GetInt8(&extra));
    in->Release();
    file->Release();  // the owner last: closes the handle
    return 0;
}

int main()
{
    ZVobject::CreateLock();
    char name[] = "/tmp/zvguide-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 1;
    close(fd);
    int status = 0;
    for (const auto& bytes : {bigEndian, littleEndian}) {
        FILE* f = std::fopen(name, "wb");
        if (f == nullptr || std::fwrite(bytes, 1, sizeof bigEndian, f) != sizeof bigEndian ||
            std::fclose(f) != 0 || readArchive(name) != 0)
            status = 1;
    }
    std::remove(name);
    ZVobject::DeleteLock();
    return status;
}
