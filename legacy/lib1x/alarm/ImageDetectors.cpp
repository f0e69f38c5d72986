/*
 * Runs detectors that judge images: a shared base drives loading, initialisation, timing and
 * reports, and each subclass plugs in an algorithm. LoadConfig only stores the settings, because
 * initialisation needs an image; it marks the work as due, and Detect carries it out on following
 * frames through DeferredStep and CompleteInit. Once nothing is due, Detect calls Run, applies the
 * signal rule to its verdict and adds the result to the report. SaveConfig writes settings under
 * the keys that LoadConfig reads.
 */
#include "legacy/lib1x/alarm/ImageDetectors.h"

#include <algorithm>

#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/detectors/common/ImageItem.h"
#include "legacy/lib1x/image/ImageManager.h"

using NBase::CKWData;
using NBase::CKWImage;

namespace {

// A null text gives empty data without a "Description" item, which is not the same as an item with
// an empty text.
CKWData Described(const char* description) {
  CKWData info;
  if (description)
    info.AddString("Description", description);
  return info;
}

} // namespace

// ---- The shared protocol ------------------------------------------------------------------------

CImageDetector::CImageDetector(CDetectorOwner* owner, const TTraits& traits) : CDetector(owner), traits_(traits) {
  scaleDown_ = 1;
}

void CImageDetector::Fire(int64_t time, const NEvents::CBaseEvent& event, const char* description) {
  FireEvent(time, event, Described(description));
}

// Ends an initialisation that takes a single step. After a failure the state is "desInitializing",
// in which SaveConfig writes nothing.
void CImageDetector::EndInit(bool ok, int64_t time, const char* success, const char* failure) {
  SetState(ok ? "desActive" : "desInitializing");
  if (ok)
    Fire(time, NEvents::CInitCompleted::Instance(), success);
  else
    Fire(time, NEvents::CInitFailed::Instance(), failure);
}

// Detect replaces frame_ on each call, so fetch the image anew for every frame instead of keeping
// the reference.
const CKWImage& CImageDetector::Frame() const {
  if (!frame_)
    throw NBase::ENullPtr(NBase::TSourceLocation::At("ImageDetectors", 40));
  return *frame_;
}

// Returns false only for a refused image scale. Trouble with the algorithm's own settings shows up
// later, as an event from CompleteInit.
bool CImageDetector::LoadConfig(const CKWData& tree, int32_t) {
  // True means that the tree calls for no new initialisation: its keys are not read here, and
  // clearing both flags lets the next frame go on to detection.
  if (BeginLoadConfig(tree, true, traits_.reloaded ? Described(traits_.reloaded) : CKWData())) {
    OnReloaded();
    initDue_ = false;
    configPending_ = false;
    return true;
  }
  const CKWData& config = tree.ReadKWData("Config");
  const int32_t level = config.ReadInteger("ImageScaledownasd123", scaleDown_);
  // Checked before any setting is taken over, so a refused tree leaves scale, interval and
  // algorithm settings as they were. Without the key the current scale is checked and kept.
  if (level < traits_.minScaleDown || level > kMaxScaleDown) {
    Fire(traits_.failsAtFrameTime ? now_ : 0, NEvents::CInitFailed::Instance(), "Scaledown size invalid");
    return false;
  }
  if (traits_.usesInterval) {
    // An interval of 0 or less counts as 1: the run timer keeps its remainder modulo the interval.
    detectionInterval_ = std::max<int64_t>(1, config.ReadInteger("DetectionInterval", kDefaultInterval));
  }
  scaleDown_ = level;
  ReadKeys(config);
  // The two flags differ: initDue_ keeps Detect from running the algorithm, while configPending_
  // says that stored settings still wait to be applied.
  initDue_ = true;
  configPending_ = true;
  return true;
}

void CImageDetector::ReadKeys(const CKWData& config) { innerConfig_.Assign(&config.ReadKWData("InnerCFG")); }

// Stores the algorithm's settings under the same key from which ReadKeys takes them.
void CImageDetector::WriteInner(CKWData& config) {
  CKWData inner;
  AlgorithmConfig(inner);
  config.AddKWData("InnerCFG", &inner);
}

// CompleteInit answers whether more steps are due, so true brings Detect back here on the next
// frame.
void CImageDetector::DeferredStep() {
  if (configPending_)
    initDue_ = CompleteInit();
}

