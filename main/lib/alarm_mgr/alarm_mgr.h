// CAlarmMgr: the alarm manager of one camera. It owns the detector instances (in creation
// order), the registry of detector classes, the object tracker, three image data caches (the
// newest frame, the video detectors' frame and the tracker's frame) and two channels, "Detectors"
// (IO and video detectors) and "Tracking" (the tracker-based detectors), each a notification
// buffer with its synchronous worker, whose flushes go to the two sinks the owner gives.
//
// Every operation runs under the manager lock, except the class list and the tracker defaults,
// which read what never changes after construction. Lock order: the manager lock, then the
// tracker's locks, the caches' locks and the buffers' locks (each held briefly); a buffer's
// sink runs under the buffer's lock.
//
// Results: code 0 on success; 3 when the manager lacks what the operation needs (a configured
// tracker, a configuration, a registered class for defaults); 4 with the exception's class and
// message otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "main/lib/detector/a_alarm_detector_base.h"
#include "main/lib/alarm_mgr/alarm_commands.h"
#include "main/lib/detector/alarm_detector_classes.h"
#include "main/lib/alarm_mgr/alarm_manager_legacy.h"
#include "main/lib/alarm_mgr/alarm_monitor.h"
#include "main/lib/alarm_mgr/alarm_sync.h"
#include "main/lib/detector/detector_class.h"
#include "main/lib/alarm_mgr/notify_buffer.h"
#include "main/lib/base/product_type_handler.h"
#include "main/lib/base/synchron_pthread.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/tracker/tracker.h"

namespace kwlib {

class CCameraCommander;

// The product's answers that decide which detector classes exist. The defaults are this
// library's (product type "QVX-WIN").
struct CProductFeatures {
    bool hasIOPorts = false;
    bool isPlateReaderProduct = false;
    bool hasVideoInput = false;
    bool supportsStolenObject = false;
    bool hasTracker = true;
    bool supportsPeopleCounter = true;
    bool supportsTrafficDetectors = true;

    // The handler has no video-input query; a PC-side handler has no video input.
    static CProductFeatures From(IProductTypeHandler& handler);
};

// A class the product offers, in registration order.
struct COfferedDetectorClass {
    std::string className;
    bool builtIn;
    int32_t instanceLimit;
};

// One row of the class list.
struct DetectorClassInfo {
    std::string className;
    int32_t version;
    uint32_t classId;
    int32_t instanceLimit;
    // Ordinary and built-in instances.
    int32_t instanceCount;
};

class CAlarmMgr : public CAlarmManagerLegacy {
public:
    using DetectorSink = std::function<void(AlarmData&&)>;
    using TrackerSink = std::function<void(AlarmData&&, std::shared_ptr<const CTrackerState>)>;

    // Empty sinks drop what their buffer delivers.
    explicit CAlarmMgr(const CProductFeatures& features = CProductFeatures{});
    CAlarmMgr(DetectorSink detectorSink, TrackerSink trackerSink, const CProductFeatures& features = CProductFeatures{});
    ~CAlarmMgr() override;
    CAlarmMgr(const CAlarmMgr&) = delete;
    CAlarmMgr& operator=(const CAlarmMgr&) = delete;

    // The classes the product offers, in the order they are registered. Only those whose
    // detector this library builds are registered (BuiltMakerFor, built_in_detectors.h).
    static std::vector<COfferedDetectorClass> OfferedDetectorClasses(const CProductFeatures& features);

    // Registry. The set of classes is fixed once the owner stops registering (before the manager
    // is shared); look-ups take no lock.
    const CDetectorClass* FindDetectorClass(const uint32_t& nameHash) const;
    CDetectorClass* FindDetectorClass(const uint32_t& nameHash);
    const CDetectorClassRegistry& GetDetectorClasses() const noexcept { return m_detectorClasses; }
    // Classes with an instance limit above 0, in registry order.
    std::vector<DetectorClassInfo> GetDetectorClassList() const;
    // Registers (or replaces) a class whose detectors `make` builds from the arguments of the
    // class's input kind at creation time.
    using DetectorMaker = kwlib::DetectorMaker;
    void RegisterDetectorClass(const std::string& className, DetectorBaseType::Enum baseType, bool builtIn,
                               int32_t instanceLimit, DetectorMaker make);
    // The arguments a detector of that input kind is made with now.
    CDetectorArgs DetectorArgsFor(DetectorBaseType::Enum baseType);

