// Internal to the library (not installed): whether a ZVbufferStream's reads are
// this class's own, for the paths that skip the virtual call when they are.
#ifndef ZVGETBITSOVERRIDE_INTERNAL_H
#define ZVGETBITSOVERRIDE_INTERNAL_H

#include "ZVbufferStream.h"
#include "ZVexactClass.h"

namespace zv_internal {

// The word paths of the codes and AlignBytes take their bits straight from the
// state only for an object of this class itself (ZVisExactClass, the test the
// inline readers make too). An object of any derived class, which may override
// GetBits, sees one GetBits call per group through the virtual table: the same
// values and state, read group by group. Per call the test is the object's type
// identity against this class's, a pointer compare when they are the same.
inline bool ownGetBitsInForce(const ZVbufferStream& stream) { return ZVisExactClass(stream); }

// The same test's first half alone: true only when the object's type information
// is this class's own object, a pointer compare and no call. A false answer is not
// final (the identities may still be equal by name), so a caller that gets false
// takes a path that asks ownGetBitsInForce. The inline fast paths use it: with no
// call in them they need no frame and no saved registers.
inline bool ownGetBitsSurely(const ZVbufferStream& stream)
{
#if ZV_HAVE_TYPE_IDENTITY
    return &typeid(stream) == &typeid(ZVbufferStream);
#else
    (void)stream;
    return false;
#endif
}

}  // namespace zv_internal

#endif
