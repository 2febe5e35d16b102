/*
 * Checks the counting semaphore of the platform layer: a successful wait uses up one count, a wait
 * that finds none gives up after its time-out in nanoseconds, and a signal from another thread
 * ends a wait early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sim_platform.h"

TEST(Semaphores, CountSignalsAndTimeOutWhenNoneCome) {
    simp::Semaphore* s = simp::semCreate(1);
    EXPECT_TRUE(simp::semWait(s, 0));  // the initial count
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(simp::semWait(s, 20'000'000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));

    // A signal from another thread wakes a waiter long before its time-out.
    std::thread signaller([s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        simp::semSignal(s);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(simp::semWait(s, 10'000'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    signaller.join();

    // Nobody is waiting yet, so both signals must be stored: two waits succeed and the third
    // fails.
    simp::semSignal(s);
    simp::semSignal(s);
    EXPECT_TRUE(simp::semWait(s, 0));
    EXPECT_TRUE(simp::semWait(s, 0));
    EXPECT_FALSE(simp::semWait(s, 0));
    simp::semDestroy(s);
}
