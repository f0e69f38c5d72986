#pragma once
// The simple background model: moving pixels from a frame-differencing detector at a quarter of
// the resolution steer a block-selective background, and the difference between the frame and
// the background goes to the motion scene, which thresholds it and traces its regions.
#include <cstdint>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/tracker/BlockSelectiveBackground.h"
#include "legacy/lib2x/tracker/Filters.h"
#include "legacy/lib2x/tracker/MotionScene.h"

namespace ynq {

// Differences against the older of two reference frames kept at least the refresh interval
// apart; raises "Error by initializing motion detector (Illegal frame dimension)", "Motion
// detector: frame and motioninfo not equal size" and "Motion detector: wrong picture size".
class COldMotionDetector {
public:
  void Init(int width, int height, double areaPercent);
  // 255 when more pixels moved than the area limit, else 0.
  uint8_t Process(const TCImageView<TTGray>& frame, int64_t time, TCImageView<TTGray>& motion);

  TCImageView<TTGray> mask_;
  int mask_mode_ = 0;
  TCImageView<TTGray> reference_[2];
  int64_t reference_time_[2] = {0, 0};
  int area_limit_[8] = {};
  uint8_t threshold_[8] = {};
  int width_ = 0, height_ = 0;
  int references_ = 0;
  int64_t refresh_interval_ = 500;
};

class CSimpleBackground {
public:
  CSimpleBackground() { update_filter_.SetWindow(10); }

  // `configuration` is the tracker's mode configuration.
  void Configure(const CRefData& configuration, int width, int height);
  void Process(const TCImageView<TTGray>& quarter, const TCImageView<TTGray>& frame, int64_t time);

  const CPolygonList& Polygons() const { return scene_.polygons; }
  float FillRatio() const { return scene_.fillRatio; }
  const CRefData& AppliedConfiguration() const { return config_; }
  int Threshold() const { return threshold_; }
  const CBlockSelectiveBackground& Background() const { return background_; }
  const COldMotionDetector& MotionDetector() const { return detector_; }

private:
  CRefData config_;
  bool configured_ = false;
  CMotionScene scene_;
  CPolygonList masks_;
  int64_t frame_time_ = 0, last_update_time_ = 0;
  TCAvgFilter<int> update_filter_;
  TCImageView<TTGray> difference_, motion_;
  CBlockSelectiveBackground background_;
  int average_interval_ = 100;
  COldMotionDetector detector_;
  int threshold_ = 20;
  int slowing_time_ = 2500, fast_weight_ = 700, slow_weight_ = 20, update_freq_ = 500;
};

} // namespace ynq
