#include "sdk/nonvisual/SDKFilterPropertyPage.h"

#include "sdk/nonvisual/SDKSiteConnection.h"

namespace kw::sdk {

namespace {

constexpr bool Succeeded(HRESULT AResult) { return AResult >= 0; }

}  // namespace

ComPtr<IVideoSourceFilter>& TVideoSourceFilterPropertyPage::Filter() {
    if (!FFilter) throw EOleSysError("The property page is not connected to a filter", E_UNEXPECTED);
    return FFilter;
}

HRESULT TVideoSourceFilterPropertyPage::OnConnect(IUnknown* AUnknown) {
    if (!AUnknown) return E_POINTER;
    FFilter = nullptr;
    const HRESULT hr = AUnknown->QueryInterface(IVideoSourceFilter::IID, reinterpret_cast<void**>(FFilter.ReleaseAndGetAddressOf()));
    FCameras.clear();
    FItemIndex = -1;
    return hr;
}

HRESULT TVideoSourceFilterPropertyPage::OnDisconnect() {
    FFilter = nullptr;
    return S_OK;
}

void TVideoSourceFilterPropertyPage::FormActivate() {
    FHostName.clear();
    FUserName.clear();
    FPassword.clear();
    FVideoSourceDisplayName.clear();
    TBStr host, user, password, name;
    GUID id{};
    Resolution size{};
    LONG port = 0;
    CheckResult(Filter()->GetProperties(host.ReleaseAndGetAddressOf(), &port, user.ReleaseAndGetAddressOf(),
                                  password.ReleaseAndGetAddressOf(), &id, name.ReleaseAndGetAddressOf(), &size),
          "GetProperties");
    FHostName = host.Utf8();
    FTCPPort = port;
    FUserName = user.Utf8();
    FPassword = password.Utf8();
    FVideoSourceID = id;
    FVideoSourceDisplayName = name.Utf8();
    FVideoSourceResolution = size;
    FHostNameEdit = FHostName;
    FTCPPortEdit = FTCPPort;
    FUserNameEdit = FUserName;
    FPasswordEdit = FPassword;
    FCameras.clear();
    FItemIndex = -1;
    if (FVideoSourceID == GUID{}) return;
    FCameras.push_back({FVideoSourceID, FVideoSourceResolution, FVideoSourceDisplayName});
    FItemIndex = 0;  // chosen in code: the page is not changed by it
}

HRESULT TVideoSourceFilterPropertyPage::OnApplyChanges() {
    FHostName = FHostNameEdit;
    FTCPPort = FTCPPortEdit;
    FUserName = FUserNameEdit;
    FPassword = FPasswordEdit;
    if (FItemIndex < 0 || size_t(FItemIndex) >= FCameras.size()) {
        FVideoSourceID = GUID{};
        FVideoSourceResolution = Resolution{0, 0};
        FVideoSourceDisplayName.clear();
    } else {
        const TCamera& camera = FCameras[size_t(FItemIndex)];
        FVideoSourceID = camera.ID;
        FVideoSourceResolution = camera.Size;
        FVideoSourceDisplayName = camera.DisplayName;
    }
    if (!FFilter) return E_UNEXPECTED;
    const TBStr host(FHostName), user(FUserName), password(FPassword), name(FVideoSourceDisplayName);
    const HRESULT hr = FFilter->SetProperties(host.Get(), FTCPPort, user.Get(), password.Get(), &FVideoSourceID,
                                              name.Get(), &FVideoSourceResolution);
    if (Succeeded(hr)) FChanged = false;
    return hr;
}

void TVideoSourceFilterPropertyPage::ConnectButtonClick() {
    // The host applies pending changes first, so that the fields hold what the edits show.
    if (FChanged) CheckResult(OnApplyChanges(), "Apply");
    ComPtr<ISiteConnector> connector = ComNew<TSiteConnector>().Get();
    ComPtr<ISiteConnection2> connection;
    const TBStr host(FHostName), user(FUserName), password(FPassword);
    CheckResult(connector->Connect(host.Get(), FTCPPort, user.Get(), password.Get(), connection.ReleaseAndGetAddressOf()),
          "Connect");
    if (!connection) throw EOleSysError("Cannot connect to " + FHostName, E_FAIL);
    try {
        ComPtr<IVideoSourceManager> manager;
        CheckResult(connection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf()), "VideoSourceManager");
        ComPtr<IVideoSources> sources;
        CheckResult(Assigned(manager.Get(), "The video source manager").get_VideoSources(sources.ReleaseAndGetAddressOf()),
              "VideoSources");
        FCameras.clear();
        FItemIndex = -1;
        LONG count = 0;
        CheckResult(Assigned(sources.Get(), "The video sources").get_Count(&count), "Count");
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IVideoSource> source;
            CheckResult(sources->get_VideoSource(i, source.ReleaseAndGetAddressOf()), "VideoSource");
            TCamera camera;
            TBStr name;
            CheckResult(source->get_VideoSourceID(&camera.ID), "VideoSourceID");
            CheckResult(source->get_Resolution(&camera.Size), "Resolution");
            CheckResult(source->get_DisplayName(name.ReleaseAndGetAddressOf()), "DisplayName");
            camera.DisplayName = name.Utf8();
            FCameras.push_back(camera);
            if (camera.ID == FVideoSourceID) FItemIndex = int32_t(FCameras.size()) - 1;
        }
    } catch (...) {
        connection->Disconnect();
        throw;
    }
    connection->Disconnect();
}

void TVideoSourceFilterPropertyPage::SetHostName(const std::string& AValue) {
    FHostNameEdit = AValue;
    FChanged = true;
}

bool TVideoSourceFilterPropertyPage::SetTCPPort(int32_t AValue) {
    if (AValue < 1 || AValue > 65535) return false;
    FTCPPortEdit = AValue;
    FChanged = true;
    return true;
}

void TVideoSourceFilterPropertyPage::SetUserName(const std::string& AValue) {
    FUserNameEdit = AValue;
    FChanged = true;
}

void TVideoSourceFilterPropertyPage::SetPassword(const std::string& AValue) {
    FPasswordEdit = AValue;
    FChanged = true;
}

void TVideoSourceFilterPropertyPage::ChooseCamera(int32_t AIndex) {
    FItemIndex = AIndex >= 0 && size_t(AIndex) < FCameras.size() ? AIndex : -1;
    FChanged = true;
}

}  // namespace kw::sdk
