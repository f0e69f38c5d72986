#pragma once
// The turn detector: the installer draws a few straight reference lines on strong straight edges
// of the scene. On every frame each line is searched across for its strongest rising and falling
// edge at every sample point; a line still matches when those positions form a steady profile
// along it. Too few matching lines mean the camera was turned or moved. All in integer fixed
// point; the equalisation works on a private copy, so detectors sharing the frame see it unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"
#include "legacy/lib1x/image/KWImage1x.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace NBase {

// A reference line in pixels of one frame width: 16.16 start, 16.16 step per sample, the sample
// count (the end point is not sampled) and the normal (step y, -step x).
struct TSampledLine {
  int32_t startX = 0, startY = 0;
  int32_t stepX = 0, stepY = 0;
  int32_t count = 0;
  int32_t normalX = 0, normalY = 0;
};

} // namespace NBase

class TurnDetector {
public:
  static constexpr int kEqualizeStrength = 80;

  struct TDetectResult {
    bool turned = false;                     // "detect_"
    int32_t matchedEdges = 0;                // "matched_edges_"
    std::vector<bool> good;                  // "is_good_"
    std::vector<NBase::TVirtualLine> lines;  // "lines_"
    void WriteTo(NBase::CKWData& out) const;
  };
  struct TConfigureResult {
    bool configured = false;                 // "configured_"
    bool tested = false;                     // "detect_tested_"
    TDetectResult detect;                    // "detect_result_"
    std::vector<bool> good;                  // "is_good_"
    std::vector<NBase::TVirtualLine> lines;  // "lines_"
    void WriteTo(NBase::CKWData& out) const;
  };

  TurnDetector();
  // Configured only with lines that all pass the geometric test and all match on this frame.
  // ENullPtr for a frame without implementation, ERange for a width below 1.
  void Configure(TConfigureResult& result, const NBase::CKWData& config, const NBase::CKWImage& frame);
  // True when too few lines match; false without a configuration.
  bool Detect(TDetectResult& result, const NBase::CKWImage& frame, int64_t timeMs);
  void GetConfig(NBase::CKWData& out) const;
  void ReadConfig(const NBase::CKWData& config);

  bool IsConfigured() const { return configured_; }
  int32_t SearchRange() const { return range_; }
  int32_t HipassLimit() const { return hipass_; }
  const std::vector<NBase::TSampledLine>& SampledLines() const { return sampled_; }
  const NBase::CDiagnosticImages& Diagnostics() const { return diagnostics_; }

  // The steps below are public for their tests.
  static NBase::TSampledLine SampleLine(const NBase::TVirtualLine& line, int32_t width);
  void UpdateSampledLines(const NBase::CKWImage& frame);
  // Positions (-R .. R, or 2R when none) of the strongest rising and falling edge across the line
  // at the 16.16 point p, on the smoothed image.
  void FindEdgesAcross(int64_t px, int64_t py, const NBase::TSampledLine& line, const NBase::TKWSampleArray& smooth,
                       int64_t h, int32_t& rising, int32_t& falling) const;
  // Invalid runs (>= R) filled by interpolation between their valid neighbours.
  void CleanProfile(const std::vector<int32_t>& p, int32_t* q) const;
  bool MatchProfile(const std::vector<int32_t>& p, const std::string& name);
  // The direction test's bound for a line: ((direction >> 8)^2 (ax^2 + ay^2) + 32768) >> 16.
  int64_t DirectionBound(const NBase::TSampledLine& line) const;

private:
  NBase::CDiagnosticImages diagnostics_;
  std::vector<NBase::TVirtualLine> lines_;
  int32_t minMatchRatio_ = -1;
  int32_t virtualRange_ = -1;
  int32_t direction_ = -1;
  int32_t magnitude_ = -1;
  int32_t minLineRatio_ = -1;
  int32_t virtualHipass_ = -1;
  std::vector<NBase::TSampledLine> sampled_;
  int32_t range_ = -1, hipass_ = -1, lastWidth_ = -1;
  bool configured_ = false;
  NBase::CBlurBackground blur_;
  NBase::CKWImage yuv_;
  std::vector<int32_t> rising_, falling_, work_;
};
