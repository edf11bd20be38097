// A tight loop over a file's records with ZVbyteReader: the stream's integer
// reads inlined into the loop, the stream handed back exactly where they left it.
#include <zvstream.h>

#include <cstdio>
#include <cstdlib>

int main()
{
    // A table of 10000 records, each a 16-bit channel and a 32-bit sample,
    // big-endian, then a trailer the stream itself reads.
    char name[] = "/tmp/zvguide-XXXXXX";
    const int fd = mkstemp(name);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (f == nullptr)
        return 1;
    for (uint32_t i = 0; i < 10000; ++i) {
        const uint32_t sample = i * 7;
        const uint8_t record[6] = {0, uint8_t(i % 4), uint8_t(sample >> 24), uint8_t(sample >> 16),
                                   uint8_t(sample >> 8), uint8_t(sample)};
        std::fwrite(record, 1, sizeof record, f);
    }
    std::fwrite("end", 1, 4, f);
    if (std::fclose(f) != 0)
        return 1;

    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out, after `stream`
    ZVobjectRef<ZVfileStream> stream(new ZVfileStream());
    if (!stream || stream->OpenFile(name, 65536, ZVfileStreamBigEndian) != ZVresultOk)
        return 1;
    uint64_t sums[4] = {0, 0, 0, 0};
    uint32_t records = 0;
    {
        // The reader borrows the stream: until it is handed back, every read goes
        // through the reader, and the stream is not used.
        ZVbyteReader reader(*stream);
        uint16_t channel = 0;
        uint32_t sample = 0;
        while (records < 10000 && reader.GetInt16(&channel) == 2 && reader.GetInt32(&sample) == 4) {
            sums[channel % 4] += sample;
            ++records;
        }
    }  // the destructor hands the stream back (Finish() does it earlier)
    char trailer[8];
    uint32_t length = sizeof trailer;
    const bool ended = stream->GetString(trailer, &length) == ZVresultOk;
    std::printf("%u records, position %llu\n", records, static_cast<unsigned long long>(stream->GetPos()));
    for (int c = 0; c < 4; ++c)
        std::printf("  channel %d: %llu\n", c, static_cast<unsigned long long>(sums[c]));
    std::printf("trailer: %s\n", ended ? trailer : "(missing)");
    stream.Reset();  // closes the file before it is removed
    std::remove(name);
    return ended ? 0 : 1;
}
