// The differential run of ZVbyteReader, shared by its test and its fuzz target.
//
// Two plain ZVfileStreams open over two memory files with the same bytes, the
// same cache size, byte order and largest read: the reference is driven by its
// own calls only; the subject takes the same calls, in stretches through a
// ZVbyteReader that borrows it and in stretches of its own. Every call's result
// and value must agree; at every hand-back every member of the two streams, every
// byte of their caches and the platform calls the two files saw must agree.
//
// The choices come from a Source: uint32_t pick(uint32_t lo, uint32_t hi) (lo to
// hi inclusive) and bool more() (false once the source is spent).
#ifndef ZV_TEST_BYTEREADER_DIFFERENTIAL_H
#define ZV_TEST_BYTEREADER_DIFFERENTIAL_H

#include <zvstream.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_file.h"

namespace bytereader_differential {

// Reads the members of any ZVfileStream.
struct Probe : ZVfileStream {
    static std::string differences(const ZVfileStream& a, const ZVfileStream& b)
    {
        std::string out;
        auto same = [&out](bool equal, const char* name) {
            if (!equal)
                out += std::string(out.empty() ? "" : ", ") + name;
        };
        same(a.*(&Probe::m_endOfFile) == b.*(&Probe::m_endOfFile), "m_endOfFile");
        same(a.*(&Probe::m_cachePosition) == b.*(&Probe::m_cachePosition), "m_cachePosition");
        same((a.*(&Probe::m_cache) == nullptr) == (b.*(&Probe::m_cache) == nullptr), "m_cache (null)");
        same(a.*(&Probe::m_cacheSize) == b.*(&Probe::m_cacheSize), "m_cacheSize");
        same(a.*(&Probe::m_cacheFill) == b.*(&Probe::m_cacheFill), "m_cacheFill");
        same(a.*(&Probe::m_cacheIndex) == b.*(&Probe::m_cacheIndex), "m_cacheIndex");
        same(a.*(&Probe::m_fileSize) == b.*(&Probe::m_fileSize), "m_fileSize");
        same(a.*(&Probe::m_ownsFile) == b.*(&Probe::m_ownsFile), "m_ownsFile");
        same(a.*(&Probe::m_endianess) == b.*(&Probe::m_endianess), "m_endianess");
        if (out.empty() && a.*(&Probe::m_cache) != nullptr &&
            std::memcmp(a.*(&Probe::m_cache), b.*(&Probe::m_cache), a.*(&Probe::m_cacheSize)) != 0)
            out = "cache bytes";
        return out;
    }
};

// What one call gave: its result, its value, and the bytes it stored.
struct Outcome {
    uint64_t result = 0;
    uint64_t value = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Outcome& o) const { return result == o.result && value == o.value && bytes == o.bytes; }
};

// The calls both a stream and a reader offer; `op` and the arguments are chosen
// once and made on both.
struct Call {
    uint32_t op;
    uint64_t argument;
    uint32_t count;
};

// ops 0..11: reads, GetPos, SetPos, GetBytes, GetString, EndOfFile, ReadUpTo, Skip
constexpr uint32_t kReaderCalls = 12;
constexpr uint32_t kStreamCalls = 15;  // and the stream's own: SetCacheSize, GotoEnd, ReadOffset

// Makes `call` on a stream or a reader (the same spelling for both).
template <class Reader>
Outcome make(Reader& r, const Call& call)
{
    Outcome o;
    switch (call.op) {
    case 0: { uint8_t v = 0xA5; o.result = r.GetInt8(&v); o.value = v; break; }
    case 1: { uint16_t v = 0xA5A5; o.result = r.GetInt16(&v); o.value = v; break; }
    case 2: { uint32_t v = 0xA5A5A5A5; o.result = r.GetInt24(&v); o.value = v; break; }
    case 3: { uint32_t v = 0xA5A5A5A5; o.result = r.GetInt32(&v); o.value = v; break; }
    case 4: { uint64_t v = 0xA5A5A5A5A5A5A5A5ull; o.result = r.GetInt64(&v); o.value = v; break; }
    case 5: o.result = r.GetPos(); break;
    case 6: o.result = r.SetPos(call.argument); break;
    case 7:
        o.bytes.assign(call.count, 0x5A);
        o.result = r.GetBytes(call.count, o.bytes.data());
        if (o.result != ZVresultOk)
            o.bytes.clear();  // the buffer's content is not reported then
        break;
    case 8: {
        std::vector<char> text(call.count + 1, 'x');
        uint32_t length = call.count;
        o.result = r.GetString(text.data(), &length);
        o.value = length;
        o.bytes.assign(text.begin(), text.end());
        break;
    }
    case 9: o.result = r.EndOfFile(); break;
    case 10: {
        o.bytes.assign(call.count, 0x5A);
        uint32_t got = 0xFFFF;
        o.result = r.ReadUpTo(call.count, o.bytes.data(), &got);
        o.value = got;
        o.bytes.resize(got <= call.count ? got : 0);  // bytes past *got are not reported
        break;
    }
    default: o.result = r.Skip(call.argument % 97); o.value = r.GetPos(); break;
    }
    return o;
}

