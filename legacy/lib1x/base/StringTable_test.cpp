/*
 * Checks a table on its own first, then tables reached through the registry and its switch. The
 * first test builds local tables, which start enabled, and carries their contents from step to
 * step, so its order matters. The second works on the process-wide registry, expects it off at the
 * start and turns it off again at the end.
 */
#include "legacy/lib1x/base/StringTable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace NBase {
namespace {

TEST(Lib1xStringTable, KeepsTheNewestLinesCutsLongTextsAndReadsHeaderFirst) {
  CStringTable table(10, 10);
  for (int i = 1; i <= 12; ++i)
    table.AddLine((std::to_string(i) + ",").c_str());
  std::string text = "unchanged";
  // No header was set, so the text holds lines only. Twelve lines at a limit of 10 lose the two
  // oldest, 1 and 2.
  table.GetText(text);
  EXPECT_EQ(text, "3,4,5,6,7,8,9,10,11,12,");

  table.ClearLines();
  table.SetHeader("h\n");
  table.AddLine("a\n");
  table.AddLine("b\n");
  table.GetText(text);
  EXPECT_EQ(text, "h\na\nb\n");

  table.SetHeader(std::string(600, 'x').c_str());
  table.ClearLines();
  table.AddLine(std::string(600, 'y').c_str());
  table.GetText(text);
  EXPECT_EQ(text, std::string(511, 'x') + std::string(511, 'y'));

  table.SetLineLimit(1); // shortens at the next line only
  table.AddLine("z");
  table.GetText(text);
  EXPECT_EQ(text, std::string(511, 'x') + "z");

  // The copy takes over header, lines and the limit of 1, so adding w pushes out z there while the
  // original keeps it.
  CStringTable copy(table);
  copy.AddLine("w");
  std::string copied;
  copy.GetText(copied);
  EXPECT_EQ(copied, std::string(511, 'x') + "w");
  table.GetText(text);
  EXPECT_EQ(text, std::string(511, 'x') + "z");

  table.SetEnabled(false);
  table.SetHeader("ignored");
  table.AddLine("ignored");
  text = "caller's";
  table.GetText(text);
  EXPECT_EQ(text, "caller's");
  table.SetEnabled(true);
  table.GetText(text);
  EXPECT_EQ(text, std::string(511, 'x') + "z");
}

TEST(Lib1xStringTable, RegistryTablesFollowTheSwitch) {
  // Library start switched the registry off.
  EXPECT_FALSE(IsStringTableEnabled());
  CStringTable* traffic = GetStringTable("Traffic");
  EXPECT_EQ(GetStringTable("Traffic"), traffic);
  EXPECT_NE(GetStringTable("traffic"), traffic); // names compare bytewise
  traffic->SetHeader("h");
  traffic->AddLine("l");
  // Both writes above were dropped and the read leaves its argument alone, so the old value must
  // survive.
  std::string text = "kept";
  traffic->GetText(text);
  EXPECT_EQ(text, "kept");

  EnableStringTables(true);
  EXPECT_TRUE(IsStringTableEnabled());
  traffic->SetHeader("Traffic\n");
  for (int i = 0; i < 11; ++i)
    traffic->AddLine("x");
  traffic->GetText(text);
  EXPECT_EQ(text, "Traffic\n" + std::string(10, 'x')); // registry tables keep 10 lines
  // Made while the switch is on, so it accepts text without being switched itself.
  CStringTable* later = GetStringTable("TrafficShoulder");
  later->AddLine("on");
  later->GetText(text);
  EXPECT_EQ(text, "on");

  // Writers on many threads while the switch flips: every line whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        GetStringTable("Busy")->AddLine(std::string(40, static_cast<char>('a' + t)).c_str());
    });
  threads.emplace_back([] {
    for (int i = 0; i < 50; ++i)
      EnableStringTables(i % 2 == 0);
  });
  for (auto& thread : threads)
    thread.join();
  // The last flip, i = 49, turns the tables off. Without this call GetText would leave "on" in
  // text, and its size of 2 would fail the next check.
  EnableStringTables(true);
  GetStringTable("Busy")->GetText(text);
  // How many lines remain depends on timing, since writes made while off are dropped. What must
  // hold is that the text consists of blocks of 40 equal letters.
  ASSERT_EQ(text.size() % 40, 0u);
  for (size_t i = 0; i < text.size(); i += 40)
    EXPECT_EQ(text.substr(i, 40), std::string(40, text[i]));
  EnableStringTables(false);
}

} // namespace
} // namespace NBase
