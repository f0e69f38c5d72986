/*
 * Checks name lookup, growth, the cap and concurrent adding of the key-name table. Only the
 * built-in names are checked on the process-wide instance, and that test adds no new name to it.
 * The other tests build a table of their own, so run-time ids start at 690 there and filling a
 * table to its cap leaves other tests alone.
 */
#include "legacy/lib2x/base/TokenContainer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ynq {
namespace {

TEST(Lib2xTokenContainer, BuiltInIdsInAnyCase) {
  CTokenContainer& t = CTokenContainer::Instance();
  struct Case {
    const char* name;
    int id;
  } cases[] = {{"DetectorClass", 104}, {"Path", 427},  {"TimestampMs", 572}, {"timestampms", 572},
               {"TIMESTAMPMS", 572},   {"data", 89},   {"Data", 89},         {"Id", 243},
               {"AbandonedObjects", 0}, {"{F0D7B480-DD3C-4a2e-9A8C-6407FCB8CBA5}", 688}};
  for (const Case& c : cases)
    EXPECT_EQ(t.FindOrAddToken(c.name), c.id) << c.name;
  // Two ids can hold names that differ at most in case: lookup of "data" gives 89, yet 638 is
  // named "data" too, so an id turned into a name and back may change.
  EXPECT_STREQ(t.GetTokenName(638), "data");
  EXPECT_STREQ(t.GetTokenName(252), "Id");
  EXPECT_EQ(t.GetTokenLength(104), 13);
  EXPECT_EQ(t.GetTokenLength(689), 0);
  EXPECT_EQ(t.FindOrAddToken(""), -2);
  EXPECT_EQ(t.GetTokenLength(-2), 0);
  EXPECT_STREQ(t.GetTokenName(-2), "");
  EXPECT_STREQ(t.GetTokenName(-7), "");
  // A name given with a length is taken to that length only.
  EXPECT_EQ(t.FindOrAddToken("PathXYZ", 4), 427);
}

TEST(Lib2xTokenContainer, TooLargeIdGivesZeroAndAnErrorLine) {
  CTokenContainer table;
  testing::internal::CaptureStdout();
  // The first table holds ids 0-789, so 790 is the first id past it.
  EXPECT_EQ(table.GetTokenLength(790), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Too large token ID: 790"), std::string::npos) << out;
}

TEST(Lib2xTokenContainer, AddedNamesGrowTheTableThenAreRefused) {
  CTokenContainer table;
  EXPECT_EQ(table.FindOrAddToken("first_runtime_name"), 690);
  EXPECT_EQ(table.FindOrAddToken("FIRST_RUNTIME_NAME"), 690);
  std::set<int> ids{690};
  // The last i is 64845, which takes id 65535, the highest below the cap.
  for (int i = 1; i < CTokenContainer::kMaxTokens - 690; ++i) {
    const int id = table.FindOrAddToken(("n" + std::to_string(i)).c_str());
    ASSERT_EQ(id, 690 + i);
    ids.insert(id);
  }
  // 690 + 100 = 790: the first name stored beyond the initial entries.
  EXPECT_STREQ(table.GetTokenName(790), "n100");
  EXPECT_STREQ(table.GetTokenName(CTokenContainer::kMaxTokens - 1), ("n" + std::to_string(CTokenContainer::kMaxTokens - 691)).c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(table.FindOrAddToken("one_too_many"), CTokenContainer::kRefused);
  testing::internal::GetCapturedStdout();
  // Known names still answer.
  EXPECT_EQ(table.FindOrAddToken("n5"), 695);
  EXPECT_EQ(table.FindOrAddToken("Path"), 427);
}

TEST(Lib2xTokenContainer, ThreadsAddingTheSameNamesGetOneIdEach) {
  CTokenContainer table;
  std::vector<std::vector<int>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own inner vector, and the outer one is sized beforehand,
      // so the results need no lock.
      for (int i = 0; i < 50; ++i)
        got[static_cast<size_t>(t)].push_back(table.FindOrAddToken(("shared" + std::to_string(i)).c_str()));
    });
  for (auto& t : threads)
    t.join();
  for (int t = 1; t < 8; ++t)
    EXPECT_EQ(got[static_cast<size_t>(t)], got[0]);
  EXPECT_EQ(std::set<int>(got[0].begin(), got[0].end()).size(), 50u);
  // 690 + 50 shared names: the racing threads used up no extra ids.
  EXPECT_EQ(table.FindOrAddToken("after"), 740);
}

} // namespace
} // namespace ynq
