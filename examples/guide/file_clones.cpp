// Clones of one ZVfileStream reading one file in four threads at once.
#include <zvstream.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

constexpr uint32_t kRecords = 4096;  // records of one little-endian 32-bit number: i * 3
constexpr int kThreads = 4;

// Reads its quarter of the records through its own clone.
static bool readQuarter(ZVfileStream* in, int quarter)
{
    const uint32_t first = quarter * (kRecords / kThreads);
    if (in == nullptr || in->SetPos(uint64_t(first) * 4) != ZVresultOk)
        return false;
    for (uint32_t i = first; i < first + kRecords / kThreads; ++i) {
        uint32_t v = 0;
        if (in->GetInt32(&v) != 4 || v != i * 3)
            return false;
    }
    return true;
}

static int run(const char* name)
{
    ZVobjectRef<ZVfileStream> file(new ZVfileStream());
    if (!file || file->OpenFile(name, 4096, ZVfileStreamLittleEndian) != ZVresultOk)
        return 1;
    // One clone per thread, made before the threads start: a stream object is
    // used by one thread at a time, and clones share its handle safely. The
    // clones are declared after their owner, so they are released first.
    ZVobjectRef<ZVfileStream> clones[kThreads];
    bool correct[kThreads] = {};
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        clones[t].Reset(file->Clone());
    for (int t = 0; t < kThreads; ++t)
        threads[t] = std::thread([&, t] { correct[t] = readQuarter(clones[t].Get(), t); });
    int good = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads[t].join();
        good += correct[t];
    }
    std::printf("%d of %d threads read their %u records correctly\n", good, kThreads,
                kRecords / kThreads);
    return good == kThreads ? 0 : 1;
}

int main()
{
    char name[] = "/tmp/zvguide-XXXXXX";
    const int fd = mkstemp(name);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (f == nullptr)
        return 1;
    for (uint32_t i = 0; i < kRecords; ++i) {
        const uint32_t v = i * 3;
        const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(bytes, 1, 4, f);
    }
    int status = std::fclose(f) == 0 ? 0 : 1;
    if (status == 0) {
        const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() at the end of the block
        status = run(name);
    }
    std::remove(name);
    return status;
}
