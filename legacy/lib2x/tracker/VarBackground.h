#pragma once
// The varying background model: for every pixel of the gray working image a fast running
// average (x 128), a background mean learned with two weights (x 2^23) and a running variance
// (x 2^15), all in integer fixed point. A pixel is foreground when it deviates from the mean by
// more than an absolute threshold and its squared deviation exceeds a multiple of the variance
// (maximised over a small neighbourhood, one band of rows a frame). Foreground outside the
// configured mask polygons, on the border and in runs one pixel wide is removed, and the rest is
// traced into contour polygons ("primitives").
//
// Any frame width is taken: the bit masks pad each row to whole 32-bit words, so no row is read
// past its end.
#include <cstdint>
#include <vector>

#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/geometry/Mask.h"
#include "legacy/lib2x/geometry/Polygon.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/osd/Osd.h"
#include "legacy/lib2x/tracker/BitMask.h"

namespace ynq {

// The per-pixel kernels over n samples (plain loops the compiler vectorises).
void UpdateFastFilter(int16_t* filter, const uint8_t* pixels, int n, uint16_t weight);
void UpdateTwoWeightMean(uint32_t* mean, const int16_t* filter, const uint8_t* pixels, int n, int32_t weight,
                         int32_t slowWeight, int16_t threshold);
// As the mean, with the chroma sample for the deviation, the step and the mean.
void UpdateChromaMean(uint32_t* mean, const int16_t* filter, const uint8_t* chroma, int n, int32_t weight,
                      int32_t slowWeight, int16_t threshold);
void UpdateVariance(uint32_t* var, const uint32_t* mean, const uint8_t* pixels, int n, uint32_t weight);
// One row of foreground bits (the row's words are written whole, padding clear).
void StatisticalBck32(uint32_t* bits, const uint8_t* pixels, const uint32_t* mean, const uint32_t* var, int n,
                      uint32_t thresholdSquared, uint32_t varFactor);
// The sliding maximum of a line of n samples `step` apart with radius r (see the model).
void MaxInRadiusLine(uint32_t* out, const uint32_t* in, int n, std::ptrdiff_t step, int r);

// A walker around one foreground region on the background pixels next to it, clockwise (the
// region on its right), diagonal neighbours included. The boundary follower chosen for the motion
// scene's regions is the same one.
struct TContourWalker {
  // 1 north, 2 east, 3 south, 4 west.
  int sx = 0, sy = 0, x = 0, y = 0, direction = 1;
  bool closed = false;
  const CBitMask* foreground = nullptr;
  CBitMask* visited = nullptr;
  int32_t pointDistanceSquared = 4;

  // 0 background, 1 foreground, 2 visited.
  int State(int px, int py) const;
  // A trace starts at the background pixel (lx, y) left of the foreground pixel (lx + 1, y).
  bool Start(int lx, int ly);
  // One step; true when it moved (or closed).
  bool Step();
  TCPoint<int32_t> NextPoint();
  // The column after the region's part of this row, from the pixel after the start pixel.
  int SkipRow(int fromX) const;

private:
  bool F(int px, int py) const { return foreground->Get(px, py); }
};

// Every (n * 64 / maxPoints) / 64-th point; the polygon takes a new serial.
void ResamplePolygon(CPolygon& polygon, int maxPoints);

class CVarBackground : public COsdable {
public:
  CVarBackground();
  ~CVarBackground() override;

  virtual CRefData NewConfiguration() const { return CRefData(); }
  virtual int64_t Reserved(int32_t, int32_t, int32_t, int32_t) { return 0; }

  static void GetDefaultConfiguration(CRefData& tree);
  bool Configure(int dx, int dy, const CRefData& configuration);
  void Process(const TCImageView<TTGray>& gray, int64_t time);
  // Chroma planes may be empty views (no chroma means then).
  void ProcessPlanes(const TCImageView<TTGray>& gray, const TCImageView<TTGray>& u, const TCImageView<TTGray>& v,
                     int64_t time);
  // 1 for a foreground pixel, 0 elsewhere; the output is made dx x dy when it is not. An output
  // whose rows are padded is not written ("res.Scan() != res.Dx()\n" at the warning level).
  void CalculateForeground(TCImageView<TTGray>& res) const;
  void GetBackgroundImage(TCImageView<TTGray>& out) const;
  void CalculatePrimitives();

  const CPolygonList& Primitives() const { return primitives_; }
  CPolygonList& Primitives() { return primitives_; }
  const CPolygonList& SmallPolygons() const { return small_polygons_; }
  float ForegroundFraction() const { return foreground_fraction_; }
  const CBitMask& ForegroundBits() const { return fg_bits_; }
  CBitMask& ForegroundBits() { return fg_bits_; }
  const CRefData& AppliedConfiguration() const { return config_; }
  int Dx() const { return dx_; }
  int Dy() const { return dy_; }
  int Slices() const { return slices_; }
  bool Initialised() const { return last_frame_time_ != 0; }
  const std::vector<uint32_t>& Mean() const { return mean_; }
  const std::vector<uint32_t>& Variance() const { return var_; }
  const std::vector<int16_t>& FastFilter() const { return filter_; }

  // Parameters as read (fixed point).
  uint32_t threshold_sq_ = 0;
  uint32_t var_factor_ = 0;
  int32_t mean_weight_ = 0, slow_mean_weight_ = 0, var_weight_ = 0;
  uint16_t filter_weight_ = 0;
  int16_t filter_threshold_ = 0;
  int64_t update_period_ = 1;
  int32_t max_radius_ = 0;
  int32_t slices_ = 1;
  int32_t max_points_ = 99;
  int32_t point_distance_sq_ = 4;
  bool calc_uv_planes_ = false;

private:
  void ReadConfiguration();
  void UpdateModel(const TCImageView<TTGray>& gray, const TCImageView<TTGray>& u, const TCImageView<TTGray>& v,
                   bool chroma, bool osd);
  void ForegroundTest(const TCImageView<TTGray>& gray, bool osd);

  int dx_ = 0, dy_ = 0;
  CRefData config_;
  std::vector<int16_t> filter_;
  std::vector<uint32_t> mean_, mean_u_, mean_v_, var_, var_max_x_, var_max_y_;
  CBitMask fg_bits_, visited_bits_;
  int32_t slice_index_ = 0;
  int64_t last_frame_time_ = 0, last_update_time_ = 0;
  CMask masks_;
  bool has_masks_ = false;
  CPolygonList spare_polygons_, primitives_, small_polygons_;
  float foreground_fraction_ = 0;
};

} // namespace ynq
