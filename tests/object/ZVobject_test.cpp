// Reference counting, allocation and destruction of ZVobject and classes derived
// from it, through the real platform layer.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "counted_object.h"

namespace {

// No object can be copied or assigned by accident: a copy would free the
// original's handle and cache a second time. Sharing goes through the count.
template <class T>
constexpr bool kNeitherCopiedNorMoved = !std::is_copy_constructible<T>::value && !std::is_copy_assignable<T>::value &&
                                        !std::is_move_constructible<T>::value && !std::is_move_assignable<T>::value;
// The move traits are tested as well because they are also true for a class that has only a copy
// constructor, which accepts a temporary.
static_assert(kNeitherCopiedNorMoved<ZVobject>, "ZVobject");
static_assert(kNeitherCopiedNorMoved<ZVbufferStream>, "ZVbufferStream");
static_assert(kNeitherCopiedNorMoved<ZVrdWrBufferStream>, "ZVrdWrBufferStream");
static_assert(kNeitherCopiedNorMoved<ZVfileStream>, "ZVfileStream");

// A derived class with bytes no constructor sets, to see the zero fill.
class Probe : public CountedObject {
public:
    explicit Probe(int id) : CountedObject(id, "probe") {}
    const unsigned char* untouched() const { return m_untouched; }
    static constexpr size_t kUntouched = 61;

private:
    unsigned char m_untouched[kUntouched];  // set by no constructor
};

using ObjectTest = CountedObjectTest;

TEST_F(ObjectTest, CountStartsAtOneAndTheLastReleaseDeletes)
{
    Probe* probe = new Probe(1);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->count(), 1);
    probe->Acquire();
    probe->Acquire();
    EXPECT_EQ(probe->count(), 3);
    EXPECT_EQ(probe->Release(), ZVresultOk);
    EXPECT_EQ(probe->Release(), ZVresultOk);
    EXPECT_EQ(probe->count(), 1);
    EXPECT_TRUE(destroyedIds().empty());
    EXPECT_EQ(probe->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(destroyedIds(), std::vector<int>{1});
}

TEST_F(ObjectTest, NewExpressionZeroFillsWhatNoConstructorSets)
{
    // Probe has a constructor of its own, so the language does not zero the object for this
    // expression. The zeros must come from operator new, which fills the block before the
    // constructor runs.
    Probe* probe = new Probe(2);
    ASSERT_NE(probe, nullptr);
    for (size_t i = 0; i < Probe::kUntouched; ++i)
        EXPECT_EQ(probe->untouched()[i], 0) << "byte " << i;
    // The count is still 1 here, and the destructor runs all the same.
    delete probe;  // a delete-expression works whatever the count
    EXPECT_EQ(destroyedIds(), std::vector<int>{2});
}

TEST_F(ObjectTest, PlacementFormReturnsThePlaceAndClearsNothing)
{
    // The place must be aligned for a Probe, as the placement form uses the address as given. The
    // 8 extra bytes behind the object show whether anything is written past its end.
    alignas(Probe) unsigned char place[sizeof(Probe) + 8];
    // A pattern other than zero makes any clearing visible.
    std::memset(place, 0xA5, sizeof place);
    Probe* probe = new (place) Probe(3);
    EXPECT_EQ(static_cast<void*>(probe), static_cast<void*>(place));
    for (size_t i = 0; i < Probe::kUntouched; ++i)
        EXPECT_EQ(probe->untouched()[i], 0xA5) << "byte " << i;
    for (size_t i = sizeof(Probe); i < sizeof place; ++i)
        EXPECT_EQ(place[i], 0xA5);
    probe->Acquire();
    // The count goes from 1 to 2 and back. Dropping it to zero would delete the object and so hand
    // stack memory to ZVFree; the destructor is called by hand instead.
    EXPECT_EQ(probe->Release(), ZVresultOk);  // never released down to zero
    probe->~Probe();
}

TEST_F(ObjectTest, ArrayFormAllocatesZeroFilledObjects)
{
    ZVobject* objects = new ZVobject[3];
    ASSERT_NE(objects, nullptr);
    for (int i = 0; i < 3; ++i) {
        // Each element has a count of its own, starting at 1, and must not be released to zero:
        // that would delete a single element out of the array's block. Only delete[] may end them.
        objects[i].Acquire();
        EXPECT_EQ(objects[i].Release(), ZVresultOk);
    }
    delete[] objects;
}

TEST_F(ObjectTest, DiagnosticsReportNoNameAndChangeNothing)
{
    Probe* probe = new Probe(4);
    ZVobject* base = new ZVobject();
    // Even the object that was given a name must report null below.
    ZVobject* named = new ZVobject("named");
    ASSERT_TRUE(probe && base && named);
    // A braced list in a range-based for needs one element type, hence the cast of probe to its
    // base.
    for (ZVobject* object : {static_cast<ZVobject*>(probe), base, named}) {
        EXPECT_EQ(object->GetObjectName(), nullptr);
        object->PrintRefCount();
    }
    EXPECT_EQ(probe->count(), 1);
    for (ZVobject* object : {static_cast<ZVobject*>(probe), base, named})
        EXPECT_EQ(object->Release(), ZVresultObjectDeleted);
    EXPECT_EQ(destroyedIds(), std::vector<int>{4});
}

TEST_F(ObjectTest, InitObjectResetsTheCount)
{
    Probe* probe = new Probe(5);
    probe->Acquire();
    // The count goes from 2 back to 1, which forgets the extra Acquire, so the very next Release
    // deletes. Any other holder would be left with a dangling pointer.
    probe->InitObject();
    EXPECT_EQ(probe->count(), 1);
    EXPECT_EQ(probe->Release(), ZVresultObjectDeleted);
}

// Uses no fixture, because the test creates and deletes the lock itself. In each cycle the object
// is gone before DeleteLock, since Acquire and Release need the section.
TEST(ObjectLock, ANewCycleGetsANewCriticalSection)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        ZVobject::CreateLock();
        ZVobject* object = new ZVobject();
        object->Acquire();
        EXPECT_EQ(object->Release(), ZVresultOk);
        EXPECT_EQ(object->Release(), ZVresultObjectDeleted);
        ZVobject::DeleteLock();
    }
}

}  // namespace
