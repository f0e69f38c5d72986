/*
 * Each command slot of `set` gets a lambda that calls one operation of the manager and shapes its
 * outcome into the reply tree or record. Most of them pass the result through the small helpers,
 * which write "Success" into the reply and hand the result back unchanged, so the caller still
 * sees the failure's class and message. Read operations fill "Details" in place, since the manager
 * receives a reference to the reply's own tree or record. The lambdas keep a plain pointer to the
 * manager and no state of their own, so the manager must outlive every call made through `set`.
 */
#include "main/lib/alarm_mgr/alarm_command_handlers.h"

#include "main/lib/alarm_mgr/alarm_mgr.h"

namespace kwlib {

namespace {

using C = cc::AlarmManager;
using Reply = AlarmResponse<CFairyCData>;

// Sets a value through the item's own read, so that the item counts as set.
template <class Item, class V>
void Put(Item& item, Token key, V value) {
    // The temporary tree holds one entry under `key`, the same shape the item would meet in a
    // received command.
    CData tree;
    tree.Add(key, value);
    item.FromCData(key, tree);
}

template <class R>
void SetSuccess(R& reply, bool ok) {
    Put(reply.Success, tk::Success, ok);
}

// "Success" from the code; the result unchanged.
template <class R>
CommandResult Forward(R& reply, const CommandResult& result) {
    SetSuccess(reply, Succeeded(result));
    return result;
}

// As Forward, with the failure's message appended to "Details" as "Reason".
CommandResult ForwardWithReason(Reply& reply, const CommandResult& result) {
    Forward(reply, result);
    // The reason is added behind whatever the operation has already written into "Details";
    // nothing is cleared first.
    if (!Succeeded(result)) reply.Details.value->Add(tk::Reason, result.exception.message);
    return result;
}

CommandResult Succeed(Reply& reply) {
    SetSuccess(reply, true);
    return ApiSuccess();
}

void AppendTrackerColours(CData& details) {
    CData& colours = *details.AddData(tk::ProvidedColors);
    // Added without a key, so the colours form a plain list: {7,11,8,...}.
    for (int32_t c : kTrackerProvidedColors) colours.Add(c);
}

// The order of the Add calls is the order of the entries in the answer, which the tests compare as
// text. Of the three class lists, "GetSupportedDetectors" alone asks for the id.
CData ClassEntry(const DetectorClassInfo& info, bool withId) {
    CData entry;
    entry.Add(tk::DetectorClass, info.className);
    if (withId) entry.Add(tk::DetectorClassID, static_cast<int32_t>(info.classId));
    entry.Add(tk::Version, info.version);
    entry.Add(tk::InstanceLimit, info.instanceLimit);
    entry.Add(tk::InstanceCount, info.instanceCount);
    return entry;
}

// "GetTracker" and "GetTrackerDefaults": the record's tree, then the colours, whatever the outcome.
template <class Read>
CommandResult TrackerReply(Reply& reply, Read read) {
    AlarmConfig<CTrackerConfiguration> record;
    // The result is kept instead of returned at once, because a failed read must still send the
    // record. Without a tracker the record goes out with its initial values, such as
    // AlwaysOn:true.
    const CommandResult result = read(record.Config);
    *reply.Details.value = record.ToCData();
    // Must follow the assignment of the record's tree, which replaces the whole of "Details" and
    // would drop colours added earlier.
    AppendTrackerColours(*reply.Details.value);
    return Forward(reply, result);
}

}  // namespace

void BindAlarmManagerCommands(CAlarmMgr& m, cc::AlarmManager& set) {
    // The lambdas copy this pointer; capturing the parameter `m` by reference would tie them to
    // this function's scope.
    CAlarmMgr* mgr = &m;
    set.Bind(C::SetTracker, [mgr](const AlarmConfig<CTrackerConfiguration>& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->SetTracker(request.Config));
    });
    set.Bind(C::GetTracker, [mgr](Reply& reply, const Context&) {
        return TrackerReply(reply, [&](CTrackerConfiguration& out) { return mgr->GetTracker(out); });
    });
    set.Bind(C::GetTrackerDefaults, [mgr](Reply& reply, const Context&) {
        return TrackerReply(reply, [&](CTrackerConfiguration& out) { return mgr->GetTrackerDefaults(out); });
    });
    set.Bind(C::SetCalibration, [mgr](const AlarmConfig<CFairyCData>& request, Reply& reply, const Context&) {
        // "Details" is handed over as an output, so a successful call can answer more than
        // "Success"; setting back a calibration just read yields Details:{Info:{}}.
        return Forward(reply, mgr->SetCalibration(*request.Config.value, *reply.Details.value));
    });
    set.Bind(C::GetCalibration, [mgr](Reply& reply, const Context&) {
        return Forward(reply, mgr->GetCalibration(*reply.Details.value));
    });
    set.Bind(C::EnableDetector, [mgr](const DetectorIdFairy& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->EnableDetector(request));
    });
    set.Bind(C::DisableDetector, [mgr](const DetectorIdFairy& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->DisableDetector(request));
    });
    set.Bind(C::CreateDetector, [mgr](const DetectorFairy& request, Reply& reply, const Context&) {
        const CommandResult result = Forward(reply, mgr->CreateDetector(request));
        if (!Succeeded(result)) {
            // On failure "Reason" has to stand alone in "Details", unlike in ForwardWithReason,
            // which appends.
            reply.Details.value->Clear();
            reply.Details.value->Add(tk::Reason, result.exception.message);
        }
        return result;
    });
    set.Bind(C::SetDetector, [mgr](const DetectorFairy& request, Reply& reply, const Context&) {
        return ForwardWithReason(reply, mgr->SetDetector(request));
    });
    set.Bind(C::DeleteDetector, [mgr](const DetectorIdFairy& request, Reply& reply, const Context&) {
        return ForwardWithReason(reply, mgr->DeleteDetector(request));
    });
    set.Bind(C::DeleteAllDetectors, [mgr](Reply& reply, const Context&) {
        // The operation's outcome is not consulted here, so the answer is a success even when
        // there was no detector to delete.
        mgr->DeleteAllDetectors();
        return Succeed(reply);
    });
    set.Bind(C::GetDetectorState,
             [mgr](const DetectorIdFairy& request, AlarmResponse<DetectorStateFairy>& reply, const Context&) {
                 // "Details" is a typed record here, not a free tree, and the manager fills it
                 // directly.
                 return Forward(reply, mgr->GetDetectorState(request, reply.Details));
             });
    set.Bind(C::GetDetectorDefaults, [mgr](const DetectorFairy& request, Reply& reply, const Context&) {
        return ForwardWithReason(reply, mgr->GetDetectorDefaults(request, *reply.Details.value));
    });
    set.Bind(C::GetDetector, [mgr](const DetectorIdFairy& request, Reply& reply, const Context&) {
        return ForwardWithReason(reply, mgr->GetDetector(request, *reply.Details.value));
    });
    // The manager writes into the bare reply, so this handler adds neither "Success" nor
    // "Details"; "Config" sits at the top of the answer.
    set.Bind(C::GetConfig, [mgr](CData& reply, const Context&) { return mgr->GetConfig(reply); });
    set.Bind(C::GetDetectorClasses, [mgr](Reply& reply, const Context&) {
        CData& details = *reply.Details.value;
        details.Clear();
        // The second AddData has no key: "SubDevices" is a list, here of one device, giving
        // {SubDevices:{{SubDeviceID:"Video1",DetectorClasses:{...}}}}.
        CData& device = *details.AddData(tk::SubDevices)->AddData();
        device.Add(tk::SubDeviceID, "Video1");
        CData& classes = *device.AddData(tk::DetectorClasses);
        for (const DetectorClassInfo& info : mgr->GetDetectorClassList()) classes.AddData(Token{0}, ClassEntry(info, false));
        return Succeed(reply);
    });
    set.Bind(C::GetSupportedDetectors, [mgr](CData& reply, const Context&) {
        // Another bare reply: the list hangs directly under the top of the answer, without
        // "Success" around it.
        CData& classes = *reply.AddData(tk::DetectorClasses);
        for (const DetectorClassInfo& info : mgr->GetDetectorClassList()) classes.AddData(Token{0}, ClassEntry(info, true));
        return ApiSuccess();
    });
    set.Bind(C::GetInstalledDetectors, [mgr](Reply& reply, const Context&) {
        // The entries go straight into "Details" as an unnamed list, with no "DetectorClasses" key
        // between.
        for (const DetectorClassInfo& info : mgr->GetDetectorClassList())
            reply.Details.value->AddData(Token{0}, ClassEntry(info, false));
        return Succeed(reply);
    });
    set.Bind(C::GetDetectors, [mgr](Reply& reply, const Context&) {
        CData& details = *reply.Details.value;
        details.Clear();
        mgr->GetDetectors(*details.AddData(tk::Detectors));
        return Succeed(reply);
    });
    // Acknowledged without reaching the manager, hence no capture.
    set.Bind(C::DNSwitch, [](Reply& reply, const Context&) { return Succeed(reply); });
    set.Bind(C::DisableVCA, [mgr](Reply& reply, const Context&) {
        mgr->DisableVCA();
        return Succeed(reply);
    });
    set.Bind(C::RestoreVCA, [mgr](Reply& reply, const Context&) {
        mgr->RestoreVCA();
        return Succeed(reply);
    });
    set.Bind(C::GetEnvironment, [mgr](AlarmResponse<EnvironmentFairy>& reply, const Context&) {
        // The enum type makes the answer carry a name, such as "ceOutdoor", rather than a number.
        reply.Details.Environment = static_cast<CameraEnvironment::Enum>(mgr->GetEnvironment());
        SetSuccess(reply, true);
        return ApiSuccess();
    });
    set.Bind(C::SetEnvironment, [mgr](const EnvironmentFairy& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->SetEnvironment(request));
    });
    set.Bind(C::GetVisibility, [mgr](AlarmResponse<VisibilityFairy>& reply, const Context&) {
        // Going through Put makes a value of 0 count as set too; a fresh manager answers
        // Visibility:0.
        Put(reply.Details.Visibility, tk::Visibility, mgr->GetVisibility());
        SetSuccess(reply, true);
        return ApiSuccess();
    });
    set.Bind(C::SetVisibility, [mgr](const VisibilityFairy& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->SetVisibility(request));
    });
    set.Bind(C::GetOsdLevel, [mgr](AlarmResponse<OsdLevelFairy>& reply, const Context&) {
        Put(reply.Details.OsdLevel, tk::OsdLevel, mgr->GetOsdLevel());
        SetSuccess(reply, true);
        return ApiSuccess();
    });
    set.Bind(C::SetOsdLevel, [mgr](const OsdLevelFairy& request, Reply& reply, const Context&) {
        return Forward(reply, mgr->SetOsdLevel(request));
    });
}

}  // namespace kwlib
