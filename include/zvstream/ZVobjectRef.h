#ifndef ZVOBJECTREF_H
#define ZVOBJECTREF_H

/**
 * @file
 * @brief ZVobjectRef: scope-bound ownership of one reference to a zvstream object.
 */

/**
 * @class ZVobjectRef
 * @brief Holds one reference to a zvstream object for a scope: a copy acquires,
 * destruction releases, a move does neither.
 * @tparam T ZVobject or a class derived from it.
 *
 * @par What a host may rely on
 * - A holder is empty or holds one reference to a T. Every operation accepts
 *   an empty holder: nothing is acquired or released for it.
 * - Made from a pointer, a holder takes over the reference that pointer
 *   carries, without Acquire(): `ZVobjectRef<ZVfileStream> s(new ZVfileStream())`
 *   owns the count of 1 the new-expression gave (a null result gives an empty
 *   holder). Share() takes a reference of its own instead (Acquire()), for an
 *   object that someone else keeps holding too.
 * - Copying acquires (each copy holds its own reference); destruction, Reset()
 *   and assignment release the reference held; moving hands the reference over
 *   with neither, and leaves the source empty. Detach() hands it back to the
 *   caller, who then releases it.
 * - The last Release() deletes the object, as with any Release(); like every
 *   Acquire() and Release() it needs the class-wide lock
 *   (ZVobject::CreateLock()).
 * - Header only: no exported symbol, nothing in the libraries' interface.
 *
 * @par Threads
 * One holder is used by one thread at a time; holders of one object in several
 * threads are as safe as the Acquire() and Release() they call.
 *
 * @par State
 * | member | holds |
 * |---|---|
 * | m_object | the object whose reference this holder owns; null when empty |
 */

#include <cstddef>
#include <type_traits>
#include <utility>

#include "ZVobject.h"

template <class T>
class ZVobjectRef {
    static_assert(std::is_base_of<ZVobject, T>::value, "ZVobjectRef holds zvstream objects");

public:
    /** @brief An empty holder. */
    ZVobjectRef() noexcept = default;
    /** @brief An empty holder, from `nullptr`. */
    ZVobjectRef(std::nullptr_t) noexcept {}
    /**
     * @brief Takes over the reference that `object` carries, without Acquire().
     * @param object the object, typically the result of a new-expression; null
     *        gives an empty holder.
     */
    explicit ZVobjectRef(T* object) noexcept : m_object(object) {}
    /**
     * @brief A holder with a reference of its own.
     * @param object an object someone else keeps holding too; null gives an
     *        empty holder.
     * @return a holder whose reference was taken by Acquire().
     */
    static ZVobjectRef Share(T* object) noexcept
    {
        if (object != nullptr)
            object->Acquire();
        return ZVobjectRef(object);
    }

    /**
     * @brief A copy: a reference of its own to the same object (Acquire()).
     * @param other the holder copied; empty gives an empty holder.
     */
    ZVobjectRef(const ZVobjectRef& other) noexcept : ZVobjectRef(Share(other.m_object)) {}
    /**
     * @brief Takes over `other`'s reference, with neither Acquire() nor Release().
     * @param other left empty.
     */
    ZVobjectRef(ZVobjectRef&& other) noexcept : m_object(other.Detach()) {}
    /**
     * @brief A copy from a holder of a derived class (Acquire()).
     * @param other the holder copied.
     */
    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
    ZVobjectRef(const ZVobjectRef<U>& other) noexcept : ZVobjectRef(Share(other.Get()))
    {
    }
    /**
     * @brief Takes over the reference of a holder of a derived class.
     * @param other left empty.
     */
    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
    ZVobjectRef(ZVobjectRef<U>&& other) noexcept : m_object(other.Detach())
    {
    }
    /** @brief Releases the reference held, if any; the last Release() deletes the object. */
    ~ZVobjectRef() { Reset(); }

    /**
     * @brief Holds a reference of its own to `other`'s object, then releases
     * the one held before (so assigning a holder to itself keeps the object).
     * @param other the holder copied.
     * @return this holder.
     */
    ZVobjectRef& operator=(const ZVobjectRef& other) noexcept
    {
        ZVobjectRef(other).Swap(*this);
        return *this;
    }
    /**
     * @brief Takes over `other`'s reference, then releases the one held before.
     * @param other left empty.
     * @return this holder.
     */
    ZVobjectRef& operator=(ZVobjectRef&& other) noexcept
    {
        ZVobjectRef(std::move(other)).Swap(*this);
        return *this;
    }
    /** @brief Releases the reference held; the holder is empty. @return this holder. */
    ZVobjectRef& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    /**
     * @brief Releases the reference held, if any, and takes over the one `object` carries.
     * @param object the new object, without Acquire(); null leaves the holder empty.
     */
    void Reset(T* object = nullptr) noexcept
    {
        T* previous = m_object;
        m_object = object;
        if (previous != nullptr)
            previous->Release();
    }
    /**
     * @brief Gives the reference to the caller without releasing it.
     * @return the object (null when empty), whose reference the caller now
     *         releases; the holder is empty.
     */
    T* Detach() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }
    /**
     * @brief Exchanges the objects of two holders; no count changes.
     * @param other the other holder.
     */
    void Swap(ZVobjectRef& other) noexcept { std::swap(m_object, other.m_object); }

    /** @brief The object, still held. @return it; null when empty. */
    T* Get() const noexcept { return m_object; }
    /** @brief The object; the holder must not be empty. @return a reference to it. */
    T& operator*() const noexcept { return *m_object; }
    /** @brief Calls on the object; the holder must not be empty. @return the object. */
    T* operator->() const noexcept { return m_object; }
    /** @brief Whether the holder holds an object. @return false when empty. */
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

/** @name Comparisons of the objects held */
/** @{ */

/** @brief True when both hold the same object (or both are empty). @param a, b the holders. @return the comparison. */
template <class T, class U>
bool operator==(const ZVobjectRef<T>& a, const ZVobjectRef<U>& b) noexcept
{
    return a.Get() == b.Get();
}
/** @brief True when they hold different objects. @param a, b the holders. @return the comparison. */
template <class T, class U>
bool operator!=(const ZVobjectRef<T>& a, const ZVobjectRef<U>& b) noexcept
{
    return a.Get() != b.Get();
}
/** @brief True when the holder is empty. @param a the holder. @return the comparison. */
template <class T>
bool operator==(const ZVobjectRef<T>& a, std::nullptr_t) noexcept
{
    return a.Get() == nullptr;
}
/** @brief True when the holder holds an object. @param a the holder. @return the comparison. */
template <class T>
bool operator!=(const ZVobjectRef<T>& a, std::nullptr_t) noexcept
{
    return a.Get() != nullptr;
}
/** @} */

#endif
