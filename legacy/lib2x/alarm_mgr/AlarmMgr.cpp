/*
 * Runs a set of alarm detectors: it answers host commands, builds the calibrator, tracker and
 * detectors from a configuration tree, and feeds them frames. Commands go from ProcessCommand
 * through Dispatch to a handler that returns a reply tree. Frames go through HandOver into a
 * shared image cache, and DoDetectors then runs the tracker ahead of the detectors that use its
 * figures. In virtual mode recorded metadata takes the place of frames. Most commands need
 * Configure or ConfigureVirtual first, and now_ carries the current call's time to the handlers.
 */
#include "legacy/lib2x/alarm_mgr/AlarmMgr.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <strings.h>

#include "legacy/lib2x/alarm_mgr/AlarmDetectorAbandonedObject.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorCover.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorIO.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorMotion.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorRotation.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorStolenObject.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorTrackerBased.h"
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"
#include "legacy/lib2x/alarm_mgr/AlarmTracker.h"
#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

int ClassVersion() { return kDetectorVersion; }

// Turns a text into a function without arguments, the form the class table stores. The text has to
// be a named array, because a string literal cannot be a template argument.
template <const char* Text>
std::string DescriptionOf() {
  return Text;
}

constexpr char kMotion[] = "Signals any movement in selected area.";
constexpr char kCover[] = "Signals when the objective of the camera is covered.";
constexpr char kRotation[] = "Signals on camera rotation.";
constexpr char kStolen[] = "Signals when guarded object is stolen.";
constexpr char kAbandoned[] = "Signals when new static objects appear.";
constexpr char kIO[] = "Signals when the selected io-port is activated.";

// Every class's factory: the detector made with the manager's receiver, mode and id.
template <class Detector>
CAlarmDetectorBase* Make(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id) {
  return new Detector(receiver, virtualMode, id);
}

// The first item with the key when it has the type.
const CRefDataItem* First(const CRefData& tree, int key, unsigned type) {
  // The search ends at the first item with the key, so a wrong type there gives null even if a
  // later item would fit. The pointer leads into the tree and must not outlive it.
  for (int i = 0; tree && i < tree->Count(); ++i)
    if (tree->At(i).key == key)
      return tree->At(i).type == type ? &tree->At(i) : nullptr;
  return nullptr;
}

// Clears out before looking, so a caller that ignores the result works with an empty id and not
// with a stale one.
bool GuidOf(const CRefData& tree, CGuid& out) {
  const CRefDataItem* item = First(tree, Token("DetectorID"), rdtGuid);
  out = CGuid{};
  if (!item)
    return false;
  std::memcpy(out.bytes, item->value, 16);
  return true;
}

// Leaves out as it was on failure, so a caller can put its default there first, as SetEnvironment
// does.
bool StringOf(const CRefData& tree, const char* key, std::string& out) {
  const CRefDataItem* item = First(tree, Token(key), rdtString);
  if (!item || !item->String())
    return false;
  out = item->String()->c_str();
  return true;
}

// On failure out keeps its value. Callers pass a new, empty tree, so a missing section reads as an
// empty one and lookups can be chained, as Configure does with Calibration and the Config inside
// it.
bool TreeOf(const CRefData& tree, const char* key, CRefData& out) {
  const CRefDataItem* item = First(tree, Token(key), rdtRefData);
  if (!item || !item->RefData())
    return false;
  out = *item->RefData();
  return true;
}

// The tracker's default object colour codes, in the order hosts offer them.
CRefData ProvidedColors() {
  CRefData list;
  for (int code : {1, 8, 64, 256, 32, 16})
    list->AddInt(kKeyUnnamed, code);
  return list;
}

// A reply whose Success item is missing or not a bool counts as failed.
bool Succeeded(const CRefData& answer) {
  const CRefDataItem* item = First(answer, Token("Success"), rdtBool);
  return item && item->value[0] != 0;
}

// Every failure becomes an answer: hosts get a reply tree, never an exception.
template <class F>
CRefData Guarded(const char* where, F run) {
  try {
    return run();
  } catch (const std::exception& e) {
    if (IsLogEnabled(4))
      WriteLog(4, "alarm_mgr", where, __LINE__, "%s failed: %s", where, e.what());
    return MakeFailure(e.what());
  } catch (...) {
    if (IsLogEnabled(4))
      WriteLog(4, "alarm_mgr", where, __LINE__, "%s failed", where);
    return MakeFailure("Unknown exception");
  }
}

} // namespace

// Null for a detector of another base type; callers take that as the sign to leave out the steps
// for image cache, resolutions and light.
CAlarmDetectorVideo* CAlarmMgr::AsVideo(CAlarmDetectorBase& detector) {
  return detector.BaseType() == CAlarmDetectorBase::btVideo ? dynamic_cast<CAlarmDetectorVideo*>(&detector) : nullptr;
}

void CAlarmMgr::AddResolutions(CAlarmDetectorBase& detector, CRefData& details) {
  if (CAlarmDetectorVideo* video = AsVideo(detector))
    details->AddRefData(Token("Resolutions"), video->MakeResolutionData());
}

// Gives the darkness of the scene from the mean of the luminance histogram, measured at most once
// per kLightIntervalMs. Between measurements, and while there is no cache, the last value is
// returned. A light_time_ of -1 means that nothing has been measured yet.
float CAlarmMgr::LightFactor(int64_t time) {
  if (!image_cache_ || (light_time_ != -1 && time - light_time_ < kLightIntervalMs))
    return light_factor_;
  const CHistogram& histogram = image_cache_->GetHistogram();
  // An empty histogram would mean a division by zero. light_time_ is left alone, so the next call
  // tries again at once.
  if (histogram.total <= 0)
    return light_factor_;
  int64_t sum = 0;
  for (int i = 0; i < 256; ++i)
    sum += static_cast<int64_t>(i) * histogram.bins[i];
  const int64_t mean = sum / histogram.total;
  light_time_ = time;
  // A mean of 50 or less gives the full 1.0, a mean of 153 gives 103 / 206 = 0.5, and a mean of
  // 255 about 0.005. A mean of 54 gives 0.981, just above the 0.98 set for the video detectors'
  // light filter, while 55 gives 0.976.
  light_factor_ = std::min(1.0f, static_cast<float>((256 - mean) / 206.0));
  return light_factor_;
}

