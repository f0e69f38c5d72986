#pragma once
// Histograms of the 1.x image detectors: a table of counts (CHistogram, with the owner's total), an
// intensity mapping table (CIntensityDiagram), equalisation, the white point and a bar drawing into
// an 8-bit plane. No locks: a histogram belongs to one detector.
#include <cstdint>

namespace NBase {

class CHistogramData {
public:
  CHistogramData();
  CHistogramData(const CHistogramData&) = delete;
  CHistogramData& operator=(const CHistogramData&) = delete;
  virtual ~CHistogramData();
  virtual void Clear();
  // ERange "Histogram size cannot be zero, or less" (Histogram 77) for n <= 0, the table unchanged;
  // otherwise all n entries become 0 (a new table only when the size changes).
  virtual void SetSize(int n);

  int GetSize() const { return size_; }
  int32_t* Entries() { return entries_; }
  const int32_t* Entries() const { return entries_; }
  int32_t& operator[](int i) { return entries_[i]; }
  int32_t operator[](int i) const { return entries_[i]; }

  // The largest entry; ERange (Histogram 1220) for an empty table.
  static int GetMaxCount(const CHistogramData& data);

private:
  int32_t* entries_ = nullptr;
  int size_ = 0;
};

class CHistogram : public CHistogramData {
public:
  CHistogram() = default;
  void Clear() override;
  virtual CHistogram& operator=(const CHistogram& other);
  // ERange "not equal-size histograms" (Histogram 1274), nothing changed, for another size.
  virtual CHistogram& operator+=(const CHistogram& other);

  // The sum of the counts as the owner set or computed it; 0 while unknown.
  int32_t total = 0;
};

class CIntensityDiagram : public CHistogramData {
public:
  // Entry i = i up to 255 (or size - 1), the rest that value.
  static void SetIdentity(CIntensityDiagram& lut);
};

// Histogram equalisation at strength percent (0 identity, 100 full, above over-corrects); computes
// and stores the total when it is 0, and leaves lut all 0 (clearing the histogram) for no counts.
void MakeEqualizeLUT(int strength, CHistogram& histogram, CIntensityDiagram& lut);
// One below the level at which the counts from the top reach count; 255 for small tables or
// count <= 0.
int GetHistogramWhitePoint(const CHistogramData& histogram, int count);

struct TKWPlane8 {
  int stride = 0; // bytes
  uint8_t* ptr = nullptr;
  int dx = 0;
  int dy = 0;
};

// One bar per column, the largest entry the full height. A histogram of all 0 draws nothing.
void DrawHistogram(const TKWPlane8& plane, const CHistogramData& histogram, uint8_t value);

} // namespace NBase
