/*
 * Watches a masked box of the frame and reports, in percent, how much of its learnt edge structure
 * has changed. Reset checks the mask and lays out the box, its buffers and the angle limits.
 * Process equalises the box and feeds two running backgrounds, the reference during learning and
 * the current one throughout. LearnReference turns the reference into gradients and a strength
 * threshold, and ComputeDetectPercent compares the current gradients with them pixel by pixel.
 * Reset must succeed first, since the other steps rely on the box and local mask it builds.
 */
#include "main/lib/vca/vca_stolen_object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/logger.h"
#include "main/lib/imgproc/histogram.h"
#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

namespace {

constexpr std::array<uint8_t, 4> kBorder{0, 128, 128, 0};

// Halves a vector twice until its squared length fits 10 bits, the length reduced on its own.
void Reduce(int32_t& dx, int32_t& dy, int32_t& n) {
    // The vector (100, 0) has n = 10000 and becomes (25, 0) with n = 625. For -100 truncation
    // gives -24 while n is still 625, so n is close to the squared length but not always equal to
    // it.
    n = dx * dx + dy * dy;
    while (n > 1024) {
        dx = (dx + 2) / 4;
        dy = (dy + 2) / 4;
        n = (n + 8) >> 4;
    }
}

CData StolenObjectBlurConfiguration() {
    CData tree;
    tree.Add(tk::ReferenceNewWeight, 0.025);
    return tree;
}

}  // namespace