void CAlarmMgr::AttachCache() {
  // A new frame size: every video detector chooses its sizes again, and a configured one is
  // configured again so that it works at a size the new pyramid has, keeping what it learned.
  // The tracker goes first: the detectors that judge its figures take its new frame size.
  if (tracker_) {
    tracker_->SetImageCache(image_cache_.get(), cache_dx_, cache_dy_);
    if (tracker_->State() != dsNotConfigured)
      tracker_->Configure(tracker_->GetStoredConfig(), environment_, day_night_mode_, now_);
  }
  for (const std::unique_ptr<CAlarmDetectorBase>& d : detectors_) {
    CAlarmDetectorVideo* video = AsVideo(*d);
    if (!video)
      continue;
    video->SetImageCache(image_cache_.get(), cache_dx_, cache_dy_);
    if (video->State() == dsNotConfigured)
      continue;
    // Cloned before Configure, so that what Configure resets in the detector cannot reach the
    // saved copy.
    const CRefData aux = video->GetAuxData() ? video->GetAuxData()->Clone() : CRefData();
    video->Configure(video->GetStoredConfig(), environment_, day_night_mode_, now_);
    video->SetAuxData(aux);
  }
}

// The id under which the manager's own events are sent, as opposed to those of a detector. It is
// parsed once, on first use.
const CGuid& CAlarmMgr::ManagerId() {
  static const CGuid id = [] {
    CGuid g;
    g.FromString("{11111111-0000-0000-0000-000000000000}");
    return g;
  }();
  return id;
}

CAlarmMgr::CAlarmMgr() { RegisterDetectorClasses(); }

// Detectors hold pointers to the manager, its tracker and its image cache. Clearing them in the
// body destroys them while these members still exist, whatever order the members are declared in.
CAlarmMgr::~CAlarmMgr() { detectors_.clear(); }

void CAlarmMgr::RegisterDetectorClasses() {
  // Classes whose detectors this build does not have yet answer null from their factory.
  const TClass table[] = {
      {"AlarmDetectorMotion", Make<CAlarmDetectorMotion>, ClassVersion, DescriptionOf<kMotion>},
      {"AlarmDetectorCover", Make<CAlarmDetectorCover>, ClassVersion, DescriptionOf<kCover>},
      {"AlarmDetectorRotation", Make<CAlarmDetectorRotation>, ClassVersion, DescriptionOf<kRotation>},
      {"AlarmDetectorStolenObject", Make<CAlarmDetectorStolenObject>, ClassVersion, DescriptionOf<kStolen>},
      {"AlarmDetectorEntry", Make<CAlarmDetectorEntry>, ClassVersion, DescriptionOf<TEntryKind::kDescription>},
      {"AlarmDetectorTripwire", Make<CAlarmDetectorTripwire>, ClassVersion, DescriptionOf<TTripwireKind::kDescription>},
      {"AlarmDetectorPeopleCounter", Make<CAlarmDetectorPeopleCounter>, ClassVersion, DescriptionOf<TPeopleCounterKind::kDescription>},
      {"AlarmDetectorHeatPath", Make<CAlarmDetectorHeatPath>, ClassVersion, DescriptionOf<THeatPathKind::kDescription>},
      {"AlarmDetectorDirection", Make<CAlarmDetectorDirection>, ClassVersion, DescriptionOf<TDirectionKind::kDescription>},
      {"AlarmDetectorIntelligentMotion", Make<CAlarmDetectorIntelligentMotion>, ClassVersion, DescriptionOf<TIntelligentMotionKind::kDescription>},
      {"AlarmDetectorAbandonedObject", Make<CAlarmDetectorAbandonedObject>, ClassVersion, DescriptionOf<kAbandoned>},
      {"AlarmDetectorIO", Make<CAlarmDetectorIO>, ClassVersion, DescriptionOf<kIO>},
  };
  classes_.assign(std::begin(table), std::end(table));
}

// Affects detectors created from now on; those already in the list stay as they are. Answers false
// when no class has the name.
bool CAlarmMgr::SetClassFactory(const std::string& name, TFactory factory) {
  for (TClass& c : classes_)
    if (c.name == name) {
      c.factory = factory;
      return true;
    }
  return false;
}

// Compares the 16 raw bytes and gives the position in detectors_, or -1. The index holds only
// until the list changes, so look it up again after a create or delete.
int CAlarmMgr::FindDetector(const uint8_t* id16) const {
  for (std::size_t i = 0; i < detectors_.size(); ++i)
    if (std::memcmp(detectors_[i]->Id().bytes, id16, 16) == 0)
      return static_cast<int>(i);
  return -1;
}

// Entry point for host commands. The time is stored first because the handlers pass now_ on to
// Configure. changed depends on the command word alone and is settled before the command runs.
CRefData CAlarmMgr::ProcessCommand(const std::string& command, const CRefData& request, int64_t time, bool& changed) {
  now_ = time;
  changed = false;
  static const char* const kChanging[] = {"SetDetector",    "CreateDetector",  "DeleteDetector",
                                          "SetTracker",     "SetCalibration",  "EnableDetector",
                                          "DisableDetector", "SetEnvironment", "SetOsdLevel"};
  for (const char* word : kChanging)
    if (command == word)
      changed = true;
  // Handlers such as SetOsdLevel use the request without a null check, so a null one is replaced
  // by an empty tree here.
  const CRefData req = request ? request : CRefData();
  CRefData answer = Guarded("ynq::CAlarmMgr::ProcessCommand", [&] { return Dispatch(command, req); });
  // Creating or setting a detector is also announced as an event of the manager itself, with an
  // event id of its own.
  if (changed && (command == "CreateDetector" || command == "SetDetector")) {
    CAlarmEventRecord event;
    event.detector_id = ManagerId();
    event.time = time;
    event.state = dsNormal;
    event.code = 1;
    GenerateGuid(event.event_id.bytes);
    event.type = detSimpleEvent;
    NotifyEvent(event);
  }
  return answer;
}

