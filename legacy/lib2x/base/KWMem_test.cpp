/*
 * Checks the memory block's ranges, sharing, growth, copying and file loading, at the exact limits
 * and one step past them. Counting fills a block with each byte's own index, so a byte's value
 * tells where it came from. Raised turns an exception into text, which IsInvalidRange then
 * matches. The block file tests write small images with a chosen length field to a temporary file,
 * and also load images straight from memory.
 */
#include "legacy/lib2x/base/KWMem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "legacy/lib2x/base/Exception.h"

namespace ynq {
namespace {

// The text of what the call raised; "" when it raised nothing.
template <class F>
std::string Raised(F&& call) {
  try {
    call();
  } catch (const CException& e) {
    return e.what();
  }
  return "";
}

// Only the start and the last 16 characters are compared, so the source line in between may
// change. The size test comes before substr because size() - 16 would wrap on a shorter text.
bool IsInvalidRange(const std::string& text) {
  return text.rfind("Exception [kwmem:", 0) == 0 && text.size() > 16 && text.substr(text.size() - 16) == " - Invalid range";
}

CKWMem Counting(int n) {
  CKWMem block(n);
  for (int i = 0; i < n; ++i)
    block.GetPtr()[i] = static_cast<unsigned char>(i);
  return block;
}

TEST(Lib2xKWMem, MapReachesTheWholeBufferNotOnlyTheSourceView) {
  const CKWMem buffer = Counting(100);
  CKWMem source;
  source.Map(buffer, 10, 10);
  // The source starts at 10 in a 100-byte buffer, so 80 and 10 end exactly at 100 while 80 and 11
  // end at 101. An empty view may sit at the very end (90, 0) but not past it (91, 0). The last
  // pair would overflow a 32-bit sum.
  struct Case {
    int offset, size;
    bool ok;
  } cases[] = {{80, 10, true}, {80, 11, false}, {0, 0, true},   {-1, 5, false},
               {5, -1, false}, {90, 0, true},   {91, 0, false}, {0x7FFFFFF0, 0x7FFFFFF0, false}};
  for (const Case& c : cases) {
    CKWMem view = Counting(3);
    const std::string raised = Raised([&] { view.Map(source, c.offset, c.size); });
    if (c.ok) {
      EXPECT_EQ(raised, "") << c.offset << "," << c.size;
      EXPECT_EQ(view.GetOffset(), 10 + c.offset);
      EXPECT_EQ(view.GetSize(), c.size);
      EXPECT_EQ(view.GetPtr(), buffer.GetPtr() + 10 + c.offset);
      // The three references are buffer, source and view.
      EXPECT_EQ(buffer.GetRefCount(), 3);
    } else {
      EXPECT_TRUE(IsInvalidRange(raised)) << raised << " for " << c.offset << "," << c.size;
      EXPECT_EQ(view.GetSize(), 3); // unchanged
      EXPECT_EQ(view.GetRefCount(), 1);
    }
  }
  // A source without a buffer empties the destination; a block may be mapped onto itself.
  CKWMem view = Counting(4);
  view.Map(CKWMem(), 0, 0);
  EXPECT_EQ(view.GetPtr(), nullptr);
  EXPECT_EQ(view.GetSize(), 0);
  CKWMem self = Counting(10);
  // The view is cut from itself: byte 0 now shows the old byte 2, and the extra reference taken
  // during Map is gone.
  self.Map(self, 2, 8);
  EXPECT_EQ(self.GetPtr()[0], 2);
  EXPECT_EQ(self.GetRefCount(), 1);
}

TEST(Lib2xKWMem, SetSizeKeepsTheBufferWhileItHasRoomElseMovesAndMarksReplaced) {
  CKWMem block = Counting(10);
  CKWMem other = block;
  unsigned char* before = block.GetPtr();
  block.SetSize(4);
  EXPECT_EQ(block.GetPtr(), before);
  EXPECT_FALSE(block.IsReplaced());
  block.SetSize(10); // the room is still there
  EXPECT_EQ(block.GetPtr(), before);
  // 16 is more than the ten-byte buffer holds, so the block must move and leave the old buffer to
  // the other view.
  block.SetSize(16);
  EXPECT_TRUE(block.IsReplaced());
  EXPECT_NE(block.GetPtr(), before);
  EXPECT_EQ(block.GetSize(), 16);
  EXPECT_EQ(std::memcmp(block.GetPtr(), other.GetPtr(), 10), 0);
  block.GetPtr()[0] = 99;
  EXPECT_EQ(other.GetPtr()[0], 0); // the old buffer keeps the old bytes
  EXPECT_FALSE(other.IsShared());
  // A call that needs no move also clears the flag left by an earlier one.
  block.SetSize(2);
  EXPECT_FALSE(block.IsReplaced());
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.SetSize(-1); })));
  CKWMem empty;
  // An empty block has no room at all, so its first buffer counts as a replacement too.
  empty.SetSize(3);
  EXPECT_TRUE(empty.IsReplaced());
  EXPECT_EQ(empty.GetSize(), 3);
  EXPECT_TRUE(IsInvalidRange(Raised([] { CKWMem(-5); })));
}

