// The main form against a simulated site on 127.0.0.1, reached through the kit's SiteConnector
// as the program reaches it.
#include "tools/encrypter/MainFrm.h"

#include <gtest/gtest.h>

#include "common/crypto/CryptoTestUtil.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "platform/Classes.h"
#include "tools/encrypter/ConnectionData.h"
#include "tools/encrypter/SDKLibrary.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace velmarck {
namespace {

using kw::testing::TKWTestSite;

// Gives each test a simulated site with one user, and forms that are already filled in to log in
// to it. The base class supplies the key pair, pair2048, that seals and opens the texts.
class MainFormTest : public kw::testutil::TwoKeyPairsTest {
protected:
    // Site is built from Description, so Description has to stay declared first. Port 0 leaves the
    // choice of a free port to the system; NewForm asks the site which one it got.
    MainFormTest() : Description(kw::testing::TestDeviceSiteDescription()), Site(Description, {"127.0.0.1", 0}) {
        Site.AddUser("viewer", TKWTestSite::PasswordHash("view-secret"));
    }

    std::unique_ptr<TMainForm> NewForm() {
        auto form = std::make_unique<TMainForm>(CreateSiteConnector, *pair2048);
        // Replaces the one-second pause before disconnecting, which would otherwise slow each
        // camera fetch.
        form->Wait = [](int) {};
        form->SetServerAddress("127.0.0.1");
        form->SetServerPort(Site.Address(0).TCPPort);
        form->LoginNameEdit = "viewer";
        // Must match the secret registered in the fixture's constructor, and must be set after
        // construction because FormCreate clears the field.
        form->PasswordEdit = "view-secret";
        return form;
    }

    // Flattens the cameras of the described devices into one list, the expected value for what the
    // form shows.
    std::vector<kw::TGUID> SiteCameras() const {
        std::vector<kw::TGUID> ids;
        for (const auto& device : Description.Devices)
            for (const auto& camera : device.Cameras) ids.push_back(camera.ID);
        return ids;
    }

