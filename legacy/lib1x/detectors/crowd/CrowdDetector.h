#pragma once
// The crowd detector: a crowd is reported when, averaged over a time window, the moving regions
// larger than a primitive area cover more than a share of the watched areas. Gray frames of the
// configured size; the wrapper serialises the calls.
#include <cstdint>
#include <string>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/detectors/crowd/RegionFill.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"
#include "legacy/lib1x/image/KWImage1x.h"

class CrowdDetector {
public:
  enum TState : int32_t { kNotConfigured = 0, kWorking = 1, kReady = 2 };
  struct TDetectResult {
    int32_t detectPercent = 0;
    std::string description;
    int32_t event = 0;
  };
  struct TStepResult {
    int32_t event = 0;
    std::string description;
  };

  // Reads the keys (defaults for missing ones), builds the area mask for the frame's size and
  // takes the frame as the first motion reference. Returns 0 and leaves the state working. EFormat
  // (CrowdDetector 131) for a frame without pixels, the state then not configured.
  int32_t Configure(const NBase::CKWData& config, const NBase::CKWImage& frame, int64_t timeMs);
  // One frame of the configuring phase: ready once "configuring_time_window_ms_" of history passed
  // without a crowd. EException (CrowdDetector 181) when not configured; ERange (198) for a frame of
  // another size, which also drops the configuration.
  int32_t ConfigureStep(const NBase::CKWImage& frame, int64_t timeMs);
  // 1 for a crowd, else 0. EException (CrowdDetector 222) when not configured, EFormat (228) for a
  // frame of another size; the state is unchanged then.
  int32_t Detect(const NBase::CKWImage& frame, int64_t timeMs);
  void GetConfig(NBase::CKWData& out) const;

  int32_t State() const { return state_; }
  const TDetectResult& DetectResult() const { return result_; }
  const TStepResult& StepResult() const { return step_; }
  int32_t MaskPixels() const { return maskPixels_; }
  int32_t PrimitiveArea() const { return primitiveArea_; }
  int32_t Average() const { return average_.Average(); }
  const NBase::TCWorkImage<uint8_t>& MotionCopy() const { return motionCopy_; }

private:
  void Gray(const NBase::CKWImage& frame);
  NBase::TKWSampleArray MotionView();

  double minAreaPercent_ = 50.000000001;
  int32_t levelThreshold_ = 5;
  int32_t windowMs_ = 10000;
  double primitivePercent_ = 0.1;
  int32_t configuringMs_ = 3000;
  NBase::CKWData areas_;
  NBase::TCWorkImage<uint8_t> mask_;
  int32_t maskPixels_ = 0;
  int32_t detected_ = 0;
  NBase::TCWorkImage<uint8_t> motionCopy_;
  TDetectResult result_;
  int32_t configureResult_ = 0;
  TStepResult step_;
  NBase::TCWorkImage<uint8_t> bordered_; // (w + 8) x (h + 2), the view at (4, 1) inside a zero ring
  NBase::CGrayMotionDetector motion_;
  NBase::CTimeWeightedAverage average_;
  NBase::CRegionFill fill_;
  int32_t primitiveArea_ = 0;
  int32_t width_ = 0, height_ = 0;
  int32_t state_ = kNotConfigured;
  NBase::CKWImage gray_;
};
