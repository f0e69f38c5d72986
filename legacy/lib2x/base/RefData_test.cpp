/*
 * Pins down the byte format of the property tree and the sharing rules of its handles. Trees are
 * built through the add and set calls, turned into bytes with Stream and compared with sequences
 * put together by hand from Item and Cat, or the bytes are loaded and written again. Names become
 * ids through Key, and the table behind those ids is one per process, so the test that fills it
 * runs in a child process. The tests otherwise build their own trees and need no order among
 * themselves.
 */
#include "legacy/lib2x/base/RefData.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/StreamBytes_test.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

using streamtest::Bytes;
using streamtest::Cat;
using streamtest::Item;
using streamtest::Key;
using streamtest::Stream;

// A tree with an item of every type the library writes, nested and unnamed ones included.
CRefData EveryType() {
  // The order of the calls matters: the tests that read this tree use fixed indexes (7 for Data,
  // 11 for Points, 12 for the path, the unnamed tree last), and the expected listing follows the
  // same order. A new item in the middle shifts them all.
  CRefData tree;
  tree->AddInt(Key("Width"), 640);
  tree->AddInt64(Key("Big"), -0x123456789ALL);
  tree->AddDouble(Key("Ratio"), 0.125);
  tree->AddString(Key("Name"), "Lobby camera");
  const unsigned char guid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  tree->AddGuid(Key("Guid"), guid);
  tree->AddUTCTime(Key("TimestampMs"), 1700000000123LL);
  tree->AddBool(Key("Enabled"), true);
  CKWMem raw(5);
  // The length is given because the bytes start with a zero, which would end a C string at once.
  // The letter z is no hex digit, so it ends the last escape and counts as the fifth byte.
  std::memcpy(raw.GetPtr(), "\x00\x01\xFE\xFFz", 5);
  tree->AddMem(Key("Data"), raw);
  tree->AddInt8(Key("Small"), -3);
  tree->AddInt16(Key("Medium"), -1234);
  TCArray<unsigned short, 1> units;
  units.SetSize(3);
  units[0] = 0x41;
  units[1] = 0x20AC;
  // Half of a surrogate pair, no valid text on its own. It comes back unchanged only as long as
  // the units are carried as plain numbers and not converted.
  units[2] = 0xD83D;
  tree->AddWString(Key("Title"), units);
  TCArray<short, 1> shorts;
  shorts.SetSize(3);
  shorts[0] = -1;
  shorts[1] = 2;
  shorts[2] = 30000;
  tree->AddShortArray(Key("Points"), shorts);
  TCArray<signed char, 1> path;
  path.SetSize(2);
  path[0] = -7;
  path[1] = 7;
  tree->AddPath(path);
  CRefData nested;
  nested->AddInt(Key("Height"), 480);
  tree->AddRefData(Key("Size"), nested);
  CRefData entry;
  entry->AddString(Key("Name"), "first");
  tree->AppendRefData(entry);
  return tree;
}

TEST(Lib2xRefData, WidthItemBytesExactly) {
  CRefData tree;
  EXPECT_EQ(Stream(tree), Bytes{0});
  EXPECT_EQ(tree->GetSerialSize(), 1);
  tree->AddInt(Key("Width"), 640);
  // One item is its letter, a name length byte, the name, a four-byte little-endian size and the
  // value. 640 is 0x280, so it is stored as 80 02 00 00. With the zero that ends the tree this
  // makes 1 + 1 + 5 + 4 + 4 + 1 = 16 bytes.
  const Bytes expected{0x49, 0x05, 'W', 'i', 'd', 't', 'h', 0x04, 0, 0, 0, 0x80, 0x02, 0, 0, 0};
  EXPECT_EQ(Stream(tree), expected);
  EXPECT_EQ(tree->GetSerialSize(), 16);
  // A raw item of n bytes has size 1 + n: an empty options list, then the bytes.
  CRefData raw;
  CKWMem block(3);
  std::memcpy(block.GetPtr(), "abc", 3);
  raw->AddMem(Key("Data"), block);
  EXPECT_EQ(Stream(raw), Cat({Item('X', "Data", {0, 'a', 'b', 'c'}), {0}}));
  // A name longer than 255 bytes goes out cut to its first 255; an unnamed item with length 0.
  const std::string longName(300, 'n');
  CRefData names;
  names->AddBool(Key(longName.c_str()), false);
  names->AppendRefData(CRefData());
  EXPECT_EQ(Stream(names), Cat({Item('B', longName.substr(0, 255), {0}), Item(0x40, "", {0}), {0}}));
}

