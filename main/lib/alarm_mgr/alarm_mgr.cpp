/*
 * Runs a set of alarm detectors and an optional tracker against incoming camera frames. The
 * product features decide which detector classes are registered; ConfigureVirtual then replaces
 * the instances from a configuration tree, and the single-detector commands change them
 * afterwards. DoDetectors and DoTracker queue the runnable instances as tasks on two workers, and
 * notifications leave through two buffers to the sinks. The manager lock guards the list, the
 * counters and the configured flag; commands that alter a detector also wait for both workers to
 * go idle. No detector can be created before the first ConfigureVirtual.
 */
#include "main/lib/alarm_mgr/alarm_mgr.h"

#include <algorithm>

#include "main/lib/alarm_mgr/alarm_task.h"
#include "main/lib/alarm_mgr/built_in_detectors.h"
#include "main/lib/alarm_mgr/alarm_tree_items.h"
#include "main/lib/base/component_repository.h"
#include "main/lib/base/logger.h"
#include "main/lib/calib/calibration.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/lib/alarm_mgr/alarm_mgr";

// A bare code without exception text, unlike the helpers below. It answers for a missing tracker
// or calibration component, a tracker whose status is not 1, and calibration calls made before the
// manager is configured.
CommandResult NotAvailable() { return {kApiUnknownFailure, {}}; }

CommandResult NotConfigured() { return ApiFailure("Alarm Manager is not configured!"); }

CommandResult NotFound() { return ApiFailure("DetectorNotFoundException", "Detector not found!"); }

// Delete and set answer with this text, while enable, disable, get, state and reset use the one
// above. The exception type is the same for both.
CommandResult IdDoesNotExist() { return ApiFailure("DetectorNotFoundException", "Detector ID does not exist!"); }

void AppendProvidedColors(CData& response) {
    CData& colours = *response.AddData(tk::ProvidedColors);
    for (int32_t c : kDetectorProvidedColors) colours.Add(c);
}

}  // namespace

CProductFeatures CProductFeatures::From(IProductTypeHandler& handler) {
    CProductFeatures f;
    f.hasIOPorts = handler.HasIOPorts();
    f.isPlateReaderProduct = handler.HasPlateReader();
    // Not asked from the handler. While it is false, the stolen object, sabotage and red stop
    // classes are not offered, and ConfigureVirtual creates no built-in detectors.
    f.hasVideoInput = false;
    f.supportsStolenObject = handler.HasStolenObjectDetection();
    f.hasTracker = handler.HasTracker();
    f.supportsPeopleCounter = handler.HasPeopleCounter();
    f.supportsTrafficDetectors = handler.HasTrafficDetectors();
    return f;
}

CAlarmMgr::CAlarmMgr(const CProductFeatures& features) : CAlarmMgr(DetectorSink{}, TrackerSink{}, features) {}

// The buffers come before the workers, which take their addresses. Both buffer callbacks capture
// this, so the manager must stay at one address for as long as they exist.
CAlarmMgr::CAlarmMgr(DetectorSink detectorSink, TrackerSink trackerSink, const CProductFeatures& features)
    : m_features(features), m_detectorSink(std::move(detectorSink)), m_trackerSink(std::move(trackerSink)) {
    m_detectorsBuffer = std::make_unique<CNotifyBuffer>(
        [this](AlarmData&& data) {
            // The sink may be empty, as with the constructor that takes only features; the
            // notification is then dropped.
            if (m_detectorSink) m_detectorSink(std::move(data));
        },
        &m_frameCache);
    m_trackingBuffer =
        std::make_unique<CNotifyBuffer>([this](AlarmData&& data) { OnTrackerNotify(std::move(data)); }, &m_frameCache);
    m_detectorsWorker = std::make_unique<CAlarmSync>("Detectors", m_detectorsBuffer.get());
    m_trackingWorker = std::make_unique<CAlarmSync>("Tracking", m_trackingBuffer.get());
    RegisterDetectorClasses(features);
}

// Waits for idle workers before the tracker goes, because queued tasks were given it. The lock
// scopes end before the workers are destroyed, so neither lock is held during that step.
CAlarmMgr::~CAlarmMgr() {
    {
        CAutoLock lock(m_managerLock);
        WaitIdleBoth();
        // The tracker goes before the detectors, which may still hold it.
        m_tracker.reset();
    }
    {
        CAutoLock lock(m_trackerStateLock);
        m_lastTrackerState.reset();
    }
    // Each worker goes before its buffer, since it was constructed with the buffer's raw pointer.
    m_trackingWorker.reset();
    m_trackingBuffer.reset();
    m_detectorsWorker.reset();
    m_detectorsBuffer.reset();
}

// Passes the tracker state last published by DoTracker along with the notification. The state lock
// is held during the sink call, so the state cannot be swapped under it. The sink must therefore
// not wait for the manager lock: DoTracker holds that one while it takes this one, and the two
// would block each other.
void CAlarmMgr::OnTrackerNotify(AlarmData&& data) {
    CAutoLock lock(m_trackerStateLock);
    if (m_trackerSink) m_trackerSink(std::move(data), m_lastTrackerState);
}

// Registry.

