/*
 * Checks the tree from two sides: the values its lookups return and the exact bytes and Adler-32
 * of its serial form. Expected bytes are written out as literals or assembled by small helpers
 * that can also declare false sizes, so the reader is tested apart from the writer. Most round
 * trips pass through one helper that sizes, saves and returns the form, and trees are compared by
 * those bytes. The last test swaps bytes with the foundation's own tree in both directions, tying
 * the two formats together.
 */
#include "legacy/lib1x/base/DataTree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/KWData.h"

namespace NBase {
namespace {

// The buffer gets exactly the size GetBinarySize reports and the save must fill it, so each use
// also checks that the size calculation and the writer agree. The checks are EXPECT because
// gtest's ASSERT macros can't be used in a function that returns a value.
std::vector<uint8_t> Form(const CKWData& tree) {
  std::vector<uint8_t> bytes(static_cast<size_t>(tree.GetBinarySize()));
  TKWDataBuffer buffer{0, static_cast<int>(bytes.size()), bytes.data()};
  EXPECT_TRUE(tree.SaveToBuffer(buffer));
  EXPECT_EQ(buffer.size, static_cast<int>(bytes.size()));
  return bytes;
}

// Two digits make one byte; a last odd digit would be dropped.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Builds one item without the list's end byte, which callers add as {0}. A non-negative declared
// replaces the true payload size in the size field only: Item('S', "s", {'a'}, 9) gives 53 01 73
// 09 00 00 00 61, claiming nine bytes and carrying one.
std::vector<uint8_t> Item(char type, const std::string& name, const std::vector<uint8_t>& payload, int declared = -1) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(type), static_cast<uint8_t>(name.size())};
  bytes.insert(bytes.end(), name.begin(), name.end());
  const auto size = static_cast<uint32_t>(declared < 0 ? payload.size() : static_cast<size_t>(declared));
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<uint8_t>(size >> (8 * i)));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(Lib1xKWData, KnownFormsAndTheirAdler32) {
  CKWData empty;
  EXPECT_EQ(Form(empty), std::vector<uint8_t>{0});
  // The empty tree is a single zero byte. Adler-32 starts with low sum 1 and high sum 0; adding 0
  // leaves the low sum at 1 and makes the high sum 1, hence 0x00010001.
  EXPECT_EQ(empty.GetChecksum(), 0x00010001u);

  CKWData one;
  one.AddInteger("A", 5);
  EXPECT_EQ(Form(one), (std::vector<uint8_t>{0x49, 0x01, 0x41, 0x04, 0, 0, 0, 0x05, 0, 0, 0, 0}));
  // The low half is 1 plus the bytes: 1 + 0x49 + 1 + 0x41 + 4 + 5 = 149 = 0x95. The high half adds
  // up the running low sums, 1610 = 0x064A.
  EXPECT_EQ(one.GetChecksum(), 0x064A0095u);

  // Every letter; the form and its checksum were taken with Python's struct and zlib.adler32.
  CKWData all, inner, options;
  inner.AddInteger("n", -2);
  options.AddBoolean("k", true);
  uint8_t guid[16];
  for (int i = 0; i < 16; ++i)
    guid[i] = static_cast<uint8_t>(i);
  all.AddBoolean("b", true);
  all.AddInteger("i", -5);
  all.AddInt64("q", int64_t{1} << 40);
  all.AddDouble("f", 2.5);
  all.AddUTCTime("t", 123456789);
  all.AddGUID("g", guid);
  all.AddString("s", "text");
  // The 3 counts the raw bytes only. In the form the options list comes first inside the payload:
  // 9 bytes of options, its end byte included, plus 3 raw bytes give the 0x0c seen in the expected
  // size field.
  all.AddRawData("x", TKWDataRawData{&options, 3, "RAW"});
  all.AddKWData("@", &inner);
  const std::vector<uint8_t> expected = Hex(
      "420162010000000149016904000000fbffffff5101710800000000000000000100004601660800000000000000000004405401740800"
      "000015cd5b070000000047016710000000000102030405060708090a0b0c0d0e0f53017304000000746578745801780c00000042016b"
      "0100000001005241574001400c00000049016e04000000feffffff0000");
  EXPECT_EQ(Form(all), expected);
  EXPECT_EQ(all.GetChecksum(), 0x29AB14B3u);

  CKWData back;
  ASSERT_TRUE(back.LoadFromBuffer(static_cast<int>(expected.size()), expected.data()));
  EXPECT_EQ(Form(back), expected);
  EXPECT_EQ(back.ReadInt64("q", 0), int64_t{1} << 40);
  EXPECT_EQ(back.ReadKWData("@").ReadInteger("n", 0), -2);
  const TKWDataRawData raw = back.ReadRawData("x");
  ASSERT_EQ(raw.size, 3);
  EXPECT_EQ(std::memcmp(raw.data, "RAW", 3), 0);
  EXPECT_TRUE(raw.options->ReadBoolean("k", false));
}

