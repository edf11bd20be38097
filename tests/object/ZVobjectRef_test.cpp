// ZVobjectRef: a copy acquires, destruction releases, a move does neither, and
// an empty holder is safe everywhere. Counts are read from the objects themselves.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <type_traits>
#include <utility>
#include <vector>

#include "counted_object.h"

namespace {

using Counted = CountedObject;

// Adds nothing to Counted but its own type, and inherits the constructors so that it can be made
// with an id. The conversion checks need such a pair of classes.
class Derived : public Counted {
public:
    using Counted::Counted;
};

// A std::vector that grows moves its elements only if their move constructor cannot throw.
// Otherwise it copies them, which for a holder would mean an Acquire and a Release per element.
static_assert(std::is_nothrow_move_constructible<ZVobjectRef<Counted>>::value, "moves never throw");
static_assert(std::is_nothrow_move_assignable<ZVobjectRef<Counted>>::value, "moves never throw");
static_assert(std::is_copy_constructible<ZVobjectRef<Counted>>::value, "copies share the object");
// With an implicit conversion, passing a plain pointer to a function that takes a holder would
// silently adopt the caller's reference, and the object would be released once too often.
static_assert(!std::is_convertible<Counted*, ZVobjectRef<Counted>>::value, "adopting a pointer is explicit");
static_assert(std::is_convertible<ZVobjectRef<Derived>, ZVobjectRef<Counted>>::value, "derived to base");
static_assert(!std::is_convertible<ZVobjectRef<Counted>, ZVobjectRef<Derived>>::value, "never base to derived");

using ObjectRefTest = CountedObjectTest;

TEST_F(ObjectRefTest, CopyAcquiresDestructionReleasesMoveDoesNeither)
{
    Counted* object = new Counted(1);
    ASSERT_NE(object, nullptr);
    {
        ZVobjectRef<Counted> first(object);  // takes over the new-expression's reference
        EXPECT_EQ(object->count(), 1);
        {
            ZVobjectRef<Counted> copy(first);
            EXPECT_EQ(object->count(), 2);
            ZVobjectRef<Counted> assigned;
            assigned = copy;
            EXPECT_EQ(object->count(), 3);
            ZVobjectRef<Counted>& alias = assigned;
            // Going through a second name avoids the warning some compilers give for a plain
            // self-assignment. The holder is the same, so the count must stay at 3.
            assigned = alias;  // self-assignment keeps the reference
            EXPECT_EQ(object->count(), 3);
            ZVobjectRef<Counted> moved(std::move(copy));
            EXPECT_EQ(object->count(), 3);
            EXPECT_FALSE(copy);
            EXPECT_EQ(moved.Get(), object);
            ZVobjectRef<Counted> moveAssigned;
            moveAssigned = std::move(moved);
            EXPECT_EQ(object->count(), 3);
            EXPECT_EQ(moved, nullptr);
            ZVobjectRef<Counted>& moveAlias = moveAssigned;
            // A self-move must not empty the holder. The count of 1 checked after this block also
            // shows that no reference was lost or added here.
            moveAssigned = std::move(moveAlias);
            EXPECT_EQ(moveAssigned.Get(), object);
        }
        // Of the inner holders only assigned and moveAssigned still owned a reference. The moves
        // had emptied copy and moved, so their destructors release nothing and the count falls
        // from 3 to 1.
        EXPECT_EQ(object->count(), 1);
        EXPECT_TRUE(destroyedIds().empty());
        EXPECT_EQ(&*first, object);
        EXPECT_EQ(first->count(), 1);
    }
    EXPECT_EQ(destroyedIds(), std::vector<int>{1});  // the last holder deleted it, once
}

TEST_F(ObjectRefTest, AssignmentResetAndDetachReleaseOnlyWhatWasHeld)
{
    ZVobjectRef<Counted> a(new Counted(1));
    ZVobjectRef<Counted> b(new Counted(2));
    a = b;  // 1 goes, 2 is shared
    EXPECT_EQ(destroyedIds(), std::vector<int>{1});
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->count(), 2);
    a = nullptr;
    EXPECT_EQ(b->count(), 1);
    a.Reset(new Counted(3));
    // Swap exchanges the pointers without touching the counts: a now holds object 2 and b holds
    // object 3. That is why 3 is destroyed before 2 in the final list.
    b.Swap(a);
    EXPECT_EQ(a->count(), 1);
    // Detach empties the holder but does not release, so the count stays at 1 and the caller owes
    // the Release. Without the call below, object 3 would leak.
    Counted* detached = b.Detach();
    EXPECT_FALSE(b);
    EXPECT_EQ(detached->count(), 1);
    EXPECT_EQ(destroyedIds(), std::vector<int>{1});
    EXPECT_EQ(detached->Release(), ZVresultObjectDeleted);
    a.Reset();
    EXPECT_EQ(destroyedIds(), (std::vector<int>{1, 3, 2}));
}

TEST_F(ObjectRefTest, ShareTakesAReferenceOfItsOwn)
{
    // The new-expression's reference stays with this plain pointer, so the test must release it
    // itself at the end. Share raises the count to 2 and the holder's destructor takes it back to
    // 1; an adopting holder would have deleted the object there.
    Counted* object = new Counted(1);
    {
        ZVobjectRef<Counted> shared = ZVobjectRef<Counted>::Share(object);
        EXPECT_EQ(object->count(), 2);
    }
    EXPECT_EQ(object->count(), 1);
    EXPECT_EQ(object->Release(), ZVresultObjectDeleted);
}

TEST_F(ObjectRefTest, DerivedHoldersConvertToBaseHolders)
{
    ZVobjectRef<Derived> derived(new Derived(7));
    ZVobjectRef<Counted> copy(derived);
    EXPECT_EQ(derived->count(), 2);
    // The copy above acquired, giving 2. This move hands its reference on to a holder of another
    // type, so the count stays at 2 while derived becomes empty.
    ZVobjectRef<ZVobject> moved(std::move(derived));
    EXPECT_FALSE(derived);
    EXPECT_EQ(copy->count(), 2);
    EXPECT_TRUE(moved == copy);
    copy.Reset();
    // The last reference is dropped through a ZVobject holder, yet id 7 is recorded: deletion
    // through the base pointer still runs the derived destructor.
    moved.Reset();
    EXPECT_EQ(destroyedIds(), std::vector<int>{7});
}

// Every operation on an empty holder does nothing, also when the object a
// new-expression should have given is null (memory exhausted).
TEST_F(ObjectRefTest, EmptyHoldersAreSafeEverywhere)
{
    ZVobjectRef<Counted> none;
    ZVobjectRef<Counted> fromNull(nullptr);
    // The cast gives the null the type Counted*, the type a new-expression yields, so this takes
    // the adopting constructor. A bare nullptr may select a different overload.
    ZVobjectRef<Counted> adoptedNull(static_cast<Counted*>(nullptr));
    ZVobjectRef<Counted> shared = ZVobjectRef<Counted>::Share(nullptr);
    ZVobjectRef<Counted> copy(none);
    ZVobjectRef<Counted> moved(std::move(fromNull));
    copy = adoptedNull;
    moved = std::move(shared);
    none.Reset();
    EXPECT_EQ(adoptedNull.Detach(), nullptr);
    for (const ZVobjectRef<Counted>* holder : {&none, &fromNull, &adoptedNull, &shared, &copy, &moved}) {
        EXPECT_FALSE(*holder);
        EXPECT_EQ(holder->Get(), nullptr);
        EXPECT_TRUE(*holder == nullptr);
    }
    EXPECT_TRUE(destroyedIds().empty());
}

}  // namespace
