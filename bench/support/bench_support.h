// What every benchmark program shares: big-endian words for the textbook peers,
// and the barriers that keep the optimizer from seeing through a measurement.
#ifndef ZV_BENCH_SUPPORT_H
#define ZV_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

// A peer's method stays out of line, a real call through the virtual table: the
// compiler would otherwise devirtualize it speculatively and inline it.
#define ZV_BENCH_OUT_OF_LINE __attribute__((noinline))

inline uint64_t loadBig64(const uint8_t* at)
{
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return __builtin_bswap64(word);
}

inline void storeBig64(uint8_t* at, uint64_t word)
{
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, sizeof word);
}

// Hides where a pointer points, so that every call through it goes through the
// virtual table. (Google Benchmark's DoNotOptimize is not used for this or for
// keep() below: its two-alternative "+m,r" operand is miscompiled by GCC in
// -m32 builds, which then dereference a stale stack slot.)
template <class T>
T* opaque(T* object)
{
    __asm__ volatile("" : "+r"(object));
    return object;
}

// Makes a result count as used, so that the loop computing it stays.
template <class T>
void keep(T& value)
{
    __asm__ volatile("" : "+m"(value) : : "memory");
}

#endif