std::vector<COfferedDetectorClass> CAlarmMgr::OfferedDetectorClasses(const CProductFeatures& f) {
    // The list depends on the features alone and touches no instance. For example, a product with
    // IO ports and a tracker but nothing else gets six classes: IO, motion, entry, tripwire,
    // direction and intelligent motion, the last as a built-in class because traffic detectors are
    // absent.
    std::vector<COfferedDetectorClass> offered;
    auto offer = [&](const char* name, bool builtIn, int32_t limit) { offered.push_back({name, builtIn, limit}); };
    if (f.hasIOPorts) offer("AlarmDetectorIO", false, 1);
    if (f.isPlateReaderProduct) {
        offer("AlarmDetectorANPR", true, 1);
        // A limit of 0 keeps the class registered but unavailable for new instances:
        // GetDetectorClassList hides it, and CreateDetector fails because 0 <= 0 already counts as
        // reached. A stored motion detector still loads, since ConfigureVirtual ignores limits.
        offer("AlarmDetectorMotion", false, 0);
    } else {
        offer("AlarmDetectorMotion", false, 1);
        if (f.hasVideoInput) {
            if (f.supportsStolenObject) offer("AlarmDetectorStolenObject", false, 16);
            offer("AlarmDetectorSabotage", false, 1);
        }
    }
    if (f.hasTracker) {
        offer("AlarmDetectorEntry", false, 16);
        offer("AlarmDetectorTripwire", false, 16);
        offer("AlarmDetectorDirection", false, 16);
        offer("AlarmDetectorIntelligentMotion", !f.supportsTrafficDetectors, 16);
    }
    if (f.supportsPeopleCounter) offer("AlarmDetectorPeopleCounter", false, 16);
    if (f.supportsTrafficDetectors) {
        if (f.hasVideoInput) offer("AlarmDetectorRedStop", false, 16);
        for (const char* name :
             {"AlarmDetectorMultiTripwire", "AlarmDetectorEmergencyLane", "AlarmDetectorForbiddenZone",
              "AlarmDetectorWhiteLineViolation", "AlarmDetectorWrongTurn", "AlarmDetectorStop", "AlarmDetectorUTurn",
              "AlarmDetectorWrongWay", "AlarmDetectorLane", "AlarmDetectorTrafficLine"})
            offer(name, false, 16);
    }
    return offered;
}

void CAlarmMgr::RegisterDetectorClasses(const CProductFeatures& features) {
    for (const COfferedDetectorClass& c : OfferedDetectorClasses(features)) {
        // An offered class for which there is no maker is skipped and stays unknown to the
        // manager. One that has a maker must also be in the kind table, because its base type is
        // read through the lookup result.
        if (DetectorMaker make = BuiltMakerFor(c.className))
            RegisterDetectorClass(c.className, FindAlarmDetectorKind(c.className)->baseType, c.builtIn,
                                  c.instanceLimit, std::move(make));
    }
}

void CAlarmMgr::RegisterDetectorClass(const std::string& className, DetectorBaseType::Enum baseType, bool builtIn,
                                      int32_t instanceLimit, DetectorMaker make) {
    // The arguments are put together on each creation, not at registration. The constructor
    // registers the classes before ConfigureTracker has made a tracker, so arguments captured here
    // would hold a null one for good.
    m_detectorClasses.Register(
        [this, baseType, make = std::move(make)](const CGuid& id, bool isBuiltIn) {
            return make(DetectorArgsFor(baseType), id, isBuiltIn);
        },
        builtIn, instanceLimit, className);
}

// Detectors of each base type read their own frame cache, so DoDetectors can replace the video
// frame while the tracking worker still reads an older one from the tracker cache.
CImageDataCache& CAlarmMgr::CacheFor(DetectorBaseType::Enum baseType) {
    switch (baseType) {
        case DetectorBaseType::dbtIO: return m_frameCache;
        case DetectorBaseType::dbtVideo: return m_videoDetectorCache;
        case DetectorBaseType::dbtTracker: break;
    }
    return m_trackerCache;
}

CDetectorArgs CAlarmMgr::DetectorArgsFor(DetectorBaseType::Enum baseType) {
    CDetectorArgs args;
    args.receiver = baseType == DetectorBaseType::dbtTracker ? m_trackingBuffer.get() : m_detectorsBuffer.get();
    args.cache = &CacheFor(baseType);
    // Null when the product has no tracker and none was set. Creation usually runs with the
    // manager lock already held, and GetTrackerInstance takes it again, so the lock has to be
    // re-entrant.
    if (baseType == DetectorBaseType::dbtTracker) args.tracker = GetTrackerInstance();
    return args;
}

const CDetectorClass* CAlarmMgr::FindDetectorClass(const uint32_t& nameHash) const {
    return m_detectorClasses.Find(nameHash).get();
}

CDetectorClass* CAlarmMgr::FindDetectorClass(const uint32_t& nameHash) {
    return m_detectorClasses.Find(nameHash).get();
}

std::vector<DetectorClassInfo> CAlarmMgr::GetDetectorClassList() const {
    CAutoLock lock(m_managerLock);  // the counters move under it
    std::vector<DetectorClassInfo> list;
    for (const auto& [id, c] : m_detectorClasses.All())
        if (c->InstanceLimit() != 0)
            list.push_back({c->ClassName(), c->Version(), c->ClassId(), c->InstanceLimit(),
                            c->instanceCount + c->builtInInstanceCount});
    return list;
}

// Tracker and calibration.

void CAlarmMgr::SetTrackerInstance(std::shared_ptr<CTracker> tracker) {
    // Detectors created earlier were handed the previous instance; only later creations receive
    // this one. ConfigureTracker keeps a tracker set here and does not make its own.
    CAutoLock lock(m_managerLock);
    m_tracker = std::move(tracker);
}

