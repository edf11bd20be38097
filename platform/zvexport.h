// ZV_EXPORT marks a name as part of the shared objects' interface; every other
// name is hidden.
#ifndef ZVEXPORT_H
#define ZVEXPORT_H

#if defined(__GNUC__)
#define ZV_EXPORT __attribute__((visibility("default")))
#else
#define ZV_EXPORT
#endif

#endif