CRefData CAlarmMgr::Dispatch(const std::string& command, const CRefData& request) {
  using THandler = CRefData (CAlarmMgr::*)(const CRefData&);
  // The command table: word, handler, and whether the manager must be configured first.
  // GetDetectorClasses and GetTrackerDefaults work before that, so a host can look at what is on
  // offer before it builds a configuration. A new command that changes settings also belongs in
  // kChanging in ProcessCommand.
  static const struct {
    const char* word;
    THandler handler;
    bool needsConfiguration;
  } kWords[] = {
      {"GetDetectorClasses", &CAlarmMgr::GetDetectorClasses, false},
      {"GetDetectors", &CAlarmMgr::GetDetectors, true},
      {"GetDetector", &CAlarmMgr::GetDetector, true},
      {"GetDetectorDefaults", &CAlarmMgr::GetDetectorDefaults, true},
      {"SetDetector", &CAlarmMgr::SetDetector, true},
      {"CreateDetector", &CAlarmMgr::CreateDetector, true},
      {"DeleteDetector", &CAlarmMgr::DeleteDetector, true},
      {"GetDetectorState", &CAlarmMgr::GetDetectorState, true},
      {"SetTracker", &CAlarmMgr::SetTracker, true},
      {"GetTracker", &CAlarmMgr::GetTracker, true},
      {"GetTrackerDefaults", &CAlarmMgr::GetTrackerDefaults, false},
      {"SetCalibration", &CAlarmMgr::SetCalibration, true},
      {"GetCalibration", &CAlarmMgr::GetCalibration, true},
      {"EnableDetector", &CAlarmMgr::EnableDetector, true},
      {"DisableDetector", &CAlarmMgr::DisableDetector, true},
      {"GetEnvironment", &CAlarmMgr::GetEnvironment, true},
      {"SetEnvironment", &CAlarmMgr::SetEnvironment, true},
      {"SetOsdLevel", &CAlarmMgr::SetOsdLevel, true},
      {"GetOsdLevel", &CAlarmMgr::GetOsdLevel, true},
  };
  // Words are compared exactly, including case. An exception from a handler is turned into a
  // failure answer by Guarded in ProcessCommand.
  for (const auto& w : kWords) {
    if (command != w.word)
      continue;
    if (w.needsConfiguration && !configured_)
      return MakeFailure("alarm mgr not configured");
    return (this->*w.handler)(request);
  }
  return MakeFailure("unknown command");
}

// Shared lookup for the commands that name a detector. answer is filled on failure, with one text
// for a missing id and another for an unknown one; callers return it as it is when the index is
// negative.
int CAlarmMgr::Find(const CRefData& request, CRefData& answer, const char* missing) const {
  CGuid id;
  if (!GuidOf(request, id)) {
    answer = MakeFailure(missing);
    return -1;
  }
  const int index = FindDetector(id.bytes);
  if (index < 0)
    answer = MakeFailure("invalid DetectorID");
  return index;
}

CRefData CAlarmMgr::GetDetectorClasses(const CRefData&) {
  CRefData details;
  for (const TClass& c : classes_) {
    CRefData entry;
    entry->AddStdString(Token("DetectorClass"), c.name);
    entry->AddInt(Token("Version"), c.version());
    details->AppendRefData(entry);
  }
  return MakeResponse(true, details);
}

CRefData CAlarmMgr::GetDetectors(const CRefData&) {
  CRefData list;
  for (const auto& d : detectors_) {
    CRefData entry;
    entry->AddGuid(Token("DetectorID"), d->Id().bytes);
    entry->AddStdString(Token("DetectorClass"), d->ClassName());
    entry->AddInt(Token("Version"), d->GetVersion());
    // Description and DisplayName are read from the base settings, with an empty text when they
    // are absent.
    const CRefData base = d->GetBaseConfig();
    entry->AddStringCStr(Token("Description"), base->GetString(Token("Description"), ""));
    entry->AddStringCStr(Token("DisplayName"), base->GetString(Token("DisplayName"), ""));
    entry->AddString(Token("State"), d->GetStateName());
    list->AppendRefData(entry);
  }
  CRefData details;
  details->AddRefData(Token("Detectors"), list);
  return MakeResponse(true, details);
}

CRefData CAlarmMgr::GetDetector(const CRefData& request) {
  CRefData answer;
  const int index = Find(request, answer, "DetectorID section missing");
  if (index < 0)
    return answer;
  CAlarmDetectorBase& d = *detectors_[static_cast<std::size_t>(index)];
  CRefData details;
  if (d.GetState() != dsNotConfigured) {
    details->AddRefData(Token("Config"), d.GetConfig());
    AddResolutions(d, details);
  } else {
    // An unconfigured detector has no settings to show, so the defaults of its class are answered.
    // The request holds the class and no DetectorID, which sends GetDetectorDefaults to a
    // temporary detector and leaves this one unconfigured.
    CRefData byClass;
    byClass->AddStdString(Token("DetectorClass"), d.ClassName());
    details = GetDetectorDefaults(byClass)->GetRefData(Token("Details"));
  }
  if (d.NeedsTracker())
    details->AddRefData(Token("ProvidedColors"), ProvidedColors());
  return MakeResponse(true, details);
}

// Works in two ways. With the id of a listed detector it answers that detector's settings;
// otherwise it makes a detector of the requested class, configures it with an empty tree, reads
// the result and drops it.
CRefData CAlarmMgr::GetDetectorDefaults(const CRefData& request) {
  CGuid id;
  GuidOf(request, id);
  const int index = FindDetector(id.bytes);
  CRefData details;
  if (index < 0) {
    // A detector of its own, heard by nobody and never listed; the request stays as it was.
    CRefData byClass;
    std::string name;
    if (StringOf(request, "DetectorClass", name))
      byClass->AddStdString(Token("DetectorClass"), name);
    // Create does the same checks as for a lasting detector, so an unknown class or a missing
    // tracker gives the same failure text here.
    CRefData created = Create(byClass, nullptr);
    if (!Succeeded(created))
      return created;
    // Create has just put the detector at the end of the list. It is taken out before Configure,
    // so an exception from there cannot leave it listed.
    std::unique_ptr<CAlarmDetectorBase> temporary = std::move(detectors_.back());
    detectors_.pop_back();
    temporary->Configure(CRefData(), environment_, day_night_mode_, now_);
    details->AddRefData(Token("Config"), temporary->GetConfig());
    AddResolutions(*temporary, details);
    return MakeResponse(true, details);
  }
  CAlarmDetectorBase& d = *detectors_[static_cast<std::size_t>(index)];
  // A configured detector is not touched and answers with its present settings; one without a
  // configuration gets the defaults here and keeps them.
  if (d.GetState() == dsNotConfigured)
    d.Configure(CRefData(), environment_, day_night_mode_, now_);
  details->AddRefData(Token("Config"), d.GetConfig());
  AddResolutions(d, details);
  return MakeResponse(true, details);
}

