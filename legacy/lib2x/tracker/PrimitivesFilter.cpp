/*
 * Merges the configured settings over the defaults, then tests the box of each input polygon and
 * copies the survivors, or their convex hulls, to output_. Configure has to come before Run: until
 * then max_width_ is 0, so a box with enough pixels counts as too wide. Run rebuilds output_ and
 * the three maps from scratch, thins the output and numbers what is left. source_of_ points into
 * the caller's list, which must therefore outlive the use of the results.
 */
#include "legacy/lib2x/tracker/PrimitivesFilter.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "legacy/lib2x/base/Clock.h"
#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/calib/Calibrator.h"
#include "legacy/lib2x/osd/Osd.h"

namespace ynq {
namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The sides are widened before the product, so a box of 65536 x 65536 does not wrap.
int64_t BoxArea(const CPolygon& p) { return int64_t(p.right - p.left) * int64_t(p.bottom - p.top); }

} // namespace

void SetPrimitiveFilterDefaults(CRefData& tree) {
  tree->SetBool(Token("UseConvexHulls"), true);
  tree->SetDouble(Token("MinWidthOfPrimitiveMeter"), 0.5);
  tree->SetInt(Token("MinNumberOfPixelsInPrimitiveBoundingBox"), 4);
  tree->SetDouble(Token("MinWidthOfPrimitivePercent"), 0.0);
  tree->SetDouble(Token("MaxWidthOfPrimitivePercent"), 100.0);
}

void CPrimitivesFilter::Configure(const CCalibrator2D* calibrator, const CRefData& configuration, int32_t frameWidth) {
  CRefData tree;
  SetPrimitiveFilterDefaults(tree);
  if (configuration)
    for (int i = 0; i < configuration->Count(); ++i) {
      // A configured item replaces the default of the same key. The old one is removed first,
      // because appending alone would leave two items under one key; a key given twice thus ends
      // with its last value.
      CRefDataItem copy = configuration->At(i);
      const int key = copy.key;
      for (int j = 0; j < tree->Count(); ++j)
        if (tree->At(j).key == key) {
          tree->RemoveAt(j);
          break;
        }
      tree->AppendItem(copy);
    }
  use_convex_hulls_ = tree->GetBool(Token("UseConvexHulls"), true);
  float metres = 0.5f, minPercent = 0, maxPercent = 100;
  tree->GetFloat(Token("MinWidthOfPrimitiveMeter"), metres, 0.5f);
  tree->GetFloat(Token("MinWidthOfPrimitivePercent"), minPercent, 0.f);
  tree->GetFloat(Token("MaxWidthOfPrimitivePercent"), maxPercent, 100.f);
  // Kept squared because Run compares it with a squared distance: 0.5 m becomes 0.25.
  min_ground_width_sq_ = metres * metres;
  min_box_pixels_ = tree->GetInt(Token("MinNumberOfPixelsInPrimitiveBoundingBox"), 4);
  // Percent of the frame width, rounded to the nearest pixel: 1 % of 640 is 6.4 and gives 6, 5 %
  // gives 32.
  min_width_ = static_cast<int32_t>(double(frameWidth) * minPercent / 100 + 0.5);
  max_width_ = static_cast<int32_t>(double(frameWidth) * maxPercent / 100 + 0.5);
  calibrator_ = calibrator;
  frame_width_ = frameWidth;
}

