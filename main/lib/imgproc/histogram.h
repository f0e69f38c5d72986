// Histograms of 8-bit samples and intensity diagrams (256-entry value mappings).
//
// Masked builds read the half-open runs of a CMask; rows the mask lacks and run columns outside
// the view are skipped. Sums that can pass 32 bits on large frames are worked in 64 bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "main/lib/base/draw_script_layer.h"
#include "main/lib/base/kwimage_impl.h"
#include "main/lib/imgproc/mask.h"

namespace kwlib {

inline constexpr const char* kHistogramSource = "../../main/lib/imgproc/histogram";
inline constexpr const char* kHistogramImplSource = "../../main/lib/imgproc/histogram_impl";

class CIntensityDiagram;

class CHistogramData {
public:
    CHistogramData() { bins.fill(0); }
    virtual ~CHistogramData() = default;
    CHistogramData(const CHistogramData&) = default;
    CHistogramData& operator=(const CHistogramData&) = default;

    virtual void Clear() { bins.fill(0); }
    // 16-entry moving average, entry j from j - 7 .. j + 8, ends read as the end entries.
    void Smooth();

    std::array<int32_t, 256> bins;
};

class CHistogram : public CHistogramData {
public:
    CHistogram() = default;
    CHistogram(const CHistogram&) = default;
    CHistogram& operator=(const CHistogram& other) {
        if (this != &other) {
            bins = other.bins;
            pixelCount = other.pixelCount;
        }
        return *this;
    }

    void Clear() override {
        CHistogramData::Clear();
        pixelCount = 0;
    }
    void Add(const CHistogram& other);

    // Builds; each clears first. Unassigned views are logged and give an empty histogram.
    void Make(const TCImageView<TTGray>& view);
    void MakeMasked(const TCImageView<TTGray>& view, const CMask& mask);
    // Byte X of each 4-byte sample inside the mask.
    template <int X, class T>
    void MakeMasked_ChannelX(const TCImageView<T>& view, const CMask& mask);
    // Rows of `stride` bytes from `samples`, one per mask row, counted over the mask's runs.
    void MakeMasked(int32_t stride, const uint8_t* samples, const CMask& mask);

    int32_t UpdateCount();
    int32_t GetMean() const;
    int32_t GetMaxCount() const;
    // The smallest value whose cumulative count reaches half the samples (rounded down); 0 when
    // empty, and 255 for a single sample, which has no half to reach.
    int32_t GetMedian() const;
    int64_t GetSquaredDeviationSum() const;
    float CentralMoment(int n);
    static float RelativeEntropy(const CHistogram& p, const CHistogram& q);
    float GaussianLikelihood(float mean, float variance);
    int32_t FindLevel(int start, int stride, int target) const;

    void Blur(int n);
    void MedianBlur(int n);

    void DrawBars(TCImageView<TTGray>& view, uint8_t value) const;
    void DrawChart(TCImageView<TTGray>& view, int background, int grid, int bars) const;
    void DrawTo(IDrawScriptLayer& layer, const CDrawRect& rect) const;

    void MakeEqualization(CIntensityDiagram& diagram, int strength);
    void MakeFullEqualization(CIntensityDiagram& diagram);
    void GetRangeAroundMean(int& lo, int& hi, int& mean, int percent) const;
    void MakeStretchAroundMean(CIntensityDiagram& diagram, int percent) const;
    void MakeAutoContrast(CIntensityDiagram& diagram, float percent, int pivot) const;

    int32_t pixelCount = 0;

private:
    template <bool Median>
    void TBlur(int n);
    // False (after the log line) when the view lacks storage or samples.
    static bool CheckAssigned(bool assigned, int line);
    // The pixel count, recomputed from the bins when it is 0 or less.
    int64_t SampleCount();
};

class CIntensityDiagram : public CHistogramData {
public:
    // The identity.
    CIntensityDiagram();

    static void Compose(CIntensityDiagram& destination, const CIntensityDiagram& first, const CIntensityDiagram& second);
    void ComposeWith(const CIntensityDiagram& other);
    void MapHistogram(CHistogram& output, const CHistogram& input) const;

    void MakeInverse();
    void MakeShift(int a);
    void MakeStretch(int lo, int hi);
    void MakeClip(int lo, int hi);
    void MakeContrast(int a);
    void MakeGamma(float g);
    void MakeKnee(int knee, int percent);
    void SetStrength(int strength);

    static void ShiftTable(int a, int32_t* table, int n);
    static void ContrastTable(int a, int32_t* table, int n);
    static void GammaTable(float g, int32_t* table, int n);

    void DrawChart(TCImageView<TTGray>& view, int background, int grid, int curve) const;

    // Over the area both views share; a size mismatch or an unassigned source is logged.
    void Apply(TCImageView<TTGray>& destination, const TCImageView<TTGray>& source) const;
    // Luma bytes of YUYV or Bayer-block samples; an unassigned view is logged and left alone.
    template <class T>
    void TApply(TCImageView<T>& view) const;
    template <class T>
    void TApply(TCImageView<T>& view, const CIntensityDiagram& first) const;
    template <class T>
    void TApplyAndSaturation(TCImageView<T>& view, int saturation) const;
};

// Logs "EXCEPTION! <file>:<line>: <condition>should be false!" at level 1.
void LogGuard(const char* file, int line, const char* condition);

}  // namespace kwlib

#include "main/lib/imgproc/histogram_impl.h"
