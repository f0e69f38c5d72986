/*
 * Checks the list reader against hand-built streams, streams written by the property tree, and
 * lists assembled in code. Load runs the reader with standard output captured, so a test can
 * compare the logged reason as well as the result. The round trip goes from tree to stream to list
 * and back to a tree, and compares the final bytes with those of the first tree.
 */
#include "legacy/lib2x/base/KWData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/StreamBytes_test.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

using streamtest::Bytes;
using streamtest::Cat;
using streamtest::Item;
using streamtest::Key;
using streamtest::Stream;

// Reads the stream; what the reader logged.
std::string Load(CKWData& list, const Bytes& stream, bool& ok) {
  // Every capture must be paired with GetCapturedStdout before the next one starts.
  testing::internal::CaptureStdout();
  ok = list.LoadFromBuffRef(static_cast<int>(stream.size()), stream.data());
  return testing::internal::GetCapturedStdout();
}

TEST(Lib2xKWData, FixedSizeItemsIgnoreTheirSizeFieldAndTheFinalZeroMayBeMissing) {
  // The size field says 7: the value is 4 bytes and the next item starts right after them.
  const Bytes stream = Cat({Item('I', "Width", {0x80, 2, 0, 0}, 7), Item('B', "On", {1})});
  CKWData list;
  bool ok = false;
  Load(list, stream, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(list.GetCount(), 2);
  // 0x80 + 2 * 256 = 640. Had the size field of 7 been believed, the next item's first three bytes
  // would have been swallowed.
  EXPECT_EQ(list.GetIntAt(0, 0), 640);
  EXPECT_STREQ(list.GetNameAt(1), "On");
  EXPECT_TRUE(list.GetBoolAt(1));
  EXPECT_EQ(list.GetNameAt(2), nullptr);
}

TEST(Lib2xKWData, MalformedStreamsLogTheirReasonAndLeaveTheListEmpty) {
  const Bytes good = Item('I', "Width", {1, 0, 0, 0});
  // An empty list wrapped 65 times. The innermost nested item is met at depth 64, where the reader
  // refuses to go further.
  Bytes deep{0};
  for (int i = 0; i < 65; ++i)
    deep = Cat({Item(0x40, "", deep), {0}});
  struct Case {
    const char* message;
    Bytes stream;
  } cases[] = {
      {"KWData: Bad datasize field!", Bytes{'I', 9, 'W', 'i'}},
      {"KWData: Bad datasize field!", Cat({good, Bytes{'I'}})},
      {"KWData: Bad datasize field!", Cat({Item('W', "Title", {'a', 0}, 3)})},
      {"KWData: Bad datasize field!", Cat({Item('W', "Title", {}, -1)})},
      {"KWData: Bad data field (Bool)!", Item('B', "On", {})},
      {"KWData: Bad data field (Int)!", Item('I', "Width", {1, 0, 0})},
      {"KWData: Bad data field (Int64)!", Item('Q', "Big", Bytes(7, 0))},
      {"KWData: Bad data field (Double)!", Item('F', "Ratio", Bytes(7, 0))},
      {"KWData: Bad data field (UTCTime)!", Item('T', "Time", Bytes(7, 0))},
      {"KWData: Bad data field (Guid)!", Item('G', "Guid", Bytes(15, 0))},
      {"KWData: Bad data field (String)!", Item('S', "Name", {'a'}, 2)},
      {"KWData: Bad data field (String)!", Item('S', "Name", {'a'}, -1)},
      {"KWData: Bad data field (RawData)!", Item('X', "Data", {0, 'a'}, 3)},
      {"KWData: Bad data field (RawData)!", Item('X', "Data", {0, 'a'}, 0)},
      {"KWData: Bad data field (RawData)!", Item('X', "Data", {'I', 1, 'W', 9, 0, 0, 0}, 7)},
      {"KWData: Bad data field (KWData)!", Cat({good, Item(0x40, "Size", Item('I', "Height", {1}), 7), {0}})},
      {"KWData: Bad data field (KWData)!", Item(0x40, "Size", {0}, -2)},
      {"KWData: Bad data field (KWData)!", deep},
  };
  // For the raw items, an empty options list takes 1 byte: a size of 3 then asks for 2 raw bytes
  // where 1 is left, and a size of 0 gives a length of -1. A broken Int inside a nested list is
  // reported as a bad nested list, not as a bad Int.
  for (const Case& c : cases) {
    CKWData list;
    // An item from before the load shows that a failure also empties what the list held earlier.
    list.AddInt("Before", 1);
    bool ok = true;
    const std::string log = Load(list, c.stream, ok);
    EXPECT_FALSE(ok) << c.message;
    EXPECT_EQ(list.GetCount(), 0) << c.message;
    EXPECT_NE(log.find(std::string("ERROR - kwdata:")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("[ ynq::CKWData::LoadFromBuffRef ] -> ") + c.message), std::string::npos)
        << c.message << " not in " << log;
  }
  CKWData list;
  list.AddInt("Before", 1);
  testing::internal::CaptureStdout();
  list.LoadFromKWMem(CKWMem());
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_NE(log.find("KWData: Buffer size is (max) 0!"), std::string::npos) << log;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(list.LoadFromBuffRef(5, nullptr));
  log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("KWData: Buffer's data area is empty!"), std::string::npos) << log;
}

