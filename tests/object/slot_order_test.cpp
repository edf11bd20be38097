// Every class keeps ZVobject's virtual operations first and appends its own in
// the documented order; hosts compiled against another build rely on the slots.
#include <gtest/gtest.h>
#include <zvstream.h>

#include "slot_order.h"

// The decoding itself, on a class whose slots are known: a target whose pointers
// to members take neither form of the ABI fails here and on every class.
struct SlotProbe {
    virtual ~SlotProbe() = default;
    virtual int First() { return 1; }
    virtual int Second() { return 2; }
    int NotVirtual() { return 3; }
};

TEST(SlotOrder, DecodesTheTargetsPointersToMembers)
{
    ASSERT_NE(slot_order_detail::targetForm(), slot_order_detail::Form::Unknown);
    EXPECT_EQ(slotsOf(&SlotProbe::First, &SlotProbe::Second), slotsAfterDestructor(2));
    EXPECT_EQ(vtableSlot(&SlotProbe::NotVirtual), -1);
    EXPECT_EQ(className<SlotProbe>(), "SlotProbe");
}

TEST(SlotOrder, ZVobject) { ZV_EXPECT_SLOT_ORDER(ZVobject, ZV_BASE_SLOTS(ZVobject)); }

TEST(SlotOrder, ZVbufferStream)
{
    using C = ZVbufferStream;
    ZV_EXPECT_SLOT_ORDER(C, ZV_BASE_SLOTS(C), ZV_OVERLOAD(C, uint64_t, GetBits, (uint8_t)),
                         ZV_OVERLOAD(C, uint8_t, GetBits, (uint8_t, uint64_t*)), &C::SetBits,
                         ZV_OVERLOAD(C, uint64_t, ShowBits, (uint8_t)),
                         ZV_OVERLOAD(C, uint8_t, ShowBits, (uint8_t, uint64_t*)), &C::GetParam,
                         &C::SetParam, &C::DecodeSize, &C::GetCurrentPosition, &C::GetNbOctetRead,
                         &C::Flush, &C::AlignBytes, &C::GetTotalSize);
}

TEST(SlotOrder, ZVrdWrBufferStream)
{
    using C = ZVrdWrBufferStream;
    ZV_EXPECT_SLOT_ORDER(C, ZV_BASE_SLOTS(C), &C::GetBits, &C::SetBits, &C::ShowBits,
                         &C::AlignBytes, &C::GetTotalSize, &C::SkipBits, &C::Reset);
    EXPECT_EQ(vtableSlot(&C::Rewind), -1) << className<C>() << "::Rewind is not virtual";
}

TEST(SlotOrder, ZVfileStream)
{
    using C = ZVfileStream;
    ZV_EXPECT_SLOT_ORDER(C, ZV_BASE_SLOTS(C), &C::Clone, &C::SetCacheSize,
                         ZV_OVERLOAD(C, ZVresult, OpenFile, (const uint8_t*, uint32_t, ZVfileStreamEndianess)),
                         &C::OpenExternalFile,
                         ZV_OVERLOAD(C, ZVresult, OpenFileCookie, (void*, uint32_t, ZVfileStreamEndianess, ZVFileOps*)),
                         &C::GetPos, &C::SetPos,
                         &C::GotoEnd, &C::GetInt64, &C::GetInt32, &C::GetInt24, &C::GetInt16,
                         &C::GetInt8, &C::GetString, &C::GetBytes, &C::ReadOffset,
                         &C::GetFinalBytes, &C::EndOfFile, &C::GetFileDescriptor);
    EXPECT_EQ(vtableSlot(&C::Hit), -1) << className<C>() << "::Hit is not virtual";
    EXPECT_EQ(vtableSlot(&C::UpdateCache), -1) << className<C>() << "::UpdateCache is not virtual";
    // The inline conveniences take no slot.
    EXPECT_EQ(vtableSlot(ZV_OVERLOAD(C, ZVresult, OpenFile, (const char*, uint32_t, ZVfileStreamEndianess))), -1);
    EXPECT_EQ(vtableSlot(ZV_OVERLOAD(C, ZVresult, OpenFileCookie,
                                     (void*, uint32_t, ZVfileStreamEndianess, const ZVFileOps*))),
              -1);
}
