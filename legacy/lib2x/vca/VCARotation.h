#pragma once
// "vca_rotation_": whether the camera still looks where it was set up. The configuration gives
// lines along straight edges of the scene; every frame the object looks, close to each line and
// across it, for the strongest edge parallel to it in a slowly blended background, and measures
// the share of the line along which that edge stays at a steady distance. The result is the
// average share in percent ("DetectPercent" is 100 minus it).
#include <cstdint>
#include <vector>

#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/vca/SimpleBlurBck.h"
#include "legacy/lib2x/vca/VCAImageObject.h"

namespace ynq {

class CVCARotation : public CVCAImageObject {
public:
  // One stepping record of a line, in 16.16 pixels.
  struct TTransLine {
    int32_t start_x = 0, start_y = 0;
    int32_t step_x = 0, step_y = 0;
    int32_t n = 0;
    int32_t normal_x = 0, normal_y = 0;
  };
  // End points in virtual units of the working width (16384 = width, x and y alike).
  struct TLine {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

  CVCARotation();

  // "Lines" and the settings; not configured when a line is 256 virtual units or shorter (or
  // lies far outside the picture), with "LineStatus" telling which.
  bool Configure(const CRefData& config, int width, int height, int64_t time) override;
  // The settings over their current values; the lines stay.
  bool UpdateSettings(const CRefData& settings) override;
  CRefData GetConfig() const override;

  // The average share of the lines found, in percent, once the object works (100 before and
  // without lines). The caller's image is not changed: the equalisation works on a copy.
  float Process(CRefData& details, const TCImageView<TTGray>& image, int64_t time);

  // {"LineStatus": [Bool, ...]} of the last configuration.
  const CRefData& Information() const { return information_; }
  const std::vector<TTransLine>& TranslatedLines() const { return translated_; }
  int SearchRange() const { return search_range_; }
  int HipassLimit() const { return hipass_limit_; }

  // The 16.16 share of found samples in `offsets` (values at or above `range` are not found)
  // whose gap-filled offset stays within `limit` of its neighbours' over 8 samples each way.
  static int32_t LineShare(const std::vector<int32_t>& offsets, int32_t range, int32_t limit);

private:
  void ReadSettings(const CRefData& tree);
  void Derive();
  void Search(int32_t px, int32_t py, const TTransLine& line, int32_t& positive, int32_t& negative) const;

  std::vector<TLine> lines_;
  float min_edge_match_ratio_ = -1, virtual_edge_search_range_ = -1, direction_tresh_ = -1;
  int32_t edge_magnitude_tresh_ = -1;
  float min_ratio_of_line_ = -1, virtual_edge_hipass_limit_ = -1;
  CVCASimpleBlurBck motion_blur_;
  // The background's mask: the whole frame.
  CMask frame_mask_;
  std::vector<TTransLine> translated_;
  int32_t search_range_ = 0, hipass_limit_ = 0;
  int32_t min_edge_match_ratio_fx_ = 0, direction_tresh_fx_ = 0, min_ratio_of_line_fx_ = 0;
  std::vector<int32_t> positive_, negative_;
  CRefData information_;
};

} // namespace ynq
