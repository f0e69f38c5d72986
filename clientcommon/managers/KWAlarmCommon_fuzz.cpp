// libFuzzer target over the readers of server alarm trees: the event record first, then the
// message lists, alarm objects, action settings and on-screen action lists from the same tree.
// Nothing may crash, and an event read from a tree it saved itself must save the same bytes again.

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/managers/KWAlarmObjects.h"
#include "platform/WinDebug.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        SetDebugOutputSink(nullptr);  // the readers log every item of the wrong type
        return true;
    }();
    (void)quiet;
    IKWDataPtr tree = CreateKWData();
    try {
        tree->LoadFromBuffer(data, static_cast<int64_t>(size));
    } catch (const std::exception&) {
        return 0;  // not a tree: the tree reader's own fuzz target covers this
    }

    IKWEventPtr event = CreateEvent(tree);
    (void)event->GetEventMessageTextWithEventInfo();
    (void)event->IsAlarm();
    const std::vector<uint8_t> first = event->SaveToKWData()->SaveToBytes();
    const std::vector<uint8_t> second = CreateEvent(CreateKWDataFromBytes(first))->SaveToKWData()->SaveToBytes();
    if (first != second) std::abort();

    IKWAlarmEventMessagesPtr messages = CreateAlarmEventMessages(KWVersion10);
    messages->FillFromKWData(tree);
    messages->SyncFromKWData(tree);
    (void)messages->SaveToKWData();

    TKWActionEventFilter filter;
    filter.LoadFromKWData(tree);
    filter.FDetectorsEnabled = !filter.FDetectorsEnabled;
    (void)filter.IsEventAllowed(event);
    filter.FDetectorsEnabled = !filter.FDetectorsEnabled;
    (void)filter.IsEventAllowed(event);
    (void)filter.SaveToKWData();

    TKWActionExecuteServers servers;
    servers.LoadFromKWData(tree);
    (void)servers.IsValid();

    TKWCameraOnScreenActionControlListBase onScreen;
    onScreen.LoadFromKWData(tree);
    (void)onScreen.SaveToKWData();

    (void)CreateAlarmDetector(tree)->SaveToKWData();
    (void)CreateAlarmPartition(tree)->GetScheduling();
    (void)CreateAlarmAction(tree)->GetEventFilter();
    return 0;
}