// Looks for the id section, the Config section and the detector in that order, and the first one
// missing decides the failure text. Nothing in the detector has changed by then.
CRefData CAlarmMgr::SetDetector(const CRefData& request) {
  CGuid id;
  if (!GuidOf(request, id))
    return MakeFailure("DetectorID section is missing");
  CRefData config;
  if (!TreeOf(request, "Config", config))
    return MakeFailure("Config section is missing");
  const int index = FindDetector(id.bytes);
  if (index < 0)
    return MakeFailure("invalid DetectorID");
  CAlarmDetectorBase& d = *detectors_[static_cast<std::size_t>(index)];
  // Setting a configuration also enables the detector again.
  d.SetDisabled(false);
  CRefData result = d.Configure(config, environment_, day_night_mode_, now_);
  // Success is judged by the state after Configure: a detector still not configured means failure,
  // and the details carry what Configure answered.
  return MakeResponse(d.GetState() != dsNotConfigured, result);
}

// Makes a detector and adds it to the list without configuring it. Each failure returns before the
// push, so the list is unchanged; Configure relies on that when it compares sizes. A null receiver
// is used for the temporary detector of GetDetectorDefaults.
CRefData CAlarmMgr::Create(const CRefData& request, CAlarmNotifyReceiver* receiver) {
  std::string name;
  if (!StringOf(request, "DetectorClass", name))
    return MakeFailure("DetectorClass section missing");
  const TClass* cls = nullptr;
  for (const TClass& c : classes_)
    if (c.name == name) {
      cls = &c;
      break;
    }
  if (!cls)
    return MakeFailure("invalid DetectorClass");
  CGuid id;
  GuidOf(request, id);
  std::unique_ptr<CAlarmDetectorBase> d(cls->factory ? cls->factory(receiver, false, id) : nullptr);
  if (!d)
    return MakeFailure("unsuccessful creation : null reference created");
  // figure_tracker_ is null when the manager was configured without a tracker, and a tracker based
  // detector would have no figures to judge.
  if (d->NeedsTracker() && !figure_tracker_)
    return MakeFailure("this alarm manager doesn't support tracker based detector");
  if (d->NeedsCalibration())
    return MakeFailure("this alarm manager doesn't support calibration based detector");
  d->InitNames();
  // Ids must be unique, as FindDetector stops at the first match and a second detector with the
  // same id could not be reached.
  if (FindDetector(d->Id().bytes) >= 0)
    return MakeFailure("DetectorID already exists");
  if (CAlarmDetectorVideo* video = AsVideo(*d)) {
    if (d->NeedsTracker())
      d->SetFigureTracker(figure_tracker_);
    // Before the first frame there is no cache, so the system size stands in. AttachCache passes
    // the real size on when a frame arrives.
    video->SetImageCache(image_cache_.get(), image_cache_ ? cache_dx_ : kSystemDx, image_cache_ ? cache_dy_ : kSystemDy);
  }
  d->OsdTree().level = osd_level_;
  CRefData details;
  // Read while d still owns the detector; after the move below d is null.
  details->AddGuid(Token("DetectorID"), d->Id().bytes);
  detectors_.push_back(std::move(d));
  return MakeResponse(true, details);
}

CRefData CAlarmMgr::CreateDetector(const CRefData& request) { return Create(request, this); }

CRefData CAlarmMgr::DeleteDetector(const CRefData& request) {
  CRefData answer;
  const int index = Find(request, answer, "DetectorID section missing");
  if (index < 0)
    return answer;
  // Destroys the detector and moves the later ones down by one place.
  detectors_.erase(detectors_.begin() + index);
  return MakeSuccess();
}

CRefData CAlarmMgr::GetDetectorState(const CRefData& request) {
  CRefData answer;
  const int index = Find(request, answer, "DetectorID section missing");
  if (index < 0)
    return answer;
  CRefData details;
  details->AddInt(Token("State"), detectors_[static_cast<std::size_t>(index)]->GetState());
  return MakeResponse(true, details);
}

CRefData CAlarmMgr::SetTracker(const CRefData& request) {
  if (virtual_mode_)
    return MakeFailure("virtual mode active");
  // A manager configured without the tracker has none to set.
  if (!tracker_)
    return MakeFailure("tracker doesn't exist");
  CRefData config;
  if (!request || !request->FindRefData(Token("Config"), config) || !config)
    return MakeFailure("Config section missing");
  tracker_->SetDisabled(false);
  const CRefData answer = tracker_->Configure(config, environment_, day_night_mode_, now_);
  // Fetched again after Configure and then handed to the detectors by ReconfigureTrackerBased, so
  // that they use the tracker's current figure source.
  figure_tracker_ = tracker_->GetTracker();
  ReconfigureTrackerBased();
  return MakeResponse(tracker_->State() != dsNotConfigured, answer);
}

CRefData CAlarmMgr::GetTracker(const CRefData&) {
  if (!tracker_)
    return MakeFailure("tracker doesn't exist");
  CRefData details;
  details->AddRefData(Token("Config"), tracker_->GetConfig());
  details->AddRefData(Token("Resolutions"), tracker_->MakeResolutionData());
  details->AddRefData(Token("ProvidedColors"), ProvidedColors());
  return MakeResponse(true, details);
}

// Builds a short-lived tracker, configures it with an empty tree and reads its settings, so the
// running tracker is not disturbed. It needs neither a configured manager nor a cache or
// calibrator.
CRefData CAlarmMgr::GetTrackerDefaults(const CRefData&) {
  CAlarmTracker temporary(this, false, calibrator_.get());
  temporary.SetImageCache(image_cache_.get(), image_cache_ ? cache_dx_ : kSystemDx, image_cache_ ? cache_dy_ : kSystemDy);
  temporary.Configure(CRefData(), environment_, day_night_mode_, now_);
  CRefData details;
  details->AddRefData(Token("Config"), temporary.GetConfig());
  details->AddRefData(Token("Resolutions"), temporary.MakeResolutionData());
  return MakeResponse(true, details);
}
// Without a calibrator there is nothing to configure or read: answered as a failure rather
// than reaching for the missing object.
CRefData CAlarmMgr::SetCalibration(const CRefData& request) {
  if (!calibrator_)
    return MakeFailure("calibration doesn't exist");
  CRefData config;
  // A request without Config is not refused; the calibrator is then configured with an empty tree.
  TreeOf(request, "Config", config);
  calibrator_->Configure(config);
  // The tracker takes the calibration up when it is configured (its rules measure figures in
  // metres then): it is configured again with its own settings, or a calibration set while it
  // runs would never reach it.
  if (tracker_ && tracker_->State() != dsNotConfigured && !tracker_->IsDisabled())
    tracker_->Configure(tracker_->GetStoredConfig(), environment_, day_night_mode_, now_);
  return MakeResponse(true, calibrator_->GetInfo());
}

