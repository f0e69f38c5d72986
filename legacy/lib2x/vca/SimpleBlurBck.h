#pragma once
// A slowly blended background of a gray picture, in 16-bit fixed point (gray x 128): a frame dt
// ms after the previous one moves every background pixel inside the mask towards itself by
// 1 - k / 32767, with k = trunc((1 - weight)^(dt / "ReferenceTimeDiffMs") x 32767). The image
// detectors keep their reference and current backgrounds in one; the stolen-object detector's
// reference travels as aux data (the 8-bit background as an image under the raw item "Bck").
#include <cstdint>
#include <string>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/KWImage2x.h"

namespace ynq {

// a - b, held at the ends of the 64-bit range instead of overflowing (hosts give any times).
inline int64_t ElapsedMs(int64_t a, int64_t b) {
  int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d))
    return a < b ? INT64_MIN : INT64_MAX;
  return d;
}

class CVCASimpleBlurBck {
public:
  enum TState { kNotConfigured = 1, kConfigured = 2, kWorking = 3 };

  // "Masks" (the whole frame when none), "Sensitivity" (Double, 50), "ReferenceTimeDiffMs"
  // (Int64, 100) and "ReferenceNewWeight" (Double, 0.1, held to 0..1); the background is sized
  // to dx x dy (a negative size counts as 0) and filled with gray 128. Never fails.
  bool Configure(const CRefData& config, int dx, int dy);
  // Blends `image` (the background's size; larger images are read over that size, smaller ones
  // over theirs) in at `time`. The first frame, a frame at the same time and one whose time went
  // back only set the clock. Working from 3000 ms after the first frame on.
  void Add(const TCImageView<TTGray>& image, int64_t time);
  // The same with another weight than the configured one.
  void Add(const TCImageView<TTGray>& image, int64_t time, double weight);
  // The background under the patch placed at (x, y) (clipped to the background) moves towards
  // the patch by trunc(weight x 32767) / 32767.
  void BlendRect(int x, int y, const TCImageView<TTGray>& patch, float weight);
  // The background as 8-bit gray (pixel >> 7); `out` is given the background's size.
  void GetBck8Image(TCImageView<TTGray>& out) const;

  // Takes the gray picture of the raw item "Bck" (the 2.x image serial form) as the background,
  // copying the size both share. False, with the reason, when the item is missing ("No Bck field
  // in aux data."), is no readable image or not a gray one; the background then stays as it was.
  bool SetAuxData(const CRefData& aux);
  // {"Bck": the 8-bit background as a gray image in serial form}.
  CRefData GetAuxData() const;

  // k of the blend for a frame dt ms after the previous one: 32767 keeps the background,
  // 0 replaces it.
  static int32_t KeepFactor(double weight, int64_t dt, int64_t referenceTimeDiffMs);

  int State() const { return state_; }
  bool IsConfigured() const { return state_ != kNotConfigured; }
  const std::string& Reason() const { return reason_; }
  int Width() const { return dx_; }
  int Height() const { return dy_; }
  float Sensitivity() const { return sensitivity_; }
  double Weight() const { return weight_; }
  int64_t ReferenceTimeDiffMs() const { return reference_time_diff_ms_; }
  // Gray x 128 at (x, y).
  int16_t Sample(int x, int y) const { return background_[static_cast<std::size_t>(y) * static_cast<std::size_t>(dx_) + static_cast<std::size_t>(x)]; }

private:
  bool Guard(const char* function, int line) const;
  void Blend(const TCImageView<TTGray>& image, int32_t keep);

  int state_ = kNotConfigured;
  std::string reason_;
  CMask mask_;
  float sensitivity_ = 50;
  int64_t reference_time_diff_ms_ = 100;
  double weight_ = 0.1;
  int dx_ = 0, dy_ = 0;
  std::vector<int16_t> background_;
  bool started_ = false;
  int64_t first_time_ = 0;
  int64_t last_time_ = 0;
};

} // namespace ynq