std::shared_ptr<CTracker> CAlarmMgr::GetTrackerInstance() const {
    CAutoLock lock(m_managerLock);
    return m_tracker;
}

CommandResult CAlarmMgr::GetTracker(CTrackerConfiguration& out) const {
    CAutoLock lock(m_managerLock);
    if (!m_tracker) return NotAvailable();
    const auto state = m_tracker->GetState();
    // The state can be null, so it is tested before its status. On failure the output is left
    // untouched.
    if (!state || state->status != 1) return NotAvailable();
    m_tracker->GetConfiguration(out);
    return ApiSuccess();
}

CommandResult CAlarmMgr::SetTracker(const CTrackerConfiguration& configuration) {
    CAutoLock lock(m_managerLock);
    if (!m_tracker) return NotAvailable();
    // The configuration is applied first and the outcome judged by the state afterwards, so a
    // failure does not mean that the tracker kept its old settings.
    m_tracker->SetConfiguration(configuration);
    const auto state = m_tracker->GetState();
    return state && state->status == 1 ? ApiSuccess() : NotAvailable();
}

CommandResult CAlarmMgr::GetTrackerDefaults(CTrackerConfiguration& out) const {
    // Needs only a tracker to exist, whatever its status, because the defaults come from resetting
    // the caller's object.
    if (!GetTrackerInstance()) return NotAvailable();
    out.Reset();
    return ApiSuccess();
}

CommandResult CAlarmMgr::GetCalibration(CData& response) const {
    if (!IsConfigured()) return NotAvailable();
    CCalibration* calibration = GetComponent<CCalibration>();
    if (!calibration) return NotAvailable();
    CAutoLock lock(calibration->Lock());
    CData& config = *response.SetData(tk::Config, calibration->Calibrator()->GetConfiguration());
    // Empty while the calibrator is not calibrated.
    calibration->Calibrator()->GetInfo(*config.SetData(tk::Info));
    return ApiSuccess();
}

CommandResult CAlarmMgr::SetCalibration(const CData& configuration, CData& response) {
    if (!IsConfigured()) return NotAvailable();
    CCalibration* calibration = GetComponent<CCalibration>();
    if (!calibration) return NotAvailable();
    calibration->Calibrate(configuration);
    {
        // The scope releases the calibration lock before the manager lock is taken. BuildConfig
        // takes them the other way round, manager first, so holding this one while waiting below
        // could deadlock.
        CAutoLock lock(calibration->Lock());
        calibration->Calibrator()->GetInfo(*response.SetData(tk::Info));
    }
    // Returns only once an operation running under the manager lock has finished.
    CAutoLock barrier(m_managerLock);
    return ApiSuccess();
}

// Expects the manager lock to be held. The last published state is dropped first, so a
// notification arriving after that does not carry figures from before the reload.
void CAlarmMgr::ConfigureTracker(const CData& root) {
    {
        CAutoLock lock(m_trackerStateLock);
        m_lastTrackerState.reset();
    }
    // The tracker is created once and survives later loads, which only reconfigure it. One
    // supplied through SetTrackerInstance skips this block and keeps the mode it came with.
    if (!m_tracker && m_features.hasTracker) {
        m_tracker = std::make_shared<CTracker>(&m_trackerCache, GetComponent<CCalibration>(), true);
        // This manager's tracker reads the figures from the metadata each frame carries.
        m_tracker->SetVirtualMode(true);
    }
    if (!m_tracker) return;
    if (root.FindData(tk::Tracker) != -1)
        m_tracker->SetConfiguration(*root.GetData(tk::Tracker)->GetData(tk::Config));
    else
        m_tracker->SetConfiguration(CData());
}

// Configuration load and export.

bool CAlarmMgr::IsConfigured() const {
    CAutoLock lock(m_managerLock);
    return m_configured;
}

