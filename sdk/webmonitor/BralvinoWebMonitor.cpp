/*
 * Logs a video control in to a site, builds the menu of cameras it may show and plays the chosen
 * one. Connect and ConnectFromCryptedData both fill FConnectParams, FAllowedCameraIDs and
 * FNoCameraAllowed, then hand over to ConnectToSite, which reads them to open the connection and
 * fill the menu. A menu click, or a list of exactly one camera, leads to SelectCamera.
 * DisconnectFromSite undoes this and also runs before a reconnect and on destruction. Inner steps
 * report failure by exception, which the two connect methods turn into a false Result.
 */
#include "sdk/webmonitor/BralvinoWebMonitor.h"

#include <chrono>
#include <thread>

#include "common/KWData.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "common/crypto/KWKeys.h"
#include "platform/Classes.h"
#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/Format.h"
#include "platform/WinDebug.h"

namespace kw::web {

using namespace BralvinoVideoSDK;

namespace {

const char* const cDisconnected = "Disconnected.";
const char* const cConnected = "Connected. Select device from popup.";
const char* const cInvalidData = "Invalid connection data!";

// Turns a failed HRESULT into an exception, so a chain of COM calls stops at the first failure.
// Callers at the COM boundary must catch it.
void Check(HRESULT AResult, const char* AWhat) {
    if (Failed(AResult)) throw EOleSysError(std::string(AWhat) + " failed", AResult);
}

// A null BSTR is a valid empty string. SysStringLen reads the stored length, so embedded null
// characters survive.
std::u16string Text16(BSTR AValue) { return AValue ? std::u16string(AValue, SysStringLen(AValue)) : std::u16string(); }

TBStr BStr(const std::u16string& AValue) { return TBStr(Utf16ToUtf8(AValue)); }

}  // namespace

// Collects six bits per character and writes three bytes for every four characters. For "TWE=" the
// values 19, 22 and 4 make 79236; the sign "=" is skipped, and the three leftover characters give
// 77 and 97, "Ma".
std::string DecodeBase64Lenient(const std::string& AText) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (char c : AText) {
        const int v = value(c);
        if (v < 0) continue;
        group = group << 6 | uint32_t(v);
        if (++count == 4) {
            out += char(group >> 16), out += char(group >> 8 & 0xFF), out += char(group & 0xFF);
            group = 0, count = 0;
        }
    }
    // Two leftover characters hold 12 bits, of which the low 4 are dropped; three hold 18, of
    // which the low 2 are dropped. A single one holds only 6 bits, too few for a byte, and gives
    // nothing.
    if (count == 2) out += char(group >> 4 & 0xFF);
    if (count == 3) out += char(group >> 10 & 0xFF), out += char(group >> 2 & 0xFF);
    return out;
}

TBralvinoWebMonitorForm::TBralvinoWebMonitorForm() {
    FPopupMenu.Name = "PopupMenu";
    TKWMenuItem enlarger, separator, devices;
    enlarger.Name = "ShowEnlargerItem", enlarger.Caption = "Show enlarger";
    enlarger.AutoCheck = true;
    separator.Name = "SeparatorItem", separator.Caption = "-";
    separator.Separator = true;
    devices.Name = "DevicesItem", devices.Caption = "Devices";
    // The order is fixed: the header's accessors and the methods below reach the enlarger as item
    // 0 and the devices submenu as item 2.
    FPopupMenu.Items = {enlarger, separator, devices};

    FStatusPanelVisible = true;
    SetVideoAreaVisible(false);
    SetStatusText(cDisconnected);
    if (!UsingDirectX()) {
        FPopupMenu.Items[0].Caption = "Enlarger work in DirectX mode only";
        FPopupMenu.Items[0].Enabled = false;
    }
    // Stays disabled until ConnectToSite has filled the submenu; ClickMenuItem refuses camera
    // clicks while it is.
    FPopupMenu.Items[2].Enabled = false;
    const HRESULT hr = CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                                        reinterpret_cast<void**>(FSiteConnector.ReleaseAndGetAddressOf()));
    // A missing connector does not stop construction. It shows up later, when ConnectToSite throws
    // and the connect call answers false.
    if (Failed(hr)) OutputDebugString("[WebMonitor] The site connector cannot be made: " + std::to_string(uint32_t(hr)));
}

