/*
 * Feeds camera frames to a traffic detector and turns what it finds into events. LoadConfig just
 * stores the tree and drops the current detector, and Detect builds a new one from the stored tree
 * on the next frame with an image. During a frame the traffic events are gathered in a list, and
 * they are fired after all the work has succeeded. state_ follows the traffic detector's own
 * state, where 2 means active.
 */
#include "legacy/lib1x/alarm/AlarmDetectorTraffic.h"

#include <new>

#include "legacy/lib1x/image/ImageManager.h"

namespace {

using NBase::CKWData;

CKWData IdTree(int64_t id) {
  CKWData tree;
  tree.AddInt64("Id", id);
  return tree;
}

} // namespace

CAlarmDetectorTraffic::CAlarmDetectorTraffic(CAlarmManager* manager) : CDetector(manager), manager_(manager) {
  state_ = "desInitializing";
  if (NBase::NTracker::CTrackerInterface* tracker = manager ? manager->GetTracker() : nullptr)
    tracker->AttachDetector();
}

CAlarmDetectorTraffic::~CAlarmDetectorTraffic() {
  traffic_.reset();
  stored_.Clear();
}

bool CAlarmDetectorTraffic::SaveConfig(CKWData& tree) {
  tree.Assign(&stored_);
  return true;
}

bool CAlarmDetectorTraffic::LoadConfig(const CKWData& tree, int32_t) {
  // start_ is left alone, so a detector rebuilt after a reload does not wait through the warm-up
  // again.
  traffic_.reset();
  const CKWData copy(tree);
  stored_ = copy;
  return true;
}

void CAlarmDetectorTraffic::CollectVehicleEvents(std::vector<TPendingEvent>& events) {
  NBase::CTrafficDetector& t = *traffic_;
  // Takes ownership of the raw event pointer, so each call must hand over a newly made event.
  auto add = [&](NEvents::CBaseEvent* event, CKWData information) {
    events.push_back({std::unique_ptr<NEvents::CBaseEvent>(event), std::move(information)});
  };
  for (const auto& item : t.StoppedRegister().GetOutput())
    item.restore ? add(new CTrafficSignals::CStoppedVehicleRestore, IdTree(item.id))
                 : add(new CTrafficSignals::CStoppedVehicleSignal, IdTree(item.id));
  for (const auto& item : t.ShoulderRegister().GetOutput())
    item.restore ? add(new CTrafficSignals::CVehicleInShoulderRestore, IdTree(item.id))
                 : add(new CTrafficSignals::CVehicleInShoulderSignal, IdTree(item.id));
  for (const auto& item : t.PassedRegister().GetOutput()) {
    // A passage has a signal but no restore event, so restore items are dropped here.
    if (item.restore)
      continue;
    CKWData information;
    t.PassedRegister().WriteEventItem(item.id, information);
    add(new CTrafficSignals::CVehiclePassed, information);
  }
  // Wrong-direction items carry the register's item, empty once the entry has expired.
  auto wrongDirection = [&](NBase::TVehicleEventRegister& r, auto signal, auto restore) {
    for (const auto& item : r.GetOutput()) {
      CKWData information;
      r.WriteEventItem(item.id, information);
      item.restore ? add(new decltype(restore), information) : add(new decltype(signal), information);
    }
  };
  // The event objects are passed for their types alone; the lambda makes a new event per item
  // through decltype. The numbering is shifted by one: register 1 fires the WrongDirection0 events
  // and register 2 the WrongDirection1 events.
  wrongDirection(t.WrongDirection1Register(), CTrafficSignals::CWrongDirection0Signal(), CTrafficSignals::CWrongDirection0Restore());
  wrongDirection(t.WrongDirection2Register(), CTrafficSignals::CWrongDirection1Signal(), CTrafficSignals::CWrongDirection1Restore());
}

