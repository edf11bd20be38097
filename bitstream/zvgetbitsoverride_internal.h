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

}  // namespace zv_internal

#endif
