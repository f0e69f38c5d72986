/*
 * Runs the encrypter's flows on the form's fields: fetch the site's cameras over the kit's COM
 * objects, seal the login and the ticked cameras into a text, format that text for a script, or
 * open it again as a check. CamerasCheckListBox and FGUIDList share their indexes, so they are
 * filled and emptied together. The result field is both output and input: encrypting writes it,
 * and formatting and decrypting read it and then replace it.
 */
#include "tools/encrypter/MainFrm.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/WinDebug.h"
#include "tools/encrypter/ConnectionData.h"
#include "tools/encrypter/SDKLibrary.h"

namespace velmarck {

namespace {

// The hourglass for as long as a flow runs, the normal cursor again however it ends.
class THourglass {
public:
    // Holds a reference to the form's flag, so the form must outlive this object; the destructor
    // sets the flag to false whatever it was before.
    explicit THourglass(bool& ACursor) : FCursor(ACursor) { FCursor = true; }
    ~THourglass() { FCursor = false; }
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;

private:
    bool& FCursor;
};

std::string CameraLine(int AIndex, const std::string& AName, const std::string& ADescription) {
    return std::to_string(AIndex) + ". " + AName + " (" + ADescription + ")";
}

}  // namespace

// Wait gets a real sleep here and stays replaceable through the public member. FormCreate runs
// once the members exist, and it empties the password field, so a caller fills in the password
// after construction.
TMainForm::TMainForm(TConnectorFactory AConnector, kw::TKWCrypKey AKey)
    : Wait([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }),
      FConnector(std::move(AConnector)),
      FKey(std::move(AKey)) {
    FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::FormCreate() {
    FGUIDList.Clear();
    PasswordEdit.clear();
    FormatResultEnabled = false;
}

void TMainForm::FormDestroy() { FGUIDList.Clear(); }

void TMainForm::SetServerAddress(const std::string& AText) {
    ServerAddessEdit = AText;
    ServerAddessEditChange();
}

void TMainForm::SetServerPort(int AValue) {
    ServerPortUpDown = AValue;
    ServerAddessEditChange();
}

// CR LF goes between lines and not after the last one, so two lines "a" and "b" give "a\r\nb" and
// an empty memo gives an empty text.
std::string TMainForm::ResultText() const {
    std::string text;
    for (size_t i = 0; i < ResultMemo.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += ResultMemo[i];
    }
    return text;
}

void TMainForm::SetResultText(const std::string& AText) { ResultMemo = SplitLines(AText); }

void TMainForm::GetCamerasButtonClick() {
    THourglass hourglass(HourglassCursor);
    // Empties both lists before connecting, so a failed login leaves no cameras of an earlier site
    // behind.
    ServerAddessEditChange();
    const std::string password = PasswordEdit, login = LoginNameEdit, address = ServerAddessEdit;
    const int port = ServerPortUpDown;
    kw::ComPtr<BralvinoVideoSDK::ISiteConnection2> connection;
    // Connection failures are written to the debugger channel and rethrown as they are, so the
    // caller still catches the first exception with its own type. Failures further down are raised
    // without that output.
    try {
        kw::ComPtr<BralvinoVideoSDK::ISiteConnector> connector = FConnector();
        const kw::TBStr ip(address), name(login), secret(password);
        CheckSDK(connector->Connect(ip.Get(), port, name.Get(), secret.Get(), connection.ReleaseAndGetAddressOf()),
                 "Connect");
        // A success code alone does not prove that the out pointer was filled, so it is tested
        // before use here and after the later calls that return objects.
        if (!connection) throw ESDKError("Connect gave no connection");
    } catch (const std::exception& e) {
        kw::OutputDebugString(e.what());
        throw;
    }
    kw::ComPtr<BralvinoVideoSDK::IVideoSourceManager> manager;
    kw::ComPtr<BralvinoVideoSDK::IVideoSources> sources;
    kw::LONG count = 0;
    CheckSDK(connection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf()), "VideoSourceManager");
    if (!manager) throw ESDKError("the connection has no video source manager");
    CheckSDK(manager->get_VideoSources(sources.ReleaseAndGetAddressOf()), "VideoSources");
    if (!sources) throw ESDKError("the video source manager has no video sources");
    CheckSDK(sources->get_Count(&count), "VideoSources.Count");
    for (kw::LONG i = 0; i < count; ++i) {
        kw::ComPtr<BralvinoVideoSDK::IVideoSource> source;
        CheckSDK(sources->get_VideoSource(i, source.ReleaseAndGetAddressOf()), "VideoSources.VideoSource");
        if (!source) throw ESDKError("the video source collection gave no video source");
        kw::BSTR text = nullptr;
        CheckSDK(source->get_DisplayName(&text), "VideoSource.DisplayName");
        const std::string displayName = SDKText(text);
        // SDKText has released the first string; clearing the pointer keeps it from being released
        // again should the next call succeed without writing it.
        text = nullptr;
        CheckSDK(source->get_Description(&text), "VideoSource.Description");
        const std::string description = SDKText(text);
        kw::GUID id{};
        CheckSDK(source->get_VideoSourceID(&id), "VideoSource.VideoSourceID");
        // The line and its GUID are added after the last call that can fail for this source, so a
        // failure cannot leave one list longer than the other. Cameras start ticked.
        CamerasCheckListBox.push_back({CameraLine(int(i), displayName, description), true});
        FGUIDList.Add(id);
    }
    Wait(1000);
    connection->Disconnect();
}

void TMainForm::EncryptButtonClick() {
    TConnectionData data;
    data.IP = ServerAddessEdit;
    data.Port = ServerPortUpDown;
    data.LoginName = LoginNameEdit;
    data.Password = PasswordEdit;
    // Walks the GUID list and checks the index against the check list as well, since that vector
    // is public and may have been changed. With three cameras and the middle one unticked, GUIDs 0
    // and 2 are kept, in list order.
    for (int i = 0; i < FGUIDList.Count(); ++i)
        if (size_t(i) < CamerasCheckListBox.size() && CamerasCheckListBox[size_t(i)].Checked)
            data.AllowedCameras.push_back(FGUIDList.Items(i));
    SetResultText(SealConnectionText(data, FKey));
    // Set after sealing, so an exception from SealConnectionText leaves the flag as it was.
    FormatResultEnabled = true;
}

void TMainForm::FormatResultButtonClick() {
    const std::string formatted = FormatForScript(ResultMemo);
    // Formatting puts quotes round the lines, and a second pass would quote them again, so the
    // flag stays off until the next Encrypt.
    FormatResultEnabled = false;
    SetResultText(formatted);
}

void TMainForm::DecryptButtonClick() {
    const TConnectionData data = OpenConnectionText(ResultText(), FKey);
    // Cleared once the text has opened; a text that is refused stays in the result field.
    ResultMemo.clear();
    ResultMemo.push_back("IP: " + data.IP);
    ResultMemo.push_back("Port: " + std::to_string(data.Port));
    ResultMemo.push_back("LoginName: " + data.LoginName);
    // The password stays unshown: the text is read back to check it, not to reveal the login.
    ResultMemo.push_back(std::string("Password: ") + (data.Password.empty() ? "(empty)" : "(set)"));
    for (const kw::TGUID& id : data.AllowedCameras) ResultMemo.push_back(id.ToString());
}

void TMainForm::CloseButtonClick() { Closed = true; }

void TMainForm::SelectAll1Click() {
    for (TCheckListLine& line : CamerasCheckListBox) line.Checked = true;
}

void TMainForm::DeselectAll1Click() {
    for (TCheckListLine& line : CamerasCheckListBox) line.Checked = false;
}

// Clears the lists together, even when the new value equals the old. Writing ServerAddessEdit or
// ServerPortUpDown directly skips this, which is why the setters exist.
void TMainForm::ServerAddessEditChange() {
    CamerasCheckListBox.clear();
    FGUIDList.Clear();
}

}  // namespace velmarck
