// Reading a pipe and a procfs file to their end with ZVfileStream: neither has
// a size or seeks; Peek looks ahead, Skip passes over bytes, ReadUpTo reads
// blocks and says how many came; a signed field and fields in a byte order
// named per call.
#include <zvstream.h>

#include <cstdio>
#include <string>
#include <unistd.h>

// Reads the stream to its end in blocks of up to 3000 bytes; the bytes read and
// their sum. The last block is short (possibly empty) and comes with
// ZVresultEndOfFile; any other status is a failure.
static ZVresult readToTheEnd(ZVfileStream& in, bool show, uint64_t* total, uint64_t* sum, uint8_t* last)
{
    uint8_t block[3000];
    uint32_t got = 0;
    ZVresult status;
    do {
        status = in.ReadUpTo(sizeof block, block, &got);
        for (uint32_t i = 0; i < got; ++i)
            *sum += block[i];
        if (got != 0)
            *last = block[got - 1];
        *total += got;
        if (show)
            std::printf("  %u bytes: %s\n", got, ZVresultName(status));
    } while (status == ZVresultOk);
    return status;
}

int main()
{
    // A pipe holding "ZVPK", -2 as a little-endian 16-bit field, 10000 as a
    // big-endian 32-bit one, then 10000 bytes; its write end closed.
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    const uint8_t header[] = {'Z', 'V', 'P', 'K', 0xFE, 0xFF, 0x00, 0x00, 0x27, 0x10};
    uint8_t payload[10000];
    for (uint32_t i = 0; i < sizeof payload; ++i)
        payload[i] = uint8_t(i % 251);
    const bool written = write(fds[1], header, sizeof header) == ssize_t(sizeof header) &&
                         write(fds[1], payload, sizeof payload) == ssize_t(sizeof payload);
    close(fds[1]);
    const std::string name = "/proc/self/fd/" + std::to_string(fds[0]);

    const ZVobjectLockScope lock;  // CreateLock() here, DeleteLock() on every way out
    ZVobjectRef<ZVfileStream> in(new ZVfileStream());
    const bool opened = written && in && in->OpenFile(name.c_str(), 4096, ZVfileStreamBigEndian) == ZVresultOk;
    close(fds[0]);  // the stream opened a handle of its own
    if (!opened)
        return 1;
    uint64_t size = 0;
    std::printf("pipe: size %s\n", ZVresultName(in->GetSize(&size)));
    char magic[4];
    uint32_t got = 0;
    if (in->Peek(4, reinterpret_cast<uint8_t*>(magic), &got) != ZVresultOk)  // looks without moving
        return 1;
    std::printf("magic %.4s, position %u\n", magic, unsigned(in->GetPos()));
    int16_t delta = 0;
    uint32_t length = 0;
    if (in->Skip(4) != ZVresultOk || in->GetSInt16LE(&delta) != 2 || in->GetInt32BE(&length) != 4)
        return 1;
    std::printf("delta %d, length %u\n", delta, length);
    uint64_t total = 0, sum = 0;
    uint8_t last = 0;
    const ZVresult ended = readToTheEnd(*in, true, &total, &sum, &last);
    std::printf("%llu bytes, sum %llu; SetPos(0): %s\n", (unsigned long long)total, (unsigned long long)sum,
                ZVresultName(in->SetPos(0)));

    // A procfs file reports no size either, and the same loop reads it to its end.
    ZVobjectRef<ZVfileStream> proc(new ZVfileStream());
    if (!proc || proc->OpenFile("/proc/self/status", 4096, ZVfileStreamBigEndian) != ZVresultOk)
        return 1;
    std::printf("/proc/self/status: size %s", ZVresultName(proc->GetSize(&size)));
    uint64_t procTotal = 0, procSum = 0;
    uint8_t procLast = 0;
    const ZVresult procEnded = readToTheEnd(*proc, false, &procTotal, &procSum, &procLast);
    std::printf(", read to the end: %s, last byte a newline: %s\n", ZVresultName(procEnded),
                procLast == '\n' ? "yes" : "no");
    return ended == ZVresultEndOfFile && total == length && procEnded == ZVresultEndOfFile ? 0 : 1;
}
