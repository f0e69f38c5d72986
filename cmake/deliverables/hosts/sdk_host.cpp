// A C++ host of the installed object model: it connects a SiteConnector to the simulated site
// (port in KW_SITE_PORT, the demo user), watches the "Lobby" camera live, saves two of its frames as
// bitmaps and reads their pixels through the library's bitmap functions: each has the frame's
// size, and the frame counter the site burns into every picture differs between the two. Both are
// freed, and a freed bitmap is gone. Exit 0 when every step behaves.
#include <bralvino/BralvinoVideoSDKBitmap.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "HostSite.h"

using namespace host;

namespace {

int Fail(const std::string& AWhat) { return host::Fail("sdk_host", AWhat); }

struct TSaved {
    ULONG Bitmap = 0;
    LONG Width = 0, Height = 0;
};

// Saves the first two image frames as bitmaps, on the SDK's reader thread.
class TSaver final : public IVideoSourceMonitoringCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IUnknown::IID || riid == IVideoSourceMonitoringCallback::IID) {
            *ppv = static_cast<IVideoSourceMonitoringCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FReferences; }
    ULONG Release() override { return --FReferences; }  // lives on the host's stack

    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != LONG(VideoFrameType::vftImage)) return S_OK;
        std::lock_guard lock(FLock);
        if (Saved.size() >= 2) return S_OK;
        TSaved s;
        AFrame->get_Width(&s.Width);
        AFrame->get_Height(&s.Height);
        if (AFrame->SaveToBitmap(&s.Bitmap) != S_OK || s.Bitmap == 0) {
            Failed = true;
        } else {
            Saved.push_back(s);
        }
        FChanged.notify_all();
        return S_OK;
    }
    bool WaitForTwo(std::chrono::seconds ATimeout) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, ATimeout, [&] { return Failed || Saved.size() >= 2; }) && !Failed;
    }

    std::vector<TSaved> Saved;
    bool Failed = false;

private:
    std::atomic<ULONG> FReferences{1};
    std::mutex FLock;
    std::condition_variable FChanged;
};

// The site's burnt-in frame counter: 16 bits as bright or dark blocks along the top, read from
// the bitmap's green bytes.
int BurntInCounter(ULONG ABitmap, int32_t AWidth, int32_t AHeight) {
    const int32_t block = std::max(2, std::min(AHeight / 30, AWidth / 26)) & ~1;
    int value = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int32_t x = block * (1 + bit) + block / 2, y = block + block / 2;
        const uint8_t* row = BralvinoBitmapScanLine(ABitmap, y);
        if (!row) return -1;
        value = value << 1 | (row[size_t(x) * 4 + 1] > 128 ? 1 : 0);
    }
    return value;
}

int Run() {
    std::string error;
    const ComPtr<ISiteConnection2> connection = ConnectToTheSite(error);
    if (!connection) return Fail(error);
    GUID id{};
    const ComPtr<IVideoSource> source = CameraNamed(*connection.Get(), "Lobby", id);
    if (!source) return Fail("the site shows no camera \"Lobby\"");
    TSaver saver;
    LONG subscription = -1;
    if (source->StartVideoMonitoring(&saver, &subscription) != S_OK || subscription == -1) return Fail("the camera's live video did not start");
    // The site makes its media on the first request, which can take a while on a loaded machine.
    const bool two = saver.WaitForTwo(std::chrono::seconds(120));
    source->StopVideoMonitoring(subscription);
    if (!two) return Fail(saver.Failed ? "SaveToBitmap failed" : "no two frames arrived");

    std::vector<int> counters;
    for (const TSaved& s : saver.Saved) {
        int32_t width = 0, height = 0;
        if (BralvinoGetBitmapSize(s.Bitmap, &width, &height) != 1) return Fail("the bitmap has no size");
        if (width != s.Width || height != s.Height)
            return Fail("the bitmap is " + std::to_string(width) + "x" + std::to_string(height) + ", the frame " +
                        std::to_string(s.Width) + "x" + std::to_string(s.Height));
        if (BralvinoBitmapScanLine(s.Bitmap, height) != nullptr) return Fail("a row below the bitmap was given");
        counters.push_back(BurntInCounter(s.Bitmap, width, height));
    }
    if (counters[0] < 0 || counters[0] == counters[1])
        return Fail("the two bitmaps show the same frame counter " + std::to_string(counters[0]));
    for (const TSaved& s : saver.Saved) {
        if (BralvinoDeleteBitmap(s.Bitmap) != 1) return Fail("the bitmap could not be freed");
        if (BralvinoDeleteBitmap(s.Bitmap) != 0 || BralvinoBitmapScanLine(s.Bitmap, 0) != nullptr)
            return Fail("a freed bitmap is still there");
    }
    connection->Disconnect();
    std::printf("sdk_host: two %dx%d bitmaps with frame counters %d and %d, read and freed\n", int(saver.Saved[0].Width),
                int(saver.Saved[0].Height), counters[0], counters[1]);
    return 0;
}

}  // namespace

int main() { return Run(); }
