/*
 * Counts 8-bit samples into 256 bins, measures and filters those counts, and derives 256-entry
 * value tables that are then applied to images. The usual path is a Make call that fills bins and
 * pixelCount, a histogram method that writes a CIntensityDiagram from them, optional composing or
 * weakening of that table, and Apply. The two members of a histogram have to agree: GetMean,
 * GetMedian and the range searches divide by or scale with the stored pixelCount, so code that
 * writes bins directly should call UpdateCount first. Table entries need to lie in 0..255, because
 * Apply narrows them to a byte.
 */
#include "main/lib/imgproc/histogram.h"

#include <cmath>

#include "main/lib/base/exception.h"
#include "main/lib/base/logger.h"

namespace kwlib {

namespace {

// The source names the guard lines carry.
constexpr const char* kBuildGuardSource = "main/lib/imgproc/histogram_impl";
constexpr const char* kApplyGuardSource = "main/lib/imgproc/histogram";

// Takes 64 bits so that a wide intermediate result is limited before it is narrowed.
int32_t Clamp255(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 255)); }

// Paints rows y0 up to but not including y1. Rows are clipped to the view but x is not, so callers
// keep x below view.dx.
template <class T>
void FillColumn(TCImageView<T>& view, int32_t x, int32_t y0, int32_t y1, uint8_t value) {
    for (int32_t y = std::max(y0, 0); y < y1 && y < view.dy; ++y) view.At(x, y).y = value;
}

// Background and grid of the 256 x 256 charts.
void ChartGround(TCImageView<TTGray>& view, int background, int grid) {
    // A negative background or grid value skips that layer. The grid loops index up to 254 in both
    // directions without a check, which is why the chart methods first reject views under 256 x
    // 256.
    if (background >= 0)
        for (int32_t y = 0; y < view.dy; ++y)
            for (int32_t x = 0; x < view.dx; ++x) view.At(x, y).y = static_cast<uint8_t>(background);
    if (grid >= 0)
        for (int32_t d = 0; d <= 240; d += 16)
            for (int32_t k = 0; k <= 254; ++k) {
                view.At(d, k).y = static_cast<uint8_t>(grid);
                view.At(k, d).y = static_cast<uint8_t>(grid);
            }
}

}  // namespace

void LogGuard(const char* file, int line, const char* condition) {
    KWLIB_LOG(1, file, "EXCEPTION! %s:%d: %sshould be false!", file, line, condition);
}

// Keeps a running sum of 16 entries, so each step costs one addition and one subtraction. The copy
// is needed because bins is overwritten while later windows still read the old values.
void CHistogramData::Smooth() {
    const std::array<int32_t, 256> s = bins;
    auto at = [&](int k) { return s[static_cast<std::size_t>(std::clamp(k, 0, 255))]; };
    int64_t sum = 0;
    for (int k = -7; k <= 8; ++k) sum += at(k);
    for (int j = 0; j < 256; ++j) {
        bins[static_cast<std::size_t>(j)] = static_cast<int32_t>(sum / 16);
        // Moves the window from j - 7 .. j + 8 to j - 6 .. j + 9, ready for the next entry.
        sum += at(j + 9) - at(j - 7);
    }
}

// The line number is a constant chosen by the caller and only ends up in the log text; it does not
// follow edits to this file.
bool CHistogram::CheckAssigned(bool assigned, int line) {
    if (!assigned) LogGuard(kBuildGuardSource, line, "!img.Assigned()");
    return assigned;
}

void CHistogram::Add(const CHistogram& other) {
    for (std::size_t v = 0; v < 256; ++v) bins[v] += other.bins[v];
    pixelCount += other.pixelCount;
}

void CHistogram::Make(const TCImageView<TTGray>& view) {
    Clear();
    if (!CheckAssigned(histogram_detail::Assigned(view), 68)) return;
    for (int32_t y = 0; y < view.dy; ++y) {
        const TTGray* row = view.Row(y);
        for (int32_t x = 0; x < view.dx; ++x) ++bins[row[x].y];
    }
    pixelCount = view.dx * view.dy;
}

