/*
 * Checks that a segment survives writing to a tree, serialising and reading back, and that absent
 * or mistyped keys read as 0. Lines to be read into start with non-zero coordinates, so a field
 * the reader skips shows up as a failure.
 */
#include "legacy/lib2x/geometry/IntLine.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

// Uses the same token container as the code under test, so equal names give equal keys.
int Key(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

TEST(Lib2xIntLine, ReadsAndWritesItsFourKeys) {
  struct Case {
    const char* name;
    CIntLine line;
  };
  const Case cases[] = {
      {"zero", {}},
      {"ordinary", {10, 20, 300, 400}},
      {"negative and reversed", {-7, 16384, -16384, 3}},
      {"int range ends", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CRefData tree;
    c.line.ToRefData(tree);
    // The default -1 differs from the zero case, so a key that was never written cannot pass as 0.
    EXPECT_EQ(tree->GetInt(Key("X0"), -1), c.line.x0);
    EXPECT_EQ(tree->GetInt(Key("Y0"), -1), c.line.y0);
    EXPECT_EQ(tree->GetInt(Key("X1"), -1), c.line.x1);
    EXPECT_EQ(tree->GetInt(Key("Y1"), -1), c.line.y1);
    // Written again over other values: still one item per key.
    CIntLine{1, 2, 3, 4}.ToRefData(tree);
    c.line.ToRefData(tree);
    EXPECT_EQ(tree->Count(), 4);

    // Through the tree's own byte form, as a configuration arrives.
    CRefData loaded(tree->ToKWMem());
    CIntLine read{9, 9, 9, 9};
    read.FromRefData(loaded);
    EXPECT_EQ(read, c.line);
    const TIntSegment s = read.Segment();
    EXPECT_EQ((std::array{s.x1, s.y1, s.x2, s.y2}), (std::array{c.line.x0, c.line.y0, c.line.x1, c.line.y1}));
  }
}

TEST(Lib2xIntLine, MissingOrMistypedKeysReadAsZero) {
  // Only X1 is present as an int. The string "12" is not parsed and the double 7.0 is not
  // converted, so both read as 0.
  CRefData partial;
  partial->AddInt(Key("X1"), 55);
  partial->AddString(Key("Y0"), "12");   // not an int
  partial->AddDouble(Key("Y1"), 7.0);    // not an int
  partial->AddInt(Key("X"), 99);         // another key
  CIntLine line{1, 1, 1, 1};
  line.FromRefData(partial);
  EXPECT_EQ(line, (CIntLine{0, 0, 55, 0}));

  line = {1, 1, 1, 1};
  line.FromRefData(CRefData());
  EXPECT_EQ(line, CIntLine{});
  // A tree made from an empty byte block has to behave like one without keys.
  CRefData none(CKWMem{});
  line = {1, 1, 1, 1};
  line.FromRefData(none);
  EXPECT_EQ(line, CIntLine{});
}

} // namespace
} // namespace ynq