void CAlarmDetectorTraffic::CollectStatisticsEvents(const CKWData& output, std::vector<TPendingEvent>& events) {
  NBase::CTrafficDetector& t = *traffic_;
  const auto& speed = t.SpeedLimits();
  const auto& count = t.CountLimits();
  // Holds limit events back until the averages mean something. The evaluations must exceed the
  // minimum, not just reach it, and the frames must span a third of the window: a window of 3000
  // needs 1000 between first and last frame.
  if (t.GetState() != 2 || !(speed.GetEvaluations() > speed.GetMinimumEvaluations()) ||
      t.GetLastFrameTime() - t.GetFirstFrameTime() < t.GetTimeWindow() / 3)
    return;
  CKWData speedTree, countTree;
  speedTree.AddDouble("SpeedAvgKmPerHPerTimeWindow", output.ReadDouble("SpeedAvgKmPerHPerTimeWindow", 0));
  countTree.AddInteger("ObjectCountPerTimeWindow", output.ReadInteger("ObjectCountPerTimeWindow", 0));
  auto add = [&](NEvents::CBaseEvent* event, const CKWData& information) {
    events.push_back({std::unique_ptr<NEvents::CBaseEvent>(event), information});
  };
  // One limit object's four steps: its high signal and restore, then its low ones. A restore goes
  // out only after a signal of its kind since the configuration (the latch).
  auto steps = [&](const auto& limits, const CKWData& tree, bool* latch, auto highSignal, auto highRestore,
                   auto lowSignal, auto lowRestore) {
    if (limits.IsHighEntered()) {
      add(new decltype(highSignal), tree);
      latch[0] = true;
    }
    // The high range can be left for the normal range or straight for the low one, and both end
    // it. In the second case the low signal follows in the same call.
    if (latch[0] && (limits.IsHighRestored() || limits.IsHighToLow()))
      add(new decltype(highRestore), tree);
    if (limits.IsLowEntered()) {
      add(new decltype(lowSignal), tree);
      latch[1] = true;
    }
    if (latch[1] && (limits.IsLowRestored() || limits.IsLowToHigh()))
      add(new decltype(lowRestore), tree);
  };
  // Latches 0 and 1 belong to the speed's high and low limits, 2 and 3 to the count's. They live
  // in the traffic detector, so they go when LoadConfig drops it.
  steps(speed, speedTree, t.latches, CTrafficSignals::CAvgSpeedHighSignal(), CTrafficSignals::CAvgSpeedHighRestore(),
        CTrafficSignals::CAvgSpeedLowSignal(), CTrafficSignals::CAvgSpeedLowRestore());
  steps(count, countTree, t.latches + 2, CTrafficSignals::CCountHighSignal(), CTrafficSignals::CCountHighRestore(),
        CTrafficSignals::CCountLowSignal(), CTrafficSignals::CCountLowRestore());
}

bool CAlarmDetectorTraffic::Detect(CKWData& report, NBase::CImageManager* images, int64_t time, const CKWData& frameInfo) {
  NBase::NTracker::CTrackerInterface* tracker = manager_ ? manager_->GetTracker() : nullptr;
  NBase::CGroundCalibrator* calibrator = manager_ ? manager_->GetTrafficCalibrator() : nullptr;
  if (!tracker || !calibrator)
    return false;
  now_ = time;
  // Zero means not started, so a first frame with time 0 leaves the start open for the next one.
  if (start_ == 0)
    start_ = time;
  // With a start of 1000, the frame at 15960 still waits (14960 ms) and the one at 16000 goes on.
  if (time - start_ < kWarmUp)
    return true;
  std::vector<TPendingEvent> events;
  try {
    NBase::CKWImage* image = images ? images->GetImage(NBase::pfYUV, 1, false) : nullptr;
    // A frame the image cache cannot give is no frame to measure.
    if (!image || !image->IsAssigned())
      return false;
    frame_ = image;
    if (!traffic_) {
      try {
        traffic_ = std::make_unique<NBase::CTrafficDetector>();
      } catch (const std::bad_alloc&) {
        // After a failed allocation this frame gives up below, and the next one tries to build
        // again.
        traffic_.reset();
      }
      if (traffic_) {
        traffic_->Configure(calibrator, tracker, stored_.ReadKWData("Config"));
        FireEvent(now_, NEvents::CInitStarted::Instance(), CKWData());
        NBase::LogF("TrafficDetector configure mgr ok...\n");
      }
    }
    if (!traffic_) {
      NBase::LogF("TrafficDetector is not configured");
      return false;
    }
    traffic_->SetNightMode(frameInfo.ReadBoolean("NightMode", false));
    CKWData output;
    traffic_->ProcessFrame(output, *image);
    AddReport(report, output);
    if (traffic_->GetState() == 2) {
      if (state_ != "desActive")
        FireEvent(now_, NEvents::CInitCompleted::Instance(), CKWData());
      state_ = "desActive";
    } else {
      // After a reload in the active state this is the frame's second InitStarted, as the first
      // went out when the detector was built.
      if (state_ != "desInitializing")
        FireEvent(now_, NEvents::CInitStarted::Instance(), CKWData());
      state_ = "desInitializing";
    }
    CollectVehicleEvents(events);
    CollectStatisticsEvents(output, events);
  } catch (...) {
    // Whatever the frame raised, the events gathered so far are not sent.
    NBase::LogF("TrafficDetector: an exception occured.\n");
    return false;
  }
  // Reached only when nothing was thrown. The initialisation events above do not wait for this and
  // go out at once.
  for (const TPendingEvent& e : events)
    FireEvent(now_, *e.event, e.information);
  return false;
}
