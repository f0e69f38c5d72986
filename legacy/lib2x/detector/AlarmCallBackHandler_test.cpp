/*
 * Covers the subscriber lists with recording callbacks: each takes its TRecorder as the context
 * and appends the tree's Class string to it, with a prefix that tells which callback ran. The
 * tests check order and duplicates, changes made from inside a callback, and changes from other
 * threads.
 */
#include "legacy/lib2x/detector/AlarmCallBackHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

struct TRecorder {
  std::vector<std::string> seen;
  CAlarmCallBackHandler* handler = nullptr;
};

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

void KW_LIB2X_STDCALL Record(const void* context, const CRefData& tree) {
  auto* r = static_cast<TRecorder*>(const_cast<void*>(context));
  r->seen.push_back(tree->GetString(Token("Class"), "?").c_str());
}

void KW_LIB2X_STDCALL Other(const void* context, const CRefData& tree) {
  auto* r = static_cast<TRecorder*>(const_cast<void*>(context));
  r->seen.push_back(std::string("other ") + tree->GetString(Token("Class"), "?").c_str());
}

// Leaves the list and puts Other in its place, from inside the walk.
void KW_LIB2X_STDCALL Swap(const void* context, const CRefData& tree) {
  auto* r = static_cast<TRecorder*>(const_cast<void*>(context));
  r->seen.push_back(std::string("swap ") + tree->GetString(Token("Class"), "?").c_str());
  // Runs while Notify holds the mutex on this same thread, so it relies on the mutex being
  // recursive. Other is added at the tail, behind Record.
  r->handler->UnsubscribeEvent(context, Swap);
  r->handler->SubscribeEvent(Other, context);
}

CRefData Tree(const char* cls) {
  CRefData tree;
  tree->AddString(Token("Class"), cls);
  return tree;
}

TEST(Lib2xAlarmCallBackHandler, PairsAreHeldOnceInSubscriptionOrder) {
  CAlarmCallBackHandler handler;
  TRecorder a, b;
  handler.SubscribeEvent(Record, &a);
  handler.SubscribeEvent(Record, &a);
  handler.SubscribeEvent(Record, &b);
  handler.SubscribeEvent(Other, &a);
  handler.SubscribeMetadata(Record, &b);
  EXPECT_EQ(handler.EventSubscriberCount(), 3);
  handler.NotifyEvent(Tree("e1"));
  handler.NotifyMetadata(Tree("m1"));
  EXPECT_EQ(a.seen, (std::vector<std::string>{"e1", "other e1"}));
  EXPECT_EQ(b.seen, (std::vector<std::string>{"e1", "m1"}));

  handler.UnsubscribeEvent(&b, Other);      // never subscribed
  handler.UnsubscribeMetadata(&a, Record);  // on the other list only
  EXPECT_EQ(handler.EventSubscriberCount(), 3);
  EXPECT_EQ(handler.MetadataSubscriberCount(), 1);
  handler.UnsubscribeEvent(&a, Record);
  handler.NotifyEvent(Tree("e2"));
  // Only Other is left for a, whose list is now e1, other e1, other e2: three entries.
  EXPECT_EQ(a.seen.back(), "other e2");
  EXPECT_EQ(a.seen.size(), 3u);

  CAlarmCallBackHandler none;
  none.NotifyEvent(Tree("dropped"));
}

TEST(Lib2xAlarmCallBackHandler, CallbacksMayChangeTheListDuringTheWalk) {
  CAlarmCallBackHandler handler;
  TRecorder r;
  r.handler = &handler;
  handler.SubscribeEvent(Swap, &r);
  handler.SubscribeEvent(Record, &r);
  handler.NotifyEvent(Tree("e1"));
  handler.NotifyEvent(Tree("e2"));
  // The first tree still goes to Swap and Record, as Other joined after the copy was taken. The
  // second finds Record first and Other behind it.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"swap e1", "e1", "e2", "other e2"}));
}

TEST(Lib2xAlarmCallBackHandler, SubscriptionsFromOtherThreadsDuringNotifications) {
  CAlarmCallBackHandler handler;
  // Sized once before the threads start, so the element addresses used as contexts stay valid.
  std::vector<TRecorder> recorders(4);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&, i] {
      while (!stop) {
        handler.SubscribeEvent(Other, &recorders[i]);
        handler.UnsubscribeEvent(&recorders[i], Other);
      }
    });
  handler.SubscribeEvent(Record, &recorders[3]);
  for (int n = 0; n < 2000; ++n)
    handler.NotifyEvent(Tree("e"));
  // The threads loop until this is set, so joining first would never return.
  stop = true;
  for (std::thread& t : threads)
    t.join();
  // Recorder 3 stays subscribed throughout, so it must get every tree exactly once. How many reach
  // the others depends on timing and is not checked.
  EXPECT_EQ(recorders[3].seen.size(), 2000u);
}

} // namespace
} // namespace ynq
