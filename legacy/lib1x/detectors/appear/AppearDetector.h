#pragma once
// The appear detector: objects that appear in the watched area and stay. A slowly adapting colour
// background of the area's bounding rectangle is kept; its edge image is taken at long intervals,
// and places where the newest edges differ from those four intervals older are grouped into blobs.
// Sizeable blobs are reported in virtual coordinates; one above the minimum area is the alarm.
// Frames are four-byte YUV; the wrapper serialises the calls.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/appear/BlobList.h"
#include "legacy/lib1x/detectors/background/Background.h"
#include "legacy/lib1x/detectors/common/AreaMask.h"
#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/detectors/motion/GrayMotionDetector.h"
#include "legacy/lib1x/image/KWImage1x.h"

class AppearDetector {
public:
  enum TState : int32_t { kNotConfigured = 0, kLearning = 1, kWorking = 2 };
  static constexpr int64_t kBackgroundInterval = 1000;
  static constexpr int64_t kEdgeInterval = 10000;
  static constexpr int kEdgeImages = 4;
  // Milliseconds of the clock that times the blobs (a steady clock unless a test sets another).
  using TClock = std::function<int64_t()>;

  AppearDetector();
  ~AppearDetector();
  // Configures in state 0 or 2, learns in state 1. False when the configuration cannot be used (no
  // watched pixel inside the frame, a frame without implementation); the state is 0 then.
  // ERange for a learning frame of another size than configured.
  bool ConfigureStep(const NBase::CKWData& config, const NBase::CKWImage& frame, int64_t timeMs);
  // True when a blob above the minimum area is there; false, the result untouched, unless working.
  // ERange for a frame of another size than configured.
  bool Detect(NBase::CKWData& result, const NBase::CKWImage& frame, int64_t timeMs);
  void GetConfig(NBase::CKWData& out) const;
  void Reset();
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  int32_t State() const { return state_; }
  int32_t PixelThreshold() const { return pixelThreshold_; }
  int32_t MotionThreshold() const { return motionThreshold_; }
  int32_t MinimumArea() const { return minimumArea_; }
  int64_t BackgroundInterval() const { return backgroundInterval_; }
  int64_t EdgeInterval() const { return edgeInterval_; }
  const NBase::CBlobList& Blobs() const { return blobs_; }

private:
  bool Configure(const NBase::CKWData& config, const NBase::CKWImage& frame);
  void Learn(const NBase::CKWImage& frame);
  NBase::TKWSampleArray Crop(const NBase::CKWImage& frame);
  void UpdateBackground(const NBase::CKWImage& frame, int64_t timeMs);
  void Edges(NBase::TCWorkImage<NBase::TEdgeSample>& out);
  // Adds 1 to (or takes 1 from) the counts of a blob's rectangle; a count leaving 0 takes the old
  // magnitude.
  void Mark(const NBase::TBlob& blob, bool add);

  std::unique_ptr<NBase::CColorBackground> background_;
  NBase::CColorMotionDetector motion_;
  NBase::CBlobList blobs_;
  NBase::CBlobList previous_;
  std::array<NBase::TCWorkImage<NBase::TEdgeSample>, kEdgeImages> edges_;
  NBase::TCWorkImage<NBase::TTYUV> memory_; // old magnitude, count, 200, old magnitude
  NBase::TCWorkImage<uint8_t> motionImage_;
  NBase::TCWorkImage<uint8_t> mask_;
  NBase::TCWorkImage<NBase::TTYUV> crop_;
  int64_t sinceBackground_ = 0, sinceEdges_ = 0, previousTime_ = 0, lastTime_ = 0;
  NBase::CAreaMask areaMask_;
  NBase::CKWData areas_;
  NBase::TMaskRect rect_;
  int32_t frameWidth_ = 0, frameHeight_ = 0;
  int32_t state_ = kNotConfigured;
  int32_t pixelThreshold_ = 0, motionThreshold_ = 0, minimumArea_ = 0;
  int64_t backgroundInterval_ = kBackgroundInterval, edgeInterval_ = kEdgeInterval;
  int32_t nextEdge_ = kEdgeImages;
  int32_t time_ = 1, area_ = 10, sensitivity_ = 50, imageWidth_ = 0;
  TClock clock_;
};