void CHistogram::MakeMasked(const TCImageView<TTGray>& view, const CMask& mask) {
    Clear();
    if (!CheckAssigned(histogram_detail::Assigned(view), 103)) return;
    histogram_detail::ForEachMaskedSpan(mask, view.dy, view.dx, [&](int32_t i, int32_t s, int32_t e) {
        const TTGray* row = view.Row(i);
        for (int32_t x = s; x < e; ++x) ++bins[row[x].y];
        pixelCount += e - s;
    });
}

// Only the left end of a run is clipped here. The buffer's size is not known, so samples must hold
// every mask row, and each row must reach the end of its last run.
void CHistogram::MakeMasked(int32_t stride, const uint8_t* samples, const CMask& mask) {
    Clear();
    if (!samples) return;
    for (int32_t i = 0; i < mask.GetRowCount(); ++i) {
        const uint8_t* row = samples + static_cast<std::ptrdiff_t>(i) * stride;
        for (const CRun& r : mask.GetRow(i)) {
            for (int32_t x = std::max(r.start, 0); x < r.end; ++x) ++bins[row[x]];
            pixelCount += std::max(r.end - std::max(r.start, 0), 0);
        }
    }
}

int32_t CHistogram::UpdateCount() {
    int64_t n = 0;
    for (int32_t b : bins) n += b;
    pixelCount = static_cast<int32_t>(n);
    return pixelCount;
}

// Not const, because a missing count is recomputed and stored in pixelCount on the way.
int64_t CHistogram::SampleCount() {
    if (pixelCount <= 0) UpdateCount();
    return pixelCount;
}

// The division drops the fraction: one sample of 10 and one of 13 give 23 / 2 = 11.
int32_t CHistogram::GetMean() const {
    if (pixelCount <= 0) return 0;
    int64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += int64_t{v} * bins[static_cast<std::size_t>(v)];
    return static_cast<int32_t>(sum / pixelCount);
}

int32_t CHistogram::GetMaxCount() const { return *std::max_element(bins.begin(), bins.end()); }

// With five samples half is 2, so the result is the value at which the second smallest sample has
// been counted.
int32_t CHistogram::GetMedian() const {
    if (pixelCount <= 0) return 0;
    const int64_t half = pixelCount / 2;
    if (half <= 0) return 255;
    int64_t c = 0;
    for (int v = 0; v < 256; ++v)
        if ((c += bins[static_cast<std::size_t>(v)]) >= half) return v;
    return 255;
}

// Measures from the truncated integer mean and is not divided by the sample count; a caller
// wanting the variance divides it.
int64_t CHistogram::GetSquaredDeviationSum() const {
    const int64_t m = GetMean();
    int64_t sum = 0;
    for (int v = 0; v < 256; ++v) sum += (m - v) * (m - v) * bins[static_cast<std::size_t>(v)];
    return sum;
}

// The moment is taken about the fixed value 128, not about the mean. It recounts the bins first,
// so a stale pixelCount does no harm, and an empty histogram raises the exception.
float CHistogram::CentralMoment(int n) {
    if (UpdateCount() == 0)
        RaiseException<CException>("img_pixel_num_ must be non-zero", "CentralMoment", kHistogramSource, 878);
    long double total = 0;
    for (int v = 0; v < 256; ++v) {
        long double p = 1;
        for (int k = 0; k < n; ++k) p *= v - 128;
        total += p * bins[static_cast<std::size_t>(v)];
    }
    return static_cast<float>(total / pixelCount);
}

