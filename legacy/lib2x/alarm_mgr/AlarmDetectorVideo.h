#pragma once
// The base of the 2.x detectors that work on video: the manager's image cache and the native
// frame size, the working resolution chosen among the pyramid's levels ("Resolution"), the light
// watchdog that makes the detector unable to operate while the scene is too dark, the runs that
// publish "Resolution" with the metadata, and the "Default", "Debug" and "Images" draw scripts.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorBase.h"
#include "legacy/lib2x/image/ImageCache.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

class CAlarmDetectorVideo : public CAlarmDetectorBase {
public:
  CAlarmDetectorVideo(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  int BaseType() const override { return btVideo; }
  int32_t GetVersion() const override { return kDetectorVersion; }
  bool GeneratesMetadata() const override { return true; }
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  // The base settings, then "Resolution" {"Width", "Height"}.
  CRefData GetConfig() const override;
  void Run(bool& processed, bool skip, bool& auxChanged, int64_t time) override;
  // factor: 0 bright .. 1 dark, once per frame.
  void SetLightFactor(float factor, int64_t time) override;

  // The cache is not owned: its owner hands every detector the new one before dropping the old.
  // A null cache (no frame seen yet) leaves the detector on its preferred sizes.
  virtual void SetImageCache(CImageCache* cache, int width, int height);
  // The run on an image of the caller's, published whether or not metadata is generated.
  virtual CRefData RunWithImage(bool& processed, bool skip, bool& auxChanged, int64_t time,
                                const TCImageView<TTGray>& image);
  virtual CRefData ProcessWithImage(bool& auxChanged, int64_t time, const TCImageView<TTGray>& image);

  void SelectResolution(int pw, int ph, int minw, int minh, int maxw, int maxh);
  bool IsAllowedResolution(int width, int height) const;
  // {"Default": {"Width", "Height"}, "All": [{"Width", "Height"}, ...]}
  CRefData MakeResolutionData() const;
  void PublishMetadata(CRefData& details, int64_t time);
  CRefData PublishPredictedMetadata(int64_t time);

  const std::vector<TCSize>& Resolutions() const { return resolutions_; }
  TCSize PyramidResolution() const { return pyramid_resolution_; }
  TCSize WorkingResolution() const { return resolution_; }
  const CAlarmHysteresis& LightFilter() const { return light_filter_; }

protected:
  // The luminance plane of the current frame at the working resolution; empty when there is no
  // cache or no level of that size.
  TCImageView<TTGray> WorkingImage();
  // The nearest configured size of the cache's pyramid; the size itself without a cache.
  TCSize Match(int width, int height) const;

  std::vector<TCSize> resolutions_;
  TCSize pyramid_resolution_{320, 240};
  TCSize native_size_{320, 240};
  TCSize resolution_{320, 240};
  CImageCache* image_cache_ = nullptr;
  CAlarmHysteresis light_filter_;
  CEdgeDetector light_edge_;
  CDrawScriptLayer* draw_default_ = nullptr;
  CDrawScriptLayer* draw_debug_ = nullptr;
  CDrawScriptLayer* draw_images_ = nullptr;
};

} // namespace ynq
