#include "sdk/nonvisual/SDKFilterPropertyPage.h"

#include <gtest/gtest.h>

#include "sdk/nonvisual/SDKPTZ.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;

// A filter set to the simulated site's address and login, and a page connected to it.
class SDKFilterPropertyPage : public ::testing::Test {
protected:
    // A failed ASSERT_EQ ends this helper alone, not the test that called it, which would go on
    // with the filter's earlier properties.
    void SetCamera(const TGUID& AID, const std::string& AName, LONG AWidth, LONG AHeight,
                   const std::string& APassword = cPassword) {
        ASSERT_EQ(SetPropertiesOf(*Filter.Get(), {"127.0.0.1", Site.Site.Address(0).TCPPort, cLogin, APassword, AID,
                                                  AName, AWidth, AHeight}),
                  S_OK);
    }
    void SetUp() override { ASSERT_EQ(Page.OnConnect(static_cast<IVideoSourceFilter*>(Filter.Get())), S_OK); }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& c : Page.Cameras()) names.push_back(c.DisplayName);
        return names;
    }
    // The server's cameras in the server's order, as the SDK lists them.
    std::vector<std::string> ServerNames() {
        // A connection separate from the page's, so the expected names and their order come from
        // the server and not from the code under test.
        ComPtr<ISiteConnection2> connection = Site.Connect();
        ComPtr<IVideoSourceManager> manager =
            Get<IVideoSourceManager>([&](auto** v) { return connection->get_VideoSourceManager(v); });
        ComPtr<IVideoSources> sources = Get<IVideoSources>([&](auto** v) { return manager->get_VideoSources(v); });
        std::vector<std::string> names;
        for (LONG i = 0; i < CountOf(sources.Get()); ++i) {
            ComPtr<IVideoSource> source = Get<IVideoSource>([&](auto** v) { return sources->get_VideoSource(i, v); });
            BSTR name = nullptr;
            source->get_DisplayName(&name);
            names.push_back(Text(name));
        }
        // The names are plain strings by now and do not depend on the connection.
        connection->Disconnect();
        return names;
    }

    // The order of these members matters: they are destroyed in reverse, so the page goes first,
    // then the test's reference to the filter, and the site last.
    TSDKTestSite Site;
    ComPtr<TVideoSourceFilter> Filter = ComNew<TVideoSourceFilter>();
    TVideoSourceFilterPropertyPage Page;
};

TEST_F(SDKFilterPropertyPage, ConnectsOnlyToTheFilter) {
    // A local page, because SetUp has already connected the fixture's own.
    TVideoSourceFilterPropertyPage page;
    EXPECT_EQ(page.OnConnect(nullptr), E_POINTER);
    ComPtr<TCameraPTZControl> other = ComNew<TCameraPTZControl>();
    EXPECT_EQ(page.OnConnect(static_cast<ICameraPTZControl*>(other.Get())), E_NOINTERFACE);
    // Neither refused object was kept, so there is no filter to apply to.
    EXPECT_EQ(page.OnApplyChanges(), E_UNEXPECTED);
}

TEST_F(SDKFilterPropertyPage, FilterWithoutCameraOpensEmptyAndAppliesTheNullCamera) {
    Page.FormActivate();
    EXPECT_TRUE(Page.Cameras().empty());
    EXPECT_EQ(Page.ChosenCamera(), -1);
    // SetCamera was not called, so this is the port the page shows for an unconfigured filter.
    EXPECT_EQ(Page.TCPPort(), 53540);
    EXPECT_FALSE(Page.Changed());
    Page.SetHostName("10.0.0.9");
    EXPECT_TRUE(Page.Changed());
    ASSERT_EQ(Page.OnApplyChanges(), S_OK);
    const TFilterProperties v = PropertiesOf(*Filter.Get());
    EXPECT_EQ(v.Host, "10.0.0.9");
    // With no camera chosen (-1) the host is still written, together with a zero ID, an empty name
    // and a size of 0 x 0.
    EXPECT_EQ(v.ID, TGUID{});
    EXPECT_EQ(v.Name, "");
    EXPECT_EQ(v.Width, 0);
    EXPECT_EQ(v.Height, 0);
    // For IsDirty, S_OK means that there are changes to save; S_FALSE would mean none.
    EXPECT_EQ(Filter->IsDirty(), S_OK);
}