// Sums a * ln(a / b) over the normalised bins, so the result is in nats and swapping p and q
// changes it.
float CHistogram::RelativeEntropy(const CHistogram& p, const CHistogram& q) {
    if (p.pixelCount == 0 || q.pixelCount == 0)
        RaiseException<CException>("img_pix_num_ shouldn't be zero", "RelativeEntropy", kHistogramSource, 849);
    float sum = 0;
    for (std::size_t v = 0; v < 256; ++v) {
        const float a = static_cast<float>(p.bins[v]) / static_cast<float>(p.pixelCount);
        const float b = static_cast<float>(q.bins[v]) / static_cast<float>(q.pixelCount);
        // An empty bin of p contributes nothing, and skipping it avoids the logarithm of zero. A
        // value found in p but absent from q makes the sum infinite.
        if (a == 0) continue;
        sum += static_cast<float>(a * std::log(a / b));
    }
    return sum;
}

// Averages the normal density over the samples, weighting each value by its bin. The variance must
// be above zero, as it is divided by and its root taken.
float CHistogram::GaussianLikelihood(float mean, float variance) {
    if (pixelCount == 0 && UpdateCount() == 0) return 0;
    const float d = std::sqrt(6.2831855f * variance);
    float sum = 0;
    for (int v = 0; v < 256; ++v) {
        const float density = static_cast<float>(std::exp(-(v - mean) * (v - mean) / (2 * variance)) / d);
        sum += static_cast<float>(bins[static_cast<std::size_t>(v)]) * density;
    }
    return sum / static_cast<float>(pixelCount);
}

// Adds bins from start in steps of stride and returns the position one step past the bin that
// reached the target. With bins[10] = 3, bins[11] = 4, start 10, stride 1 and target 5, the sum
// reaches 7 at 11 and the result is 12. A walk that leaves the table gives 0 or 255.
int32_t CHistogram::FindLevel(int start, int stride, int target) const {
    if (start < 0 || start > 255 || target <= 0) return std::clamp(start, 0, 255);
    int64_t sum = 0;
    int position = start, next = start;
    for (;;) {
        next = position + stride;
        if (next < 0 || next > 255) break;
        sum += bins[static_cast<std::size_t>(position)];
        if (sum >= target) break;
        position = next;
    }
    return std::clamp(next, 0, 255);
}

template <bool Median>
void CHistogram::TBlur(int n) {
    if (n < 1 || n > 255) RaiseException<CException>("Invalid range", "TBlur", kHistogramSource, 914);
    const int h = n / 2;
    std::vector<int32_t> window(bins.begin(), bins.begin() + n), sorted;
    auto filter = [&]() -> int32_t {
        if constexpr (Median) {
            sorted = window;
            // Works on a copy because window must stay in bin order for the erase and push below.
            // For even n this picks the upper of the two middle values.
            std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
            return sorted[static_cast<std::size_t>(n / 2)];
        } else {
            int64_t s = 0;
            for (int32_t w : window) s += w;
            return static_cast<int32_t>(s / n);
        }
    };
    const int32_t first = filter();
    // These entries have too few neighbours on the left for a full window, so they take the first
    // window's result.
    for (int p = 0; p < h; ++p) bins[static_cast<std::size_t>(p)] = first;
    int32_t last = first;
    for (int p = h; p + h <= 254; ++p) {
        last = bins[static_cast<std::size_t>(p)] = filter();
        window.erase(window.begin());
        // The entry read here lies ahead of every entry written so far, so the window holds only
        // unfiltered values although the work is done in place.
        window.push_back(bins[static_cast<std::size_t>(p + h + 1)]);
    }
    if (h > 0)
        for (int p = 256 - h; p < 256; ++p) bins[static_cast<std::size_t>(p)] = last;
}

void CHistogram::Blur(int n) { TBlur<false>(n); }
void CHistogram::MedianBlur(int n) { TBlur<true>(n); }

