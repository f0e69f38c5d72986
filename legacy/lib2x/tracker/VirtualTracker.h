#pragma once
// The tracker of virtual (offline) mode: no image work, its figures rebuilt frame by frame from
// recorded tracker metadata, so the tracker-based detectors run on recordings as on live video.
// Metadata without "Version" gives no figures and a working, enabled header.
#include <cstdint>

#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq::tracker {

class CVirtualTracker : public CTrackerInterface {
public:
  CVirtualTracker() = default;

  void SetFrameSize(int dx, int dy);
  // One recorded frame's tracker metadata at the frame time; any tree is taken.
  void ProcessMetadata(const CRefData& metadata, int64_t time);

  int GetTrackerKind() const override { return 2; }
  void WriteMetadata(CRefData&) override {}
  bool IsInReset() const override;
  bool IsEnabled() const override;
  int64_t GetTimestamp() const override;
  TFigureMap& GetFigures() override;
  int GetStatus() const override;
  int GetGoodness() const override;
  int GetVersion() const;

private:
  int32_t version_ = 1;
  int64_t timestamp_ = 0;
  bool in_reset_ = false;
  int32_t goodness_ = 1024;
  bool enabled_ = false;
  int32_t status_ = 0;
  TFigureMap figures_{1000};
  TFigureMap no_figures_{1000};
};

} // namespace ynq::tracker
