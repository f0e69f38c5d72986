/*
 * Separates moving objects from a learned background. Each frame's quarter-size picture goes
 * through the motion detector, whose pixel map steers the update of the background model; the
 * difference between the full frame and the model then goes to the scene. Configure must run
 * before Process for this path. Without it, Process takes a simpler one that marks everything as
 * moving and compares the scene with the model directly.
 */
#include "legacy/lib2x/tracker/SimpleBackground.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/tracker/GrayImage.h"
#include "legacy/lib2x/base/TokenContainer.h"

namespace ynq {
namespace {

constexpr const char* kDetectorSource = "main/lib/tracker/old_motion_detector";

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

} // namespace

void COldMotionDetector::Init(int width, int height, double areaPercent) {
  // The number of moving pixels that must be exceeded to report motion: 160 by 120 at 1 percent
  // gives 192.
  const int limit = static_cast<int>(double(width) * double(height) * areaPercent / 100);
  std::fill(std::begin(threshold_), std::end(threshold_), uint8_t{5});
  std::fill(std::begin(area_limit_), std::end(area_limit_), limit);
  width_ = width;
  height_ = height;
  if (width > 0 && height > 0)
    mask_.Create(width, height);
  // Forgets the stored references, so the next two accepted frames are learned afresh and report
  // no motion.
  references_ = 0;
  mask_mode_ = 0;
}

uint8_t COldMotionDetector::Process(const TCImageView<TTGray>& frame, int64_t time, TCImageView<TTGray>& motion) {
  if (frame.dx < 1 || frame.dy < 1 || frame.ptr == nullptr)
    throw CException("Error by initializing motion detector (Illegal frame dimension)", kDetectorSource, 181);
  if (frame.dx != motion.dx || frame.dy != motion.dy || motion.ptr == nullptr)
    throw CException("Motion detector: frame and motioninfo not equal size", kDetectorSource, 185);
  // The size must be the one given to Init. The checks come before any state changes, so a
  // rejected frame leaves the references as they were.
  if (frame.dx != width_ || frame.dy != height_)
    throw CException("Motion detector: wrong picture size", kDetectorSource, 189);
  if (references_ == 0) {
    CopyGray(frame, reference_[0]);
    reference_time_[0] = time;
    references_ = 1;
    FillGray(motion, 0);
    return 0;
  }
  // The second reference has to be at least refresh_interval_ younger than the first. Until both
  // exist the motion map is all zero.
  if (references_ == 1) {
    if (time - reference_time_[0] >= refresh_interval_) {
      CopyGray(frame, reference_[1]);
      reference_time_[1] = time;
      references_ = 2;
    }
    FillGray(motion, 0);
    return 0;
  }
  // Frames are compared with the older reference, since slow movement shows little against a very
  // recent picture.
  const int newer = reference_time_[0] > reference_time_[1] ? 0 : 1, older = 1 - newer;
  int count = 0;
  for (int y = 0; y < frame.dy; ++y)
    for (int x = 0; x < frame.dx; ++x) {
      // The difference is halved before the test, so with the threshold of 5 a difference of 11
      // gives 5 and is still, while 12 gives 6 and counts as moved.
      const int d = std::abs(int(frame.At(x, y).y) - int(reference_[older].At(x, y).y)) / 2;
      const bool moved = d > threshold_[0];
      motion.At(x, y).y = moved ? 255 : 0;
      count += moved;
    }
  // Done after the comparison, because it overwrites the picture just compared with. The two slots
  // swap roles, and with rising times the older reference is at least refresh_interval_ old.
  if (time - reference_time_[newer] >= refresh_interval_) {
    CopyGray(frame, reference_[older]);
    reference_time_[older] = time;
  }
  return count > area_limit_[0] ? 255 : 0;
}

void CSimpleBackground::Configure(const CRefData& configuration, int width, int height) {
  const CRefData source = configuration ? configuration : CRefData();
  // The values settled below are written into the clone, so config_ ends up holding the settings
  // in effect, defaults included.
  config_ = source->Clone();
  CRefData masks;
  masks_.clear();
  if (config_->FindRefData(Token("Masks"), masks))
    ReadPolygonList(masks_, masks, width);
  const int threshold = config_->GetInt(Token("Threshold"), -1);
  config_->SetInt(Token("Threshold"), threshold);
  // -1 means that the threshold follows from the sensitivity. The default sensitivity is the
  // inverse of that formula, so it keeps the current threshold: 13 gives (33 - 13) * 3 = 60, and
  // 33 - 60 / 3 is 13 again. The integer division makes 60, 61 and 62 equivalent.
  if (threshold == -1) {
    const int sensitivity = config_->GetInt(Token("BackgroundSensitivity"), (33 - threshold_) * 3);
    threshold_ = 33 - sensitivity / 3;
    config_->SetInt(Token("BackgroundSensitivity"), sensitivity);
  } else {
    threshold_ = threshold;
  }
  slowing_time_ = config_->GetInt(Token("SlowingTime"), 2500);
  fast_weight_ = config_->GetInt(Token("FastWeight"), 700);
  slow_weight_ = config_->GetInt(Token("SlowWeight"), 20);
  update_freq_ = config_->GetInt(Token("UpdateFreqMsec"), 500);
  config_->SetInt(Token("SlowingTime"), slowing_time_);
  config_->SetInt(Token("FastWeight"), fast_weight_);
  config_->SetInt(Token("SlowWeight"), slow_weight_);
  config_->SetInt(Token("UpdateFreqMsec"), update_freq_);
  // Weights outside 0..1024 would turn the blend's complement negative.
  background_.fast_weight_ = static_cast<uint16_t>(std::clamp(fast_weight_ & 0xFFFF, 0, 1024));
  background_.slow_weight_ = static_cast<uint16_t>(std::clamp(slow_weight_ & 0xFFFF, 0, 1024));
  background_.learn_from_fill_ = true;
  background_.frames_needed_ = 0;
  background_.fill_value_ = 128;
  if (width > 0 && height > 0)
    difference_.Create(width, height);
  scene_.Init(width, height, masks);
  configured_ = true;
  // 0 stands for "no update yet"; Process then leaves the first interval out of the average.
  last_update_time_ = 0;
  // Integer division: the quarter pictures passed to Process must have exactly this size or the
  // detector throws.
  detector_.Init(width / 4, height / 4, 1.0);
  frame_time_ = 0;
}

void CSimpleBackground::Process(const TCImageView<TTGray>& quarter, const TCImageView<TTGray>& frame, int64_t time) {
  // Converts slowing_time_ into a number of model updates using their average interval, which is
  // kept at 1 or more as it is a divisor. A time of 2500 with updates 520 apart gives 4.
  auto holdFrames = [&] {
    const uint32_t count = static_cast<uint32_t>(update_filter_.count);
    average_interval_ = count == 0 ? 1 : std::max<int>(int(static_cast<uint32_t>(update_filter_.sum) / count), 1);
    background_.hold_frames_ = static_cast<uint8_t>(static_cast<uint16_t>(slowing_time_ / average_interval_));
  };
  if (!configured_) {
    motion_.Create(quarter.dx, quarter.dy);
    FillGray(motion_, 255);
    background_.Update(frame, motion_);
    last_update_time_ = time;
    holdFrames();
    scene_.polygons.clear();
    scene_.threshold = threshold_;
    scene_.ProcessAgainstModel(frame, background_);
    return;
  }
  frame_time_ = time;
  motion_.Create(quarter.dx, quarter.dy);
  // The detector sees every frame, even when the model is not updated, so that its references keep
  // their spacing. Only the pixel map is used, not the returned verdict.
  detector_.Process(quarter, time, motion_);
  if (time - last_update_time_ > update_freq_) {
    background_.UpdateWithDifference(frame, motion_, difference_);
    // The first update has no interval before it: its "interval" would be the whole clock
    // reading and hold the slow blocks for no frame at all.
    if (last_update_time_ != 0)
      update_filter_.Add(static_cast<int32_t>(std::min<int64_t>(time - last_update_time_, INT32_MAX)));
    last_update_time_ = time;
  } else {
    // Between updates the model is only compared with the frame, so difference_ is current for the
    // scene on both branches.
    background_.Difference(frame, difference_);
  }
  holdFrames();
  scene_.polygons.clear();
  scene_.threshold = threshold_;
  scene_.ProcessDifference(difference_);
}

} // namespace ynq