CRefData CAlarmMgr::GetCalibration(const CRefData&) {
  if (!calibrator_)
    return MakeFailure("calibration doesn't exist");
  CRefData config = calibrator_->GetConfig();
  config->AddRefData(Token("Info"), calibrator_->GetInfo());
  CRefData details;
  details->AddRefData(Token("Config"), config);
  return MakeResponse(true, details);
}

CRefData CAlarmMgr::EnableDetector(const CRefData& request) {
  CRefData answer;
  const int index = Find(request, answer, "DetectorID section missing");
  if (index < 0)
    return answer;
  detectors_[static_cast<std::size_t>(index)]->SetDisabled(false);
  return MakeSuccess();
}

CRefData CAlarmMgr::DisableDetector(const CRefData& request) {
  CRefData answer;
  const int index = Find(request, answer, "DetectorID section missing");
  if (index < 0)
    return answer;
  detectors_[static_cast<std::size_t>(index)]->SetDisabled(true);
  return MakeSuccess();
}

CRefData CAlarmMgr::GetEnvironment(const CRefData&) {
  CRefData details;
  details->AddString(Token("Environment"), EnvironmentName(environment_));
  return MakeResponse(true, details);
}

// Takes the environment as a name, unlike Configure, which reads a number under the same key.
// Without a name in the request, ceOutdoor is used. Running detectors are configured again because
// the environment is an argument of their Configure.
CRefData CAlarmMgr::SetEnvironment(const CRefData& request) {
  std::string text = "ceOutdoor";
  StringOf(request, "Environment", text);
  environment_ = ParseEnvironment(text);
  ReconfigureAll();
  return MakeSuccess();
}

CRefData CAlarmMgr::SetOsdLevel(const CRefData& request) {
  osd_level_ = request->GetInt(Token("OsdLevel"), 0);
  // The level is stored for detectors created later and copied to those that exist now.
  for (const auto& d : detectors_)
    d->OsdTree().level = osd_level_;
  return MakeSuccess();
}

CRefData CAlarmMgr::GetOsdLevel(const CRefData&) {
  CRefData details;
  details->AddInt(Token("OsdLevel"), osd_level_);
  return MakeResponse(true, details);
}

// Gives each active detector its own stored settings again, so that a change in the manager's
// environment reaches it. Unconfigured and disabled ones are passed over.
void CAlarmMgr::ReconfigureAll() {
  for (const auto& d : detectors_) {
    if (d->GetState() == dsNotConfigured || d->IsDisabled())
      continue;
    d->Configure(d->GetStoredConfig(), environment_, day_night_mode_, now_);
  }
}

void CAlarmMgr::ReconfigureTrackerBased() {
  for (const auto& d : detectors_) {
    CAlarmDetectorVideo* video = AsVideo(*d);
    if (!video || !d->NeedsTracker())
      continue;
    // The tracker and the cache come before Configure, which can then work with both. Disabled and
    // unconfigured detectors receive them too, so they do not hold an old tracker when they are
    // used later; the Configure call alone is left out for them.
    d->SetFigureTracker(figure_tracker_);
    video->SetImageCache(image_cache_.get(), image_cache_ ? cache_dx_ : kSystemDx, image_cache_ ? cache_dy_ : kSystemDy);
    if (d->State() == dsNotConfigured || d->IsDisabled())
      continue;
    d->Configure(d->GetStoredConfig(), environment_, day_night_mode_, now_);
  }
}

// Builds the manager's content anew from a saved tree. The calibrator comes first because the
// tracker is constructed with it, then the tracker because Create needs its figure source, then
// the detectors. It can be called again and replaces what was there, and it ends virtual mode.
CRefData CAlarmMgr::Configure(const CRefData& config, int dayNightMode, int64_t time, bool useCalibration,
                              bool useTracker) {
  return Guarded("ynq::CAlarmMgr::Configure", [&] {
    const CRefData source = config ? config : CRefData();
    now_ = time;
    environment_ = source->GetInt(Token("Environment"), ceOutdoor);
    day_night_mode_ = dayNightMode;
    config_ = source;
    osd_level_ = source->GetInt(Token("OsdLevel"), 0);
    virtual_mode_ = false;
    calibrator_.reset();
    if (useCalibration) {
      CRefData calibration, calibrationConfig;
      TreeOf(source, "Calibration", calibration);
      TreeOf(calibration, "Config", calibrationConfig);
      calibrator_ = std::make_unique<CCalibrator3D>();
      calibrator_->Configure(calibrationConfig);
    }
    figure_tracker_ = nullptr;
    tracker_.reset();
    if (useTracker) {
      tracker_ = std::make_unique<CAlarmTracker>(this, false, calibrator_.get());
      tracker_->SetImageCache(image_cache_.get(), image_cache_ ? cache_dx_ : kSystemDx, image_cache_ ? cache_dy_ : kSystemDy);
      CRefData trackerSection, trackerConfig;
      TreeOf(source, "Tracker", trackerSection);
      TreeOf(trackerSection, "Config", trackerConfig);
      // A missing Tracker section leaves trackerConfig empty, so the tracker runs on its defaults.
      tracker_->Configure(trackerConfig, environment_, day_night_mode_, now_);
      tracker_->OsdTree().level = osd_level_;
      tracker_->SetDisabled(false);
      figure_tracker_ = tracker_->GetTracker();
    }
    configured_ = true;
    detectors_.clear();
    CRefData list;
    TreeOf(source, "Detectors", list);
    for (int i = 0; i < list->Count(); ++i) {
      if (list->At(i).type != rdtRefData)
        continue;
      const CRefData entry = list->GetRefDataAt(i);
      const std::size_t before = detectors_.size();
      Create(entry, this);
      // Create reports failure in its answer, but the unchanged size is enough to tell. A bad
      // entry is skipped and the rest of the list still loads.
      if (detectors_.size() == before)
        continue;
      CAlarmDetectorBase& d = *detectors_.back();
      // Without IsConfigured the detector stays in its unconfigured state, even when the entry has
      // a Config section.
      if (entry->GetBool(Token("IsConfigured"), false)) {
        CRefData detectorConfig;
        TreeOf(entry, "Config", detectorConfig);
        d.Configure(detectorConfig, environment_, day_night_mode_, now_);
      }
      // Comes after Configure, so a disabled detector still holds its settings and EnableDetector
      // has nothing to load.
      if (!entry->GetBool(Token("Enabled"), true))
        d.SetDisabled(true);
    }
    return MakeSuccess();
  });
}