    // Tracker.
    void SetTrackerInstance(std::shared_ptr<CTracker> tracker);
    std::shared_ptr<CTracker> GetTrackerInstance() const;
    // A copy of the configuration in force; code 3 without a tracker or while it is not
    // configured (`out` untouched).
    CommandResult GetTracker(CTrackerConfiguration& out) const;
    // Code 3 without a tracker or when the tracker stays unconfigured.
    CommandResult SetTracker(const CTrackerConfiguration& configuration);
    // Fresh defaults; code 3 without a tracker.
    CommandResult GetTrackerDefaults(CTrackerConfiguration& out) const;
    // Code 3 before the manager is configured.
    CommandResult GetCalibration(CData& response) const;
    CommandResult SetCalibration(const CData& configuration, CData& response);

    // The stored configuration: legacy settings, the tracker, then one detector per entry of
    // "Detectors" (bad entries are logged and skipped). The frame becomes the current frame of
    // the three caches. The manager is configured from then on.
    CommandResult ConfigureVirtual(const CData& request, const CImageDataFrame& frame);
    bool IsConfigured() const;
    // {"Config": {"Detectors", "OsdLevel", "Environment", "Calibration", "Tracker"}}; the inner
    // tree stays empty before the manager is configured.
    CData BuildConfig(bool withOptions) const;
    CommandResult GetConfig(CData& response) const;
    // One entry per detector: "DetectorID", "DetectorClass", "Version", "Description",
    // "DisplayName", "State" (name), "BuiltIn".
    CommandResult GetDetectors(CData& list) const;
    // {"DetectorID", "Data"} for each detector whose status is not empty.
    void GetStatuses(CData& list) const;
    // "Calibration", "ExternalAlarm", ["Tracker", "Tracker2"], "FeatureSizeBasedCategorisation",
    // "ColorCategorisation" appended to `list`.
    static void GetFeatures(CData& list, bool hasTracker = true);

    // Detector instances.
    CommandResult CreateDetector(const DetectorFairy& request);
    CommandResult DeleteDetector(const DetectorIdFairy& request);
    CommandResult DeleteAllDetectors();
    CommandResult EnableDetector(const DetectorIdFairy& request);
    CommandResult DisableDetector(const DetectorIdFairy& request);
    CommandResult GetDetector(const DetectorIdFairy& request, CData& response) const;
    CommandResult SetDetector(const DetectorFairy& request);
    CommandResult GetDetectorState(const DetectorIdFairy& request, DetectorStateFairy& response) const;
    CommandResult ResetDetector(const CGuid& id);
    CommandResult GetDetectorDefaults(const DetectorFairy& request, CData& response);
    bool HasEnabledDetector() const;
    std::size_t DetectorCount() const;
    std::shared_ptr<AAlarmDetectorBase> FindDetector(const CGuid& id) const;

    // Feeding, for a host that hands the manager frames and tracker input (virtual runs use
    // neither). Each call is one cycle of its group: the frame to the group's cache, the due
    // tasks queued and run on the caller's thread, the group's buffer flushed to its sink.
    // DoDetectors runs the IO and video detectors; it returns false (nothing stored or queued)
    // when its worker is busy. `cycleRan` becomes true when tasks ran, else stays as it was.
    bool DoDetectors(bool& cycleRan, const CImageDataFrame& image);
    // The input (of `inputKind`, as CTracker::AddFrame takes it) goes to a configured tracker
    // at the image's time, then the tracker's step and the tracker-based detectors run. True
    // only when that cycle ran.
    bool DoTracker(bool& cycleRan, const uint8_t* input, std::size_t size, const CImageDataFrame& image, int inputKind);
    // The newest frame and whether its video is usable: unusable (or forced off) frames switch
    // the video detectors off; they come back once usable frames span 5000 ms.
    void SetVCAImage(const CImageDataFrame& image, bool videoUsable, bool forceOff);
    // Returns once an operation running under the manager lock has finished.
    void Synchronize();
    // The watchdog's tick source (by default the monotonic clock).
    void SetWatchdogTicks(CAlarmMonitor::TickSource tick);

