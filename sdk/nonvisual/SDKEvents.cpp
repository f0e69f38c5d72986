/*
 * Gives applications COM access to alarm events and to the extra information that detectors attach
 * to them. TEvent wraps a client event with its detector and, from the detector's class name,
 * chooses which information object to create over the event's data tree. The information objects
 * read most values from that tree at each call, while vehicle recognition data, the summed axle
 * weight and the counter times are worked out once in the constructor. Missing items mostly become
 * defaults such as 0 or an unknown value. The getters do their work inside ComGet or ComCall,
 * which form the boundary to COM.
 */
#include "sdk/nonvisual/SDKEvents.h"

#include <cstring>
#include <limits>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "common/KWMMRCommon.h"
#include "common/KWUTCTime.h"
#include "platform/CodePage.h"

namespace kw::sdk {

namespace {

// A new array of lower bound 0 holding AValues, owned by the caller.
template <class T>
SAFEARRAY* NewArray(VARTYPE AType, const std::vector<T>& AValues) {
    // The element size of AType must equal sizeof(T), as the values are copied as raw bytes. The
    // callers pair VT_I1 with char, VT_I4 with LONG and VT_DATE with DATE.
    SAFEARRAY* array = SafeArrayCreateVector(AType, 0, static_cast<ULONG>(AValues.size()));
    if (!array) throw EOleSysError("Out of memory", E_OUTOFMEMORY);
    // An empty vector may have a null data pointer, so nothing is copied and the caller gets a
    // valid array of length 0.
    if (!AValues.empty()) {
        void* data = nullptr;
        SafeArrayAccessData(array, &data);
        std::memcpy(data, AValues.data(), AValues.size() * sizeof(T));
        SafeArrayUnaccessData(array);
    }
    return array;
}

// The unnamed integer items of a nested tree, in order (none when the tree is missing).
std::vector<LONG> IntegerItems(IKWData& AData, std::string_view AName) {
    std::vector<LONG> values;
    // FindSubTree takes a counted pointer, so the reference is wrapped in one for the call.
    const IKWDataPtr list = FindSubTree(IKWDataPtr(&AData), AName);
    if (!list) return values;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        if (list->GetName(i).empty() && list->GetDataTypeByIndex(i) == dtInteger)
            values.push_back(list->ReadInteger(i));
    return values;
}

// An 8-bit item that holds UTF-8 bytes, as our text.
std::string Utf8Item(IKWData& AData, std::string_view AName) { return SanitizeUtf8(Utf8ToAnsi(AData.ReadString(AName))); }

// The ordinal of an enumeration member stored by name; -1 for a name outside the list.
template <size_t N>
int32_t OrdinalOf(const std::string& AName, const char* const (&ANames)[N]) {
    // The position in the table is the result, for example 3 for "lprRed". The comparison is exact
    // and respects case.
    for (size_t i = 0; i < N; ++i)
        if (AName == ANames[i]) return static_cast<int32_t>(i);
    return -1;
}

// The order is part of the interface: each position is the colour number the application receives,
// so entries must not be moved.
const char* const cPlateColors[] = {"lprUnknown", "lprBlack", "lprWhite", "lprRed", "lprGreen", "lprBlue", "lprYellow"};

// The plate colour of a nested tree: 0 when the tree or its item is missing.
int32_t PlateColor(IKWData& AData, std::string_view ATreeName) {
    const IKWDataPtr color = FindSubTree(IKWDataPtr(&AData), ATreeName);
    // A missing colour gives 0, the same as "lprUnknown", while a name that is present but not in
    // the table gives -1.
    if (!color || !color->Exists("ColorName")) return 0;
    return OrdinalOf(color->ReadString("ColorName"), cPlateColors);
}

// Gives 0 both for an unset time and for one that cannot be converted, so a single bad time does
// not stop the input counter's constructor from reading the remaining items.
DATE LocalDateOf(TUTCTime ATime) {
    if (ATime == 0) return 0;
    try {
        return UTCTimeToDateTime(ATime);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

// Compares whole names, respecting case. A class missing here gets no plate information from
// TEvent::get_EventInfo.
bool IsLicensePlateDetectorClass(std::string_view AClassName) {
    return AClassName == "AlarmDetectorLPR" || AClassName == "AlarmDetectorLicensePlateRecognition" ||
           AClassName == "AlarmDetectorANPR";
}

// Both spellings are matched as they stand, so detectors reporting either one get face
// information.
bool IsFaceTrackerDetectorClass(std::string_view AClassName) {
    return AClassName == "AlaramDetectorFaceTracker" || AClassName == "AlarmDetectorFaceTracker";
}

// Anything but the two exact names, an empty string included, counts as unknown.
FaceTrackerGenderEnum FaceTrackerGenderOf(std::string_view AGender) {
    if (AGender == "IFT_GENDER_MALE") return FaceTrackerGenderEnum::ftgMale;
    if (AGender == "IFT_GENDER_FEMALE") return FaceTrackerGenderEnum::ftgFemale;
    return FaceTrackerGenderEnum::ftgUnknown;
}

// ---------------------------------------------------------------- events

TEvent::TEvent(IPtr<IKWEvent> AEvent, IDetectorEx* ADetector) : FEvent(std::move(AEvent)), FDetector(ADetector) {}

TEvent::~TEvent() = default;

// The getters reach the event through here, so a missing one is dealt with in one place.
// GetDebugData tests FEvent itself, as it has to work without an event.
IKWEvent& TEvent::Event() const { return Assigned(FEvent, "The event"); }

// Unlike LocalDateOf, this has no fallback to 0: an exception from the conversion goes on to
// ComGet.
HRESULT TEvent::get_EventTime(DATE* Value) {
    return ComGet(Value, [&] { return UTCTimeToDateTime(Event().GetEventTime()); });
}

HRESULT TEvent::get_EventCode(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Event().GetEventCode()); });
}

HRESULT TEvent::get_EventMessage(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Event().GetEventMessageText()); });
}