// Prepares the manager for recorded metadata in place of frames. Unlike Configure it refuses a
// manager that is already configured. It always makes a calibrator and a tracker, and starts with
// an empty list of detectors, which are then added by CreateDetector.
CRefData CAlarmMgr::ConfigureVirtual(const CRefData& request) {
  return Guarded("ynq::CAlarmMgr::ConfigureVirtual", [&] {
    if (configured_)
      return MakeFailure("Alarm mgr already configured");
    const CRefData source = request ? request : CRefData();
    osd_level_ = source->GetInt(Token("OsdLevel"), 0);
    config_ = source;
    CRefData calibration;
    TreeOf(source, "Calibration", calibration);
    calibrator_ = std::make_unique<CCalibrator3D>();
    calibrator_->Configure(calibration);
    tracker_ = std::make_unique<CAlarmTracker>(this, true, calibrator_.get());
    // No frames arrive in this mode, so there is no cache and the system size serves as the frame
    // size.
    tracker_->SetImageCache(nullptr, kSystemDx, kSystemDy);
    tracker_->Configure(CRefData(), environment_, day_night_mode_, 0);
    tracker_->OsdTree().level = osd_level_;
    figure_tracker_ = tracker_->GetTracker();
    detectors_.clear();
    configured_ = true;
    virtual_mode_ = true;
    return MakeSuccess();
  });
}

// Writes the sections that Configure reads, under the same keys, so the tree can be stored and
// loaded again. An unconfigured manager gives an empty tree.
CRefData CAlarmMgr::GetConfig() const {
  CRefData tree;
  if (!configured_)
    return tree;
  tree->AddInt(Token("OsdLevel"), osd_level_);
  tree->AddInt(Token("Environment"), environment_);
  CRefData resolution;
  resolution->AddInt(Token("Width"), 320);
  resolution->AddInt(Token("Height"), 240);
  tree->AddRefData(Token("SysDefaultResolution"), resolution);
  if (calibrator_) {
    CRefData calibration;
    calibration->AddRefData(Token("Config"), calibrator_->GetConfig());
    tree->AddRefData(Token("Calibration"), calibration);
  }
  if (tracker_) {
    CRefData section;
    section->AddRefData(Token("Config"), tracker_->GetConfig());
    tree->AddRefData(Token("Tracker"), section);
  }
  CRefData list;
  for (const auto& d : detectors_) {
    CRefData entry;
    entry->AddGuid(Token("DetectorID"), d->Id().bytes);
    entry->AddStdString(Token("DetectorClass"), d->ClassName());
    // Uses the detector's own state, so a disabled detector that has settings is still saved as
    // configured and gets them back on loading. Enabled keeps the other half.
    entry->AddBool(Token("IsConfigured"), d->State() != dsNotConfigured);
    entry->AddRefData(Token("Config"), d->GetConfig());
    entry->AddBool(Token("Enabled"), !d->IsDisabled());
    list->AppendRefData(entry);
  }
  tree->AddRefData(Token("Detectors"), list);
  return tree;
}

// Runs the tracker when its figures are wanted and tells whether it processed this frame. RunPass
// uses the answer to decide if tracker based detectors may work.
bool CAlarmMgr::RunTracker(int64_t time) {
  if (!tracker_)
    return false;
  // The light comes before the operational test, since it can change the state that the test looks
  // at.
  tracker_->SetLightFactor(light_factor_, time);
  if (!tracker_->IsOperational())
    return false;
  // The tracker runs when it is set to be always on, or when at least one operational detector
  // needs it; otherwise the work is saved.
  bool needed = tracker_->AlwaysOn();
  for (const auto& d : detectors_)
    needed = needed || (d->NeedsTracker() && d->IsOperational());
  if (!needed)
    return false;
  bool processed = false, changed = false;
  tracker_->Run(processed, false, changed, time);
  return processed;
}

// Runs the detectors of one base type and sums up whether auxiliary data changed and whether one
// of them is in alarm. The caller chooses the key for the first value, as the two passes report it
// under different names.
CRefData CAlarmMgr::RunPass(int baseType, int64_t time, const char* auxKey) {
  bool aux = false, inAlarm = false;
  // The tracker belongs to the video pass. The base type is tested first, so the io pass that
  // follows in DoDetectors does not run it a second time.
  const bool trackerRan = baseType == CAlarmDetectorBase::btVideo && RunTracker(time);
  for (const auto& d : detectors_) {
    if (d->BaseType() != baseType)
      continue;
    // Sent even to a detector that is not operational, because a detector stopped by darkness
    // recovers through this call.
    if (CAlarmDetectorVideo* video = AsVideo(*d))
      video->SetLightFactor(LightFactor(time), time);
    if (!d->IsOperational())
      continue;
    bool processed = false, changed = false;
    // A tracker based detector is told to skip when the tracker processed no frame, as there are
    // no new figures for it.
    d->Run(processed, !trackerRan && d->NeedsTracker(), changed, time);
    aux = aux || changed;
    // Read after Run, so an alarm raised by this very step is included.
    inAlarm = inAlarm || d->GetState() == dsSignal;
  }
  CRefData details;
  details->AddBool(Token(auxKey), aux);
  details->AddBool(Token("InAlarm"), inAlarm);
  return MakeResponse(true, details);
}

// Runs the video pass, then the io pass, and merges both into one answer. The items of the video
// details are appended to those of the io pass, so InAlarm occurs twice in the result and a reader
// has to look at both; AnyInAlarm does that.
CRefData CAlarmMgr::DoDetectors(int64_t time) {
  return Guarded("ynq::CAlarmMgr::DoDetectors", [&] {
    now_ = time;
    // No image cache is attached in this build, so the video pass runs at the call's time.
    const CRefData video = RunPass(CAlarmDetectorBase::btVideo, time, "AuxDataChanged");
    CRefData answer = RunPass(CAlarmDetectorBase::btIO, time, "AuxDataChnaged");
    CRefData details = answer->GetRefData(Token("Details"));
    const CRefData videoDetails = video->GetRefData(Token("Details"));
    for (int i = 0; i < videoDetails->Count(); ++i) {
      CRefDataItem copy = videoDetails->At(i).Clone();
      details->AppendItem(copy);
    }
    // The merged answer starts from the io pass, so a failed video pass has to be carried over by
    // hand.
    if (!Succeeded(video))
      answer->SetBool(Token("Success"), false);
    return answer;
  });
}

