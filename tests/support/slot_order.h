// Virtual slot numbers read from the Itanium C++ ABI representation of a pointer
// to a virtual member function: its first word is 1 + the slot's byte offset in
// the vtable. The destructor takes slots 0 and 1 (complete and deleting), so the
// first virtual operation after it is slot 2.
#ifndef ZV_TEST_SLOT_ORDER_H
#define ZV_TEST_SLOT_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <class MemberPointer>
std::ptrdiff_t vtableSlot(MemberPointer member)
{
    struct Representation {
        uintptr_t pointerOrOffset;
        ptrdiff_t thisAdjustment;
    };
    static_assert(sizeof(MemberPointer) == sizeof(Representation), "Itanium ABI layout");
    Representation rep;
    std::memcpy(&rep, &member, sizeof rep);
    if ((rep.pointerOrOffset & 1) == 0)
        return -1;  // not a virtual function
    return static_cast<std::ptrdiff_t>((rep.pointerOrOffset - 1) / sizeof(void*));
}

template <class... MemberPointers>
std::vector<std::ptrdiff_t> slotsOf(MemberPointers... members)
{
    return {vtableSlot(members)...};
}

// The slots that n virtual operations declared after the destructor must take.
inline std::vector<std::ptrdiff_t> slotsAfterDestructor(size_t n)
{
    std::vector<std::ptrdiff_t> slots;
    for (size_t i = 0; i < n; ++i)
        slots.push_back(static_cast<std::ptrdiff_t>(i + 2));
    return slots;
}

// One overload of a member function, for the tables below.
#define ZV_OVERLOAD(Class, Result, Name, Arguments) \
    static_cast<Result(Class::*) Arguments>(&Class::Name)

// The ZVobject operations every class keeps first, in their order.
#define ZV_BASE_SLOTS(Class) &Class::Acquire, &Class::Release, &Class::GetObjectName, &Class::PrintRefCount

// Expects Class's virtual operations, listed in declaration order after the
// destructor, to take consecutive slots from 2 on.
#define ZV_EXPECT_SLOT_ORDER(Class, ...)                                   \
    do {                                                                   \
        const std::vector<std::ptrdiff_t> slots = slotsOf(__VA_ARGS__);    \
        EXPECT_EQ(slots, slotsAfterDestructor(slots.size())) << #Class;    \
    } while (0)

#endif
