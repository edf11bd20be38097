// ZVbufferStream over constant bytes, the inline read-only convenience: the same
// reads as over writable bytes, and the calls hosts write with nullptr or 0 for
// an empty stream keep compiling and meaning the writable form.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <type_traits>

namespace {

static_assert(std::is_constructible<ZVbufferStream, const uint8_t*, uint64_t>::value, "constant bytes");
static_assert(std::is_constructible<ZVbufferStream, std::nullptr_t, int>::value, "nullptr, 0");
static_assert(!std::is_constructible<ZVbufferStream, const char*, uint64_t>::value, "bytes only");

TEST(BufferStreamReadOnly, ReadsConstantBytesAsTheWritableForm)
{
    static const uint8_t kBytes[] = {0xA5, 0x0F, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    uint8_t copy[sizeof kBytes];
    for (size_t i = 0; i < sizeof kBytes; ++i)
        copy[i] = kBytes[i];
    ZVbufferStream readOnly(kBytes, sizeof kBytes);
    ZVbufferStream writable(copy, sizeof copy);
    for (uint8_t n : {3, 13, 1, 64, 7}) {
        SCOPED_TRACE(static_cast<int>(n));
        uint64_t a = 0;
        uint64_t b = 0;
        EXPECT_EQ(readOnly.ShowBits(n, &a), writable.ShowBits(n, &b));
        EXPECT_EQ(a, b);
        EXPECT_EQ(readOnly.GetBits(n), writable.GetBits(n));
    }
    EXPECT_EQ(readOnly.GetTotalSize(), sizeof kBytes);
    EXPECT_EQ(readOnly.GetCurrentPosition(), writable.GetCurrentPosition());
}

TEST(BufferStreamReadOnly, NullBufferOfSizeZeroIsStillTheEmptyStream)
{
    ZVbufferStream fromNullptr(nullptr, 0);
    ZVbufferStream fromZero(0, 0);
    for (ZVbufferStream* stream : {&fromNullptr, &fromZero}) {
        uint64_t value = 1;
        EXPECT_EQ(stream->GetTotalSize(), 0u);
        EXPECT_EQ(stream->GetBits(8, &value), 0u);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(stream->GetCurrentPosition(), 0u);
    }
}

}  // namespace