    // Video detectors off (their statuses dropped) and on again.
    void DisableVCA();
    void RestoreVCA();
    bool IsVCADisabled() const;

    IAlarmWorker& DetectorsWorker() noexcept { return *m_detectorsWorker; }
    IAlarmWorker& TrackingWorker() noexcept { return *m_trackingWorker; }
    CNotifyBuffer& DetectorsBuffer() noexcept { return *m_detectorsBuffer; }
    CNotifyBuffer& TrackingBuffer() noexcept { return *m_trackingBuffer; }

protected:
    // Callers hold the manager lock.
    CommandResult CreateDetectorImp(const CGuid& id, const std::string& className,
                                    std::shared_ptr<AAlarmDetectorBase>& detector, bool builtIn, bool ignoreLimit);
    CommandResult InstantiateDetector(uint32_t classId, const CGuid& id, bool builtIn, bool ignoreLimit,
                                      std::shared_ptr<AAlarmDetectorBase>& detector);
    CommandResult SetDetectorImp(AAlarmDetectorBase& detector, const CData& configuration);
    void ConfigureTracker(const CData& root);
    // One of each built-in class that has none yet; true when one was created.
    bool CreateBuiltInDetectors();
    // Callers hold the manager lock. 0: the "Detectors" group, 1: the "Tracking" group.
    bool IsWorkerReady(int group);
    bool TrackerConfigured() const;
    // Whether a cycle runs the detector now.
    bool RunsInCycle(const AAlarmDetectorBase& detector) const;
    void RemoveAllDetectors();
    void ForgetDetectorStatus(const CGuid& id);
    void WaitIdleBoth();
    std::vector<std::shared_ptr<AAlarmDetectorBase>>::const_iterator FindEntry(const CGuid& id) const;
    void Uncount(const AAlarmDetectorBase& detector);

    mutable CMutex m_managerLock{CMutex::kRecursive};
    mutable CMutex m_trackerStateLock{CMutex::kRecursive};
    std::vector<std::shared_ptr<AAlarmDetectorBase>> m_detectors;
    bool m_vcaDisabled = false;
    // The time of the first usable frame while video detectors are off; -1 when none.
    int64_t m_vcaRestoreStart = -1;
    CAlarmMonitor m_monitor;
    CImageDataCache m_frameCache;
    CImageDataCache m_videoDetectorCache;
    CImageDataCache m_trackerCache;
    std::shared_ptr<CTracker> m_tracker;
    bool m_configured = false;
    // The tracker state taken when a tracking cycle starts, handed to the tracking sink; virtual
    // runs start none, so it stays empty here.
    std::shared_ptr<const CTrackerState> m_lastTrackerState;

private:
    void RegisterDetectorClasses(const CProductFeatures& features);
    void OnTrackerNotify(AlarmData&& data);
    CImageDataCache& CacheFor(DetectorBaseType::Enum baseType);

    CProductFeatures m_features;
    DetectorSink m_detectorSink;
    TrackerSink m_trackerSink;
    std::unique_ptr<CNotifyBuffer> m_detectorsBuffer;
    std::unique_ptr<CNotifyBuffer> m_trackingBuffer;
    std::unique_ptr<IAlarmWorker> m_detectorsWorker;
    std::unique_ptr<IAlarmWorker> m_trackingWorker;
    CDetectorClassRegistry m_detectorClasses;
};

// The colour codes a tracker-based detector offers in its "ProvidedColors": red, green, blue,
// yellow, white, black, gray.
inline constexpr int32_t kDetectorProvidedColors[] = {7, 8, 9, 12, 3, 2, 5};

}  // namespace kwlib
