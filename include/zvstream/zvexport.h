#ifndef ZVEXPORT_H
#define ZVEXPORT_H

/**
 * @file
 * @brief ZV_EXPORT, the mark of the shared objects' interface.
 */

/**
 * @def ZV_EXPORT
 * @brief Marks a class or function as part of the shared objects' interface;
 * every other name is hidden.
 */
#if defined(__GNUC__)
#define ZV_EXPORT __attribute__((visibility("default")))
#else
#define ZV_EXPORT
#endif

#endif
