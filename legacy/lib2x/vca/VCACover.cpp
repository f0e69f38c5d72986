/*
 * Measures how much edge detail the picture still holds. Each frame is equalised and blended into
 * a background, whose strong edge pixels inside the mask are counted. The counts pass through a
 * sliding time window, and their time-weighted average is returned as a percentage of the frame's
 * pixels. Configure sizes the buffers Process writes to, so it has to succeed first; both it and
 * UpdateSettings empty the window.
 */
#include "legacy/lib2x/vca/VCACover.h"

#include <cstring>

#include "legacy/lib2x/base/TokenContainer.h"
#include "legacy/lib2x/image/ImagePyramid.h"

namespace ynq {

namespace {

int Token(const char* name) { return CTokenContainer::Instance().FindOrAddToken(name); }

constexpr int64_t kWarmUpMs = 3000;
constexpr int kLeastSpanMs = 1000;

// The background's whole-frame mask leaves out the last column and row, which stay at the first
// gray and would show as an edge for ever: they repeat their neighbours instead.
void RepeatLastColumnAndRow(TCImageView<TTGray>& image) {
  // The column goes first, so the row copied afterwards brings a repaired corner pixel with it.
  if (image.dx < 2 || image.dy < 2)
    return;
  for (int y = 0; y < image.dy; ++y)
    image.Row(y)[image.dx - 1] = image.Row(y)[image.dx - 2];
  std::memcpy(image.Row(image.dy - 1), image.Row(image.dy - 2), static_cast<size_t>(image.dx));
}

} // namespace

bool CVCACover::Configure(const CRefData& config, int width, int height, int64_t time) {
  CVCABase::Configure(config, width, height, time);
  if (width < 3 || height < 3) {
    SetReason("Working image too small");
    return false;
  }
  MaskFromRefData(mask_, config_->GetRefData(Token("Masks")), width, height);
  mask_area_ = mask_.GetArea();
  const kwlib::CMaskBox box = mask_.GetBoundingBox();
  mask_left_ = box.x0, mask_top_ = box.y0, mask_right_ = box.x1, mask_bottom_ = box.y1;
  config_->GetInt64(Token("AvgTimeWindowMs"), window_time_ms_, 3000);
  window_length_ = static_cast<int>(window_time_ms_);
  // Configure puts the threshold back to 20; a "Threshold" value is read in UpdateSettings.
  edge_threshold_ = 20;
  window_.clear();
  weighted_sum_ = 0;
  covered_span_ = 0;
  average_ = 0;
  AllocateCopy(width, height);
  background_.Create(width, height);
  // Cleared, so that the ring the edge pass does not write reads as no edge.
  edges_.Create(width, height);
  for (int y = 0; y < height; ++y)
    std::memset(edges_.Row(y), 0, sizeof(TTEdge) * static_cast<size_t>(width));
  motion_blur_.Configure(config_->GetRefData(Token("MotionBlur")), width, height);
  EventMgr().SetInit(time);
  return true;
}

// Passing the current value as the default keeps a setting whose key is absent. The window is
// emptied because counts taken with another threshold cannot be averaged with new ones, so Process
// answers 100 again until more than a second is covered.
bool CVCACover::UpdateSettings(const CRefData& settings) {
  CVCABase::UpdateSettings(settings);
  if (!settings)
    return vca_state_ != vsNotConfigured;
  settings->GetInt64(Token("AvgTimeWindowMs"), window_time_ms_, window_time_ms_);
  edge_threshold_ = settings->GetInt(Token("Threshold"), edge_threshold_);
  settings->GetFloat(Token("EdgeAboveTresholdPercent"), edge_percent_, edge_percent_);
  window_length_ = static_cast<int>(window_time_ms_);
  window_.clear();
  weighted_sum_ = 0;
  covered_span_ = 0;
  if (vca_state_ != vsNotConfigured)
    motion_blur_.Configure(settings->GetRefData(Token("MotionBlur")), width_, height_);
  return vca_state_ != vsNotConfigured;
}

CRefData CVCACover::GetConfig() const {
  CRefData tree;
  tree->AddRefData(Token("Masks"), config_->GetRefData(Token("Masks"))->Clone());
  tree->AddInt64(Token("AvgTimeWindowMs"), window_time_ms_);
  return tree;
}

void CVCACover::UpdateWindow(int count, int64_t time) {
  const int duration = window_.empty() ? 1 : static_cast<int32_t>(static_cast<uint32_t>(time - window_.back().time));
  window_.push_back({time, count, duration});
  // Summed in 64 bits: two million edge pixels over 3000 ms already exceed 32.
  weighted_sum_ += static_cast<int64_t>(count) * duration;
  // The front goes only if the rest still spans more than the window. With length 3000 and frames
  // at 0, 1000, 2000, 3000 and 4000, the last one drops frame 0 (4000 - 1000 + 1000 = 4000) and
  // keeps frame 1000 (4000 - 2000 + 1000 = 3000). The newest entry always stays.
  while (window_.size() >= 2 && time - window_[1].time + window_[1].duration > window_length_) {
    weighted_sum_ -= static_cast<int64_t>(window_.front().count) * window_.front().duration;
    window_.pop_front();
  }
  covered_span_ = static_cast<int>(time - window_.front().time + window_.front().duration);
  // A span of no time (two frames of one time after a negative window) has only the newest
  // frame to tell.
  average_ = covered_span_ > 0 ? static_cast<int>(weighted_sum_ / covered_span_) : count;
}

float CVCACover::Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time) {
  if (!BeginFrame(image, time, kWarmUpMs, "vca_cover", "CVCACover::Process", 19))
    return 100.0f;
  EqualiseCopy(image, nullptr);
  motion_blur_.Add(equalised_, time);
  motion_blur_.GetBck8Image(background_);
  RepeatLastColumnAndRow(background_);
  MakeEdgeImage(edges_, background_, false);

  int count = 0;
  for (int y = 0; y < mask_.GetRowCount() && y < edges_.dy; ++y) {
    const TTEdge* row = edges_.Row(y);
    for (const kwlib::CRun& run : mask_.GetRow(y))
      for (int x = std::max(run.start, 0); x < std::min(run.end, edges_.dx); ++x)
        count += row[x].x > edge_threshold_;
  }
  UpdateWindow(count, time);
  const float percentage = static_cast<float>(average_) * 100.0f / static_cast<float>(edges_.dx * edges_.dy);
  details->AddRefData(Token("Masks"), config_->GetRefData(Token("Masks"))->Clone());
  // The first counted frame spans 1 ms, so at 40 ms a frame the span passes 1000 on the 26th (1 +
  // 25 * 40 = 1001).
  return covered_span_ > kLeastSpanMs && vca_state_ == vsWorking ? percentage : 100.0f;
}

} // namespace ynq
