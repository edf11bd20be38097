// ZVobject's use of the platform layer, seen by putting this executable's own
// memory and critical-section functions in front of the library's.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <vector>

#include "platform_next.h"

namespace {

// Record shared by the replacement functions, which write it, and the tests, which read it. SetUp
// puts a fresh one in place, so each test sees only its own calls.
struct Calls {
    bool failMalloc = false;
    std::vector<void*> mallocs;   // blocks handed out
    std::vector<uint32_t> mallocSizes;
    std::vector<void*> memsets;   // blocks cleared
    std::vector<void*> frees;     // blocks freed
    int enters = 0;
    int leaves = 0;
    // While this is set, each leave reads through it, so it must be null again before the watched
    // object is freed.
    const int32_t* watchedCount = nullptr;
    std::vector<int32_t> countsAtLeave;  // the watched count when each section was left
};
Calls g_calls;

}  // namespace

extern "C" {

// Like the other replacements, it notes the call and passes the same arguments on to next, so the
// real work is still done. A forced failure returns before anything is recorded and leaves mallocs
// empty.
void* ZVMalloc(uint32_t size)
{
    if (g_calls.failMalloc)
        return nullptr;
    ZV_NEXT_PLATFORM(ZVMalloc);
    void* block = next(size);
    g_calls.mallocs.push_back(block);
    g_calls.mallocSizes.push_back(size);
    return block;
}

ZVresult ZVMemset(void* block, uint8_t value, uint32_t size)
{
    g_calls.memsets.push_back(block);
    ZV_NEXT_PLATFORM(ZVMemset);
    return next(block, value, size);
}

ZVresult ZVFree(void* block)
{
    g_calls.frees.push_back(block);
    ZV_NEXT_PLATFORM(ZVFree);
    return next(block);
}

ZVresult ZVEnterCriticalSection(ZVcriticalSection cs)
{
    ++g_calls.enters;
    ZV_NEXT_PLATFORM(ZVEnterCriticalSection);
    return next(cs);
}

ZVresult ZVLeaveCriticalSection(ZVcriticalSection cs)
{
    ++g_calls.leaves;
    // Sampled before the real leave, while the caller is still inside the section. A count changed
    // only after leaving would show its old value here.
    if (g_calls.watchedCount != nullptr)
        g_calls.countsAtLeave.push_back(*g_calls.watchedCount);
    ZV_NEXT_PLATFORM(ZVLeaveCriticalSection);
    return next(cs);
}

}  // extern "C"

namespace {

int g_constructed = 0;

class Counted : public ZVobject {
public:
    Counted() { ++g_constructed; }
    const int32_t* countAddress() const { return &m_refCount; }
    uint64_t payload[4];
};

class ObjectPlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lock is created before the record is reset, so calls made while creating it are not
        // counted in the test.
        ZVobject::CreateLock();
        g_calls = Calls();
        g_constructed = 0;
    }
    void TearDown() override
    {
        g_calls.watchedCount = nullptr;
        ZVobject::DeleteLock();
    }
};

TEST_F(ObjectPlatformTest, ExhaustedMemoryYieldsNullWithoutConstructorOrClearing)
{
    g_calls.failMalloc = true;
    // A new-expression skips the constructor on a null block only if operator new is declared
    // non-throwing. Otherwise the compiler may assume a block was given and construct at address
    // null.
    Counted* object = new Counted();
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(g_constructed, 0);
    EXPECT_TRUE(g_calls.memsets.empty());
    EXPECT_EQ(new Counted[4], nullptr);
    EXPECT_EQ(g_constructed, 0);
}

TEST_F(ObjectPlatformTest, BlockIsClearedThenFreedOnceThroughTheLastRelease)
{
    Counted* object = new Counted();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(g_calls.mallocs.size(), 1u);
    EXPECT_EQ(g_calls.mallocSizes[0], sizeof(Counted));
    EXPECT_EQ(g_calls.mallocs[0], static_cast<void*>(object));
    // Equal lists mean that one block was cleared, once, and that it is the block just allocated.
    EXPECT_EQ(g_calls.memsets, g_calls.mallocs);
    object->Acquire();
    EXPECT_EQ(object->Release(), ZVresultOk);
    EXPECT_TRUE(g_calls.frees.empty());
    EXPECT_EQ(object->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(g_calls.frees, g_calls.mallocs);
}

TEST_F(ObjectPlatformTest, CountChangesOnlyInsideTheCriticalSection)
{
    Counted* object = new Counted();
    ASSERT_NE(object, nullptr);
    g_calls.watchedCount = object->countAddress();
    // The count starts at 1, so two Acquires and a Release leave it at 2, 3 and 2, with one
    // section entered for each call.
    object->Acquire();
    object->Acquire();
    EXPECT_EQ(object->Release(), ZVresultOk);
    EXPECT_EQ(g_calls.enters, 3);
    EXPECT_EQ(g_calls.leaves, 3);
    // The count had its new value when each section was left.
    EXPECT_EQ(g_calls.countsAtLeave, (std::vector<int32_t>{2, 3, 2}));
    // The second Release below frees the object, so the watch ends first. Both calls still enter
    // the section, which takes enters from 3 to 5.
    g_calls.watchedCount = nullptr;
    object->Release();
    object->Release();
    EXPECT_EQ(g_calls.enters, 5);
}

TEST_F(ObjectPlatformTest, ConstructionAndDeletionTakeNoLock)
{
    Counted* object = new Counted();
    // A delete-expression goes straight to the destructor and ZVFree. It neither looks at the
    // count nor passes through Release, so no section is entered.
    delete object;
    EXPECT_EQ(g_calls.enters, 0);
    EXPECT_EQ(g_calls.frees.size(), 1u);
}

TEST_F(ObjectPlatformTest, SizesBeyondThe32BitCountAreRefused)
{
    if (sizeof(size_t) <= sizeof(uint32_t))
        GTEST_SKIP() << "size_t is 32 bits wide here";
    // This is 2^32 + 64. Cut to the 32 bits that ZVMalloc takes, it would become a request for 64
    // bytes, and the caller would get a block far smaller than it asked for.
    const uint64_t tooLarge = static_cast<uint64_t>(UINT32_MAX) + 1 + 64;
    EXPECT_EQ(ZVobject::operator new(static_cast<size_t>(tooLarge)), nullptr);
    EXPECT_EQ(ZVobject::operator new[](static_cast<size_t>(tooLarge)), nullptr);
    EXPECT_TRUE(g_calls.mallocs.empty());  // never a truncated request
}

}  // namespace
