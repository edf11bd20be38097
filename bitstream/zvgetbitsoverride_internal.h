// Internal to the library (not installed): whether a ZVbufferStream's
// one-argument GetBits is this class's own, for the paths that skip the
// virtual call when it is.
#ifndef ZVGETBITSOVERRIDE_INTERNAL_H
#define ZVGETBITSOVERRIDE_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZVbufferStream.h"

namespace zv_internal {

// How the word path knows that GetBits is not overridden: it compares the entry
// of the one-argument GetBits's slot in the object's virtual table with the
// entry of the same slot in this class's own table, remembered by the
// constructor (while it runs, the object's table is this class's table). A
// derived class that does not override GetBits shares the entry and keeps the
// word path; one that overrides it sees one GetBits call per group, as ever. The
// slot comes from the representation of a pointer to the member (Itanium C++
// ABI, as used by g++ and clang: the first word is 1 + the slot's byte offset,
// or, in the ARM variant, the offset itself with the virtual flag in the second
// word); a representation not recognised turns the word path off. Per value the
// check is one compare of the object's table with this class's own (remembered
// too), for objects of this class itself, or two loads and a compare.
using OneArgumentGetBits = uint64_t (ZVbufferStream::*)(uint8_t);

struct MemberPointerWords {
    uintptr_t word;
    ptrdiff_t adjustment;
};
static_assert(sizeof(OneArgumentGetBits) == sizeof(MemberPointerWords),
              "a pointer to a member function is two words");

// Byte offset of the one-argument GetBits in the virtual table; -1 when the
// member pointer's representation is not recognised.
inline ptrdiff_t getBitsSlotOffset()
{
    const OneArgumentGetBits member = &ZVbufferStream::GetBits;
    MemberPointerWords words;
    std::memcpy(&words, &member, sizeof words);
    if ((words.word & 1u) != 0)
        return static_cast<ptrdiff_t>(words.word - 1u);
    if ((words.adjustment & 1) != 0)
        return static_cast<ptrdiff_t>(words.word);
    return -1;
}

// The entry of the one-argument GetBits's slot in the object's virtual table (the
// table's address is the object's first word).
inline const unsigned char* tableOf(const ZVbufferStream& stream)
{
    const unsigned char* table;
    std::memcpy(&table, reinterpret_cast<const unsigned char*>(&stream), sizeof table);
    return table;
}

inline const void* getBitsEntry(const ZVbufferStream& stream, ptrdiff_t slotOffset)
{
    const void* entry;
    std::memcpy(&entry, tableOf(stream) + slotOffset, sizeof entry);
    return entry;
}

// This class's own entry and table; null until the first constructor ran, and
// always when the slot is not recognised (no entry or table equals null).
inline std::atomic<const void*> g_ownGetBits{nullptr};
inline std::atomic<const void*> g_ownTable{nullptr};

inline void rememberOwnGetBits(const ZVbufferStream& constructing)
{
    const ptrdiff_t slot = getBitsSlotOffset();
    if (slot >= 0 && g_ownGetBits.load(std::memory_order_relaxed) == nullptr) {
        g_ownGetBits.store(getBitsEntry(constructing, slot), std::memory_order_relaxed);
        g_ownTable.store(tableOf(constructing), std::memory_order_relaxed);
    }
}

inline bool ownGetBitsInForce(const ZVbufferStream& stream)
{
    if (tableOf(stream) == g_ownTable.load(std::memory_order_relaxed))
        return true;  // an object of this class itself
    const ptrdiff_t slot = getBitsSlotOffset();
    return slot >= 0 && getBitsEntry(stream, slot) == g_ownGetBits.load(std::memory_order_relaxed);
}

}  // namespace zv_internal

#endif