// Returns the verdict for this frame; frames spent on initialisation or held back by
// CheckEnvironment return false. Without an image it throws before the clock or the run timer
// moves.
bool CImageDetector::Detect(CKWData& report, NBase::CImageManager* images, int64_t time, const CKWData& frameInfo) {
  frame_ = images ? images->GetImage(traits_.pixelFormat, scaleDown_, false) : nullptr;
  if (!frame_)
    throw NBase::ENullPtr(NBase::TSourceLocation::At("ImageDetectors", 80));
  // This must come before now_ takes the new time, or the difference would be 0. The timer also
  // counts frames that go no further than the checks below.
  if (traits_.usesInterval)
    sinceLastRun_ += time - now_;
  now_ = time;
  if (CheckEnvironment(frameInfo))
    return false;
  if (initDue_) {
    DeferredStep();
    CKWData status;
    if (StatusReport(status))
      AddReport(report, status);
    return false;
  }
  if (traits_.usesInterval) {
    // Between runs the last report is repeated and the held signal state stands in for a verdict.
    // With an interval of 500 and frames 200 apart, a timer starting at 0 reaches 200 and 400
    // without a run; 600 runs the algorithm and leaves 100, so the next run comes at 700 after 300
    // and 500.
    if (sinceLastRun_ <= detectionInterval_) {
      AddReport(report, lastReport_);
      return GetState() == "desSignal";
    }
    sinceLastRun_ %= detectionInterval_;
  }
  CKWData result;
  const bool positive = Run(result);
  ApplySignalRule(positive);
  AddReport(report, result);
  if (traits_.usesInterval)
    lastReport_ = result;
  return positive;
}

bool CImageDetector::SaveConfig(CKWData& tree) {
  // Returns before the tree is touched, so the caller's data stays as it was.
  if (GetState() == "desInitializing")
    return false;
  CKWData config;
  WriteInner(config);
  config.AddInteger("ImageScaledownasd123", scaleDown_);
  // The interval is kept in 64 bits and capped here, so the cast cannot change its value.
  if (traits_.usesInterval)
    config.AddInteger("DetectionInterval", static_cast<int32_t>(std::min<int64_t>(detectionInterval_, INT32_MAX)));
  config.AddBoolean("ShutDownAtLowBrightness", shutdownAtLowBrightness_);
  WriteTrailingKeys(config);
  return WriteConfig(tree, config, "ShutDownAtLowBrightness");
}

// ---- Motion -------------------------------------------------------------------------------------

CAlarmDetectorMotion::CAlarmDetectorMotion(CDetectorOwner* owner)
    : CImageDetector(owner, {NBase::pfGray, 1, false, false, nullptr}) {
  scaleDown_ = 3;
}

void CAlarmDetectorMotion::ReadKeys(const CKWData& config) {
  // The channel masks come as the keys of "Config" itself, or in the saved form's "InnerCFG", which
  // already is {"Data": ...}: a saved configuration sent back unchanged keeps its masks.
  innerConfig_.Clear();
  // Both forms end up under "Data" in innerConfig_, so CompleteInit has one layout to read.
  if (config.IndexOf("InnerCFG") >= 0) {
    innerConfig_.Assign(&config.ReadKWData("InnerCFG"));
  } else {
    innerConfig_.AddKWData("Data", &config);
  }
}

// Expects motion_ to be set up for the whole frame already: the early returns leave that setup in
// place. False makes the caller report a failed initialisation, also when there are simply no
// masks.
bool CAlarmDetectorMotion::LoadMasks(const CKWData& data) {
  const CKWData& masks = data.ReadKWData("Masks");
  if (masks.GetCount() == 0)
    return false;
  const int32_t width = data.ReadInteger("Width", 0), height = data.ReadInteger("Height", 0);
  // A width of 0, or none, skips this test and leaves the size check to the masks themselves.
  if (width != 0 && (width != width_ || height != height_))
    return false;
  try {
    for (int i = 0; i < masks.GetCount(); ++i) {
      const CKWData& item = masks.GetKWDataAt(i);
      const auto delta = static_cast<uint8_t>(item.ReadInteger("BlockDeltaThreshold", 0));
      const double percent = item.ReadDouble("BlockPercentThreshold", 0.0);
      CKWImage mask, gray;
      NBase::LoadImageFromKWDataItem(item, "Mask", mask);
      CKWImage::ConvertOrCopy(gray, NBase::pfGray, mask);
      // The position in the list is the channel number. One mask too many throws into the handler
      // below, which also drops the masks set in earlier rounds.
      if (i >= NBase::CMotionDetectorCore::kChannels)
        throw NBase::ERange(NBase::TSourceLocation::At("Motion_Impl", 136));
      motion_.SetChannelMask(gray.Checked().View(), static_cast<uint8_t>(i), percent, delta);
    }
  } catch (const NBase::EException&) {
    // Masks of another size, too many or unreadable: back to the whole frame.
    motion_.Configure(static_cast<unsigned>(width_), static_cast<unsigned>(height_), percent_, difference_);
    return false;
  }
  return true;
}