HRESULT TEvent::get_SourceID(GUID* Value) {
    return ComGet(Value, [&] { return Event().GetSourceID(); });
}

HRESULT TEvent::get_SourceName(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Event().GetSourceName()); });
}

// There are only two outcomes: whatever is not an alarm is reported as a signal.
HRESULT TEvent::get_EventType(LONG* Value) {
    return ComGet(Value, [&] {
        return static_cast<LONG>(Event().IsAlarm() ? BralvinoVideoSDK::EventType::etAlarm
                                                   : BralvinoVideoSDK::EventType::etSignal);
    });
}

HRESULT TEvent::get_EventState(LONG* Value) {
    return ComGet(Value, [&] {
        // The client states desInitBegin .. desActive are esInitBegin .. esActive.
        const int32_t state = Event().GetState();
        // Within the range the number passes through unchanged, which relies on both enumerations
        // having equal values there. States outside it become -1.
        return static_cast<LONG>(state >= desInitBegin && state <= desActive ? state : -1);
    });
}

HRESULT TEvent::get_EventInfo(IEventInfo** Value) {
    return ComGet(Value, [&]() -> ComPtr<IEventInfo> {
        // Without a detector the kind of information is unknown, so the result is a null pointer
        // rather than an error.
        if (!FDetector) return nullptr;
        TBStr className;
        const HRESULT hr = FDetector->get_DetectorClass(className.ReleaseAndGetAddressOf());
        if (Failed(hr)) throw EOleSysError("IDetector.DetectorClass failed", hr);
        // The class name arrives as a COM string and is converted to our text before it is
        // compared with the plain names.
        const std::string name = Utf8ToAnsi(className.Utf8());
        // An event without information still gives the kind its detector promises, with empty values.
        IKWDataPtr info = Event().GetEventInfo();
        // The empty tree lets the getters return their defaults instead of failing for want of
        // data.
        if (!info) info = CreateKWData();
        // A new object is made at each call. Detectors of other classes end in the null result
        // below, even when the event does carry information.
        if (IsLicensePlateDetectorClass(name)) return ComNew<TEventInfoLicensePlate>(info).Get();
        if (IsFaceTrackerDetectorClass(name)) return ComNew<TEventInfoFaceTracker>(info).Get();
        return nullptr;
    });
}

