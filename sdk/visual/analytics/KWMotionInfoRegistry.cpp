#include "sdk/visual/analytics/KWMotionInfoRegistry.h"

#include <atomic>
#include <cctype>
#include <deque>
#include <exception>

#include "clientcommon/managers/KWAlarmCommon.h"
#include "common/KWDebugOutput.h"
#include "sdk/visual/analytics/KWAppearInfo.h"
#include "sdk/visual/analytics/KWBlockMotionInfo.h"
#include "sdk/visual/analytics/KWCounterInfo.h"
#include "sdk/visual/analytics/KWCustomRenderInfo.h"
#include "sdk/visual/analytics/KWDirectionInfo.h"
#include "sdk/visual/analytics/KWEntryInfo.h"
#include "sdk/visual/analytics/KWFaceTrackerInfo.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWPlateRecogInfo.h"
#include "sdk/visual/analytics/KWQuillonAreaInfo.h"
#include "sdk/visual/analytics/KWQuillonOSD.h"
#include "sdk/visual/analytics/KWQuillonRuleInfo.h"
#include "sdk/visual/analytics/KWQuillonTracker.h"
#include "sdk/visual/analytics/KWSimpleMotionInfo.h"
#include "sdk/visual/analytics/KWSpeedAndCountInfo.h"
#include "sdk/visual/analytics/KWTCPEventReceiverInfo.h"
#include "sdk/visual/analytics/KWTrackerInfo.h"
#include "sdk/visual/analytics/KWTrafficInfo.h"
#include "sdk/visual/analytics/KWTripWireInfo.h"
#include "sdk/visual/analytics/KWVardenInfo.h"
#include "sdk/visual/analytics/KWZoneStateInfo.h"

namespace kw::visual {

namespace {

// The detector families of this library, registered once when the class lists are set up: a
// program linking the static library then gets every family without relying on the
// initialisation of objects nothing refers to. Each family's unit adds its registration here.
void RegisterAnalyticsFamilies() {
    RegisterQuillonOSD();
    RegisterQuillonTracker();
    RegisterTrackerInfo();
    RegisterTripWire();
    RegisterCounters();
    RegisterEntryFamilies();
    RegisterAppear();
    RegisterDirectionFamilies();
    RegisterZoneStateFamilies();
    RegisterTCPEventReceiver();
    RegisterCustomRender();
    RegisterQuillonRules();
    RegisterQuillonAreas();
    RegisterVardenFamilies();
    RegisterTraffic();
    RegisterSimpleMotion();
    RegisterFaceTracker();
    RegisterPlateRecog();
    RegisterSpeedAndCount();
    RegisterBlockMotion();
}

std::atomic<bool> GDetectorInfo{true};
std::atomic<bool> GMotionInfo{true};

struct TClassList {
    std::mutex Lock;
    // Records never move: lookups hand out pointers to them.
    std::deque<TKWMotionInfoClassRec> Records;
    std::vector<std::pair<std::string, TKWMotionInfoClass>> Entries;
};

TClassList& ClassList() {
    static TClassList list;
    return list;
}

constexpr uint32_t KVersion_1_0 = 0x10000;

}  // namespace

void SetAnalyticsFeatures(const TKWAnalyticsFeatures& AFeatures) {
    GDetectorInfo.store(AFeatures.DetectorInfo, std::memory_order_relaxed);
    GMotionInfo.store(AFeatures.MotionInfo, std::memory_order_relaxed);
}

TKWAnalyticsFeatures GetAnalyticsFeatures() {
    return {GDetectorInfo.load(std::memory_order_relaxed), GMotionInfo.load(std::memory_order_relaxed)};
}

TKWMotionInfo::TKWMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame*) : FData(AData) {}

std::string TKWMotionInfo::GetMotionInfoClass() {
    if (!FData) return {};
    if (FData->GetDataTypeByName("Class") == dtString) return FData->ReadString("Class");
    if (FData->GetDataTypeByName("Class") == dtText) return FData->ReadText("Class");
    return {};
}

