/*
 * Keeps zeroed count tables in aligned memory and derives from them an equalisation table, a white
 * point and a bar drawing. Each table has one owner that frees it, and a new size is allocated
 * before the old table goes. The total in CHistogram is kept apart from the entries;
 * MakeEqualizeLUT fills it in when it is 0.
 */
#include "legacy/lib1x/geometry/Histogram.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "legacy/lib1x/base/Runtime.h"

namespace NBase {

namespace {

int32_t* NewTable(int n) {
  if (n > (1 << 28))
    throw std::bad_alloc(); // beyond what the aligned allocator's int size can ask for
  auto* table = static_cast<int32_t*>(AlignedMalloc(static_cast<int>(sizeof(int32_t)) * n));
  if (table == nullptr)
    throw std::bad_alloc(); // reported by the allocator already
  std::memset(table, 0, sizeof(int32_t) * static_cast<size_t>(n));
  return table;
}

} // namespace

CHistogramData::CHistogramData() : entries_(NewTable(256)), size_(256) {}

CHistogramData::~CHistogramData() { AlignedFree(entries_); }

void CHistogramData::Clear() { std::memset(entries_, 0, sizeof(int32_t) * static_cast<size_t>(size_)); }

void CHistogramData::SetSize(int n) {
  if (n <= 0)
    throw ERange(TSourceLocation::At("Histogram", 77), "Histogram size cannot be zero, or less");
  if (n != size_) {
    int32_t* table = NewTable(n); // the old table stays when this fails
    AlignedFree(entries_);
    entries_ = table;
    size_ = n;
  }
  // The qualified call bypasses CHistogram's override, so total survives a resize.
  CHistogramData::Clear();
}

int CHistogramData::GetMaxCount(const CHistogramData& data) {
  if (data.size_ <= 0)
    throw ERange(TSourceLocation::At("Histogram", 1220));
  return *std::max_element(data.entries_, data.entries_ + data.size_);
}

void CHistogram::Clear() {
  CHistogramData::Clear();
  total = 0;
}

CHistogram& CHistogram::operator=(const CHistogram& other) {
  // SetSize zeroes the table, so assigning a histogram to itself would lose its counts.
  if (this == &other)
    return *this;
  SetSize(other.GetSize());
  std::memcpy(Entries(), other.Entries(), sizeof(int32_t) * static_cast<size_t>(other.GetSize()));
  total = other.total;
  return *this;
}

CHistogram& CHistogram::operator+=(const CHistogram& other) {
  if (other.GetSize() != GetSize())
    throw ERange(TSourceLocation::At("Histogram", 1274), "not equal-size histograms");
  // Unsigned addition makes an overflowing count wrap instead of being undefined. Adding a
  // histogram to itself doubles it, as each entry is read before it is written.
  for (int i = 0; i < GetSize(); ++i)
    (*this)[i] = static_cast<int32_t>(static_cast<uint32_t>((*this)[i]) + static_cast<uint32_t>(other[i]));
  total = static_cast<int32_t>(static_cast<uint32_t>(total) + static_cast<uint32_t>(other.total));
  return *this;
}

void CIntensityDiagram::SetIdentity(CIntensityDiagram& lut) {
  const int n = lut.GetSize();
  const int c = n > 255 ? 255 : n - 1;
  for (int i = 0; i < n; ++i)
    lut[i] = i < c ? i : c;
}

void MakeEqualizeLUT(int strength, CHistogram& histogram, CIntensityDiagram& lut) {
  const int n = histogram.GetSize();
  lut.SetSize(n);
  if (histogram.total == 0) {
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
      sum += histogram[i];
    histogram.total = static_cast<int32_t>(sum);
    if (histogram.total == 0) {
      histogram.Clear();
      return;
    }
  }
  // Strength in 1024ths, 50 percent being 512. With n = 256 and half the counts at level 0, e =
  // 128 there and v = 0 + 128 * 512 / 1024 = 64.
  const int64_t k = static_cast<int64_t>(strength) * 1024 / 100;
  int64_t cum = 0;
  for (int i = 0; i < n; ++i) {
    cum += histogram[i];
    const int64_t e = static_cast<int64_t>(n) * cum / histogram.total;
    const int64_t v = i + (e - i) * k / 1024;
    lut[i] = static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255));
  }
}

int GetHistogramWhitePoint(const CHistogramData& histogram, int count) {
  if (histogram.GetSize() <= 255)
    return 255;
  // Starts at 255 even in a longer table. With 50 counts at level 200 and count = 10 the loop
  // stops after adding them, at i = 199; if the counts run out, i ends at -1 and becomes 0.
  int i = 255;
  int64_t sum = 0;
  while (i >= 0 && sum < count) {
    sum += histogram[i];
    --i;
  }
  return std::clamp(i, 0, 255);
}

void DrawHistogram(const TKWPlane8& plane, const CHistogramData& histogram, uint8_t value) {
  const int m = CHistogramData::GetMaxCount(histogram);
  if (m <= 0)
    return; // no bar has a height: nothing to scale by
  const int64_t h = plane.dy;
  const int columns = std::min(histogram.GetSize(), plane.dx);
  for (int i = 0; i < columns; ++i) {
    const int64_t entry = std::max<int32_t>(histogram[i], 0);
    // Row 0 is the top: with h = 100, m = 100 and an entry of 50, rows 50 to 99 are filled.
    const int64_t top = h - h * entry / m;
    for (int64_t r = top; r < h; ++r)
      plane.ptr[r * plane.stride + i] = value;
  }
}

} // namespace NBase
