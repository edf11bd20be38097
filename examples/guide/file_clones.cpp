// Clones of one ZVfileStream reading one file in four threads at once.
#include <zvstream.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

constexpr uint32_t kRecords = 4096;  // records of one little-endian 32-bit number: i * 3
constexpr int kThreads = 4;

int main()
{
    ZVobject::CreateLock();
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
    if (std::fclose(f) != 0)
        return 1;

    ZVfileStream* file = new ZVfileStream();
    if (file == nullptr ||
        file->OpenFile(reinterpret_cast<const uint8_t*>(name), 4096, ZVfileStreamLittleEndian) != ZVresultOk)
        return 1;
    // One clone per thread, made before the threads start: a stream object is
    // used by one thread at a time, and its clones share its handle safely.
    ZVfileStream* clones[kThreads];
    bool correct[kThreads] = {};
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t)
        clones[t] = file->Clone();
    for (int t = 0; t < kThreads; ++t) {
        threads[t] = std::thread([t, &clones, &correct] {
            ZVfileStream* in = clones[t];
            const uint32_t first = t * (kRecords / kThreads);
            bool ok = in != nullptr && in->SetPos(uint64_t(first) * 4) == ZVresultOk;
            for (uint32_t i = first; ok && i < first + kRecords / kThreads; ++i) {
                uint32_t v = 0;
                ok = in->GetInt32(&v) == 4 && v == i * 3;
            }
            correct[t] = ok;
        });
    }
    int good = 0;
    for (int t = 0; t < kThreads; ++t) {
        threads[t].join();
        good += correct[t];
        if (clones[t] != nullptr)
            clones[t]->Release();  // the clones first: they use the owner's handle
    }
    file->Release();
    std::remove(name);
    std::printf("%d of %d threads read their %u records correctly\n", good, kThreads,
                kRecords / kThreads);
    ZVobject::DeleteLock();
    return good == kThreads ? 0 : 1;
}
