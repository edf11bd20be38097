// ZVobject: the reference-counted base of every zvstream class.
//
// Contract:
//  - Every constructor leaves the count at 1, without the lock.
//  - Acquire adds one reference, Release removes one; both change the count only
//    inside the class-wide critical section m_critSec, which the host creates with
//    CreateLock before the first Acquire or Release and deletes with DeleteLock
//    after the last. Exactly one Release sees the count reach zero: that one
//    deletes the object through the virtual destructor (outside the lock) and
//    returns ZVresultObjectDeleted; every other Release returns ZVresultOk.
//  - A new-expression of any library class takes its block from ZVMalloc and
//    zero-fills it with ZVMemset before the constructor runs. When ZVMalloc
//    yields null, or the size does not fit ZVMalloc's 32-bit count, the
//    new-expression yields null and no constructor runs. Deletion ends in ZVFree
//    of the same block.
//  - Only objects made by a new-expression may be released down to zero.
//  - Objects are neither copyable nor assignable (nor movable): a copy would
//    share the original's resources (a stream's handle and cache) and free them
//    a second time. A host shares an object by reference counting, for instance
//    through the header-only holder ZVobjectRef.
//  - The name given to a constructor is ignored: GetObjectName returns null.
//  - Virtual slot order: destructor, Acquire, Release, GetObjectName,
//    PrintRefCount. Derived classes override none of the last four and append
//    their own virtual operations after them.
#ifndef ZVOBJECT_H
#define ZVOBJECT_H

#include <cstddef>
#include <cstdint>

#include "ZVresult.h"
#include "zvexport.h"
#include "zvplatform.h"

class ZV_EXPORT ZVobject {
public:
    ZVobject();
    explicit ZVobject(const char* name);
    virtual ~ZVobject();
    ZVobject(const ZVobject&) = delete;
    ZVobject& operator=(const ZVobject&) = delete;

    virtual void Acquire();
    // ZVresultOk while references remain; ZVresultObjectDeleted when this call
    // deleted the object, which must not be used afterwards.
    virtual ZVresult Release();
    // Always null: no name is stored.
    virtual const char* GetObjectName() const;
    // Has no effect.
    virtual void PrintRefCount();

    // Sets the count to 1 without the lock; called by every constructor.
    void InitObject();

    // CreateLock stores a new critical section as it comes, without testing it;
    // DeleteLock deletes the stored one and leaves the handle as it is.
    static void CreateLock();
    static void DeleteLock();

    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) noexcept;
    // Placement form: returns `place` unchanged and clears nothing.
    static void* operator new(size_t size, unsigned char* place) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;

protected:
    int32_t m_refCount;
    static ZVcriticalSection m_critSec;
};

#endif
