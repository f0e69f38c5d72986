/*
 * Turns a test's description of an event into the record that the site's event stream carries.
 * TestEventRecord does the mapping for the other three functions: SendTestEvent adds the time and
 * sends the record, TestInputChangeRecord fills in an input's event and leaves the sending to its
 * caller, and RegisterEventReceiver raises an event when a client's call arrives. Records start
 * from the alarms object, so one TKWTestSiteAlarms serves both making and sending them.
 */
#include "tools/test-site/KWTestSiteEvents.h"

namespace kw::testing {

IKWDataPtr TestEventRecord(TKWTestSiteAlarms& AAlarms, const TKWTestEvent& AEvent) {
    IKWDataPtr record = AAlarms.NewEvent();
    record->WriteGUID("DetectorID", AEvent.DetectorID);
    record->WriteString("DetectorClassName", AEvent.DetectorClass);
    record->WriteString("State", AEvent.State);
    record->WriteInteger("EventCode", AEvent.EventCode);
    // Optional fields are left out when unset, so 0, an empty text or an empty ID becomes a
    // missing key in the record.
    if (AEvent.MessageCode != 0) record->WriteInteger("MessageCode", AEvent.MessageCode);
    record->WriteString("EventType", AEvent.Alarm ? "etAlarm" : "etSignal");
    if (!AEvent.MessageText.empty()) record->WriteText("MessageText", AEvent.MessageText);
    if (!AEvent.SourceID.IsEmpty()) record->WriteGUID("SourceID", AEvent.SourceID);
    if (!AEvent.SourceName.empty()) record->WriteText("SourceName", AEvent.SourceName);
    if (AEvent.EventInfo) record->WriteKWData("EventInfo", AEvent.EventInfo);
    return record;
}

IKWDataPtr SendTestEvent(TKWTestSiteAlarms& AAlarms, TKWTestSiteEventHistory* AHistory, const TKWTestEvent& AEvent,
                         TUTCTime ATime) {
    IKWDataPtr record = TestEventRecord(AAlarms, AEvent);
    // Set before Send, so the stream carries the same ATime that the history entry gets below.
    record->WriteUTCTime("EventTime", ATime);
    AAlarms.Send(record);
    if (AHistory)
        AHistory->Add(AEvent.DetectorID, {ATime, AEvent.EventCode, AEvent.Alarm, AEvent.MessageText, AEvent.EventInfo,
                                          AEvent.State, AEvent.MessageCode});
    return record;
}

IKWDataPtr TestInputChangeRecord(TKWTestSiteAlarms& AAlarms, const TGUID& ADetectorID, const TKWTestNamed& AInput,
                                 bool AActive) {
    // EventCode keeps the struct's default of 1 here, for both active and inactive.
    TKWTestEvent event;
    event.DetectorID = ADetectorID;
    event.DetectorClass = "AlarmDetectorDigitalInput";
    event.State = AActive ? "desSignal" : "desRestored";
    event.Alarm = AActive;
    event.MessageText = AInput.Name + (AActive ? " active" : " inactive");
    event.SourceID = AInput.ID;
    event.SourceName = AInput.Name;
    return TestEventRecord(AAlarms, event);
}

void RegisterEventReceiver(TKWTestSite& ASite, TKWTestSiteAlarms& AAlarms) {
    // The handler holds a reference to AAlarms, which must therefore live as long as the site may
    // call it.
    ASite.RegisterProcedure("AlarmManager", "SendEventReceiverEvent", TKWProcedureKind::ChangesSite,
                            [&AAlarms](const IKWRequestPtr&, const IKWDataPtr& AData) {
                                const std::string type = AData->ReadString("EventType");
                                TKWTestEvent event;
                                event.DetectorID = AData->ReadGUID("DetectorID", TGUID{});
                                event.DetectorClass = "AlarmDetectorTCPEventReceiver";
                                event.State = type == "detSignal"    ? "desSignal"
                                              : type == "detRestore" ? "desRestored"
                                                                     : "desSimpleEvent";
                                event.Alarm = false;
                                // A request without a code gives 0, not the struct's default of 1.
                                event.EventCode = AData->ReadInteger("EventCode", 0);
                                AAlarms.Send(TestEventRecord(AAlarms, event));
                                return CreateKWData();
                            });
}

}  // namespace kw::testing
