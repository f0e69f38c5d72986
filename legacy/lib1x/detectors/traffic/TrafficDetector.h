#pragma once
// The 1.x traffic detector of one road lane. It reads the tracker's figures, the current frame and
// a ground calibrator (image points to metres on the road), and per frame reports every figure with
// its speed and length, counts the vehicles that pass the lane with their average speed over a time
// window, and feeds the per-vehicle detections (passage with speed and category, stopped vehicle,
// vehicle in the shoulder, wrong direction of two kinds) into event registers that its wrapper turns
// into events.
//
// Coordinates inside are pixels of the tracker's frame; configured points are virtual and both axes
// convert with the frame width. Speeds and lane positions are floating point.
//
// History entries carry more than the figure model names: the detector reads an entry's `flag` as
// its weight, a non-zero `reserved` as its restart flag (the tracker started the track again there),
// `reference` as its second point, and the figure's `signedCounter` as its emptiness counter
// (negative while the figure is seen in consecutive frames) and `killed` as its finished flag.
//
// The detector is driven from one thread; during a frame it holds the tracker's lock, and every
// calibrator query takes the calibrator's own lock.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/detectors/common/WorkImage.h"
#include "legacy/lib1x/detectors/traffic/ShoulderConfig.h"
#include "legacy/lib1x/detectors/traffic/SpeedMeasure.h"
#include "legacy/lib1x/detectors/traffic/TrafficRegisters.h"
#include "legacy/lib1x/detectors/traffic/WrongDirection.h"
#include "legacy/lib1x/geometry/Polygon.h"
#include "legacy/lib1x/image/KWImage1x.h"
#include "legacy/lib1x/tracker/Figure.h"

namespace NBase {

class CGroundCalibrator;
namespace NTracker {
class CTrackerInterface;
}

// The debug text of the traffic detector: a formatted line or header into a named string table,
// nothing while the tables are off.
enum class TTrafficText { Line, Header };
void TrafficText(TTrafficText kind, const char* table, const char* format, ...) __attribute__((format(printf, 3, 4)));
// A history entry with the restart flag (the tracker started the track again there).
inline bool IsRestartEntry(const NTracker::TTrackPoint& e) { return e.reserved != 0; }
inline int64_t PixelDistance2(const TKWPoint& a, const TKWPoint& b) {
  const int64_t dx = static_cast<int64_t>(a.x) - b.x, dy = static_cast<int64_t>(a.y) - b.y;
  return dx * dx + dy * dy;
}

struct TLengthSample {
  TKWPoint position; // the outline's centre
  int32_t length16 = 0; // metres x 16
};

struct TVehicleRecord {
  static constexpr size_t kMaxLengthSamples = 40;

  bool crossed = false;
  bool tracked = false;
  bool passed = false;
  // Per wrong-direction kind: a kind's failed decision must not clear the other kind's steps.
  int32_t wrongShadow[2] = {0, 0};
  int32_t wrongVehicle[2] = {0, 0};
  int32_t shoulderInARow = 0;
  int32_t shoulderTests = 0;
  bool shoulderDecided = false;
  bool shoulderSent = false;
  int32_t category = 4;
  std::list<TLengthSample> lengths;
};

class CTrafficDetector {
public:
  static constexpr int32_t kMaxSpeedMeasures = 10;
  static constexpr int64_t kReferenceRefresh = 10000;

  // One vehicle category: a zone of the lane between two lines, matched by a vehicle shorter than
  // the zone.
  struct TVehicleCategory {
    bool enabled = false;
    std::string name;
    TKWPoint line0[2], line1[2];
    double d0 = 0, d1 = 0, zone = 0;
    void Configure(CTrafficDetector& detector, const CKWData& tree, const char* categoryName);
    // The sample nearest the zone's middle, or null.
    const TLengthSample* FindSample(CTrafficDetector& detector, const TVehicleRecord& record) const;
    bool Matches(CTrafficDetector& detector, const TVehicleRecord& record) const;
  };

  // The text cursor of one stop decision in a drawing layer.
  struct TTextCursor {
    TKWPoint at;
    int size = 4;
    const char* layer = "TrafficStop";
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  };

  // Ticks of the process clock (µs); tests inject their own.
  using TClock = std::function<int64_t()>;

  CTrafficDetector();
  CTrafficDetector(const CTrafficDetector&) = delete;
  CTrafficDetector& operator=(const CTrafficDetector&) = delete;

  void Configure(CGroundCalibrator* calibrator, NTracker::CTrackerInterface* tracker, const CKWData& tree);
  void SetNightMode(bool night);
  void ProcessFrame(CKWData& out, const CKWImage& image);
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  int32_t GetState() const { return state_; }
  int64_t GetFirstFrameTime() const { return firstFrame_; }
  int64_t GetLastFrameTime() const { return lastFrame_; }
  int64_t GetTimeWindow() const { return timeWindow_; }
  bool IsNight() const { return night_; }
  TVehicleEventRegister& PassedRegister() { return passed_; }
  TVehicleEventRegister& WrongDirection1Register() { return wrong1_; }
  TVehicleEventRegister& WrongDirection2Register() { return wrong2_; }
  TVehicleEventRegister& StoppedRegister() { return stopped_; }
  TVehicleEventRegister& ShoulderRegister() { return shoulder_; }
  const TLimitHysteresis<double>& SpeedLimits() const { return speedLimits_; }
  const TLimitHysteresis<int32_t>& CountLimits() const { return countLimits_; }
  // The statistics event latches: speed high, speed low, count high, count low.
  bool latches[4] = {false, false, false, false};