void CHistogram::DrawBars(TCImageView<TTGray>& view, uint8_t value) const {
    int64_t m = GetMaxCount();
    // An empty histogram would otherwise divide by zero; with 1 the bars simply get no height.
    if (m <= 0) m = 1;
    for (int32_t j = 0; j < std::min(view.dx, 256); ++j) {
        const int64_t top = view.dy - int64_t{view.dy} * bins[static_cast<std::size_t>(j)] / m;
        FillColumn(view, j, static_cast<int32_t>(std::clamp<int64_t>(top, 0, view.dy)), view.dy, value);
    }
}

// The fullest bin reaches row 0 and the others scale with it. The mean is drawn last, as a column
// of 255 over the bars.
void CHistogram::DrawChart(TCImageView<TTGray>& view, int background, int grid, int bars) const {
    if (view.dx < 256 || view.dy < 256) return;
    ChartGround(view, background, grid);
    if (bars < 0) return;
    const int32_t m = GetMaxCount();
    if (m <= 0) return;
    const double scale = 255.0 / m;
    for (int32_t j = 0; j <= 254; ++j) {
        const int32_t top = static_cast<int32_t>(255 - scale * bins[static_cast<std::size_t>(j)]);
        FillColumn(view, j, top, 255, static_cast<uint8_t>(bars));
    }
    FillColumn(view, GetMean(), 0, 255, 255);
}

void CHistogram::DrawTo(IDrawScriptLayer& layer, const CDrawRect& rect) const {
    layer.DrawHistogram(rect, bins.data(), 256, "pipeline");
}

// Strength is a percentage that blends the identity with full equalization. If half the samples
// lie at or below 64, the full target is 128, and strength 50 gives s = 512 and an entry of 64 +
// 64 * 512 / 1024 = 96.
void CHistogram::MakeEqualization(CIntensityDiagram& diagram, int strength) {
    const int64_t n = SampleCount();
    if (n <= 0) return Clear();
    const int64_t s = int64_t{strength} * 1024 / 100;
    int64_t c = 0;
    for (int v = 0; v < 256; ++v) {
        c += bins[static_cast<std::size_t>(v)];
        diagram.bins[static_cast<std::size_t>(v)] = Clamp255(v + ((c * 256 / n - v) * s) / 1024);
    }
}

void CHistogram::MakeFullEqualization(CIntensityDiagram& diagram) {
    const int64_t n = SampleCount();
    if (n <= 0) return Clear();
    int64_t c = 0;
    for (int v = 0; v < 256; ++v) {
        c += bins[static_cast<std::size_t>(v)];
        // The last occupied value has c equal to n and gives 256, which the clamp brings back to
        // 255.
        diagram.bins[static_cast<std::size_t>(v)] = Clamp255(c * 256 / n);
    }
}

void CHistogram::GetRangeAroundMean(int& lo, int& hi, int& mean, int percent) const {
    const int64_t n = pixelCount;
    // The factor 5 / 1024 is close to 1 / 200, so each side of the mean gets about half of the
    // requested percentage.
    const int64_t d = (int64_t{percent} * n * 5) >> 10;
    mean = n <= 0 ? 0 : GetMean();
    lo = mean;
    if (d > 0) {
        int64_t sum = 0;
        int k = mean;
        // Counts downwards with the mean's own bin included, while the upward search starts at
        // mean + 1, so no sample is counted on both sides.
        for (; k >= 0; --k)
            if ((sum += bins[static_cast<std::size_t>(k)]) >= d) break;
        lo = std::max(std::max(k, 0) - 1, 0);
    }
    hi = mean + 1;
    if (hi > 255) {
        hi = 255;
    } else if (d >= 0) {
        int64_t sum = 0;
        hi = 255;
        for (int k = mean + 1; k <= 255; ++k)
            if ((sum += bins[static_cast<std::size_t>(k)]) > d) {
                hi = std::min(k + 1, 255);
                break;
            }
    }
}

