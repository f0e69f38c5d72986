/*
 * Checks the cache's pixels, its bookkeeping and its error paths. The pixel test compares reduced
 * pictures byte for byte with block means from a Python script. The other tests read entry states
 * and count the cache's log texts, which tells a computed version from one that was already there.
 * Noise fills the sources from fixed seeds, so a failure can be repeated.
 */
#include "legacy/lib1x/image/ImageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "legacy/lib1x/base/Library.h"

namespace NBase {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes GetRowSize bytes from the start of each row, so any padding between rows would stay out of
// the comparison.
Bytes Rows(const CKWImage& image) {
  const CKWImageImplBase& impl = *image.Impl();
  Bytes out;
  for (int y = 0; y < impl.GetDyInSamples(); ++y)
    out.insert(out.end(), impl.GetPtr(0, y), impl.GetPtr(0, y) + impl.GetRowSize());
  return out;
}

// The truncated block means of rows of four-byte samples, computed in Python.
Bytes PythonMeans(const std::string& op, int samplesWide, int rows, const Bytes& in) {
  // The process id keeps test processes that run side by side from sharing files.
  const std::string base = "/tmp/lib1x-scaledown-" + std::to_string(getpid());
  std::ofstream(base + ".in", std::ios::binary).write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  const std::string command = "python3 " KW_SOURCE_ROOT "/legacy/lib1x/image/convert_reference.py samples-" + op + " " +
                              std::to_string(samplesWide) + " " + std::to_string(rows) + " " + base + ".in " + base + ".out";
  // A failed script doesn't end the test here; the missing or short output then shows up as a
  // mismatch in the caller.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream result(base + ".out", std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(result)), {});
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  return out;
}

class Lib1xImageManager : public ::testing::Test {
protected:
  Lib1xImageManager() { InitLibrary(); } // the logger the cache reports through
  static void Noise(CKWImage& image, int format, int w, int h, unsigned seed) {
    image.CreateBySizeInPixels(format, w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < image.Impl()->GetDyInSamples(); ++y)
      for (int i = 0; i < image.Impl()->GetRowSize(); ++i)
        image.Impl()->GetPtr(0, y)[i] = static_cast<uint8_t>(rng());
  }
  // How often each text was logged since the last call.
  std::pair<int, int> Logged() {
    int conversions = 0, scaledowns = 0;
    const size_t n = GetLogger()->HistorySize();
    for (size_t i = seen_; i < n; ++i) {
      const std::string text = GetLogger()->HistoryText(i);
      conversions += text.find("Conversion!\n") != std::string::npos;
      scaledowns += text.find("Scaledown!\n") != std::string::npos;
    }
    seen_ = n;
    return {conversions, scaledowns};
  }
  // Initialized before the constructor body calls InitLibrary, so the logger can still be null at
  // this point.
  size_t seen_ = GetLogger() ? GetLogger()->HistorySize() : 0;
};

TEST_F(Lib1xImageManager, ReducedPicturesAreTheTruncatedBlockMeans) {
  CImageManager cache(pfYUYV);
  EXPECT_EQ(cache.GetImage(pfYUYV, 1, true), nullptr);
  for (int format : {pfYUYV, pfUYVY, pfRGB, pfYUV}) {
    SCOPED_TRACE(format);
    CKWImage source;
    // 144 pixels: the sixteen-byte halving leaves a remainder at some level of every format.
    Noise(source, format, 144, 96, static_cast<unsigned>(format));
    // One manager serves all four formats: SetImage switches the source format, whatever the
    // constructor was given.
    cache.SetImage(source);
    const int wide = source.Impl()->GetDxInSamples();
    EXPECT_EQ(cache.GetImage(format, 0, false)->Impl()->GetPtr(), source.Impl()->GetPtr()); // shared, not copied
    // The script's output is read as one stream: stepwise levels 1, 2 and 3, then direct levels 2
    // and 3. The lambda below takes the next bytes on each call, so the order of the requests must
    // match.
    const Bytes python = PythonMeans("walk", wide, 96, Rows(source));
    size_t at = 0;
    auto next = [&](const CKWImage& image) {
      const Bytes got = Rows(image);
      // Both ends are clamped to the output's size, so a short script result gives a mismatch and
      // not an iterator past the end.
      const Bytes want(python.begin() + static_cast<std::ptrdiff_t>(std::min(at, python.size())),
                       python.begin() + static_cast<std::ptrdiff_t>(std::min(at + got.size(), python.size())));
      at += got.size();
      return got == want;
    };
    for (int k = 1; k <= 3; ++k) {
      const CKWImage* step = cache.GetImage(format, k, true);
      ASSERT_EQ(step->Impl()->GetDxInPixels(), 144 >> k);
      ASSERT_EQ(step->Impl()->GetDyInPixels(), 96 >> k);
      EXPECT_TRUE(next(*step)) << "stepwise " << k;
    }
    // A second manager is needed: in the first one levels 2 and 3 are already valid from the
    // stepwise walk and would be returned as they are.
    CImageManager direct(format);
    direct.SetImage(source);
    for (int k = 2; k <= 3; ++k)
      EXPECT_TRUE(next(*direct.GetImage(format, k, false))) << "direct " << k;
    EXPECT_EQ(at, python.size());
  }
}

TEST_F(Lib1xImageManager, EachVersionIsMadeOncePerSourcePicture) {
  CImageManager cache(pfYUV);
  CKWImage source;
  Noise(source, pfYUV, 640, 480, 1);
  cache.SetImage(source);
  // Moves the log cursor past everything so far, so the counts below belong to the requests alone.
  Logged();
  CKWImage* small = cache.GetImage(pfYUV, 2, false);
  EXPECT_EQ(small->Impl()->GetDxInPixels(), 160);
  EXPECT_EQ(small->Impl()->GetDyInPixels(), 120);
  EXPECT_EQ(Logged(), std::make_pair(0, 1));
  EXPECT_EQ(cache.GetImage(pfYUV, 2, false), small);
  EXPECT_EQ(Logged(), std::make_pair(0, 0));

  CKWImage* gray3 = cache.GetImage(pfGray, 3, true);
  EXPECT_EQ(Logged(), std::make_pair(1, 3)); // converted once, levels 1, 2 and 3 in turn
  EXPECT_TRUE(cache.IsValid(pfGray, 1) && cache.IsValid(pfGray, 2) && cache.IsValid(pfGray, 3));
  EXPECT_EQ(gray3->Impl()->GetDxInPixels(), 80);
  cache.GetImage(pfGray, 2, true);
  EXPECT_EQ(Logged(), std::make_pair(0, 0));

  // Beyond 16 the gray kernel does nothing: sized, not filled, invalid; stepwise fills every level.
  CKWImage* gray5 = cache.GetImage(pfGray, 5, false);
  EXPECT_EQ(gray5->Impl()->GetDxInPixels(), 20);
  EXPECT_EQ(gray5->Impl()->GetDyInPixels(), 15);
  EXPECT_FALSE(cache.IsValid(pfGray, 5));
  // The text is logged before the format is looked at, so the unfilled level still counts as one
  // scaledown.
  EXPECT_EQ(Logged(), std::make_pair(0, 1));
  // The new picture invalidates gray levels 0 to 3. Without it the walk would skip them and log no
  // conversion and two steps.
  cache.SetImage(source);
  cache.GetImage(pfGray, 5, true);
  EXPECT_TRUE(cache.IsValid(pfGray, 5));
  EXPECT_EQ(Logged(), std::make_pair(1, 5));
}

TEST_F(Lib1xImageManager, UnusedVersionsAreFreedAfterTenPicturesAndForgottenAfterTwenty) {
  CImageManager cache(pfYUV);
  CKWImage source;
  Noise(source, pfYUV, 64, 48, 2);
  cache.SetImage(source);
  // This request makes two entries, RGB level 0 by conversion and level 1 by reduction, both with
  // age 0. Each SetImage below adds 1: at 10 the pixels go, at 20 the entries are still there, at
  // 21 they are erased.
  ASSERT_NE(cache.GetImage(pfRGB, 1, false), nullptr);
  for (int picture = 1; picture <= 21; ++picture) {
    cache.SetImage(source);
    ASSERT_EQ(cache.HasEntry(pfRGB, 1), picture <= 20) << picture;
    if (picture <= 20) {
      EXPECT_EQ(cache.GetAge(pfRGB, 1), picture);
      EXPECT_EQ(cache.HasPixels(pfRGB, 1), picture < 10) << picture;
      EXPECT_EQ(cache.HasPixels(pfRGB, 0), picture < 10) << picture;
    }
    // The source's own entry is renewed with each picture, so it doesn't age like the others.
    if (picture == 9) {
      EXPECT_TRUE(cache.IsValid(pfYUV, 0));
    }
  }
  // A version asked for again is made again.
  EXPECT_EQ(cache.GetImage(pfRGB, 1, false)->Impl()->GetDxInPixels(), 32);
}

TEST_F(Lib1xImageManager, RefusalsLeaveTheCacheUsable) {
  CImageManager cache(pfYUV);
  CKWImage empty;
  // The image is checked before anything changes, so there is still no source and GetImage returns
  // null.
  EXPECT_THROW(cache.SetImage(empty), ENullPtr);
  EXPECT_EQ(cache.GetImage(pfYUV, 0, false), nullptr);
  CKWImage source;
  Noise(source, pfYUV, 64, 64, 3);
  cache.SetImage(source);
  try {
    cache.GetImage(pfYUV420Block, 1, false); // converted, but the block type has no reduction
    ADD_FAILURE() << "the block type has no reduction";
  } catch (const EException& e) {
    EXPECT_EQ(e.GetMessage(), "Not implemented!");
  }
  // The conversion had finished before the reduction threw, so level 0 stays usable; level 1 has
  // an entry that was not marked valid.
  EXPECT_TRUE(cache.IsValid(pfYUV420Block, 0));
  EXPECT_FALSE(cache.IsValid(pfYUV420Block, 1));
  EXPECT_THROW(cache.GetImage(9, 1, false), EException);
  EXPECT_THROW(cache.GetImage(pfYUV, 31, true), ERange);
  CKWImage odd;
  Noise(odd, pfYUYV, 68, 48, 4);
  cache.SetImage(odd);
  EXPECT_THROW(cache.GetImage(pfYUYV, 2, false), ERange); // 17 pixels: no whole number of samples
  EXPECT_FALSE(cache.IsValid(pfYUYV, 2));
  // 68 >> 1 is 34, a whole number of two-pixel samples, so the refusal of level 2 left the
  // full-size picture usable.
  EXPECT_EQ(cache.GetImage(pfYUYV, 1, false)->Impl()->GetDxInPixels(), 34);
  EXPECT_EQ(cache.GetImage(pfYUV, 2, false)->Impl()->GetDxInPixels(), 17);
}

} // namespace
} // namespace NBase