// Reduces an answer of DoDetectors to two flags. It goes through all items instead of looking up a
// key, since a lookup would find one InAlarm and miss the other: io false and video true must give
// true. A null answer gives false for both, and aux may be null.
bool AnyInAlarm(const CRefData& answer, bool* aux) {
  const CRefData details = answer ? answer->GetRefData(Token("Details")) : CRefData();
  bool alarm = false, changed = false;
  for (int i = 0; i < details->Count(); ++i) {
    const CRefDataItem& item = details->At(i);
    if (item.type != rdtBool)
      continue;
    const bool value = item.value[0] != 0;
    // The auxiliary flag has one spelling for each pass, so both have to be matched here.
    if (item.key == Token("InAlarm"))
      alarm = alarm || value;
    else if (item.key == Token("AuxDataChanged") || item.key == Token("AuxDataChnaged"))
      changed = changed || value;
  }
  if (aux)
    *aux = changed;
  return alarm;
}

} // namespace ynq

// ---- Virtual mode, reset, auxiliary data -----------------------------------------------------

namespace ynq {
namespace {

// The recorded simple-motion information's producer.
constexpr const char* kSimpleMotionInfoId = "{D920ADD3-361D-4F4B-85DE-2E18F98A04C0}";

// Gives the entry's Data section, or an empty tree when there is none, so callers need no check.
CRefData DataOf(const CRefData& entry) {
  CRefData data;
  TreeOf(entry, "Data", data);
  return data;
}

} // namespace

// Finds the recorded data for a virtual detector in two steps: the mapping gives the id of the
// producer, then the first entry with that DetectorID gives the data. An empty tree means no
// mapping or no such entry.
CRefData CAlarmMgr::GetMappedInput(const CRefData& motionInfo, const CGuid& id) const {
  const CDetToVirt* mapping = nullptr;
  // The loop does not stop at a match, so the last mapping for an id wins. As SetVirtualMappings
  // appends, a later call overrides an earlier one.
  for (const CDetToVirt& m : mappings_)
    if (m.virtualId == id)
      mapping = &m;
  if (!mapping)
    return CRefData();
  for (int i = 0; motionInfo && i < motionInfo->Count(); ++i) {
    const CRefDataItem& item = motionInfo->At(i);
    if (item.type != rdtRefData || !item.RefData())
      continue;
    CGuid producer;
    GuidOf(*item.RefData(), producer);
    if (producer == mapping->input)
      return DataOf(*item.RefData());
  }
  return CRefData();
}

// Runs the detectors on recorded metadata. ran is set at the very end of the guarded block, so an
// exception on the way gives false, just like a manager that is not in virtual mode.
bool CAlarmMgr::VirtualDoDetectors(const CRefData& input, int64_t time) {
  if (!configured_ || !virtual_mode_)
    return false;
  bool ran = false;
  Guarded("ynq::CAlarmMgr::VirtualDoDetectors", [&] {
           now_ = time;
           CRefData motionInfo;
           TreeOf(input, "MotionInfo", motionInfo);
           // The recorded simple-motion entry, the last of its key, once for every motion detector.
           CRefData recordedMotion;
           for (int i = 0; motionInfo && i < motionInfo->Count(); ++i) {
             const CRefDataItem& item = motionInfo->At(i);
             const char* name = CTokenContainer::Instance().GetTokenName(item.key);
             if (item.type == rdtRefData && item.RefData() && name && strcasecmp(name, kSimpleMotionInfoId) == 0)
               recordedMotion = DataOf(*item.RefData());
           }
           // Must precede the loop, so that the tracker based detectors find the figures of this
           // time. They get an empty tree below, as their input is the tracker.
           FeedVirtualTracker(motionInfo, time);
           for (const std::unique_ptr<CAlarmDetectorBase>& detector : detectors_) {
             CRefData data;
             if (!detector->NeedsTracker()) {
               // A detector whose display name is the motion class name takes the shared recorded
               // motion; any other goes through its mapping. Case does not matter in the
               // comparison.
               if (strcasecmp(detector->DisplayName().c_str(), "AlarmDetectorMotion") == 0) {
                 data = recordedMotion;
               } else {
                 data = GetMappedInput(motionInfo, detector->Id());
               }
             }
             detector->VirtualRun(data, time);
           }
           ran = true;
           return MakeSuccess();
         });
  return ran;
}

// Passes the first entry made by the tracker to the virtual tracker and stops, so one call feeds
// at most one entry. Two layouts are understood and told apart by the Version inside Data.
void CAlarmMgr::FeedVirtualTracker(const CRefData& motionInfo, int64_t time) {
  now_ = time;
  if (!tracker_ || tracker_->VirtualTracker() == nullptr)
    return;
  const CGuid trackerId = CAlarmTracker::TrackerId();
  for (int i = 0; motionInfo && i < motionInfo->Count(); ++i) {
    const CRefDataItem& item = motionInfo->At(i);
    if (item.type != rdtRefData || !item.RefData())
      continue;
    const CRefData entry = *item.RefData();
    const CRefData data = DataOf(entry);
    const CRefDataItem* version = First(data, Token("Version"), rdtInt);
    // A missing or mistyped Version leaves 0, which selects the branch for the older layout.
    int32_t v = 0;
    if (version)
      std::memcpy(&v, version->value, sizeof v);
    CGuid producer;
    if (v >= 0x20000) {
      // In this layout the producer stands in the entry's DetectorID and Data is passed on whole.
      GuidOf(entry, producer);
      if (producer == trackerId) {
        tracker_->VirtualTracker()->ProcessMetadata(data, time);
        return;
      }
    } else {
      // Here the producer's id is the name of the item's key, and the figures lie one level
      // deeper, in TrackInfo. A name that cannot be parsed gives an empty id, so the entry is
      // passed over.
      const char* name = CTokenContainer::Instance().GetTokenName(item.key);
      if (name == nullptr || !producer.FromString(name))
        producer = CGuid();
      if (producer == trackerId) {
        CRefData trackInfo;
        TreeOf(data, "TrackInfo", trackInfo);
        tracker_->VirtualTracker()->ProcessMetadata(trackInfo, time);
        return;
      }
    }
  }
}

// Adds to the mappings already present instead of replacing them. An id that is missing from an
// entry, or is not a guid, is left at its default.
bool CAlarmMgr::SetVirtualMappings(const CRefData& list) {
  if (!configured_)
    return false;
  for (int i = 0; list && i < list->Count(); ++i) {
    const CRefData entry = list->GetRefDataAt(i);
    CDetToVirt mapping;
    if (const CRefDataItem* item = First(entry, Token("InputDetectorId"), rdtGuid))
      std::memcpy(mapping.input.bytes, item->value, 16);
    if (const CRefDataItem* item = First(entry, Token("VirtualDetectorId"), rdtGuid))
      std::memcpy(mapping.virtualId.bytes, item->value, 16);
    mappings_.push_back(mapping);
  }
  return true;
}

// The settings the detector was last given, or an empty tree for an unknown id. Reset uses them to
// configure it again.
CRefData CAlarmMgr::GetDetectorConfigById(const CGuid& id) const {
  const int index = FindDetector(id.bytes);
  return index < 0 ? CRefData() : detectors_[static_cast<std::size_t>(index)]->GetStoredConfig();
}

// Restarts a detector by sending its stored settings through SetDetector, which also enables it.
// True means that the detector was found and had a configuration; the answers of the guarded calls
// are not looked at.
bool CAlarmMgr::Reset(const uint8_t* id16) {
  if (!configured_)
    return false;
  const int index = FindDetector(id16);
  // Its own state, not the disabled one a host sees: a disabled detector never configured has
  // nothing to be reset to and must stay disabled.
  if (index < 0 || detectors_[static_cast<std::size_t>(index)]->State() == dsNotConfigured)
    return false;
  CGuid id;
  std::memcpy(id.bytes, id16, 16);
  CRefData request;
  request->AddGuid(Token("DetectorID"), id.bytes);
  request->AddRefData(Token("Config"), GetDetectorConfigById(id));
  // The shared tracker restarts with the detector, from its own stored configuration: an empty
  // tree would drop the host's masks, filtering and sensitivity for every detector that uses it.
  if (tracker_ && detectors_[static_cast<std::size_t>(index)]->NeedsTracker())
    Guarded("ynq::CAlarmMgr::Reset", [&] {
      return tracker_->Configure(tracker_->GetStoredConfig(), environment_, day_night_mode_, now_);
    });
  Guarded("ynq::CAlarmMgr::Reset", [&] { return SetDetector(request); });
  return true;
}

// Has a meaning in virtual mode only; -1 stands for a manager in another state and for an unknown
// id.
int64_t CAlarmMgr::GetMaxVirtualAlarmLatency(const uint8_t* id16) const {
  if (!configured_ || !virtual_mode_)
    return -1;
  const int index = FindDetector(id16);
  return index < 0 ? -1 : detectors_[static_cast<std::size_t>(index)]->GetMaxVirtualAlarmLatency();
}

// Takes the list that GetAuxData makes, matching entries by DetectorID, so learned state can be
// saved and given back. Entries for unknown detectors are skipped, which lets an old list be used
// after a detector was deleted.
void CAlarmMgr::SetAuxData(const CRefData& list) {
  for (int i = 0; list && i < list->Count(); ++i) {
    const CRefData entry = list->GetRefDataAt(i);
    CGuid id;
    GuidOf(entry, id);
    const int index = FindDetector(id.bytes);
    if (index >= 0)
      detectors_[static_cast<std::size_t>(index)]->SetAuxData(DataOf(entry));
  }
}

// One entry per detector in list order, with its id and its auxiliary data. Detectors without a
// configuration are included.
CRefData CAlarmMgr::GetAuxData() const {
  CRefData list;
  for (const std::unique_ptr<CAlarmDetectorBase>& detector : detectors_) {
    CRefData entry;
    entry->AddGuid(Token("DetectorID"), detector->Id().bytes);
    entry->AddRefData(Token("Data"), detector->GetAuxData());
    list->AppendRefData(entry);
  }
  return list;
}

// ---- Frame hand-over ---------------------------------------------------------------------------

bool CAlarmMgr::HandOver(const CKWImage& native, const CKWImage* miniature, int64_t time) {
  // The miniature is optional, but one that is passed must not be empty. A refused frame leaves
  // the cache and the detectors as they were.
  if (native.IsEmpty() || (miniature && miniature->IsEmpty())) {
    if (IsLogEnabled(kLogError))
      WriteLog(kLogError, "alarm_mgr", "ynq::CAlarmMgr::SetImage", __LINE__, "%s", "frame refused: empty image");
    return false;
  }
  // Private UYVY copies: the host's images may change as soon as the call returns.
  kwlib::CKWImage nativeCopy, miniatureCopy;
  nativeCopy.ConvertOrCopy(kwlib::kPixelFormatUYVY, native);
  if (miniature)
    miniatureCopy.ConvertOrCopy(kwlib::kPixelFormatUYVY, *miniature);
  // Without a miniature the native copy serves as both sources.
  const kwlib::CKWImage& small = miniature ? miniatureCopy : nativeCopy;
  const TCImageView<TTUYVY>& nativeView = kwlib::ViewOf<TTUYVY>(*nativeCopy.GetImpl());
  const TCImageView<TTUYVY>& miniatureView = kwlib::ViewOf<TTUYVY>(*small.GetImpl());
  const int dx = nativeCopy.GetDxInPixels(), dy = nativeCopy.GetDyInPixels();
  if (!image_cache_ || dx != cache_dx_ || dy != cache_dy_) {
    // Levels down to a side of 16 pixels: the miniatures hosts send (quarter, eighth) are in.
    int levels = 1;
    // For 640x480 the levels are 640x480, 320x240, 160x120, 80x60 and 40x30, so levels ends at 5:
    // the next one, 20x15, has a side below 16. The bound of 31 keeps the shift within the width
    // of an int.
    while (levels < 31 && (dx >> levels) >= 16 && (dy >> levels) >= 16)
      ++levels;
    auto cache = std::make_unique<CControlledImageCache>();
    cache->Setup(dx, dy, 2, levels);
    image_cache_ = std::move(cache);
    cache_dx_ = dx;
    cache_dy_ = dy;
    // Runs after the new size is stored, because AttachCache passes cache_dx_ and cache_dy_ on to
    // the tracker and the detectors.
    AttachCache();
  }
  work_image_.Create(2 * miniatureView.dx, miniatureView.dy);
  return image_cache_->UpdateSource(time, nativeView, miniatureView, work_image_);
}

void CAlarmMgr::SetImage(const CKWImage& image, int64_t time) { HandOver(image, nullptr, time); }

void CAlarmMgr::SetImage2(const CKWImage& native, const CKWImage& miniature, int64_t time) {
  // Released on both ways out: after a normal hand-over, and in the handler before the exception
  // goes on to the caller.
  Lock();
  try {
    HandOver(native, &miniature, time);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

} // namespace ynq