void CHistogram::MakeStretchAroundMean(CIntensityDiagram& diagram, int percent) const {
    int lo = 0, hi = 0, mean = 0;
    GetRangeAroundMean(lo, hi, mean, percent);
    // 131072 is 128 * 1024, so each side of the mean spreads over half the output range in 10-bit
    // fixed point. With lo = 36 and mean = 100, dl is 2048, entry 36 becomes 2 and entry 99
    // becomes 128. The equality tests avoid a zero divisor.
    const int64_t dl = mean == lo ? 131072 : 131072 / (mean - lo);
    const int64_t dh = hi == mean ? 131072 : 131072 / (hi - mean);
    for (int v = lo; v < mean; ++v) diagram.bins[static_cast<std::size_t>(v)] = Clamp255(((v - lo + 1) * dl) / 1024);
    for (int v = mean; v < hi && v < 256; ++v)
        diagram.bins[static_cast<std::size_t>(v)] = Clamp255(((v - mean + 1) * dh + 131072) / 1024);
    for (int v = std::max(hi, 0); v < 256; ++v) diagram.bins[static_cast<std::size_t>(v)] = 255;
    diagram.Smooth();
}

void CHistogram::MakeAutoContrast(CIntensityDiagram& diagram, float percent, int pivot) const {
    percent = std::clamp(percent, 0.0f, 100.0f);
    // Keeping the pivot within 1..254 leaves both f and g above zero for the divisions further
    // down.
    const int f = std::clamp(pivot, 1, 254), g = 255 - f;
    const int64_t l = static_cast<int64_t>(percent * static_cast<float>(pixelCount) / 200);
    int first = 256, last = -1;
    for (int v = 0; v < 256; ++v)
        if (bins[static_cast<std::size_t>(v)] > 0) {
            first = std::min(first, v);
            last = v;
        }
    // The searches stop one step outside the occupied values. An empty histogram gets crossed
    // limits, so neither search runs and L and H stay at the pivot.
    const int lo0 = last < 0 ? 255 : std::max(first - 1, 0), hi0 = last < 0 ? 0 : std::min(last + 1, 255);
    int L = f, H = f;
    if (lo0 < f && l > 0) {
        int64_t sum = 0;
        for (int k = f;; --k) {
            sum += bins[static_cast<std::size_t>(k)];
            L = k - 1;
            if (sum >= l || L <= lo0) break;
        }
    }
    if (hi0 > f && l > 0) {
        int64_t sum = 0;
        for (int k = f;; ++k) {
            sum += bins[static_cast<std::size_t>(k)];
            H = k + 1;
            if (sum >= l || H >= hi0) break;
        }
    }
    // sL and sH are the unused shares of the dark and bright sides. The side with the larger share
    // is widened to match the other, so the pivot stays near its own value. With pivot 128, L = 64
    // and H = 223 the shares are 512 and 258, L moves to 32, and entry 128 still maps to 128
    // before smoothing.
    const int64_t sL = (int64_t{L} * 1024) / f, sH = (int64_t{255 - H} * 1024) / g;
    int U = H;
    if (sL < sH) {
        U = static_cast<int>(255 - ((sL * g) >> 10));
        U = U > 254 ? 255 : std::max(U, 0);
    } else if (sL > sH) {
        L = static_cast<int>((sH * f) >> 10);
        L = L > 254 ? 255 : std::max(L, 0);
    }
    for (int v = 0; v < L; ++v) diagram.bins[static_cast<std::size_t>(v)] = 0;
    for (int v = U + 1; v <= 255; ++v) diagram.bins[static_cast<std::size_t>(v)] = 255;
    if (U == L) {
        diagram.bins[static_cast<std::size_t>(U)] = 127;
    } else if (U > L) {
        const int64_t step = 261120 / (U - L);
        for (int v = L; v <= U; ++v) diagram.bins[static_cast<std::size_t>(v)] = Clamp255((512 + (v - L) * step) >> 10);
    }
    diagram.Smooth();
}

CIntensityDiagram::CIntensityDiagram() {
    for (int v = 0; v < 256; ++v) bins[static_cast<std::size_t>(v)] = v;
}

