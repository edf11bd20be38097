#include "ZVobject.h"

#include <cstdint>

ZVcriticalSection ZVobject::m_critSec = nullptr;

namespace {

// Zero-filled block from the platform layer; null when it has none or when the
// size does not fit ZVMalloc's 32-bit count (a truncated block would be overrun
// by the constructor).
void* allocateZeroed(size_t size) noexcept
{
    if constexpr (sizeof(size_t) > sizeof(uint32_t)) {
        if (size > static_cast<size_t>(UINT32_MAX))
            return nullptr;
    }
    const uint32_t bytes = static_cast<uint32_t>(size);
    void* block = ZVMalloc(bytes);
    if (block != nullptr)
        ZVMemset(block, 0, bytes);
    return block;
}

// The count wraps instead of overflowing: only its equality with zero matters.
int32_t wrappingAdd(int32_t count, int32_t delta) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + static_cast<uint32_t>(delta));
}

}  // namespace

ZVobject::ZVobject() { InitObject(); }

ZVobject::ZVobject(const char* /*name*/) { InitObject(); }

ZVobject::~ZVobject() = default;

void ZVobject::InitObject() { m_refCount = 1; }

void ZVobject::Acquire()
{
    ZVEnterCriticalSection(m_critSec);
    m_refCount = wrappingAdd(m_refCount, 1);
    ZVLeaveCriticalSection(m_critSec);
}

ZVresult ZVobject::Release()
{
    ZVEnterCriticalSection(m_critSec);
    const int32_t remaining = wrappingAdd(m_refCount, -1);
    m_refCount = remaining;
    ZVLeaveCriticalSection(m_critSec);
    // Only the value computed under the lock decides: exactly one caller sees 0.
    if (remaining != 0)
        return ZVresultOk;
    delete this;
    return ZVresultObjectDeleted;
}

const char* ZVobject::GetObjectName() const { return nullptr; }

void ZVobject::PrintRefCount() {}

void ZVobject::CreateLock() { m_critSec = ZVCreateCriticalSection(); }

void ZVobject::DeleteLock() { ZVDeleteCriticalSection(m_critSec); }

void* ZVobject::operator new(size_t size) noexcept { return allocateZeroed(size); }

void* ZVobject::operator new[](size_t size) noexcept { return allocateZeroed(size); }

void* ZVobject::operator new(size_t /*size*/, unsigned char* place) noexcept { return place; }

void ZVobject::operator delete(void* p) noexcept { ZVFree(p); }

void ZVobject::operator delete[](void* p) noexcept { ZVFree(p); }
