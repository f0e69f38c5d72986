// The audio sources of the simulated site through the object model: the site-wide collection in
// the client manager's order, the per-device groups, a source whose device is unknown, the
// accepted but idle monitoring members, and the refresh's failure convention.
#include "sdk/nonvisual/SDKAudioSources.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "sdk/nonvisual/SDKDevices.h"
#include "tools/test-site/KWTestSiteDevices.h"
#include "tools/test-site/fixtures/SDKTestSupport.h"

namespace kw::sdk {
namespace {

using namespace kw::sdk::testing;
using kw::testing::TestDevice;

// The first device is replaced by a box with two audio sources, the last argument; the tests reach
// them as AudioSources[0] and AudioSources[1].
TKWTestSiteDescription AudioSiteDescription() {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    d.Devices[0] = TestDevice("Box", 1, 0, 0, 2);
    return d;
}

// Holds the simulated site and the connection of one test. SetUp only registers the server's
// answer, so a test can still choose through FailList how the first load ends before it calls
// Connect().
class SDKAudioSources : public ::testing::Test {
protected:
    // The site's list, with one more source that belongs to no device of the site.
    void SetUp() override {
        Site.Site.RegisterProcedure("AudioSourceManager", "GetAudioSourceList", [this](const IKWRequestPtr&, const IKWDataPtr&) {
            // Read at each request, so a test can switch between failing and answering without
            // registering the procedure again.
            if (FailList) throw Exception("No audio sources today");
            IKWDataPtr reply = kw::testing::TestSiteAudioSourceList(Site.Description, {Site.Site.ServerID(0)}, "127.0.0.1");
            IKWDataPtr orphan = reply->ReadKWData("AudioSources")->AddKWData();
            orphan->WriteGUID("SubDeviceID", Orphan);
            // A new GUID matches no device of the site, which is what leaves this source without a
            // device.
            orphan->WriteGUID("DeviceID", TGUID::NewGuid());
            orphan->WriteString("DeviceClass", "RTSP");
            // Differs from the box's microphones, so the Enabled getter is tested with both
            // values.
            orphan->WriteBoolean("Enabled", false);
            orphan->WriteText("Name", "Lost microphone");
            return reply;
        });
    }
    void TearDown() override {
        // Null when a test never connected or its connect failed.
        if (Connection) Connection->Disconnect();
    }
    ComPtr<IAudioSourceManager> Connect() {
        Connection = Site.Connect();
        // Lets the caller's ASSERT_TRUE report a failed connect instead of a null pointer being
        // used here.
        if (!Connection) return nullptr;
        return Get<IAudioSourceManager>([&](auto** v) { return Connection->get_AudioSourceManager(v); });
    }
    // Reads the IDs through the published members, index 0 to count - 1, so the result shows the
    // collection's own order.
    static std::vector<TGUID> IDsOf(IAudioSources* ASources) {
        std::vector<TGUID> ids;
        LONG count = 0;
        EXPECT_EQ(ASources->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IAudioSource> source = Get<IAudioSource>([&](auto** v) { return ASources->get_AudioSource(i, v); });
            GUID id{};
            EXPECT_EQ(source->get_AudioSourceID(&id), S_OK);
            ids.push_back(id);
        }
        return ids;
    }
    // Goes by the ID from the site description, because the position there need not be the
    // position in the published collection. The cast to the implementing class gives the tests its
    // AudioSources() group.
    ComPtr<TDevice> DeviceOf(size_t AIndex) {
        ComPtr<IDeviceManager> devices = Get<IDeviceManager>([&](auto** v) { return Connection->get_DeviceManager(v); });
        ComPtr<IDevices> all = Get<IDevices>([&](auto** v) { return devices->get_Devices(v); });
        const GUID id = Site.Description.Devices[AIndex].ID;
        ComPtr<IDevice> device = Get<IDevice>([&](auto** v) { return all->get_DeviceByID(&id, v); });
        return ComPtr<TDevice>(dynamic_cast<TDevice*>(device.Get()));
    }

