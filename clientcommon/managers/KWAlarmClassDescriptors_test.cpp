/*
 * Checks class descriptors through their public interfaces, by building a small server tree,
 * creating a descriptor from it and comparing what the getters return. The detector tests cover
 * which source wins for the texts, the fallbacks for categories and versions, the instance count
 * arithmetic, and a save and load through bytes. The last test covers the action side. Expected
 * texts and classifications come from the built-in class tables, so a change to those tables can
 * break these tests.
 */
#include "clientcommon/managers/KWAlarmClassDescriptors.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// Both server texts are recognisably different from the table's, so each check shows which source
// a text came from.
IKWDataPtr DetectorClassTree(const char* AClass) {
    IKWDataPtr data = CreateKWData();
    data->WriteString("DetectorClass", AClass);
    data->WriteText("ClassDisplayName", "Server display name");
    data->WriteText("ClassDescription", "Server description");
    return data;
}

}  // namespace

// Texts of known classes come from the built-in table, whatever the server says.
TEST(KWAlarmDetectorClassDescriptor, BuiltInTextsWinOverTheTree) {
    auto known = CreateAlarmDetectorClassDescriptor(DetectorClassTree("AlarmDetectorTripwire"));
    EXPECT_EQ(known->GetClassDisplayName(), "Tripwire detector");
    EXPECT_EQ(known->GetText(), "Tripwire detector");
    EXPECT_EQ(known->GetClassDescription(), "Signals if tracked objects cross the line");
    EXPECT_EQ(known->GetClassification(), dclTrackerBase);

    auto unknown = CreateAlarmDetectorClassDescriptor(DetectorClassTree("AlarmDetectorSomethingNew"));
    // For an unknown detector class the table supplies the class name as display name, so that
    // text is not empty and the server's is ignored. The description is left empty, and there the
    // server's gets in.
    EXPECT_EQ(unknown->GetClassDisplayName(), "AlarmDetectorSomethingNew");
    EXPECT_EQ(unknown->GetClassDescription(), "Server description");
    EXPECT_EQ(unknown->GetClassification(), dclUnclassified);

    // A reload that changes the class takes the new class's texts; one that keeps it keeps them.
    known->LoadFromKWData(DetectorClassTree("AlarmDetectorMotion"));
    EXPECT_EQ(known->GetClassDisplayName(), "Motion detector");
    EXPECT_EQ(known->GetClassification(), dclMotion);
    // The class name is the same as before, so the name handler has nothing to do and the
    // description is already filled. "Other" must therefore be ignored.
    IKWDataPtr same = DetectorClassTree("AlarmDetectorMotion");
    same->WriteText("ClassDescription", "Other");
    known->LoadFromKWData(same);
    EXPECT_EQ(known->GetClassDescription(), "Detects motion");
}

TEST(KWAlarmDetectorClassDescriptor, CategoriesTypesAndPreferredVersions) {
    struct TCase {
        const char* Category;
        TKWAlarmDetectorCategory Expected;
    };
    // The four rows are two known names, an unknown name and, for nullptr, a tree without the key.
    // The last two must end in the same fallback.
    for (auto c : {TCase{"dcVehicle", dcVehicle}, TCase{"dcSystem", dcSystem}, TCase{"dcAnything", dcMiscellaneous},
                   TCase{nullptr, dcMiscellaneous}}) {
        IKWDataPtr data = DetectorClassTree("X");
        if (c.Category) data->WriteString("Category", c.Category);
        EXPECT_EQ(CreateAlarmDetectorClassDescriptor(data)->GetCategory(), c.Expected) << (c.Category ? c.Category : "-");
    }

    IKWDataPtr data = DetectorClassTree("X");
    data->WriteString("DetectorClassType", "ctSystemCamera");
    data->WriteString("LocationType", "ltOnBoard");
    data->WriteBoolean("HiddenClass", true);
    auto descriptor = CreateAlarmDetectorClassDescriptor(data);
    EXPECT_EQ(descriptor->GetClassType(), ctSystemCamera);
    EXPECT_EQ(descriptor->GetLocationType(), ltOnBoard);
    EXPECT_TRUE(descriptor->IsHiddenClass());
    // The tree has no "Supported" value, so the member's default of false shows.
    EXPECT_FALSE(descriptor->GetSupported());

    // Each row is the class version, the preferred version and the result. A 0 counts as
    // undefined, and -1 leaves "PreferredVersion" out of the tree. So the first row falls through
    // to 0x10000, the second takes the preferred 0x20000, and in the last two the class version
    // wins, with 0x10005 kept to the last digit.
    const std::tuple<int32_t, int32_t, uint32_t> versions[] = {
        {0, -1, 0x10000}, {0, 0x20000, 0x20000}, {0x30000, 0x20000, 0x30000}, {0x10005, 0, 0x10005}};
    for (auto [version, preferred, expected] : versions) {
        IKWDataPtr tree = DetectorClassTree("X");
        tree->WriteInteger("DetectorVersion", version);
        if (preferred >= 0) tree->WriteInteger("PreferredVersion", preferred);
        EXPECT_EQ(CreateAlarmDetectorClassDescriptor(tree)->GetPreferredVersion().AsInteger(), expected) << version;
    }
}

