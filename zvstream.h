// zvstream: bit and byte streams over memory buffers and files.
// The one header a host includes; it brings in every class and the platform layer.
#ifndef ZVSTREAM_H
#define ZVSTREAM_H

#include "zvversion.h"
#include "zvplatform.h"
#include "ZVresult.h"
#include "ZVobject.h"
#include "ZVbufferStream.h"
#include "ZVexpGolomb.h"
#include "ZVrdWrBufferStream.h"
#include "ZVfileStream.h"

#endif
