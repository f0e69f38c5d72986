#pragma once
// The tracker interface the 1.x tracker-based detectors read figures through, and the library's one
// tracker, the virtual tracker: a host feeds it an external tracker's output, one data tree per
// frame, and it keeps a figure per reported object until the object goes unreported for 5000 ms.
//
// Locking: the interface is the tracker lock (a recursive mutex). Readers of figures hold it for
// their whole pass; UpdateFromKWData takes it too, so a reader never sees half an update.
//
// Tracked-since: a figure's trackedSince is the time of the first update of its current tracked
// period (the first tracked update after an untracked one, or the first update at all), and it is
// copied into the figure on every update, so the type vote counts from there. An untracked update
// sets it to 0.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/base/Sync.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace NBase {

class CGroundCalibrator;
class CKWImage;

namespace NTracker {

using TFigureMap = TimerMap<CFigure>;

class CTrackerInterface : public CMutex {
public:
  CTrackerInterface() : CMutex("Tracker") {}
  ~CTrackerInterface() override = default;

  virtual int32_t GetTrackerType() { return 0; }
  virtual int64_t GetLastTime() = 0;
  // Appends copies of the figures in id order, only the tracked ones when asked.
  virtual void GetFigures(std::vector<CFigure>& figures, bool onlyTracked) = 0;
  virtual TFigureMap& GetFigureList() = 0;
  virtual bool HasFigure(int64_t id) = 0;
  // The shift of the figure's centre over the last span ms of its history; (0, 0) below the minimum
  // length. False for an unknown figure.
  virtual bool GetMotionVectorEx(int32_t& dx, int32_t& dy, int64_t id, int64_t span, int32_t minimumLength) = 0;
  virtual bool GetMotionVector(int32_t& dx, int32_t& dy, int64_t id, int64_t span) {
    return GetMotionVectorEx(dx, dy, id, span, 0);
  }
  virtual bool IsDisabled() { return false; }
  virtual int32_t GetFrameWidth() = 0;
  virtual int32_t GetFrameHeight() = 0;
  virtual CGroundCalibrator* GetCalibrator() { return nullptr; }
  virtual int32_t AttachDetector() { return 0; }
  virtual int32_t DetachDetector() { return 0; }
  // 0 and 1 not working, 2 working.
  virtual int32_t GetStatus() = 0;
  // The tracker's area polygons: the virtual tracker has none and raises EException naming this.
  virtual const TPolygonList& GetAreas() = 0;

  // What an image tracker measures besides figures (the traffic detector reads them); the virtual
  // tracker has none of it and answers with these defaults.
  // Tracking quality: above 512 the figures are trusted.
  virtual int32_t GetTrackingQuality() { return 1024; }
  // The foreground (a byte a pixel, compared with the threshold) and the background of the frame:
  // the background has the current frame's sample layout. Null when the tracker keeps none.
  virtual const CKWImage* GetForegroundImage() { return nullptr; }
  virtual int32_t GetForegroundThreshold() { return 0; }
  virtual const CKWImage* GetBackgroundImage() { return nullptr; }
  // The squared pixel shift of the figure's centroid over the span ms; 0.0 when unknown.
  virtual double GetCentroidMeasure(int64_t /*id*/, int64_t /*span*/) { return 0.0; }
};

class CVirtualTracker : public CTrackerInterface {
public:
  static constexpr int32_t kFigureTimeout = 5000;

  CVirtualTracker(int32_t width, int32_t height) : width_(width), height_(height) {}

  int32_t GetTrackerType() override { return 2; }
  int64_t GetLastTime() override { return lastTime_; }
  void GetFigures(std::vector<CFigure>& figures, bool onlyTracked) override;
  TFigureMap& GetFigureList() override { return figures_; }
  bool HasFigure(int64_t) override { return true; }
  bool GetMotionVectorEx(int32_t& dx, int32_t& dy, int64_t id, int64_t span, int32_t minimumLength) override;
  int32_t GetFrameWidth() override;
  int32_t GetFrameHeight() override;
  int32_t GetStatus() override { return 2; }
  const TPolygonList& GetAreas() override;

  // "Data" -> "TrackInfo" -> "Figures": one tree per object with "ID" (int64; a 32-bit integer is
  // taken as well), "Tracked", "Type" and "BoundingBox" {"X1", "X2", "Y1", "Y2"} in virtual
  // coordinates of the frame width (both axes). A width below 1 raises ERange at the first box,
  // figures handled before it keeping their update and no figure removed.
  void UpdateFromKWData(const CKWData& tree, int32_t time);

  struct TUpdateRecord {
    int64_t lastSeen = 0;
    int64_t trackedSince = 0;
  };
  const TimerMap<TUpdateRecord>& GetUpdateRecords() const { return records_; }

private:
  int32_t width_;
  int32_t height_;
  TFigureMap figures_;
  TimerMap<TUpdateRecord> records_;
  int64_t lastTime_ = 0;
  int32_t timeout_ = kFigureTimeout;
};

} // namespace NTracker
} // namespace NBase
