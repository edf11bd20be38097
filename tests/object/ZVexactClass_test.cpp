// ZVisExactClass: true for an object of the class it is seen as, false for one of
// a derived class whether or not that class overrides anything, seen through any
// reference; the same answer for a stack, heap or derived-through-base object.
#include <gtest/gtest.h>
#include <zvstream.h>

namespace {

class PlainBufferStream : public ZVbufferStream {  // overrides nothing
public:
    using ZVbufferStream::ZVbufferStream;
};

class CountingBufferStream : public ZVbufferStream {  // overrides one read
public:
    using ZVbufferStream::ZVbufferStream;
    uint64_t GetBits(uint8_t n) override { return ZVbufferStream::GetBits(n); }
};

class PlainFileStream : public ZVfileStream {};

TEST(ZVexactClass, TheClassItselfOnlyNeverADerivedOne)
{
    ZVbufferStream stream(nullptr, 0);
    PlainBufferStream plain(nullptr, 0);
    CountingBufferStream counting(nullptr, 0);
    EXPECT_TRUE(ZVisExactClass(stream));
    EXPECT_FALSE(ZVisExactClass<ZVbufferStream>(plain));
    EXPECT_FALSE(ZVisExactClass<ZVbufferStream>(counting));
    EXPECT_TRUE(ZVisExactClass(plain));  // seen as its own class

    ZVbufferStream& seenAsBase = counting;
    EXPECT_FALSE(ZVisExactClass(seenAsBase));
    ZVbufferStream* onHeap = new ZVbufferStream(nullptr, 0);
    ASSERT_NE(onHeap, nullptr);
    EXPECT_TRUE(ZVisExactClass(*onHeap));
    delete onHeap;

    ZVfileStream file;
    PlainFileStream derivedFile;
    EXPECT_TRUE(ZVisExactClass(file));
    EXPECT_FALSE(ZVisExactClass<ZVfileStream>(derivedFile));
    EXPECT_FALSE(ZVisExactClass<ZVobject>(file));
}

}  // namespace
