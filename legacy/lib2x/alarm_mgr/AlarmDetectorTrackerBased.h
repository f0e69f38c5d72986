#pragma once
// The detectors that judge the figure tracker's figures instead of an image: entry, intelligent
// motion, direction, heat path, people counter and tripwire. Each wraps one tracker-based
// analytics object; its working resolution is the tracker's frame size, and the object raises
// and ends its per-figure alarms itself through the detector's event manager (and sets the
// detector's states), so the wrapper has no alarm filter and raises nothing of its own.
//
// The objects' detector-level requests (signal_request_, restore_request_) are never set by any
// object: the detector's alarm already follows the figures' alarms, so the wrappers feed no
// edges from them and no detector-level event can come from that side.
#include <string>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/vca/VCADirection.h"
#include "legacy/lib2x/vca/VCAEntry.h"
#include "legacy/lib2x/vca/VCAHeatPath.h"
#include "legacy/lib2x/vca/VCAPeopleCounter.h"
#include "legacy/lib2x/vca/VCATripwire.h"

namespace ynq {

// Kind: a record with `Object` (the analytics object's class) and the texts kClassName,
// kDescription and kPrefix.
template <class Kind>
class TCAlarmDetectorTrackerBased : public CAlarmDetectorVideo {
public:
  using TObject = typename Kind::Object;
  static constexpr const char* kClassName = Kind::kClassName;
  static constexpr const char* kDescription = Kind::kDescription;

  TCAlarmDetectorTrackerBased(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id);

  std::string ClassName() const override { return kClassName; }
  std::string Description() const override { return kDescription; }
  bool NeedsCalibration() const override { return false; }
  bool NeedsTracker() const override { return true; }
  void SetAuxData(const CRefData&) override {}
  CRefData GetAuxData() const override { return CRefData(); }
  void SetImageCache(CImageCache* cache, int width, int height) override;
  CRefData Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) override;
  // The video settings without their "ViolationTimeMs", then the object's (which has its own).
  CRefData GetConfig() const override;
  CRefData Process(bool& auxChanged, int64_t time) override;
  // In virtual mode the figures come from the virtual tracker: the input is not read.
  CRefData ProcessVirtual(const CRefData&, int64_t time) override {
    bool unused = false;
    return Process(unused, time);
  }

  const TObject& Object() const { return object_; }

protected:
  TObject object_;
};

struct TEntryKind {
  using Object = CVCAEntry;
  static constexpr char kClassName[] = "AlarmDetectorEntry";
  static constexpr char kDescription[] = "Signals on tracked objects that are entering into selected area.";
  static constexpr char kPrefix[] = "vca_entry_";
};
struct TIntelligentMotionKind {
  using Object = CVCAIntelligentMotion;
  static constexpr char kClassName[] = "AlarmDetectorIntelligentMotion";
  static constexpr char kDescription[] = "Signals on tracked objects are moving in selected area.";
  static constexpr char kPrefix[] = "vca_intelligent_motion_";
};
struct TDirectionKind {
  using Object = CVCADirection;
  static constexpr char kClassName[] = "AlarmDetectorDirection";
  static constexpr char kDescription[] = "Signals on tracked objects that are moving along a specific direction.";
  static constexpr char kPrefix[] = "vca_direction_";
};
struct THeatPathKind {
  using Object = CVCAHeatPath;
  static constexpr char kClassName[] = "AlarmDetectorHeatPath";
  static constexpr char kDescription[] = "Create frequented path and hot spot image from the paths of the people.";
  static constexpr char kPrefix[] = "vca_heat_path_";
};
// The people counter and the tripwire share their description.
struct TPeopleCounterKind {
  using Object = CVCAPeopleCounter;
  static constexpr char kClassName[] = "AlarmDetectorPeopleCounter";
  static constexpr char kDescription[] = "Signals on tracked objects that crosses the line specified.";
  static constexpr char kPrefix[] = "vca_people_counter_";
};
struct TTripwireKind {
  using Object = CVCATripwire;
  static constexpr char kClassName[] = "AlarmDetectorTripwire";
  static constexpr char kDescription[] = "Signals on tracked objects that crosses the line specified.";
  static constexpr char kPrefix[] = "vca_tripwire_";
};

class CAlarmDetectorEntry : public TCAlarmDetectorTrackerBased<TEntryKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};
class CAlarmDetectorIntelligentMotion : public TCAlarmDetectorTrackerBased<TIntelligentMotionKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};
class CAlarmDetectorDirection : public TCAlarmDetectorTrackerBased<TDirectionKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};
class CAlarmDetectorHeatPath : public TCAlarmDetectorTrackerBased<THeatPathKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};
class CAlarmDetectorPeopleCounter : public TCAlarmDetectorTrackerBased<TPeopleCounterKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};
class CAlarmDetectorTripwire : public TCAlarmDetectorTrackerBased<TTripwireKind> {
public:
  using TCAlarmDetectorTrackerBased::TCAlarmDetectorTrackerBased;
};

extern template class TCAlarmDetectorTrackerBased<TEntryKind>;
extern template class TCAlarmDetectorTrackerBased<TIntelligentMotionKind>;
extern template class TCAlarmDetectorTrackerBased<TDirectionKind>;
extern template class TCAlarmDetectorTrackerBased<THeatPathKind>;
extern template class TCAlarmDetectorTrackerBased<TPeopleCounterKind>;
extern template class TCAlarmDetectorTrackerBased<TTripwireKind>;

} // namespace ynq
