/*
 * Checks the answer trees byte for byte against streams assembled by hand, and the environment
 * names in both directions. Item builds one stream entry and StreamOf serialises the tree under
 * test. The tests join entries with their closing zeros, so a change of key order, type letter or
 * length fails.
 */
#include "legacy/lib2x/alarm_mgr/AlarmAnswers.h"

#include <gtest/gtest.h>

#include <vector>

namespace ynq {
namespace {

std::vector<uint8_t> StreamOf(const CRefData& tree) {
  const CKWMem block = tree->ToKWMem();
  return std::vector<uint8_t>(block.GetPtr(), block.GetPtr() + block.GetSize());
}

// Stream items: letter, name length, name, int32 payload size, payload; a zero ends a tree.
std::vector<uint8_t> Item(char letter, const std::string& name, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out{static_cast<uint8_t>(letter), static_cast<uint8_t>(name.size())};
  out.insert(out.end(), name.begin(), name.end());
  const uint32_t n = static_cast<uint32_t>(payload.size());
  // Low byte first, whatever the host's byte order: 15 gives 15, 0, 0, 0.
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(Lib2xAlarmAnswers, AnswerTreesAsBytes) {
  // {"Success": false, "Details": {"Reason": "unknown command"}}, written by hand.
  std::vector<uint8_t> reason = Item('S', "Reason", std::vector<uint8_t>{'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'c',
                                                                         'o', 'm', 'm', 'a', 'n', 'd'});
  // This zero closes the inner tree, so it must be there before Item takes the payload's size.
  reason.push_back(0);
  std::vector<uint8_t> want = Item('B', "Success", {0});
  const std::vector<uint8_t> details = Item('@', "Details", reason);
  want.insert(want.end(), details.begin(), details.end());
  want.push_back(0);
  EXPECT_EQ(StreamOf(MakeFailure("unknown command")), want);

  std::vector<uint8_t> ok = Item('B', "Success", {1});
  // A tree without entries is only its closing zero.
  const std::vector<uint8_t> empty = Item('@', "Details", {0});
  ok.insert(ok.end(), empty.begin(), empty.end());
  ok.push_back(0);
  EXPECT_EQ(StreamOf(MakeSuccess()), ok);
}

TEST(Lib2xAlarmAnswers, EnvironmentNames) {
  struct Case {
    int value;
    const char* name;
  } cases[] = {{0, "ceIndoor"}, {1, "ceOutdoor"}, {2, "ceTraffic"}, {3, "ceTesting"}, {-4, "ceTesting"}};
  for (const Case& c : cases)
    EXPECT_STREQ(EnvironmentName(c.value), c.name);
  EXPECT_EQ(ParseEnvironment("ceOutdoor"), 1);
  EXPECT_EQ(ParseEnvironment("ceTraffic"), 2);
  // "ceTesting" is a fallback name and does not parse back.
  for (const char* bad : {"ceTesting", "ceindoor", "ceIndoor ", ""})
    EXPECT_EQ(ParseEnvironment(bad), -1) << bad;
}

} // namespace
} // namespace ynq
