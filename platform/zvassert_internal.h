// Internal to the library (not installed): ZV_ASSERT(condition, reason) checks
// an invariant the code relies on. `reason` says why the condition holds.
//
// Built with ZV_ASSERTS defined to 1 (the CMake option ZV_ASSERTS, on in the
// sanitizer and fuzz configurations), a false condition prints the condition,
// the reason and the place, then aborts. Otherwise the condition is not
// evaluated and no code is generated; it is still compiled, so that it keeps
// naming what exists.
#ifndef ZVASSERT_INTERNAL_H
#define ZVASSERT_INTERNAL_H

#if defined(ZV_ASSERTS) && ZV_ASSERTS

#include <cstdio>
#include <cstdlib>

namespace zv_internal {

[[noreturn]] inline void assertFailed(const char* condition, const char* reason, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, condition, reason);
    std::abort();
}

}  // namespace zv_internal

#define ZV_ASSERT(condition, reason) \
    (static_cast<bool>(condition) ? static_cast<void>(0) \
                                  : ::zv_internal::assertFailed(#condition, reason, __FILE__, __LINE__))

#else

#define ZV_ASSERT(condition, reason) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif

#endif