void CPrimitivesFilter::Run(const CPolygonList& input) {
  output_.clear();
  source_of_.clear();
  index_of_.clear();
  verdict_.clear();
  const uint64_t start = ReadTimeStampCounter();
  uint64_t distanceTicks = 0, hullTicks = 0, geometryTicks = 0, limitTicks = 0;
  std::vector<int> work;
  for (const CPolygon& p : input) {
    // 64-bit sides keep the differences and their product from overflowing.
    const int64_t w = int64_t(p.right) - p.left, h = int64_t(p.bottom) - p.top;
    int verdict = kKept;
    // The first test that fails gives the verdict, so a 3 x 1 box is reported as too few pixels
    // even if it is also too narrow.
    if (w * h < min_box_pixels_) {
      verdict = kTooFewPixels;
    } else if (std::max(w, h) > max_width_) {
      // The longer side is compared, so height counts too: a 20 x 60 box fails a limit of 32.
      verdict = kTooWide;
    } else if (std::min(w, h) < min_width_) {
      verdict = kTooNarrow;
    } else if (calibrator_ != nullptr) {
      const uint64_t t = ReadTimeStampCounter();
      float distance = 0;
      // Measures the box's bottom edge on the ground. When the calibrator has no answer the
      // primitive is kept.
      if (calibrator_->GetPixelDistance2(distance, frame_width_, {p.left, p.bottom}, {p.right, p.bottom}) &&
          min_ground_width_sq_ > distance)
        verdict = kGroundNarrow;
      distanceTicks += ReadTimeStampCounter() - t;
    }
    // Stored before the skip, so dropped primitives get an entry as well.
    verdict_[p.serial] = verdict;
    if (verdict != kKept)
      continue;
    if (use_convex_hulls_) {
      // The hull is built directly in the list and carries its own serial, which is why source_of_
      // is keyed by the output polygon.
      output_.emplace_back();
      CPolygon& hull = output_.back();
      uint64_t t = ReadTimeStampCounter();
      p.ConvexHull(hull, work);
      hullTicks = ReadTimeStampCounter() - t;
      t = ReadTimeStampCounter();
      hull.UpdateGeometry();
      geometryTicks = ReadTimeStampCounter() - t;
      t = ReadTimeStampCounter();
      hull.LimitPoints();
      limitTicks = ReadTimeStampCounter() - t;
    } else {
      output_.push_back(p);
    }
    source_of_[output_.back().serial] = &p;
  }
  const uint64_t smalls = ReadTimeStampCounter();
  int deleted = 0, threshold = 10, lastApplied = 0;
  // The area limit doubles with each pass until 50 polygons remain. With 12 boxes of 16 pixels and
  // 48 of 64, the pass at 10 removes none and the pass at 20 removes ten of the small ones. Within
  // a pass the list order decides, not the size.
  while (output_.size() > size_t(kMaxPrimitives)) {
    lastApplied = threshold;
    for (auto it = output_.begin(); it != output_.end() && output_.size() > size_t(kMaxPrimitives);) {
      if (BoxArea(*it) <= threshold) {
        // With hulls on, this serial is the hull's; the source primitive keeps kKept under its
        // own.
        verdict_[it->serial] = kThinnedOut;
        source_of_.erase(it->serial);
        it = output_.erase(it);
        ++deleted;
      } else {
        ++it;
      }
    }
    threshold *= 2;
  }
  const uint64_t smallsTicks = ReadTimeStampCounter() - smalls;
  // Positions in the output as it finally is.
  int index = 0;
  // Numbered only now, since each erasure above would have shifted the positions.
  for (const CPolygon& p : output_)
    index_of_[p.serial] = index++;

  COsdTree* tree = LibraryOsdTree();
  if (tree == nullptr || !tree->IsEnabled())
    return;
  CAutoLock lock(&tree->Mutex());
  COsdNode* node = tree->GetNode("PrmsFilter");
  char line[256];
  std::snprintf(line, sizeof line, "%3.3fM %d input polygons  ==> %d polygons\n", MegaTicksSince(start),
                static_cast<int>(input.size()), static_cast<int>(output_.size()));
  tree->SetNodeText(node, line);
  // Shows twice the last limit applied: passes at 10 and 20 print 40. Without deletions it prints
  // 0.
  std::snprintf(line, sizeof line, "Performance delete: %d (min_area = %d)\n", deleted, deleted > 0 ? 2 * lastApplied : 0);
  tree->AddNodeText(node, line);
  for (auto [name, ticks] : {std::pair{"distance", distanceTicks}, {"convex hull", hullTicks},
                             {"calc_all", geometryTicks}, {"simpl", limitTicks}}) {
    std::snprintf(line, sizeof line, "%s %3.3f M\n", name, double(ticks) / 1000000.0);
    tree->AddNodeText(node, line);
  }
  std::snprintf(line, sizeof line, "Delete smalls: %3.3f M\n", double(smallsTicks) / 1000000.0);
  tree->AddNodeText(node, line);
}

} // namespace ynq
