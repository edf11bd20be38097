#ifndef ZVOBJECTLOCKSCOPE_H
#define ZVOBJECTLOCKSCOPE_H

/**
 * @file
 * @brief ZVobjectLockScope: the class-wide lock of ZVobject for one scope.
 */

#include "ZVobject.h"

/**
 * @class ZVobjectLockScope
 * @brief Creates the class-wide lock of ZVobject on construction
 * (ZVobject::CreateLock()) and deletes it on destruction
 * (ZVobject::DeleteLock()), so that every path out of the scope deletes it.
 *
 * Header-only, nothing exported; C++11. Make one at the top of main(), before
 * the first object, and let every object be released (every ZVobjectRef gone)
 * before it ends, declaring those after it in the same scope or in inner
 * scopes:
 *
 * @code
 * int main()
 * {
 *     ZVobjectLockScope lock;                                  // CreateLock()
 *     ZVobjectRef<ZVfileStream> stream(new ZVfileStream());   // released first
 *     ...
 * }                                                           // DeleteLock()
 * @endcode
 *
 * Exactly one may exist at a time in a process (the lock is one for all
 * objects); it is neither copyable nor movable.
 */
class ZVobjectLockScope {
public:
    /** @brief Creates the class-wide lock (ZVobject::CreateLock()). */
    ZVobjectLockScope() { ZVobject::CreateLock(); }
    /** @brief Deletes the class-wide lock (ZVobject::DeleteLock()). */
    ~ZVobjectLockScope() { ZVobject::DeleteLock(); }
    /** @brief Not copyable: the lock is deleted once. */
    ZVobjectLockScope(const ZVobjectLockScope&) = delete;
    /** @brief Not assignable. */
    ZVobjectLockScope& operator=(const ZVobjectLockScope&) = delete;
};

#endif
