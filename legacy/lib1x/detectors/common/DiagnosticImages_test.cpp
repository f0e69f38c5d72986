// Diagnostic copies: kept only with the flag, deep, skipping empty images; the value lists.
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"

namespace {

using namespace NBase;

TEST(Lib1xDiagnosticImages, CopiesOnlyWithTheFlagAndDeeply) {
  CDiagnosticImages diag;
  TCWorkImage<uint8_t> bytes;
  bytes.Resize(5, 3);
  // The last column of the last row, so a copy that stops short or mixes up strides loses the
  // value.
  bytes.At(4, 2) = 77;
  TCWorkImage<TTYUV> yuv;
  yuv.Resize(3, 2);
  yuv.At(2, 1) = {1, 2, 3, 4};
  // Both calls come before the flag is set, and the name "off" must not turn up in the list
  // checked further down.
  diag.AddByteImage(bytes, "off");
  diag.AddValues("off");
  EXPECT_TRUE(diag.Images().empty());
  EXPECT_EQ(diag.LastValues(), nullptr);

  diag.enabled = true;
  EXPECT_THROW(diag.LastValues(), ERange);
  diag.AddByteImage(bytes, "mask");
  diag.AddYUVImage(yuv, "frame");
  diag.AddGrayImage(bytes.View(), "gray");
  // Neither this empty array nor the unassigned image below may leave a name behind, or the names
  // would shift against the images.
  diag.AddGrayImage(TKWSampleArray{}, "empty");
  CKWImage none;
  diag.AddImage(none, "none");
  // The source is an image the collection itself holds. It sits behind a pointer, so growing the
  // vector does not move it.
  diag.AddImage(*diag.Images()[1], "again");
  bytes.At(4, 2) = 0; // the copies do not follow
  ASSERT_EQ(diag.ImageNames(), (std::vector<std::string>{"mask", "frame", "gray", "again"}));
  EXPECT_EQ(diag.Images()[0]->Impl()->GetPixelFormat(), pfBool8);
  EXPECT_EQ(*diag.Images()[0]->GetPtrAs(4, 2), 77);
  EXPECT_EQ(diag.Images()[2]->Impl()->GetPixelFormat(), pfGray);
  EXPECT_EQ(diag.Images()[3]->Impl()->GetPixelFormat(), pfYUV);
  // Compares all four bytes of the sample, and does so on a copy of a copy.
  EXPECT_EQ(std::memcmp(diag.Images()[3]->GetPtrAs(2, 1), "\1\2\3\4", 4), 0);

  diag.AddValues("line_a( 0 )_orig");
  diag.LastValues()->push_back(5);
  diag.enabled = false;
  EXPECT_EQ(diag.LastValues(), nullptr); // lists exist, the flag is off
  diag.enabled = true;
  // The list survived the flag going off and on again, with its contents.
  EXPECT_EQ(*diag.LastValues(), std::vector<int32_t>{5});
  diag.ClearImages();
  diag.ClearValues();
  EXPECT_TRUE(diag.Images().empty() && diag.ImageNames().empty() && diag.Values().empty());

  CKWData config;
  diag.WriteDiagFlag(config);
  EXPECT_TRUE(config.ReadBoolean("is_diag_", false));
  EXPECT_EQ(GetSampleRect(bytes.View()).x1, 5);
}

} // namespace