  // For the sub-detections and tests.
  const TPolygonList& Lanes() const { return lanes_; }
  const std::map<int64_t, TVehicleRecord>& Records() const { return records_; }
  const std::list<TSpeedMeasure>& SpeedMeasures() const { return measures_; }
  double GetLaneLength() const { return laneLength_; }
  double GetLaneWidth() const { return laneWidth_; }
  const TKWPointF& GetLaneDirection() const { return laneDirection_; }
  const TKWPoint* GetMeasureLine() const { return measureLine_; }
  int32_t GetFrameWidth() const { return width_; }
  int32_t GetFrameHeight() const { return height_; }
  const TVehicleCategory& Category(int i) const { return categories_[i]; }
  const TWrongDirectionConfig& WrongDirection(int i) const { return wrong_[i]; }
  const TShoulderConfig& Shoulder() const { return shoulderConfig_; }
  bool IsStoppedDetectionOn() const { return stoppedOn_; }
  NTracker::CTrackerInterface* Tracker() const { return tracker_; }

  // Signed metres from the entry line; 0 where the calibrator maps nothing.
  double LanePosition(const TKWPoint& pixel) const;
  TKWPointF PixelToWorld(const TKWPoint& pixel) const;
  double GetVehicleLength(const CPolygon& outline) const;
  bool InLaneOrShoulder(const TKWPoint& pixel) const;
  // The share (percent) of foreground pixels of the box, within the shoulder's mask when asked,
  // that are darker in the frame than in the tracker's background; -1 without any such pixel.
  double DarkRatio(const TKWRect& box, bool shoulderOnly) const { return DarkRatio(image_, box, shoulderOnly); }
  double DarkRatio(const CKWImage* frame, const TKWRect& box, bool shoulderOnly) const;
  int64_t ClockTicks() const { return clock_ ? clock_() : 0; }

  // The per-figure and per-frame steps.
  int32_t AddSpeedReport(const NTracker::CFigure& figure, CKWData& item);
  void UpdateVehicleRecord(const NTracker::CFigure& figure);
  void UpdateVehicleRecords();
  int32_t CountPassages();
  int32_t MeasurePassage(const NTracker::CFigure& figure, TVehicleRecord& record);
  bool HistoryCrossesLaneCrossLine(const NTracker::TTrackList& history) const;
  void CheckWrongDirection(const NTracker::CFigure& figure, int kind);
  bool IsWrongDirection(int kind, const NTracker::CFigure& figure);
  void CheckStoppedVehicle(const NTracker::CFigure& figure);
  bool IsStoppedVehicle(const NTracker::CFigure& figure, bool registered);
  bool StopDecision(bool draw, TTextCursor& cursor, const NTracker::CFigure& figure,
                    const std::vector<TSpeedSample>& series);
  void RefreshReferenceImage(const CKWImage* background, int64_t now);
  void CheckShoulder();
  bool IsInShoulder(const NTracker::CFigure& figure);
  // Side of a point for the directed line a -> b: true when negative.
  static bool IsNegativeSide(const TKWPoint& a, const TKWPoint& b, const TKWPoint& p);

private:
  void ReadWrongDirection(const CKWData& tree);
  void ReconfigurationCheck();
  void UpdateState(int32_t state);
  void AssignCategory(TVehicleRecord& record);
  bool OutOfBox(const NTracker::TTrackList& history, double factor) const;
  bool TooBig(const NTracker::TTrackList& history, TTextCursor& cursor) const;
  bool LongEnough(const NTracker::TTrackList& history) const;
  bool IsIncoming(const NTracker::TTrackList& history, TTextCursor& cursor) const;
  bool BackgroundDiffers(const TKWRect& box, TTextCursor& cursor);
  std::string StatusText() const;

  // Configuration.
  CKWData config_;
  CKWData areas_;
  int64_t timeWindow_ = 900000;
  double speedLow_ = 0, speedHigh_ = 0;
  int32_t countLow_ = 0, countHigh_ = 0;
  bool wrongOn_ = false;
  bool stoppedOn_ = false;
  TWrongDirectionConfig wrong_[2];
  TVehicleCategory categories_[3];
  TShoulderConfig shoulderConfig_;

  // Lane geometry.
  TPolygonList lanes_;
  TKWPoint measureLine_[2];
  TKWPoint crossLine_[2];
  CLine entryLine_;
  TKWPointF entry0_, entry1_;
  TKWPointF laneDirection_;
  double laneLength_ = 0, laneWidth_ = 0;

  // State.
  int32_t state_ = 0, previousState_ = 0;
  int64_t firstFrame_ = -1, lastFrame_ = -1, elapsed_ = 0;
  int32_t width_ = 0, height_ = 0;
  bool night_ = false, day_ = true;
  const CKWImage* image_ = nullptr;
  int32_t revision_[2] = {-1, -1};
  CGroundCalibrator* calibrator_ = nullptr;
  NTracker::CTrackerInterface* tracker_ = nullptr;
  std::map<int64_t, TVehicleRecord> records_;
  TVehicleEventRegister passed_, wrong1_, wrong2_, stopped_, shoulder_;
  TTimeWindowAverage speedAverage_;
  TTimeWindowCounter count_;
  TLimitHysteresis<double> speedLimits_;
  TLimitHysteresis<int32_t> countLimits_;
  std::list<TSpeedMeasure> measures_;
  int32_t speedDisplayLength_ = 0;

  // Stopped-vehicle reference image (first byte of each background sample).
  TCWorkImage<uint8_t> reference_;
  bool referenceCopied_ = false;
  int64_t referenceTime_ = -1;
  TCWorkImage<uint8_t> edgeFrame_, edgeReference_, edgeWork_;

  TClock clock_;
};

} // namespace NBase