// DoDestroy may already have run by now; FDestroyedForm keeps the form's own part from running
// twice.
TBralvinoWebMonitorForm::~TBralvinoWebMonitorForm() { DoDestroy(); }

void TBralvinoWebMonitorForm::DoDestroy() {
    if (!FDestroyedForm) {
        FDestroyedForm = true;
        FAllowedCameraIDs.clear();
        // DisconnectFromSite can throw, and this code is reached from the destructor, so the error
        // is logged and the release of the connector and the base clean-up still follow.
        try {
            DisconnectFromSite();
        } catch (const Exception& e) {
            OutputDebugString("[WebMonitor] " + e.Message());
        }
        FSiteConnector = nullptr;
    }
    TBralvinoVideoMonitor::DoDestroy();
}

// A failed login is reported through Result while the call itself returns S_OK; E_POINTER is
// returned only when Result is null.
HRESULT TBralvinoWebMonitorForm::Connect(BSTR IP, LONG Port, BSTR LoginName, BSTR Password, VARIANT_BOOL* Result) {
    if (!Result) return E_POINTER;
    *Result = VARIANT_TRUE;
    // The initialiser follows the field order of TKWConnectParams, where the password comes before
    // the login name, unlike the parameters of this method.
    FConnectParams = {Text16(IP), Port, Text16(Password), Text16(LoginName)};
    // Drops the camera limits of an earlier sealed login. With an empty list and no ban,
    // ConnectToSite offers every camera of the site.
    FAllowedCameraIDs.clear();
    FNoCameraAllowed = false;
    try {
        ConnectToSite();
    } catch (...) {
        *Result = VARIANT_FALSE;
    }
    return S_OK;
}

// Unreadable data and a failed login give the same false Result and the same message. After a
// failed login the newly decoded parameters remain in the form.
HRESULT TBralvinoWebMonitorForm::ConnectFromCryptedData(BSTR CryptedData, VARIANT_BOOL ShowMessageOnError, VARIANT_BOOL* Result) {
    if (!Result) return E_POINTER;
    bool ok = DecodeConnectionData(CryptedData);
    if (ok) {
        try {
            ConnectToSite();
        } catch (...) {
            ok = false;
        }
    }
    *Result = ok ? VARIANT_TRUE : VARIANT_FALSE;
    if (!ok && ShowMessageOnError) MessageDlg(cInvalidData, mtError, mbOK);
    return S_OK;
}

HRESULT TBralvinoWebMonitorForm::Disconnect() {
    return ComCall([&] { DisconnectFromSite(); });
}

// Reads everything into locals and assigns the members only at the end, so a text that fails
// halfway leaves the previous parameters and camera list whole.
bool TBralvinoWebMonitorForm::DecodeConnectionData(BSTR ACryptedData) {
    try {
        const std::string bytes = DecodeBase64Lenient(Utf16ToAnsi(Text16(ACryptedData)));
        TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        IKWDataPtr tree = CreateKWData();
        LoadFromEncryptedStream(*tree, stream, KWRSAKey2048());
        for (const char* name : {"IP", "Port", "LoginName", "Password"})
            if (tree->IndexOf(name) == -1) return false;
        TKWConnectParams params;
        params.FIP = Utf8ToUtf16(tree->ReadText("IP"));
        params.FPort = tree->ReadInteger("Port", 0);
        params.FLoginName = Utf8ToUtf16(tree->ReadText("LoginName"));
        params.FPassword = Utf8ToUtf16(tree->ReadText("Password"));
        // The camera list fails closed: a tree without a readable list shows no camera (an empty
        // list, written by the encrypter when no camera is named, shows every camera).
        std::vector<TGUID> cameras;
        // Cleared only after the whole list was read. If the second of three IDs throws, the one
        // already read is discarded and none stays true, so a damaged list is not taken for a
        // shorter or an empty one.
        bool none = true;
        if (tree->IndexOf("AllowedCameras") != -1) {
            try {
                IKWDataPtr allowed = tree->ReadKWData("AllowedCameras");
                if (allowed) {
                    for (int32_t i = 0; i < allowed->GetCount(); ++i) cameras.push_back(allowed->ReadGUID(i));
                    none = false;
                }
            } catch (const Exception&) {
                cameras.clear();
            }
        }
        FConnectParams = params;
        FAllowedCameraIDs = cameras;
        FNoCameraAllowed = none;
        return true;
    } catch (...) {
        return false;
    }
}

