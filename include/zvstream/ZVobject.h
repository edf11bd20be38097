#ifndef ZVOBJECT_H
#define ZVOBJECT_H

/**
 * @file
 * @brief ZVobject: the reference-counted base of every zvstream class.
 */

/**
 * @class ZVobject
 * @brief The reference-counted base of every zvstream class, with zero-filled
 * allocation from the platform layer.
 *
 * @par References
 * Every constructor leaves the count at 1, without the lock. Acquire() adds one
 * reference and Release() removes one; both change the count only inside the
 * class-wide critical section #m_critSec, which the host creates with
 * CreateLock() before the first Acquire() or Release() and deletes with
 * DeleteLock() after the last. Exactly one Release() sees the count reach zero:
 * that one deletes the object through the virtual destructor (outside the lock)
 * and returns ZVresultObjectDeleted; every other Release() returns ZVresultOk.
 * Only objects made by a new-expression may be released down to zero.
 *
 * @par Memory
 * A new-expression of any library class takes its block from ZVMalloc() and
 * zero-fills it with ZVMemset() before the constructor runs. When ZVMalloc()
 * yields null, or the size does not fit ZVMalloc()'s 32-bit count, the
 * new-expression yields null and no constructor runs. Deletion ends in ZVFree()
 * of the same block.
 *
 * @par Copies
 * Objects are neither copyable nor assignable (nor movable): a copy would share
 * the original's resources (a stream's handle and cache) and free them a second
 * time. A host shares an object by reference counting, for instance through the
 * header-only holder ZVobjectRef.
 *
 * @par Names
 * The name given to a constructor is ignored: GetObjectName() returns null.
 *
 * @par Threads
 * Acquire() and Release() may be called from any thread once CreateLock() has
 * run; nothing else in the class takes a lock.
 *
 * @par State
 * | member | holds |
 * |---|---|
 * | #m_refCount | the number of references, 1 after construction |
 * | #m_critSec | the class-wide critical section guarding every count (static) |
 *
 * @par Slot order
 * The virtual slots: destructor, Acquire(), Release(), GetObjectName(),
 * PrintRefCount(). Derived classes override none of the last four and append
 * their own virtual operations after them.
 */

#include <cstddef>
#include <cstdint>

#include "ZVresult.h"
#include "zvexport.h"
#include "zvplatform.h"

class ZV_EXPORT ZVobject {
public:
    /** @brief A count of 1. */
    ZVobject();
    /**
     * @brief A count of 1; the name is ignored.
     * @param name not stored; GetObjectName() returns null.
     */
    explicit ZVobject(const char* name);
    /** @brief Destroys the object; called by the Release() that drops the last reference. */
    virtual ~ZVobject();
    /** @brief Not copyable: share an object by reference counting (ZVobjectRef). */
    ZVobject(const ZVobject&) = delete;
    /** @brief Not assignable. */
    ZVobject& operator=(const ZVobject&) = delete;

    /** @brief Adds one reference, inside the class-wide critical section. */
    virtual void Acquire();
    /**
     * @brief Removes one reference, inside the class-wide critical section.
     * @return ZVresultOk while references remain; ZVresultObjectDeleted when this
     *         call deleted the object, which must not be used afterwards.
     */
    virtual ZVresult Release();
    /** @brief No name is stored. @return null, always. */
    virtual const char* GetObjectName() const;
    /** @brief Has no effect. */
    virtual void PrintRefCount();

    /** @brief Sets the count to 1 without the lock; called by every constructor. */
    void InitObject();

    /**
     * @brief Creates the class-wide critical section; once, before the first Acquire() or Release().
     *
     * Stores a new critical section as it comes from ZVCreateCriticalSection(),
     * without testing it.
     */
    static void CreateLock();
    /**
     * @brief Deletes the class-wide critical section; once, after the last Acquire() or Release().
     *
     * Deletes the stored one and leaves the handle as it is.
     */
    static void DeleteLock();

    /**
     * @brief Allocates an object's block from ZVMalloc(), zero-filled.
     * @param size the block's size.
     * @return the block; null when ZVMalloc() yields null or size does not fit
     *         32 bits (no constructor then runs).
     */
    static void* operator new(size_t size) noexcept;
    /**
     * @brief Allocates an array's block, as operator new(size_t).
     * @param size the block's size.
     * @return the block, zero-filled, or null.
     */
    static void* operator new[](size_t size) noexcept;
    /**
     * @brief Placement form: constructs in the caller's memory.
     * @param size the object's size (unused).
     * @param place the memory.
     * @return place, unchanged; nothing is cleared.
     */
    static void* operator new(size_t size, unsigned char* place) noexcept;
    /**
     * @brief Frees a block with ZVFree().
     * @param p the block.
     */
    static void operator delete(void* p) noexcept;
    /**
     * @brief Frees an array's block with ZVFree().
     * @param p the block.
     */
    static void operator delete[](void* p) noexcept;

protected:
    int32_t m_refCount;                ///< The number of references.
    static ZVcriticalSection m_critSec;  ///< The class-wide critical section (CreateLock()).
};

#endif