CommandResult CAlarmMgr::ConfigureVirtual(const CData& request, const CImageDataFrame& frame) {
    // Chooses the tree to load. With "Local" present, the "Config" under "Dsp" wins; otherwise, or
    // if that is missing, the request's own "Config" is used. With neither, the empty tree is
    // loaded, which still succeeds: it removes the detectors and resets the legacy settings.
    const CData empty;
    const CData* root = &empty;
    bool chosen = false;
    if (request.FindData(tk::Local) != -1) {
        const CData* dsp = request.GetData(tk::Dsp);
        if (dsp->FindData(tk::Config) != -1) {
            root = dsp->GetData(tk::Config);
            chosen = true;
        }
    }
    if (!chosen && request.FindData(tk::Config) != -1) root = request.GetData(tk::Config);

    CAutoLock lock(m_managerLock);
    ReadLegacySettings(*root);
    // The caches are filled first, so the tracker and the detectors set up below find this frame
    // and not one from an earlier run.
    m_frameCache.SetFrame(frame);
    m_trackerCache.SetFrame(frame);
    m_videoDetectorCache.SetFrame(frame);
    ConfigureTracker(*root);
    // Must be set before the loop: CreateDetectorImp and SetDetectorImp both refuse to work while
    // it is false.
    m_configured = true;
    // RemoveAllDetectors does not wait by itself, so queued tasks have to finish before the
    // instances leave the list.
    WaitIdleBoth();
    RemoveAllDetectors();

    const CData* list = nullptr;
    if (root->FindData(tk::Detectors) != -1) list = root->GetData(tk::Detectors);
    if (!list || list->Empty()) {
        KWLIB_LOG(4, kSourceFile, "[AlarmMgr] No detectors to load");
    } else {
        KWLIB_LOG(4, kSourceFile, "[AlarmMgr] Loading %d detector(s)...", list->Count());
        for (int i = 0; i < list->Count(); ++i) {
            const CData* entry = list->At(i).value.GetData();
            // A bad entry is logged and skipped while the rest still load, and the function
            // returns success regardless. Callers learn about dropped detectors only from the log
            // or the resulting list.
            if (!entry) {
                KWLIB_LOG(1, kSourceFile, "[AlarmMgr] Invalid config at index %u!", static_cast<unsigned>(i));
                continue;
            }
            const CGuid* id = GuidAt(*entry, tk::DetectorID);
            if (!id) {
                KWLIB_LOG(1, kSourceFile, "[AlarmMgr] Detector config without a guid at %u!", static_cast<unsigned>(i));
                continue;
            }
            const int nameAt = entry->Find(tk::DetectorClass);
            const std::string name = nameAt >= 0 ? entry->At(nameAt).value.GetString() : std::string();
            const int configAt = entry->FindData(tk::Config);
            // Red stop detectors load even when the entry is not marked as configured. They still
            // need a "Config" subtree, as the first half of the condition applies to them too.
            const bool redStop = DetectorClassId(name) == DetectorClassId("AlarmDetectorRedStop");
            if (configAt < 0 || (!BoolOr(*entry, tk::IsConfigured, false) && !redStop)) {
                KWLIB_LOG(2, kSourceFile, "[AlarmMgr] (%s) Not configured! Deleted.", name.c_str());
                continue;
            }
            const CData& config = *entry->At(configAt).value.GetData();
            std::shared_ptr<AAlarmDetectorBase> detector;
            // The last argument ignores the instance limit, so a saved set larger than the limit
            // loads whole. When two entries share an id, the first wins and the second fails here
            // and is dropped.
            const CommandResult created = CreateDetectorImp(*id, name, detector, BoolOr(config, tk::BuiltIn, false), true);
            if (!Succeeded(created)) {
                KWLIB_LOG(2, kSourceFile, "[AlarmMgr] (%s) Unable to create detector! Deleted. msg: %s", name.c_str(),
                          created.exception.message.c_str());
                continue;
            }
            const CommandResult configured = SetDetectorImp(*detector, config);
            // A detector that refuses its configuration is kept in the list, unlike one that could
            // not be created, so a client can still find it and configure it.
            if (!Succeeded(configured))
                KWLIB_LOG(2, kSourceFile, "[AlarmMgr] (%s) Unable to configure detector! msg: %s", name.c_str(),
                          configured.exception.message.c_str());
            // Has to follow SetDetectorImp, which switches the detector on. In the other order a
            // detector saved as disabled would come back enabled.
            detector->SetEnabled(BoolOr(*entry, tk::Enabled, true));
            m_detectors.push_back(detector);
            const auto& object = detector->GetConfigurationObject();
            KWLIB_LOG(4, kSourceFile, "[AlarmMgr] (%s) Loaded! Name: %s", object.Class.value.c_str(),
                      object.DisplayName.value.c_str());
        }
    }
    // Runs after the stored detectors are counted, so a built-in instance that came with the
    // configuration is not created a second time.
    if (m_features.hasVideoInput) CreateBuiltInDetectors();
    return ApiSuccess();
}

// Brings each built-in class up to one built-in instance and returns true if at least one was
// created. The caller holds the manager lock.
bool CAlarmMgr::CreateBuiltInDetectors() {
    bool created = false;
    for (const auto& [classId, c] : m_detectorClasses.All()) {
        if (!c->BuiltIn()) continue;
        if (c->builtInInstanceCount > 1) {
            KWLIB_LOG(1, kSourceFile, "[AlarmMgr] There are more than one built in detectors! %s", c->ClassName().c_str());
            continue;
        }
        if (c->builtInInstanceCount == 1) continue;
        std::shared_ptr<AAlarmDetectorBase> detector;
        // The instance limit applies here, and ordinary instances count towards it. With a limit
        // of 16 and 16 loaded detectors of the class, the built-in one is refused and only logged.
        const CommandResult result = CreateDetectorImp(CGuid::Create(), c->ClassName(), detector, true, false);
        if (!Succeeded(result)) {
            KWLIB_LOG(1, kSourceFile, "[AlarmMgr] Unable to create built in detector:error: %s",
                      result.exception.message.c_str());
            continue;
        }
        detector->Configure(CData(), false);
        m_detectors.push_back(detector);
        KWLIB_LOG(4, kSourceFile, "[AlarmMgr] Built in detector created: %s.", c->ClassName().c_str());
        created = true;
    }
    return created;
}

