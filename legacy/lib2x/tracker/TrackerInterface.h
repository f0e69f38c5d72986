#pragma once
// The tracker the tracker-based detectors read: frame size, status, reset and enabled state, the
// current frame time and the tracked figures. The live figure tracker and the virtual tracker
// (replaying recorded metadata) implement it. Shared by reference count; every reader and
// writer takes the tracker's own recursive mutex.
#include <cstdint>
#include <string>

#include "legacy/lib2x/base/RefCounter.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/base/Synchron.h"
#include "legacy/lib2x/tracker/Figure.h"
#include "legacy/lib2x/tracker/TimerMap.h"

namespace ynq::tracker {

using TFigureMap = TimerMap<CFigure>;

class CTrackerInterface : public CMutex, public CRefCounter {
public:
  CTrackerInterface() : CMutex(CMutex::kRecursive) {}
  ~CTrackerInterface() override = default;

  virtual CRefData GetConfiguration() { return CRefData(); }
  virtual bool IsConfigured() const { return true; }
  // 0 this base, 1 the live figure tracker, 2 the virtual tracker.
  virtual int GetTrackerKind() const { return 0; }
  virtual int GetFrameWidth() const;
  virtual int GetFrameHeight() const;
  // "Not Configured" (0), "Initializing" (1), "Working" (anything else).
  virtual std::string GetStatusName() const;
  // Appends the tracker metadata: "Version"; "Figures", "Status" and "Masks" while enabled;
  // "MetaData", "TrackTime", "MetaTime".
  virtual void WriteMetadata(CRefData& tree);

  virtual bool IsInReset() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual int64_t GetTimestamp() const = 0;
  virtual TFigureMap& GetFigures() = 0;
  virtual int GetStatus() const = 0;
  virtual int GetGoodness() const = 0;

  const CRefData& GetMasks() const { return masks_; }

protected:
  int frame_width_ = 0;
  int frame_height_ = 0;
  CRefData masks_;
  uint64_t step_start_clock_ = 0;
  uint64_t step_end_clock_ = 0;
};

} // namespace ynq::tracker
