#ifndef ZVEXACTCLASS_H
#define ZVEXACTCLASS_H

/**
 * @file
 * @brief ZVisExactClass(): whether an object is of the class it is seen as, not
 * of a class derived from it. Header-only (no exported symbol).
 *
 * The library's word-at-a-time paths and the inline readers (ZVbitReader,
 * ZVbitWriter, ZVbyteReader) take a stream's state and work on it directly only
 * when the object is of the stream class itself: then every read they replace
 * is the class's own. An object of a derived class, which may override any read,
 * is served through its virtual calls, one call per read, as it would be without
 * them. The answer is the same for an object's whole life, so a reader decides
 * it once, when it is made.
 *
 * The test is standard C++ (the objects' type identities compared). In a
 * translation unit built without run-time type information it answers false for
 * every object, so every read then goes through the virtual calls: the same
 * values and state, only slower.
 */

/// @cond internal
#if defined(__GXX_RTTI) || defined(_CPPRTTI)
#include <typeinfo>
#define ZV_HAVE_TYPE_IDENTITY 1
#else
#define ZV_HAVE_TYPE_IDENTITY 0
#endif
/// @endcond

/**
 * @brief True when `object` is of class T itself, false when it is of a class
 * derived from T (or when type identities are not compiled in).
 * @tparam T the class the object is seen as (deduced); polymorphic.
 * @param object the object.
 * @return true for an object of class T itself.
 */
template <typename T>
inline bool ZVisExactClass(const T& object)
{
#if ZV_HAVE_TYPE_IDENTITY
    // The same type information object answers at once; otherwise the
    // identities are compared as the language defines it.
    const std::type_info& type = typeid(object);
    return &type == &typeid(T) || type == typeid(T);
#else
    (void)object;
    return false;
#endif
}

#endif
