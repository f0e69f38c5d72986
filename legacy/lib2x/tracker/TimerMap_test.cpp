#include "legacy/lib2x/tracker/TimerMap.h"

#include <gtest/gtest.h>

#include <string>

namespace ynq {
namespace {

TEST(Lib2xTimerMap, EntriesAgeOutAfterTheTimeOut) {
  TimerMap<std::string> map(4000);
  map.Insert(7, "seven");
  map.Insert(7, "again"); // an ID already there keeps its value
  EXPECT_EQ(map.Get(7), "seven");
  map.Insert(3, "three");
  // Touched in frame 0, then 40 ms frames: gone by the Tick of frame 99 (100 deltas of 40 ms).
  int gone = -1;
  for (int frame = 0; frame < 200 && gone < 0; ++frame) {
    if (frame == 0)
      map.Touch(7);
    map.Touch(3); // refreshed every frame: stays
    map.Tick(40);
    if (!map.Contains(7))
      gone = frame;
  }
  EXPECT_EQ(gone, 99);
  EXPECT_TRUE(map.Contains(3));
  EXPECT_EQ(map.AgeOf(3), 40);
  try {
    map.Get(7);
    ADD_FAILURE() << "no exception";
  } catch (const CException& e) {
    EXPECT_NE(std::string(e.what()).find("not id in map"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("timer_map_impl:70"), std::string::npos) << e.what();
  }
  map.Tick(0);
  EXPECT_TRUE(map.Contains(3));
  map.timeout = 0;
  map.Tick(0);
  EXPECT_EQ(map.Size(), 0u);
  // A huge delta times entries out instead of wrapping their ages.
  TimerMap<int> big(INT64_MAX);
  big.Insert(1, 1);
  big.Tick(INT64_MAX);
  big.Tick(INT64_MAX);
  EXPECT_FALSE(big.Contains(1));
}

TEST(Lib2xTimerMap, RemoveMissingAndOrder) {
  TimerMap<int> figures(4000), descriptors(4000);
  for (int64_t id : {5, -2, 9})
    figures.Insert(id, 0), descriptors.Insert(id, static_cast<int>(id));
  descriptors.Insert(11, 11);
  figures.Remove(9);
  descriptors.RemoveMissing(figures);
  std::string order;
  for (const auto& [id, value] : descriptors)
    order += std::to_string(id) + ":" + std::to_string(value) + " ";
  EXPECT_EQ(order, "-2:-2 5:5 ");
}

} // namespace
} // namespace ynq