TEST(Lib2xRefData, EveryTypeReadsBackAndWritesTheSameBytes) {
  const CRefData tree = EveryType();
  const Bytes bytes = Stream(tree);
  // The computed size and the bytes written must agree for every type, nested trees included.
  EXPECT_EQ(static_cast<int>(bytes.size()), tree->GetSerialSize());
  CRefData back(tree->ToKWMem());
  EXPECT_EQ(Stream(back), bytes);
  EXPECT_EQ(back->GetInt(Key("width"), 0), 640); // names are found in any case
  EXPECT_EQ(back->GetRefData(Key("Size"))->GetInt(Key("Height"), 0), 480);
  EXPECT_EQ(back->At(back->Count() - 1).key, kKeyUnnamed);
  EXPECT_EQ(back->GetShortArray().GetSize(), 0); // the first item is no array
  TCArray<short, 1> shorts;
  EXPECT_TRUE(back->GetShortArrayAt(11, shorts));
  EXPECT_EQ(shorts[2], 30000);
  CKWMem raw;
  EXPECT_TRUE(back->GetMemAt(7, raw));
  EXPECT_EQ(std::memcmp(raw.GetPtr(), "\x00\x01\xFE\xFFz", 5), 0);
  EXPECT_EQ(back->At(12).key, kKeyPath);
}

