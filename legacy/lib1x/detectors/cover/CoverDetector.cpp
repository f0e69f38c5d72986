/*
 * Judges whether the camera is covered by counting strong edges in a smoothed image. Detect runs
 * smoothing, edge image, count and comparison in that order, and Configure puts its own frame
 * through the same path. The blur state, YUV copy and edge image are members reused from call to
 * call.
 */
#include "legacy/lib1x/detectors/cover/CoverDetector.h"

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/ImageSteps.h"

using namespace NBase;

CoverDetector::CoverDetector() = default;

void CoverDetector::Configure(TConfigureResult& result, const CKWData& config, const CKWImage& frame) {
  diagnostics_.enabled = config.ReadBoolean("is_diag_", false);
  edgeThreshold_ = config.ReadInteger("edge_treshold_", 20);
  edgeShare_ = config.ReadInteger("edge_above_treshold_d4_", 76);
  result = {};
  // Detect returns at once while this is false, so it is raised for the trial run and then
  // overwritten with that run's outcome.
  configured_ = true;
  lastWidth_ = -1;
  blur_.Allocate(0, 0);
  configured_ = !Detect(result.detect, frame);
  result.tested = true;
  result.configured = configured_;
}

bool CoverDetector::Detect(TDetectResult& result, const CKWImage& frame) {
  result.detected = false;
  if (!configured_)
    return false;
  lastWidth_ = frame.Checked().GetDxInPixels();
  const TKWSampleArray smooth = SmoothedEqualizedLuma(frame, yuv_, kEqualizeStrength, blur_, diagnostics_);
  GrayEdgeImage(smooth, edges_);
  if (diagnostics_.enabled) {
    auto copy = MakeImageCopy(pfYUV, edges_.View());
    if (copy)
      diagnostics_.AddImage(*copy, "edged");
  }
  const int w = smooth.dx, h = smooth.dy;
  int32_t count = 0;
  for (int y = 1; y <= h - 2; ++y) {
    const TEdgeSample* row = edges_.Row(y);
    for (int x = 1; x <= w - 2; ++x)
      count += row[x].magnitude > edgeThreshold_;
  }
  if (diagnostics_.enabled) {
    TCWorkImage<TTYUV> shown;
    shown.Resize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool counted = x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2 && edges_.At(x, y).magnitude > edgeThreshold_;
        shown.At(x, y) = TTYUV{static_cast<uint8_t>(counted ? 255 : 0), 128, 128, 0};
      }
    diagnostics_.AddYUVImage(shown, "detect image");
  }
  // The share is in hundredths of a percent of the inner pixels: 352x288 has 350 * 286 = 100100,
  // and 76 / 10000 of that is 760.76, so 760 edges mean covered and 761 do not. A share of 0 never
  // reports covered.
  const bool covered = static_cast<double>(w - 2) * (h - 2) * edgeShare_ / 10000 > count;
  result.detected = covered;
  result.matchedEdges = count;
  return covered;
}

void CoverDetector::GetConfig(CKWData& out) const {
  diagnostics_.WriteDiagFlag(out);
  out.AddInteger("edge_treshold_", edgeThreshold_);
  out.AddInteger("edge_above_treshold_d4_", edgeShare_);
}