TEST(Lib1xKWData, NamesMatchFoldedAndWithoutUnderscores) {
  CKWData tree;
  tree.AddInteger("Frame_Rate", 25);
  // Both names normalise to the same key, yet adding doesn't replace: two items exist and a lookup
  // gives the first.
  tree.AddInteger("frame__rate", 30);
  tree.AddDouble("Scale", 1.5);
  EXPECT_EQ(tree.ReadInteger("FRAMERATE", 0), 25);
  EXPECT_EQ(tree.ReadInteger("_frame_rate_", 0), 25);
  EXPECT_EQ(tree.ReadInteger("missing", -1), -1);
  EXPECT_EQ(tree.ReadDouble("Frame_Rate", 9.0), 9.0); // another type: the default
  EXPECT_EQ(tree.ReadInteger("Scale", 7), 7);
  tree.Delete("framerate");
  EXPECT_EQ(tree.GetCount(), 2);
  EXPECT_EQ(tree.ReadInteger("FrameRate", 0), 30); // the second of the same name remains
  EXPECT_EQ(tree.GetName(5), nullptr);
  EXPECT_EQ(EmptyKWData().GetCount(), 0);
  // Compares addresses: a missing nested tree yields the shared empty object itself, not an equal
  // copy.
  EXPECT_EQ(&tree.ReadKWData("none"), &EmptyKWData());
}

TEST(Lib1xKWData, LargeTreesFindTheFirstOfANameAsSmallOnesDo) {
  CKWData tree;
  // 100 items pass the threshold of 32, so lookups go through the index. With 40 distinct names,
  // Item_7 stands at 7, 47 and 87.
  for (int i = 0; i < 100; ++i)
    tree.AddInteger(("Item_" + std::to_string(i % 40)).c_str(), i);
  EXPECT_EQ(tree.ReadInteger("ITEM7", -1), 7); // the first of two
  tree.AddInteger("Late", 1);                   // appended after the index was made
  EXPECT_EQ(tree.IndexOf("late"), 100);
  // Removal shifts every later item down by one, so the index can't be kept. With old positions,
  // "item_7" would land on Item_8 with value 8, and "late" would still give 100.
  tree.Delete(7);
  EXPECT_EQ(tree.ReadInteger("item_7", -1), 47);
  EXPECT_EQ(tree.IndexOf("late"), 99);
  EXPECT_EQ(tree.IndexOf("none"), -1);
}

TEST(Lib1xKWData, CopiesOwnTheirNestedTrees) {
  // Declared before the tree that refers to it, so it is destroyed after it, as AddKWDataRef
  // requires.
  CKWData mine;
  mine.AddInteger("v", 1);
  CKWData tree;
  tree.AddKWDataRef("ref", &mine);
  CKWData copy(tree);
  mine.AddInteger("w", 2);
  EXPECT_EQ(tree.ReadKWData("ref").GetCount(), 2); // the reference sees the caller's tree
  EXPECT_EQ(copy.ReadKWData("ref").GetCount(), 1); // the copy holds its own
  EXPECT_EQ(copy.AppendString(std::string("x")), 1);
  EXPECT_EQ(copy.ReadStdString(1, "none"), "x");
  EXPECT_EQ(copy.ReadStdString("nothing", "none"), "none");
}

TEST(Lib1xKWData, NestedTreesFilledInPlaceMatchCopiedOnes) {
  CKWData copied, inPlace, item;
  item.AddInteger("Figure_id", 7);
  copied.AddInteger("Before", 1);
  CKWData list;
  list.AppendKWData(&item);
  copied.AddKWData("Figures", &list);
  copied.AddInteger("After", 2);
  inPlace.AddInteger("Before", 1);
  // This pointer is used again after the parent has gained another item, which may move the
  // parent's item array but not the nested tree.
  CKWData* figures = inPlace.AddNewKWData("Figures");
  ASSERT_NE(figures, nullptr);
  inPlace.AddInteger("After", 2); // the nested tree stays where it is while its parent grows
  figures->AppendNewKWData()->AddInteger("Figure_id", 7);
  EXPECT_EQ(inPlace.GetChecksum(), copied.GetChecksum());
  EXPECT_EQ(inPlace.ReadKWData("Figures").GetKWDataAt(0).ReadInteger("Figure_id", 0), 7);
}

