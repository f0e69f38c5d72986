/*
 * Ties a video detector to the manager's image pyramid: it chooses a working resolution, runs the
 * detector's step and publishes the outcome as metadata. SetImageCache comes before Configure,
 * since it builds the list of sizes that Configure checks the host's choice against. In both kinds
 * of run BeginRun decides whether a step is due, the derived class does the work, and fresh or
 * predicted metadata goes to the receiver. SetLightFactor acts between runs and moves the state to
 * unable to operate and back.
 */
#include "legacy/lib2x/alarm_mgr/AlarmDetectorVideo.h"

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

CRefData SizeTree(const TCSize& size) {
  CRefData tree;
  tree->AddInt(Token("Width"), size.dx);
  tree->AddInt(Token("Height"), size.dy);
  return tree;
}

} // namespace

CAlarmDetectorVideo::CAlarmDetectorVideo(CAlarmNotifyReceiver* receiver, bool virtualMode, const CGuid& id)
    : CAlarmDetectorBase(receiver, virtualMode, id) {
  resolutions_.reserve(10);
  // A neutral start; SetImageCache puts in the working thresholds and delays.
  light_filter_.Configure(0, 0, 0, 0);
}

TCSize CAlarmDetectorVideo::Match(int width, int height) const {
  if (!image_cache_)
    return {width, height};
  // Logs the guard itself when the pyramid has no sizes, and answers the size asked for.
  return image_cache_->GetPyramid(CImageCache::kLuminance).MatchResolution(width, height);
}

void CAlarmDetectorVideo::SetImageCache(CImageCache* cache, int width, int height) {
  image_cache_ = cache;
  native_size_ = {width, height};
  pyramid_resolution_ = {width, height};
  SelectResolution(320, 240, 40, 30, 640, 480);
  light_filter_.Configure(3000, 3000, 0.98f, 0.95f);
}

// Lists the pyramid sizes inside the bounds, both ends included, and makes the size nearest to pw
// x ph the default. With levels 640x480 to 80x60, a call with 160, 120 and bounds 320x240 to
// 640x480 lists 640x480 and 320x240, then 160x120 as the default.
void CAlarmDetectorVideo::SelectResolution(int pw, int ph, int minw, int minh, int maxw, int maxh) {
  if (virtual_) {
    pyramid_resolution_ = {pw, ph};
    resolutions_.push_back(pyramid_resolution_);
    return;
  }
  const std::vector<TCSize> sizes =
      image_cache_ ? image_cache_->GetPyramid(CImageCache::kLuminance).GetResolutions() : std::vector<TCSize>{};
  pyramid_resolution_ = Match(pw, ph);
  resolutions_.clear();
  bool present = false;
  for (const TCSize& s : sizes) {
    if (s.dx < minw || s.dx > maxw || s.dy < minh || s.dy > maxh)
      continue;
    resolutions_.push_back(s);
    present = present || s == pyramid_resolution_;
  }
  // The default has to be in the list, or IsAllowedResolution would refuse it. This also keeps the
  // list from being empty when no level fits the bounds.
  if (!present)
    resolutions_.push_back(pyramid_resolution_);
}

bool CAlarmDetectorVideo::IsAllowedResolution(int width, int height) const {
  for (const TCSize& s : resolutions_)
    if (s.dx == width && s.dy == height)
      return true;
  return false;
}

CRefData CAlarmDetectorVideo::MakeResolutionData() const {
  if (resolutions_.empty())
    LogFailedGuard("alarm_detector_video", "CAlarmDetectorVideo::MakeResolutionData", 56, "resolutions_.Size() <= 0");
  CRefData all;
  for (const TCSize& s : resolutions_)
    all->AppendRefData(SizeTree(s));
  CRefData tree;
  tree->AddRefData(Token("Default"), SizeTree(pyramid_resolution_));
  tree->AddRefData(Token("All"), all);
  return tree;
}

// The base runs first because config_ is read right after it. Width and Height fall back
// separately, so the pair can be a size that no level has; outside virtual mode Match then moves
// it to the nearest level. A request for 300x200 becomes 320x240 live and stays 300x200 in virtual
// mode.
CRefData CAlarmDetectorVideo::Configure(const CRefData& config, int environment, int dayNightMode, int64_t time) {
  CAlarmDetectorBase::Configure(config, environment, dayNightMode, time);
  const CRefData resolution = config_->GetRefData(Token("Resolution"));
  resolution_.dx = resolution->GetInt(Token("Width"), pyramid_resolution_.dx);
  resolution_.dy = resolution->GetInt(Token("Height"), pyramid_resolution_.dy);
  if (!virtual_ && !IsAllowedResolution(resolution_.dx, resolution_.dy))
    resolution_ = Match(resolution_.dx, resolution_.dy);
  // The scripts are looked up by width, so the resolution must be final by now.
  draw_default_ = &GetDrawScript("Default", resolution_.dx, 0);
  draw_debug_ = &GetDrawScript("Debug", resolution_.dx, 50);
  draw_images_ = &GetDrawScript("Images", resolution_.dx, 100);
  return result_;
}