// Needs an open FSiteConnection, which is used without a test.
ComPtr<IVideoSources> TBralvinoWebMonitorForm::VideoSources() {
    ComPtr<IVideoSourceManager> manager;
    Check(FSiteConnection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf()), "VideoSourceManager");
    ComPtr<IVideoSources> sources;
    Check(manager->get_VideoSources(sources.ReleaseAndGetAddressOf()), "VideoSources");
    return sources;
}

void TBralvinoWebMonitorForm::ConnectToSite() {
    // A reconnect closes the old connection first. DisconnectFromSite leaves FAllowedCameraIDs
    // alone, which matters because the caller has just set it for the new login.
    if (FSiteConnection) DisconnectFromSite();
    if (!FSiteConnector) throw EOleSysError("No site connector", E_FAIL);
    try {
        const TBStr ip = BStr(FConnectParams.FIP), login = BStr(FConnectParams.FLoginName), password = BStr(FConnectParams.FPassword);
        ComPtr<ISiteConnection2> connection;
        const HRESULT hr = FSiteConnector->Connect(ip.Get(), FConnectParams.FPort, login.Get(), password.Get(), connection.ReleaseAndGetAddressOf());
        // A success code without a connection object also counts as failure; E_FAIL then replaces
        // the code, as the exception must not carry a success value.
        if (Failed(hr) || !connection) {
            ComPtr<IErrorInfo> info;
            std::string text = "The site connection failed";
            TBStr description;
            // The error object belongs to the calling thread and is cleared by reading it, so it
            // is fetched straight after the failed call. Without one the general text stays.
            if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) == S_OK && info &&
                info->GetDescription(description.ReleaseAndGetAddressOf()) == S_OK)
                text = description.Utf8();
            throw EOleSysError(text, Failed(hr) ? hr : E_FAIL);
        }
        FSiteConnection = ComPtr<ISiteConnection>(connection.Get());
    } catch (const Exception& e) {
        OutputDebugString(e.Message());
        throw;
    }
    TKWMenuItem& devices = FPopupMenu.Items[2];
    devices.Items.clear();
    // With exactly one allowed camera there is nothing to choose: the submenu is hidden and left
    // empty, and the camera is shown directly below.
    devices.Visible = FAllowedCameraIDs.size() != 1;
    if (devices.Visible && !FNoCameraAllowed) {
        ComPtr<IVideoSources> sources = VideoSources();
        if (!FAllowedCameraIDs.empty()) {
            for (size_t i = 0; i < FAllowedCameraIDs.size(); ++i) {
                ComPtr<IVideoSource> source;
                Check(sources->get_VideoSourceByID(&FAllowedCameraIDs[i], source.ReleaseAndGetAddressOf()), "VideoSourceByID");
                // A camera the site does not return is left out, but the others keep their list
                // index as Tag. If the second of three is missing, the menu positions 0 and 1
                // carry the tags 0 and 2.
                if (source) AddDeviceMenuItem(int32_t(i), source.Get());
            }
        } else {
            LONG count = 0;
            Check(sources->get_Count(&count), "Count");
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IVideoSource> source;
                Check(sources->get_VideoSource(i, source.ReleaseAndGetAddressOf()), "VideoSource");
                if (!source) continue;
                GUID id;
                Check(source->get_VideoSourceID(&id), "VideoSourceID");
                // No list was given, so the IDs found on the site become the list that clicks look
                // up.
                FAllowedCameraIDs.push_back(id);
                AddDeviceMenuItem(int32_t(i), source.Get());
            }
        }
    }
    devices.Enabled = true;
    SetStatusText(cConnected);
    // Also covers a site that has a single camera and no given list: the loop above has just made
    // the size 1. Its submenu stays visible, because visibility was settled before the loop.
    if (FAllowedCameraIDs.size() == 1 && !FNoCameraAllowed) SelectCamera(FAllowedCameraIDs[0]);
}

void TBralvinoWebMonitorForm::AddDeviceMenuItem(int32_t AIndex, IVideoSource* AVideoSource) {
    TBStr name, description;
    Check(AVideoSource->get_DisplayName(name.ReleaseAndGetAddressOf()), "DisplayName");
    Check(AVideoSource->get_Description(description.ReleaseAndGetAddressOf()), "Description");
    TKWMenuItem item;
    item.Name = "DeviceItem" + std::to_string(AIndex);
    item.Tag = AIndex;
    // For index 2, name "Gate" and description "North" the caption reads "2. Gate (North)".
    item.Caption = Format("%d. %s (%s)", {AIndex, name.Utf8(), description.Utf8()});
    item.AutoCheck = true;
    FPopupMenu.Items[2].Items.push_back(item);
}

