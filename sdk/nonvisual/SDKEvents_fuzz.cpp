// libFuzzer target over the SDK's view of a site event and its event information: the input is
// a data tree in its stream form, either an event record (its "EventInfo" read as the
// information) or the information alone. Every kind of information object is built over it and
// every member read; the event object reads the record. Nothing may crash, hang or leak; the
// members fail with an HRESULT or answer.

#include <cstdint>
#include <vector>

#include "clientcommon/site/KWClientSiteMgr.h"
#include "sdk/nonvisual/SDKEvents.h"
#include "platform/WinDebug.h"

using namespace kw;
using namespace kw::sdk;

namespace {

// Attach takes over the string, so the temporary frees it at the end of the statement. Without
// that each text read would show up in the fuzzer's leak check.
void Free(BSTR AValue) { (void)TBStr::Attach(AValue); }
void Free(SAFEARRAY* AValue) {
    if (AValue) SafeArrayDestroy(AValue);
}

// A text is freed after S_OK only, so a getter that fails must not leave one behind: it would be
// lost here and reported as a leak.
void ReadPlate(IEventInfoLicensePlate3& APlate) {
    BSTR text = nullptr;
    LONG value = 0;
    ANPRDirectionEnum direction{};
    if (APlate.get_LicensePlate(&text) == S_OK) Free(text);
    (void)APlate.get_FontColor(&value);
    (void)APlate.get_BackgroundColor(&value);
    // The pointer still names the string just freed; clearing it keeps a later getter that fails
    // from handing the old value on.
    text = nullptr;
    if (APlate.get_CountryCode(&text) == S_OK) Free(text);
    text = nullptr;
    if (APlate.get_CountrySubCode(&text) == S_OK) Free(text);
    (void)APlate.get_Direction(&direction);
    // The record carries four strings that belong to the caller once the call has answered S_OK.
    MMRData record{};
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (APlate.GetMMRData(&record, &valid) == S_OK)
        for (BSTR item : {record.Category, record.Color, record.Make, record.Model}) Free(item);
}

void ReadLoop(TEventInfoLoop& ALoop) {
    LONG value = 0;
    SAFEARRAY* array = nullptr;
    if (ALoop.get_RawData(&array) == S_OK) Free(array);
    array = nullptr;
    if (ALoop.get_AxleSpacingsInCM(&array) == S_OK) Free(array);
    array = nullptr;
    if (ALoop.get_AxleWeightsInKG(&array) == S_OK) Free(array);
    (void)ALoop.get_SpeedInKMPH(&value);
    (void)ALoop.get_LengthInCM(&value);
    (void)ALoop.get_VehicleClass(&value);
    (void)ALoop.get_LogicalLaneNumber(&value);
    (void)ALoop.get_PhysicalLaneNumber(&value);
    (void)ALoop.get_VehicleClass2(&value);
    (void)ALoop.get_VehicleInternalClass(&value);
    (void)ALoop.get_BumperToFirstAxleInCM(&value);
    (void)ALoop.get_WeightInKG(&value);
    // The loop hands out a plate object of its own; the pointer releases it, and is tested because
    // S_OK may come with no object.
    ComPtr<IEventInfoLicensePlate> plate;
    if (ALoop.get_LicensePlate(plate.ReleaseAndGetAddressOf()) == S_OK && plate) {
        BSTR text = nullptr;
        if (plate->get_LicensePlate(&text) == S_OK) Free(text);
    }
}

void ReadCounter(TEventInfoInputCounter& ACounter) {
    LONG count = 0;
    (void)ACounter.get_Count(&count);
    SAFEARRAY* array = nullptr;
    if (ACounter.get_SignalTimes(&array) == S_OK) Free(array);
    array = nullptr;
    if (ACounter.get_RestoreTimes(&array) == S_OK) Free(array);
}

void ReadFace(TEventInfoFaceTracker& AFace) {
    LONG value = 0;
    FaceTrackerGenderEnum gender{};
    (void)AFace.get_TrackID(&value);
    (void)AFace.get_Age(&value);
    (void)AFace.get_Gender(&gender);
    (void)AFace.get_FrontalTimeInMS(&value);
    (void)AFace.get_TotalTimeInMS(&value);
    (void)AFace.get_LeftViewTimeInMS(&value);
    (void)AFace.get_RightViewTimeInMS(&value);
}

// Reads the tree as an event record. A tree that CreateEvent refuses with an exception ends just
// this part, and the caller goes on to read the same tree as event information.
void ReadEvent(const IKWDataPtr& ARecord) {
    IKWEventPtr record;
    try {
        record = CreateEvent(ARecord);
    } catch (const std::exception&) {
        return;
    }
    // With no detector the event has no class to choose its information by, so this covers the
    // members that live on the record alone.
    ComPtr<TEvent> event = ComNew<TEvent>(record, nullptr);
    DATE time = 0;
    LONG value = 0;
    GUID id{};
    BSTR text = nullptr;
    (void)event->get_EventTime(&time);
    (void)event->get_EventCode(&value);
    (void)event->get_EventType(&value);
    (void)event->get_EventState(&value);
    (void)event->get_SourceID(&id);
    if (event->get_EventMessage(&text) == S_OK) Free(text);
    text = nullptr;
    if (event->get_SourceName(&text) == S_OK) Free(text);
    ComPtr<IEventInfo> info;
    (void)event->get_EventInfo(info.ReleaseAndGetAddressOf());
    (void)event->GetDebugData();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);
    return 0;
}

// Bytes that do not parse as a tree are dropped quietly; a tree that does parse is shared by all
// the readers below, one after the other.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree;
    try {
        // The fuzzer owns its buffer and lends it for this call, so the bytes are copied.
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    ReadEvent(tree);
    IKWDataPtr info = FindSubTree(tree, "EventInfo");
    // Without an "EventInfo" branch the whole tree stands in for it, which lets an input hold the
    // information alone.
    if (!info) info = tree;
    (void)TMMRInfoData::Parse(FindSubTree(info, "MMRData"));
    // The temporary object lives until the end of the full statement, so the reference passed on
    // stays valid while its members are read.
    ReadPlate(*ComNew<TEventInfoLicensePlate>(info).Get());
    ReadLoop(*ComNew<TEventInfoLoop>(info).Get());
    ReadCounter(*ComNew<TEventInfoInputCounter>(info).Get());
    ReadFace(*ComNew<TEventInfoFaceTracker>(info).Get());
    return 0;
}
