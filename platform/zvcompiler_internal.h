// Internal to the library (not installed): the compiler hints the sources use,
// each spelled once here.
//
// Out-of-line slow paths. A member function keeps its common case inline and
// hands every other case to a static ZV_NOINLINE function of the class's
// <Class>SlowPaths struct (a friend of the class, defined in its source file),
// passing the stream itself (`*this`) and the call's arguments: the call fits
// in registers, the common path jumps to it and needs no stack frame, and the
// slow path reaches the members as the member function would.
#ifndef ZVCOMPILER_INTERNAL_H
#define ZVCOMPILER_INTERNAL_H

#include <cstdint>

// Branch hints: the condition's value is unchanged.
#define ZV_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define ZV_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)

// Keeps a slow path out of the function that calls it.
#define ZV_NOINLINE __attribute__((noinline))

// Keeps a helper of a hot path inline at every optimisation level (the -O2 of
// distribution builds included), where the inliner's limits would otherwise
// turn it into a call.
#define ZV_ALWAYS_INLINE inline __attribute__((always_inline))

// Declares a function or class of the library as its own (hidden visibility),
// for declarations shared by several of its sources: a call from another source
// then goes straight to it. Without it a 32-bit x86 PIC call to a function only
// declared goes through the PLT, which needs the GOT pointer and rules out a
// tail call.
#define ZV_HIDDEN __attribute__((visibility("hidden")))

// Starts a hot member function on a 64-byte line: its common path then sits in
// one or two lines wherever the linker places it, and its speed does not move
// with the size of unrelated code.
#define ZV_HOT_ENTRY __attribute__((aligned(64)))

namespace zv_internal {

// An 8-bit value widened once, then held as one 32-bit value in one register:
// the compiler can no longer keep the narrow value, its zero extension and
// copies apart, spill it as one byte and reload it as four (a store the
// processor cannot forward to the load), or spill callee-saved registers for
// them. The empty asm statement (g++ and clang) changes no bit and costs no
// instruction.
inline unsigned inOneRegister(uint8_t value)
{
    unsigned widened = value;
    __asm__("" : "+r"(widened));
    return widened;
}

}  // namespace zv_internal

#endif