// Entry v is first[second[v]], so second acts on a sample before first does. The result is built
// in a local table, which lets destination be one of the inputs, as ComposeWith relies on.
void CIntensityDiagram::Compose(CIntensityDiagram& destination, const CIntensityDiagram& first, const CIntensityDiagram& second) {
    std::array<int32_t, 256> out;
    for (std::size_t v = 0; v < 256; ++v) out[v] = first.bins[static_cast<std::size_t>(Clamp255(second.bins[v]))];
    destination.bins = out;
}

void CIntensityDiagram::ComposeWith(const CIntensityDiagram& other) { Compose(*this, *this, other); }

// Adds to what output already holds, so clear it first to get the mapped histogram alone.
void CIntensityDiagram::MapHistogram(CHistogram& output, const CHistogram& input) const {
    for (std::size_t v = 0; v < 256; ++v) output.bins[static_cast<std::size_t>(Clamp255(bins[v]))] += input.bins[v];
    output.UpdateCount();
}

void CIntensityDiagram::MakeInverse() {
    for (int v = 0; v < 256; ++v) bins[static_cast<std::size_t>(v)] = 255 - v;
}

void CIntensityDiagram::MakeShift(int a) { ShiftTable(a, bins.data(), 256); }

// A range that is reversed, empty or outside 0..255 leaves the table as it was. With lo = 50 and
// hi = 178, entry 114 becomes 64 * 255 / 128 + 0.5 = 128.
void CIntensityDiagram::MakeStretch(int lo, int hi) {
    if (!(0 <= lo && lo < hi && hi <= 255)) return;
    for (int v = 0; v < 256; ++v)
        bins[static_cast<std::size_t>(v)] = Clamp255(static_cast<int64_t>((v - lo) * 255.0 / (hi - lo) + 0.5));
}

void CIntensityDiagram::MakeClip(int lo, int hi) {
    const int l = std::max(lo, 0), h = std::min(hi, 255);
    for (int v = 0; v < 256; ++v) bins[static_cast<std::size_t>(v)] = Clamp255(v >= h ? h : v < l ? l : v);
}

// Changes the slope around 128 to 1 + a / 200: 0 gives the identity, and -200 a flat 128. With a =
// 100, entry 148 becomes 158.
void CIntensityDiagram::MakeContrast(int a) {
    for (int v = 0; v < 256; ++v)
        bins[static_cast<std::size_t>(v)] = Clamp255(static_cast<int64_t>(v + a / 200.0 * (v - 128) + 0.5));
}

// Values of g above 1 brighten: with g = 2, entry 64 becomes 256 * sqrt(0.25) = 128. The exponent
// is kept within 0.1..10, and the cap is needed because rounding can reach 256.
void CIntensityDiagram::MakeGamma(float g) {
    const double e = g < 0.1f ? 10.0 : 1.0 / std::min(g, 10.0f);
    for (int v = 0; v < 256; ++v) {
        const float p = static_cast<float>(std::pow(v / 256.0, e));
        bins[static_cast<std::size_t>(v)] = std::min(static_cast<int32_t>(p * 256 + 0.5), 255);
    }
}

// Joins two straight segments, from 0 up to level a at the knee and from there to about 254. Knee
// 100 at 50 percent gives a = 128, entry 50 = 64 and entry 255 = 254.
void CIntensityDiagram::MakeKnee(int knee, int percent) {
    const int n = std::clamp(knee, 0, 255);
    const int a = percent < 0 ? 0 : percent > 100 ? 255 : std::min(percent * 256 / 100, 255);
    if (n > 0) {
        const int c = (a * 1024) / n;
        for (int i = 0; i < n; ++i) bins[static_cast<std::size_t>(i)] = (512 + i * c) >> 10;
    }
    // No second segment remains here, and its length m would be a zero divisor.
    if (n == 255) {
        bins[255] = a;
        return;
    }
    const int m = 255 - n, b = ((254 - a) * 1024) / m;
    for (int i = 0; i <= m; ++i) bins[static_cast<std::size_t>(n + i)] = Clamp255(a + ((512 + i * b) >> 10));
}

