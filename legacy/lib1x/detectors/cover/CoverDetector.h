#pragma once
// The cover detector: a covered, defocused or blinded camera loses its edges. Each frame is
// equalised, smoothed over time in a blur background, and the share of strong-edge pixels of the
// smoothed image is compared with a minimum. The equalisation works on the detector's own copy of
// the frame, so detectors sharing the frame see it unchanged.
#include <cstdint>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/BlurBackground.h"
#include "legacy/lib1x/detectors/common/DiagnosticImages.h"
#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/image/KWImage1x.h"

class CoverDetector {
public:
  static constexpr int kEqualizeStrength = 80;

  struct TDetectResult {
    bool detected = false;      // "detect_"
    int32_t matchedEdges = 0;   // "matched_edges_"
  };
  struct TConfigureResult {
    bool configured = false;    // "configured_"
    bool tested = false;        // "detect_tested_"
    TDetectResult detect;       // "detect_result_"
  };

  CoverDetector();
  // Reads the keys and tests the frame: configured only when it is not covered.
  void Configure(TConfigureResult& result, const NBase::CKWData& config, const NBase::CKWImage& frame);
  // True when covered; false without a configuration. ENullPtr for a frame without implementation.
  bool Detect(TDetectResult& result, const NBase::CKWImage& frame);
  void GetConfig(NBase::CKWData& out) const;
  bool IsConfigured() const { return configured_; }
  const NBase::CDiagnosticImages& Diagnostics() const { return diagnostics_; }

private:
  NBase::CDiagnosticImages diagnostics_;
  int32_t edgeThreshold_ = -1;
  int32_t edgeShare_ = -1;
  int32_t lastWidth_ = -1;
  bool configured_ = false;
  NBase::CBlurBackground blur_;
  NBase::CKWImage yuv_;
  NBase::TCWorkImage<NBase::TEdgeSample> edges_;
};