// Finishes in one frame, so it returns false whatever the outcome. The frame size must be stored
// before LoadMasks, which compares it with the configured one.
bool CAlarmDetectorMotion::CompleteInit() {
  configPending_ = false;
  const NBase::CKWImageImplBase& frame = Frame().Checked();
  width_ = frame.GetDxInPixels();
  height_ = frame.GetDyInPixels();
  motion_.Configure(static_cast<unsigned>(width_), static_cast<unsigned>(height_), percent_, difference_);
  EndInit(LoadMasks(innerConfig_.ReadKWData("Data")), 0, "MotionDetector->LoadConfigFromKWData successful",
          "MotionDetector->LoadConfigFromKWData failed");
  return false;
}

void CAlarmDetectorMotion::WriteInner(CKWData& config) {
  CKWData masks;
  const int w = motion_.Width(), h = motion_.Height();
  for (int k = 0; k < NBase::CMotionDetectorCore::kChannels; ++k) {
    // One bit stands for each channel: a value of 5 writes channels 0 and 2. They become items 0
    // and 1, since an inactive channel leaves no gap in the list.
    if (!(motion_.ActiveChannels() >> k & 1))
      continue;
    CKWImage mask;
    mask.CreateBySizeInSamples(NBase::pfGray, w, h);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = mask.GetPtrAs(0, y);
      // A mask point carries the bits of several channels, so only bit k is kept: 5 gives 4 for
      // channel 2 and 0 for channel 1.
      for (int x = 0; x < w; ++x)
        row[x] = static_cast<uint8_t>(motion_.ChannelMaskAt(x, y) & (1u << k));
    }
    CKWData item;
    item.AddInteger("BlockDeltaThreshold", motion_.Level(k));
    // Turns the threshold back into a percentage of the mask: 480 in a mask of 80 by 60 is 480 *
    // 100 / 4800 = 10. An empty mask gives 0 and avoids a division by zero.
    item.AddDouble("BlockPercentThreshold", w > 0 && h > 0 ? motion_.Threshold(k) * 100.0 / w / h : 0.0);
    mask.SaveToKWDataItem(item, "Mask");
    masks.AppendKWData(&item);
  }
  CKWData data, inner;
  data.AddKWData("Masks", &masks);
  data.AddInteger("Height", h);
  data.AddInteger("Width", w);
  inner.AddKWData("Data", &data);
  config.AddKWData("InnerCFG", &inner);
}

bool CAlarmDetectorMotion::Run(CKWData& result) {
  const NBase::CKWImageImplBase& frame = Frame().Checked();
  // The output image gets the frame's size before Detect writes into it, and it goes into the
  // report whether or not motion was found.
  motionImage_.CreateBySizeInSamples(NBase::pfGray, frame.GetDxInSamples(), frame.GetDyInSamples());
  const bool positive = motion_.Detect(motionImage_.Checked().View(), frame.View(), static_cast<uint64_t>(now_)) != 0;
  motionImage_.SaveToKWDataItem(result, "Image");
  return positive;
}

// ---- Turn ---------------------------------------------------------------------------------------

CAlarmDetectorTurn::CAlarmDetectorTurn(CDetectorOwner* owner)
    : CAlgorithmDetector(owner, {NBase::pfYUV, 1, false, true, nullptr}) {}

bool CAlarmDetectorTurn::CompleteInit() {
  configPending_ = false;
  algorithm_.Configure(status_, innerConfig_, Frame());
  EndInit(status_.configured, now_, "TurnDetector->Init successful", "TurnDetector->Init failed");
  return false;
}

