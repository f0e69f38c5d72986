// Test helpers of the object model: a simulated site on 127.0.0.1 with devices and its alarm
// component, reached through the SDK's own entry (SiteConnector) as an application reaches it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/ComTestSupport.h"
#include "platform/DateUtils.h"
#include "sdk/nonvisual/SDKBase.h"
#include "sdk/nonvisual/SDKSiteConnection.h"
#include "sdk/nonvisual/SDKSourceFilter.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSiteAlarms.h"
#include "tools/test-site/KWTestSiteEventHistory.h"
#include "tools/test-site/KWTestSitePlayback.h"
#include "tools/test-site/KWTestSitePlaybackQueries.h"
#include "tools/test-site/fixtures/KWTestDeviceSite.h"

namespace kw::sdk::testing {

using kw::testing::TKWTestSite;
using kw::testing::TKWTestSiteAlarms;
using kw::testing::TKWTestSiteDescription;

// The services stop when the tests are over, while the process is whole, as the library's unload
// stops them.
class TSDKServicesEnvironment : public ::testing::Environment {
public:
    void TearDown() override { StopSDKServices(); }
};
inline ::testing::Environment* const cSDKServicesEnvironment =
    ::testing::AddGlobalTestEnvironment(new TSDKServicesEnvironment);

inline const char* const cLogin = "admin";
inline const char* const cPassword = "secret";

struct TSDKTestSite {
    explicit TSDKTestSite(const TKWTestSiteDescription& ADescription = kw::testing::TestDeviceSiteDescription())
        : Description(ADescription), Site(ADescription, TKWTestSite::TOptions{"127.0.0.1", 0}), Alarms(Site) {
        Site.AddUser(cLogin, TKWTestSite::PasswordHash(cPassword));
    }

    static ComPtr<ISiteConnector> NewConnector() {
        ComPtr<ISiteConnector> connector;
        EXPECT_EQ(CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                                   reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf())),
                  S_OK);
        return connector;
    }
    // The result of Connect (S_OK expected unless told) and the connection.
    ComPtr<ISiteConnection2> Connect(const std::string& ALogin = cLogin, const std::string& APassword = cPassword,
                                     HRESULT AExpected = S_OK) {
        ComPtr<ISiteConnection2> connection;
        const TBStr ip("127.0.0.1"), login(ALogin), password(APassword);
        EXPECT_EQ(NewConnector()->Connect(ip.Get(), Site.Address(0).TCPPort, login.Get(), password.Get(),
                                          connection.ReleaseAndGetAddressOf()),
                  AExpected);
        return connection;
    }

    // How often the first server was asked for the procedure, and the data of its last call.
    int Calls(const std::string& AComponentID, const std::string& AProcedure) {
        int count = 0;
        for (const auto& call : Site.Server(0)->CallLog())
            count += call.ComponentID == AComponentID && call.Procedure == AProcedure;
        return count;
    }
    IKWDataPtr LastData(const std::string& AComponentID, const std::string& AProcedure) {
        IKWDataPtr data;
        for (const auto& call : Site.Server(0)->CallLog())
            if (call.ComponentID == AComponentID && call.Procedure == AProcedure) data = call.Data;
        return data;
    }

    TKWTestSiteDescription Description;
    TKWTestSite Site;
    TKWTestSiteAlarms Alarms;
};

// A second as a DATE difference.
inline constexpr double cSecond = 1.0 / 86400;

// The device site with small cameras (160 x 120, 10 frames a second, a key frame a second; MJPEG
// unless ACodec names another), whose servers record two minutes of every camera and audio source
// from 2024-03-05 14:00:00 local.
inline TKWTestSiteDescription RecordingSiteDescription(const std::string& ACodec = "MJPEG") {
    TKWTestSiteDescription d = kw::testing::TestDeviceSiteDescription();
    for (auto& device : d.Devices)
        for (auto& camera : device.Cameras) camera.Video = {160, 120, 10, 10, 10, ACodec, "Bars"};
    return d;
}
struct TSDKRecordingSite : TSDKTestSite {
    explicit TSDKRecordingSite(const std::string& ACodec = "MJPEG") : TSDKTestSite(RecordingSiteDescription(ACodec)) {}
    kw::testing::TKWTestMediaStore Media{Description};
    const DATE RecordStart = EncodeDateTime(2024, 3, 5, 14, 0, 0, 0);
    const TUTCTime RecordEnd = LocalDateTimeToUTCTime(RecordStart + 120 * cSecond);
    kw::testing::TKWTestSitePlayback Recorder{Site, Media, LocalDateTimeToUTCTime(RecordStart), RecordEnd};
    // The recorded events of a day up to the recordings' end, and the servers' query answers.
    kw::testing::TKWTestSiteEventHistory History{Description, {1, 12, RecordEnd}};
    kw::testing::TKWTestSitePlaybackQueries Queries{Site, Media, History, LocalDateTimeToUTCTime(RecordStart), RecordEnd};
};

template <class T, class Getter>
ComPtr<T> Get(Getter&& AGetter) {
    ComPtr<T> value;
    EXPECT_EQ(AGetter(value.ReleaseAndGetAddressOf()), S_OK);
    return value;
}

inline std::string Text(BSTR AValue) {
    TBStr owned = TBStr::Attach(AValue);
    return owned.Utf8();
}

inline LONG CountOf(IDevices* ACollection) {
    LONG count = -1;
    EXPECT_EQ(ACollection->get_Count(&count), S_OK);
    return count;
}
inline LONG CountOf(IVideoSources* ACollection) {
    LONG count = -1;
    EXPECT_EQ(ACollection->get_Count(&count), S_OK);
    return count;
}
inline LONG CountOf(IDetectors* ACollection) {
    LONG count = -1;
    EXPECT_EQ(ACollection->get_Count(&count), S_OK);
    return count;
}

// The seven properties of a video source filter.
struct TFilterProperties {
    std::string Host;
    LONG Port = 0;
    std::string User, Password;
    TGUID ID;
    std::string Name;
    LONG Width = 0, Height = 0;
    friend bool operator==(const TFilterProperties&, const TFilterProperties&) = default;
};
inline TFilterProperties PropertiesOf(IVideoSourceFilter& AFilter) {
    TBStr host, user, password, name;
    TFilterProperties p;
    Resolution size{};
    EXPECT_EQ(AFilter.GetProperties(host.ReleaseAndGetAddressOf(), &p.Port, user.ReleaseAndGetAddressOf(),
                                    password.ReleaseAndGetAddressOf(), &p.ID, name.ReleaseAndGetAddressOf(), &size),
              S_OK);
    p.Host = host.Utf8();
    p.User = user.Utf8();
    p.Password = password.Utf8();
    p.Name = name.Utf8();
    p.Width = size.Width;
    p.Height = size.Height;
    return p;
}
inline HRESULT SetPropertiesOf(IVideoSourceFilter& AFilter, const TFilterProperties& AValues) {
    const TBStr host(AValues.Host), user(AValues.User), password(AValues.Password), name(AValues.Name);
    const Resolution size{AValues.Width, AValues.Height};
    return AFilter.SetProperties(host.Get(), AValues.Port, user.Get(), password.Get(), &AValues.ID, name.Get(), &size);
}

}  // namespace kw::sdk::testing