IKWDataPtr TKWMotionInfo::GetMotionInfoData() { return FData; }

void TKWMotionInfo::SetRenderFigureOption(TKWRenderFigureOption AOption, bool AEnable) {
    if (AEnable)
        FFigureRenderOptions.Include(AOption);
    else
        FFigureRenderOptions.Exclude(AOption);
}

void InitMotionInfoClassLists() {
    (void)ClassList();
    static std::once_flag families;
    std::call_once(families, [] { RegisterAnalyticsFamilies(); });
}

std::string UnversionedDetectorClassName(const std::string& AClassName) {
    // GetVersionedDetectorClassName appends "v", the major and the minor: at least two digits.
    size_t digits = 0;
    while (digits < AClassName.size() && std::isdigit(static_cast<unsigned char>(AClassName[AClassName.size() - 1 - digits])))
        ++digits;
    if (digits < 2 || digits + 1 >= AClassName.size() || AClassName[AClassName.size() - 1 - digits] != 'v') return AClassName;
    return AClassName.substr(0, AClassName.size() - 1 - digits);
}

TKWMotionInfoClass RegisterMotionInfoClass(const TKWMotionInfoClassRec& AClass) {
    if (!AClass.Construct || AClass.Name.empty()) return nullptr;
    TClassList& list = ClassList();
    TKWMotionInfoClass added;
    {
        std::lock_guard<std::mutex> guard(list.Lock);
        list.Records.push_back(AClass);
        added = &list.Records.back();
        list.Entries.emplace_back(AClass.Name, added);
    }
    // Frames hand their trees to the registry of the media pipeline, which knows classes by the
    // tree's "Class" alone; the version is read here.
    kw::RegisterMotionInfoClass(UnversionedDetectorClassName(AClass.Name),
                                [](const IKWDataPtr& AData, kw::IKWVideoFrame* AFrame) -> kw::IKWMotionInfoPtr {
                                    return kw::visual::CreateMotionInfo(AData, AFrame);
                                });
    return added;
}

TKWMotionInfoClass GetMotionInfoClass(const std::string& AClassName) {
    TClassList& list = ClassList();
    std::lock_guard<std::mutex> guard(list.Lock);
    for (const auto& [name, cls] : list.Entries)
        if (name == AClassName) return cls;
    return nullptr;
}

IKWMotionInfoPtr CreateMotionInfo(const IKWDataPtr& AData, kw::IKWVideoFrame* ASourceVideoFrame) {
    // Whatever a tree holds, it may only lead to no motion info: the frame and its views go on.
    try {
        if (!AData) return nullptr;
        const IKWDataPtr data = FindKWData(AData, "Data");
        if (!data || data->GetCount() == 0) return nullptr;
        std::string className;
        if (AData->GetDataTypeByName("Class") == dtString) className = AData->ReadString("Class");
        else if (AData->GetDataTypeByName("Class") == dtText) className = AData->ReadText("Class");
        // A version of another type reads as 0, which leaves the name unversioned.
        uint32_t version = 0;
        if (!data->Exists("Version")) version = KVersion_1_0;
        else if (data->GetDataTypeByName("Version") == dtInteger) version = static_cast<uint32_t>(data->ReadInteger("Version", 0));
        const TKWMotionInfoClass cls = GetMotionInfoClass(GetVersionedDetectorClassName(className, version));
        if (!cls) return nullptr;
        TKWMotionInfo* object = cls->Construct(AData, ASourceVideoFrame);
        object->AfterConstruction();
        IKWMotionInfoPtr result(static_cast<IKWMotionInfo*>(object));
        void* familyInterface = nullptr;
        if (result->QueryInterface(cls->InterfaceID, &familyInterface) != S_OK) return nullptr;
        result->_Release();  // the reference the query added
        return result;
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
    } catch (...) {
        DebugPrintProcLnException();
    }
    return nullptr;
}

namespace {
// The library sets up its class lists when it is loaded, as its units start.
const bool GInitialised = (InitMotionInfoClassLists(), true);
}  // namespace

}  // namespace kw::visual