TEST(Lib1xKWData, TheLenientReaderAndItsRefusals) {
  // A good item placed before nearly every fault, so the count shows what survived: 1 means
  // earlier items were kept, 0 that the tree was emptied.
  const auto i1 = Item('I', "a", {1, 0, 0, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool result;
    int count;
  };
  // Bad name lengths empty the tree: 0x80 is -128 as a signed byte, and 20 exceeds the one byte
  // left. Faults in a payload, or a lone type byte, keep what came before. In the B case, going by
  // the declared four bytes would swallow the first three bytes of the next item.
  const std::vector<Case> cases = {
      {"no end byte", i1, true, 1},
      {"B declaring four bytes is read by its width", Cat({Item('B', "b", {1}, 4), i1, {0}}), true, 2},
      {"unknown letter skipped by its size", Cat({Item('Z', "z", {9, 9, 9}), i1, {0}}), true, 1},
      {"negative name length empties the tree", Cat({i1, {'I', 0x80, 0, 0, 0, 0}}), false, 0},
      {"name longer than what remains", Cat({i1, {'I', 20, 'x'}}), false, 0},
      {"truncated string keeps the earlier items", Cat({i1, Item('S', "s", {'a'}, 9)}), false, 1},
      {"truncated nested tree", Cat({i1, Item('@', "n", {0}, 50)}), false, 1},
      {"nested tree that does not parse", Cat({i1, Item('@', "n", {'S', 1, 's', 9, 0, 0, 0})}), false, 1},
      {"raw data shorter than its options", Cat({i1, Item('X', "x", Cat({Item('I', "o", {1, 0, 0, 0}), {0}}), 3)}), false, 1},
      {"raw data past the end", Cat({i1, Item('X', "x", {0}, 40)}), false, 1},
      {"fixed width past the end", Cat({i1, {'Q', 1, 'q', 8, 0, 0, 0, 1, 2}}), false, 1},
      {"skipped item past the end", Cat({i1, Item('Z', "z", {}, 100)}), false, 1},
      {"a type byte and nothing more", Cat({i1, {'I'}}), false, 1},
  };
  for (const Case& c : cases) {
    CKWData tree;
    EXPECT_EQ(tree.LoadFromBuffer(static_cast<int>(c.bytes.size()), c.bytes.data()), c.result) << c.what;
    EXPECT_EQ(tree.GetCount(), c.count) << c.what;
  }
  CKWData tree;
  // Even a refused load discards the previous contents.
  tree.AddInteger("stale", 1);
  EXPECT_FALSE(tree.LoadFromBuffer(0, i1.data()));
  EXPECT_EQ(tree.GetCount(), 0);
  EXPECT_FALSE(tree.LoadFromBuffer(10, nullptr));
}

TEST(Lib1xKWData, NestingIsBoundedAtSixtyFourLevels) {
  // Starts from an empty list and wraps it once per level, so the count excludes the root: 64
  // trees below it are accepted, 65 refused. The leading item shows that a refusal deep inside
  // leaves the root's earlier items.
  auto chain = [](int levels) {
    std::vector<uint8_t> bytes = {0};
    for (int i = 0; i < levels; ++i)
      bytes = Cat({Item('@', "n", bytes), {0}});
    return Cat({Item('I', "first", {7, 0, 0, 0}), bytes});
  };
  CKWData tree;
  const auto ok = chain(64);
  EXPECT_TRUE(tree.LoadFromBuffer(static_cast<int>(ok.size()), ok.data()));
  const auto deep = chain(65);
  EXPECT_FALSE(tree.LoadFromBuffer(static_cast<int>(deep.size()), deep.data()));
  EXPECT_EQ(tree.ReadInteger("first", 0), 7); // the items before stay
  // A chain far past any stack: refused, not recursed into.
  std::vector<uint8_t> hostile;
  for (int i = 0; i < 200000; ++i) {
    // An unnamed nested tree declaring 0x0FFFFFFF = 268435455 payload bytes, while the whole
    // buffer holds 200000 * 6 = 1200000.
    const uint8_t head[] = {'@', 0, 0xFF, 0xFF, 0xFF, 0x0F};
    hostile.insert(hostile.end(), head, head + 6);
  }
  EXPECT_FALSE(tree.LoadFromBuffer(static_cast<int>(hostile.size()), hostile.data()));
}

TEST(Lib1xKWData, MemoryBlocksCarryTheFormAndLongNamesAreRefused) {
  CKWData tree;
  tree.AddString("Name", "value");
  tree.AddInteger("N", 3);
  CKWMem view;
  ASSERT_TRUE(tree.SaveToKWMem(view));
  EXPECT_EQ(view.Size(), tree.GetBinarySize());
  CKWData back;
  back.LoadFromKWMem(view);
  EXPECT_EQ(Form(back), Form(tree));

  CKWData longName;
  // The length is a signed byte, so 127 is the longest name that can be written; 128 would read
  // back as -128.
  longName.AddInteger(std::string(128, 'n').c_str(), 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(longName.GetBinarySize()));
  TKWDataBuffer buffer{0, static_cast<int>(bytes.size()), bytes.data()};
  EXPECT_FALSE(longName.SaveToBuffer(buffer));
  EXPECT_FALSE(longName.SaveToKWMem(view));
  EXPECT_EQ(view.Size(), tree.GetBinarySize()); // unchanged
  CKWData nested;
  nested.AddKWData("inner", &longName);
  EXPECT_FALSE(nested.SaveToBuffer(buffer));
  longName.Clear();
  longName.AddInteger(std::string(127, 'n').c_str(), 1);
  bytes.resize(static_cast<size_t>(longName.GetBinarySize()));
  // Rebuilt because the capacity must follow the resized vector: 1 + 1 + 127 + 4 + 4 + 1 = 138
  // bytes. One byte less is then refused.
  buffer = {0, static_cast<int>(bytes.size()), bytes.data()};
  EXPECT_TRUE(longName.SaveToBuffer(buffer));
  buffer.capacity -= 1;
  EXPECT_FALSE(longName.SaveToBuffer(buffer));
}

TEST(Lib1xKWData, TheFoundationsTreeReadsTheSameBytes) {
  // Written by the foundation, read here.
  kw::IKWDataPtr theirs = kw::CreateKWData();
  theirs->WriteBoolean("Bool", true);
  theirs->WriteInteger("Int", -77);
  theirs->WriteInt64("Big", -(int64_t{1} << 50));
  theirs->WriteDouble("Real", 0.125);
  theirs->WriteUTCTime("When", 1234567890123);
  theirs->WriteString("Text", "hello");
  kw::TGUID guid{};
  // Four different bytes, so a swapped byte order would fail the memcmp below.
  guid.D1 = 0x01020304;
  theirs->WriteGUID("Id", guid);
  theirs->WriteKWData("Inner")->WriteInteger("X", 9);
  const std::vector<uint8_t> bytes = theirs->SaveToBytes();
  CKWData ours;
  ASSERT_TRUE(ours.LoadFromBuffer(static_cast<int>(bytes.size()), bytes.data()));
  EXPECT_TRUE(ours.ReadBoolean("Bool", false));
  EXPECT_EQ(ours.ReadInteger("Int", 0), -77);
  EXPECT_EQ(ours.ReadInt64("Big", 0), -(int64_t{1} << 50));
  EXPECT_EQ(ours.ReadDouble("Real", 0), 0.125);
  EXPECT_EQ(ours.ReadUTCTime("When", 0), 1234567890123u);
  EXPECT_EQ(ours.ReadStdString("Text", ""), "hello");
  EXPECT_EQ(std::memcmp(ours.ReadGUID("Id", nullptr), &guid, 16), 0);
  EXPECT_EQ(ours.ReadKWData("Inner").ReadInteger("X", 0), 9);
  // The foundation writes true as 0xFF, this tree as 1; every other byte is the same.
  std::vector<uint8_t> theirsWithOne = bytes;
  // Offset 10 is the payload of "Bool": type 1, length 1, name 4 and size 4 bytes precede it. This
  // holds only while that item is written first.
  ASSERT_EQ(theirsWithOne[10], 0xFF);
  theirsWithOne[10] = 1;
  EXPECT_EQ(Form(ours), theirsWithOne);

  // And the reverse.
  kw::IKWDataPtr again = kw::CreateKWData();
  again->LoadFromBytes(Form(ours));
  EXPECT_EQ(again->SaveToBytes(), theirsWithOne); // it keeps the byte it read
  EXPECT_TRUE(again->ReadBoolean("Bool"));
  EXPECT_EQ(again->ReadKWData("Inner")->ReadInteger("X"), 9);
  EXPECT_EQ(again->ReadString("Text"), "hello");
}

} // namespace
} // namespace NBase