TEST_F(SDKFilterPropertyPage, ConnectListsTheServersCamerasAndKeepsTheChoice) {
    const kw::testing::TKWTestCamera& camera = Site.Description.Devices[1].Cameras[0];
    // The name and the size differ from the server's, so the later checks can tell a saved value
    // from a fetched one.
    SetCamera(camera.ID, "Saved name", 320, 240);
    Page.FormActivate();
    // Before the button: the filter's camera alone, chosen, the page unchanged.
    ASSERT_EQ(Page.Cameras().size(), 1u);
    EXPECT_EQ(Page.Cameras()[0].DisplayName, "Saved name");
    EXPECT_EQ(Page.ChosenCamera(), 0);
    EXPECT_FALSE(Page.Changed());

    Page.ConnectButtonClick();
    EXPECT_EQ(Names(), ServerNames());
    ASSERT_EQ(Page.Cameras().size(), 3u);
    ASSERT_GE(Page.ChosenCamera(), 0);
    // The choice is found again by ID: the name has changed from the saved one to the server's,
    // and the index may have moved from 0.
    EXPECT_EQ(Page.Cameras()[size_t(Page.ChosenCamera())].ID, camera.ID);
    EXPECT_EQ(Page.Cameras()[size_t(Page.ChosenCamera())].DisplayName, camera.Name);
    // Fetching the list, even with a new name for the chosen camera, is not an edit by the user.
    EXPECT_FALSE(Page.Changed());

    // The user's choice reaches the filter with the server's size and name.
    const int32_t other = Page.ChosenCamera() == 0 ? 1 : 0;
    Page.ChooseCamera(other);
    EXPECT_TRUE(Page.Changed());
    ASSERT_EQ(Page.OnApplyChanges(), S_OK);
    const TFilterProperties v = PropertiesOf(*Filter.Get());
    EXPECT_EQ(v.ID, Page.Cameras()[size_t(other)].ID);
    EXPECT_EQ(v.Name, Page.Cameras()[size_t(other)].DisplayName);
    EXPECT_EQ(v.Width, 640);
    EXPECT_EQ(v.Height, 480);
}

TEST_F(SDKFilterPropertyPage, CameraNotOnTheServerIsNotChosen) {
    // A new GUID matches no camera of the site. Connecting drops the saved entry from the list,
    // and the choice becomes -1 instead of passing to some other camera.
    SetCamera(TGUID::NewGuid(), "Gone", 320, 240);
    Page.FormActivate();
    Page.ConnectButtonClick();
    EXPECT_EQ(Page.Cameras().size(), 3u);
    EXPECT_EQ(Page.ChosenCamera(), -1);
}

TEST_F(SDKFilterPropertyPage, WrongPasswordLeavesTheListAsItWas) {
    const kw::testing::TKWTestCamera& camera = Site.Description.Devices[0].Cameras[0];
    SetCamera(camera.ID, "Saved name", 320, 240, "wrong");
    Page.FormActivate();
    // The failed login leaves the click as an exception. The checks below show that the old list
    // and choice are not given up before the server has answered.
    EXPECT_THROW(Page.ConnectButtonClick(), EOleSysError);
    ASSERT_EQ(Page.Cameras().size(), 1u);
    EXPECT_EQ(Page.Cameras()[0].DisplayName, "Saved name");
    EXPECT_EQ(Page.ChosenCamera(), 0);
}

TEST_F(SDKFilterPropertyPage, PortEditTakesOneTo65535) {
    Page.FormActivate();
    // The nearest values outside the range are refused, and a refusal changes neither the port nor
    // the changed flag.
    for (int32_t port : {0, -1, 65536}) EXPECT_FALSE(Page.SetTCPPort(port)) << port;
    EXPECT_EQ(Page.TCPPort(), 53540);
    EXPECT_FALSE(Page.Changed());
    // Both ends of the range are accepted.
    for (int32_t port : {1, 65535}) {
        EXPECT_TRUE(Page.SetTCPPort(port));
        EXPECT_EQ(Page.TCPPort(), port);
    }
}

}  // namespace
}  // namespace kw::sdk
