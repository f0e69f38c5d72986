/*
 * Checks the SDK's event objects in two ways. The first tests build small data trees by hand, wrap
 * them in one information object and compare each getter's answer, with defaults, clamping,
 * cut-off values and the case of no tree at all. The last test runs a demo site with a plate
 * camera, connects to it through the SDK and collects the events that a callback receives on
 * another thread until each drawn plate has come once. Out-parameters often start with a value the
 * test does not expect, so that a getter which writes nothing is caught.
 */
#include "sdk/nonvisual/SDKEvents.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "common/KWUTCTime.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "platform/CodePage.h"
#include "platform/ComTestSupport.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSiteAnalytics.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using kw::testing::TakeErrorDescription;
using kw::sdk::testing::Text;


// Copies a one-dimensional array into a vector and destroys it, so the caller must not use the
// array again. T must match the element type, since the data is copied by pointer. A null array
// gives an empty vector.
template <class T>
std::vector<T> Elements(SAFEARRAY* AArray) {
    std::vector<T> values;
    if (!AArray) return values;
    // These starting bounds describe an empty array: -1 - 0 + 1 = 0 elements.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(AArray, 1, &lower);
    SafeArrayGetUBound(AArray, 1, &upper);
    EXPECT_EQ(lower, 0);
    void* data = nullptr;
    SafeArrayAccessData(AArray, &data);
    // The upper bound is inclusive, so bounds 0 and 2 give 3 elements.
    values.assign(static_cast<T*>(data), static_cast<T*>(data) + (upper - lower + 1));
    SafeArrayUnaccessData(AArray);
    SafeArrayDestroy(AArray);
    return values;
}

// An 8-bit item holding the bytes of a UTF-8 text, as servers write plate texts.
void WriteUtf8Bytes(const IKWDataPtr& AData, std::string_view AName, std::string_view AUtf8) {
    // Each byte is stored as one character of the tree's string: the two bytes C3 96 of one letter
    // become two characters, which the getter has to put back together.
    AData->WriteString(AName, AnsiToUtf8(AUtf8));
}