// Detect asks for this right after the initialisation step, so the outcome of Configure is
// reported on the same frame, also when it failed.
bool CAlarmDetectorTurn::StatusReport(CKWData& status) {
  status_.WriteTo(status);
  return true;
}

bool CAlarmDetectorTurn::Run(CKWData& result) {
  TurnDetector::TDetectResult r;
  const bool turned = algorithm_.Detect(r, Frame(), now_);
  r.WriteTo(result);
  return turned;
}

// ---- Disappear ----------------------------------------------------------------------------------

CAlarmDetectorDisappear::CAlarmDetectorDisappear(CDetectorOwner* owner)
    : CAlgorithmDetector(owner, {NBase::pfYUV, 0, true, false, nullptr}) {
  // Holds until LoadConfig takes an interval; a configuration without that key then gives
  // kDefaultInterval and not this value.
  detectionInterval_ = 500;
}

bool CAlarmDetectorDisappear::CompleteInit() {
  if (configPending_) {
    SetState("desInitializing");
    if (!algorithm_.Configure(status_, innerConfig_, Frame()))
      Fire(0, NEvents::CInitFailed::Instance(), "DisappearDetector->Configure failed");
    // True keeps the initialisation due even after a failure, so Detect goes on reporting status
    // and does not call Run.
    return true;
  }
  if (algorithm_.IsConfiguring()) {
    // One step per call: the next call looks at what the step achieved.
    algorithm_.ConfigureStep(status_, Frame(), now_);
    return true;
  }
  if (algorithm_.IsWorking()) {
    SetState("desActive");
    Fire(now_, NEvents::CInitCompleted::Instance(), nullptr);
    return false;
  }
  return true;
}

bool CAlarmDetectorDisappear::StatusReport(CKWData& status) {
  status_.WriteTo(status);
  return true;
}

bool CAlarmDetectorDisappear::Run(CKWData& result) {
  // Unlike the local result of the turn detector, result_ stays between runs and is handed to the
  // algorithm again.
  const bool detected = algorithm_.Detect(result_, Frame(), now_);
  result_.WriteTo(result);
  return detected;
}

// ---- Appear -------------------------------------------------------------------------------------

CAlarmDetectorAppear::CAlarmDetectorAppear(CDetectorOwner* owner)
    : CAlgorithmDetector(owner, {NBase::pfYUV, 1, true, true, nullptr}) {
  detectionInterval_ = 500;
}

// Two sets of values are kept. For a "Config" without these keys, area_ is 20 and sensitivity_ 50,
// which SaveConfig writes, while the algorithm is given 10 and 40.
void CAlarmDetectorAppear::ReadKeys(const CKWData& config) {
  time_ = config.ReadInteger("Time", 1);
  sensitivity_ = config.ReadInteger("Sensitivity", 50);
  area_ = config.ReadInteger("Area", 20);
  // This comes before the additions below, because it assigns innerConfig_ as a whole.
  CImageDetector::ReadKeys(config);
  // The algorithm's own defaults apply where "Config" has no value.
  innerConfig_.AddInteger("Time", config.ReadInteger("Time", 1));
  innerConfig_.AddInteger("Area", config.ReadInteger("Area", 10));
  innerConfig_.AddInteger("Sensitivity", config.ReadInteger("Sensitivity", 40));
  algorithm_.Reset();
}

void CAlarmDetectorAppear::OnReloaded() { NBase::LogF("initialized init\n"); }

void CAlarmDetectorAppear::WriteTrailingKeys(CKWData& config) {
  config.AddInteger("Area", area_);
  config.AddInteger("Time", time_);
  config.AddInteger("Sensitivity", sensitivity_);
}

void CAlarmDetectorAppear::DeferredStep() {
  if (!configPending_)
    return;
  // The width can only be worked out once a frame is there, so it is added here and not in
  // ReadKeys. A width that is already present is kept.
  if (innerConfig_.IndexOf("Image_width") < 0) {
    // Undoes the scaling, which halves the width per level: 320 at level 1 gives 640. The shift is
    // done in 64 bits and capped, so a large width cannot overflow.
    fullWidth_ = static_cast<int32_t>(std::min<int64_t>(int64_t{Frame().Checked().GetDxInPixels()} << scaleDown_, INT32_MAX));
    innerConfig_.AddInteger("Image_width", fullWidth_);
  }
  initDue_ = CompleteInit();
}

