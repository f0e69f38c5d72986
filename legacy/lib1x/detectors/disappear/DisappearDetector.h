#pragma once
// The disappear detector: an object that belonged to the watched scene is gone. Three edge images
// of the watched rectangle are compared: a baseline captured after a configuring phase (or restored
// from the configuration), a recent one of a slowly adapting blur background and a current one of
// a fast blur background. Strong baseline and recent edges that are weak in the current image have
// disappeared; a share above the threshold that lasts longer than the suppression time is reported.
#include <cstdint>
#include <string>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"
#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/geometry/Histogram.h"
#include "legacy/lib1x/image/KWImage1x.h"

class DisappearDetector {
public:
  enum TState : int32_t { kNotConfigured = 0, kConfiguring = 1, kWorking = 2 };
  static constexpr int32_t kConfiguringFrames = 30;
  static constexpr int32_t kMinRectPixels = 100;
  static constexpr int32_t kMinLevel = 10;

  struct TDetectResult {
    bool detected = false;    // "detect_"
    int32_t percent = 0;      // "detect_percent_"
    std::string reason;       // "reason_"
    NBase::CKWData areas;     // "Areas"
    void WriteTo(NBase::CKWData& out) const;
  };
  struct TStateResult {
    int32_t state = 0;        // "state_"
    std::string reason;       // "reason_"
    TDetectResult detect;     // "detect_result_"
    void WriteTo(NBase::CKWData& out) const;
  };

  DisappearDetector();
  // True when configuring began (state 1). Failures come back as state 0 with the reason
  // ("Insufficient mask", "Mask too small", "Wrong image sizes" for a baseline of another size
  // than the watched rectangle, empty for a frame or a baseline that cannot be read).
  bool Configure(TStateResult& result, const NBase::CKWData& config, const NBase::CKWImage& frame);
  // True when working (state 2) after this frame.
  bool ConfigureStep(TStateResult& result, const NBase::CKWImage& frame, int64_t timeMs);
  // The reported decision. EException "Detector is not configured" (DisappearDetector 711) in
  // state 0; EFormat (DisappearDetector 330) for a frame of another size than configured.
  bool Detect(TDetectResult& result, const NBase::CKWImage& frame, int64_t timeMs);
  void GetConfig(NBase::CKWData& out) const;

  bool IsWorking() const { return state_ == kWorking; }
  bool IsConfiguring() const { return state_ == kConfiguring; }
  int32_t State() const { return state_; }
  int32_t BaselineHighLevel() const { return baselineHigh_; }
  const NBase::CDiagnosticImages& Diagnostics() const { return diagnostics_; }

  // The edge comparison's decision on the counts (the percentage into `percent`).
  static bool Decide(int64_t j, int64_t i, int64_t k, int64_t l, int32_t threshold, int32_t& percent);

private:
  void Prepare(const NBase::CKWImage& frame, bool detecting);
  bool CompareEdges(TDetectResult& result);
  void CheckSize(const NBase::CKWImage& frame) const;

  NBase::CDiagnosticImages diagnostics_;
  int32_t edgeDiffThreshold_ = 20;
  int32_t sumThreshold_ = 30;
  int32_t currentBlur_ = 2048;
  int32_t recentBlur_ = 64;
  int32_t equalizePower_ = 80;
  NBase::TCWorkImage<uint8_t> nativeMask_;
  NBase::CKWData areas_;
  int32_t baselineHighRatio_ = 13, recentHighRatio_ = 13, currentHighRatio_ = 13;
  int32_t baselineLowRatio_ = 20, recentLowRatio_ = 20, currentLowRatio_ = 20;
  NBase::TCWorkImage<uint8_t> recentEdges_, baselineEdges_, currentEdges_;
  int32_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  NBase::TCWorkImage<uint8_t> croppedMask_;
  int32_t width_ = -1, height_ = -1;
  int32_t baselineHigh_ = 0;
  bool baselineNeeded_ = true;
  NBase::CBlurBackground current_, recent_;
  bool lastResult_ = false;
  std::string message_;
  int32_t configuringCount_ = 0;
  int32_t state_ = kNotConfigured;
  int64_t trackedFigureTimer_ = 15000;
  int64_t detectStart_ = -1;
  int64_t suppression_ = 5000;
  NBase::CKWImage gray_;
  NBase::TCWorkImage<uint8_t> crop_; // the watched rectangle of the frame, equalised
  NBase::CHistogram histogram_;
  NBase::CIntensityDiagram lut_;
};
