/*
 * Runs a set of single-area motion detectors on one reduced gray plane from the image cache and
 * merges their results. Reset picks the cache level, pushes the common settings into each area's
 * configuration and builds the areas for that level's size. Process checks the level again for
 * each frame, reconfigures when it has changed, then hands the plane to the areas. VirtualProcess
 * drives the same areas from stored results instead of a picture.
 */
#include "main/lib/vca/old_vca_utils/simple_motion.h"

#include <algorithm>

#include "main/lib/base/exception.h"
#include "main/lib/base/logger.h"
#include "main/lib/imgproc/image_cache.h"

namespace kwlib {

namespace {

constexpr const char* kNoResolutionConfig = "Error during simple motion configuration: no suitable resolution!";
constexpr const char* kNoResolutionProcess = "Error during simple motion process: no suitable resolution!";

// A missing or differently typed value reads as 0, which cannot raise the maxima that Process
// starts at 0.
double DoubleOf(const CData& tree, Token key) {
    const int at = tree.Find(key);
    return at >= 0 && tree.At(at).value.GetType() == CData::dtDouble ? tree.At(at).value.GetDouble() : 0.0;
}

void Replace(CData& tree, Token key, auto value) {
    const int at = tree.Find(key);
    if (at >= 0) tree.RemoveAt(at);
    tree.Add(key, value);
}

}  // namespace

CVCASimpleMotion::CVCASimpleMotion(AAlarmDetectorBase* owner, CImageDataCache* imageCache)
    : AVCABase(owner, imageCache, &m_config) {}

// A level wider than 160 is passed over for the next one, unless it is already the last; then it
// is used in spite of its width. -1 means that there is no cache or no usable picture.
int32_t CVCASimpleMotion::SelectLevel() const {
    if (!m_imageCache) return -1;
    const int32_t l = m_imageCache->GetLevelForWidth(160);
    const CLevelSize size = m_imageCache->GetLevelImage(l);
    // A cache without a usable picture offers no level.
    if (size.width <= 1 || size.height <= 1) return -1;
    if (size.width <= 160 || l >= m_imageCache->GetMaxLevel()) return l;
    const CLevelSize next = m_imageCache->GetLevelImage(l + 1);
    KWLIB_LOG(4, kSimpleMotionSource, "DETECTORS: Motion detection resolution: %dx%d", next.width, next.height);
    return l + 1;
}

// The current level is kept while it exists and is at most 160 wide, which spares Process a
// needless reconfiguration. A current level of -1 goes to SelectLevel, so a cache that becomes
// usable later is picked up.
int32_t CVCASimpleMotion::ChooseLevel(int32_t current) const {
    if (m_imageCache && current >= 0 && current <= m_imageCache->GetMaxLevel() &&
        m_imageCache->GetLevelImage(current).width <= 160)
        return current;
    return SelectLevel();
}

CommandResult CVCASimpleMotion::Reset() {
    CommandResult base = AVCABase::Reset();
    if (!Succeeded(base)) return base;
    ClearSingleMotions();
    m_level = SelectLevel();
    if (m_level == -1) {
        KWLIB_LOG(4, kSimpleMotionSource, "%s", kNoResolutionConfig);
        return ApiFailure(kNoResolutionConfig);
    }
    // The restore delay is fixed: a configured value is overwritten here and again in each area's
    // tree below.
    m_config.RestoreDelayMs.value = 3000;
    CData& configs = *m_config.Configs.value;
    // An empty list gets one empty item, so that at least one area is built.
    if (configs.Empty()) configs.AddData();
    const CLevelSize size = m_imageCache->GetLevelImage(m_level);
    for (int i = 0; i < configs.Count() && i < kMaxAreas; ++i) {
        CData* c = configs.GetDataAt(i);
        Replace(*c, tk::GenerateMetadata, m_config.GenerateMetadata.value);
        Replace(*c, tk::ViolationTimeMs, static_cast<int64_t>(m_config.ViolationTimeMs.value));
        Replace(*c, tk::RestoreDelayMs, int64_t{3000});
        auto area = std::make_unique<CVCASingleSimpleMotion>();
        area->Configure(*c, size.width, size.height);
        m_areas.push_back(std::move(area));
    }
    // Cleared only now because the loop above worked on trees inside it. The list is rewritten
    // from the areas, so items beyond kMaxAreas disappear from it.
    configs.Clear();
    for (const auto& area : m_areas) configs.AddData(Token{0}, area->GetConfiguration());
    return ApiSuccess();
}

CommandResult CVCASimpleMotion::Process(CData& status, bool& alarm) {
    CommandResult base = AVCABase::Process(status, alarm);
    if (!Succeeded(base)) return base;
    const int32_t l = ChooseLevel(m_level);
    if (l != m_level) {
        m_level = l;
        if (l != -1) {
            // The areas were sized for the old level, so the current settings are written out and
            // set again.
            CData written;
            WriteConfiguration(written, tk::Config, false);
            CommandResult again = SetConfiguration(CData(*written.GetData(tk::Config)));
            if (!Succeeded(again)) return again;
        }
    }
    if (m_level == -1) {
        KWLIB_LOG(4, kSimpleMotionSource, "%s", kNoResolutionProcess);
        return ApiFailure(kNoResolutionProcess);
    }
    const CGrayPlane plane = m_imageCache->GetPlane(m_level, CImageDataCache::kPlaneY);
    const CTimestampSet timestamps = m_imageCache->GetInfo();
    TCImageView<TTGray> view;
    // The view copies nothing: it points into the cache's plane, and the const_cast is needed only
    // because its pointer type is not const.
    view.ptr = const_cast<TTGray*>(reinterpret_cast<const TTGray*>(plane.first));
    view.dx = plane.width;
    view.dy = plane.rows;
    view.stride = plane.pitch;
    if (!view.ptr || view.dx <= 0 || view.dy <= 0) {
        KWLIB_LOG(4, kSimpleMotionSource, "%s", kNoResolutionProcess);
        return ApiFailure(kNoResolutionProcess);
    }

    // This looks at the states left by earlier frames, as the areas have not yet seen the current
    // one. An empty list also passes all_of.
    if (std::all_of(m_areas.begin(), m_areas.end(), [](const auto& a) { return a->GetState() == CVCASingleSimpleMotion::kWorking; }))
        m_state = kWorking;
    CData& motions = FindOrAddData(status, tk::Motions);
    m_anyAlarm = false;
    double maxAlarm = 0, maxDetect = 0;
    const bool metadata = m_config.GenerateMetadata.value;
    for (const auto& area : m_areas) {
        CData s;
        // The loop does not stop at the first alarm, so the remaining areas still get the frame.
        // The verdict goes to m_anyAlarm; the alarm parameter is only passed to the base.
        if (area->Process(s, view, timestamps)) m_anyAlarm = true;
        if (metadata) {
            // Both percentages must be read before s is moved into the list. The overall figure is
            // the largest, not the sum: areas at 3 and 8 give 8.
            maxAlarm = std::max(maxAlarm, DoubleOf(s, tk::AlarmPercent));
            maxDetect = std::max(maxDetect, DoubleOf(s, tk::DetectPercent));
            motions.AddData(Token{0}, std::move(s));
        }
    }
    if (metadata) {
        status.Add(tk::AlarmPercent, maxAlarm);
        status.Add(tk::DetectPercent, maxDetect);
        status.Add(tk::Version, int32_t{kStatusVersion});
        status.AddTime(tk::TimestampMs, timestamps.time1 + kFileTimeEpochOffsetMs);
        status.Add(tk::Predicted, false);
        CData& resolution = *status.AddData(tk::Resolution);
        resolution.Add(tk::Width, view.dx);
        resolution.Add(tk::Height, view.dy);
    }
    return ApiSuccess();
}

bool CVCASimpleMotion::VirtualProcess(CData& status, const CData& stored, const CTimestampSet& timestamps) {
    if (!IsConfigured()) {
        KWLIB_LOG(1, kSimpleMotionSource, "EXCEPTION! %s:%d: ! IsConfigured()should be false!", kSimpleMotionSource, 149);
        RaiseException<CException>("Guard condition should be false: ! IsConfigured()", "VirtualProcess", kSimpleMotionSource, 149);
    }
    if (std::all_of(m_areas.begin(), m_areas.end(), [](const auto& a) { return a->GetState() == CVCASingleSimpleMotion::kWorking; }))
        m_state = kWorking;
    const int m = stored.Find(tk::Motions);
    const int v = stored.Find(tk::Version);
    // Stored results count only with an int32 version above 65536; anything else returns false
    // before status is touched.
    if (m < 0 || v < 0 || stored.At(v).value.GetType() != CData::dtInt32 || stored.At(v).value.GetInt32() <= 0x10000)
        return false;
    const CData* storedMotions = stored.At(m).value.GetData();
    if (!storedMotions) return false;
    CData& out = FindOrAddData(status, tk::Motions);
    if (m_areas.empty() || storedMotions->Empty()) return false;
    bool result = false;
    // Stored items are matched to areas by position, up to the shorter list: with two items and
    // three areas the third is not stepped.
    for (int i = 0; i < static_cast<int>(m_areas.size()) && i < storedMotions->Count(); ++i) {
        const CData* item = storedMotions->GetDataAt(i);
        CData s;
        if (m_areas[static_cast<std::size_t>(i)]->VirtualStep(s, *item, timestamps)) result = true;
        if (m_config.GenerateMetadata.value) out.AddData(Token{0}, std::move(s));
    }
    return result;
}

}  // namespace kwlib
