#ifndef ZVSTREAM_H
#define ZVSTREAM_H

/**
 * @file
 * @brief The one header a host includes: every class, the platform layer, the
 * status codes and the version.
 *
 * @mainpage zvstream
 *
 * zvstream reads and writes bit fields in memory buffers and reads structured
 * binary files through a cache, exact to the bit and never outside the data it
 * was given. A host includes `<zvstream.h>` and links `zvstream::zvstream`
 * (CMake) or `pkg-config --libs zvstream`.
 *
 * | class | for |
 * |---|---|
 * | ZVbufferStream | bit fields of 1 to 64 bits read or written over a byte buffer, most significant bit first; the bit position, the bits left, skips; parameter and size codes (LEB128 among them) |
 * | ZVbitReader, ZVbitWriter | header-only: a ZVbufferStream's reads or writes inline in a host's tight loop, the stream borrowed and handed back exactly as its own calls would leave it |
 * | ZVlsbBitReader | header-only: fields of 1 to 64 bits taken least significant bit first (DEFLATE, gzip, zlib, WebP lossless), over a caller's bytes |
 * | ZVrdWrBufferStream | signed fields of 0 to 64 bits read and patched in place, over a buffer optionally preceded by a leading segment |
 * | ZVfileStream | a file read through one cache window: integers of 1 to 8 bytes, unsigned or signed, in the stream's byte order or one named per read, strings, blocks, peeks, skips, reads of up to n bytes, its size, positioning, clones for threads |
 * | ZVbyteReader | header-only: a ZVfileStream's integer reads inline in a host's tight loop, the stream borrowed and handed back exactly |
 * | ZVobject | the reference-counted base of them all, with zero-filled allocation from the platform layer; not copyable |
 * | ZVobjectRef | a header-only holder of one reference: a copy acquires, destruction releases, a move does neither |
 * | ZVobjectLockScope | header-only: the class-wide lock created for one scope (CreateLock(), then DeleteLock() on every path out) |
 * | ZVisExactClass() | header-only: whether an object is of a stream class itself, not of a derived class (the test the inline readers make) |
 *
 * The classes reach memory, locks and files only through the platform layer,
 * the C functions of zvplatform.h, which a host may replace one by one. Every
 * status is a ZVresult (ZVresult.h); success is ZVresultOk, which is not 0.
 *
 * Each class's page begins with what a host may rely on (bit order, results,
 * the end of the data, failures, threads), then its state, then every method.
 * The guide (`docs/guide.md` in the source tree) shows each class in a complete
 * program.
 */

#include "zvversion.h"
#include "zvplatform.h"
#include "ZVresult.h"
#include "ZVobject.h"
#include "ZVobjectRef.h"
#include "ZVobjectLockScope.h"
#include "ZVexactClass.h"
#include "ZVbufferStream.h"
#include "ZVexpGolomb.h"
#include "ZVbitReader.h"
#include "ZVbitWriter.h"
#include "ZVlsbBitReader.h"
#include "ZVrdWrBufferStream.h"
#include "ZVfileStream.h"
#include "ZVbyteReader.h"

#endif
