// A ZVobject that shows its reference count and records its id when its
// destructor runs, and a fixture that gives each test the class-wide lock and
// an empty record.
#ifndef ZV_TEST_COUNTED_OBJECT_H
#define ZV_TEST_COUNTED_OBJECT_H

#include <gtest/gtest.h>
#include <zvstream.h>

#include <cstdint>
#include <vector>

// Ids of the CountedObjects whose destructor ran, in order.
inline std::vector<int>& destroyedIds()
{
    static std::vector<int> ids;
    return ids;
}

class CountedObject : public ZVobject {
public:
    explicit CountedObject(int id) : m_id(id) {}
    CountedObject(int id, const char* name) : ZVobject(name), m_id(id) {}
    ~CountedObject() override { destroyedIds().push_back(m_id); }
    int32_t count() const { return m_refCount; }

private:
    int m_id;
};

class CountedObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZVobject::CreateLock();
        destroyedIds().clear();
    }
    void TearDown() override { ZVobject::DeleteLock(); }
};

#endif