TEST(KWAlarmDetectorClassDescriptor, CreatableInstanceCounts) {
    // Rows are maximum, current and creatable. More instances than allowed (5 and 7) give 0, not
    // -2, and a -1 on either side makes the result unknown. The INT32_MAX rows reach both ends of
    // the subtraction without overflow.
    const std::tuple<int32_t, int32_t, int32_t> rows[] = {
        {5, 7, 0}, {-1, 3, -1}, {8, 3, 5}, {3, -1, -1}, {INT32_MAX, 0, INT32_MAX}, {0, INT32_MAX, 0}};
    for (auto [max, current, creatable] : rows) {
        IKWDataPtr data = DetectorClassTree("X");
        data->WriteInteger("MaxInstanceCount", max);
        data->WriteInteger("CurrentInstanceCount", current);
        auto descriptor = CreateAlarmDetectorClassDescriptor(data);
        EXPECT_EQ(descriptor->GetCreatableInstanceCount(), creatable) << max << " " << current;
    }
    // An empty tree must read as unknown, not as a limit of zero.
    auto bare = CreateAlarmDetectorClassDescriptor(CreateKWData());
    EXPECT_EQ(bare->GetMaxInstanceCount(), -1);
    EXPECT_EQ(bare->GetCurrentInstanceCount(), -1);
    EXPECT_EQ(bare->GetCreatableInstanceCount(), -1);
}

TEST(KWAlarmDetectorClassDescriptor, VersionsAndVersionInfoSurviveSaveAndLoad) {
    IKWDataPtr data = DetectorClassTree("AlarmDetectorTripwire");
    data->WriteString("LocationType", "ltOnBoard");
    // WriteKWData hands back the nested tree, which is filled after it was attached to its parent.
    IKWDataPtr info = data->WriteKWData("VersionInfo");
    info->WriteInteger("YNQVersion", 0x10000);
    info->WriteInteger("QVXVersion", 0x20000);
    info->WriteInteger("NewVersion", 0x20001);  // the second pair wins
    IKWDataPtr versions = data->WriteKWData("Versions");
    for (uint32_t version : {0x10000u, 0x20000u}) {
        IKWDataPtr item = versions->AddKWData();
        item->WriteInteger("Version", static_cast<int32_t>(version));
        auto messages = CreateAlarmEventMessages(TKWVersion::FromInteger(version));
        messages->Add(1, 0x100004, detSignal, etAlarm);
        // Only the second version gets this extra message, so the sizes 2 and 1 checked below
        // prove that each lookup finds its own version's list.
        if (version == 0x20000u) messages->Add(1, 0x100005, detRestore, etAlarm);
        item->WriteKWData("EventMessages", messages->SaveToKWData());
    }
    versions->AddInteger(5);  // not a version entry

    auto descriptor = CreateAlarmDetectorClassDescriptor(data);
    EXPECT_EQ(descriptor->GetVersionInfo(), (TKWDetectorVersionInfo{KWVersion10, TKWVersion::FromInteger(0x20001)}));
    ASSERT_TRUE(descriptor->GetMessages(0x20000));
    EXPECT_EQ(descriptor->GetMessages(0x20000)->GetEventMessages().size(), 2u);
    EXPECT_EQ(descriptor->GetMessages(0x20000)->GetVersion().AsInteger(), 0x20000u);
    EXPECT_EQ(descriptor->GetMessages(0x10000)->GetEventMessages().size(), 1u);
    // A version the tree never listed gives nil, not an empty message set.
    EXPECT_FALSE(descriptor->GetMessages(0x30000));

    IKWDataPtr saved = descriptor->SaveToKWData();
    EXPECT_TRUE(saved->ReadKWData("VersionInfo")->Exists("YNQVersion"));  // the on-board names
    // Going through bytes makes the second descriptor independent of the first one's trees. Saving
    // it again must give identical bytes, so a value lost or reordered by loading would show up.
    auto again = CreateAlarmDetectorClassDescriptor(CreateKWDataFromBytes(saved->SaveToBytes()));
    EXPECT_EQ(again->SaveToKWData()->SaveToBytes(), saved->SaveToBytes());
    // This code was added to version 0x20000 alone, as its restore message, so finding it shows
    // that the message contents survived as well as their number.
    EXPECT_EQ(again->GetMessages(0x20000)->GetEventMessageByECType(1, detRestore)->GetMessageCode(), 0x100005);
    EXPECT_EQ(again->GetVersionInfo(), descriptor->GetVersionInfo());
}

TEST(KWAlarmActionClassDescriptor, TextsCategoriesAndSupport) {
    IKWDataPtr data = CreateKWData();
    data->WriteString("ActionClass", "SendEmail");
    data->WriteInteger("ActionVersion", 0x10000);
    data->WriteText("ClassDisplayName", "Mail");
    auto known = CreateAlarmActionClassDescriptor(data);
    EXPECT_EQ(known->GetClassDisplayName(), "Send E-mail action");
    EXPECT_EQ(known->GetClassDescription(), "Sends an E-mail");
    EXPECT_EQ(known->GetCategory(), acMiscellaneous);  // the table's category is not used
    EXPECT_EQ(known->GetVersion(), KWVersion10);
    EXPECT_FALSE(known->GetSupported());

    // The same tree is reused with its class name overwritten, so "Mail" is still in it as display
    // name.
    data->WriteString("ActionClass", "OpenTheGate");
    data->WriteText("ClassDescription", "Opens it");
    data->WriteString("Category", "acCamera");
    auto unknown = CreateAlarmActionClassDescriptor(data);
    // The action table leaves an unknown class's display name empty, so the server's is used. The
    // detector table would have put the class name there.
    EXPECT_EQ(unknown->GetClassDisplayName(), "Mail");
    EXPECT_EQ(unknown->GetClassDescription(), "Opens it");
    EXPECT_EQ(unknown->GetCategory(), acCamera);
    EXPECT_FALSE(unknown->GetSupported());
}
