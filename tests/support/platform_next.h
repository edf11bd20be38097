// Fault injection by interposition: a test or fuzz executable defines a platform
// function itself (the executable exports it, so libzvstream.so calls it), and
// reaches the real one, the next definition in the lookup order, with
// ZV_NEXT_PLATFORM(name) in the body of its own:
//
//   extern "C" void* ZVMalloc(uint32_t size)
//   {
//       ZV_NEXT_PLATFORM(ZVMalloc);
//       return failNow ? nullptr : next(size);
//   }
#ifndef ZV_TEST_PLATFORM_NEXT_H
#define ZV_TEST_PLATFORM_NEXT_H

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

// The next definition of `name` after the caller's, as a function of type F;
// aborts when there is none.
template <typename F>
F nextDefinition(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
        std::abort();
    F function;
    static_assert(sizeof function == sizeof symbol, "a function pointer has the size of a data pointer");
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

// Declares `next`, the real `name`, looked up once.
#define ZV_NEXT_PLATFORM(name) static const auto next = nextDefinition<decltype(&name)>(#name)

#endif