inline Outcome makeOnStream(ZVfileStream& s, const Call& call)
{
    Outcome o;
    switch (call.op) {
    case 12: o.result = s.SetCacheSize(call.count); break;
    case 13: o.result = s.GotoEnd(); o.value = s.GetPos(); break;
    case 14:
        o.bytes.assign(call.count, 0x5A);
        o.result = s.ReadOffset(static_cast<uint32_t>(call.argument), call.count, o.bytes.data());
        o.value = s.GetPos();
        break;
    default: return make(s, call);
    }
    return o;
}

// A stream over `file`; null if it cannot be opened.
inline ZVfileStream* open(MemoryFile& file, uint32_t cacheSize, ZVfileStreamEndianess order)
{
    ZVfileStream* stream = new ZVfileStream();
    const ZVFileOps ops = file.ops();
    if (stream->OpenFileCookie(file.cookie(), cacheSize, order, &ops) != ZVresultOk) {
        stream->Release();
        return nullptr;
    }
    return stream;
}

// True when both files saw the same reads and seeks.
inline bool sameLog(const MemoryFile& a, const MemoryFile& b)
{
    if (a.reads.size() != b.reads.size() || a.seeks.size() != b.seeks.size())
        return false;
    for (size_t i = 0; i < a.reads.size(); ++i)
        if (a.reads[i].position != b.reads[i].position || a.reads[i].asked != b.reads[i].asked ||
            a.reads[i].delivered != b.reads[i].delivered)
            return false;
    for (size_t i = 0; i < a.seeks.size(); ++i)
        if (a.seeks[i].offset != b.seeks[i].offset || a.seeks[i].origin != b.seeks[i].origin)
            return false;
    return true;
}

// One run; an empty string when everything agreed, else the first disagreement.
template <class Source>
std::string run(Source& source, const std::vector<uint8_t>& data)
{
    MemoryFile referenceFile(data), subjectFile(data);
    const uint32_t maxPerRead = source.pick(0, 3) == 0 ? source.pick(1, 9) : UINT32_MAX;
    referenceFile.maxPerRead = subjectFile.maxPerRead = maxPerRead;
    // Mostly the two orders; now and then one that makes every read fail.
    const uint32_t orderChoice = source.pick(0, 15);
    const ZVfileStreamEndianess order = orderChoice == 0   ? static_cast<ZVfileStreamEndianess>(3)
                                        : orderChoice % 2 ? ZVfileStreamBigEndian
                                                          : ZVfileStreamLittleEndian;
    const uint32_t cacheSize = source.pick(0, 7) == 0 ? 0 : source.pick(1, 48);
    ZVfileStream* reference = open(referenceFile, cacheSize, order);
    ZVfileStream* subject = open(subjectFile, cacheSize, order);
    std::string failure;
    if (reference == nullptr || subject == nullptr)
        failure = "open";
    const uint64_t size = data.size();
    auto choose = [&](uint32_t ops) {
        Call call;
        call.op = source.pick(0, ops - 1);
        if (call.op <= 4 && source.pick(0, 1) == 0)
            call.op = 3;  // the reads most hosts make
        // Positions mostly inside the file or just past it, now and then far away.
        call.argument = source.pick(0, 15) == 0 ? (uint64_t(source.pick(0, 0xFFFFFFFFu)) << 32) | source.pick(0, 4)
                                                : source.pick(0, static_cast<uint32_t>(size) + 9);
        call.count = source.pick(0, 60);
        return call;
    };
    for (int stretch = 0; failure.empty() && stretch < 40 && source.more(); ++stretch) {
        const bool throughReader = source.pick(0, 2) != 0;
        const uint32_t calls = source.pick(0, 24);
        if (throughReader) {
            ZVbyteReader reader(*subject);
            for (uint32_t i = 0; failure.empty() && i < calls && source.more(); ++i) {
                const Call call = choose(kReaderCalls);
                if (!(make(reader, call) == make(*reference, call)))
                    failure = "reader call " + std::to_string(call.op) + " in stretch " + std::to_string(stretch);
            }
            if (source.pick(0, 1) == 0) {
                reader.Finish();
                reader.Finish();
            }
            // The destructor hands back otherwise; checked after the scope.
        } else {
            for (uint32_t i = 0; failure.empty() && i < calls && source.more(); ++i) {
                const Call call = choose(kStreamCalls);
                if (!(makeOnStream(*subject, call) == makeOnStream(*reference, call)))
                    failure = "stream call " + std::to_string(call.op) + " in stretch " + std::to_string(stretch);
            }
        }
        if (failure.empty()) {
            const std::string members = Probe::differences(*subject, *reference);
            if (!members.empty())
                failure = "after stretch " + std::to_string(stretch) + ": " + members;
            else if (!sameLog(subjectFile, referenceFile))
                failure = "platform calls after stretch " + std::to_string(stretch);
        }
    }
    if (subject != nullptr)
        subject->Release();
    if (reference != nullptr)
        reference->Release();
    return failure;
}

}  // namespace bytereader_differential

#endif
