// ZVbitReader and ZVbitWriter against the stream driven by its own calls only.
// The input is a buffer and a program: stretches of reader (or writer) calls on
// one stream, interleaved with stretches of the stream's own calls, while a second
// stream over a copy of the buffer gets the same calls on itself throughout.
// Every value is compared, and at every hand-back every member of the two streams
// and every byte of the two buffers; any difference aborts.
//
// Input: byte 0 picks reading or writing and the derived class (bit 0: write,
// bit 1: an overriding subclass); bytes 1-2 the buffer's size (0 to 511); then the
// buffer's bytes (short inputs pad with zeros); the rest is the program, one call
// per 2 bytes (an operation, a width), with a hand-back wherever an operation byte
// says so.
#include <zvstream.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "exact_buffer.h"

namespace {

struct Members : ZVbufferStream {
    static int8_t ZVbufferStream::*counter() { return &Members::m_bitCounter; }
    static uint64_t ZVbufferStream::*cache() { return &Members::m_bitCache; }
    static uint8_t* ZVbufferStream::*buffer() { return &Members::m_buffer; }
    static uint64_t ZVbufferStream::*size() { return &Members::m_totalSize; }
    static uint64_t ZVbufferStream::*position() { return &Members::m_bytePosition; }
    static int32_t ZVobject::*refCount() { return &Members::m_refCount; }
};

[[noreturn]] void differ(const char* what, size_t step)
{
    std::fprintf(stderr, "the borrowed stream differs from the stream's own calls: %s at step %zu\n", what, step);
    std::abort();
}

void check(bool same, const char* what, size_t step)
{
    if (!same)
        differ(what, step);
}

void compareState(ZVbufferStream& a, ExactBuffer& aBytes, ZVbufferStream& b, ExactBuffer& bBytes, size_t step)
{
    check(a.*Members::counter() == b.*Members::counter(), "counter", step);
    check(a.*Members::cache() == b.*Members::cache(), "cache", step);
    check(a.*Members::position() == b.*Members::position(), "byte position", step);
    check(a.*Members::size() == b.*Members::size(), "size", step);
    check(a.*Members::refCount() == b.*Members::refCount(), "reference count", step);
    check(a.*Members::buffer() == aBytes.data() && b.*Members::buffer() == bBytes.data(), "buffer", step);
    check(aBytes.bytes() == bBytes.bytes(), "buffer bytes", step);
}

class OverridingStream : public ZVbufferStream {
public:
    using ZVbufferStream::ZVbufferStream;
    using ZVbufferStream::GetBits;
    using ZVbufferStream::ShowBits;
    uint64_t GetBits(uint8_t n) override { return ZVbufferStream::GetBits(n); }
    uint64_t ShowBits(uint8_t n) override { return ZVbufferStream::ShowBits(n); }
    uint8_t SetBits(uint8_t n, uint32_t value) override { return ZVbufferStream::SetBits(n, value); }
    void Flush() override { ZVbufferStream::Flush(); }
};

struct Program {
    const uint8_t* at;
    const uint8_t* end;
    bool next(uint8_t& op, uint8_t& arg)
    {
        if (end - at < 2)
            return false;
        op = at[0];
        arg = at[1];
        at += 2;
        return true;
    }
};

// Reads: op bits 0-2 the call, bit 7 a hand-back after it (the stretch ends);
// stretches alternate between the reader and the stream's own calls.
void runReads(ZVbufferStream& a, ExactBuffer& aBytes, ZVbufferStream& b, ExactBuffer& bBytes, Program program)
{
    size_t step = 0;
    uint8_t op = 0, arg = 0;
    bool byReader = true;
    while (program.end - program.at >= 2) {
        if (byReader) {
            ZVbitReader reader(a);
            while (program.next(op, arg)) {
                ++step;
                const uint8_t n = arg;  // every width, 0 and above 64 included
                switch (op & 7u) {
                case 0:
                case 1:
                    check(reader.GetBits(n) == b.GetBits(n), "GetBits", step);
                    break;
                case 2:
                    check(reader.ShowBits(n) == b.ShowBits(n), "ShowBits", step);
                    break;
                case 3: {
                    uint32_t x = 1, y = 2;
                    check(reader.GetExpGolomb(&x) == ZVGetExpGolomb(&b, &y) && x == y, "Exp-Golomb", step);
                    break;
                }
                case 4: {
                    int32_t x = 1, y = 2;
                    check(reader.GetSignedExpGolomb(&x) == ZVGetSignedExpGolomb(&b, &y) && x == y,
                          "signed Exp-Golomb", step);
                    break;
                }
                case 5: {
                    if ((op & 0x20u) != 0) {  // a parameter code (group width 0 to 31) or a size code
                        uint8_t x = 1, y = 2;
                        const uint8_t width = static_cast<uint8_t>(n % 32);
                        const bool same = (op & 0x40u) != 0 ? reader.DecodeSize(&x) == b.DecodeSize(&y)
                                                            : reader.GetParam(width, &x) == b.GetParam(width, &y);
                        check(same && x == y, "parameter or size code", step);
                        break;
                    }
                    const uint64_t distance = (op & 0x40u) != 0 ? uint64_t{n} << 24 : n;
                    reader.SkipBits(distance);
                    b.SkipBits(distance);
                    break;
                }
                default:
                    check(reader.GetBitPosition() == b.GetBitPosition() && reader.GetBitsLeft() == b.GetBitsLeft() &&
                              reader.IsPastEnd() == b.IsPastEnd(),
                          "position queries", step);
                    break;
                }
                if ((op & 0x80u) != 0)
                    break;
            }
            if ((op & 0x20u) != 0)
                reader.Finish();  // else the destructor hands back
        } else {
            while (program.next(op, arg)) {
                ++step;
                const uint8_t n = arg;
                uint64_t x = 1, y = 2;
                uint8_t cx = 3, cy = 4;
                switch (op & 7u) {
                case 0:
                case 1:
                    check(a.GetBits(n) == b.GetBits(n), "stream GetBits", step);
                    break;
                case 2:
                    check(a.GetBits(n, &x) == b.GetBits(n, &y) && x == y, "stream GetBits(n, out)", step);
                    break;
                case 3:
                    check(a.ShowBits(n, &x) == b.ShowBits(n, &y) && x == y, "stream ShowBits(n, out)", step);
                    break;
                case 4:
                    check(a.GetParam(n & 31u, &cx) == b.GetParam(n & 31u, &cy) && cx == cy, "stream GetParam", step);
                    break;
                case 5:
                    check(a.DecodeSize(&cx) == b.DecodeSize(&cy) && cx == cy, "stream DecodeSize", step);
                    break;
                case 6:
                    a.AlignBytes();
                    b.AlignBytes();
                    break;
                default:
                    check(a.ShowBits(n) == b.ShowBits(n), "stream ShowBits", step);
                    break;
                }
                if ((op & 0x80u) != 0)
                    break;
            }
        }
        compareState(a, aBytes, b, bBytes, step);
        byReader = !byReader;
    }
}

// Writes: op bits 0-2 the call (value from the next program bytes), bit 7 a
// hand-back after it.
void runWrites(ZVbufferStream& a, ExactBuffer& aBytes, ZVbufferStream& b, ExactBuffer& bBytes, Program program)
{
    size_t step = 0;
    uint8_t op = 0, arg = 0;
    bool byWriter = true;
    while (program.end - program.at >= 2) {
        {
            ZVbitWriter writer(a);
            if (!byWriter)
                writer.Finish();  // the stream's own calls from here on
            while (program.next(op, arg)) {
                ++step;
                const uint8_t n = arg % 66;
                const uint32_t value = 0x9E3779B9u * (static_cast<uint32_t>(step) + arg);
                switch (op & 7u) {
                case 0:
                    if (byWriter)
                        writer.Flush();
                    else
                        a.Flush();
                    b.Flush();
                    break;
                case 1:
                    check((byWriter ? writer.PadToByte() : a.PadToByte()) == b.PadToByte(), "PadToByte", step);
                    break;
                case 2: {
                    const uint64_t wide = (uint64_t{value} << 29) ^ value;
                    check((byWriter ? writer.SetBits64(n, wide) : a.SetBits64(n, wide)) == b.SetBits64(n, wide),
                          "SetBits64", step);
                    break;
                }
                case 3:
                    check((byWriter ? writer.GetBitsWritten() : a.GetBitsWritten()) == b.GetBitsWritten(),
                          "GetBitsWritten", step);
                    break;
                default: {
                    const uint8_t width = (op & 8u) != 0 ? n : static_cast<uint8_t>(1 + arg % 32);
                    check((byWriter ? writer.SetBits(width, value) : a.SetBits(width, value)) ==
                              b.SetBits(width, value),
                          "SetBits", step);
                    break;
                }
                }
                if ((op & 0x80u) != 0)
                    break;
            }
            if ((op & 0x20u) != 0)
                writer.Finish();
        }
        compareState(a, aBytes, b, bBytes, step);
        byWriter = !byWriter;
    }
}

template <class Borrowed>
void run(bool write, const std::vector<uint8_t>& bytes, Program program)
{
    ExactBuffer aBytes(bytes), bBytes(bytes);
    Borrowed a(aBytes.data(), bytes.size());
    ZVbufferStream b(bBytes.data(), bytes.size());
    if (write)
        runWrites(a, aBytes, b, bBytes, program);
    else
        runReads(a, aBytes, b, bBytes, program);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const size_t bufferSize = (static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8) % 512;
    data += 3;
    size -= 3;
    const size_t taken = bufferSize < size ? bufferSize : size;
    std::vector<uint8_t> bytes(data, data + taken);
    bytes.resize(bufferSize, 0);
    const Program program{data + taken, data + size};
    if ((mode & 2u) != 0)
        run<OverridingStream>((mode & 1u) != 0, bytes, program);
    else
        run<ZVbufferStream>((mode & 1u) != 0, bytes, program);
    return 0;
}