// May give a null pointer, since an event can be created without a detector.
HRESULT TEvent::get_Detector(IDetector** Value) {
    return ComGet(Value, [&] { return ComPtr<IDetector>(FDetector.Get()); });
}

IKWDataPtr TEvent::GetDebugData() {
    IKWDataPtr data = TDebugObject::GetDebugData();
    if (FEvent) data->WriteKWData("Event", FEvent->SaveToKWData());
    return data;
}

// ---------------------------------------------------------------- licence plates

TMMRInfoData TMMRInfoData::Parse(const IKWDataPtr& AData) {
    TMMRInfoData result;
    // No tree, or one without items, leaves Valid false. This is how GetMMRData tells missing data
    // from data with empty fields.
    if (!AData || AData->GetCount() == 0) return result;
    // The read calls need a place for the confidence, but it is not passed on to the application.
    int32_t confidence = 0;
    std::string category;
    TKWMMRData::ReadCategory(*AData, confidence, category);
    if (TKWVehicleCategoryData found; TKWMMRDefaultOutputs::GetCategoryByName(category, found))
        result.Category = Utf16ToUtf8(found.DisplayName);
    // As with the category, the name shown comes from the table of default outputs; a colour not
    // found there leaves the field as it was.
    if (TKWVehicleColorData found; TKWMMRDefaultOutputs::GetColorByColor(TKWMMRData::ReadColor(*AData, confidence), found))
        result.Color = Utf16ToUtf8(found.DisplayName);
    TKWMMRData::ReadMake(*AData, confidence, result.Make);
    TKWMMRData::ReadModel(*AData, confidence, result.Model);
    // Kept as the raw number; GetMMRData checks its range before turning it into an enumeration
    // value.
    result.View = TKWMMRData::ReadView(*AData, confidence);
    // Set even when the lookups above found nothing: it means that data was there, not that every
    // field is filled.
    result.Valid = true;
    return result;
}

// The base class is built first and takes over AData, so the member initializer has to read FData;
// AData has been moved from by then.
TEventInfoLicensePlate::TEventInfoLicensePlate(IKWDataPtr AData)
    : TEventInfoOf(EventInfoTypeEnum::eitLicensePlate, std::move(AData)),
      FMMRData(TMMRInfoData::Parse(FindSubTree(FData, "MMRData"))) {}

HRESULT TEventInfoLicensePlate::get_LicensePlate(BSTR* Value) {
    return ComGet(Value, [&] {
        IKWData& data = Data();
        // Presence decides, not content: an existing but empty "Plate" still wins over "Text".
        if (data.Exists("Plate")) return TBStr(Utf8Item(data, "Plate"));
        return TBStr(Utf8Item(data, "Text"));
    });
}

HRESULT TEventInfoLicensePlate::get_FontColor(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(PlateColor(Data(), "FontColor")); });
}

HRESULT TEventInfoLicensePlate::get_BackgroundColor(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(PlateColor(Data(), "BackColor")); });
}

HRESULT TEventInfoLicensePlate::get_CountryCode(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Data().ReadText("CountryCode")); });
}

HRESULT TEventInfoLicensePlate::get_CountrySubCode(BSTR* Value) {
    return ComGet(Value, [&] { return TBStr(Data().ReadText("CountrySubCode")); });
}

