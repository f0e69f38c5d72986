/*
 * Connects a tracker-based analytics object to the video detector's life cycle. The tracker must
 * be set before SetImageCache, which takes the working size from it, and Configure then hands the
 * same tracker to the object. For each frame Process only steps the object and returns its
 * details. The member bodies are compiled here for the listed kinds.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorTrackerBased.h"

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/tracker/TrackerInterface.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

// The heat path writes nothing into the frame's details; the others fill them.
template <class Object>
void StepFigures(Object& object, CRefData& details) {
  // The choice is made at compile time for each object class; the branch that does not fit is
  // discarded, so an object needs only one of the two forms.
  if constexpr (requires { object.ProcessFigures(details); })
    object.ProcessFigures(details);
  else
    object.ProcessFigures();
}

} // namespace

template <class Kind>
TCAlarmDetectorTrackerBased<Kind>::TCAlarmDetectorTrackerBased(CAlarmNotifyReceiver* receiver, bool virtualMode,
                                                               const CGuid& id)
    : CAlarmDetectorVideo(receiver, virtualMode, id) {
  default_fps_limit_ = fps_limit_ = -1.0;
  default_violation_time_ms_ = 0;
  default_restore_delay_ms_ = 0;
  description_ = kDescription;
  display_name_ = kClassName;
  // The prefix identifies the object among the detector's sub-objects, which Configure checks.
  AddSubObject(Kind::kPrefix, &object_, this);
}

template <class Kind>
void TCAlarmDetectorTrackerBased<Kind>::SetImageCache(CImageCache* cache, int width, int height) {
  CAlarmDetectorVideo::SetImageCache(cache, width, height);
  // Created without a tracker (a manager refuses that) it keeps the system size.
  const int w = figure_tracker_ ? figure_tracker_->GetFrameWidth() : 320;
  const int h = figure_tracker_ ? figure_tracker_->GetFrameHeight() : 240;
  // Preferred, smallest and largest size are the same, which pins the resolution: a 160 x 120
  // tracker gives 160 x 120 even with a 320 x 240 cache.
  SelectResolution(w, h, w, h, w, h);
  UseOsdTree(&osd_tree_, kClassName);
  object_.UseOsdOf(this, kClassName);
}

template <class Kind>
CRefData TCAlarmDetectorTrackerBased<Kind>::Configure(const CRefData& config, int environment, int dayNightMode,
                                                      int64_t time) {
  CAlarmDetectorVideo::Configure(config, environment, dayNightMode, time);
  // The object reads config_, not the argument, so the base call has to come first.
  object_.Configure(figure_tracker_, config_, time);
  // Runs once the object is configured and before result_ is returned, so the caller gets the
  // result as it stands after the check.
  CheckSubObjects();
  return result_;
}

template <class Kind>
CRefData TCAlarmDetectorTrackerBased<Kind>::GetConfig() const {
  CRefData tree = CAlarmDetectorVideo::GetConfig();
  const int violation = Token("ViolationTimeMs");
  // Without this removal the key would appear twice, since the object appends its own. Removing
  // shifts the later items, so the loop stops at once.
  for (int i = 0; i < tree->Count(); ++i)
    if (tree->At(i).key == violation) {
      tree->RemoveAt(i);
      break;
    }
  const CRefData own = object_.GetConfig();
  for (int i = 0; i < own->Count(); ++i) {
    CRefDataItem copy = own->At(i);
    tree->AppendItem(copy);
  }
  return tree;
}

template <class Kind>
CRefData TCAlarmDetectorTrackerBased<Kind>::Process(bool&, int64_t) {
  // Stays empty for an object whose ProcessFigures takes no argument.
  CRefData details;
  StepFigures(object_, details);
  return details;
}

// The header declares these instantiations extern, so a new kind needs a line here as well, or its
// members will not link.
template class TCAlarmDetectorTrackerBased<TEntryKind>;
template class TCAlarmDetectorTrackerBased<TIntelligentMotionKind>;
template class TCAlarmDetectorTrackerBased<TDirectionKind>;
template class TCAlarmDetectorTrackerBased<THeatPathKind>;
template class TCAlarmDetectorTrackerBased<TPeopleCounterKind>;
template class TCAlarmDetectorTrackerBased<TTripwireKind>;

} // namespace ynq