// Builds the tree that ConfigureVirtual can load again. Before the first configuration it holds
// just an empty "Config". The flag goes to the detectors' own writing only; the other parts are
// the same either way.
CData CAlarmMgr::BuildConfig(bool withOptions) const {
    CAutoLock lock(m_managerLock);
    CData result;
    CData& config = *result.AddData(tk::Config);
    if (!m_configured) return result;
    CData& list = *config.AddData(tk::Detectors);
    for (const auto& d : m_detectors) {
        const auto& object = d->GetConfigurationObject();
        CData& entry = *list.AddData();
        entry.Add(tk::DetectorID, new CGuid(d->GetDetectorId()));
        entry.Add(tk::DetectorClass, object.Class.value);
        entry.Add(tk::IsConfigured, d->IsRunnable());
        d->WriteConfiguration(entry, tk::Config, withOptions);
        entry.Add(tk::Enabled, d->IsEnabled());
        entry.Add(tk::DetectorClassID, object.DetectorClassID.value);
    }
    WriteLegacySettings(config);
    CData& calibration = *config.AddData(tk::Calibration);
    if (CCalibration* c = GetComponent<CCalibration>()) {
        // Taken inside the manager lock. Code that needs both locks has to keep this order.
        CAutoLock calibrationLock(c->Lock());
        calibration.AddData(tk::Config, c->Calibrator()->GetConfiguration());
    } else {
        calibration.AddData(tk::Config);
    }
    // Written whenever a tracker exists, even one whose status is not 1, for which GetTracker
    // would report failure.
    if (m_tracker) {
        CTrackerConfiguration trackerConfig;
        m_tracker->GetConfiguration(trackerConfig);
        config.AddData(tk::Tracker)->AddData(tk::Config, trackerConfig.ToCData());
    }
    return result;
}

CommandResult CAlarmMgr::GetConfig(CData& response) const {
    response = BuildConfig(true);
    return ApiSuccess();
}

CommandResult CAlarmMgr::GetDetectors(CData& list) const {
    CAutoLock lock(m_managerLock);
    for (const auto& d : m_detectors) {
        const auto& object = d->GetConfigurationObject();
        // A detector whose class id is not registered is left out of the answer but stays in the
        // manager. Entries are appended, so whatever the list already held remains.
        if (!m_detectorClasses.Find(static_cast<uint32_t>(object.DetectorClassID.value))) {
            KWLIB_LOG(1, kSourceFile, "FATAL ERROR: Detector class for an existing detector not found!");
            continue;
        }
        CData& entry = *list.AddData();
        entry.Add(tk::DetectorID, new CGuid(d->GetDetectorId()));
        entry.Add(tk::DetectorClass, object.Class.value);
        entry.Add(tk::Version, object.Version.value);
        entry.Add(tk::Description, object.Description.value);
        entry.Add(tk::DisplayName, object.DisplayName.value);
        entry.Add(tk::State, DetectorStateName(d->GetDetectorState()));
        entry.Add(tk::BuiltIn, object.BuiltIn.value);
    }
    return ApiSuccess();
}

void CAlarmMgr::GetStatuses(CData& list) const {
    CAutoLock lock(m_managerLock);
    for (const auto& d : m_detectors) {
        const CData status = d->GetStatus();
        // Detectors with nothing to report get no entry, so the list may be shorter than the set
        // of detectors and must be matched by id, not by position.
        if (status.Empty()) continue;
        CData& entry = *list.AddData();
        entry.Add(tk::DetectorID, new CGuid(d->GetDetectorId()));
        entry.AddData(tk::Data, CData(status));
    }
}

void CAlarmMgr::GetFeatures(CData& list, bool hasTracker) {
    list.Add("Calibration");
    list.Add("ExternalAlarm");
    if (hasTracker) {
        list.Add("Tracker");
        list.Add("Tracker2");
    }
    list.Add("FeatureSizeBasedCategorisation");
    list.Add("ColorCategorisation");
}

// Cycles.

void CAlarmMgr::SetWatchdogTicks(CAlarmMonitor::TickSource tick) {
    CAutoLock lock(m_managerLock);
    // Replaces the whole monitor, so what it had recorded about the two workers is lost along with
    // the old tick source.
    m_monitor = CAlarmMonitor(std::move(tick));
}

bool CAlarmMgr::IsWorkerReady(int group) {
    // Group 0 is the detectors worker and other values mean the tracking worker. Callers hold the
    // manager lock.
    return m_monitor.IsWorkerReady(group, group == 0 ? *m_detectorsWorker : *m_trackingWorker);
}

bool CAlarmMgr::TrackerConfigured() const {
    if (!m_tracker) return false;
    const auto state = m_tracker->GetState();
    return state && state->status == 1;
}

// Decides by the enabled flag and the stored state, without running the detector. One that is
// unable to operate gets no more runs, except the sabotage detector, which goes on seeing new
// frames and so has a chance to leave that state.
bool CAlarmMgr::RunsInCycle(const AAlarmDetectorBase& d) const {
    if (!d.IsEnabled()) return false;
    switch (d.GetStoredState()) {
        case DetectorState::dsNormal:
        case DetectorState::dsSignal:
        case DetectorState::dsInit: return true;
        case DetectorState::dsUnableToOperate: return d.GetConfigurationObject().Class.value == "AlarmDetectorSabotage";
        default: return false;
    }
}

bool CAlarmMgr::DoDetectors(bool& cycleRan, const CImageDataFrame& image) {
    CAutoLock lock(m_managerLock);
    // Checked before the cache gets the new frame, because tasks of the previous cycle may still
    // be reading the old one. When the worker is not ready this frame is skipped and false is
    // returned.
    if (!IsWorkerReady(0)) return false;
    m_videoDetectorCache.SetFrame(image);
    bool queued = false;
    for (const auto& d : m_detectors) {
        const DetectorBaseType::Enum kind = d->GetBaseType();
        // Switching video analytics off stops the video detectors only; IO detectors still run in
        // this cycle.
        if (kind == DetectorBaseType::dbtTracker || (m_vcaDisabled && kind == DetectorBaseType::dbtVideo)) continue;
        if (!RunsInCycle(*d)) continue;
        m_detectorsWorker->Enqueue(std::make_unique<CDetectorTask>(d));
        queued = true;
    }
    // With nothing to run the worker is not started and cycleRan keeps its value, yet the result
    // is true. Since cycleRan is never set to false here, the caller has to initialise it.
    if (queued) {
        m_detectorsWorker->Process();
        cycleRan = true;
    }
    return true;
}