// Called once per frame until the algorithm reaches kWorking. Failure and success both clear
// configPending_ and return false; only an unfinished configuration returns true.
bool CAlarmDetectorAppear::CompleteInit() {
  if (!algorithm_.ConfigureStep(innerConfig_, Frame(), now_)) {
    Fire(now_, NEvents::CInitFailed::Instance(), "AppearDetector->Configure failed");
    configPending_ = false;
    return false;
  }
  if (algorithm_.State() != AppearDetector::kWorking)
    return true;
  SetState("desActive");
  Fire(now_, NEvents::CInitCompleted::Instance(), "AppearDetector->Configure successful");
  configPending_ = false;
  return false;
}

bool CAlarmDetectorAppear::Run(CKWData& result) { return algorithm_.Detect(result, Frame(), now_); }

// ---- Cover --------------------------------------------------------------------------------------

CAlarmDetectorCover::CAlarmDetectorCover(CDetectorOwner* owner)
    : CAlgorithmDetector(owner, {NBase::pfYUV, 1, false, false, "CoverDetector->ReInit successful"}) {}

bool CAlarmDetectorCover::CompleteInit() {
  configPending_ = false;
  algorithm_.Configure(status_, innerConfig_, Frame());
  EndInit(algorithm_.IsConfigured(), now_, "CoverDetector->Init successful", "CoverDetector->Init failed");
  return false;
}

// Run writes the same names "detect_" and "matched_edges_" directly into its result, while here
// they sit one level down in "detect_result_".
bool CAlarmDetectorCover::StatusReport(CKWData& status) {
  status.AddBoolean("configured_", status_.configured);
  status.AddBoolean("detect_tested_", status_.tested);
  CKWData inner;
  inner.AddBoolean("detect_", status_.detect.detected);
  inner.AddInteger("matched_edges_", status_.detect.matchedEdges);
  status.AddKWData("detect_result_", &inner);
  return true;
}

bool CAlarmDetectorCover::Run(CKWData& result) {
  CoverDetector::TDetectResult r;
  const bool covered = algorithm_.Detect(r, Frame());
  result.AddBoolean("detect_", r.detected);
  result.AddInteger("matched_edges_", r.matchedEdges);
  return covered;
}

// ---- Crowd --------------------------------------------------------------------------------------

CAlarmDetectorCrowd::CAlarmDetectorCrowd(CDetectorOwner* owner)
    : CAlgorithmDetector(owner, {NBase::pfYUV, 1, false, false, "CrowdDetector->Init successful"}) {}

bool CAlarmDetectorCrowd::CompleteInit() {
  if (configPending_) {
    SetState("desInitializing");
    algorithm_.Configure(innerConfig_, Frame(), now_);
    // Here kWorking means that configuring has begun and goes on in steps, so any other state
    // after Configure is reported as a failure.
    if (algorithm_.State() != CrowdDetector::kWorking)
      Fire(0, NEvents::CInitFailed::Instance(), "CrowdDetector->Configure failed");
    return true;
  }
  if (algorithm_.State() == CrowdDetector::kWorking) {
    // If this step brings the algorithm to kReady, only the next call sees it and makes the
    // detector active.
    algorithm_.ConfigureStep(Frame(), now_);
    return true;
  }
  if (algorithm_.State() == CrowdDetector::kReady) {
    SetState("desActive");
    Fire(0, NEvents::CInitCompleted::Instance(), nullptr);
    return false;
  }
  return true;
}

bool CAlarmDetectorCrowd::StatusReport(CKWData& status) {
  status.AddInteger("event_", algorithm_.StepResult().event);
  status.AddString("desc_", algorithm_.StepResult().description);
  return true;
}

bool CAlarmDetectorCrowd::Run(CKWData& result) {
  // Only the answer 1 counts as a crowd; the event, text and percentage below are reported for
  // other answers too.
  const bool crowd = algorithm_.Detect(Frame(), now_) == 1;
  const CrowdDetector::TDetectResult& r = algorithm_.DetectResult();
  result.AddInteger("event_", r.event);
  result.AddString("desc_", r.description);
  result.AddInteger("detect_percent_", r.detectPercent);
  return crowd;
}
