// Virtual slot numbers read from the Itanium C++ ABI representation of a pointer
// to a member function: two words, a pointer-or-offset and a this-adjustment. The
// ABI has two forms, and which one a target uses is found at run time from a
// probe class:
//   - generic (x86, PowerPC, s390x, ...): a virtual member's first word is
//     1 + the slot's byte offset in the vtable; a non-virtual one's is the
//     function's address, which is even;
//   - ARM (32- and 64-bit ARM, where a function address may be odd): the first
//     word is the byte offset itself, and the virtual flag is the low bit of the
//     adjustment, which holds twice the this-adjustment.
// The destructor takes slots 0 and 1 (complete and deleting), so the first
// virtual operation after it is slot 2.
#ifndef ZV_TEST_SLOT_ORDER_H
#define ZV_TEST_SLOT_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>
#include <typeinfo>
#include <vector>

namespace slot_order_detail {

struct Representation {
    uintptr_t pointerOrOffset;
    ptrdiff_t adjustment;
};

template <class MemberPointer>
Representation representationOf(MemberPointer member)
{
    static_assert(sizeof(MemberPointer) == sizeof(Representation), "Itanium ABI layout");
    Representation rep;
    std::memcpy(&rep, &member, sizeof rep);
    return rep;
}

// A class whose virtual operations sit in known slots: the destructor in 0 and
// 1, then 2 and 3.
struct Probe {
    virtual ~Probe() = default;
    virtual void SlotTwo() {}
    virtual void SlotThree() {}
};

enum class Form { Generic, Arm, Unknown };

// The form this target uses, from the probe's slot 3.
inline Form targetForm()
{
    const Representation probe = representationOf(&Probe::SlotThree);
    const uintptr_t offset = 3 * sizeof(void*);
    if (probe.pointerOrOffset == offset + 1 && probe.adjustment == 0)
        return Form::Generic;
    if (probe.pointerOrOffset == offset && probe.adjustment == 1)
        return Form::Arm;
    return Form::Unknown;
}

}  // namespace slot_order_detail

// The vtable slot of a virtual member; -1 for a non-virtual member, -2 when the
// target's representation is neither form (the tests then fail on every class).
template <class MemberPointer>
std::ptrdiff_t vtableSlot(MemberPointer member)
{
    using namespace slot_order_detail;
    const Representation rep = representationOf(member);
    switch (targetForm()) {
    case Form::Generic:
        if ((rep.pointerOrOffset & 1) == 0)
            return -1;
        return static_cast<std::ptrdiff_t>((rep.pointerOrOffset - 1) / sizeof(void*));
    case Form::Arm:
        if ((rep.adjustment & 1) == 0)
            return -1;
        return static_cast<std::ptrdiff_t>(rep.pointerOrOffset / sizeof(void*));
    case Form::Unknown:
        break;
    }
    return -2;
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

// The class's own name, also when the test reaches it through an alias.
template <class Class>
std::string className()
{
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(Class).name(), nullptr, nullptr, &status);
    const std::string result = status == 0 && name != nullptr ? name : typeid(Class).name();
    std::free(name);
    return result;
}

// One overload of a member function, for the tables below.
#define ZV_OVERLOAD(Class, Result, Name, Arguments) \
    static_cast<Result(Class::*) Arguments>(&Class::Name)

// The ZVobject operations every class keeps first, in their order.
#define ZV_BASE_SLOTS(Class) &Class::Acquire, &Class::Release, &Class::GetObjectName, &Class::PrintRefCount

// Expects Class's virtual operations, listed in declaration order after the
// destructor, to take consecutive slots from 2 on.
#define ZV_EXPECT_SLOT_ORDER(Class, ...)                                                      \
    do {                                                                                      \
        const std::vector<std::ptrdiff_t> slots = slotsOf(__VA_ARGS__);                       \
        EXPECT_EQ(slots, slotsAfterDestructor(slots.size()))                                  \
            << className<Class>() << ": the virtual operations, in their documented order, " \
            << "do not take consecutive slots from 2 on";                                    \
    } while (0)

#endif