// A stream parser outside our code (Python) reads every item and writes the stream again.
TEST(Lib2xRefData, PythonParserReadsEveryTypeAndItsStreamReadsBackEqual) {
  const std::string in = testing::TempDir() + "lib2x_refdata_in.bin";
  const std::string out = testing::TempDir() + "lib2x_refdata_out.bin";
  const Bytes bytes = Stream(EveryType());
  std::FILE* f = std::fopen(in.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib2x/base/refdata_stream.py " + in + " " + out;
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buffer[256];
  // A line longer than the buffer arrives in pieces, and appending them restores it.
  while (std::fgets(buffer, sizeof buffer, p))
    listing += buffer;
  // Closing the pipe waits for the script to end, so its output file is complete before it is
  // opened below. On failure the listing collected so far is shown.
  ASSERT_EQ(pclose(p), 0) << listing;
  const char* expected[] = {"I Width 640",
                            "Q Big -78187493530",
                            "F Ratio 0.125",
                            "S Name 'Lobby camera'",
                            "G Guid 0102030405060708090a0b0c0d0e0f10",
                            "T TimestampMs 1700000000123",
                            "B Enabled 1",
                            "X Data options=0 0001feff7a",
                            "1 Small -3",
                            "2 Medium -1234",
                            "W Title [65, 8364, 55357]",
                            "* Points 2 [-1, 2, 30000]",
                            "* Path 1 [-7, 7]",
                            "@ Size {",
                            "  I Height 480",
                            "}",
                            "@  {",
                            "  S Name 'first'",
                            "}"};
  std::string want;
  for (const char* line : expected)
    want += std::string(line) + "\n";
  EXPECT_EQ(listing, want);
  f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One byte more than expected is asked for, so that output which is too long shows up as a
  // difference instead of being cut to the right length.
  Bytes again(bytes.size() + 1);
  again.resize(std::fread(again.data(), 1, again.size(), f));
  std::fclose(f);
  EXPECT_EQ(again, bytes);
  CRefData back;
  back->LoadFromBuffer(again.data(), static_cast<int64_t>(again.size()));
  EXPECT_EQ(Stream(back), bytes);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(Lib2xRefData, FirstItemOfAKeyAnswersAndIsReplaced) {
  CRefData tree;
  const int k = Key("Count");
  tree->AddString(k, "text");
  tree->AddInt(k, 5);
  EXPECT_EQ(tree->GetInt(k, -1), -1); // the first item is text
  EXPECT_EQ(tree->GetString(k, "d").c_str(), std::string("text"));
  // The replacement changes the type as well as the value: the text item becomes an int in place,
  // so the count stays 2 and the second item keeps its 5.
  EXPECT_TRUE(tree->SetInt(k, 7));
  EXPECT_EQ(tree->Count(), 2);
  EXPECT_EQ(tree->GetInt(k, -1), 7);
  int second;
  // The value field is a plain byte array, so the int is copied out of its first four bytes rather
  // than read through a cast pointer.
  std::memcpy(&second, tree->At(1).value, 4);
  EXPECT_EQ(second, 5);
  EXPECT_FALSE(tree->SetBool(Key("Flag"), true));
  EXPECT_TRUE(tree->GetBool(Key("Flag"), false));
  EXPECT_TRUE(tree->SetTimestampMs(1) == false && tree->HasKey(kKeyTimestampMs));
  int64_t v = 0;
  // Getters do not convert between integer widths: the first item of this key is an int, so the
  // 64-bit getter returns false and hands out the fallback 9.
  EXPECT_FALSE(tree->GetInt64(k, v, 9));
  EXPECT_EQ(v, 9);
  float f = 0;
  tree->SetDouble(Key("Gain"), 2.5);
  EXPECT_TRUE(tree->GetFloat(Key("Gain"), f, 0));
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(std::string(tree->GetItemName(0).c_str()), "Count");
  EXPECT_EQ(std::string(tree->GetDetectorClass().c_str()), "");
  tree->RemoveAt(0);
  EXPECT_EQ(tree->GetInt(k, -1), 5);
  EXPECT_THROW(tree->RemoveAt(tree->Count()), CException);
  EXPECT_THROW(tree->RemoveAt(-1), CException);
}

TEST(Lib2xRefData, SharingAndDeepCopies) {
  const int k = Key("Child");
  const int v = Key("Value");
  CRefData child;
  child->AddInt(v, 1);

  CRefData shares; // appended: the body is shared
  EXPECT_FALSE(shares->SetRefData(k, child));
  CRefData copied; // replaced: a deep copy
  // This int is here only so that the key exists and SetRefData takes its replacing path, which
  // copies, instead of the appending one, which shares.
  copied->AddInt(k, 0);
  EXPECT_TRUE(copied->SetRefData(k, child));
  child->SetInt(v, 2);
  EXPECT_EQ(shares->GetRefData(k)->GetInt(v, 0), 2);
  EXPECT_EQ(copied->GetRefData(k)->GetInt(v, 0), 1);

  CRefData appended;
  appended->AppendItems(*shares);
  // Taken while the child holds 2. The write of 3 below goes through the appended tree into the
  // body it shares with the first tree, and the clone keeps 2.
  CRefData clone = shares->Clone();
  appended->GetRefData(k)->SetInt(v, 3);
  EXPECT_EQ(shares->GetRefData(k)->GetInt(v, 0), 3);
  EXPECT_EQ(clone->GetRefData(k)->GetInt(v, 0), 2);

  // Raw bytes: assignment shares the buffer, a deep copy does not.
  CKWMem raw(2);
  shares->AddMem(Key("Data"), raw);
  clone = shares->Clone();
  appended->CopyFrom(*shares);
  raw.GetPtr()[0] = 42;
  EXPECT_EQ(shares->GetMem(Key("Data")).GetPtr()[0], 42);
  EXPECT_NE(clone->GetMem(Key("Data")).GetPtr(), raw.GetPtr());
  EXPECT_NE(appended->GetMem(Key("Data")).GetPtr(), raw.GetPtr());
  // The source must not be emptied before it is read when both are the same body. The count of 2
  // also shows that CopyFrom replaces the former items instead of adding to them.
  appended->CopyFrom(*appended); // onto itself
  EXPECT_EQ(appended->Count(), 2);

  // A key whose first item is no tree: each GetOrAddRefData appends a new one.
  CRefData odd;
  odd->AddInt(k, 1);
  odd->GetOrAddRefData(k)->AddInt(v, 1);
  odd->GetOrAddRefData(k);
  EXPECT_EQ(odd->Count(), 3);
  // The lookup stops at the int, the first item of the key, and answers with an empty tree. The
  // two appended trees are reached by index only.
  EXPECT_EQ(odd->GetRefData(k)->Count(), 0);
  CRefData found;
  EXPECT_FALSE(odd->FindRefData(k, found));
  EXPECT_EQ(odd->GetRefDataAt(1)->GetInt(v, 0), 1);
}

TEST(Lib2xRefData, UnknownLetterKeepsItsKeyAndGoesOutAsFFWithSizeZero) {
  // The three value bytes of the unknown item are skipped by its size, which is how the item after
  // it is still found. They are not kept, so the item is written back with size 0.
  const Bytes in = Cat({Item('Z', "Width", {1, 2, 3}), Item('I', "Height", {1, 0, 0, 0}), {0}});
  CRefData tree;
  tree->LoadFromBuffer(in.data(), static_cast<int64_t>(in.size()));
  ASSERT_EQ(tree->Count(), 2);
  EXPECT_EQ(tree->At(0).type, rdtUnknown);
  EXPECT_EQ(tree->At(0).key, Key("Width"));
  EXPECT_EQ(Stream(tree), Cat({Item(0xFF, "Width", {}), Item('I', "Height", {1, 0, 0, 0}), {0}}));
}

TEST(Lib2xRefData, MalformedStreamsAreRefusedWhole) {
  // A complete item but no complete stream: the zero that ends a tree is missing, and the cases
  // add it where they need it.
  const Bytes good = Item('I', "Width", {1, 0, 0, 0});
  Bytes deep{0};
  // Each pass wraps the stream so far in one more unnamed tree with its own final zero. 64 passes
  // reach the allowed depth, 65 go one past it.
  for (int i = 0; i < 65; ++i)
    deep = Cat({Item(0x40, "", deep), {0}});
  Bytes depth64{0};
  for (int i = 0; i < 64; ++i)
    depth64 = Cat({Item(0x40, "", depth64), {0}});
  // Each refused case breaks one rule. For example, the Width item takes 15 bytes and its tree 16
  // with the final zero, so a declared size of 10 cuts the nested tree short.
  struct Case {
    const char* what;
    Bytes stream;
    bool ok;
  } cases[] = {
      {"well formed", Cat({good, {0}}), true},
      {"64 levels", depth64, true},
      {"no final zero", good, false},
      {"empty input", {}, false},
      {"size past the end", Cat({Item('S', "Name", {'a', 'b'}, 3), {0}}), false},
      {"negative size", Cat({Item('S', "Name", {}, -1), {0}}), false},
      {"int of 5 bytes", Cat({Item('I', "Width", {1, 0, 0, 0, 0}), {0}}), false},
      {"guid of 17 bytes", Cat({Item('G', "Guid", Bytes(17, 1)), {0}}), false},
      {"int of 3 bytes", Cat({Item('I', "Width", {1, 0, 0}), {0}}), false},
      {"name past the end", Bytes{'I', 9, 'W', 'i'}, false},
      {"size field cut", Bytes{'I', 1, 'W', 4, 0}, false},
      {"nested without its zero", Cat({Item(0x40, "Size", good), {0}}), false},
      {"nested past its size", Cat({Item(0x40, "Size", Cat({good, {0}}), 10), {0}}), false},
      {"options list without its zero", Cat({Item('X', "Data", {'B', 0, 1, 0}), {0}}), false},
      {"array without element letter", Cat({Item('*', "Points", {}), {0}}), false},
      {"65 levels", deep, false},
      {"text past 16 MiB", Cat({Item('S', "Name", Bytes(16777217, 'a')), {0}}), false},
  };
  for (const Case& c : cases) {
    CRefData tree;
    // An item from before the load. It must be gone afterwards in both outcomes: replaced by the
    // stream's items, or cleared when the stream is refused.
    tree->AddInt(Key("Before"), 1);
    std::string raised;
    try {
      tree->LoadFromBuffer(c.stream.data(), static_cast<int64_t>(c.stream.size()));
    } catch (const CException& e) {
      raised = e.what();
    }
    if (c.ok) {
      EXPECT_EQ(raised, "") << c.what;
      EXPECT_EQ(Stream(tree), c.stream) << c.what;
    } else {
      // Only the end of the message is compared, since other text stands before it.
      EXPECT_NE(raised.find("] - Invalid range"), std::string::npos) << c.what << ": " << raised;
      EXPECT_EQ(tree->Count(), 0) << c.what;
    }
  }
  // A block without a buffer is an empty tree; one whose view holds no stream is refused.
  EXPECT_EQ(CRefData(CKWMem())->Count(), 0);
  // A block of zero bytes lacks even the single zero that an empty tree consists of.
  EXPECT_THROW(CRefData(CKWMem(0)), CException);
}

TEST(Lib2xRefData, ReadBudgetCountsItemsOverAllLevels) {
  // 2^20 unnamed unknown items read; one more is refused.
  const Bytes one = Item('Z', "", {});
  Bytes stream;
  stream.reserve(one.size() * ((1 << 20) + 1) + 1);
  for (int i = 0; i < (1 << 20); ++i)
    stream.insert(stream.end(), one.begin(), one.end());
  stream.push_back(0);
  CRefData tree;
  tree->LoadFromBuffer(stream.data(), static_cast<int64_t>(stream.size()));
  EXPECT_EQ(tree->Count(), 1 << 20);
  // The final zero is taken off first, otherwise the reader would stop there and never meet the
  // extra item.
  stream.pop_back();
  stream.insert(stream.end(), one.begin(), one.end());
  stream.push_back(0);
  EXPECT_THROW(tree->LoadFromBuffer(stream.data(), static_cast<int64_t>(stream.size())), CException);
  EXPECT_EQ(tree->Count(), 0);
}

TEST(Lib2xRefData, ANameTheKeyTableRefusesRefusesTheStream) {
  // In a child process: the table is filled to its cap for good.
  EXPECT_EXIT(
      {
        CTokenContainer& table = CTokenContainer::Instance();
        for (int i = 0; table.FindOrAddToken(("filler" + std::to_string(i)).c_str()) != CTokenContainer::kRefused; ++i) {
        }
        const Bytes stream = Cat({Item('I', "Width", {1, 0, 0, 0}), Item('I', "NoRoomForMe", {1, 0, 0, 0}), {0}});
        CRefData tree;
        bool refused = false;
        try {
          tree->LoadFromBuffer(stream.data(), static_cast<int64_t>(stream.size()));
        } catch (const CException&) {
          // Failures recorded in the child do not reach the parent, so the result travels as the
          // exit code: 0 only if the load raised and left the tree empty.
          refused = tree->Count() == 0;
        }
        std::exit(refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Lib2xRefData, TreesThatNoReaderTakesBackAreNotWritten) {
  CRefData loop;
  loop->AddRefData(Key("Self"), loop); // holds itself
  // The depth limit is what ends the walk here; without it the recursion through the cycle would
  // not stop.
  EXPECT_THROW(loop->GetSerialSize(), CException);
  EXPECT_THROW(loop->ToKWMem(), CException);
  // The body holds a reference to itself, so its count would not drop to zero when the handle
  // goes, and it would never be freed.
  loop->Clear(); // breaks the cycle
  CRefData chain;
  for (int i = 0; i < 65; ++i) {
    CRefData parent;
    parent->AddRefData(Key("Child"), chain);
    // The new parent becomes the chain, and its item keeps the former one alive. After 65 rounds
    // the innermost tree lies one level too deep.
    chain = parent;
  }
  EXPECT_THROW(chain->ToKWMem(), CException);
}

} // namespace
} // namespace ynq
