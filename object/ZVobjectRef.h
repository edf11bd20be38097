// ZVobjectRef: scope-bound ownership of one reference to a zvstream object.
//
// Contract
// --------
//  - A holder is empty or holds one reference to a T (ZVobject or a class
//    derived from it). Every operation accepts an empty holder: nothing is
//    acquired or released for it.
//  - Made from a pointer, a holder takes over the reference that pointer
//    carries, without Acquire: `ZVobjectRef<ZVfileStream> s(new ZVfileStream())`
//    owns the count of 1 the new-expression gave (a null result gives an empty
//    holder). ZVobjectRef<T>::Share(p) takes a reference of its own instead
//    (Acquire), for an object that someone else keeps holding too.
//  - Copying acquires (each copy holds its own reference); destruction, Reset
//    and assignment release the reference held; moving hands the reference over
//    with neither, and leaves the source empty. Detach hands it back to the
//    caller, who then releases it.
//  - The last Release deletes the object, as with any Release; like every
//    Acquire and Release it needs the class-wide lock (ZVobject::CreateLock).
//  - Header only: no exported symbol, nothing in the libraries' interface.
//  - One holder is used by one thread at a time; holders of one object in
//    several threads are as safe as the Acquire and Release they call.
#ifndef ZVOBJECTREF_H
#define ZVOBJECTREF_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "ZVobject.h"

template <class T>
class ZVobjectRef {
    static_assert(std::is_base_of<ZVobject, T>::value, "ZVobjectRef holds zvstream objects");

public:
    ZVobjectRef() noexcept = default;
    ZVobjectRef(std::nullptr_t) noexcept {}
    // Takes over the reference that `object` carries (null: empty).
    explicit ZVobjectRef(T* object) noexcept : m_object(object) {}
    // A holder with a reference of its own to `object` (Acquire; null: empty).
    static ZVobjectRef Share(T* object) noexcept
    {
        if (object != nullptr)
            object->Acquire();
        return ZVobjectRef(object);
    }

    ZVobjectRef(const ZVobjectRef& other) noexcept : ZVobjectRef(Share(other.m_object)) {}
    ZVobjectRef(ZVobjectRef&& other) noexcept : m_object(other.Detach()) {}
    // From a holder of a derived class.
    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
    ZVobjectRef(const ZVobjectRef<U>& other) noexcept : ZVobjectRef(Share(other.Get()))
    {
    }
    template <class U, typename std::enable_if<std::is_convertible<U*, T*>::value, int>::type = 0>
    ZVobjectRef(ZVobjectRef<U>&& other) noexcept : m_object(other.Detach())
    {
    }
    ~ZVobjectRef() { Reset(); }

    // Both assignments release what this holder held (after taking the new
    // reference, so assigning a holder to itself keeps the object).
    ZVobjectRef& operator=(const ZVobjectRef& other) noexcept
    {
        ZVobjectRef(other).Swap(*this);
        return *this;
    }
    ZVobjectRef& operator=(ZVobjectRef&& other) noexcept
    {
        ZVobjectRef(std::move(other)).Swap(*this);
        return *this;
    }
    ZVobjectRef& operator=(std::nullptr_t) noexcept
    {
        Reset();
        return *this;
    }

    // Releases the reference held, if any, and takes over the one `object`
    // carries (null: the holder is left empty).
    void Reset(T* object = nullptr) noexcept
    {
        T* previous = m_object;
        m_object = object;
        if (previous != nullptr)
            previous->Release();
    }
    // Gives the reference to the caller without releasing it; the holder is empty.
    T* Detach() noexcept
    {
        T* object = m_object;
        m_object = nullptr;
        return object;
    }
    void Swap(ZVobjectRef& other) noexcept { std::swap(m_object, other.m_object); }

    T* Get() const noexcept { return m_object; }
    T& operator*() const noexcept { return *m_object; }
    T* operator->() const noexcept { return m_object; }
    explicit operator bool() const noexcept { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template <class T, class U>
bool operator==(const ZVobjectRef<T>& a, const ZVobjectRef<U>& b) noexcept
{
    return a.Get() == b.Get();
}
template <class T, class U>
bool operator!=(const ZVobjectRef<T>& a, const ZVobjectRef<U>& b) noexcept
{
    return a.Get() != b.Get();
}
template <class T>
bool operator==(const ZVobjectRef<T>& a, std::nullptr_t) noexcept
{
    return a.Get() == nullptr;
}
template <class T>
bool operator!=(const ZVobjectRef<T>& a, std::nullptr_t) noexcept
{
    return a.Get() != nullptr;
}

#endif
