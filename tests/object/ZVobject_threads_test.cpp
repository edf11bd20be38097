// Acquire and Release from many threads on shared objects: every object is
// deleted exactly once, by the one Release that drops the last reference.
#include <gtest/gtest.h>
#include <zvstream.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr int kObjects = 16;
constexpr int kThreads = 8;
constexpr int kRounds = 3000;

// Atomic, as the last Release of an object can happen on any of the threads. The counters lie
// outside the objects so that they can be read after deletion.
std::atomic<int> g_deletions[kObjects];

class Tracked : public ZVobject {
public:
    explicit Tracked(int id) : m_id(id) {}
    ~Tracked() override { g_deletions[m_id].fetch_add(1); }

private:
    int m_id;
};

TEST(ObjectThreads, SharedObjectsAreDeletedExactlyOnce)
{
    ZVobject::CreateLock();
    std::vector<Tracked*> objects;
    for (int i = 0; i < kObjects; ++i) {
        g_deletions[i] = 0;
        objects.push_back(new Tracked(i));
        ASSERT_NE(objects.back(), nullptr);
        // The new-expression gives the first reference and this loop adds 7, so each object starts
        // with 8, one for each thread.
        for (int t = 1; t < kThreads; ++t)
            objects.back()->Acquire();  // one reference per thread
    }

    std::atomic<int> deletedReturns{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // The shift by t spreads the threads over the objects, yet they still meet: thread
                // 0 in round 3 and thread 3 in round 0 both use object 3.
                Tracked* object = objects[(round + t) % kObjects];
                object->Acquire();
                if (object->Release() != ZVresultOk)  // the thread's own reference remains
                    ++unexpected;
            }
            for (int i = 0; i < kObjects; ++i) {
                // Gives up the thread's own reference. After this call the object may already be
                // deleted by another thread, so only the result is used.
                const ZVresult result = objects[(i + t) % kObjects]->Release();
                if (result == ZVresultObjectDeleted)
                    ++deletedReturns;
                else if (result != ZVresultOk)
                    ++unexpected;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(unexpected.load(), 0);
    // Of the 8 final Releases on an object exactly one may report the deletion, which makes 16 in
    // all.
    EXPECT_EQ(deletedReturns.load(), kObjects);
    for (int i = 0; i < kObjects; ++i)
        EXPECT_EQ(g_deletions[i].load(), 1) << "object " << i;
    ZVobject::DeleteLock();
}

}  // namespace