// Any negative index means the enlarger; others are positions in the devices submenu. Positions
// past the end, and clicks while the item is disabled, are ignored.
void TBralvinoWebMonitorForm::ClickMenuItem(int32_t AIndex) {
    if (AIndex < 0) {
        TKWMenuItem& enlarger = FPopupMenu.Items[0];
        if (!enlarger.Enabled) return;
        enlarger.Checked = !enlarger.Checked;
        put_ShowMagnifier(enlarger.Checked ? VARIANT_TRUE : VARIANT_FALSE);
        return;
    }
    std::vector<TKWMenuItem>& items = FPopupMenu.Items[2].Items;
    if (size_t(AIndex) >= items.size() || !FPopupMenu.Items[2].Enabled) return;
    TKWMenuItem& item = items[size_t(AIndex)];
    item.Checked = !item.Checked;
    if (!item.Checked) {
        item.Checked = true;  // the shown camera stays checked
        return;
    }
    // The camera items act as a radio group, so the others are unchecked before the new camera is
    // selected.
    for (size_t i = 0; i < items.size(); ++i)
        if (i != size_t(AIndex)) items[i].Checked = false;
    if (size_t(item.Tag) < FAllowedCameraIDs.size()) SelectCamera(FAllowedCameraIDs[size_t(item.Tag)]);
}

// Uncovers the video area before looking up the camera. A failed call throws, while a lookup that
// succeeds without a source returns quietly and starts nothing.
void TBralvinoWebMonitorForm::SelectCamera(const TGUID& ACameraID) {
    FStatusPanelVisible = false;
    SetVideoAreaVisible(true);
    ComPtr<IVideoSource> source;
    Check(VideoSources()->get_VideoSourceByID(&ACameraID, source.ReleaseAndGetAddressOf()), "VideoSourceByID");
    if (!source) return;
    LONG id = -1;
    Check(SetVideoSource(source.Get(), &id), "SetVideoSource");
}

void TBralvinoWebMonitorForm::DisconnectFromSite() {
    // Playback stops before the connection is closed. If Stop fails, the exception leaves the
    // menu, the status and the connection as they were.
    Check(Stop(), "Stop");
    SetVideoAreaVisible(false);
    FStatusPanelVisible = true;
    FPopupMenu.Items[2].Items.clear();
    FPopupMenu.Items[2].Enabled = false;
    SetStatusText(cDisconnected);
    // Blocks the calling thread for 100 ms on every pass, including reconnects, destruction and
    // calls without a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (FSiteConnection) {
        // The member is emptied before Disconnect is called, so even if that call fails the form
        // counts as disconnected and the local pointer releases the connection.
        ComPtr<ISiteConnection> connection = std::move(FSiteConnection);
        FSiteConnection = nullptr;
        Check(connection->Disconnect(), "Disconnect");
    }
}

TComServer& WebMonitorComServer() {
    // Built on first use, so the server exists whenever a caller asks for it, whatever the order
    // of static initialisation.
    static TComServer server;
    return server;
}

namespace {
// Plain functions, because the registration below takes function addresses and a member function
// would need its object.
HRESULT WebGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) { return WebMonitorComServer().GetClassObject(rclsid, riid, ppv); }
HRESULT WebCanUnloadNow() { return WebMonitorComServer().CanUnloadNow(); }
}  // namespace

void InitializeWebMonitorUnit() {
    static std::once_flag once;
    // Later calls do nothing, and simultaneous ones wait for the first to finish. The factory is
    // added before the source is registered, so a class request arriving through it already finds
    // the control.
    std::call_once(once, [] {
        visual::InitializeVideoMonitorServices();
        WebMonitorComServer().AddFactory(CLSID_BralvinoWebMonitorClass, "BralvinoWebMonitorClass", TClassInstancing::ciMultiInstance,
                                  &CreateComObjectOf<TBralvinoWebMonitorForm>);
        RegisterClassObjectSource(&WebGetClassObject, &WebCanUnloadNow);
    });
}

}  // namespace kw::web
