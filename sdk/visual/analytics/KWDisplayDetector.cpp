/*
 * Supplies the base display detector, which draws whatever motion info it holds, and the registry
 * that picks a display and settings class by class name. DisplayClassTable fixes the known names,
 * and a parallel table holds the constructors registered for them, at the same index. Registration
 * fills that table under its lock; creation copies an entry out and calls the constructor, or
 * falls back to the base classes. Display classes therefore have to be registered before a
 * detector is created, or the base one is used.
 */
#include "sdk/visual/analytics/KWDisplayDetector.h"

#include <mutex>

#include "clientcommon/managers/KWAlarmCommon.h"


namespace kw::visual {

// Colours are stored as signed integers with the same 32 bits: 0xFFFFFF00 is kept as -256 and the
// cast brings it back. Null data gives the default.
uint32_t ReadSettingsColor(const IKWDataPtr& AData, std::string_view AName, uint32_t ADefault) {
    return AData ? uint32_t(AData->ReadInteger(AName, int32_t(ADefault))) : ADefault;
}

// Unlike reading, writing needs a data node, as AData is used without a check.
void WriteSettingsColor(const IKWDataPtr& AData, std::string_view AName, uint32_t AColor) {
    AData->WriteInteger(AName, int32_t(AColor));
}

// A settings class without values still returns a tree, an empty one rather than null.
IKWDataPtr TKWBaseDisplayDetectorSettings::SaveToKWData() { return CreateKWData(); }

void TKWBaseDisplayDetectorSettings::LoadFromKWData(const IKWDataPtr&) {}

// The canvas may be null; the Draw that takes no canvas then does nothing, while the one given a
// canvas still works.
TKWBaseDisplayDetector::TKWBaseDisplayDetector(const TGUID& ADetectorID, TKWAnalyticsCanvas* ADirectX)
    : FDirectX(ADirectX), FDetectorID(ADetectorID) {}

// Assigning null fixes the order of release, motion info first and display link second, whatever
// the order the members are declared in.
TKWBaseDisplayDetector::~TKWBaseDisplayDetector() {
    FMotionInfo = nullptr;
    FDisplayLink = nullptr;
}

// The settings are ignored here. A derived class applies its own to the motion info and then calls
// this.
void TKWBaseDisplayDetector::Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData,
                                  TKWBaseDisplayDetectorSettings*) {
    if (FMotionInfo) FMotionInfo->Draw(ADirectX, ARenderData);
}

// Replaces the info and keeps FClass in step with it, so a null info also clears the name. The
// source surface is stored in the info itself, so everyone holding that info sees the change.
void TKWBaseDisplayDetector::UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) {
    FMotionInfo = AMotionInfo;
    if (FMotionInfo) {
        FClass = FMotionInfo->GetClassName();
        FMotionInfo->SetSourceSourface(ASourceSurface);
    } else {
        FClass.clear();
    }
}

void TKWBaseDisplayDetector::OnCollectOSDItems(const IPtr<IInterface>&, std::vector<IPtr<IInterface>>&,
                                               TKWBaseDisplayDetectorSettings*) {}

// The out value is written even though nothing happens, so a caller can read it without setting it
// first.
void TKWBaseDisplayDetector::OnMouseMove(const TKWMotionInfoRenderingData&, TShiftState, bool& ARepaintNeeded) {
    ARepaintNeeded = false;
}

// False reports the click as not handled; the repaint flag is left as the caller set it.
bool TKWBaseDisplayDetector::OnMouseClick(const TKWMotionInfoRenderingData&, TShiftState, bool&) { return false; }

// The alpha goes to the current info only. It is not remembered here, so an info set later by
// UpDate does not receive it.
void TKWBaseDisplayDetector::SetAlpha(double AAlpha) {
    if (FMotionInfo) FMotionInfo->SetAlpha(AAlpha);
}

// Forwards to the virtual Draw, so a derived class that overrides that one is reached from here
// too.
void TKWBaseDisplayDetector::Draw(const TKWMotionInfoRenderingData& ARenderData, TKWBaseDisplayDetectorSettings* ASettings) {
    if (FDirectX) Draw(*FDirectX, ARenderData, ASettings);
}

