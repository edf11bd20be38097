// ObjectRef: owns one reference to a zvstream object and releases it when it goes.
//
// zvstream objects are reference counted (ZVobject::Acquire/Release) and come
// from the library's own allocator; a host never deletes them. This holder takes
// over the reference that a new-expression hands out (count 1) and gives it back
// with Release, on every path, exceptions included. It is move-only, so exactly
// one holder releases each reference.
#ifndef ZVINSPECT_OBJECTREF_H
#define ZVINSPECT_OBJECTREF_H

#include <zvstream.h>

template <typename T>
class ObjectRef {
public:
    ObjectRef() = default;
    // Takes over the reference of `object` (which may be null).
    explicit ObjectRef(T* object) : m_object(object) {}
    ~ObjectRef() { reset(); }

    ObjectRef(ObjectRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    ObjectRef& operator=(ObjectRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;

    // Releases the reference held, if any.
    void reset()
    {
        if (m_object != nullptr)
            m_object->Release();
        m_object = nullptr;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

#endif
