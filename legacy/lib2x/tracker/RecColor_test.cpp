/*
 * Checks colour codes, colour lists stored in property trees, and the path from labelled pixels
 * through counted statistics to a chosen colour list. The lookup table goes through temporary
 * files to a Python script that judges it, while the other tests compare with literal values.
 * Reports are written to a line collector and their joined text is compared whole, so a change of
 * wording, spacing or line order fails here.
 */
#include "legacy/lib2x/tracker/RecColor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/TrackerTesting_test.h"

namespace ynq {
namespace {

using test::CLineCollector;

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The table, and what the lookup answers for real sample values (both quantisation edges and a
// grid over the whole range), checked by an outside script against the index rule, the telling
// rows and the class sizes.
TEST(Lib2xRecColor, TableKeepsTheIndexRuleTellingRowsAndClassSizes) {
  // Both names come from one temporary path, so the samples file sits beside the table and the two
  // are removed together at the end.
  const std::string table = test::TempPath("colour_table"), samples = table + ".samples";
  // The table is written as it lies in memory, two bytes an entry, 65536 bytes in all.
  test::WriteFile(table, ColorTable(), 32768 * sizeof(uint16_t));
  std::vector<int> values;
  // 52 values, 0 to 255 in steps of 5. With the 11 added below there are 63 a channel, so 63 * 63
  // * 63 = 250047 samples are written.
  for (int a = 0; a < 256; a += 5)
    values.push_back(a);
  for (int a : {3, 4, 11, 12, 236, 239, 240, 243, 244, 250, 255})
    values.push_back(a);
  std::vector<uint8_t> bytes;
  for (int y : values)
    for (int u : values)
      for (int v : values) {
        const uint16_t code = LookupColor(y, u, v);
        // A five-byte record: the three samples, then the code with its low byte first whatever
        // the byte order of the host. The script has to read the same layout.
        bytes.insert(bytes.end(), {uint8_t(y), uint8_t(u), uint8_t(v), uint8_t(code & 255), uint8_t(code >> 8)});
      }
  test::WriteFile(samples, bytes.data(), bytes.size());
  std::string output;
  // The script's output doubles as the failure message, and the next check also rejects a run that
  // succeeds but prints anything besides "ok".
  EXPECT_TRUE(test::RunPythonCheck("colour_table.py", table + " " + samples, output)) << output;
  EXPECT_EQ(output, "ok\n");
  std::remove(table.c_str());
  std::remove(samples.c_str());
}

TEST(Lib2xRecColor, NamesPaletteIndicesAndTheirFallbacks) {
  EXPECT_STREQ(CRecColor::GetName(2), "magneta");
  EXPECT_STREQ(CRecColor::GetName(512), "braun");
  EXPECT_STREQ(CRecColor::GetName(3), "unknown");
  EXPECT_EQ(CRecColor::ToPaletteIndex(1024), 40);
  EXPECT_EQ(CRecColor::ToPaletteIndex(0), 0);
  EXPECT_EQ(CRecColor::FromPaletteIndex(39), 512);
  EXPECT_EQ(CRecColor::FromPaletteIndex(0), 1);
  EXPECT_EQ(CRecColor::FromPaletteIndex(4), 1);
  // Each of the 11 codes must survive the trip to its palette index and back, which also proves
  // that no two codes share an index.
  for (int i = 0; i < CRecColor::kColorCount; ++i)
    EXPECT_EQ(CRecColor::FromPaletteIndex(CRecColor::ToPaletteIndex(CRecColor::kCodes[i])), CRecColor::kCodes[i]);
}

TEST(Lib2xRecColor, ListsRoundTripThroughTheTreeAndOtherItemsReadAsRed) {
  TColorList list;
  SetDefaultObjectColors(list);
  // Blue (8) is already among the six defaults, so only 1024 is appended and the size becomes 7,
  // not 8.
  AddColorUnique(list, 8);
  AddColorUnique(list, 1024);
  ASSERT_EQ(list.GetSize(), 7);
  CRefData tree;
  WriteObjectColors(list, tree, Token("ObjectColors"));
  // Two items are appended behind the seven written ones: a string, which has to read as red (1),
  // and palette index 9, which reads as a second blue (8).
  tree->GetRefData(Token("ObjectColors"))->AddString(kKeyUnnamed, "blue");
  tree->GetRefData(Token("ObjectColors"))->AddInt(kKeyUnnamed, 9);
  TColorList back;
  ReadObjectColors(tree, back);
  // Seven colours in the order they were added, then the two extra items. The repeated 1 and 8
  // show that reading does not go through AddColorUnique.
  const std::vector<uint16_t> want = {1, 8, 64, 256, 32, 16, 1024, 1, 8};
  ASSERT_EQ(back.GetSize(), int(want.size()));
  for (int i = 0; i < back.GetSize(); ++i)
    EXPECT_EQ(back[i].code, want[size_t(i)]) << i;

  // The list still holds nine colours here, so a size of 0 proves that reading an empty tree
  // clears it.
  ReadObjectColors(CRefData(), back);
  EXPECT_EQ(back.GetSize(), 0);
  EXPECT_FALSE(ArraysIntersect(list, back));
  EXPECT_FALSE(ArraysIntersect(back, list));
  TColorList one;
  AddColorUnique(one, 1024);
  EXPECT_TRUE(ArraysIntersect(list, one));
}

// Builds statistics from (colour index, count) pairs. The total is given separately, so the counts
// need not add up to it and a total of 0 can be paired with counted pixels.
TColorStats Stats(std::initializer_list<std::pair<int, int64_t>> counts, int64_t total) {
  TColorStats s;
  for (auto [index, n] : counts)
    s.counts[index] = n;
  s.total = total;
  return s;
}

TEST(Lib2xRecColor, MainColoursNeedTheirShareAndTiesGoToTheLowerCode) {
  // These are positions in kCodes, not codes: blue is index 3, whose code is 8.
  constexpr int red = 0, green = 2, blue = 3, yellow = 4, cyan = 5, gray = 7;
  struct Case {
    const char* what;
    TColorStats stats;
    int first, second, third;
  } cases[] = {
      {"30 % red, 25 % blue", Stats({{red, 30}, {blue, 25}}, 100), red, blue, -1},
      {"24 % red, 25 % blue", Stats({{red, 24}, {blue, 25}}, 100), blue, -1, -1},
      {"29 % gray, 5 % green", Stats({{gray, 29}, {green, 5}}, 100), green, -1, -1},
      {"a tie", Stats({{cyan, 7}, {yellow, 7}, {green, 3}}, 100), yellow, cyan, green},
      {"no pixels", Stats({{red, 5}}, 0), -1, -1, -1},
      {"nothing passes", Stats({{red, 1}}, 100), -1, -1, -1},
  };
  for (const Case& c : cases) {
    // With a total of 100 the counts read as percentages. Red passes at 30 but not at 24, blue
    // passes at 25, and gray fails at 29 while green passes at 5, so a larger count alone does not
    // win.
    const TMainColors m = PickMainColors(c.stats);
    EXPECT_EQ(m.first, c.first) << c.what;
    EXPECT_EQ(m.second, c.second) << c.what;
    EXPECT_EQ(m.third, c.third) << c.what;
  }
}

using test::Plane;

// Pixels of the figure's label inside the box count, others not; a box past the image is cut.
// (128, 128, 248) quantises to (16, 16, 31), a red entry; (128, 248, 128) to (16, 31, 16), none.
TEST(Lib2xRecColor, StatisticsCountLabelledPixelsAndTheReportIsExact) {
  TCImageView<TTGray> y = Plane(8, 6, 128), u = Plane(8, 6, 128), v = Plane(8, 6, 248), labels = Plane(8, 6, 3);
  // The top row gets another label, which leaves 48 - 8 = 40 pixels of label 3.
  for (int x = 0; x < 8; ++x)
    labels.At(x, 0).y = 4;
  u.At(1, 1).y = 248;
  v.At(1, 1).y = 128;
  TColorStats stats;
  // The box is cut to 0..8 by 0..6. Of the 40 labelled pixels only (1, 1) has no colour, hence 39
  // red and 1 unknown: 97.5 % and 2.5 % in the report.
  AccumulateColorStats(stats, y, u, v, labels, 3, -5, -5, 50, 50);
  EXPECT_EQ(stats.total, 40);
  EXPECT_EQ(stats.counts[0], 39);
  EXPECT_EQ(stats.unknown, 1);

  TColorList list;
  CLineCollector writer;
  ChooseFigureColors(list, writer, stats);
  ASSERT_EQ(list.GetSize(), 1);
  EXPECT_EQ(list[0].code, 1);
  EXPECT_EQ(writer.Joined(), "first = 0, second = -1, third = -1\n"
                             "red !\n"
                             "---------------\n"
                             "red: 39 97.5 %\n"
                             "unknown: 1 2.5 %\n");
  ClearColorStats(stats);
  CLineCollector empty;
  // The list still holds red from the first call, so this also shows that a choice without pixels
  // empties it.
  ChooseFigureColors(list, empty, stats);
  EXPECT_EQ(list.GetSize(), 0);
  EXPECT_EQ(empty.Joined(), "sum_ == 0\n");
  CLineCollector names;
  SetDefaultObjectColors(list);
  PrintColorNames(names, list);
  EXPECT_EQ(names.Joined(), "red\nblue\nwhite\nblack\ncyan\nyellow\n");
}

} // namespace
} // namespace ynq
