/*
 * Tests the plate and group objects through their COM interfaces against a simulated site that
 * counts procedure calls and keeps the last data it received. The fixture connects before each
 * test, takes the plate manager from the connection and disconnects afterwards. The tests compare
 * two views: what the local lists report, and what the server was sent or returns after a fetch.
 * Call counts show when an operation used its local copy and when it went to the server.
 */
#include "sdk/nonvisual/SDKPlateLists.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/CodePage.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;

// The name under which the simulated site counts calls, keeps sent data and registers procedures
// for plate recognition.
const char* const cComponent = "PlateRecogMgr";

// The simulated site with two plate lists: group 1 "Staff" with two plates, group 2 "Trucks".
class SDKPlateLists : public ::testing::Test {
protected:
    static TKWTestSiteDescription Description() {
        TKWTestSiteDescription description = kw::testing::TestDeviceSiteDescription();
        // The order here fixes the numbers the tests expect. The first list becomes group 1 and
        // the second group 2, and the plates follow list by list, so index 2 is TR001 in group 2.
        description.PlateLists = {{{TGUID::NewGuid(), "Staff"}, {"AB123CD", "XY987ZT"}},
                                  {{TGUID::NewGuid(), "Trucks"}, {"TR001"}}};
        return description;
    }
    void SetUp() override {
        Connection = Site.Connect();
        // A fatal assertion in SetUp keeps the test body from running, so the tests can use
        // Connection and Manager without checking them.
        ASSERT_TRUE(Connection);
        Manager = Get<IANPRManager>([&](auto** v) { return Connection->get_ANPRManager(v); });
        ASSERT_TRUE(Manager);
    }
    void TearDown() override {
        // TearDown also runs after a fatal assertion in SetUp, when the connection may be null.
        if (Connection) Connection->Disconnect();
    }
    ComPtr<IANPRList> List() { return Get<IANPRList>([&](auto** v) { return Manager->get_ANPRList(v); }); }
    ComPtr<IANPRGroups> Groups() { return Get<IANPRGroups>([&](auto** v) { return Manager->get_ANPRGroups(v); }); }
    int Calls(const char* AProcedure) { return Site.Calls(cComponent, AProcedure); }

    // A copy of ANPRItem with std::string in place of the raw strings, so that the defaulted
    // comparison looks at contents and not at pointers. Its defaults match a zeroed record, which
    // lets TItem{} stand for "outside the list".
    struct TItem {
        bool Enabled = false;
        std::string Plate;
        ANPRColorEnum Text = ANPRColorEnum::anpcUnknown, Back = ANPRColorEnum::anpcUnknown;
        LONG Group = 0;
        std::string Description;
        friend bool operator==(const TItem&, const TItem&) = default;
    };
    static TItem Item(IANPRList& AList, LONG AIndex) {
        // Starts zeroed, so the conversion below has defined input even when get_Items fails,
        // which is recorded without ending the test.
        ANPRItem raw{};
        EXPECT_EQ(AList.get_Items(AIndex, &raw), S_OK);
        return {raw.Enabled != VARIANT_FALSE, Text(raw.NumberPlate), raw.TextColor, raw.BackgroundColor,
                raw.ANPRGroupID, Text(raw.Description)};
    }

    // Declared before the interface pointers so that it is built first and destroyed last, after
    // the pointers obtained from it.
    TSDKTestSite Site{Description()};
    ComPtr<ISiteConnection2> Connection;
    ComPtr<IANPRManager> Manager;
};

TEST_F(SDKPlateLists, ListIsFetchedOnceAndReadByIndex) {
    // Counted from a starting value, so only fetches caused by the calls below matter.
    const int before = Calls("GetLicensePlateList");
    ComPtr<IANPRList> list = List();
    EXPECT_EQ(Calls("GetLicensePlateList"), before + 1);
    // Equal pointers show that the second call returned the first object, and the unchanged count
    // shows that it did not fetch again.
    EXPECT_EQ(List().Get(), list.Get());
    EXPECT_EQ(Calls("GetLicensePlateList"), before + 1);

    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(Item(*list.Get(), 0), (TItem{true, "AB123CD", ANPRColorEnum::anpcUnknown, ANPRColorEnum::anpcUnknown, 1, ""}));
    EXPECT_EQ(Item(*list.Get(), 2).Group, 2);
    // Outside the list: a zeroed record, no failure.
    for (LONG index : {count, count + 100, -1}) EXPECT_EQ(Item(*list.Get(), index), TItem{}) << index;
}

