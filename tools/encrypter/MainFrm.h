#pragma once
// The encrypter's one window, without a screen: the fields, the camera check list with the GUID
// list kept index-parallel to it, the result field and the buttons' handlers. The terminal and
// script front ends (velmarck.cpp) drive it the way the window's controls would.

#include <functional>
#include <string>
#include <vector>

#include "common/crypto/KWKeys.h"
#include "platform/ComBase.h"
#include "platform/Guid.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

namespace velmarck {

// The camera identifiers of the check list's lines, in line order.
class TKWGUIDList {
public:
    void Clear() { FItems.clear(); }
    void Add(const kw::TGUID& AValue) { FItems.push_back(AValue); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const kw::TGUID& Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)); }

private:
    std::vector<kw::TGUID> FItems;
};

struct TCheckListLine {
    std::string Text;
    bool Checked = false;
};

using TConnectorFactory = std::function<kw::ComPtr<BralvinoVideoSDK::ISiteConnector>()>;

class TMainForm {
public:
    static constexpr const char* cCaption = "Bralvino web authentication encrypter";

    // AConnector makes the kit's SiteConnector for each Get Cameras; AKey seals and test-reads.
    TMainForm(TConnectorFactory AConnector, kw::TKWCrypKey AKey);
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // The fields. Setting the address or the port runs ServerAddessEditChange, as typing does.
    void SetServerAddress(const std::string& AText);
    void SetServerPort(int AValue);
    std::string ServerAddessEdit;
    int ServerPortUpDown = 0;
    std::string LoginNameEdit;
    std::string PasswordEdit;

    std::vector<TCheckListLine> CamerasCheckListBox;
    const TKWGUIDList& CameraIDs() const { return FGUIDList; }

    // The result field's lines (shown joined by CR LF) and its whole text.
    std::vector<std::string> ResultMemo;
    std::string ResultText() const;
    void SetResultText(const std::string& AText);

    bool FormatResultEnabled = false;
    bool HourglassCursor = false;
    bool Closed = false;

    // The pause before Get Cameras disconnects (one second); tests may shorten it.
    std::function<void(int AMilliseconds)> Wait;

    void FormCreate();
    void FormDestroy();
    // Raises the kit's failure (after writing it to the debugger channel); the list stays empty.
    void GetCamerasButtonClick();
    void EncryptButtonClick();
    void FormatResultButtonClick();
    // Raises "Error loading encrypted file." for a result field that does not open.
    void DecryptButtonClick();
    void CloseButtonClick();
    void SelectAll1Click();
    void DeselectAll1Click();
    void ServerAddessEditChange();

private:
    TConnectorFactory FConnector;
    kw::TKWCrypKey FKey;
    TKWGUIDList FGUIDList;
};

}  // namespace velmarck
