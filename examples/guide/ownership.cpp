// Reference counts by hand and with ZVobjectRef.
#include <zvstream.h>

#include <cstdio>
#include <utility>

static const char* released(ZVresult status)
{
    return status == ZVresultObjectDeleted ? "deleted" : status == ZVresultOk ? "kept" : "failed";
}

static void run()
{
    // By hand: a new-expression gives a count of 1; each Acquire needs a Release.
    const uint8_t bytes[1] = {0x80};
    ZVbufferStream* stream = new ZVbufferStream(bytes, sizeof bytes);
    if (stream == nullptr)
        return;
    stream->Acquire();  // count 2
    const ZVresult first = stream->Release();   // count 1
    const ZVresult second = stream->Release();  // count 0: deleted, never used again
    std::printf("by hand: %s, then %s\n", released(first), released(second));

    // With holders: copies acquire, moves hand over, the last holder releases.
    ZVobjectRef<ZVbufferStream> a(new ZVbufferStream(bytes, sizeof bytes));
    if (!a)
        return;
    {
        ZVobjectRef<ZVbufferStream> b = a;             // Acquire: two holders
        ZVobjectRef<ZVbufferStream> c = std::move(b);  // neither: b is empty now
        std::printf("holders: b %s, c %s, same object %s\n", b ? "holds" : "empty",
                    c ? "holds" : "empty", c == a ? "yes" : "no");
    }  // c releases its reference; a keeps the object
    std::printf("after the scope: first bit %u\n", unsigned(a->GetBits(1)));
}  // a releases the last reference: the stream is deleted

int main()
{
    const ZVobjectLockScope lock;  // CreateLock(): before the first Acquire or Release
    run();
    return 0;  // DeleteLock(), by the scope's end: after the last
}
