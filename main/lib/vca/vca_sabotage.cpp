/*
 * Runs each frame through a small state machine held in the owner's detector state. In init,
 * Process hands the frame to Learn, which fills the horizontal and vertical line lists; otherwise
 * it goes to Detect, which measures those lists and moves m_sabotageTime. Detect can send the
 * owner back to init, and SetAuxData can skip learning by filling the lists from a saved record.
 * Detect works on a time line shifted by m_offset, and Process converts its result back to frame
 * time.
 */
#include "main/lib/vca/vca_sabotage.h"

#include <algorithm>

#include "main/lib/detector/a_alarm_detector_base.h"

namespace kwlib {

// The lines are dropped together with the move to init, so the next usable frame goes to Learn and
// not to Detect with an empty reference.
CommandResult CVCASabotage::Reset() {
    CommandResult base = AVCABase::Reset();
    if (!Succeeded(base)) return base;
    ClearLines();
    if (IsConfigured()) m_owner->RestoreAllActiveAlarms();
    m_owner->SetStateInit();
    return base;
}

CommandResult CVCASabotage::Process(CData& status, bool& alarm) {
    CommandResult base = AVCABase::Process(status, alarm);
    if (!Succeeded(base)) return base;
    alarm = false;
    if (!m_imageCache) return ApiSuccess();
    const CGrayPlane luma = m_imageCache->GetPlane(m_imageCache->GetLevelForWidth(320), 0);
    // No frame yet: nothing to learn from, nothing covered.
    if (!luma.first || luma.width <= 0 || luma.rows <= 0) return ApiSuccess();
    const int64_t t = m_imageCache->GetInfo().time2;
    const int64_t delta = SaturatingSub(t, m_lastFrameTime);
    m_lastFrameTime = t;
    if (m_owner->GetDetectorState() == DetectorState::dsInit) {
        m_offset = 0;
        m_restoredTimestamp = -1;
        if (Learn(luma, t)) {
            alarm = true;
            m_owner->SetStateNormal();
            m_accumulator = 0;
        }
    } else {
        if (m_restoredTimestamp != -1) {
            // The shift makes the first frame after a restore continue at the saved time. With a
            // saved time of 5000 and a frame at 200 the offset is 4800, so Detect sees 5000 now
            // and 5040 for a frame at 240.
            m_offset = SaturatingSub(m_restoredTimestamp, t);
            m_restoredTimestamp = -1;
        }
        m_accumulator = SaturatingAdd(m_accumulator, delta);
        if (m_accumulator > kStatusRefreshMs) {
            alarm = true;
            m_accumulator = 0;
        }
        Detect(luma, SaturatingAdd(t, m_offset), m_activeSignal != -1);
    }
    const int64_t s = m_sabotageTime;
    // An end time is stored negated, so its shift has the opposite sign. With an offset of 4800 a
    // start of 5000 is reported as 200, and an end stored as -5040 as -240.
    m_reportedTime = s >= 0 ? SaturatingSub(s, m_offset) : s == -1 ? -1 : SaturatingAdd(s, m_offset);
    return ApiSuccess();
}

bool CVCASabotage::Learn(const CGrayPlane& luma, int64_t frameTime) {
    m_referenceWidth = m_currentWidth = m_edges.Process(luma, true);
    m_sabotageTime = -1;
    ClearLines();
    const CEdgePlane& h = m_edges.H;
    const CEdgePlane& v = m_edges.V;
    if (h.width < 17 || h.height < 17) return false;
    m_visits.Fit(h);
    FeatureLineArray a, b;
    for (int32_t y = 8; y < h.height - 8; ++y)
        for (int32_t x = 8; x < h.width - 8; ++x)
            if (!m_visits.Visited(x, y) && h.At(x, y) != 127) TraceHorizontalLine(x, y, h, frameTime, m_visits, a);
    SortFeatureLines(a);
    m_visits.NextStamp();
    for (int32_t y = 8; y < v.height - 8; ++y)
        for (int32_t x = 8; x < v.width - 8; ++x)
            if (!m_visits.Visited(x, y) && v.At(x, y) != 127) TraceVerticalLine(x, y, v, frameTime, m_visits, b);
    SortFeatureLines(b);
    m_visits.NextStamp();
    if (a.size() > kMaxLinesPerDirection) a.resize(kMaxLinesPerDirection);
    if (b.size() > kMaxLinesPerDirection) b.resize(kMaxLinesPerDirection);
    uint32_t strength = 0;
    for (const auto* list : {&a, &b})
        for (const FeatureLinePtr& l : *list) strength += static_cast<uint32_t>(l->strength);
    const std::size_t kept = a.size() + b.size();
    // The integer mean must reach 6: 40 lines with a total of 240 pass, with 239 they give 5 and
    // fail. The member lists were cleared above, so a refusal leaves no partial reference.
    if (kept == 0 || strength / kept <= 5) return false;
    for (auto [list, horizontal] : {std::pair{&a, true}, std::pair{&b, false}})
        for (FeatureLinePtr& l : *list) {
            const bool byX = horizontal;
            std::sort(l->points.begin(), l->points.end(),
                      [byX](const TCEdgePoint& p, const TCEdgePoint& q) { return byX ? p.x < q.x : p.y < q.y; });
            SplitFeatureLine(std::move(l), frameTime, horizontal ? m_horizontal : m_vertical);
        }
    m_learntWidth = h.width, m_learntHeight = h.height;
    return true;
}

// From the next frame on Detect weighs each line by its frozen window, so that the sabotage does
// not wear down the weights it is judged by.
void CVCASabotage::BeginSabotage(int64_t t) {
    for (const auto* list : {&m_horizontal, &m_vertical})
        for (const FeatureLinePtr& l : *list) l->FreezeWindow();
    m_sabotageTime = t;
}

void CVCASabotage::Detect(const CGrayPlane& luma, int64_t t, bool signalled) {
    m_currentWidth = m_edges.Process(luma, true, &m_horizontal, &m_vertical);
    if (m_horizontal.empty() && m_vertical.empty()) return;
    // A reference from another frame size cannot be measured here: learn anew.
    const CEdgePlane& h = m_edges.H;
    bool fits = h.width == m_learntWidth && h.height == m_learntHeight;
    // A restored reference carries no image size. It is accepted if each line fits the present
    // image, and that size then becomes the one later frames must match.
    if (!fits && m_learntWidth == 0) {
        fits = true;
        for (const auto* list : {&m_horizontal, &m_vertical})
            for (const FeatureLinePtr& l : *list) fits = fits && l->FitsIn(h);
        if (fits) m_learntWidth = h.width, m_learntHeight = h.height;
    }
    if (!fits) {
        ClearLines();
        m_sabotageTime = -1;
        m_owner->SetStateInit();
        return;
    }
    const bool inProgress = m_sabotageTime >= 0;
    std::array<uint64_t, 4> present{}, absent{};
    for (auto [list, plane] : {std::pair{&m_horizontal, &m_edges.H}, std::pair{&m_vertical, &m_edges.V}})
        for (const FeatureLinePtr& l : *list) {
            l->Measure(*plane, t);
            l->UpdateHistory(t, !inProgress);
            const int64_t num = inProgress ? l->frozenWindowPresent : l->windowPresent;
            const int64_t den = inProgress ? l->frozenWindowLength : l->windowLength;
            const int64_t f = 100 * num / (den == 0 ? 1 : den);
            const int64_t g = l->countedTime == 0 ? 100 : 100 * l->countedPresent / l->countedTime;
            const uint32_t a = static_cast<uint32_t>(l->verticalWeight), b = static_cast<uint32_t>(l->horizontalWeight);
            // Each line adds its weight to one side, scaled by its past presence: at f = 90 a
            // weight of 50 adds 45, so lines that were often missing count for less. Slots 0 and 1
            // use the window, 2 and 3 the whole counted time.
            std::array<uint64_t, 4>& sums = l->present ? present : absent;
            sums[0] += uint32_t(uint32_t(f) * a) / 100;
            sums[1] += uint32_t(uint32_t(f) * b) / 100;
            sums[2] += uint32_t(uint32_t(g) * a) / 100;
            sums[3] += uint32_t(uint32_t(g) * b) / 100;
        }
    for (std::size_t k = 0; k < 4; ++k) {
        const uint64_t d = present[k] + absent[k];
        m_ratios[k] = d == 0 ? 100 : 100 * present[k] / d;
    }
    const uint64_t threshold = signalled ? 25 : 20;
    // One low ratio of the four starts a sabotage, but all four must be above the threshold to end
    // it. Present 30 against absent 120 gives 20, just low enough to start one without a signal.
    const bool anyLow = std::any_of(m_ratios.begin(), m_ratios.end(), [&](uint64_t r) { return r <= threshold; });
    if (!inProgress && anyLow) {
        if (signalled)
            m_sabotageTime = t;
        else
            BeginSabotage(t);
    } else if (inProgress && !anyLow) {
        m_sabotageTime = -t;
    }
}

bool CVCASabotage::SetAuxData(const CData& record) {
    if (!IsConfigured()) return false;
    m_accumulator = 0;
    m_sabotageTime = -1;
    ClearLines();
    const auto typed = [&](Token key, CData::EType type) -> const CData::CValue* {
        const int at = record.Find(key);
        return at >= 0 && record.At(at).value.GetType() == type ? &record.At(at).value : nullptr;
    };
    const auto readLines = [&](Token key, FeatureLineArray& out) {
        const CData::CValue* list = typed(key, CData::dtData);
        if (!list || !list->GetData()) return false;
        const CData& items = *list->GetData();
        for (int i = 0; i < items.Count(); ++i) {
            const CData* item = items.At(i).value.GetData();
            if (!item) return false;
            FeatureLinePtr line = FeatureLine::CreateFromCData(*item);
            if (!line) return false;
            out.push_back(std::move(line));
        }
        return true;
    };
    const CData::CValue* version = typed(tk::Version, CData::dtInt32);
    const CData::CValue* timestamp = typed(tk::Timestamp, CData::dtInt64);
    const CData::CValue* width = typed(tk::SupressedPixelAVG, CData::dtInt32);
    if (version && version->GetInt32() == kStatusVersion && timestamp && width && readLines(tk::HorizontalLines, m_horizontal) &&
        readLines(tk::VerticalLines, m_vertical)) {
        m_restoredTimestamp = timestamp->GetInt64();
        m_referenceWidth = width->GetInt32();
        m_learntWidth = m_learntHeight = 0;
        // The normal state sends the next frame to Detect; in init Process would discard the
        // restored time and learn over the lines.
        m_owner->SetStateNormal();
        return true;
    }
    // readLines fills the member lists directly, so a record that fails halfway leaves lines
    // behind that have to go.
    ClearLines();
    m_owner->SetStateInit();
    return false;
}

CData CVCASabotage::GetAuxData() const {
    CData record;
    if (!IsConfigured()) return record;
    record.Add(tk::Version, kStatusVersion);
    record.Add(tk::Timestamp, SaturatingAdd(m_lastFrameTime, m_offset));
    record.Add(tk::SupressedPixelAVG, m_referenceWidth);
    // Outside the normal state the two lists are left out, and SetAuxData turns such a record
    // down.
    if (m_owner->GetDetectorState() == DetectorState::dsNormal)
        for (auto [key, list] : {std::pair{tk::HorizontalLines, &m_horizontal}, std::pair{tk::VerticalLines, &m_vertical}}) {
            CData& lines = *record.AddData(key);
            for (const FeatureLinePtr& l : *list) *lines.AddData() = l->ToCData();
        }
    return record;
}

}  // namespace kwlib
