// The simulated site's plate lists as a client manager reaches them over TCP: deletes in the form
// the object model sends remove what they name, and group colours are colour enumeration values.
#include "tools/test-site/KWTestSitePlates.h"

#include <gtest/gtest.h>

#include "clientcommon/managers/KWClientPlateRecogMgr.h"
#include "platform/CodePage.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::testing {
namespace {

std::vector<std::string> Listed(const IKWClientPlateRecogManagerPtr& APlates) {
    std::vector<std::string> plates;
    IKWDataPtr items = APlates->RefreshLicensePlateList()->ReadKWData("Items");
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        IKWDataPtr item = items->ReadKWData(i);
        // Stored as sent: a text, or the UTF-8 bytes in an 8-bit string.
        const std::string lp = item->GetDataTypeByName("LP") == dtText ? item->ReadText("LP")
                                                                       : SanitizeUtf8(Utf8ToAnsi(item->ReadString("LP")));
        plates.push_back(lp + "/" + std::to_string(item->ReadInteger("GroupIndex", 0)));
    }
    return plates;
}

IKWDataPtr Colour(const char* AName) {
    IKWDataPtr colour = CreateKWData();
    colour->WriteString("ColorName", AName);
    return colour;
}

TEST(TKWTestSitePlatesTest, DeletesNarrowedByColourAndGroupRemoveWhatTheyNameAndGroupsHaveEnumeratedColours) {
    TKWTestSiteDescription description = TestDeviceSiteDescription();
    description.PlateLists.push_back({{TGUID::NewGuid(), "Staff"}, {"AB123CD", "XY987ZT"}});
    description.PlateLists.push_back({{TGUID::NewGuid(), "Visitors"}, {"AB123CD"}});
    TKWTestDeviceSite fixture(description);
    fixture.Connect();
    auto plates = fixture.Manager<IKWClientPlateRecogManager>(TKWSiteManagerKind::PlateRecogMgr);
    ASSERT_TRUE(plates);
    plates->RefreshLicensePlateGroups();
    EXPECT_EQ(plates->GetGroupColor(1), 3);  // red
    EXPECT_EQ(plates->GetGroupColor(2), 4);  // green

    // A plate with colours, added as the object model adds one: its text as UTF-8 bytes.
    IKWDataPtr item = CreateKWData();
    item->WriteString("LP", AnsiToUtf8("ÖL-42"));
    item->WriteKWData("FontColor", Colour("lprBlack"));
    item->WriteKWData("BackColor", Colour("lprYellow"));
    item->WriteInteger("GroupIndex", 1);
    plates->AddLicensePlate(item);
    ASSERT_EQ(Listed(plates), (std::vector<std::string>{"AB123CD/1", "XY987ZT/1", "AB123CD/2", "ÖL-42/1"}));

    auto remove = [&](const char* APlate, const char* AFont, const char* ABack, int32_t AGroup) {
        IKWDataPtr request = CreateKWData();
        IKWDataPtr plate = request->WriteKWData("NumberPlateItem");
        plate->WriteString("LP", AnsiToUtf8(APlate));
        if (AFont) plate->WriteKWData("FontColor", Colour(AFont));
        if (ABack) plate->WriteKWData("BackColor", Colour(ABack));
        if (AGroup) plate->WriteInteger("GroupIndex", AGroup);
        plates->DeleteLicensePlate(request);
    };
    remove("ÖL-42", "lprWhite", "lprYellow", 0);  // other colours: stays
    EXPECT_EQ(Listed(plates).size(), 4u);
    remove("ÖL-42", "lprBlack", "lprYellow", 0);
    remove("AB123CD", nullptr, nullptr, 2);  // only in the second group
    EXPECT_EQ(Listed(plates), (std::vector<std::string>{"AB123CD/1", "XY987ZT/1"}));
    remove("XY987ZT", nullptr, nullptr, 0);
    EXPECT_EQ(Listed(plates), (std::vector<std::string>{"AB123CD/1"}));
}

}  // namespace
}  // namespace kw::testing