    TSDKTestSite Site{AudioSiteDescription()};
    const TGUID Orphan = TGUID::NewGuid();
    // Atomic because the test sets it while the procedure that reads it may run on another thread.
    std::atomic<bool> FailList{false};
    ComPtr<ISiteConnection2> Connection;
};

TEST_F(SDKAudioSources, SiteAndDeviceCollectionsFollowTheClientManager) {
    ComPtr<IAudioSourceManager> manager = Connect();
    ASSERT_TRUE(manager);
    ComPtr<IAudioSources> all = Get<IAudioSources>([&](auto** v) { return manager->get_AudioSources(v); });
    ASSERT_TRUE(all);
    const auto& box = Site.Description.Devices[0];
    // The client manager keeps its entries by ID: that is the order of both collections.
    std::vector<TGUID> sorted{box.AudioSources[0].ID, box.AudioSources[1].ID, Orphan};
    // The orphan's ID is new in each run and may fall before, between or after the two others, so
    // the expected order is computed.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(IDsOf(all.Get()), sorted);

    // Both microphones of the box share its one group, in the same order; the dome has none.
    std::erase(sorted, Orphan);
    ComPtr<IAudioSourcesEx> boxGroup = DeviceOf(0)->AudioSources();
    ASSERT_TRUE(boxGroup);
    EXPECT_EQ(IDsOf(boxGroup.Get()), sorted);
    // The group is read without a null check: a device without audio sources is expected to hold
    // an empty collection, not none.
    EXPECT_TRUE(IDsOf(DeviceOf(1)->AudioSources().Get()).empty());

    const GUID firstID = box.AudioSources[0].ID;
    // With three items the collection is below its limit of eight for keeping no index, so this
    // lookup asks the items in turn.
    ComPtr<IAudioSource> first = Get<IAudioSource>([&](auto** v) { return all->get_AudioSourceByID(&firstID, v); });
    ASSERT_TRUE(first);
    BSTR name = nullptr, description = nullptr;
    EXPECT_EQ(first->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Text(name), "Box microphone 1");
    EXPECT_EQ(first->get_Description(&description), S_OK);
    EXPECT_EQ(Text(description), "G711U 8000 Hz");
    VARIANT_BOOL enabled = VARIANT_FALSE;
    EXPECT_EQ(first->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    ComPtr<IDevice> device = Get<IDevice>([&](auto** v) { return first->get_Device(v); });
    GUID deviceID{};
    ASSERT_TRUE(device);
    EXPECT_EQ(device->get_DeviceID(&deviceID), S_OK);
    EXPECT_EQ(TGUID(deviceID), box.ID);

    const GUID orphanID = Orphan;
    ComPtr<IAudioSource> orphan = Get<IAudioSource>([&](auto** v) { return all->get_AudioSourceByID(&orphanID, v); });
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(Get<IDevice>([&](auto** v) { return orphan->get_Device(v); }));
    // The variable still holds VARIANT_TRUE from the box's microphone, so the check below fails if
    // the getter writes nothing.
    EXPECT_EQ(orphan->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_FALSE);
}

// Monitoring subscribes nothing and never calls back: 0 while connected, -1 once disconnected.
TEST_F(SDKAudioSources, MonitoringIsAcceptedAndIdle) {
    // Counts its calls; the test expects the count to stay 0 through monitoring, playback and
    // disconnect.
    class TNoCall final : public TComObject, public IAudioSourceMonitoringCallback {
        KW_COM_INTERFACES(TComObject, IAudioSourceMonitoringCallback)
    public:
        HRESULT OnAudioReceived(IAudioFrame*, LONG) override {
            ++Calls;
            return S_OK;
        }
        std::atomic<int> Calls{0};
    };
    ComPtr<IAudioSourceManager> manager = Connect();
    ASSERT_TRUE(manager);
    ComPtr<IAudioSources> all = Get<IAudioSources>([&](auto** v) { return manager->get_AudioSources(v); });
    ComPtr<IAudioSource> source = Get<IAudioSource>([&](auto** v) { return all->get_AudioSource(0, v); });
    ComPtr<TNoCall> callback = ComNew<TNoCall>();
    // Neither 0 nor -1, so the value checked below must have been written by the call.
    LONG id = 99;
    EXPECT_EQ(source->StartAudioMonitoring(callback.Get(), 7, &id), S_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(source->StartAudioPlayback(), S_OK);
    EXPECT_EQ(source->StopAutioPlayback(), S_OK);
    EXPECT_EQ(source->StopAudioMonitoring(0), S_OK);

    // The test's own reference keeps the source alive past the disconnect, which reaches it
    // through the manager and its collection.
    Connection->Disconnect();
    EXPECT_EQ(source->StartAudioMonitoring(callback.Get(), 7, &id), S_OK);
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(Get<IDevice>([&](auto** v) { return source->get_Device(v); }));
    EXPECT_EQ(callback->Calls, 0);
}

// A failing first refresh leaves no collection; a later good one publishes it, and a failing one
// after that keeps it.
TEST_F(SDKAudioSources, RefreshFailureKeepsThePreviousCollection) {
    // Set before Connect(), because connecting already loads the list for the first time.
    FailList = true;
    ComPtr<IAudioSourceManager> manager = Connect();
    ASSERT_TRUE(manager);
    // A list never loaded is no empty list: its getter fails with why.
    ComPtr<IAudioSources> none;
    EXPECT_TRUE(Failed(manager->get_AudioSources(none.ReleaseAndGetAddressOf())));
    EXPECT_EQ(kw::testing::TakeErrorDescription().rfind("The audio source list could not be loaded: ", 0), 0u);
    // RefreshAudioSources belongs to the implementing class and overrides no interface member,
    // hence the cast.
    auto* own = dynamic_cast<TAudioSourceManager*>(manager.Get());
    ASSERT_TRUE(own);
    HRESULT result = -1;
    // The call itself succeeds although the server fails; the failure shows in the result, 0, and
    // in the thread's last error.
    ASSERT_EQ(own->RefreshAudioSources(&result), S_OK);
    EXPECT_EQ(result, 0);
    // Read before any further call on this thread can replace the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CommunicationErrorCodes::cecUnknownError));

    FailList = false;
    ASSERT_EQ(own->RefreshAudioSources(&result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    ComPtr<IAudioSources> first = Get<IAudioSources>([&](auto** v) { return manager->get_AudioSources(v); });
    ASSERT_TRUE(first);

    FailList = true;
    ASSERT_EQ(own->RefreshAudioSources(&result), S_OK);
    EXPECT_EQ(result, 0);
    // The same object, not just an equal list: the failed fetch raised before anything was
    // published. The getter does not fail either, since the kept error counts only while there is
    // no collection.
    EXPECT_EQ(Get<IAudioSources>([&](auto** v) { return manager->get_AudioSources(v); }).Get(), first.Get());
}

}  // namespace
}  // namespace kw::sdk