TEST_F(SDKPlateLists, AddedPlateReachesTheServerAndComesBackInUtf8) {
    ComPtr<IANPRList> list = List();
    // Umlauts together with a Cyrillic letter: Windows-1252 lacks the Cyrillic letter and
    // Windows-1251 lacks the umlauts, so a lossy pass through either code page would change the
    // plate.
    const std::string plate = "\xC3\x84\xC3\x96-\xC3\x9C 123 \xD0\x96";  // "ÄÖ-Ü 123 Ж"
    const TBStr number(plate), description("Night shift");
    // The text colour 9 lies above the highest known colour and takes the out-of-range path, while
    // blue takes the normal one.
    ANPRItem item{VARIANT_TRUE, number.Get(), static_cast<ANPRColorEnum>(9), ANPRColorEnum::anpcBlue, 2,
                  description.Get()};
    ASSERT_EQ(list->Add(item), S_OK);
    // Appended at once, without a fetch.
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    const TItem expected{true, plate, ANPRColorEnum::anpcUnknown, ANPRColorEnum::anpcBlue, 2, "Night shift"};
    // The list began with three plates, so the new one is at index 3.
    EXPECT_EQ(Item(*list.Get(), 3), expected);

    // What the server received: the plate as UTF-8 bytes, an unknown colour as lprUnknown.
    IKWDataPtr sent = Site.LastData(cComponent, "AddLicensePlate");
    ASSERT_TRUE(sent);
    IKWDataPtr sentItem = sent->ReadKWData("LicensePlateItem");
    ASSERT_TRUE(sentItem);
    // The type is checked apart from the value because the reader accepts both an 8-bit string and
    // text, so reading the plate back would not show which one was sent.
    EXPECT_EQ(sentItem->GetDataTypeByName("LP"), dtString);
    EXPECT_EQ(Utf8ToAnsi(sentItem->ReadString("LP")), plate);
    // The default of -1 differs from the expected 0, so a missing ColorName cannot pass for
    // lprUnknown.
    EXPECT_EQ(sentItem->ReadKWData("FontColor")->ReadEnumDef("ColorName", TypeInfo<TKWLPRColor>(), -1), 0);
    EXPECT_EQ(sentItem->ReadKWData("BackColor")->ReadEnumDef("ColorName", TypeInfo<TKWLPRColor>(), -1),
              static_cast<int32_t>(TKWLPRColor::lprBlue));

    // And the server's list holds it after a fetch.
    ASSERT_EQ(list->Refresh(), S_OK);
    ASSERT_EQ(list->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(Item(*list.Get(), 3), expected);
}

// All four deletes name the same plate. The checks look at the request sent and the fetch after
// it, not at which plates remain.
TEST_F(SDKPlateLists, DeleteRequestsNarrowThePlateAsAsked) {
    ComPtr<IANPRList> list = List();
    const TBStr plate("AB123CD");
    struct TCase {
        const char* Name;
        std::function<HRESULT()> Call;
        // Whether the request must carry the colour records and the group number. When false, the
        // field has to be absent, not merely unknown or zero.
        bool Colours, Group;
    };
    const TCase cases[] = {
        {"plate", [&] { return list->Delete(plate.Get()); }, false, false},
        {"colours", [&] { return list->DeleteColorANPR(plate.Get(), ANPRColorEnum::anpcRed, ANPRColorEnum::anpcYellow); },
         true, false},
        {"group", [&] { return list->DeleteFromGroup(plate.Get(), 1); }, false, true},
        {"colours and group",
         [&] { return list->DeleteColorANPRFromGroup(plate.Get(), ANPRColorEnum::anpcRed, ANPRColorEnum::anpcYellow, 1); },
         true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken anew for each case, since the case before has already added a fetch.
        const int fetches = Calls("GetLicensePlateList");
        ASSERT_EQ(c.Call(), S_OK);
        IKWDataPtr sent = Site.LastData(cComponent, "DeleteLicensePlate");
        ASSERT_TRUE(sent);
        IKWDataPtr item = sent->ReadKWData("NumberPlateItem");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->ReadString("LP"), "AB123CD");
        EXPECT_EQ(item->Exists("FontColor"), c.Colours);
        EXPECT_EQ(item->Exists("BackColor"), c.Colours);
        if (c.Colours) {
            EXPECT_EQ(item->ReadKWData("FontColor")->ReadEnumDef("ColorName", TypeInfo<TKWLPRColor>(), -1),
                      static_cast<int32_t>(TKWLPRColor::lprRed));
            EXPECT_EQ(item->ReadKWData("BackColor")->ReadEnumDef("ColorName", TypeInfo<TKWLPRColor>(), -1),
                      static_cast<int32_t>(TKWLPRColor::lprYellow));
        }
        // The default of -1 stands for an absent field here, which tells "no group sent" from a
        // group number.
        EXPECT_EQ(item->ReadInteger("GroupIndex", -1), c.Group ? 1 : -1);
        // Each delete is followed by a fetch.
        EXPECT_EQ(Calls("GetLicensePlateList"), fetches + 1);
    }
}

TEST_F(SDKPlateLists, GroupsChangeOnlyWhenListedAndAccepted) {
    ComPtr<IANPRGroups> groups = Groups();
    // Start at -1, so an output that was left unwritten would fail the comparisons.
    LONG first = -1, last = -1;
    ASSERT_EQ(groups->get_FirstID(&first), S_OK);
    ASSERT_EQ(groups->get_LastID(&last), S_OK);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 2);

    ANPRGroupItem group{};
    ASSERT_EQ(groups->GetGroup(2, &group), S_OK);
    EXPECT_EQ(group.ID, 2);
    EXPECT_EQ(Text(group.Name), "Trucks");
    Text(group.Description);
    // The record still holds group 2 from the call above. Looking up an unlisted ID has to clear
    // it, not leave the old values in place.
    ASSERT_EQ(groups->GetGroup(7, &group), S_OK);
    EXPECT_EQ(group.ID, 0);
    EXPECT_EQ(group.Name, nullptr);

    // Unlisted IDs, a valid one and one the manager refuses, send nothing.
    const TBStr name("Vans"), description("Delivery vans");
    for (LONG id : {5, 31}) {
        ASSERT_EQ(groups->SetGroup(ANPRGroupItem{id, ANPRColorEnum::anpcGreen, name.Get(), description.Get()}), S_OK);
        EXPECT_EQ(Calls("SetLicensePlateGroup"), 0) << id;
    }
    ASSERT_EQ(groups->SetGroup(ANPRGroupItem{2, ANPRColorEnum::anpcGreen, name.Get(), description.Get()}), S_OK);
    EXPECT_EQ(Calls("SetLicensePlateGroup"), 1);
    // Read before any refresh, so this shows the local entry that SetGroup replaced.
    ASSERT_EQ(groups->GetGroup(2, &group), S_OK);
    EXPECT_EQ(group.Color, ANPRColorEnum::anpcGreen);
    EXPECT_EQ(Text(group.Name), "Vans");
    EXPECT_EQ(Text(group.Description), "Delivery vans");
    // The server holds the change.
    ASSERT_EQ(groups->Refresh(), S_OK);
    ASSERT_EQ(groups->GetGroup(2, &group), S_OK);
    EXPECT_EQ(Text(group.Name), "Vans");
    Text(group.Description);
}

TEST_F(SDKPlateLists, EmptyGroupListAndServerFailures) {
    // A site whose group list is empty.
    Site.Site.RegisterProcedure(cComponent, "GetLicensePlateGroups",
                                [](const IKWRequestPtr&, const IKWDataPtr&) { return CreateKWData(); });
    // The replacement procedure has to be registered before this call, because the first request
    // for the groups is the one that fetches them.
    ComPtr<IANPRGroups> groups = Groups();
    LONG first = -1, last = -1;
    ASSERT_EQ(groups->get_FirstID(&first), S_OK);
    ASSERT_EQ(groups->get_LastID(&last), S_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);

    // A refused plate leaves the local list as it was.
    ComPtr<IANPRList> list = List();
    const TBStr empty("");
    EXPECT_NE(list->Add(ANPRItem{VARIANT_TRUE, empty.Get(), ANPRColorEnum::anpcBlack, ANPRColorEnum::anpcWhite, 1,
                                 nullptr}),
              S_OK);
    // The refusal must arrive as a failing HRESULT and also leave an error description for the
    // caller.
    EXPECT_NE(kw::testing::TakeErrorDescription(), "<none>");
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace kw::sdk