CRefData CAlarmDetectorVideo::GetConfig() const {
  CRefData tree = GetBaseConfig();
  tree->AddRefData(Token("Resolution"), SizeTree(resolution_));
  return tree;
}

// Stamps the details and keeps them as last_metadata_, the source of the predicted metadata sent
// for frames without a step.
void CAlarmDetectorVideo::PublishMetadata(CRefData& details, int64_t time) {
  details->SetTimestampMs(time);
  details->SetBool(Token("Predicted"), false);
  details->SetRefData(Token("Resolution"), SizeTree(resolution_));
  details->SetInt(Token("Version"), GetVersion());
  details->SetRefData(Token("Osd"), osd_tree_.MakeOsdData(time));
  last_metadata_ = details;
  if (receiver_)
    receiver_->NotifyMetadata(WrapMetadata(details));
}

CRefData CAlarmDetectorVideo::PublishPredictedMetadata(int64_t time) {
  // Works on a clone so that the stored metadata keeps its own time and its Predicted value of
  // false. Before the first processed frame the copy starts as an empty tree.
  CRefData copy = last_metadata_ ? last_metadata_->Clone() : CRefData();
  copy->SetTimestampMs(time);
  copy->SetBool(Token("Predicted"), true);
  copy->SetRefData(Token("Resolution"), SizeTree(resolution_));
  copy->SetInt(Token("Version"), GetVersion());
  if (receiver_)
    receiver_->NotifyMetadata(WrapMetadata(copy));
  return copy;
}

void CAlarmDetectorVideo::Run(bool& processed, bool skip, bool& auxChanged, int64_t time) {
  processed = false;
  if (GetState() == dsNotConfigured)
    return;
  if (!BeginRun(skip, auxChanged, time)) {
    if (GeneratesMetadata())
      PublishPredictedMetadata(time);
    return;
  }
  CRefData details = Process(auxChanged, time);
  if (!details)
    details = CRefData();
  // Tested again after Process, because the step itself can change the state. Such a frame counts
  // as not processed and sends no metadata.
  if (GetState() == dsUnableToOperate)
    return;
  processed = true;
  if (GeneratesMetadata())
    PublishMetadata(details, time);
}

// Follows the order of Run, but hands the published tree back to the caller: the predicted one
// when no step is due, an empty one when the detector is not configured or has just become unable
// to operate.
CRefData CAlarmDetectorVideo::RunWithImage(bool& processed, bool skip, bool& auxChanged, int64_t time,
                                           const TCImageView<TTGray>& image) {
  processed = false;
  if (GetState() == dsNotConfigured)
    return CRefData();
  if (!BeginRun(skip, auxChanged, time))
    return PublishPredictedMetadata(time);
  CRefData details = ProcessWithImage(auxChanged, time, image);
  if (!details)
    details = CRefData();
  if (GetState() == dsUnableToOperate)
    return CRefData();
  processed = true;
  PublishMetadata(details, time);
  return details;
}

CRefData CAlarmDetectorVideo::ProcessWithImage(bool&, int64_t, const TCImageView<TTGray>&) { return CRefData(); }

// Passes the factor through the hysteresis and acts on changes alone: edge 1 is the turn to dark,
// edge 2 the turn back. With the values from SetImageCache, 0.99 held from 5000 to 8000 stops the
// detector, and 0.9 from 9000 brings it back at 12001.
void CAlarmDetectorVideo::SetLightFactor(float factor, int64_t time) {
  const int32_t state = GetState();
  if (state == dsNotConfigured || state == dsError || IsDisabled())
    return;
  const bool dark = light_filter_.Update(factor, time);
  const int32_t edge = light_edge_.Update(dark ? 1 : 0);
  if (edge == 1) {
    SetUnableToOperate(time);
  } else if (edge == 2) {
    Recover(time);
    // Taken before Configure, which may reset what the detector has learned, and given back after
    // it.
    const CRefData aux = GetAuxData() ? GetAuxData()->Clone() : CRefData();
    Configure(config_, environment_, day_night_mode_, time);
    SetAuxData(aux);
  }
}

TCImageView<TTGray> CAlarmDetectorVideo::WorkingImage() {
  if (!image_cache_)
    return {};
  const int level = image_cache_->GetPyramid(CImageCache::kLuminance).FindLevel(resolution_.dx, resolution_.dy);
  if (level < 0)
    return {};
  return image_cache_->MakeOwned(level, CImageCache::kLuminance);
}

} // namespace ynq
