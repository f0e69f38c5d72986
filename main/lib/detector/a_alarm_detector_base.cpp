/*
 * Runs one detector: it takes a configuration, steps the processing at a limited rate and turns
 * findings into events and status records for the receiver. Configure leads through Activate to a
 * fresh throttle, or through FallBack to the previous settings. Run expires old signals, asks
 * IsDue, then publishes a new status from Process or repeats the last one marked as predicted.
 * Signals and restores meet in m_activeSignals, and closing its last entry brings the state back
 * to dsNormal. Events copy m_state when they are built, so a state change has to come before the
 * event that reports it.
 */
#include "main/lib/detector/a_alarm_detector_base.h"

#include <limits>

#include "main/lib/detector/detector_class.h"
#include "main/lib/base/logger.h"
#include "main/lib/imgproc/image_cache.h"
#include "main/lib/detector/a_vca_base.h"

namespace kwlib {

namespace {

CGuid IdentityOrNew(const CGuid& given) { return given == CGuid() ? CGuid::Create() : given; }

std::string DisplayNameFor(bool builtIn, const std::string& shortName) {
    return (builtIn ? "Built-in " : "") + shortName + " detector";
}

// Replaces the item under `key` whatever its type, else appends.
template <class Assign, class Add>
void Stamp(CData& status, Token key, Assign assign, Add add) {
    // A negative position means the key is absent. Overwriting in place matters for repeated
    // statuses: the saved copy already carries the stamps, and appending would give it a second
    // set.
    const int position = status.Find(key);
    if (position >= 0)
        assign(status.At(position).value);
    else
        add();
}

}  // namespace

// The two delays are limited to 0..60000000 ms, that is 1000 minutes or 16 h 40 min.
AAlarmDetectorBaseConfiguration::AAlarmDetectorBaseConfiguration(const std::string& className,
                                                                 const std::string& shortName,
                                                                 const std::string& description, bool builtIn,
                                                                 const CGuid& detectorID, long long violationTimeMs,
                                                                 long long restoreDelayMs, double fpsLimit)
    : Class(*this, tk::Class, className),
      Version(*this, tk::Version, kAlarmDetectorVersion),
      DetectorClassID(*this, tk::DetectorClassID, static_cast<int32_t>(DetectorClassId(className))),
      BuiltIn(*this, tk::BuiltIn, builtIn),
      DetectorID(*this, tk::DetectorID, IdentityOrNew(detectorID)),
      DisplayName(*this, tk::DisplayName, DisplayNameFor(builtIn, shortName)),
      Description(*this, tk::Description, description),
      ViolationTimeMs(*this, tk::ViolationTimeMs, violationTimeMs, 0, 60000000),
      RestoreDelayMs(*this, tk::RestoreDelayMs, restoreDelayMs, 0, 60000000),
      FpsLimit(*this, tk::FpsLimit, fpsLimit),
      Enabled(*this, tk::Enabled, true) {}

// The detour through single precision shows in the result: 4 gives 250, but 0.1 becomes slightly
// more than 0.1 as a float, so 1000 / rate falls just short of 10000 and truncates to 9999.
int64_t FpsLimitInterval(double fpsLimit) noexcept {
    const float rate = static_cast<float>(fpsLimit);
    // Written as a negated comparison so that NaN also ends here and means no limit.
    if (!(rate > 0.0f)) return 0;
    const double interval = 1000.0 / static_cast<double>(rate);
    // A rate so small that the interval leaves the 64-bit range never runs again.
    if (!(interval < 9.2e18)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(interval);
}

// The configuration pointer may only be stored here: it points to a member of the derived class,
// which is constructed after this base.
AAlarmDetectorBase::AAlarmDetectorBase(IAlarmNotifyReceiver* receiver, CImageDataCache* imageCache,
                                       AAlarmDetectorBaseConfiguration* configuration, DetectorBaseType::Enum baseType)
    : m_receiver(receiver), m_baseType(baseType), m_imageCache(imageCache), m_configuration(configuration) {}

AAlarmDetectorBase::~AAlarmDetectorBase() = default;

// Without an image cache the times are those of a default CTimestampSet, and events, throttling
// and expiry all work from them.
CTimestampSet AAlarmDetectorBase::FrameInfo() const { return m_imageCache ? m_imageCache->GetInfo() : CTimestampSet{}; }

// Configuration.

CommandResult AAlarmDetectorBase::Configure(const CData& configuration, bool isFallback) {
    CData backup;
    // The backup has to be written before FromCData overwrites the configuration object. The call
    // is virtual, so a derived class adds its own items to the tree.
    if (!isFallback) WriteConfiguration(backup, tk::Config, false);
    m_configuration->FromCData(configuration);
    if (!isFallback) {
        // The analytics object has forgotten what the open alarms were raised for.
        RestoreAllActiveAlarms();
        // A run with isFallback set skips both steps, because the attempt that failed has already
        // closed the alarms and announced dsInit.
        SetStateInit();
    }
    // Activation must precede the interval calculation below, since an override may still change
    // FpsLimit, as the tracker detector does.
    CommandResult result = Activate();
    if (Succeeded(result)) {
        m_edge = 0;
        m_alarmActive = false;
        m_interval = FpsLimitInterval(m_configuration->FpsLimit.value);
        // -1 stands for "not run yet" and makes the next step due whatever the interval is.
        m_lastRun = -1;
        return result;
    }
    // The lambda refers to the local backup, which is fine because FallBack calls it before
    // returning. The caller gets the original failure even when the old settings could be applied
    // again.
    if (!isFallback) FallBack([&] { return Configure(*backup.GetData(tk::Config), true); }, kAlarmDetectorBaseSource, 66);
    return result;
}

// When the old settings fail as well, the nested Configure calls this again and returns at once on
// m_inFallback. The outer call then sees the failure and gives up with dsNotConfigured.
void AAlarmDetectorBase::FallBack(const std::function<CommandResult()>& apply, const char* source, int line) {
    if (m_inFallback) return;
    m_inFallback = true;
    CommandResult fallback;
    try {
        fallback = apply();
    } catch (...) {
        // A flag left set after an exception would turn every later fallback into a no-op.
        m_inFallback = false;
        throw;
    }
    m_inFallback = false;
    if (Succeeded(fallback)) return;
    SetState(DetectorState::dsNotConfigured);
    if (ILogger* logger = GetComponent<ILogger>(); logger && logger->IsActive())
        logger->Log(2, source, line, "Configuration failed and fallback config invalid! %s",
                    m_configuration->DisplayName.value.c_str());
}

void AAlarmDetectorBase::WriteConfiguration(CData& target, Token key, bool withOptions) const {
    WriteConfigurationItems(*m_configuration, target, key, withOptions);
}

// The default leaves the status empty, which Run takes as nothing to publish.
CommandResult AAlarmDetectorBase::Process(CData&, bool& alarm) {
    alarm = false;
    return ApiSuccess();
}

CData AAlarmDetectorBase::ProcessVirtual(const CData&, const CTimestampSet&) { return CData(); }

// Events.

std::shared_ptr<CAlarmEvent> AAlarmDetectorBase::NewEvent(int32_t code, const CData& payload,
                                                          DetectorEventType::Enum type) const {
    const AAlarmDetectorBaseConfiguration& c = *m_configuration;
    return std::make_shared<CAlarmEvent>(c.DetectorID.value, c.Version.value, c.DetectorClassID.value, FrameInfo(),
                                         m_state, code, payload, CGuid::Create(), type);
}

std::shared_ptr<CTrackerAlarmEvent> AAlarmDetectorBase::NewTrackerEvent(
    int32_t code, std::shared_ptr<const CVCATrackerEventDescriptor> descriptor, DetectorEventType::Enum type) const {
    const AAlarmDetectorBaseConfiguration& c = *m_configuration;
    return std::make_shared<CTrackerAlarmEvent>(c.DetectorID.value, c.Version.value, c.DetectorClassID.value,
                                                FrameInfo(), m_state, code, std::move(descriptor), CGuid::Create(),
                                                type);
}

void AAlarmDetectorBase::Push(std::shared_ptr<CAlarmEvent> event) {
    if (m_receiver) m_receiver->PushEvent(std::move(event));
}

void AAlarmDetectorBase::Push(std::shared_ptr<CTrackerAlarmEvent> event) {
    if (m_receiver) m_receiver->PushTrackerEvent(std::move(event));
}

void AAlarmDetectorBase::ChangeState(DetectorState::Enum state) {
    if (m_state == state) return;
    // The receiver is told before the assignment, so a state query from inside StateChanged still
    // returns the old state.
    if (m_receiver) m_receiver->StateChanged();
    m_state = state;
}

void AAlarmDetectorBase::SetState(DetectorState::Enum state) { ChangeState(state); }

void AAlarmDetectorBase::SetStateNormal() {
    ChangeState(DetectorState::dsNormal);
    Push(NewEvent(kEventCodeNormal, CData(0), DetectorEventType::detSimpleEvent));
}

void AAlarmDetectorBase::SetStateInit() {
    ChangeState(DetectorState::dsInit);
    Push(NewEvent(kEventCodeInit, CData(0), DetectorEventType::detSimpleEvent));
}

void AAlarmDetectorBase::SendSimpleEvent(int32_t code, const CData& payload) {
    Push(NewEvent(code, payload, DetectorEventType::detSimpleEvent));
}

void AAlarmDetectorBase::SendTrackerSimpleEvent(int32_t code,
                                                std::shared_ptr<const CVCATrackerEventDescriptor> descriptor) {
    Push(NewTrackerEvent(code, std::move(descriptor), DetectorEventType::detSimpleEvent));
}

void AAlarmDetectorBase::SendSignal(int32_t code, const CData& payload) {
    // Code 4 does not enter the open list, so neither expiry nor RestoreAllActiveAlarms ends it.
    // The payload is dropped.
    if (code == kEventCodeUnableToOperate) return EnterUnableToOperate();
    ChangeState(DetectorState::dsSignal);
    auto event = NewEvent(code, payload, DetectorEventType::detSignal);
    // Appending keeps the list in order of raising, which the restores rely on to close the oldest
    // match first. The list and the receiver share one event object.
    m_activeSignals.push_back(event);
    Push(std::move(event));
}

void AAlarmDetectorBase::SendTrackerSignal(int32_t code, std::shared_ptr<const CVCATrackerEventDescriptor> descriptor) {
    if (code == kEventCodeUnableToOperate) return EnterUnableToOperate();
    ChangeState(DetectorState::dsSignal);
    auto event = NewTrackerEvent(code, std::move(descriptor), DetectorEventType::detSignal);
    m_activeSignals.push_back(event);
    Push(std::move(event));
}

void AAlarmDetectorBase::Close(EventList::iterator entry) {
    m_activeSignals.erase(entry);
    if (m_activeSignals.empty()) ChangeState(DetectorState::dsNormal);
}

void AAlarmDetectorBase::SendRestore(int32_t code, const CData& payload) {
    if (code == kEventCodeUnableToOperate) return LeaveUnableToOperate();
    // With nothing open, a restore still moves the state to dsNormal, for example from dsInit.
    if (m_activeSignals.empty()) {
        ChangeState(DetectorState::dsNormal);
    } else {
        // With codes 10, 11, 10 open, a restore of 10 removes the first entry and the state stays
        // dsSignal. The break is required because Close invalidates the iterator. The restore
        // event below goes out even if no entry matched.
        for (auto it = m_activeSignals.begin(); it != m_activeSignals.end(); ++it)
            if ((*it)->EventCode.value == code) {
                Close(it);
                break;
            }
    }
    Push(NewEvent(code, payload, DetectorEventType::detRestore));
}

void AAlarmDetectorBase::SendTrackerRestore(int32_t code,
                                            std::shared_ptr<const CVCATrackerEventDescriptor> descriptor) {
    if (code == kEventCodeUnableToOperate) return LeaveUnableToOperate();
    if (m_activeSignals.empty()) {
        ChangeState(DetectorState::dsNormal);
    } else {
        // Only the signal raised for the same figure: another figure's alarm stays open.
        const int64_t figure = descriptor ? descriptor->ID.value : 0;
        for (auto it = m_activeSignals.begin(); it != m_activeSignals.end(); ++it) {
            // Signals raised without a tracker descriptor fail this cast and are passed over. A
            // null descriptor in the restore counts as figure 0.
            const auto* signal = dynamic_cast<const CTrackerAlarmEvent*>(it->get());
            if (signal && signal->EventCode.value == code && signal->FigureId() == figure) {
                Close(it);
                break;
            }
        }
    }
    Push(NewTrackerEvent(code, std::move(descriptor), DetectorEventType::detRestore));
}

void AAlarmDetectorBase::EnterUnableToOperate() {
    // Closing comes before saving: if alarms were open, the state is dsNormal by now, and
    // LeaveUnableToOperate does not return to dsSignal with an empty list.
    RestoreAllActiveAlarms();
    m_savedState = m_state;
    ChangeState(DetectorState::dsUnableToOperate);
    Push(NewEvent(kEventCodeUnableToOperate, CData(0), DetectorEventType::detSignal));
}

void AAlarmDetectorBase::LeaveUnableToOperate() {
    ChangeState(m_savedState);
    Push(NewEvent(kEventCodeUnableToOperate, CData(0), DetectorEventType::detRestore));
}

void AAlarmDetectorBase::RestoreAllActiveAlarms() {
    while (!m_activeSignals.empty()) {
        // The code is read first because Close erases the entry. Tracker signals are also closed
        // with a plain restore event, without a figure.
        const int32_t code = m_activeSignals.front()->EventCode.value;
        Close(m_activeSignals.begin());
        Push(NewEvent(code, CData(0), DetectorEventType::detRestore));
    }
}

void AAlarmDetectorBase::ExpireActiveAlarms() {
    const int64_t now = FrameInfo().time2;
    for (auto it = m_activeSignals.begin(); it != m_activeSignals.end();) {
        // The successor is taken before Close can erase the current entry; erasing from a
        // std::list leaves other iterators valid.
        const auto next = std::next(it);
        const int64_t raised = FromUtcItem((*it)->EventTime.value);
        // A signal raised at 1000 is still open at 10801000 and closes at 10801001.
        if (now > SaturatingAdd(raised, kSignalExpiryMs)) {
            const int32_t code = (*it)->EventCode.value;
            Close(it);
            Push(NewEvent(code, CData(0), DetectorEventType::detRestore));
        }
        it = next;
    }
}

// Steps.

bool AAlarmDetectorBase::IsDue() {
    const int64_t now = FrameInfo().time2;
    // Asking has a side effect, so call it once per step. With an interval of 250 and a last run
    // at 1000, 1200 is refused and 1260 accepted; the next run is then due from 1510, not 1500.
    if (m_lastRun == -1 || SaturatingSub(now, m_lastRun) >= m_interval) {
        m_lastRun = now;
        return true;
    }
    return false;
}

void AAlarmDetectorBase::StampStatus(CData& status, const CTimestampSet& frame, bool predicted) const {
    const int64_t time = ToUtcItem(frame.time1);
    Stamp(status, tk::TimestampMs, [&](CData::CValue& v) { v.AssignTime(time); }, [&] { status.AddTime(tk::TimestampMs, time); });
    Stamp(status, tk::Predicted, [&](CData::CValue& v) { v.AssignBool(predicted); }, [&] { status.Add(tk::Predicted, predicted); });
    const int32_t version = m_configuration->Version.value;
    Stamp(status, tk::Version, [&](CData::CValue& v) { v.AssignInt32(version); }, [&] { status.Add(tk::Version, version); });
}

void AAlarmDetectorBase::Run(bool& alarm) {
    if (IsEnabled() && m_state == DetectorState::dsNotConfigured) return;
    const CTimestampSet frame = FrameInfo();
    ExpireActiveAlarms();
    alarm = false;
    if (IsDue()) {
        CData status;
        Process(status, alarm);
        if (status.Empty()) {
            // Forgetting the last status keeps the throttled steps that follow from repeating an
            // outdated one.
            m_lastStatus.Clear();
            return;
        }
        StampStatus(status, frame, false);
        m_lastStatus = status;
        if (m_receiver) m_receiver->PushStatus(GetDetectorId(), MakeStatusRecord(status));
    } else if (!m_lastStatus.Empty()) {
        // Only the time, the predicted mark and the version are renewed on this copy; alarm stays
        // false on such a step.
        CData status = m_lastStatus;
        StampStatus(status, frame, true);
        if (m_receiver) m_receiver->PushStatus(GetDetectorId(), MakeStatusRecord(status));
    }
}

void AAlarmDetectorBase::RunVirtual(const CData& input, const CTimestampSet& frame) {
    // Unlike Run, this also stops in dsUnableToOperate.
    if (IsEnabled() && (m_state == DetectorState::dsNotConfigured || m_state == DetectorState::dsUnableToOperate))
        return;
    ProcessVirtual(input, frame);
}

bool AAlarmDetectorBase::IsOperational() const {
    // A disabled detector reports dsDisabled and so falls to the default. The sabotage detector
    // still counts as operational while unable to operate.
    switch (GetDetectorState()) {
        case DetectorState::dsNormal:
        case DetectorState::dsSignal:
        case DetectorState::dsInit: return true;
        case DetectorState::dsUnableToOperate: return m_configuration->Class.value == "AlarmDetectorSabotage";
        default: return false;
    }
}

void AAlarmDetectorBase::SetEnabled(bool enabled) {
    SetItem(m_configuration->Enabled, tk::Enabled, enabled);
}

// The stored state survives disabling and shows again once the detector is enabled.
DetectorState::Enum AAlarmDetectorBase::GetDetectorState() const noexcept {
    return IsEnabled() ? m_state : DetectorState::dsDisabled;
}

CData AAlarmDetectorBase::MakeStatusRecord(const CData& status) const {
    CData record;
    record.Add(tk::Class, m_configuration->Class.value);
    record.Add(tk::DisplayName, m_configuration->DisplayName.value);
    record.Add(tk::DetectorID, new CGuid(m_configuration->DetectorID.value));
    record.AddData(tk::Data, CData(status));
    return record;
}

}  // namespace kwlib