bool CAlarmMgr::DoTracker(bool& cycleRan, const uint8_t* input, std::size_t size, const CImageDataFrame& image,
                          int inputKind) {
    CAutoLock lock(m_managerLock);
    // Input reaches the tracker before the worker check below, so a busy worker delays the
    // detectors but does not make the tracker miss a frame.
    if (TrackerConfigured()) {
        // Fed tracker input, the tracker works from it rather than from frame metadata.
        m_tracker->SetVirtualMode(false);
        // Tracking is requested only while at least one enabled detector depends on it. Detector
        // state is ignored here, so a tracker detector that RunsInCycle would skip still counts.
        m_tracker->SetTrackingRequested(std::any_of(m_detectors.begin(), m_detectors.end(), [](const auto& d) {
            return d->IsEnabled() && d->GetBaseType() == DetectorBaseType::dbtTracker;
        }));
        m_tracker->AddFrame(input, size, image.timestamps.time0, inputKind);
    }
    if (!IsWorkerReady(1)) return false;
    if (m_tracker) {
        // Read once into a local pointer, so the published state and the list of deleted ids come
        // from the same snapshot even if the tracker moves on meanwhile.
        std::shared_ptr<const CTrackerState> state = m_tracker->GetState();
        {
            CAutoLock stateLock(m_trackerStateLock);
            m_lastTrackerState = state;
        }
        // Figures the tracker has deleted are dropped from both buffers, whichever of them had
        // reported on the figure.
        if (state)
            for (int64_t id : state->deletedIds) {
                m_detectorsBuffer->ForgetFigure(id);
                m_trackingBuffer->ForgetFigure(id);
            }
    }
    // Comes after the state was published and the deleted figures forgotten, so that happens even
    // with an unconfigured tracker. It also covers a null tracker.
    if (!TrackerConfigured()) return false;
    m_trackerCache.SetFrame(image);
    // Queued ahead of the detectors and regardless of the video analytics switch. With analytics
    // disabled the cycle consists of this task alone.
    m_trackingWorker->Enqueue(std::make_unique<CTrackerTask>(m_tracker, m_trackingBuffer.get()));
    if (!m_vcaDisabled)
        for (const auto& d : m_detectors)
            if (d->GetBaseType() == DetectorBaseType::dbtTracker && RunsInCycle(*d))
                m_trackingWorker->Enqueue(std::make_unique<CDetectorTask>(d));
    m_trackingWorker->Process();
    cycleRan = true;
    return true;
}

// Switches video analytics off at the first unusable or forced-off frame, but back on only after
// 5000 time units without such a frame. If usable frames start at time 10000, one at 14999 still
// leaves the detectors off and one at 15000 restores them.
void CAlarmMgr::SetVCAImage(const CImageDataFrame& image, bool videoUsable, bool forceOff) {
    CAutoLock lock(m_managerLock);
    m_frameCache.SetFrame(image);
    const bool off = !videoUsable || forceOff;
    // Done for each off frame, including those that arrive while analytics is already disabled, so
    // a single bad frame during the wait starts it over.
    if (off) m_vcaRestoreStart = -1;
    if (off == m_vcaDisabled) return;
    if (off) {
        DisableVCA();
        return;
    }
    const int64_t t = m_frameCache.GetInfo().time0;
    // A frame earlier than the wait's start (the clock went back) starts the wait again rather
    // than keeping the detectors off until time catches up.
    if (m_vcaRestoreStart == -1 || t < m_vcaRestoreStart)
        m_vcaRestoreStart = t;
    else if (t - m_vcaRestoreStart >= 5000)
        RestoreVCA();
}

// Changes nothing: it returns once another thread holding the manager lock has let go, so work
// done under it before is complete.
void CAlarmMgr::Synchronize() { CAutoLock lock(m_managerLock); }

// Detector instances.

void CAlarmMgr::WaitIdleBoth() {
    // Call with the manager lock held. New cycles are queued under that lock, so both workers then
    // stay idle until it is released. In turn, work running on the workers must not wait for that
    // lock.
    m_detectorsWorker->WaitIdle();
    m_trackingWorker->WaitIdle();
}

void CAlarmMgr::ForgetDetectorStatus(const CGuid& id) {
    // Clears the id in both buffers, so callers need not know which of them the detector reports
    // to.
    m_detectorsBuffer->RemoveStatus(id);
    m_trackingBuffer->RemoveStatus(id);
}

std::vector<std::shared_ptr<AAlarmDetectorBase>>::const_iterator CAlarmMgr::FindEntry(const CGuid& id) const {
    // Takes no lock itself. The iterator is good only while the caller holds the manager lock and
    // leaves the list unchanged.
    return std::find_if(m_detectors.begin(), m_detectors.end(), [&](const auto& d) { return d->GetDetectorId() == id; });
}