HRESULT TEventInfoLicensePlate::get_Direction(ANPRDirectionEnum* Value) {
    return ComGet(Value, [&] {
        // A missing direction and an unrecognized one both end as anpdUnknown.
        const std::string direction = Data().ReadString("Direction", "lmdUndefined");
        if (direction == "lmdApproach") return ANPRDirectionEnum::anpdApproaching;
        if (direction == "lmdAway") return ANPRDirectionEnum::anpdMovingAway;
        return ANPRDirectionEnum::anpdUnknown;
    });
}

HRESULT TEventInfoLicensePlate::GetMMRData(MMRData* Data, VARIANT_BOOL* Valid) {
    // Both pointers are checked before anything is written. The structure is then cleared, so its
    // strings are null when there is no recognition data.
    if (!Data || !Valid) return ComFailure(E_POINTER, "Invalid pointer operation");
    *Data = MMRData{};
    return ComCall([&] {
        *Valid = FMMRData.Valid ? VARIANT_TRUE : VARIANT_FALSE;
        // Having no data is not an error: the caller learns it from Valid. Inside this method,
        // Data is the parameter and hides the accessor of that name.
        if (!FMMRData.Valid) return;
        // Detach hands each string to the caller, who has to free it.
        Data->Category = TBStr(FMMRData.Category).Detach();
        Data->Color = TBStr(FMMRData.Color).Detach();
        Data->Make = TBStr(FMMRData.Make).Detach();
        Data->Model = TBStr(FMMRData.Model).Detach();
        // A view outside 0 to vtRear is not cast; the field keeps the zero value from the clearing
        // above.
        if (FMMRData.View >= 0 && FMMRData.View <= static_cast<int32_t>(MMRViewType::vtRear))
            Data->View = static_cast<MMRViewType>(FMMRData.View);
    });
}

// ---------------------------------------------------------------- traffic loops

TEventInfoLoop::TEventInfoLoop(IKWDataPtr AData) : TEventInfoOf(EventInfoTypeEnum::eitLoop, std::move(AData)) {
    FLoopData = FindSubTree(FData, "LoopData");
    FLPRData = FindSubTree(FData, "LPRData");
    // Given event data, both trees exist from here on, so the getters return defaults for missing
    // parts. With no event data both stay null, and LoopData is where that is noticed.
    if (FData && !FLoopData) FLoopData = CreateKWData();
    if (FData && !FLPRData) FLPRData = CreateKWData();
    if (FLoopData) {
        // Summed wide: a wrong sum of hostile values stops at the largest weight instead of wrapping.
        int64_t sum = 0;
        for (LONG weight : IntegerItems(*FLoopData, "AxleWeightsInKG")) sum += weight;
        // Two weights of 2000000000 add up to 4000000000, which is stored as 2147483647.
        FWeightInKG = static_cast<int32_t>(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
    }
}

IKWData& TEventInfoLoop::LoopData() const { return Assigned(FLoopData, "The event information"); }

HRESULT TEventInfoLoop::LoopInteger(LONG* Value, const char* AName, int32_t ADefault) {
    return ComGet(Value, [&] { return static_cast<LONG>(LoopData().ReadInteger(AName, ADefault)); });
}

HRESULT TEventInfoLoop::get_RawData(SAFEARRAY** Value) {
    return ComGet(Value, [&] {
        // The stored text is converted from UTF-8 first, so the array holds one element for each
        // byte after the conversion.
        const std::string bytes = Utf8ToAnsi(LoopData().ReadString("RawData"));
        return NewArray(VT_I1, std::vector<char>(bytes.begin(), bytes.end()));
    });
}

HRESULT TEventInfoLoop::get_LicensePlate(IEventInfoLicensePlate** Value) {
    return ComGet(Value, [&] {
        // Called only for its check: FLPRData is missing in the same case as the loop data, namely
        // when there is no event data.
        LoopData();
        return ComPtr<IEventInfoLicensePlate>(ComNew<TEventInfoLicensePlate>(FLPRData).Get());
    });
}

HRESULT TEventInfoLoop::get_AxleSpacingsInCM(SAFEARRAY** Value) {
    // Read from the tree at each call, so every caller gets its own array. An event without
    // spacings gives an array of length 0.
    return ComGet(Value, [&] { return NewArray(VT_I4, IntegerItems(LoopData(), "AxleSpacingsInCM")); });
}

HRESULT TEventInfoLoop::get_AxleWeightsInKG(SAFEARRAY** Value) {
    return ComGet(Value, [&] { return NewArray(VT_I4, IntegerItems(LoopData(), "AxleWeightsInKG")); });
}

// ---------------------------------------------------------------- input counters

TEventInfoInputCounter::TEventInfoInputCounter(IKWDataPtr AData)
    : TEventInfoOf(EventInfoTypeEnum::eitInputCounter, std::move(AData)) {
    const IKWDataPtr items = FindSubTree(FData, "Items");
    // With no items both lists stay empty, so the count is 0 and the two arrays have length 0.
    if (!items) return;
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        // Only unnamed nested trees are counter entries; named items and plain values are passed
        // over.
        if (!items->GetName(i).empty() || items->GetDataTypeByIndex(i) != dtKWData) continue;
        const IKWDataPtr item = items->ReadKWData(i);
        // Both times are added in the same pass, with 0 for a missing one, so index i of the two
        // arrays belongs to the same entry.
        FSignalTimes.push_back(LocalDateOf(item->ReadUTCTime("SignalTime", 0)));
        FRestoreTimes.push_back(LocalDateOf(item->ReadUTCTime("RestoreTime", 0)));
    }
}

