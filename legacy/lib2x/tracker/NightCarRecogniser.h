#pragma once
// The night background model: a vehicle at night shows as a pair of bright lamps. The frame is
// thresholded, small bright blobs become lamp candidates, lamps that lie side by side across the
// traffic direction (on the calibrated ground) are paired best-first, and each pair gives one
// rectangle. Pairs wider than 2.1 m get a silhouette 3.5 m high, and further wide pairs inside
// it (a truck's upper lamps) are dropped.
#include <cstdint>
#include <map>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/osd/Osd.h"

namespace ynq {

class CCalibrator2D;

class CNightCarRecogniser : public COsdable {
public:
  static constexpr int kMaxLamps = 200;

  struct TRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  struct TPair {
    int i = 0, j = 0;
    float score = -1;
    float distance2 = 0;
    int kind = 0; // 0 lamps very close in the image, 1 car, 2 wide vehicle
  };

  CNightCarRecogniser();
  ~CNightCarRecogniser() override;

  // False, and Process does nothing, without a configured calibrator or when the direction line
  // has no ground position.
  bool Configure(const CRefData& night, const CRefData& highway, int width, int height,
                 const CCalibrator2D* calibrator);
  bool SetDirectionLine(int x0, int y0, int x1, int y1);
  void Process(const TCImageView<TTGray>& frame);

  const CPolygonList& Cars() const { return cars_; }
  const CPolygonList& Removed() const { return removed_; }
  const std::vector<TRect>& Lights() const { return lights_; }
  const std::vector<TRect>& Rejected() const { return rejected_; }
  bool Configured() const { return configured_; }
  int AreaThreshold() const { return area_threshold_; }

private:
  // Fills the 8-connected region of (x, y)'s value with `value`; its pixel count and box.
  int FillRegion(int x, int y, uint8_t value, TRect& box);
  float ScorePair(const TRect& a, const TRect& b, const CLine2D& line, TPair& pair) const;
  void PairLights();
  void RemoveInnerWideVehicles();

  TCImageView<TTGray> lamp_mask_;
  std::vector<TRect> lights_, rejected_;
  CPolygonList cars_, removed_;
  std::map<int64_t, TPair> pair_info_;
  std::vector<TPair> pair_matrix_;
  std::vector<std::pair<int, int>> fill_stack_;
  const CCalibrator2D* calibrator_ = nullptr;
  CMask masks_;
  bool has_masks_ = false;
  int across_line_[4] = {};
  int direction_dx_ = 0, direction_dy_ = 0;
  int width_ = 0, height_ = 0;
  bool configured_ = false;
  int threshold_ = 230, area_threshold_ = 169;
  float distortion_limit_ = 3;
  float min_distance_sq_ = 0, max_distance_sq_ = 0, optimal_distance_sq_ = 0;
};

} // namespace ynq