std::shared_ptr<AAlarmDetectorBase> CAlarmMgr::FindDetector(const CGuid& id) const {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(id);
    // The shared pointer keeps the detector alive for the caller even if it is deleted from the
    // list right afterwards.
    return found == m_detectors.end() ? nullptr : *found;
}

std::size_t CAlarmMgr::DetectorCount() const {
    CAutoLock lock(m_managerLock);
    return m_detectors.size();
}

// Undoes the count made by CreateDetectorImp. It reads the class and the built-in flag from the
// detector's record, so call it once per removed detector, while the object still exists.
void CAlarmMgr::Uncount(const AAlarmDetectorBase& detector) {
    const auto& object = detector.GetConfigurationObject();
    CDetectorClass* c = FindDetectorClass(static_cast<uint32_t>(object.DetectorClassID.value));
    if (!c) {
        KWLIB_LOG(0, kSourceFile, "Detector class not found!");
        return;
    }
    (object.BuiltIn.value ? c->builtInInstanceCount : c->instanceCount) -= 1;
}

void CAlarmMgr::RemoveAllDetectors() {
    // The caller must have waited for idle workers. Built-in detectors go as well, which
    // DeleteAllDetectors avoids.
    for (const auto& d : m_detectors) {
        ForgetDetectorStatus(d->GetDetectorId());
        Uncount(*d);
    }
    m_detectors.clear();
}

// Makes an instance without counting or listing it, which is what lets GetDetectorDefaults use a
// throwaway one. The output stays null when a check fails.
CommandResult CAlarmMgr::InstantiateDetector(uint32_t classId, const CGuid& id, bool builtIn, bool ignoreLimit,
                                             std::shared_ptr<AAlarmDetectorBase>& detector) {
    detector.reset();
    CDetectorClass* c = FindDetectorClass(classId);
    if (!c) return ApiFailure("InvalidDetectorTypeException", "Detector class is invalid!");
    if (builtIn && !c->BuiltIn()) return ApiFailure("The specified detector class is not built-in.");
    // Both sides are compared as unsigned. A limit of 16 refuses the seventeenth instance, while a
    // negative limit such as -1 becomes 4294967295 and is in practice never reached.
    if (!ignoreLimit && static_cast<uint32_t>(c->InstanceLimit()) <=
                            static_cast<uint32_t>(c->instanceCount + c->builtInInstanceCount))
        return ApiFailure("DetectorLimitReachedException",
                          "Unable to create the specified detector: Detector instance limit reached!");
    detector = c->GetFactory()(id, builtIn);
    return ApiSuccess();
}

// Creates and counts a detector but does not list it. After success the caller has to add it to
// m_detectors, or the class counter stays one too high.
CommandResult CAlarmMgr::CreateDetectorImp(const CGuid& id, const std::string& className,
                                           std::shared_ptr<AAlarmDetectorBase>& detector, bool builtIn,
                                           bool ignoreLimit) {
    detector.reset();
    if (!m_configured) return NotConfigured();
    const uint32_t classId = DetectorClassId(className);
    CDetectorClass* c = FindDetectorClass(classId);
    if (!c) return ApiFailure("InvalidDetectorTypeException", "Detector class '" + className + "' is invalid!");
    CommandResult result = InstantiateDetector(classId, id, builtIn, ignoreLimit, detector);
    if (!Succeeded(result)) return result;
    // Uses the id the finished detector reports, not the argument. A duplicate is released before
    // the counter goes up, so a refusal leaves the counts as they were.
    if (FindEntry(detector->GetDetectorId()) != m_detectors.end()) {
        detector.reset();
        return ApiFailure("DetectorIdExistsException", "A detector with the same ID already exists!");
    }
    (builtIn ? c->builtInInstanceCount : c->instanceCount) += 1;
    return ApiSuccess();
}

CommandResult CAlarmMgr::CreateDetector(const DetectorFairy& request) {
    CAutoLock lock(m_managerLock);
    // A zero id would be replaced by a fresh one in the configuration record, and the client would
    // not know under which id to find its detector.
    if (request.DetectorID.value.IsZero())
        return ApiFailure("DetectorIdMissingExecption", "Unable to create detector without GUID!");
    std::shared_ptr<AAlarmDetectorBase> detector;
    CommandResult result = CreateDetectorImp(request.DetectorID.value, request.DetectorClass.value, detector, false, false);
    if (!Succeeded(result)) return result;
    m_detectors.push_back(std::move(detector));
    return ApiSuccess();
}

CommandResult CAlarmMgr::DeleteDetector(const DetectorIdFairy& request) {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return IdDoesNotExist();
    if ((*found)->GetConfigurationObject().BuiltIn.value)
        return ApiFailure("AccessDeniedException", "The specified detector is built-in.");
    // Nothing is changed before this point, so a refused request has no effect. The erase comes
    // last because Uncount still reads the record through the iterator.
    WaitIdleBoth();
    ForgetDetectorStatus(request.DetectorID.value);
    Uncount(**found);
    m_detectors.erase(found);
    return ApiSuccess();
}

CommandResult CAlarmMgr::DeleteAllDetectors() {
    CAutoLock lock(m_managerLock);
    WaitIdleBoth();
    std::erase_if(m_detectors, [&](const std::shared_ptr<AAlarmDetectorBase>& d) {
        if (d->GetConfigurationObject().BuiltIn.value) return false;
        ForgetDetectorStatus(d->GetDetectorId());
        // Someone may still hold a pointer from FindDetector; the removed object is left disabled
        // for them.
        d->SetEnabled(false);
        Uncount(*d);
        return true;
    });
    return ApiSuccess();
}