// Scales each entry's distance from the identity: 0 restores the identity, 100 keeps entries
// already in range, and more than 100 exaggerates the mapping.
void CIntensityDiagram::SetStrength(int strength) {
    const int64_t s = int64_t{strength} * 1024 / 100;
    for (int v = 0; v < 256; ++v)
        bins[static_cast<std::size_t>(v)] = Clamp255(v + ((bins[static_cast<std::size_t>(v)] - v) * s) / 1024);
}

void CIntensityDiagram::ShiftTable(int a, int32_t* table, int n) {
    for (int i = 0; i < n; ++i) table[i] = Clamp255(int64_t{a} + i);
}

// Pivots on the middle of an n-entry table, but results are limited to 0..255 whatever n is.
void CIntensityDiagram::ContrastTable(int a, int32_t* table, int n) {
    for (int i = 0; i < n; ++i) table[i] = Clamp255(static_cast<int64_t>(i + a / 200.0 * (i - n * 0.5) + 0.5));
}

// Unlike MakeGamma this does not limit g, so callers pass a value above zero.
void CIntensityDiagram::GammaTable(float g, int32_t* table, int n) {
    const float fn = static_cast<float>(n);
    for (int i = 0; i < n; ++i) table[i] = std::min(static_cast<int32_t>(std::pow(i / fn, 1 / g) * fn + 0.5), 255);
}

void CIntensityDiagram::DrawChart(TCImageView<TTGray>& view, int background, int grid, int curve) const {
    if (view.dx < 256 || view.dy < 256) return;
    ChartGround(view, background, grid);
    if (curve < 0) return;
    const uint8_t c = static_cast<uint8_t>(curve);
    for (int j = 0; j <= 254; ++j) {
        const int32_t y0 = 255 - Clamp255(bins[static_cast<std::size_t>(j)]);
        const int32_t y1 = 255 - Clamp255(bins[static_cast<std::size_t>(j + 1)]);
        FillColumn(view, j, std::min(y0, y1), std::max(y0, y1), c);
    }
    FillColumn(view, 0, 0, 255, c);
    FillColumn(view, 255, 0, 255, c);
    for (int32_t x = 0; x <= 254; ++x) view.At(x, 0).y = view.At(x, 255).y = c;
}

// A size mismatch is only logged, and work goes on over the common area. Each sample is read
// before its own position is written, so source and destination may be the same view.
void CIntensityDiagram::Apply(TCImageView<TTGray>& destination, const TCImageView<TTGray>& source) const {
    if (source.dx != destination.dx || source.dy != destination.dy) LogGuard(kApplyGuardSource, 87, "src.Size() != dst.Size()");
    if (!histogram_detail::Assigned(source)) return LogGuard(kApplyGuardSource, 88, "!src.Assigned()");
    if (!destination.ptr) return;
    const int32_t w = std::min(source.dx, destination.dx), h = std::min(source.dy, destination.dy);
    for (int32_t y = 0; y < h; ++y) {
        const TTGray* s = source.Row(y);
        TTGray* d = destination.Row(y);
        for (int32_t x = 0; x < w; ++x) d[x].y = static_cast<uint8_t>(bins[s[x].y]);
    }
}

// Explicit instantiation compiles these templates for the named sample types here, so a change
// that breaks one of them fails when this file is built.
template void CHistogram::MakeMasked_ChannelX<3, TTRGB>(const TCImageView<TTRGB>&, const CMask&);
template void CIntensityDiagram::TApply(TCImageView<TTYUYV>&) const;
template void CIntensityDiagram::TApply(TCImageView<TTYUVBayerBlock>&) const;

}  // namespace kwlib
