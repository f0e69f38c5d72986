#include "main/lib/alarm_mgr/alarm_mgr_win.h"

#include <algorithm>

#include "main/lib/alarm_mgr/alarm_command_handlers.h"
#include "main/lib/alarm_mgr/alarm_task.h"
#include "main/lib/alarm_mgr/alarm_tree_items.h"

namespace kwlib {

namespace {

// The item's GUID under `key`; CDataException naming the key when it is missing or no GUID.
const CGuid& RequiredGuid(const CData& item, Token key) {
    const CGuid* guid = GuidAt(item, key);
    if (!guid) throw CDataException(CTokenContainer::Instance().GetName(key));
    return *guid;
}

AlarmData CopyOf(const AlarmData& data) {
    AlarmData copy;
    copy.anySignal = data.anySignal;
    copy.anyAlarm = data.anyAlarm;
    copy.statuses = data.statuses;
    copy.events = data.events;
    return copy;
}

}  // namespace

const CGuid& TrackerDetectorId() {
    static const CGuid id{std::string(kTrackerStatusId)};
    return id;
}

CVirtualFrameContext::CVirtualFrameContext()
    : luma(std::size_t(160) * 120, 0), chroma(std::size_t(160) * 60, 128) {}

CImageDataFrame CVirtualFrameContext::Frame() const {
    CImageDataFrame frame;
    frame.timestamps = times;
    frame.luma = const_cast<uint8_t*>(luma.data());
    frame.chroma = const_cast<uint8_t*>(chroma.data());
    frame.width = width;
    frame.height = height;
    return frame;
}

CAlarmMgrWin::CAlarmMgrWin(const CProductFeatures& features)
    : CAlarmMgr([this](AlarmData&& data) { StoreDetectorsData(std::move(data)); },
                [this](AlarmData&& data, std::shared_ptr<const CTrackerState>) { StoreTrackingData(std::move(data)); },
                features),
      m_detectorsSink(std::make_unique<AlarmData>()),
      m_trackingSink(std::make_unique<AlarmData>()) {}

CAlarmMgrWin::~CAlarmMgrWin() = default;

// Both run inside a flush, under the buffer's lock and, during a run, the manager lock.
void CAlarmMgrWin::StoreDetectorsData(AlarmData&& data) { m_detectorsSink = std::make_unique<AlarmData>(CopyOf(data)); }

void CAlarmMgrWin::StoreTrackingData(AlarmData&& data) { m_trackingSink = std::make_unique<AlarmData>(CopyOf(data)); }

AlarmData CAlarmMgrWin::DetectorsSink() const {
    CAutoLock lock(m_managerLock);
    return CopyOf(*m_detectorsSink);
}

AlarmData CAlarmMgrWin::TrackingSink() const {
    CAutoLock lock(m_managerLock);
    return CopyOf(*m_trackingSink);
}

AlarmEventList CAlarmMgrWin::TakeEvents() {
    CAutoLock lock(m_managerLock);
    AlarmEventList events = std::move(m_detectorsSink->events);
    m_detectorsSink->events.clear();
    for (auto& e : m_trackingSink->events) events.push_back(std::move(e));
    m_trackingSink->events.clear();
    return events;
}

bool CAlarmMgrWin::SetVirtualMappings(const CData& mappings) {
    CAutoLock lock(m_managerLock);
    if (!m_configured) return false;
    for (int i = 0; i < mappings.Count(); ++i) {
        const CData& item = *mappings.GetDataAt(i);
        const CGuid& input = RequiredGuid(item, tk::InputDetectorId);
        const CGuid& virtualId = RequiredGuid(item, tk::VirtualDetectorId);
        m_mappings.insert_or_assign(virtualId.ToString(), input);
    }
    return true;
}

CData CAlarmMgrWin::GetVirtualDetectorData(const CData& motionInfo, const CGuid& detectorId) const {
    CAutoLock lock(m_managerLock);
    const auto mapped = m_mappings.find(detectorId.ToString());
    if (mapped == m_mappings.end()) return CData();
    const CGuid& input = mapped->second;
    const std::string text = input.ToString();
    for (int i = 0; i < motionInfo.Count(); ++i) {
        const CData& entry = *motionInfo.GetDataAt(i);
        if (entry.FindData(tk::Data) < 0) continue;
        const CGuid* id = GuidAt(entry, tk::DetectorID);
        if (motionInfo.KeyName(motionInfo.At(i).key) == text || (id && *id == input)) return *entry.GetData(tk::Data);
    }
    return CData();
}

bool CAlarmMgrWin::VirtualRun(const CData& metadata, const CVirtualFrameContext& context) {
    CAutoLock lock(m_managerLock);
    const CImageDataFrame frame = context.Frame();
    m_frameCache.SetFrame(frame);
    m_videoDetectorCache.SetFrame(frame);
    m_trackerCache.SetFrame(frame);

    const int infoAt = metadata.FindData(tk::MotionInfo);
    if (infoAt >= 0) {
        const CData& motionInfo = *metadata.At(infoAt).value.GetData();
        if (m_tracker && m_tracker->GetState()->status != 0) {
            const bool trackerDetectors = std::any_of(m_detectors.begin(), m_detectors.end(), [](const auto& d) {
                return d->IsEnabled() && d->GetBaseType() == DetectorBaseType::dbtTracker;
            });
            m_tracker->SetTrackingRequested(trackerDetectors);
            for (int i = 0; i < motionInfo.Count(); ++i) {
                const CData& entry = *motionInfo.GetDataAt(i);
                const CGuid* id = GuidAt(entry, tk::DetectorID);
                if (!id || *id != TrackerDetectorId()) continue;
                m_trackerCache.SetData(entry);
                m_tracker->SetVirtualMode(true);  // DoTracker may have fed it live input
                m_tracker->Process();
                break;
            }
        }
        for (const auto& d : m_detectors) {
            if (!d->IsEnabled()) continue;
            const CData input = d->GetBaseType() == DetectorBaseType::dbtTracker
                                    ? CData()
                                    : GetVirtualDetectorData(motionInfo, d->GetDetectorId());
            d->RunVirtual(input, context.times);
        }
        if (m_tracker) {
            const auto state = m_tracker->GetState();
            for (int64_t id : state->deletedIds) {
                DetectorsBuffer().ForgetFigure(id);
                TrackingBuffer().ForgetFigure(id);
            }
        }
    }
    DetectorsBuffer().Flush(false, false);
    TrackingBuffer().Flush(false, false);
    return true;
}

void CAlarmMgrWin::RegisterCommandHandlers(CCameraCommander& commander, int) {
    // The commander holds exactly one alarm-manager set.
    BindAlarmManagerCommands(*this, commander.AlarmManagerSet());
}

}  // namespace kwlib