HRESULT TEventInfoInputCounter::get_Count(LONG* Value) {
    // Either list would do, as they have the same length.
    return ComGet(Value, [&] { return static_cast<LONG>(FSignalTimes.size()); });
}

HRESULT TEventInfoInputCounter::get_SignalTimes(SAFEARRAY** Value) {
    return ComGet(Value, [&] { return NewArray(VT_DATE, FSignalTimes); });
}

HRESULT TEventInfoInputCounter::get_RestoreTimes(SAFEARRAY** Value) {
    return ComGet(Value, [&] { return NewArray(VT_DATE, FRestoreTimes); });
}

// ---------------------------------------------------------------- face tracking

HRESULT TEventInfoFaceTracker::get_TrackID(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Data().ReadInteger("TrackID", 0)); });
}

HRESULT TEventInfoFaceTracker::get_Age(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Data().ReadInteger("Age", 0)); });
}

HRESULT TEventInfoFaceTracker::get_Gender(FaceTrackerGenderEnum* Value) {
    return ComGet(Value, [&] {
        // The default is neither of the two names FaceTrackerGenderOf knows, so a missing item
        // gives ftgUnknown.
        return FaceTrackerGenderOf(Data().ReadString("Gender", "IFT_GENDER_UNIDENTIFIED"));
    });
}

HRESULT TEventInfoFaceTracker::get_FrontalTimeInMS(LONG* Value) {
    // Keeps the low 32 bits of the 64-bit item. A value above 2147483647 comes out negative in a
    // LONG, for example 3000000000 as -1294967296, and reads correctly again as an unsigned
    // number.
    return ComGet(Value, [&] { return static_cast<LONG>(static_cast<uint32_t>(Data().ReadInt64("FrontalTime", 0))); });
}

HRESULT TEventInfoFaceTracker::get_TotalTimeInMS(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(static_cast<uint32_t>(Data().ReadInt64("TotalTime", 0))); });
}

HRESULT TEventInfoFaceTracker::get_LeftViewTimeInMS(LONG* Value) {
    // The two side view times are read as 32-bit integers, unlike the frontal and total times, so
    // no narrowing is needed.
    return ComGet(Value, [&] { return static_cast<LONG>(Data().ReadInteger("LeftViewTime", 0)); });
}

HRESULT TEventInfoFaceTracker::get_RightViewTimeInMS(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Data().ReadInteger("RightViewTime", 0)); });
}

}  // namespace kw::sdk