CommandResult CAlarmMgr::EnableDetector(const DetectorIdFairy& request) {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return NotFound();
    WaitIdleBoth();
    (*found)->SetEnabled(true);
    return ApiSuccess();
}

CommandResult CAlarmMgr::DisableDetector(const DetectorIdFairy& request) {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return NotFound();
    WaitIdleBoth();
    // Without this the buffers would keep the last status of a detector that no longer runs.
    ForgetDetectorStatus(request.DetectorID.value);
    (*found)->SetEnabled(false);
    return ApiSuccess();
}

CommandResult CAlarmMgr::GetDetector(const DetectorIdFairy& request, CData& response) const {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return NotFound();
    (*found)->WriteConfiguration(response, tk::Config, true);
    if ((*found)->GetBaseType() == DetectorBaseType::dbtTracker) AppendProvidedColors(response);
    return ApiSuccess();
}

CommandResult CAlarmMgr::SetDetectorImp(AAlarmDetectorBase& detector, const CData& configuration) {
    if (!m_configured) return NotConfigured();
    WaitIdleBoth();
    // Happens before Configure and regardless of its outcome, so sending a configuration also
    // turns a disabled detector on, even if the configuration is then refused.
    detector.SetEnabled(true);
    CommandResult result = detector.Configure(configuration, false);
    if (!Succeeded(result)) KWLIB_LOG(2, kSourceFile, "SetDetectorImp error: %s", result.exception.message.c_str());
    return result;
}

CommandResult CAlarmMgr::SetDetector(const DetectorFairy& request) {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return IdDoesNotExist();
    return SetDetectorImp(**found, *request.Config.value);
}

CommandResult CAlarmMgr::GetDetectorState(const DetectorIdFairy& request, DetectorStateFairy& response) const {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(request.DetectorID.value);
    if (found == m_detectors.end()) return NotFound();
    CData tree;
    tree.Add(tk::State, static_cast<int32_t>((*found)->GetDetectorState()));
    response.State.FromCData(tk::State, tree);  // through the item's read, so that it counts as set
    return ApiSuccess();
}

// Feeds the detector its own current configuration again, so the settings are kept while it goes
// through Configure anew. The options are left out, as only values are to be read back. A disabled
// detector is switched on by this.
CommandResult CAlarmMgr::ResetDetector(const CGuid& id) {
    CAutoLock lock(m_managerLock);
    auto found = FindEntry(id);
    if (found == m_detectors.end()) return NotFound();
    if (!(*found)->IsRunnable())
        return ApiFailure("DetectorNotConfiguredException", "The specified detector is not configured!");
    CData tree;
    (*found)->WriteConfiguration(tree, tk::Config, false);
    return SetDetectorImp(**found, *tree.GetData(tk::Config));
}

CommandResult CAlarmMgr::GetDetectorDefaults(const DetectorFairy& request, CData& response) {
    CAutoLock lock(m_managerLock);
    const uint32_t classId = DetectorClassId(request.DetectorClass.value);
    if (!FindDetectorClass(classId)) {
        KWLIB_LOG(0, kSourceFile, "Detector class '%s' not found!", request.DetectorClass.value.c_str());
        return ApiFailure("InvalidDetectorTypeException", "Detector class '" + request.DetectorClass.value + "' not found!");
    }
    std::shared_ptr<AAlarmDetectorBase> detector;
    // Builds a temporary instance that is neither counted nor listed and ignores the limit, so a
    // class that is full or has limit 0 still answers. The zero id gives its record a fresh
    // identity, which belongs to no listed detector.
    CommandResult result = InstantiateDetector(classId, CGuid(), false, true, detector);
    if (!Succeeded(result)) return result;
    detector->WriteConfiguration(response, tk::Config, true);
    if (detector->GetBaseType() == DetectorBaseType::dbtTracker) AppendProvidedColors(response);
    return ApiSuccess();
}

bool CAlarmMgr::HasEnabledDetector() const {
    CAutoLock lock(m_managerLock);
    // Looks at the enabled flag only; a detector that is held back by its state or by the video
    // analytics switch counts too.
    return std::any_of(m_detectors.begin(), m_detectors.end(), [](const auto& d) { return d->IsEnabled(); });
}

// Video analytics switch.

void CAlarmMgr::DisableVCA() {
    // SetVCAImage calls this with the lock already held, which again relies on a re-entrant lock.
    CAutoLock lock(m_managerLock);
    WaitIdleBoth();
    if (m_vcaDisabled) return;
    m_vcaDisabled = true;
    for (const auto& d : m_detectors)
        if (d->GetBaseType() == DetectorBaseType::dbtVideo) ForgetDetectorStatus(d->GetDetectorId());
    KWLIB_LOG(4, kSourceFile, "[AlarmMgr] Video detectors disabled!");
}

void CAlarmMgr::RestoreVCA() {
    CAutoLock lock(m_managerLock);
    WaitIdleBoth();
    if (!m_vcaDisabled) return;
    // Starts nothing by itself: the detectors rejoin with the next DoDetectors or DoTracker call,
    // which checks this flag.
    m_vcaDisabled = false;
    KWLIB_LOG(4, kSourceFile, "[AlarmMgr] Video detectors reenabled!");
}

bool CAlarmMgr::IsVCADisabled() const {
    CAutoLock lock(m_managerLock);
    return m_vcaDisabled;
}

}  // namespace kwlib
