// The per-handle file lock and the critical sections exclude every other thread.
#include <gtest/gtest.h>
#include <zvplatform.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "open_temp_file.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;

// Each thread does a read-modify-write of a plain counter with a yield in the
// middle; only mutual exclusion keeps every increment. `inside` catches two
// holders at once directly.
template <class Enter, class Leave>
void expectExclusion(Enter enter, Leave leave)
{
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                enter();
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                const long seen = counter;
                if (i % 64 == 0)
                    std::this_thread::yield();
                counter = seen + 1;
                inside.fetch_sub(1);
                leave();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(PlatformThreads, FileLockExcludesEveryOtherLocker)
{
    OpenTempFile file(patternBytes(16));
    ASSERT_NE(file.handle(), nullptr);
    expectExclusion([&] { ASSERT_EQ(ZVLockFile(file), ZVresultOk); },
                    [&] { ASSERT_EQ(ZVUnLockFile(file), ZVresultOk); });
}

TEST(PlatformThreads, CriticalSectionExcludesEveryOtherThread)
{
    ZVcriticalSection cs = ZVCreateCriticalSection();
    ASSERT_NE(cs, nullptr);
    expectExclusion([&] { ZVEnterCriticalSection(cs); }, [&] { ZVLeaveCriticalSection(cs); });
    ZVDeleteCriticalSection(cs);
}

TEST(PlatformThreads, FileLockMayBeReleasedByAnotherThread)
{
    OpenTempFile file(patternBytes(16));
    ASSERT_NE(file.handle(), nullptr);
    ASSERT_EQ(ZVLockFile(file), ZVresultOk);
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        ZVLockFile(file);  // blocks until the main thread's lock is released elsewhere
        acquired = true;
        ZVUnLockFile(file);
    });
    std::thread releaser([&] { EXPECT_EQ(ZVUnLockFile(file), ZVresultOk); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

// Lockers that find the handle locked for long stop spinning and sleep; each
// release must wake one of them, or a locker would wait for ever (the test would
// hang). The holder keeps the lock for far longer than any spin, so every waiter
// goes to sleep before the first release; correctness does not depend on it.
TEST(PlatformThreads, FileLockWakesLockersThatSleep)
{
    OpenTempFile file(patternBytes(16));
    ASSERT_NE(file.handle(), nullptr);
    ASSERT_EQ(ZVLockFile(file), ZVresultOk);
    constexpr int kWaiters = 4;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; ++t)
        waiters.emplace_back([&] {
            ZVLockFile(file);
            passed.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the others sleep again
            ZVUnLockFile(file);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(passed.load(), 0);  // still excluded
    EXPECT_EQ(ZVUnLockFile(file), ZVresultOk);
    for (std::thread& waiter : waiters)
        waiter.join();
    EXPECT_EQ(passed.load(), kWaiters);
    EXPECT_EQ(ZVUnLockFile(file), ZVresultError);  // every locker unlocked
}

// Seeks and reads from several threads on one handle, each bracketed by the lock,
// always see the bytes at the position they sought.
TEST(PlatformThreads, LockedSeekAndReadStayTogether)
{
    const std::vector<uint8_t> contents = patternBytes(4096);
    OpenTempFile file(contents);
    ASSERT_NE(file.handle(), nullptr);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint8_t buffer[16];
            for (int i = 0; i < 500; ++i) {
                const uint64_t at = static_cast<uint64_t>((t * 977 + i * 131) % (4096 - 16));
                uint32_t delivered = 0;
                ZVLockFile(file);
                ZVSeekFile(file, at, 0);
                ZVReadFile(file, buffer, 16, &delivered);
                ZVUnLockFile(file);
                if (delivered != 16 || std::memcmp(buffer, contents.data() + at, 16) != 0)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