    kw::testing::TKWTestSiteDescription Description;
    TKWTestSite Site;
};

TEST_F(MainFormTest, ListsTheSiteCamerasNumberedFromZeroAllTicked) {
    auto form = NewForm();
    form->GetCamerasButtonClick();
    // The flow has returned, so the hourglass guard must have reset the flag.
    EXPECT_FALSE(form->HourglassCursor);
    ASSERT_EQ(form->CamerasCheckListBox.size(), 3u);
    ASSERT_EQ(form->CameraIDs().Count(), 3);
    std::vector<kw::TGUID> listed;
    for (int i = 0; i < 3; ++i) {
        const auto& line = form->CamerasCheckListBox[size_t(i)];
        EXPECT_TRUE(line.Checked);
        // rfind with position 0 can match only at the start, so this checks that the line begins
        // with its number, as in "0. ".
        EXPECT_EQ(line.Text.rfind(std::to_string(i) + ". ", 0), 0u) << line.Text;
        EXPECT_EQ(line.Text.back(), ')') << line.Text;
        listed.push_back(form->CameraIDs().Items(i));
    }
    std::vector<kw::TGUID> site = SiteCameras();
    // The order in which the site lists its cameras is not part of this check, so both lists are
    // sorted by text before they are compared.
    std::sort(site.begin(), site.end(), [](auto& a, auto& b) { return a.ToString() < b.ToString(); });
    std::sort(listed.begin(), listed.end(), [](auto& a, auto& b) { return a.ToString() < b.ToString(); });
    EXPECT_EQ(listed, site);
}

TEST_F(MainFormTest, EncryptKeepsTheTickedCamerasInListOrder) {
    auto form = NewForm();
    form->GetCamerasButtonClick();
    ASSERT_EQ(form->CamerasCheckListBox.size(), 3u);
    EXPECT_FALSE(form->FormatResultEnabled);
    // Unticking the middle camera tells a real selection apart from one that merely takes the
    // first few.
    form->CamerasCheckListBox[1].Checked = false;
    form->EncryptButtonClick();
    EXPECT_TRUE(form->FormatResultEnabled);

    // Opens the text with the same key and compares field by field, so sealing and opening are
    // checked as a pair.
    const TConnectionData data = OpenConnectionText(form->ResultText(), *pair2048);
    EXPECT_EQ(data.IP, "127.0.0.1");
    EXPECT_EQ(data.Port, Site.Address(0).TCPPort);
    EXPECT_EQ(data.LoginName, "viewer");
    EXPECT_EQ(data.Password, "view-secret");
    EXPECT_EQ(data.AllowedCameras, (std::vector<kw::TGUID>{form->CameraIDs().Items(0), form->CameraIDs().Items(2)}));

    form->DecryptButtonClick();
    // Four lines for address, port, login and password, then one for each of the two ticked
    // cameras.
    ASSERT_EQ(form->ResultMemo.size(), 6u);
    EXPECT_EQ(form->ResultMemo[0], "IP: 127.0.0.1");
    EXPECT_EQ(form->ResultMemo[2], "LoginName: viewer");
    // The memo says that a password is present without showing it.
    EXPECT_EQ(form->ResultMemo[3], "Password: (set)");
    EXPECT_EQ(form->ResultMemo[4], form->CameraIDs().Items(0).ToString());
    EXPECT_EQ(form->ResultMemo[5], form->CameraIDs().Items(2).ToString());
}

TEST_F(MainFormTest, ChangingAddressOrPortEmptiesTheListAndNothingTickedGivesAnEmptyCameraTree) {
    for (bool port : {false, true}) {
        auto form = NewForm();
        form->GetCamerasButtonClick();
        ASSERT_EQ(form->CamerasCheckListBox.size(), 3u);
        // Each setter is tried on a fresh form, since either one alone has to empty both lists.
        if (port) form->SetServerPort(form->ServerPortUpDown + 1);
        else form->SetServerAddress("127.0.0.1 ");
        EXPECT_TRUE(form->CamerasCheckListBox.empty());
        EXPECT_EQ(form->CameraIDs().Count(), 0);
        form->EncryptButtonClick();
        const std::string bytes = DecodeBase64Lenient(form->ResultText());
        // Reads the sealed tree directly instead of through OpenConnectionText, to show that the
        // AllowedCameras node is written even with no entries in it.
        kw::TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        kw::IKWDataPtr tree = kw::CreateKWData();
        kw::LoadFromEncryptedStream(*tree, stream, *pair2048);
        ASSERT_TRUE(tree->ReadKWData("AllowedCameras"));
        EXPECT_EQ(tree->ReadKWData("AllowedCameras")->GetCount(), 0);
    }
    auto form = NewForm();
    form->GetCamerasButtonClick();
    // Here the cameras stay listed but unticked, unlike above, where the lists themselves were
    // empty; both must seal no camera.
    form->DeselectAll1Click();
    form->EncryptButtonClick();
    EXPECT_TRUE(OpenConnectionText(form->ResultText(), *pair2048).AllowedCameras.empty());
    // Ticking again works without a new fetch because unticking left the GUID list alone.
    form->SelectAll1Click();
    form->EncryptButtonClick();
    EXPECT_EQ(OpenConnectionText(form->ResultText(), *pair2048).AllowedCameras.size(), 3u);
}

TEST_F(MainFormTest, FormatIsEnabledOnlyAfterEncrypt) {
    auto form = NewForm();
    form->GetCamerasButtonClick();
    form->EncryptButtonClick();
    // Kept as a copy, since formatting overwrites ResultMemo.
    const std::vector<std::string> lines = form->ResultMemo;
    // With a single line, front and back would be the same, and the checks for a line with and
    // without the trailing plus would contradict each other.
    ASSERT_GT(lines.size(), 1u);
    form->FormatResultButtonClick();
    EXPECT_FALSE(form->FormatResultEnabled);
    EXPECT_EQ(form->ResultText(), FormatForScript(lines));
    EXPECT_EQ(form->ResultMemo.front(), "\"" + lines.front() + "\" +");
    EXPECT_EQ(form->ResultMemo.back(), "\"" + lines.back() + "\"");
}

TEST_F(MainFormTest, ARefusedLoginLeavesTheListEmptyAndTheCursorNormal) {
    auto form = NewForm();
    form->PasswordEdit = "wrong";
    try {
        form->GetCamerasButtonClick();
        // FAIL returns from the test instead of throwing, so the handler below does not catch it.
        FAIL() << "a wrong password was accepted";
    } catch (const ESDKError& e) {
        // The message must be the site's own reason passed on by the kit, not just the name of the
        // failed call.
        EXPECT_NE(std::string(e.what()).find("wrong user name or password"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(form->CamerasCheckListBox.empty());
    EXPECT_EQ(form->CameraIDs().Count(), 0);
    EXPECT_FALSE(form->HourglassCursor);

    form->SetServerPort(1);  // nothing listens there
    EXPECT_THROW(form->GetCamerasButtonClick(), ESDKError);
    // The guard has to reset the cursor when the flow ends by an exception too.
    EXPECT_FALSE(form->HourglassCursor);
}

TEST_F(MainFormTest, ATextThatDoesNotOpenIsRefusedWithTheEnvelopeMessage) {
    auto form = NewForm();
    // Three different unusable texts must give the same message, compared in full.
    for (const std::string text : {"", "not a text", "RUtXRA=="}) {
        form->SetResultText(text);
        try {
            form->DecryptButtonClick();
            FAIL() << text;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Error loading encrypted file.");
        }
    }
}

}  // namespace
}  // namespace velmarck