void MakeGradientImage(CGradientImage& destination, const TCImageView<TTGray>& source, bool frameBorder) {
    const int32_t w = std::max(source.dx, 0), h = std::max(source.dy, 0);
    destination.width = w;
    destination.height = h;
    destination.pixels.resize(static_cast<std::size_t>(w) * h);
    auto at = [&](int32_t x, int32_t y) { return static_cast<int32_t>(source.Row(y)[x].y); };
    for (int32_t y = 1; y + 1 < h; ++y)
        for (int32_t x = 1; x + 1 < w; ++x) {
            const int32_t gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const int32_t gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                               (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            const int32_t a = (gx + 4) >> 3, b = (gy + 4) >> 3;
            // Approximates the length without a square root: for 3 and 4 it gives (3 + 4 + 4) / 2
            // = 5. a and b lie between -127 and 128, so m is at most 192 and fits its byte.
            const int32_t m = (std::abs(a) + std::max(std::abs(a), std::abs(b)) + std::abs(b)) >> 1;
            destination.pixels[static_cast<std::size_t>(y) * w + x] = {
                static_cast<uint8_t>(std::min(m + 100, 255)), static_cast<uint8_t>(std::clamp(a + 128, 0, 255)),
                static_cast<uint8_t>(std::clamp(b + 128, 0, 255)), static_cast<uint8_t>(m)};
        }
    // The loop above skips the outermost ring, which would otherwise keep what resize left there.
    // With zero strength the border pixels cannot pass the reference threshold.
    if (!frameBorder) return;
    for (int32_t y = 0; y < h; ++y) {
        const bool fullRow = y < 2 || y >= h - 2;
        for (int32_t x = 0; x < w; ++x)
            if (fullRow || x < 2 || x >= w - 2) destination.pixels[static_cast<std::size_t>(y) * w + x] = kBorder;
    }
}

float Interpolate3(float a, float b, float c, float s) {
    // Runs from a at 0 through b at 50 to c at 100. With 70, 50 and 30, s = 25 gives 60 and s = 75
    // gives 40.
    if (s < 50) return ((100 - 2 * s) * a + 2 * s * b) / 100;
    const float e = 2 * (s - 50);
    return ((100 - e) * b + e * c) / 100;
}

// The base class is built before m_config, so its constructor may keep the address but must not
// read through it.
CVCAStolenObject::CVCAStolenObject(AAlarmDetectorBase* owner, CImageDataCache* imageCache)
    : AVCABase(owner, imageCache, &m_config) {}

CommandResult CVCAStolenObject::Reset() {
    CommandResult base = AVCABase::Reset();
    if (!Succeeded(base)) return base;
    const int at = m_configuration.Find(tk::Masks);
    const CData* masks = at >= 0 ? m_configuration.At(at).value.GetData() : nullptr;
    if (!masks) return ApiFailure("Mask does not exist!");
    if (masks->Empty()) return ApiFailure("No masks configured!");
    if (!m_imageCache) return ApiFailure("Mask does not exist!");

    const int32_t level = m_imageCache->GetLevelForWidth(640);
    const CLevelSize size = m_imageCache->GetLevelImage(level);
    const int32_t W = size.width, H = size.height;
    CMask mask;
    BuildMask(mask, *masks, W, H);
    const CMaskBox rect = mask.GetBoundingRect();
    const int32_t area = rect.x1 * rect.y1;  // width x height of the bounding rectangle
    // Both limits apply to the bounding rectangle, not to the mask's own area; in a 640 x 360
    // frame the upper one is 34560 pixels. The checks come before the box and buffers are set, so
    // a refused mask leaves the former ones in place.
    if (area < 200) return ApiFailure("The mask is too small!");
    if (static_cast<long double>(area) > static_cast<long double>(0.15f) * (static_cast<long double>(W) * H))
        return ApiFailure("The mask is too large!");

    m_configTime = m_lastTime = m_imageCache->GetInfo();
    m_frameW = W;
    m_frameH = H;
    m_mask = mask;
    m_maskArea = mask.GetArea();

    // The box: the mask's bounds inside the frame (empty when they miss it).
    const int32_t x0 = std::max(rect.x0, 0), y0 = std::max(rect.y0, 0);
    const int32_t x1 = std::min(rect.x0 + rect.x1, W), y1 = std::min(rect.y0 + rect.y1, H);
    if (x1 <= x0 || y1 <= y0) {
        m_boxX = m_boxY = m_boxW = m_boxH = 0;
    } else {
        m_boxX = x0;
        m_boxY = y0;
        m_boxW = x1 - x0;
        m_boxH = y1 - y0;
    }

    // The same polygons moved into box coordinates.
    std::list<CPolygon> polygons = ReadMaskPolygonsOrFrame(*masks, W, H);
    for (CPolygon& p : polygons) {
        std::vector<CPoint> points = p.Points();
        for (CPoint& q : points) q = {q.x - m_boxX, q.y - m_boxY};
        p.AssignPoints(std::move(points));
    }
    m_localMask.Create(m_boxW, m_boxH, polygons);
    // Leaves one pixel on each side, because ComputeDetectPercent also reads the four neighbours.
    m_inner = {1, 1, m_boxW - 1, m_boxH - 1};

    m_normalised.Create(m_boxW, m_boxH);
    m_reference8.Create(m_boxW, m_boxH);
    m_current8.Create(m_boxW, m_boxH);
    m_referenceEdges = CGradientImage{};
    m_currentEdges = CGradientImage{};

    // The edge must turn by an angle of 70 degrees at sensitivity 0 down to 30 at 100.
    const float s = static_cast<float>(m_config.Sensitivity.value);
    const float angle = Interpolate3(70.0f, 50.0f, 30.0f, s);
    const float g = angle * 3.14159265f / 180.0f;
    const float c = static_cast<float>(std::cos(static_cast<double>(g)));
    const float cOpposite = std::cos(3.14159265f - g);
    // Squared cosines scaled by 1024 let the comparison run on integers without a square root. At
    // sensitivity 50 the angle is 50 degrees and the squared cosine 0.413, so the limits are -423
    // and 423.
    m_lowerLimit = static_cast<int32_t>(-1024.0 * static_cast<double>(c) * static_cast<double>(c));
    m_upperLimit = static_cast<int32_t>(1024.0f * cOpposite * cOpposite);

    m_learnReference = true;
    m_detectPercent = 0;
    m_referenceThreshold = 10;
    m_reference.Configure(StolenObjectBlurConfiguration(), m_boxW, m_boxH, m_configTime);
    m_current.Configure(StolenObjectBlurConfiguration(), m_boxW, m_boxH, m_configTime);
    return ApiSuccess();
}

CommandResult CVCAStolenObject::Process(CData& status, bool& alarm) {
    CommandResult base = AVCABase::Process(status, alarm);
    if (!Succeeded(base)) return base;
    const int32_t level = m_imageCache->GetLevelForWidth(640);
    const CGrayView frame = m_imageCache->CopyPlaneImage(level, CImageDataCache::kPlaneY);
    m_lastTime = m_imageCache->GetInfo();
    m_detectPercent = 0;
    if (!IsConfigured()) {
        KWLIB_LOG(1, kStolenObjectSource, "EXCEPTION! %s:%d: !IsConfigured()should be false!", kStolenObjectSource, 240);
        RaiseException<CException>("Guard condition should be false: !IsConfigured()", "DoProcess", kStolenObjectSource, 240);
    }
    // The masks and backgrounds belong to the frame size of the last configuration: a source that
    // changes its size starts again (learning) at the new one.
    if (frame.dx != m_frameW || frame.dy != m_frameH) {
        CommandResult again = SetConfiguration(CData(m_configuration));
        if (!Succeeded(again)) return again;
        status.Add(tk::DetectPercent, 0.0);
        alarm = false;
        return ApiSuccess();
    }
    TCImageView<TTGray> view;
    view.MapRect(frame, m_boxX, m_boxY, m_boxW, m_boxH);

    CHistogram histogram;
    // The histogram counts the masked pixels alone, but the curve is applied to the whole box, as
    // gradients at the mask's rim read neighbours outside it.
    histogram.MakeMasked(view, m_localMask);
    CIntensityDiagram diagram;
    histogram.MakeEqualization(diagram, m_equalisationStrength);
    diagram.Apply(m_normalised, view);

    m_current.Add(m_normalised, m_lastTime);
    if (m_state == kLearning) {
        // A restored reference is not blended with new frames, while the current background goes
        // on filling until the period ends.
        if (m_learnReference) m_reference.Add(m_normalised, m_lastTime);
        if (m_lastTime.time0 - m_configTime.time0 > 10000) {
            LearnReference();
            m_state = kWorking;
        }
    } else {
        m_current.GetBck8Image(m_current8);
        MakeGradientImage(m_currentEdges, m_current8, true);
        m_detectPercent = ComputeDetectPercent();
    }
    status.Add(tk::DetectPercent, static_cast<double>(m_detectPercent));
    const int at = m_configuration.Find(tk::Masks);
    if (at >= 0 && m_configuration.At(at).value.GetData())
        status.AddData(tk::Masks, CData(*m_configuration.At(at).value.GetData()));
    alarm = false;
    return ApiSuccess();
}

void CVCAStolenObject::LearnReference() {
    m_reference.GetBck8Image(m_reference8);
    MakeGradientImage(m_referenceEdges, m_reference8, true);
    CHistogram histogram;
    histogram.Clear();
    for (int32_t r = 0; r < std::min(m_localMask.GetRowCount(), m_referenceEdges.height); ++r)
        for (const CRun& run : m_localMask.GetRow(r))
            for (int32_t x = std::max(run.start, 0); x < std::min(run.end, m_referenceEdges.width); ++x)
                ++histogram.bins[m_referenceEdges.At(x, r)[3]];
    // The count passed is a percentage of the mask area: a share of 20 over 5000 pixels asks for
    // 1000. The floor of 10 keeps very faint gradients of a flat scene from counting as edges.
    const int32_t level = histogram.FindLevel(255, -1, m_referenceShare * m_maskArea / 100);
    m_referenceThreshold = std::max(level, 10);
    if (m_owner) m_owner->SetStateNormal();
}

float CVCAStolenObject::ComputeDetectPercent() const {
    const CGradientImage& cur = m_currentEdges;
    const CGradientImage& ref = m_referenceEdges;
    // Until LearnReference has run after a Reset the reference is empty, and there is nothing to
    // compare.
    if (cur.width != ref.width || cur.height != ref.height || ref.pixels.empty()) return 0;
    CHistogram histogram;
    histogram.Clear();
    for (int32_t r = 0; r < std::min(m_localMask.GetRowCount(), cur.height); ++r)
        for (const CRun& run : m_localMask.GetRow(r))
            for (int32_t x = std::max(run.start, 0); x < std::min(run.end, cur.width); ++x) ++histogram.bins[cur.At(x, r)[3]];
    const int32_t weak = std::max(histogram.FindLevel(255, -1, m_currentShare * m_maskArea / 100), 5);

    int64_t considered = 0, changed = 0;
    const int32_t bottom = std::min({ref.height, m_inner.y1, m_localMask.GetRowCount()});
    for (int32_t r = m_inner.y0; r < bottom; ++r)
        for (const CRun& run : m_localMask.GetRow(r))
            for (int32_t x = std::max(run.start, m_inner.x0); x < std::min(run.end, m_inner.x1); ++x) {
                const auto& rp = ref.At(x, r);
                if (rp[3] <= m_referenceThreshold) continue;
                ++considered;
                const auto& cp = cur.At(x, r);
                int32_t ux = cp[1] - 128, uy = cp[2] - 128, un = 0;
                int32_t vx = rp[1] - 128, vy = rp[2] - 128, vn = 0;
                Reduce(ux, uy, un);
                Reduce(vx, vy, vn);
                const int32_t dot = ux * vx + uy * vy;
                const int64_t n = int64_t{un} * vn;
                const int64_t lhs = int64_t{1024} * dot * dot;
                // True when the gradients differ by at least the configured angle but are not
                // within that angle of exact opposition, so an edge whose bright and dark sides
                // swapped counts as unchanged. At limit 423, (20, 0) against itself gives
                // 163840000 against 67680000 and is kept; against (0, 20) dot is 0 and it is
                // turned. A current gradient of zero gives 0 <= 0 and also counts as turned.
                const bool turned = dot > 0 ? lhs <= int64_t{-m_lowerLimit} * n : lhs <= int64_t{m_upperLimit} * n;
                // The four neighbours must be weak too, so an edge that moved by one pixel is not
                // taken for a lost one.
                const bool faded = cp[3] < weak && cur.At(x - 1, r)[3] < weak && cur.At(x + 1, r)[3] < weak &&
                                   cur.At(x, r - 1)[3] < weak && cur.At(x, r + 1)[3] < weak;
                if (turned || faded) ++changed;
            }
    // With no reference edge inside the mask the result is 0; 30 changed of 120 considered give
    // 25.
    return considered == 0 ? 0.0f : static_cast<float>(static_cast<double>(changed) * 100.0 / static_cast<double>(considered));
}

CData CVCAStolenObject::GetAuxData() const { return IsConfigured() ? m_reference.GetAuxData() : CData(); }

bool CVCAStolenObject::SetAuxData(const CData& data) {
    if (!IsConfigured()) return false;
    if (!m_reference.SetAuxData(data)) return false;
    m_learnReference = false;
    // In the working state the gradients and threshold are rebuilt at once; while learning,
    // Process does it when the period ends.
    if (m_state != kLearning) LearnReference();
    return true;
}

}  // namespace kwlib