TEST(Lib2xKWMem, CopiesNeverPassTheView) {
  CKWMem block(10);
  const std::vector<unsigned char> bytes(11, 7);
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.CopyFrom(bytes.data(), 11); })));
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.CopyFrom(bytes.data(), -1); })));
  block.CopyFrom(bytes.data(), 10);
  std::vector<unsigned char> out(11, 0);
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.CopyTo(out.data(), 11); })));
  CKWMem small(9);
  // A target one byte short is refused, not filled with a cut copy.
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.CopyTo(small); })));
  const CKWMem clone = block.Clone();
  EXPECT_NE(clone.GetPtr(), block.GetPtr());
  EXPECT_EQ(std::memcmp(clone.GetPtr(), bytes.data(), 10), 0);
  EXPECT_EQ(CKWMem().Clone().GetSize(), 0);
}

// The process id in the path keeps test processes running side by side off each other's file.
class Lib2xBlockFile : public ::testing::Test {
protected:
  std::string path = testing::TempDir() + "lib2x_block_" + std::to_string(getpid()) + ".bin";
  void TearDown() override { std::remove(path.c_str()); }
  void Write(const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // Builds an image whose length field says total while it really holds actual bytes. From 16 on
  // each byte is its own index, so File(20, 30) has content 16, 17, 18, 19 inside its total.
  static std::vector<unsigned char> File(int total, int actual) {
    std::vector<unsigned char> bytes(static_cast<size_t>(actual), 0xAB);
    for (int i = 0; i < 4 && i + 4 < actual; ++i)
      bytes[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(static_cast<uint32_t>(total) >> (8 * i));
    for (int i = 16; i < actual; ++i)
      bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    return bytes;
  }
};

TEST_F(Lib2xBlockFile, ContentAfterTheHeaderUpToTheTotal) {
  Write(File(16, 16));
  CKWMem block = Counting(5);
  block.LoadFromFile(path.c_str());
  EXPECT_EQ(block.GetSize(), 0);

  Write(File(20, 30)); // bytes past the total are not read
  block.LoadFromFile(path.c_str());
  ASSERT_EQ(block.GetSize(), 4);
  EXPECT_EQ(block.GetPtr()[0], 16);
  EXPECT_EQ(block.GetPtr()[3], 19);
}

TEST_F(Lib2xBlockFile, MissingShortOrBadTotalRaises) {
  CKWMem block = Counting(5);
  EXPECT_NE(Raised([&] { block.LoadFromFile(path.c_str()); }), ""); // no file
  EXPECT_NE(Raised([&] { block.LoadFromFile(testing::TempDir().c_str()); }), ""); // a directory
  // In order: a total past the file's end, a file shorter than the header, a total below the
  // header's size, a negative total, and a huge one that must be refused before a buffer is made.
  struct Case {
    int total, actual;
  } cases[] = {{100, 40}, {16, 10}, {15, 16}, {-1, 16}, {0x7FFFFFFF, 16}};
  for (const Case& c : cases) {
    Write(File(c.total, c.actual));
    EXPECT_TRUE(IsInvalidRange(Raised([&] { block.LoadFromFile(path.c_str()); }))) << c.total << "/" << c.actual;
    EXPECT_EQ(block.GetSize(), 5);
  }
  // The same image in memory: nothing past its view is read.
  CKWMem image(40);
  const std::vector<unsigned char> bytes = File(40, 40);
  image.CopyFrom(bytes.data(), 40);
  CKWMem cut;
  // The 40th byte is still in the shared buffer, but the view ends at 39, and the view is what
  // counts.
  cut.Map(image, 0, 39);
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.LoadFromFileImage(cut); })));
  cut.Map(image, 0, 15);
  EXPECT_TRUE(IsInvalidRange(Raised([&] { block.LoadFromFileImage(cut); })));
  image.LoadFromFileImage(image); // onto itself
  ASSERT_EQ(image.GetSize(), 24);
  EXPECT_EQ(image.GetPtr()[0], 16);
}

} // namespace
} // namespace ynq