// The row number doubles as the index into the constructor table, so both must keep the same
// length and order; the table is const for that reason too. Names are compared letter for letter
// with the class names that motion infos return, so a changed spelling here cuts a class off from
// its display. OwnDetector and OwnSettings decide which constructors a row accepts at
// registration.
const std::vector<TKWDisplayClassEntry>& DisplayClassTable() {
    using F = TKWDetectorFamily;
    static const std::vector<TKWDisplayClassEntry> table{
        // Second generation, Quillon.
        {"AlarmDetectorMotionv20", F::dfQuillon, true, true, true},
        {"Trackerv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorCoverv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorRotationv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorStolenObjectv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorEntryv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorDirectionv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorIntelligentMotionv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorTripwirev20", F::dfQuillon, true, true, true},
        {"AlarmDetectorAbandonedObjectv20", F::dfQuillon, true, true, true},
        {"AlarmDetectorPeopleCounterv20", F::dfQuillon, true, true, true},
        // Second generation, Varden.
        {"AlarmDetectorANPRv20", F::dfVarden, true, true, true},
        {"AlarmDetectorMultiTripwirev20", F::dfVarden, true, true, true},
        {"AlarmDetectorRedStopv20", F::dfVarden, true, true, true},
        {"AlarmDetectorEmergencyLanev20", F::dfVarden, true, true, true},
        {"AlarmDetectorForbiddenZonev20", F::dfVarden, true, true, true},
        {"AlarmDetectorStopViolationv20", F::dfVarden, true, true, true},
        {"AlarmDetectorUTurnv20", F::dfVarden, true, true, true},
        {"AlarmDetectorWhiteLineViolationv20", F::dfVarden, true, true, true},
        {"AlarmDetectorWrongTurnv20", F::dfVarden, true, true, true},
        {"AlarmDetectorWrongWayv20", F::dfVarden, true, true, true},
        {"AlarmDetectorStoppedObjectv20", F::dfVarden, true, true, true},
        {"AlarmDetectorLanev20", F::dfVarden, true, true, true},
        {"AlarmDetectorTrafficLinev20", F::dfVarden, true, true, true},
        {"AlarmDetectorCongestionv20", F::dfVarden, true, true, true},
        {"AlarmDetectorTrafficFlowv20", F::dfVarden, true, true, true},
        // A camera's own tracker.
        {"HikvisionTrackerv20", F::dfHikvision, true, true, true},
        // First generation.
        {"Tracker", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorMotion", F::dfFirstGeneration, true, true, false},
        {"AlarmDetectorEntry", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorDirection", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorTraffic", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorTripwire", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorPeopleCounter", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorUnstopping", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorObjectCounter", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorSpeeding", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorLicensePlateRecognition", F::dfFirstGeneration, true, true, true},
        {"FrameInfo", F::dfFirstGeneration, true, true, true},
        {"AlaramDetectorFaceTracker", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorTCPEventReceiver", F::dfFirstGeneration, true, true, true},
        {"QuillonOSD", F::dfFirstGeneration, true, true, true},
        {"AlarmDetectorTurn", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorDisappear", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorCrowd", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorAppear", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorSpeedAndCount", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorPrivacyMask", F::dfFirstGeneration, true, false, false},
        {"AlarmDetectorIntelligentMotion", F::dfFirstGeneration, true, false, false},
        // Plate readers shown by the plate display without a motion info of their own.
        {"AlarmDetectorLPR", F::dfFirstGeneration, false, true, true},
        {"AlarmDetectorANPR", F::dfFirstGeneration, false, true, true},
    };
    return table;
}

namespace {

// A null member means nothing was registered, and the create functions then use the base class.
struct TDisplayConstructors {
    TKWDisplayDetectorConstructor Detector = nullptr;
    TKWDisplaySettingsConstructor Settings = nullptr;
};

// Entries gets one slot for each row of DisplayClassTable and is never resized. Lock guards the
// contents of the slots, not the class table, which does not change.
struct TConstructorTable {
    std::mutex Lock;
    std::vector<TDisplayConstructors> Entries = std::vector<TDisplayConstructors>(DisplayClassTable().size());
};

// Built on first use, so registration works even from another file's static initialisation. Its
// construction calls DisplayClassTable, which is thus complete before the slots are counted.
TConstructorTable& Constructors() {
    static TConstructorTable table;
    return table;
}

// A linear search that returns the first match, or -1 for an unknown name. Callers must test for
// -1 before they turn it into a size_t index.
int32_t IndexOfDisplayClass(const std::string& AClassName) {
    const auto& table = DisplayClassTable();
    for (size_t i = 0; i < table.size(); ++i)
        if (AClassName == table[i].Name) return static_cast<int32_t>(i);
    return -1;
}

// Returns a copy, so the lock is released before the caller runs a constructor. The mutex is not
// recursive: a constructor that used this registry while the lock was held would deadlock.
TDisplayConstructors ConstructorsOf(const std::string& AClassName) {
    const int32_t i = IndexOfDisplayClass(AClassName);
    if (i < 0) return {};
    TConstructorTable& table = Constructors();
    std::lock_guard<std::mutex> guard(table.Lock);
    return table.Entries[static_cast<size_t>(i)];
}

}  // namespace

// False means only that the name is unknown. True does not promise that anything was stored, since
// a null argument or the row's flags can keep both constructors out.
bool RegisterDisplayDetectorClass(const std::string& AClassName, TKWDisplayDetectorConstructor ADetector,
                                  TKWDisplaySettingsConstructor ASettings) {
    if (IndexOfDisplayClass(AClassName) < 0) return false;
    // The plate readers' names are one entry: one display serves them all.
    std::vector<std::string> names{AClassName};
    // Registering any one of the plate readers' names fills all three rows. The search result is
    // not checked again in the loop, so each name listed here must be in DisplayClassTable.
    if (IsLPRClass(AClassName)) names = {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"};
    TConstructorTable& table = Constructors();
    // One lock spans all the names, so a lookup on another thread sees the group either before or
    // after the change, not half done.
    std::lock_guard<std::mutex> guard(table.Lock);
    for (const std::string& name : names) {
        const auto i = static_cast<size_t>(IndexOfDisplayClass(name));
        const TKWDisplayClassEntry& entry = DisplayClassTable()[i];
        TDisplayConstructors& c = table.Entries[i];
        // A null constructor leaves the earlier one in place, so detector and settings can be
        // registered in separate calls; a later non-null one replaces it.
        if (ADetector && entry.OwnDetector) c.Detector = ADetector;
        if (ASettings && entry.OwnSettings) c.Settings = ASettings;
    }
    return true;
}

std::unique_ptr<TKWBaseDisplayDetector> CreateDisplayDetectorByClassName(const TGUID& ADetectorID,
                                                                         const std::string& AClassName,
                                                                         const IKWMotionInfoPtr& AMotionInfo,
                                                                         int32_t ASourceSurface,
                                                                         TKWAnalyticsCanvas* ADirectX) {
    // Two cases reach the base display below: no constructor for the name, and a constructor that
    // returned null.
    if (const TDisplayConstructors c = ConstructorsOf(AClassName); c.Detector)
        if (auto detector = c.Detector(ADetectorID, AMotionInfo, ASourceSurface, ADirectX)) return detector;
    return TKWBaseDisplayDetector::New(ADetectorID, AMotionInfo, ASourceSurface, ADirectX);
}

// Without a motion info no row matches, so the result is the base display, which draws nothing
// until UpDate gives it an info.
std::unique_ptr<TKWBaseDisplayDetector> CreateDisplayDetector(const TGUID& ADetectorID, const IKWMotionInfoPtr& AMotionInfo,
                                                              int32_t ASourceSurface, TKWAnalyticsCanvas* ADirectX) {
    const std::string className = AMotionInfo ? AMotionInfo->GetClassName() : std::string();
    return CreateDisplayDetectorByClassName(ADetectorID, className, AMotionInfo, ASourceSurface, ADirectX);
}

// Falls back in the same way to the base settings, so the result is not null even for an unknown
// class. A display that casts them to its own type then gets null and has to use its defaults, as
// TKWDirectionDisplayDetector does by showing the sign.
std::unique_ptr<TKWBaseDisplayDetectorSettings> CreateDisplayDetectorSettingsClass(const std::string& AClassName) {
    if (const TDisplayConstructors c = ConstructorsOf(AClassName); c.Settings)
        if (auto settings = c.Settings()) return settings;
    return std::make_unique<TKWBaseDisplayDetectorSettings>();
}

}  // namespace kw::visual
