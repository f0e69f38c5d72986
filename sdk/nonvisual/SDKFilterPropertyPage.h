#pragma once
// The video source filter's property page as a class a user interface drives: it loads the
// filter's values into its edits when shown, lists the site's cameras when asked to connect, and
// hands the edits back to the filter on apply. The page holds no site connection between calls.

#include <string>
#include <vector>

#include "sdk/nonvisual/SDKSourceFilter.h"

namespace kw::sdk {

class TVideoSourceFilterPropertyPage {
public:
    static constexpr const char* Caption = "Bralvino Video Source Filter";

    struct TCamera {
        GUID ID;
        Resolution Size{};
        std::string DisplayName;
    };

    // E_POINTER for null; the query's answer for an object that is not the filter.
    HRESULT OnConnect(IUnknown* AUnknown);
    HRESULT OnDisconnect();
    // Hands the edits and the chosen camera to the filter; its answer.
    HRESULT OnApplyChanges();

    // The page is shown: the filter's values in the edits, its camera the only, chosen, entry.
    void FormActivate();
    // Applies pending edits, then lists the server's cameras and chooses the filter's; raises the
    // connector's failure (the list keeps what it held then).
    void ConnectButtonClick();

    // --- the edits, as the user changes them (each sets the changed flag)
    void SetHostName(const std::string& AValue);
    // False, and nothing changes, outside 1 .. 65535.
    bool SetTCPPort(int32_t AValue);
    void SetUserName(const std::string& AValue);
    void SetPassword(const std::string& AValue);
    // -1: none.
    void ChooseCamera(int32_t AIndex);

    const std::string& HostName() const { return FHostNameEdit; }
    int32_t TCPPort() const { return FTCPPortEdit; }
    const std::string& UserName() const { return FUserNameEdit; }
    const std::string& Password() const { return FPasswordEdit; }
    const std::vector<TCamera>& Cameras() const { return FCameras; }
    int32_t ChosenCamera() const { return FItemIndex; }
    bool Changed() const { return FChanged; }

private:
    ComPtr<IVideoSourceFilter>& Filter();

    ComPtr<IVideoSourceFilter> FFilter;
    std::string FHostName;
    LONG FTCPPort = cDefaultFilterTCPPort;
    std::string FUserName;
    std::string FPassword;
    GUID FVideoSourceID;
    std::string FVideoSourceDisplayName;
    Resolution FVideoSourceResolution{};
    // One entry per camera of the list, in its order.
    std::vector<TCamera> FCameras;
    int32_t FItemIndex = -1;
    std::string FHostNameEdit, FUserNameEdit, FPasswordEdit;
    int32_t FTCPPortEdit = cDefaultFilterTCPPort;
    bool FChanged = false;
};

}  // namespace kw::sdk