// Builds one tree for each row and reads the plate's text and both colours back. The rows fix the
// order of choice: "Plate" wins over "Text", "Text" serves when "Plate" is absent, and with
// neither the text is empty, still with S_OK.
TEST(SDKEvents, PlateTextAndColoursFromTheTree) {
    struct Case {
        const char* Plate;  // nullptr: absent
        const char* Text;
        const char* FontColorName;  // nullptr: no "FontColor" tree; "": tree without the item
        std::string LicensePlate;
        LONG FontColor;
    };
    // A missing colour tree and a tree without its name both give 0, while a name that is present
    // but unknown gives -1. The fourth row also sends a text outside ASCII through the byte-wise
    // storage.
    const Case cases[] = {
        {"ABC123", "XYZ789", "lprYellow", "ABC123", 6},
        {nullptr, "XYZ789", "lprBlack", "XYZ789", 1},
        {nullptr, nullptr, nullptr, "", 0},
        {"\xC3\x96\xC3\x84-12", nullptr, "", "\xC3\x96\xC3\x84-12", 0},
        {"K1", nullptr, "lprPurple", "K1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.LicensePlate);
        IKWDataPtr info = CreateKWData();
        if (c.Plate) WriteUtf8Bytes(info, "Plate", c.Plate);
        if (c.Text) WriteUtf8Bytes(info, "Text", c.Text);
        // The null pointer leaves the tree out altogether; the empty text makes the tree but
        // leaves its item out.
        if (c.FontColorName) {
            IKWDataPtr color = info->WriteKWData("FontColor");
            if (*c.FontColorName) color->WriteString("ColorName", c.FontColorName);
        }
        // The background is the same in each row, so its answer must not follow the font colour,
        // which changes.
        info->WriteKWData("BackColor")->WriteString("ColorName", "lprWhite");
        ComPtr<TEventInfoLicensePlate> plate = ComNew<TEventInfoLicensePlate>(info);
        BSTR text = nullptr;
        ASSERT_EQ(plate->get_LicensePlate(&text), S_OK);
        EXPECT_EQ(Text(text), c.LicensePlate);
        // No row expects 99, so a getter that answers S_OK without writing is noticed.
        LONG color = 99;
        ASSERT_EQ(plate->get_FontColor(&color), S_OK);
        EXPECT_EQ(color, c.FontColor);
        ASSERT_EQ(plate->get_BackgroundColor(&color), S_OK);
        EXPECT_EQ(color, static_cast<LONG>(ANPRColorEnum::anpcWhite));
        EventInfoTypeEnum type{};
        ASSERT_EQ(plate->get_EventInfoType(&type), S_OK);
        EXPECT_EQ(type, EventInfoTypeEnum::eitLicensePlate);
    }
}

// Reads the direction for known, unknown and missing names, then the country and the
// make-and-model record, first without and then with its data.
TEST(SDKEvents, PlateDirectionCountryAndMakeAndModel) {
    // Only the two names for approaching and leaving have a direction; any other text and a
    // missing item give unknown instead of an error.
    const std::pair<const char*, ANPRDirectionEnum> directions[] = {
        {"lmdApproach", ANPRDirectionEnum::anpdApproaching},
        {"lmdAway", ANPRDirectionEnum::anpdMovingAway},
        {"lmdUndefined", ANPRDirectionEnum::anpdUnknown},
        {"sideways", ANPRDirectionEnum::anpdUnknown},
        {nullptr, ANPRDirectionEnum::anpdUnknown},
    };
    for (const auto& [stored, expected] : directions) {
        IKWDataPtr info = CreateKWData();
        if (stored) info->WriteString("Direction", stored);
        ComPtr<TEventInfoLicensePlate> plate = ComNew<TEventInfoLicensePlate>(info);
        ANPRDirectionEnum direction{};
        ASSERT_EQ(plate->get_Direction(&direction), S_OK);
        EXPECT_EQ(direction, expected) << (stored ? stored : "(missing)");
    }

    // Without make-and-model data: not valid, an empty record, and still S_OK.
    IKWDataPtr info = CreateKWData();
    info->WriteText("CountryCode", "HU");
    ComPtr<TEventInfoLicensePlate> plain = ComNew<TEventInfoLicensePlate>(info);
    MMRData record{};
    // Starts as true, so the check below proves that the call itself clears it.
    VARIANT_BOOL valid = VARIANT_TRUE;
    ASSERT_EQ(plain->GetMMRData(&record, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    EXPECT_EQ(record.Category, nullptr);
    EXPECT_EQ(record.Make, nullptr);
    BSTR country = nullptr, subCode = nullptr;
    ASSERT_EQ(plain->get_CountryCode(&country), S_OK);
    EXPECT_EQ(Text(country), "HU");
    ASSERT_EQ(plain->get_CountrySubCode(&subCode), S_OK);
    EXPECT_EQ(Text(subCode), "");

    // With it: category and colour become their display names, make, model and view as stored.
    IKWDataPtr mmr = info->WriteKWData("MMRData");
    mmr->WriteString("Category", "hvt");
    // The colour number has red in its low byte: 0x00FFFF is red FF, green FF, blue 00, hence
    // yellow. Read with red in the high byte it would be cyan.
    mmr->WriteInteger("Color", 0x00FFFF);
    mmr->WriteString("Make", "Tatra");
    mmr->WriteString("Model", "T815");
    mmr->WriteString("View", "vtRear");
    // A new object is needed although the tree is the same one: the make-and-model part is parsed
    // in the constructor, so the earlier object would still answer that it has none.
    ComPtr<TEventInfoLicensePlate> full = ComNew<TEventInfoLicensePlate>(info);
    ASSERT_EQ(full->GetMMRData(&record, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    EXPECT_EQ(Text(record.Category), "Heavy Truck");
    EXPECT_EQ(Text(record.Color), "Yellow");
    EXPECT_EQ(Text(record.Make), "Tatra");
    EXPECT_EQ(Text(record.Model), "T815");
    EXPECT_EQ(record.View, MMRViewType::vtRear);
}

// Covers a loop event with only some of its items, the arrays of its axles, its raw bytes, its
// nested plate and the sum of the axle weights.
TEST(SDKEvents, LoopDefaultsAxlesAndItsPlate) {
    IKWDataPtr info = CreateKWData();
    IKWDataPtr loop = info->WriteKWData("LoopData");
    // Speed is the one plain number written; the length is left out to show the default of 0, and
    // the bumper distance to show its own default.
    loop->WriteInteger("SpeedInKMPH", 87);
    IKWDataPtr weights = loop->WriteKWData("AxleWeightsInKG");
    // The total weight is not stored in the tree but summed from these: 1000 + 1200 + 1500 = 3700.
    for (int32_t w : {1000, 1200, 1500}) weights->AddInteger(w);
    IKWDataPtr spacings = loop->WriteKWData("AxleSpacingsInCM");
    for (int32_t s : {310, 135}) spacings->AddInteger(s);
    // The length 3 is given because of the zero byte in the middle; without it the text would end
    // after its first byte.
    loop->WriteString("RawData", AnsiToUtf8(std::string("\x01\x00\xFF", 3)));
    // The plate's tree stands beside "LoopData", not inside it.
    WriteUtf8Bytes(info->WriteKWData("LPRData"), "Text", "LOOP1");

    ComPtr<TEventInfoLoop> object = ComNew<TEventInfoLoop>(info);
    LONG value = 0;
    ASSERT_EQ(object->get_WeightInKG(&value), S_OK);
    EXPECT_EQ(value, 3700);
    // This item is absent, and its default is 0x7FFFFFFF = 2147483647 rather than 0, so that a
    // missing distance differs from a distance of nothing.
    ASSERT_EQ(object->get_BumperToFirstAxleInCM(&value), S_OK);
    EXPECT_EQ(value, 2147483647);
    ASSERT_EQ(object->get_SpeedInKMPH(&value), S_OK);
    EXPECT_EQ(value, 87);
    ASSERT_EQ(object->get_LengthInCM(&value), S_OK);
    EXPECT_EQ(value, 0);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(object->get_AxleWeightsInKG(&array), S_OK);
    EXPECT_EQ(Elements<LONG>(array), (std::vector<LONG>{1000, 1200, 1500}));
    ASSERT_EQ(object->get_AxleSpacingsInCM(&array), S_OK);
    EXPECT_EQ(Elements<LONG>(array), (std::vector<LONG>{310, 135}));
    ASSERT_EQ(object->get_RawData(&array), S_OK);
    // The element type has to be read before Elements, which destroys the array.
    VARTYPE vt = 0;
    SafeArrayGetVartype(array, &vt);
    EXPECT_EQ(vt, VT_I1);
    EXPECT_EQ(Elements<char>(array), (std::vector<char>{'\x01', '\x00', '\xFF'}));
    ComPtr<IEventInfoLicensePlate> plate;
    ASSERT_EQ(object->get_LicensePlate(plate.ReleaseAndGetAddressOf()), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(plate->get_LicensePlate(&text), S_OK);
    EXPECT_EQ(Text(text), "LOOP1");

    // Weights that overflow 32 bits stop at the largest value instead of wrapping round.
    IKWDataPtr heavy = CreateKWData();
    IKWDataPtr many = heavy->WriteKWData("LoopData")->WriteKWData("AxleWeightsInKG");
    // The true sum is 6000000000. Wrapped to 32 bits it would be 1705032704, a positive number
    // that looks like a real weight, so the test asks for the exact limit.
    for (int i = 0; i < 3; ++i) many->AddInteger(2000000000);
    ASSERT_EQ(ComNew<TEventInfoLoop>(heavy)->get_WeightInKG(&value), S_OK);
    EXPECT_EQ(value, 2147483647);
}

// Covers the counter's two date arrays, which run in step with its items, and the face tracker's
// numbers and gender.
TEST(SDKEvents, InputCounterDatesAndFaceTrackerValues) {
    const TUTCTime restored = 1700000000000;
    IKWDataPtr info = CreateKWData();
    IKWDataPtr items = info->WriteKWData("Items");
    IKWDataPtr first = items->AddKWData();
    // A stored time of 0 comes out as the date 0, just like the missing time of the second item,
    // so the two cannot be told apart in the array.
    first->WriteUTCTime("SignalTime", 0);
    first->WriteUTCTime("RestoreTime", restored);
    items->AddKWData();  // neither time
    // The count covers the subtrees added to the list and not its named values, so it stays 2.
    items->WriteInteger("Named", 5);  // not an item
    ComPtr<TEventInfoInputCounter> counter = ComNew<TEventInfoInputCounter>(info);
    LONG count = 0;
    ASSERT_EQ(counter->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(counter->get_SignalTimes(&array), S_OK);
    EXPECT_EQ(Elements<DATE>(array), (std::vector<DATE>{0, 0}));
    ASSERT_EQ(counter->get_RestoreTimes(&array), S_OK);
    EXPECT_EQ(Elements<DATE>(array), (std::vector<DATE>{UTCTimeToDateTime(restored), 0}));

    IKWDataPtr face = CreateKWData();
    // The getters hand on the low 32 bits of these 64-bit times: 0x100000005 gives 5, and
    // 0xFFFFFFFF gives -1 as a signed number.
    face->WriteInt64("FrontalTime", 0x100000005LL);
    face->WriteInt64("TotalTime", 0xFFFFFFFFLL);
    face->WriteInteger("Age", 41);
    face->WriteString("Gender", "IFT_GENDER_FEMALE");
    ComPtr<TEventInfoFaceTracker> tracker = ComNew<TEventInfoFaceTracker>(face);
    LONG value = 0;
    ASSERT_EQ(tracker->get_FrontalTimeInMS(&value), S_OK);
    EXPECT_EQ(value, 5);
    ASSERT_EQ(tracker->get_TotalTimeInMS(&value), S_OK);
    EXPECT_EQ(value, -1);
    ASSERT_EQ(tracker->get_Age(&value), S_OK);
    EXPECT_EQ(value, 41);
    ASSERT_EQ(tracker->get_TrackID(&value), S_OK);
    EXPECT_EQ(value, 0);
    const std::pair<const char*, FaceTrackerGenderEnum> genders[] = {
        {"IFT_GENDER_FEMALE", FaceTrackerGenderEnum::ftgFemale},
        {"IFT_GENDER_MALE", FaceTrackerGenderEnum::ftgMale},
        {"IFT_GENDER_UNIDENTIFIED", FaceTrackerGenderEnum::ftgUnknown},
        {"robot", FaceTrackerGenderEnum::ftgUnknown},
    };
    for (const auto& [stored, expected] : genders) {
        // The tracker made above serves for all rows: it reads the tree at each call, so it sees
        // the new text without being made again.
        face->WriteString("Gender", stored);
        FaceTrackerGenderEnum gender{};
        ASSERT_EQ(tracker->get_Gender(&gender), S_OK);
        EXPECT_EQ(gender, expected) << stored;
    }
}

// Separates the members that answer from the object's own fields, which work without a tree, from
// those that read the tree and must fail.
TEST(SDKEvents, ObjectsMadeByTheirFactoriesHaveNoTree) {
    ComPtr<TEventInfoLoop> loop = ComNew<TEventInfoLoop>();
    ComPtr<TEventInfoInputCounter> counter = ComNew<TEventInfoInputCounter>();
    ComPtr<TEventInfoFaceTracker> tracker = ComNew<TEventInfoFaceTracker>();
    // Starts as a kind the object must not report, so the unknown kind below was really written.
    EventInfoTypeEnum type = EventInfoTypeEnum::eitLoop;
    ASSERT_EQ(loop->get_EventInfoType(&type), S_OK);
    EXPECT_EQ(type, EventInfoTypeEnum::eitUnknown);
    LONG value = 7;
    // The weight and the counter's times are fields filled by the constructors; without a tree
    // they keep their initial 0 or stay empty.
    ASSERT_EQ(loop->get_WeightInKG(&value), S_OK);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(counter->get_Count(&value), S_OK);
    EXPECT_EQ(value, 0);
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(counter->get_SignalTimes(&array), S_OK);
    EXPECT_TRUE(Elements<DATE>(array).empty());
    // What reads the tree fails, with a description and cleared results.
    ASSERT_EQ(loop->get_AxleWeightsInKG(&array), E_UNEXPECTED);
    // Before the failing call the variable still held the address of the array that Elements
    // destroyed, so null proves that the getter clears its result when it fails.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(TakeErrorDescription(), "The event information is not assigned");
    EXPECT_EQ(tracker->get_Age(&value), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "The event information is not assigned");
}

// Class names are compared exactly: a change of case alone makes a name unknown, while both
// spellings of the face tracker's class are accepted.
TEST(SDKEvents, EventInformationFollowsTheDetectorClassExactly) {
    EXPECT_TRUE(IsFaceTrackerDetectorClass("AlaramDetectorFaceTracker"));
    EXPECT_TRUE(IsFaceTrackerDetectorClass("AlarmDetectorFaceTracker"));
    EXPECT_FALSE(IsFaceTrackerDetectorClass("alarmdetectorfacetracker"));
    for (const char* name : {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"})
        EXPECT_TRUE(IsLicensePlateDetectorClass(name)) << name;
    EXPECT_FALSE(IsLicensePlateDetectorClass("AlarmDetectorLpr"));

    // An event without detector object has no information, and says so with S_OK.
    ComPtr<TEvent> event = ComNew<TEvent>(IKWEventPtr(Create<TKWEvent, IKWEvent>(CreateKWData())), nullptr);
    // No detector means no information: the call succeeds and the pointer is null, so a host has
    // to test the pointer and not just the result.
    ComPtr<IEventInfo> info;
    EXPECT_EQ(event->get_EventInfo(info.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(info);
    ComPtr<IDetector> detector;
    EXPECT_EQ(event->get_Detector(detector.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(detector);
}

}  // namespace
}  // namespace kw::sdk

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;

// The demo site's plate camera "Barrier" alone, with the site's plate lists, its cars' plates read
// by the support library's plate reader (the shipped model, found as the reader finds it: a test
// names the source tree's copy) and its events sent as its loop passes them. Its cars come faster
// and fewer frames a second are read, so that its loop is made and passed in a few seconds.
TKWTestSiteDescription BarrierSite() {
    TKWTestSiteDescription d = TKWTestSiteDescription::Default();
    // The test for no cameras comes first, so the first camera is looked at only where there is
    // one.
    std::erase_if(d.Devices, [](const kw::testing::TKWTestDevice& ADevice) {
        return ADevice.Cameras.empty() || ADevice.Cameras[0].Video.Plates.empty();
    });
    // The views are replaced by one that names just the camera that is left.
    d.Views = {{{TGUID::NewGuid(), "Barrier"}, {"Barrier"}}};
    kw::testing::TKWTestVideoSource& video = d.Devices.at(0).Cameras.at(0).Video;
    // Five frames a second in groups of five make one group a second, and a loop of 9 seconds has
    // 45 frames.
    video.FrameRate = video.GOP = 5;
    video.LoopSeconds = 9;  // a plate gone for six seconds and a half before it comes again
    return d;
}

// The order of the members matters: the media store is built from the base's description, the
// events from the base's alarms and the store. They are destroyed the other way round, the events
// before the store they use.
struct TBarrierSite : TSDKTestSite {
    TBarrierSite() : TSDKTestSite(BarrierSite()) {}
    kw::testing::TKWTestMediaStore Media{Description};
    kw::testing::TKWTestSiteAnalyticsEvents Events{Alarms, Media};
};

// The plate events as the callback got them, by plate.
class TPlateEvents final : public TAutoObject, public IAlarmManagerEventCallback {
    KW_COM_INTERFACES(TAutoObject, IAlarmManagerEventCallback)
public:
    // The starting values differ from what the test expects of a plate, so a getter that failed
    // shows up in the comparison.
    struct TPlate {
        std::string Text, Message, Source, Detector;
        ANPRDirectionEnum Direction = ANPRDirectionEnum::anpdUnknown;
        LONG Type = -1, Code = 0;
    };
    // Runs on the thread that delivers the events. Events without information, or with information
    // of another kind, are passed over with S_OK; the rest is copied into plain values, so no
    // event object is kept after the call.
    HRESULT OnEventReceived(IEvent* AEvent, LONG) override {
        ComPtr<IEventInfo> info;
        if (AEvent->get_EventInfo(info.ReleaseAndGetAddressOf()) != S_OK || !info) return S_OK;
        // The newer plate interface is asked for because the direction is read through it; another
        // kind of information gives null here.
        ComPtr<IEventInfoLicensePlate2> plate = info.As<IEventInfoLicensePlate2>();
        if (!plate) return S_OK;
        TPlate p;
        BSTR text = nullptr;
        if (plate->get_LicensePlate(&text) == S_OK) p.Text = Text(text);
        plate->get_Direction(&p.Direction);
        if (AEvent->get_EventMessage(&text) == S_OK) p.Message = Text(text);
        if (AEvent->get_SourceName(&text) == S_OK) p.Source = Text(text);
        ComPtr<IDetector> detector;
        if (AEvent->get_Detector(detector.ReleaseAndGetAddressOf()) == S_OK && detector && detector->get_DisplayName(&text) == S_OK)
            p.Detector = Text(text);
        AEvent->get_EventType(&p.Type);
        AEvent->get_EventCode(&p.Code);
        // Taken after the calls into the event, so the waiting test is held up only while the
        // entry is stored.
        std::lock_guard lock(FLock);
        // The video repeats and brings the same plates again; emplace leaves an existing entry
        // alone, so the first event of each plate is the one kept.
        FPlates.emplace(p.Text, p);
        FChanged.notify_all();
        return S_OK;
    }
    // The first event of each plate, once there are ACount plates or after a minute.
    std::map<std::string, TPlate> WaitFor(size_t ACount) {
        std::unique_lock lock(FLock);
        // The condition is tested before waiting and after each wake-up, so plates that came
        // earlier count too. When the time runs out the map is returned as it is, and the test
        // fails on its size.
        FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FPlates.size() >= ACount; });
        return FPlates;
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::string, TPlate> FPlates;
};

// End to end: the plates the camera's scene drives past are read by our plate reader on the site,
// travel as its events over the event stream, and come out of the object model with their text,
// their direction and, for a plate of the list "Staff", the list's alarm.
TEST(SDKEvents, TheBarrierCamerasPlatesComeWithTheirTextDirectionAndListMatch) {
    // The last argument 0 keeps a value that is already set, so a run can name another model. It
    // comes before the site, whose reader looks the model up.
    setenv(kwlib::kLPRModelVariable, KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat", 0);
    TBarrierSite site;
    const kw::testing::TKWTestCamera& barrier = site.Description.Devices[0].Cameras[0];
    ASSERT_EQ(barrier.Name, "Barrier");
    ASSERT_TRUE(site.Media.Loop(barrier.ID));  // made with its analytics: its events go from now on
    ComPtr<ISiteConnection2> connection = site.Connect();
    ASSERT_TRUE(connection);
    ComPtr<IAlarmManager> alarms = Get<IAlarmManager>([&](auto** v) { return connection->get_AlarmManager(v); });
    // With the event stream up before the callback is set, the minute that WaitFor allows is not
    // spent on connecting.
    ASSERT_TRUE(site.Alarms.WaitForStreams(1, 25000));
    ComPtr<TPlateEvents> events = ComNew<TPlateEvents>();
    ASSERT_EQ(alarms->SetEventCallback(events.Get(), 0), S_OK);

    // Each plate the scene drew, without its separators, as the reader gives it.
    std::vector<std::string> drawn;
    // The plate is taken by value because its spaces and hyphens are removed: "AB-12 CD" becomes
    // "AB12CD", and the site's own description stays as it was.
    for (std::string plate : barrier.Video.Plates) {
        std::erase_if(plate, [](char c) { return c == ' ' || c == '-'; });
        drawn.push_back(plate);
    }
    const auto plates = events->WaitFor(drawn.size());
    // The callback is removed before the connection ends; the checks below work on the copy that
    // WaitFor returned, which later events cannot change.
    ASSERT_EQ(alarms->SetEventCallback(nullptr, 0), S_OK);
    connection->Disconnect();
    ASSERT_EQ(plates.size(), drawn.size());
    const auto& staff = site.Description.PlateLists.at(0);
    ASSERT_EQ(staff.Name, "Staff");
    for (const std::string& plate : drawn) {
        SCOPED_TRACE(plate);
        // A misread plate could fill the number WaitFor waits for, so each drawn plate is looked
        // up by its own text.
        ASSERT_EQ(plates.count(plate), 1u);
        const TPlateEvents::TPlate& p = plates.at(plate);
        EXPECT_EQ(p.Source, "Barrier");
        EXPECT_EQ(p.Detector, "Barrier plates");
        EXPECT_EQ(p.Code, 112);
        EXPECT_EQ(p.Direction, ANPRDirectionEnum::anpdApproaching);
        // The list may write its plates with separators, so they are stripped in the same way
        // before the comparison.
        const bool listed = std::any_of(staff.Plates.begin(), staff.Plates.end(), [&](std::string AListed) {
            std::erase_if(AListed, [](char c) { return c == ' ' || c == '-'; });
            return AListed == plate;
        });
        // A plate of the list is its group's alarm, named after the list; another a plain event.
        EXPECT_EQ(p.Message, listed ? "Staff license plate found" : "Barrier plates: plate read");
        EXPECT_EQ(p.Type, LONG(listed ? BralvinoVideoSDK::EventType::etAlarm : BralvinoVideoSDK::EventType::etSignal));
    }
}

}  // namespace
}  // namespace kw::sdk