// A tree written by the property tree, through this reader and FromKWData, gives the same stream
// without the items this reader does not keep.
TEST(Lib2xKWData, PropertyTreeStreamReadsBackThroughFromKWData) {
  CRefData tree;
  tree->AddInt(Key("Width"), 640);
  tree->AddInt64(Key("Big"), -5);
  tree->AddDouble(Key("Ratio"), 0.5);
  tree->AddUTCTime(Key("TimestampMs"), 123456789012LL);
  const unsigned char guid[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
  tree->AddGuid(Key("Guid"), guid);
  tree->AddBool(Key("Enabled"), true);
  tree->AddString(Key("Name"), "cam");
  CKWMem raw(3);
  std::memcpy(raw.GetPtr(), "xyz", 3);
  tree->AddMem(Key("Data"), raw);
  CRefData nested;
  nested->AddInt(Key("Height"), 480);
  tree->AddRefData(Key("Size"), nested);
  tree->AppendRefData(CRefData());
  // Taken before the extra items are added, so it holds just what the reader is expected to keep.
  const Bytes expected = Stream(tree);

  // The four items added to the clone have letters the reader does not keep. They lie after the
  // others, so the indexes used below match the order in which the tree was filled.
  CRefData withMore = tree->Clone();
  TCArray<short, 1> shorts;
  shorts.SetSize(2);
  withMore->AddShortArray(Key("Points"), shorts);
  withMore->AddInt8(Key("Small"), 1);
  withMore->AddInt16(Key("Medium"), 2);
  TCArray<unsigned short, 1> units;
  units.SetSize(1);
  withMore->AddWString(Key("Title"), units);

  CKWData list;
  list.LoadFromKWMem(withMore->ToKWMem());
  // Nine named items and the one appended without a name; the four extra ones are gone.
  EXPECT_EQ(list.GetCount(), 10);
  EXPECT_EQ(list.GetSerialSize(), static_cast<int>(expected.size()));
  EXPECT_EQ(Stream(RefDataFromKWData(list)), expected);
  EXPECT_EQ(list.GetStringAt(6), "cam");
  EXPECT_EQ(list.GetUTCTimeAt(3), 123456789012LL);
  EXPECT_EQ(std::memcmp(list.GetGuidAt(4, nullptr), guid, 16), 0);
  // Item 0 is an Int, so the fallback pointer itself comes back.
  EXPECT_EQ(list.GetGuidAt(0, guid), guid);
  const CKWData* options = nullptr;
  int length = 0;
  const unsigned char* bytes = nullptr;
  list.GetRawAt(7, options, length, bytes);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(bytes, "xyz", 3), 0);
  EXPECT_EQ(options->GetCount(), 0);
  EXPECT_EQ(list.GetNestedAt(8).GetIntAt(0, 0), 480);
  // Compares addresses: a wrong letter must give the shared list and not a fresh one.
  EXPECT_EQ(&list.GetNestedAt(0), &CKWData::SharedEmpty());

  // A copy is deep and keeps every item.
  CKWData copy(list);
  // Frees the nested list in the original only; the copy must still give the full stream below.
  // The indexes -1 and 99 must change nothing.
  list.RemoveAt(8);
  list.RemoveAt(-1);
  list.RemoveAt(99);
  EXPECT_EQ(list.GetCount(), 9);
  EXPECT_EQ(Stream(RefDataFromKWData(copy)), expected);
}

TEST(Lib2xKWData, FromKWDataCutsTextsAtZeroAndSkipsUnknownLetters) {
  CKWData list;
  const char text[] = {'a', 'b', 0, 'c'};
  list.AddString("Name", 4, text);
  // The list takes a letter it does not know; the item is dropped only on conversion or copying.
  EXPECT_GE(list.AddItem('Z', "Odd", 1, 2, 3, 4), 0);
  list.AddInt("", 3);
  testing::internal::CaptureStdout();
  const CRefData tree = RefDataFromKWData(list);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR - refdata_helper:"), std::string::npos) << log;
  EXPECT_NE(log.find("[ ynq::FromKWData ] -> unknown type"), std::string::npos) << log;
  // Name and the unnamed Int remain. The stored text has 4 bytes, but its zero cuts it to "ab".
  ASSERT_EQ(tree->Count(), 2);
  EXPECT_EQ(std::string(tree->GetString(Key("Name"), "").c_str()), "ab");
  EXPECT_EQ(tree->At(1).key, kKeyUnnamed);
  // CopyFrom keeps only the nine letters.
  CKWData copy(list);
  EXPECT_EQ(copy.GetCount(), 2);
}

// Fills the list through every growth step up to the cap. Once full, both ways of adding must fail
// and leave the count alone.
TEST(Lib2xKWData, TheListHoldsAtMostItsCapOfItems) {
  CKWData list;
  for (int i = 0; i < CKWData::kMaxItems; ++i)
    ASSERT_EQ(list.AddItem('I', nullptr, static_cast<uint32_t>(i), 0, 0, 0), i);
  EXPECT_EQ(list.AddItem('I', "", 0, 0, 0, 0), -1);
  EXPECT_FALSE(list.AddString("x", 1, "y"));
  EXPECT_EQ(list.GetCount(), CKWData::kMaxItems);
  EXPECT_EQ(list.GetCapacity(), CKWData::kMaxItems);
  // The last value must have survived where growth stopped exactly at the cap.
  EXPECT_EQ(list.GetIntAt(CKWData::kMaxItems - 1, 0), CKWData::kMaxItems - 1);
  list.Clear();
  EXPECT_EQ(list.GetCapacity(), CKWData::kInitialCapacity);
}

} // namespace
} // namespace ynq
