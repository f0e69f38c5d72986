/*
 * Turns a site's camera into a DirectShow-style source of fixed-size YUY2 samples. Settings come
 * from SetProperties, a saved stream or an ini section; Pause uses them to connect, find the
 * camera and subscribe, unless the constructor was given a video source. Frames enter through
 * OnVideoReceived, wait in a bounded queue, and leave through TakeImage and FillSample. Stop ends
 * the subscription and a connection of the filter's own. FLock guards settings and state; the
 * queue, the refusal text, the asker thread and the loss record have separate locks, so a delivery
 * does not wait for a Pause.
 */
#include "sdk/nonvisual/SDKSourceFilter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "common/KWData.h"
#include "clientcommon/site/KWServerConnection.h"
#include "clientcommon/transport/KWCommunication.h"
#include "common/KWDebugOutput.h"
#include "common/KWProcess.h"
#include "platform/WinClock.h"
#include "sdk/nonvisual/SDKProtectedText.h"
#include "sdk/nonvisual/SDKServer.h"
#include "sdk/nonvisual/SDKSiteConnection.h"

namespace kw::sdk {

using namespace kw::dshow;

namespace {

// The sign decides, not equality with S_OK: S_FALSE, which is 1, counts as success, while failure
// codes have the top bit set and are negative.
constexpr bool Succeeded(HRESULT AResult) { return AResult >= 0; }
constexpr bool Failed(HRESULT AResult) { return AResult < 0; }

// Takes the thread's error description; empty when there is none.
std::string ErrorDescriptionOfThread() {
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands the error object over and clears it for the thread, so a second call
    // finds nothing. The reference received is released below.
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    TBStr description;
    info->GetDescription(description.ReleaseAndGetAddressOf());
    info->Release();
    return description.Utf8();
}

}  // namespace

// Turns a failed COM result into an exception that carries the description the failing call left
// on this thread, or AWhat when it left none. It has to run right after the call, before another
// one replaces that description. On success the description is not touched.
void CheckResult(HRESULT AResult, const char* AWhat) {
    if (Succeeded(AResult)) return;
    std::string text = ErrorDescriptionOfThread();
    if (text.empty()) text = AWhat;
    throw EOleSysError(text, AResult);
}

namespace {

std::string ToUtf8(BSTR AText) { return BStrToUtf8(AText); }

// The bytes per row of a YUY2 picture of the width, as its bitmap header counts them.
size_t RowBytes(LONG AWidth) { return size_t(((int64_t(AWidth) * 16 + 31) & ~int64_t(31)) / 8); }

// Gives null unless the format block is declared as video info and is large enough for the header,
// so callers must check. The pointer leads into AType.Format and is valid only while that buffer
// stays unchanged.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& AType) {
    if (AType.formattype != FORMAT_VideoInfo || AType.Format.size() < sizeof(VIDEOINFOHEADER)) return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(AType.Format.data());
}

// Black in packed Y0 U Y1 V.
void FillBlack(uint8_t* ABuffer, size_t ASize) {
    // Luma 16 and chroma 128 are black in video range. Zero bytes would show as green, as chroma 0
    // is far from neutral.
    static constexpr uint8_t black[4] = {0x10, 0x80, 0x10, 0x80};
    for (size_t i = 0; i < ASize; ++i) ABuffer[i] = black[i % 4];
}

// The keys of the persisted properties and of a settings section.
constexpr const char* cHostName = "HostName";
constexpr const char* cTCPPort = "TCPPort";
constexpr const char* cUserName = "UserName";
constexpr const char* cPlainPassword = "Password";
constexpr const char* cProtectedPassword = "ProtectedPassword";
constexpr const char* cVideoSourceID = "VideoSourceID";
constexpr const char* cDisplayName = "VideoSourceDisplayName";
constexpr const char* cWidth = "VideoSourceResolution.Width";
constexpr const char* cHeight = "VideoSourceResolution.Height";

// Names only the place where the password was found. The password itself must not get into the
// debug output.
void WarnPlainPassword(const std::string& AWhere) {
    DebugPrint("Video source filter: a password in clear text in " + AWhere +
               " is not used; set the password on the property page");
}

std::string Trim(const std::string& AText) {
    // The search from the end cannot fail here, because the first search has already found a
    // character to keep.
    const auto first = AText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return AText.substr(first, AText.find_last_not_of(" \t\r\n") - first + 1);
}

// The sections of a settings file in file order, each with its keys; nothing when it cannot be read.
using TIniSection = std::pair<std::string, std::map<std::string, std::string>>;
std::vector<TIniSection> ReadIniFile(const std::string& AFileName) {
    std::vector<TIniSection> sections;
    // A file that cannot be opened and one without sections look the same to callers, which then
    // fall back to their defaults.
    std::ifstream file(AFileName);
    if (!file) return sections;
    for (std::string line; std::getline(file, line);) {
        line = Trim(line);
        // Only a semicolon at the start of a line marks a comment; after a value it belongs to the
        // value.
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            // For "[abc]" the bracket closes at 4, so 3 characters are taken from position 1.
            // Without a closing bracket the rest of the line is the name. A repeated name starts
            // another entry, and callers decide how to merge the two.
            sections.emplace_back(Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                                  std::map<std::string, std::string>{});
            continue;
        }
        const auto eq = line.find('=');
        // Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c". A key before
        // the first section has no owner and is dropped; a repeated key in one section keeps its
        // last value.
        if (!sections.empty() && eq != std::string::npos)
            sections.back().second[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
    }
    return sections;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The protected password of a settings file, in hexadecimal.
std::vector<uint8_t> FromHex(const std::string& AText) {
    std::vector<uint8_t> out;
    // Bad input gives an empty result and never a partial one: an odd length here, or a character
    // that is no hexadecimal digit below. "0aFF" gives the bytes 10 and 255, "0g" gives nothing.
    if (AText.size() % 2 != 0) return {};
    for (size_t i = 0; i < AText.size(); i += 2) {
        int hi = HexDigitValue(AText[i]), lo = HexDigitValue(AText[i + 1]);
        if (hi < 0 || lo < 0) return {};
        // The shift binds tighter than the or: for "9c" it makes 9 * 16 + 12 = 156.
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- construction

TVideoSourceFilter::TVideoSourceFilter() { Init(); }

TVideoSourceFilter::TVideoSourceFilter(const GUID& AClassID, const std::string& ASettingsFile) : FClassID(AClassID) {
    // Comes before the name, which is made from the display name that the section may set. When
    // the file has no section for the class, the members keep their initial values.
    LoadSettingsFile(ASettingsFile);
    if (FClassID != CLSID_VideoSourceFilter) FName = "Bralvino - " + FVideoSourceDisplayName;
    Init();
}

// Wraps a video source that the application already has. FSiteConnector then stays null, and by
// that DropOwnConnection knows that there is no connection to take down and that the source must
// be kept.
TVideoSourceFilter::TVideoSourceFilter(IVideoSource* AVideoSource) : FVideoSource(AVideoSource) {
    if (FVideoSource) {
        Resolution resolution{};
        // Each property is taken only when its getter succeeds; otherwise the member keeps its
        // initial value and the filter can still be made.
        if (Succeeded(FVideoSource->get_Resolution(&resolution))) FVideoSourceResolution = resolution;
        TBStr name;
        if (Succeeded(FVideoSource->get_DisplayName(name.ReleaseAndGetAddressOf()))) FName = name.Utf8();
        GUID id{};
        if (Succeeded(FVideoSource->get_VideoSourceID(&id))) FVideoSourceID = id;
        FVideoSourceDisplayName = FName;
    }
    Init();
}

TVideoSourceFilter::~TVideoSourceFilter() {
    std::lock_guard lock(FLock);
    // The subscription was started with this object as its receiver, so it must end before the
    // members go. It also has to precede DropOwnConnection, which may clear FVideoSource.
    if (FVideoSource && FMonitoringID != 0) FVideoSource->StopVideoMonitoring(FMonitoringID);
    DropOwnConnection();
}

// Run last by each constructor, because the media type is derived from the resolution, which the
// constructor may just have set.
void TVideoSourceFilter::Init() { FMediaType = BuildMediaType(); }

// ---------------------------------------------------------------- properties

HRESULT TVideoSourceFilter::SetProperties(BSTR AHostName, LONG ATCPPort, BSTR AUserName, BSTR APassword,
                                          const GUID* AVideoSourceID, BSTR AVideoSourceDisplayName,
                                          const Resolution* AResolution) {
    if (!AVideoSourceID || !AResolution) return E_POINTER;
    // The new values do not touch a connection that is already up. Pause reads them only when it
    // has no video source, so a change of host or camera takes effect at the first Pause after a
    // Stop.
    std::lock_guard lock(FLock);
    FHostName = ToUtf8(AHostName);
    FTCPPort = ATCPPort;
    FUserName = ToUtf8(AUserName);
    FPassword = ToUtf8(APassword);
    FVideoSourceID = *AVideoSourceID;
    FVideoSourceDisplayName = ToUtf8(AVideoSourceDisplayName);
    FVideoSourceResolution = *AResolution;
    // FMediaType has to follow the resolution. Otherwise DecideBufferSize would ask for buffers of
    // the old size while FillSample works with the new one.
    FMediaType = BuildMediaType();
    FDirty = true;
    return S_OK;
}

HRESULT TVideoSourceFilter::GetProperties(BSTR* AHostName, LONG* ATCPPort, BSTR* AUserName, BSTR* APassword,
                                          GUID* AVideoSourceID, BSTR* AVideoSourceDisplayName,
                                          Resolution* AResolution) {
    // All pointers are checked before the first string is allocated, so a refused call leaves
    // nothing for the caller to free. On success the caller owns the strings.
    if (!AHostName || !ATCPPort || !AUserName || !APassword || !AVideoSourceID || !AVideoSourceDisplayName ||
        !AResolution)
        return E_POINTER;
    std::lock_guard lock(FLock);
    *AHostName = TBStr(FHostName).Detach();
    *ATCPPort = FTCPPort;
    *AUserName = TBStr(FUserName).Detach();
    *APassword = TBStr(FPassword).Detach();
    *AVideoSourceID = FVideoSourceID;
    *AVideoSourceDisplayName = TBStr(FVideoSourceDisplayName).Detach();
    *AResolution = FVideoSourceResolution;
    return S_OK;
}

// Gathers all sections named after this filter's class into one map, in which a key of a later
// section replaces the same key of an earlier one. Only then are the members set, under the lock
// and only for keys that are present.
void TVideoSourceFilter::LoadSettingsFile(const std::string& AFileName) {
    std::map<std::string, std::string> values;
    bool found = false;
    for (auto& [name, keys] : ReadIniFile(AFileName)) {
        if (!SameText(name, FClassID.ToString())) continue;
        found = true;
        for (auto& [key, value] : keys) values[key] = value;
    }
    if (!found) return;
    auto text = [&](const char* AKey, std::string& AValue) {
        if (auto it = values.find(AKey); it != values.end()) AValue = it->second;
    };
    // Text that is not a number leaves the current value as it is.
    auto integer = [&](const char* AKey, LONG& AValue) {
        if (auto it = values.find(AKey); it != values.end()) AValue = StrToIntDef(it->second, AValue);
    };
    std::lock_guard lock(FLock);
    text(cHostName, FHostName);
    integer(cTCPPort, FTCPPort);
    text(cUserName, FUserName);
    // A clear-text password is reported and otherwise ignored; only the protected form is read.
    if (values.count(cPlainPassword)) WarnPlainPassword(AFileName);
    if (auto it = values.find(cProtectedPassword); it != values.end()) {
        // UnprotectText may throw. The assignment then does not happen, the password stays as it
        // was, and the other settings are still read.
        try {
            FPassword = UnprotectText(FromHex(it->second));
        } catch (const std::exception& e) {
            DebugPrintProcLnException(e);
        }
    }
    if (auto it = values.find(cVideoSourceID); it != values.end()) {
        TGUID id;
        // Parsed into a local value first, so malformed text does not overwrite the ID.
        if (TGUID::TryParse(it->second, id)) FVideoSourceID = id;
    }
    text(cDisplayName, FVideoSourceDisplayName);
    integer(cWidth, FVideoSourceResolution.Width);
    integer(cHeight, FVideoSourceResolution.Height);
    FMediaType = BuildMediaType();
}

// ---------------------------------------------------------------- persistence

HRESULT TVideoSourceFilter::IsDirty() {
    std::lock_guard lock(FLock);
    return FDirty ? S_OK : S_FALSE;
}

HRESULT TVideoSourceFilter::Load(TStream* AStream) {
    if (!AStream) return E_POINTER;
    IKWDataPtr tree;
    // The stream is read completely before the first member changes, and outside the lock. An
    // unreadable stream therefore leaves the filter's settings as they were.
    try {
        tree = CreateKWDataFromStream(*AStream);
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
        return E_FAIL;
    }
    if (!tree) return E_FAIL;
    std::lock_guard lock(FLock);
    // The current value serves as the default of each read, so a key the stream lacks keeps its
    // setting. The password is the exception.
    FHostName = tree->ReadText(cHostName, FHostName);
    FTCPPort = tree->ReadInteger(cTCPPort, FTCPPort);
    FUserName = tree->ReadText(cUserName, FUserName);
    if (tree->Exists(cPlainPassword)) WarnPlainPassword("the saved filter properties");
    // The saved settings' password or none: never the one of the settings loaded before.
    FPassword.clear();
    if (tree->Exists(cProtectedPassword)) {
        try {
            FPassword = UnprotectText(tree->ReadRawData(cProtectedPassword));
        } catch (const std::exception& e) {
            DebugPrintProcLnException(e);
        }
    }
    FVideoSourceID = tree->ReadGUID(cVideoSourceID, FVideoSourceID);
    FVideoSourceDisplayName = tree->ReadText(cDisplayName, FVideoSourceDisplayName);
    FVideoSourceResolution.Width = tree->ReadInteger(cWidth, FVideoSourceResolution.Width);
    FVideoSourceResolution.Height = tree->ReadInteger(cHeight, FVideoSourceResolution.Height);
    FMediaType = BuildMediaType();
    // The filter now equals what was saved, so there is nothing to save until the next
    // SetProperties.
    FDirty = false;
    return S_OK;
}

HRESULT TVideoSourceFilter::Save(TStream* AStream, bool AClearDirty) {
    if (!AStream) return E_POINTER;
    try {
        IKWDataPtr tree = CreateKWData();
        std::lock_guard lock(FLock);
        tree->WriteText(cHostName, FHostName);
        tree->WriteInteger(cTCPPort, FTCPPort);
        tree->WriteText(cUserName, FUserName);
        // No key is written for an empty password. Load clears the password before it looks for
        // the key, so an empty one survives the round trip.
        if (!FPassword.empty()) tree->WriteRawData(cProtectedPassword, ProtectText(FPassword));
        tree->WriteGUID(cVideoSourceID, FVideoSourceID);
        tree->WriteText(cDisplayName, FVideoSourceDisplayName);
        tree->WriteInteger(cWidth, FVideoSourceResolution.Width);
        tree->WriteInteger(cHeight, FVideoSourceResolution.Height);
        if (AClearDirty) FDirty = false;
        tree->SaveToStream(*AStream);
        return S_OK;
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
        return E_FAIL;
    }
}

HRESULT TVideoSourceFilter::GetPages(GUID* APage) {
    if (!APage) return E_POINTER;
    *APage = CLSID_VideoSourceFilterPropertyPage;
    return S_OK;
}

// ---------------------------------------------------------------- media type

AM_MEDIA_TYPE TVideoSourceFilter::BuildMediaType() {
    // Derives the one media type on offer from the current resolution. It takes no lock itself:
    // outside construction the callers hold FLock.
    VIDEOINFOHEADER info;
    info.dwBitRate = 400000;
    info.dwBitErrorRate = 0;
    info.AvgTimePerFrame = cFrameTime;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = FVideoSourceResolution.Width;
    info.bmiHeader.biHeight = FVideoSourceResolution.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 16;
    info.bmiHeader.biCompression = MakeFourCC('Y', 'U', 'Y', '2');
    // Computed from the header, so width, height, bit count and compression must be set before
    // this line. The result is also the sample size below.
    info.bmiHeader.biSizeImage = BitmapSize(info.bmiHeader);
    AM_MEDIA_TYPE type;
    type.majortype = MEDIATYPE_Video;
    type.subtype = FourCCSubtype(info.bmiHeader.biCompression);
    type.bFixedSizeSamples = true;
    type.bTemporalCompression = false;
    type.lSampleSize = info.bmiHeader.biSizeImage;
    type.formattype = FORMAT_VideoInfo;
    // The format block holds a plain copy of the header, and its size is what VideoInfoOf tests
    // before reading it back.
    type.Format.resize(sizeof(info));
    std::memcpy(type.Format.data(), &info, sizeof(info));
    return type;
}

HRESULT TVideoSourceFilter::GetMediaType(int32_t APosition, AM_MEDIA_TYPE* AMediaType) {
    // Position 0 is the only entry. 1 and above end the enumeration with a success code, so a
    // caller counting upwards stops there, while a negative position is an error.
    if (APosition < 0) return E_INVALIDARG;
    if (APosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (!AMediaType) return E_POINTER;
    std::lock_guard lock(FLock);
    *AMediaType = BuildMediaType();
    return S_OK;
}

HRESULT TVideoSourceFilter::CheckMediaType(const AM_MEDIA_TYPE* AMediaType) {
    // Accepts only the type that BuildMediaType would offer now, judged by kind, bit count and
    // exact picture size. Frame time and bit rate are not compared, so a caller may differ in
    // those.
    if (!AMediaType) return E_POINTER;
    const VIDEOINFOHEADER* info = VideoInfoOf(*AMediaType);
    std::lock_guard lock(FLock);
    if (AMediaType->majortype != MEDIATYPE_Video || !AMediaType->bFixedSizeSamples ||
        AMediaType->bTemporalCompression || !info || info->bmiHeader.biBitCount != 16 ||
        AMediaType->subtype != MEDIASUBTYPE_YUY2 || info->bmiHeader.biWidth != FVideoSourceResolution.Width ||
        info->bmiHeader.biHeight != FVideoSourceResolution.Height)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT TVideoSourceFilter::SetFormat(const AM_MEDIA_TYPE* AMediaType) {
    std::lock_guard lock(FLock);
    // Null means a return to the default type.
    if (!AMediaType) {
        FMediaType = BuildMediaType();
        return S_OK;
    }
    // CheckMediaType takes FLock again on the same thread, so FLock has to be a recursive mutex. A
    // refused type leaves FMediaType unchanged.
    const HRESULT hr = CheckMediaType(AMediaType);
    if (hr == S_OK) FMediaType = *AMediaType;
    return hr;
}

HRESULT TVideoSourceFilter::GetFormat(AM_MEDIA_TYPE* AMediaType) {
    if (!AMediaType) return E_POINTER;
    std::lock_guard lock(FLock);
    *AMediaType = FMediaType;
    return S_OK;
}

HRESULT TVideoSourceFilter::GetNumberOfCapabilities(int32_t* ACount, int32_t* ASize) {
    if (!ACount || !ASize) return E_POINTER;
    *ACount = 1;
    *ASize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT TVideoSourceFilter::GetStreamCaps(int32_t AIndex, AM_MEDIA_TYPE* AMediaType, VIDEO_STREAM_CONFIG_CAPS* ACaps) {
    // The index is tested before the pointers: a wrong index gives E_FAIL even when the pointers
    // are null.
    if (AIndex != 0) return E_FAIL;
    if (!AMediaType || !ACaps) return E_POINTER;
    // Starts from the type in use, which SetFormat may have replaced, and not from a newly built
    // one.
    GetFormat(AMediaType);
    const VIDEOINFOHEADER* info = VideoInfoOf(*AMediaType);
    const SIZE size{info ? info->bmiHeader.biWidth : 0, info ? info->bmiHeader.biHeight : 0};
    VIDEO_STREAM_CONFIG_CAPS caps;
    caps.guid = MEDIATYPE_Video;
    caps.VideoStandard = 0;
    // Smallest and largest sizes are the same, which tells the caller that the picture can be
    // neither cropped nor scaled.
    caps.InputSize = caps.MinCroppingSize = caps.MaxCroppingSize = caps.MinOutputSize = caps.MaxOutputSize = size;
    caps.CropGranularityX = caps.CropGranularityY = 2;
    caps.CropAlignX = caps.CropAlignY = 2;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.StretchTapsX = caps.StretchTapsY = 0;
    caps.ShrinkTapsX = caps.ShrinkTapsY = 2;
    caps.MinFrameInterval = caps.MaxFrameInterval = cFrameTime;
    caps.MinBitsPerSecond = 288000;
    caps.MaxBitsPerSecond = 26542080;
    *ACaps = caps;
    return S_OK;
}

HRESULT TVideoSourceFilter::GetPinProperty(const GUID& APropSet, DWORD AId, void* AData, DWORD ADataSize,
                                           DWORD* AReturned) {
    if (APropSet != AMPROPSETID_Pin || AId != 0) return E_NOTIMPL;
    DWORD returned = 0;
    // A buffer that is absent or too short is not written to. The call still succeeds, with 0 as
    // the count of bytes returned.
    if (AData && ADataSize >= sizeof(GUID)) {
        std::memcpy(AData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        returned = sizeof(GUID);
    }
    if (AReturned) *AReturned = returned;
    return S_OK;
}

HRESULT TVideoSourceFilter::DecideBufferSize(ALLOCATOR_PROPERTIES& ARequest) {
    std::lock_guard lock(FLock);
    // Sized by the type agreed on through SetFormat. One buffer is enough for this filter, as
    // waiting images stay in its own queue and not in sample buffers.
    const VIDEOINFOHEADER* info = VideoInfoOf(FMediaType);
    if (!info) return E_FAIL;
    ARequest.cBuffers = 1;
    ARequest.cbBuffer = LONG(info->bmiHeader.biSizeImage);
    ARequest.cbAlign = 1;
    return S_OK;
}

// ---------------------------------------------------------------- state

void TVideoSourceFilter::DropOwnConnection() {
    // Without a connector the filter did not connect itself: FVideoSource was given to it and
    // stays, so that a Pause after a Stop can use it again.
    if (!FSiteConnector) return;
    // A disconnect of our own is no loss.
    if (FWatchedConnection) FWatchedConnection->SetOnServerDisconnect(nullptr);
    {
        // Set before the disconnect below. A question that fails because of that disconnect then
        // finds the flag and ends without recording a loss.
        std::lock_guard lock(FAskerLock);
        FAskerStop = true;
    }
    FAskerWake.notify_all();
    FWatchedConnection = nullptr;
    FVideoSource = nullptr;
    // The disconnect ends a question in flight at once.
    if (FSiteConnection) FSiteConnection->Disconnect();
    // Joins only after the disconnect. The other way round, the join could last as long as the 30
    // seconds a question may wait for its answer.
    StopAsking();
    FSiteConnection = nullptr;
    FSiteConnector = nullptr;
}

// Returns only when the thread has ended, or at once when there is none. It may run while FLock is
// held, because the thread's own code takes only FAskerLock and the lock of the loss record.
void TVideoSourceFilter::StopAsking() {
    {
        std::lock_guard lock(FAskerLock);
        FAskerStop = true;
    }
    FAskerWake.notify_all();
    if (FAsker.joinable()) FAsker.join();
}

// Starts the thread that finds out about a dead link by sending a small request whenever no frame
// has come for a second. A link that fails silently may never trigger the disconnect callback,
// while an unanswered request does fail.
void TVideoSourceFilter::AskWhileQuiet(IKWSiteConnectionPtr AConnection) {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier thread is
    // joined first. Only then may the stop flag be cleared, or that thread could miss it.
    StopAsking();
    {
        std::lock_guard lock(FAskerLock);
        FAskerStop = false;
    }
    // Counts the start as a delivery, which gives the camera a full second for its first frame.
    FLastDelivery = GetTickCount64();
    // The host text is built here, while the caller holds FLock, because the thread must not read
    // the settings itself. It does use the filter's own members through this, so it has to be
    // joined before the filter is destroyed.
    FAsker = std::thread([this, connection = std::move(AConnection), loss = FLoss,
                          where = FHostName + ":" + std::to_string(FTCPPort)] {
        SetCurrentThreadName("TVideoSourceFilter.Asker");
        // Frames come many times a second: a second without any is quiet.
        constexpr uint64_t cQuietMs = 1000;
        constexpr int32_t cAnswerSeconds = 30;
        for (;;) {
            {
                std::unique_lock lock(FAskerLock);
                // Serves as the pause between two looks and as the way out: setting the flag wakes
                // the thread at once, where a plain sleep would delay each Stop.
                if (FAskerWake.wait_for(lock, std::chrono::milliseconds(cQuietMs), [&] { return FAskerStop; })) return;
            }
            // With the last frame at 600 ms, the look at 1000 ms finds 400 ms and waits on. The
            // look at 2000 ms finds 1400 ms and asks.
            if (GetTickCount64() - FLastDelivery.load() < cQuietMs) continue;
            {
                // The flag is raised under the same lock as the test of the reason, so LostReason
                // sees either no question or one that it can wait for. The lock is free during the
                // request itself, so the disconnect callback can get in.
                std::lock_guard lock(loss->Lock);
                if (!loss->Reason.empty()) return;
                loss->Asking = true;
            }
            std::string failure;
            try {
                IKWServerConnectionPtr server = connection->GetPrimaryServerConnection();
                auto* link = dynamic_cast<_IKWConnection*>(server ? server->GetConnection().Get() : nullptr);
                // Any answer will do, as only an exception counts as a failure. Without a link
                // nothing is sent and the loop goes on.
                if (link) link->GetObject()->SendRequest("Noop", CreateKWData(), cAnswerSeconds);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Lowered after success and failure alike, or LostReason would wait out its full time.
            // A waiter still cannot go on before the reason is written, since this lock is held
            // until then.
            std::lock_guard lock(loss->Lock);
            loss->Asking = false;
            loss->Asked.notify_all();
            if (failure.empty()) continue;
            {
                // The one place where both locks are held: the loss record's first, then
                // FAskerLock. Code that needs both must keep this order to avoid a deadlock.
                std::lock_guard stop(FAskerLock);
                if (FAskerStop) return;  // our own disconnect
            }
            // Replaces a shorter reason that the callback may have recorded meanwhile, because
            // this text also says how the request failed.
            loss->Reason = "the connection to the site at " + where + " was lost (" + failure + ")";
            return;
        }
    });
}

void TVideoSourceFilter::WatchForLoss() {
    {
        // Forgets the loss of an earlier connection. Otherwise the new asker thread would find a
        // reason at its first question and end.
        std::lock_guard lock(FLoss->Lock);
        FLoss->Reason.clear();
    }
    auto* own = dynamic_cast<TSiteConnection*>(FSiteConnection.Get());
    FWatchedConnection = own ? own->ClientSiteConnection() : nullptr;
    if (!FWatchedConnection) return;
    // The callback holds the loss record and a copy of the host text and not the filter, so it
    // needs neither FLock nor this. It writes only when there is no reason yet, which keeps the
    // asker's fuller text.
    FWatchedConnection->SetOnServerDisconnect(
        [loss = FLoss, where = FHostName + ":" + std::to_string(FTCPPort)](const TGUID&, const TGUID&) {
            std::lock_guard lock(loss->Lock);
            if (loss->Reason.empty()) loss->Reason = "the connection to the site at " + where + " was lost";
        });
    AskWhileQuiet(FWatchedConnection);
}

std::string TVideoSourceFilter::LostReason() {
    // The wait is limited to 2 seconds and applies only when a loss is already known. While the
    // connection is fine this returns an empty text at once, even with a question under way.
    std::unique_lock lock(FLoss->Lock);
    // A question in flight when the links end learns why: its answer names the loss.
    if (!FLoss->Reason.empty() && FLoss->Asking) FLoss->Asked.wait_for(lock, std::chrono::seconds(2), [&] { return !FLoss->Asking; });
    return FLoss->Reason;
}

HRESULT TVideoSourceFilter::Pause() {
    std::lock_guard lock(FLock);
    // Connects only when there is no video source yet. After a Pause that succeeded, or with a
    // source given at construction, this whole block is skipped.
    if (!FVideoSource) {
        try {
            FSiteConnector = ComNew<TSiteConnector>().Get();
            // These strings have to outlive the Connect call, which gets only their raw pointers.
            const TBStr host(FHostName), user(FUserName), password(FPassword);
            CheckResult(FSiteConnector->Connect(host.Get(), FTCPPort, user.Get(), password.Get(),
                                          FSiteConnection.ReleaseAndGetAddressOf()),
                  "Connect");
            ComPtr<IVideoSourceManager> manager;
            CheckResult(FSiteConnection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf()), "VideoSourceManager");
            ComPtr<IVideoSources> sources;
            CheckResult(Assigned(manager.Get(), "The video source manager").get_VideoSources(sources.ReleaseAndGetAddressOf()),
                  "VideoSources");
            // The ID takes precedence: the name is searched only when no ID is set. With neither
            // of them, the lookup by ID runs and its failure is reported.
            if (FVideoSourceID == GUID{} && !FVideoSourceDisplayName.empty()) {
                // Named by its display name only: the first camera of that name.
                LONG count = 0;
                CheckResult(sources->get_Count(&count), "Count");
                for (LONG i = 0; i < count && !FVideoSource; ++i) {
                    ComPtr<IVideoSource> candidate;
                    // A plain BSTR that this loop owns. It is freed in every round, including
                    // those where the name was not fetched, as SysFreeString accepts null.
                    BSTR name = nullptr;
                    if (Succeeded(sources->get_VideoSource(i, candidate.ReleaseAndGetAddressOf())) && candidate &&
                        Succeeded(candidate->get_DisplayName(&name)) && BStrToUtf8(name) == FVideoSourceDisplayName)
                        FVideoSource = candidate;
                    SysFreeString(name);
                }
                if (!FVideoSource) throw EOleSysError("No video source named \"" + FVideoSourceDisplayName + "\"", E_FAIL);
            } else {
                CheckResult(Assigned(sources.Get(), "The video sources").get_VideoSourceByID(&FVideoSourceID,
                                                                               FVideoSource.ReleaseAndGetAddressOf()),
                      "VideoSourceByID");
                if (!FVideoSource) throw EOleSysError("No video source " + FVideoSourceID.ToString(), E_FAIL);
            }
            FLastError.clear();
            // Starts only when the camera has been found, so a Pause that fails earlier never
            // starts the asker thread. It still lies inside the try block, so a failure here also
            // takes the connection down.
            WatchForLoss();
        } catch (const std::exception& e) {
            DebugPrintProcLnException(e);
            // Kept for LastError, as the result code alone would not say why. Dropping the
            // half-made connection clears FVideoSource, so the next Pause tries again from the
            // start.
            FLastError = e.what();
            DropOwnConnection();
            return E_FAIL;
        }
    }
    FState = FILTER_STATE::State_Paused;
    // A Pause from the running state keeps the existing subscription; a second one would deliver
    // each frame twice.
    if (FMonitoringID == 0) {
        LONG id = 0;
        // Without a subscription the graph runs and delivers nothing.
        if (Succeeded(FVideoSource->StartVideoMonitoring(this, &id))) FMonitoringID = id;
    }
    return S_OK;
}

HRESULT TVideoSourceFilter::Run() {
    std::lock_guard lock(FLock);
    // A graph may run a stopped filter directly, so the pause is made up for here. Pause takes
    // FLock a second time on this thread. When it fails, the state stays stopped.
    if (FState == FILTER_STATE::State_Stopped) {
        const HRESULT hr = Pause();
        if (Failed(hr)) return hr;
    }
    FState = FILTER_STATE::State_Running;
    return S_OK;
}

HRESULT TVideoSourceFilter::Stop() {
    std::lock_guard lock(FLock);
    FState = FILTER_STATE::State_Stopped;
    // The next run numbers its samples from 0 again.
    FFrameCounter = 0;
    try {
        // Needs FVideoSource, which DropOwnConnection clears for a connection of the filter's own,
        // so the subscription has to end first.
        if (FMonitoringID != 0 && FVideoSource) FVideoSource->StopVideoMonitoring(FMonitoringID);
        FMonitoringID = 0;
        DropOwnConnection();
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
    }
    {
        // Emptied after the subscription has ended, so that the next run does not begin with
        // pictures of this one.
        std::lock_guard queue(FQueueLock);
        FImages.clear();
    }
    return S_OK;
}

// Reads the atomic without FLock. QueueImage calls this during a delivery and must not block
// behind a Pause or Stop that holds the lock.
FILTER_STATE TVideoSourceFilter::State() { return FState.load(); }

ComPtr<IVideoSource> TVideoSourceFilter::VideoSource() {
    std::lock_guard lock(FLock);
    return FVideoSource;
}

// ---------------------------------------------------------------- images

HRESULT TVideoSourceFilter::OnVideoReceived(IVideoFrame* VideoFrame) {
    return ComCall([&] {
        if (!VideoFrame) return;
        // Any frame proves that the link works, a loss-of-signal frame too. This keeps the asker
        // thread from sending requests while a camera is merely dark.
        FLastDelivery = GetTickCount64();
        // Taken first: a refused stream's loss-of-signal frame comes with the site's reason as
        // the error description.
        const std::string refusal = ErrorDescriptionOfThread();
        LONG type = -1;
        CheckResult(VideoFrame->get_FrameType(&type), "FrameType");
        {
            // The text stays until an image arrives, so a loss of signal without a description
            // does not erase the known reason.
            std::lock_guard lock(FRefusalLock);
            if (type == static_cast<LONG>(VideoFrameType::vftLossOfSignal) && !refusal.empty())
                FRefusal = refusal;
            else if (type == static_cast<LONG>(VideoFrameType::vftImage))
                FRefusal.clear();
        }
        if (type != 0) return;  // loss of signal and the like: nothing to show
        ComPtr<IImage> image;
        // The object model's format number (the pipeline's own for YUYV is the COM one of UYVY).
        CheckResult(VideoFrame->GetImage(static_cast<LONG>(PixelFormat::pfYUYV), image.ReleaseAndGetAddressOf()),
                    "GetImage");
        DATE time = 0;
        // The result is not checked: a frame without a time is still shown, with time 0.
        VideoFrame->get_FrameTime(&time);
        if (ComPtr<IImageEx> ex = image.As<IImageEx>()) QueueImage(ex->GetKWImage(), time);
    });
}

void TVideoSourceFilter::QueueImage(IKWImagePtr AImage, DATE AFrameTime) {
    if (!AImage) return;
    // Read before FQueueLock is taken, so the queue is held only for the change itself.
    const bool running = State() == FILTER_STATE::State_Running;
    {
        std::lock_guard lock(FQueueLock);
        // While paused only the newest image is kept: after A, B and C the queue holds C. While
        // running the images line up to the limit, and then the oldest is dropped, so a slow
        // reader loses old pictures and not new ones.
        if (!running) FImages.clear();
        FImages.push_back({std::move(AImage), AFrameTime});
        while (FImages.size() > cMaxQueuedImages) FImages.pop_front();
    }
    FImageReceived.notify_one();
}

size_t TVideoSourceFilter::QueuedImages() {
    std::lock_guard lock(FQueueLock);
    return FImages.size();
}

IKWImagePtr TVideoSourceFilter::TakeImage(int32_t AMilliseconds, DATE* AFrameTime) {
    std::unique_lock lock(FQueueLock);
    // A negative time counts as 0 and turns the call into a plain look at the queue. The condition
    // is tested under the lock, so an image queued before the wait began is found at once.
    if (!FImageReceived.wait_for(lock, std::chrono::milliseconds(std::max(AMilliseconds, 0)),
                                 [&] { return !FImages.empty(); }))
        return nullptr;
    TQueuedImage queued = std::move(FImages.front());
    FImages.pop_front();
    if (AFrameTime) *AFrameTime = queued.FrameTime;
    // The explicit move is needed, because a member of a local object is not moved by itself on
    // return.
    return std::move(queued.Image);
}

std::string TVideoSourceFilter::RefusedReason() {
    std::lock_guard lock(FRefusalLock);
    return FRefusal;
}

std::string TVideoSourceFilter::LastError() {
    // Pause holds FLock for the whole connect, so a call made during one waits until it has
    // finished.
    std::lock_guard lock(FLock);
    return FLastError;
}

bool TVideoSourceFilter::FillSample(IKWImage& AImage, uint8_t* ABuffer, size_t ASize, REFERENCE_TIME AStreamTime,
                                    TSampleTimes& ATimes) {
    Resolution offered;
    bool running;
    {
        // Takes a copy, so the size cannot change between the test of the buffer and the copying,
        // and FLock is not held while the pixels are copied.
        std::lock_guard lock(FLock);
        offered = FVideoSourceResolution;
        running = FState == FILTER_STATE::State_Running;
    }
    if (offered.Width <= 0 || offered.Height <= 0 || !ABuffer) return false;
    const size_t rowBytes = RowBytes(offered.Width);
    // For 640 by 480 a row has 1280 bytes, so the buffer needs 614400. A smaller one is refused
    // before anything is written.
    if (ASize < rowBytes * size_t(offered.Height)) return false;
    // Painted first, so whatever the image does not cover stays black. An image in another pixel
    // format gives a black sample, and the call still succeeds.
    FillBlack(ABuffer, ASize);
    // Only what both the image and the sample hold is copied: never past either one's end.
    if (AImage.GetPixelFormat() == TKWPixelFormat::pfYUYV) {
        const int32_t rows = std::min<int32_t>(offered.Height, AImage.GetHeightInPixels());
        const int32_t width = std::min<int32_t>(offered.Width, AImage.GetWidthInPixels());
        // Two bytes per pixel, limited by the image's own row length. A 320 by 240 image in a 640
        // by 480 sample fills 640 of the 1280 bytes in the first 240 rows: it is placed in the top
        // left corner and not scaled.
        const size_t copy = std::min<size_t>(size_t(std::max(width, 0)) * 2, size_t(std::max(AImage.GetScanLineSize(), 0)));
        for (int32_t y = 0; y < rows; ++y)
            if (const uint8_t* row = AImage.GetPtrOfPixelRow(y)) std::memcpy(ABuffer + size_t(y) * rowBytes, row, copy);
    }
    std::lock_guard lock(FLock);
    ATimes.Start = running ? AStreamTime : 0;
    // Reference time counts in units of 100 ns, so each sample is marked as lasting a tenth of a
    // second.
    ATimes.Stop = ATimes.Start + 1000000;
    // Increased only here, after every refusal above, so the media times number the delivered
    // samples 0, 1, 2 without gaps.
    ATimes.MediaStart = ATimes.MediaStop = FFrameCounter++;
    return true;
}

// ---------------------------------------------------------------- filter classes

std::string FilterSettingsFileName() {
    const std::string module = ApplicationModuleFileName();
    const size_t slash = module.rfind('/');
    // The slash is kept with the folder: "/opt/app/viewer" gives "/opt/app/Filters.ini". Without a
    // slash the bare name is left, which is looked up in the current directory.
    return (slash == std::string::npos ? std::string() : module.substr(0, slash + 1)) + "Filters.ini";
}

std::vector<GUID> FilterClassIDs(const std::string& ASettingsFile) {
    std::vector<GUID> classes;
    for (const auto& section : ReadIniFile(ASettingsFile)) {
        TGUID id;
        // A GUID in braces has 38 characters: 32 digits, 4 hyphens and 2 braces. Other sections
        // are passed over, and a class listed twice is returned once, in file order.
        if (section.first.size() == 38 && TGUID::TryParse(section.first, id) &&
            std::find(classes.begin(), classes.end(), id) == classes.end())
            classes.push_back(id);
    }
    // The result is never empty: without a usable section the general filter class is still on
    // offer.
    if (classes.empty()) classes.push_back(CLSID_VideoSourceFilter);
    return classes;
}

namespace {

// Counts the locks taken through the filter factories. FilterCanUnloadNow refuses the unload while
// it is above 0.
std::atomic<int32_t> GFilterServerLocks{0};

// The class object of one filter class: every filter it makes reads the class's section.
class TFilterClassFactory final : public IClassFactory {
public:
    // Starts without a reference. Whoever makes a factory must call AddRef before passing it on,
    // as GetFilterClassObject does.
    TFilterClassFactory(const GUID& AClassID, std::string ASettingsFile)
        : FClassID(AClassID), FSettingsFile(std::move(ASettingsFile)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IUnknown::IID && riid != IClassFactory::IID) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return FRefs.fetch_add(1) + 1; }
    ULONG Release() override {
        // fetch_sub gives the value from before the subtraction. Taking 1 off that result, instead
        // of reading the counter again, makes sure that exactly one caller sees 0 and deletes.
        const ULONG left = FRefs.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        try {
            // The local pointer holds the filter during QueryInterface. When the interface is not
            // supported, its release is the last one and the filter goes away again.
            ComPtr<TVideoSourceFilter> filter = ComNew<TVideoSourceFilter>(FClassID, FSettingsFile);
            return filter->QueryInterface(riid, ppvObject);
        } catch (const std::exception& e) {
            DebugPrintProcLnException(e);
            return E_FAIL;
        }
    }
    HRESULT LockServer(BOOL fLock) override {
        // Counted here and in the SDK's own server, so both sources of class objects know of the
        // lock. Each lock must be matched by an unlock.
        if (fLock) GFilterServerLocks.fetch_add(1);
        else GFilterServerLocks.fetch_sub(1);
        TComServer::LockModule(fLock);
        return S_OK;
    }

private:
    std::atomic<ULONG> FRefs{0};
    GUID FClassID;
    std::string FSettingsFile;
};

// Matches the signature of a class-object source, which has no parameter for a settings file, and
// so supplies the one next to the module.
HRESULT ModuleFilterClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return GetFilterClassObject(FilterSettingsFileName(), rclsid, riid, ppv);
}

// Live filters keep the module through the object count of the SDK's own server.
HRESULT FilterCanUnloadNow() { return GFilterServerLocks.load() > 0 ? S_FALSE : S_OK; }

// The module's second class-object source, after the SDK's own classes.
[[maybe_unused]] const bool GFilterClassesRegistered = (SDKComServer(), RegisterClassObjectSource(&ModuleFilterClassObject, &FilterCanUnloadNow), true);

}  // namespace

HRESULT GetFilterClassObject(const std::string& ASettingsFile, REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    try {
        // The file is read again at each request, so a section added while the process runs is
        // found by the next request.
        const std::vector<GUID> classes = FilterClassIDs(ASettingsFile);
        if (std::find(classes.begin(), classes.end(), rclsid) == classes.end()) return CLASS_E_CLASSNOTAVAILABLE;
        auto* factory = new TFilterClassFactory(rclsid, ASettingsFile);
        // Holds the factory during the query. The count goes from 1 to 2 when the interface is
        // given and back to 1, which belongs to the caller. When the query fails, the release
        // brings it to 0 and the factory deletes itself.
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    } catch (const std::exception& e) {
        DebugPrintProcLnException(e);
        return E_FAIL;
    }
}

}  // namespace kw::sdk
