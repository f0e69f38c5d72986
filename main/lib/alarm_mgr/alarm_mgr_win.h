// CAlarmMgrWin: the alarm manager as the library's C interface drives it. It keeps the last
// delivery of each notification buffer (the "Detectors" sink and the "Tracking" sink) for the
// interface to hand the events to its subscribers, the mappings of virtual detectors to the
// detectors whose metadata feeds them, and runs every detector once over one frame's metadata
// that the host passes in (virtual mode).
//
// Metadata of a frame: a tree whose "MotionInfo" is a list of entries {"DetectorID", "Data"}; an
// entry may instead be named by the braced upper-case text of its detector's identity. The
// tracker's entry (its fixed identity) carries the tracker metadata record.
#pragma once

#include <map>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "main/lib/alarm_mgr/alarm_mgr.h"

namespace kwlib {

class CCameraCommander;

// The frame a virtual run hands the caches and the time of the run.
struct CVirtualFrameContext {
    // A blank 160 x 120 gray frame.
    CVirtualFrameContext();
    CVirtualFrameContext(const CVirtualFrameContext&) = delete;
    CVirtualFrameContext& operator=(const CVirtualFrameContext&) = delete;

    // The frame with its times set to `times`.
    CImageDataFrame Frame() const;

    CTimestampSet times;
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    int32_t width = 160;
    int32_t height = 120;
};

using AlarmEventList = std::vector<std::pair<std::shared_ptr<CAlarmEvent>, std::shared_ptr<const CData>>>;

class CAlarmMgrWin : public CAlarmMgr {
public:
    explicit CAlarmMgrWin(const CProductFeatures& features = CProductFeatures{});
    ~CAlarmMgrWin() override;

    // The events of the "Detectors" sink, then those of the "Tracking" sink; both sinks' event
    // lists are emptied, their statuses stay.
    AlarmEventList TakeEvents();
    // Adds or replaces virtual -> input mappings from [{"InputDetectorId", "VirtualDetectorId"}].
    // False before the manager is configured. A malformed item raises CDataException; the items
    // before it stay applied.
    bool SetVirtualMappings(const CData& mappings);
    // One frame: the tracker's entry to the tracker and its step, every enabled detector once,
    // figures the tracker deleted forgotten, both buffers flushed. True when it completes;
    // exceptions leave it with nothing flushed.
    bool VirtualRun(const CData& metadata, const CVirtualFrameContext& context);
    // The "Data" of the entry that feeds `detectorId` through its mapping; empty when there is
    // none. A "MotionInfo" item that is not a tree raises CDataException with its position.
    CData GetVirtualDetectorData(const CData& motionInfo, const CGuid& detectorId) const;

    // Binds the 28 command handlers into the commander's alarm-manager command set.
    void RegisterCommandHandlers(CCameraCommander& commander, int index = 0);

    // Copies of the last deliveries (for the tests and the watchdog).
    AlarmData DetectorsSink() const;
    AlarmData TrackingSink() const;

private:
    void StoreDetectorsData(AlarmData&& data);
    void StoreTrackingData(AlarmData&& data);

    // Keyed by the virtual identity's text form.
    std::map<std::string, CGuid> m_mappings;
    std::unique_ptr<AlarmData> m_detectorsSink;
    std::unique_ptr<AlarmData> m_trackingSink;
};

// The fixed identity of the tracker's metadata entry.
const CGuid& TrackerDetectorId();

}  // namespace kwlib
