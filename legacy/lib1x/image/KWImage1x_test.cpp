// Images, views, copies and the serial form at the layer itself.
#include "legacy/lib1x/image/KWImage1x.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <unistd.h>
#include <fstream>
#include <thread>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"

namespace {

// Byte i of row y becomes (i * 7 + y) modulo 256, so byte 3 of row 5 is 26. Neighbouring bytes
// differ by 7 and neighbouring rows by 1, which makes a comparison fail when an address is off by
// a column or a row. Rows are addressed through GetPtr, so the pattern does not depend on the
// stride.
void Gradient(NBase::CKWImage& image) {
  auto& impl = *image.Impl();
  for (int y = 0; y < impl.GetDyInSamples(); ++y)
    for (int i = 0; i < impl.GetRowSize(); ++i)
      impl.GetPtr(0, y)[i] = static_cast<uint8_t>(i * 7 + y);
}

TEST(Lib1xImage, WindowsShareTheBufferAndStayInsideIt) {
  NBase::CKWImage image;
  image.CreateBySizeInSamples(NBase::pfGray, 32, 16);
  Gradient(image);
  std::unique_ptr<NBase::CKWImageImplBase> window(image.Impl()->CreateMap(4, 2, 8, 6));
  // The window keeps the parent's stride of 32 instead of its own width of 8, and it holds a
  // second reference to the buffer.
  EXPECT_EQ(window->GetPtr(), image.GetPtrAs(4, 2));
  EXPECT_EQ(window->GetScanlineSize(), 32);
  EXPECT_EQ(image.GetRefCount(), 2);
  // The move is relative: x goes from 4 to 24 and y from 2 to 10, so the window ends at 24 + 8 =
  // 32 and 10 + 6 = 16, the image's exact size.
  window->RelocMap(20, 8); // to the far corner exactly
  EXPECT_EQ(window->GetPtr(), image.GetPtrAs(24, 10));
  // One more column would end at 33, and 25 to the left would start at -1. A refused move must
  // leave the window where it was, which the pointer check after both throws confirms.
  EXPECT_THROW(window->RelocMapX(1), NBase::ERange);
  EXPECT_THROW(window->RelocMap(-25, 0), NBase::ERange);
  EXPECT_EQ(window->GetPtr(), image.GetPtrAs(24, 10));
  // 30 + 3 exceeds the width of 32. The delete is there to free the map if the call should return
  // instead of throwing.
  EXPECT_THROW(delete image.Impl()->CreateMap(30, 0, 3, 1), NBase::ERange);

  // A saved window comes back packed, with a stride equal to its width.
  NBase::CKWImage view;
  view.SetImpl(image.Impl()->CreateMap(3, 5, 10, 4));
  NBase::CKWMem memory;
  view.SaveToKWMem(memory);
  // 32 bytes of header, then 10 x 4 one-byte samples.
  ASSERT_EQ(memory.Size(), 32 + 40);
  NBase::CKWImage back;
  back.LoadFromKWMem(memory);
  EXPECT_EQ(back.Impl()->GetScanlineSize(), 10);
  // Compared row by row because the strides differ: 10 in the loaded image, 32 in the source.
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(std::memcmp(back.GetPtrAs(0, y), image.GetPtrAs(3, 5 + y), 10), 0);
  EXPECT_EQ(back.GetRefCount(), 1);
}

TEST(Lib1xImage, CopiesAreDeepAndMapsShare) {
  NBase::CKWImage source;
  source.CreateBySizeInPixels(NBase::pfYUYV, 32, 16);
  Gradient(source);
  NBase::CKWImage copy;
  NBase::CKWImage::Copy(copy, source);
  EXPECT_NE(copy.GetPtrAs(0, 0), source.GetPtrAs(0, 0));
  // 32 pixels are 16 YUYV samples of 4 bytes, so 16 rows take 1024 bytes.
  EXPECT_EQ(std::memcmp(copy.GetPtrAs(0, 0), source.GetPtrAs(0, 0), 32 * 16 * 2), 0);

  NBase::CKWImage mapped;
  // An equal format shares the source's memory; the different format below needs a conversion and
  // so gets other bytes.
  mapped.ConvertOrMap(NBase::pfYUYV, source);
  EXPECT_EQ(mapped.GetPtrAs(0, 0), source.GetPtrAs(0, 0));
  mapped.ConvertOrMap(NBase::pfUYVY, source);
  EXPECT_EQ(mapped.Impl()->GetPixelFormat(), NBase::pfUYVY);
  // YUYV stores the first luma at byte 0, UYVY at byte 1.
  EXPECT_EQ(mapped.GetPtrAs(0, 0)[1], source.GetPtrAs(0, 0)[0]);
  NBase::CKWImage::ConvertOrCopy(copy, NBase::pfGray, source);
  EXPECT_EQ(copy.Impl()->GetDxInPixels(), 32);
  // Gray pixel 1 is the second luma of the first YUYV sample, which lies at byte 2.
  EXPECT_EQ(copy.GetPtrAs(1, 0)[0], source.GetPtrAs(0, 0)[2]);

  NBase::CKWImage empty;
  EXPECT_THROW(mapped.ConvertOrMap(NBase::pfGray, empty), NBase::ENullPtr);
  EXPECT_THROW(mapped.ConvertOrMap(-1, source), NBase::EFormat);
  EXPECT_THROW(NBase::CKWImage::ConvertOrCopy(copy, NBase::pfGray, empty), NBase::ENullPtr);
  // Copying an unassigned image does not throw, unlike the conversions above; it leaves the
  // destination unassigned too.
  NBase::CKWImage::Copy(copy, empty);
  EXPECT_FALSE(copy.IsAssigned());

  // Caller memory seen as YUYV: no copy, no buffer to count.
  std::vector<uint8_t> memory(8 * 4 * 4);
  // The last argument is the stride in samples: 8 x 4 bytes put row 1 at byte 32.
  std::unique_ptr<NBase::CKWImageImplBase> yuyv(NBase::CreateYUYVView(memory.data(), 6, 4, 8));
  EXPECT_EQ(yuyv->GetPtr(0, 1), memory.data() + 32);
  EXPECT_THROW((void)yuyv->GetRefCount(), NBase::ENullPtr);
  EXPECT_THROW(delete yuyv->CreateReference(), NBase::ENullPtr);
}

TEST(Lib1xImage, SharedBuffersCountAcrossThreads) {
  NBase::CKWImage image;
  image.CreateBySizeInSamples(NBase::pfRGB, 16, 16);
  std::vector<std::thread> threads;
  // Four threads make and drop 2000 references each on one buffer. A lost update of the count
  // would leave it different from 1 or free the buffer too early.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i)
        delete image.Impl()->CreateReference();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(image.GetRefCount(), 1);
}

TEST(Lib1xImage, SerialFormReadsBackInPythonAndIntoTrees) {
  NBase::CKWImage image;
  image.CreateBySizeInPixels(NBase::pfYUYV, 640, 480);
  Gradient(image);
  NBase::CKWMem memory;
  image.SaveToKWMem(memory);
  // 640 x 480 pixels at 2 bytes each are 614400 bytes, plus the 32 of the header.
  ASSERT_EQ(memory.Size(), 614432);
  const std::string saved = ::testing::TempDir() + "lib1x-serial-" + std::to_string(::getpid());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(saved, std::ios::binary).write(reinterpret_cast<const char*>(memory.GetPtr(0)), memory.Size());
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib1x/image/convert_reference.py serial 0 0 " +
                              saved + " " + saved + ".out";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(saved + ".out", std::ios::binary);
  std::vector<uint8_t> read((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(read.size(), 12u + 614400u);
  // The script's output starts with three ints: format 4 (pfYUYV), the width in samples (640 / 2 =
  // 320) and the height.
  int words[3];
  std::memcpy(words, read.data(), 12);
  EXPECT_EQ(words[0], 4);
  EXPECT_EQ(words[1], 320);
  EXPECT_EQ(words[2], 480);
  EXPECT_EQ(std::memcmp(read.data() + 12, image.GetPtrAs(0, 0), 614400), 0);
  std::remove(saved.c_str());
  std::remove((saved + ".out").c_str());

  NBase::CreateEmptyKWData();
  NBase::CKWData tree;
  image.SaveToKWDataItem(tree, "Image");
  // An unassigned image still adds an item of type 'X', with no bytes, so the tree counts two.
  NBase::CKWImage().SaveToKWDataItem(tree, "Mask");
  ASSERT_EQ(tree.GetCount(), 2);
  EXPECT_EQ(tree.GetType(0), 'X');
  EXPECT_EQ(tree.GetType(1), 'X');
  EXPECT_EQ(tree.GetRawDataAt(0).size, 614432);
  EXPECT_EQ(std::memcmp(tree.GetRawDataAt(0).data, memory.GetPtr(0), 614432), 0);
  EXPECT_EQ(tree.GetRawDataAt(1).size, 0);
}

} // namespace
