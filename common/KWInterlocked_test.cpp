/*
 * Exercises the atomic records and the spin-locked value holder, first on one thread, where the
 * returned values show whether a call answers the old or the new value, then on eight threads that
 * share one counter and one string.
 */
#include "common/KWInterlocked.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

TEST(KWInterlocked, RecordsAnswerOldOrNewValueAsDocumented) {
    TKWInterlockedInteger i;
    EXPECT_EQ(i.Add(5), 0);  // before
    EXPECT_EQ(i.Increment(), 6);  // after
    EXPECT_EQ(i.Sub(10), 6);
    EXPECT_EQ(i.Decrement(), -5);
    // The value is -5 here, so comparand 1 does not match and the next line still finds -5 to swap
    // for 7.
    EXPECT_EQ(i.CompareExchange(7, 1), -5);  // comparand differs: unchanged
    EXPECT_EQ(i.CompareExchange(7, -5), -5);
    EXPECT_EQ(i.Exchange(0), 7);

    TKWInterlockedInteger max(INT32_MAX);
    EXPECT_EQ(max.Increment(), INT32_MIN);  // wraps like the processor

    TKWInterlockedCardinal c;
    // The record starts at 0, so one step down wraps to the largest unsigned word.
    EXPECT_EQ(c.Decrement(), 0xFFFFFFFFu);
    c.SetValue(3);
    EXPECT_EQ(c.GetValue(), 3u);

    TKWInterlockedBoolean b;
    EXPECT_FALSE(b.CompareExchange(true, true));  // old false, not stored
    EXPECT_FALSE(b.GetValue());
    EXPECT_FALSE(b.CompareExchange(true, false));
    EXPECT_TRUE(b.Exchange(false));
    EXPECT_EQ(b.FValue.load(), 0);
    b.SetValue(true);
    EXPECT_EQ(b.FValue.load(), 1);

    int plain = 5;
    EXPECT_EQ(InterlockedExchange(plain, 9), 5);
    EXPECT_EQ(plain, 9);
}

TEST(KWInterlocked, InterlockedStringComparesBeforeItStores) {
    IKWInterlockedValuePtr<std::string> s = CreateInterlockedValue<std::string>("one");
    // A failed exchange also returns the current text, so a caller detects success by comparing
    // the result with its comparand.
    EXPECT_EQ(s->CompareExchange("two", "other"), "one");
    EXPECT_EQ(s->GetValue(), "one");
    EXPECT_EQ(s->CompareExchange("two", "one"), "one");
    EXPECT_EQ(s->GetValue(), "two");
    EXPECT_EQ(s->Exchange("three"), "two");
    EXPECT_TRUE(s.Query<IKWInterlockedValue<std::string>>());
}

TEST(KWInterlocked, ConcurrentIncrementsAndSwapsLoseNothing) {
    TKWInterlockedInteger counter;
    IKWInterlockedValuePtr<std::string> text = CreateInterlockedValue<std::string>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                counter.Increment();
                // Each thread writes its own length and letter; thread 3 writes 103 times 'd'.
                text->SetValue(std::string(100 + t, 'a' + t));  // long enough to live on the heap
            }
        });
    for (auto& th : threads) th.join();
    // 8 threads times 5000 steps; a lost increment would leave less.
    EXPECT_EQ(counter.GetValue(), 40000);
    std::string last = text->GetValue();
    ASSERT_GE(last.size(), 100u);
    // Which thread wrote last is unknown, so the check is only that the text is one letter
    // throughout, not a mix of two writes.
    EXPECT_EQ(last, std::string(last.size(), last[0]));
}

}  // namespace
}  // namespace kw
