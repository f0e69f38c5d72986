#pragma once
// The web monitoring control: the video monitor control in a form that logs in to a site by
// itself, from plain parameters or from the sealed connection-data text the encrypter writes, lists
// the cameras it may show in its popup menu and shows the one the viewer picks. Until a camera is
// shown a status panel with a status line covers the control.
//
// The form is headless: its panel, label and menu are state a host UI shows and drives (menu
// clicks come in through ClickMenuItem). The control is called on its window thread; connecting
// and looking up cameras block that thread.
//
// The connection data is opened with the private half of the 2048-bit key record the
// installation configures (common/crypto/KWKeys.h); no key is built in.

#include <string>
#include <vector>

#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/webmonitor/BralvinoWebMonitor_TLB.h"

namespace kw::web {

// One item of the form's popup menu.
struct TKWMenuItem {
    std::string Name, Caption;
    int32_t Tag = 0;
    bool Checked = false, Enabled = true, Visible = true, AutoCheck = false, Separator = false;
    std::vector<TKWMenuItem> Items;
};

struct TKWConnectParams {
    std::u16string FIP;
    int32_t FPort = 0;
    std::u16string FPassword;
    std::u16string FLoginName;
};

// Standard alphabet; every character outside it (padding and line breaks included) is skipped, a
// last group of two or three characters gives one or two bytes.
std::string DecodeBase64Lenient(const std::string& AText);

class TBralvinoWebMonitorForm final : public visual::TBralvinoVideoMonitor, public IBralvinoWebMonitor {
    KW_DUAL_OBJECT(visual::TBralvinoVideoMonitor, IBralvinoWebMonitor, visual::IBralvinoVideoMonitor, visual::IBralvinoVideoMonitorHost)
public:
    TBralvinoWebMonitorForm();

    HRESULT ConnectFromCryptedData(BSTR CryptedData, VARIANT_BOOL ShowMessageOnError, VARIANT_BOOL* Result) override;
    HRESULT Disconnect() override;
    HRESULT Connect(BSTR IP, LONG Port, BSTR LoginName, BSTR Password, VARIANT_BOOL* Result) override;

    // The form as a host shows it.
    const std::string& StatusText() const { return FStatusText; }
    bool StatusPanelVisible() const { return FStatusPanelVisible; }
    const TKWMenuItem& PopupMenu() const { return FPopupMenu; }
    const TKWMenuItem& DevicesItem() const { return FPopupMenu.Items[2]; }
    const TKWMenuItem& ShowEnlargerItem() const { return FPopupMenu.Items[0]; }
    const TKWConnectParams& ConnectParams() const { return FConnectParams; }
    const std::vector<TGUID>& AllowedCameraIDs() const { return FAllowedCameraIDs; }
    bool Connected() const { return FSiteConnection != nullptr; }
    // A click on the enlarger item (AIndex -1) or on camera item AIndex of the devices submenu.
    void ClickMenuItem(int32_t AIndex);

    // False when the text does not open or lacks an item; the parameters stay as they were then.
    bool DecodeConnectionData(BSTR ACryptedData);

protected:
    ~TBralvinoWebMonitorForm() override;
    void DoDestroy() override;

private:
    void ConnectToSite();
    void DisconnectFromSite();
    void SelectCamera(const TGUID& ACameraID);
    void AddDeviceMenuItem(int32_t AIndex, BralvinoVideoSDK::IVideoSource* AVideoSource);
    void SetStatusText(const std::string& AValue) { FStatusText = AValue; }
    ComPtr<BralvinoVideoSDK::IVideoSources> VideoSources();

    ComPtr<BralvinoVideoSDK::ISiteConnector> FSiteConnector;
    TKWConnectParams FConnectParams;
    ComPtr<BralvinoVideoSDK::ISiteConnection> FSiteConnection;
    std::vector<TGUID> FAllowedCameraIDs;
    // The connection data named no readable camera list: no camera is shown.
    bool FNoCameraAllowed = false;
    bool FDestroyedForm = false;
    std::string FStatusText;
    bool FStatusPanelVisible = true;
    TKWMenuItem FPopupMenu;
};

// Once per process: the video monitor unit (without its own factory in this library's build) and
// the web control's class factory as a class-object source of the process.
void InitializeWebMonitorUnit();
// The control's side of the COM server (its factory), which the library's DllGetClassObject asks.
TComServer& WebMonitorComServer();

}  // namespace kw::web
