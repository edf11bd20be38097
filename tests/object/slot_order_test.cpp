// Every class keeps ZVobject's virtual operations first and appends its own in
// the documented order; hosts compiled against another build rely on the slots.
#include <gtest/gtest.h>
#include <zvstream.h>

#include "slot_order.h"

TEST(SlotOrder, ZVobject) { ZV_EXPECT_SLOT_ORDER(ZVobject, ZV_BASE_SLOTS(ZVobject)); }
