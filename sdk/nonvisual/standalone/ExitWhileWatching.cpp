// An application that ends with exit(0) while it is connected and watching live video, without
// Disconnect: the program the exit test runs many times. It decodes every picture it gets, as a
// viewer does. Arguments: PORT USER PASSWORD [release]; with "release" it stops watching,
// disconnects and releases every object first, as a tidy application does. Exit code 0 when it
// reached exit(0); 2 when it could not connect or decoded no picture.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

using namespace BralvinoVideoSDK;

namespace {

class TCounter final : public IVideoSourceMonitoringCallback2 {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IUnknown::IID || riid == IVideoSourceMonitoringCallback2::IID) {
            *ppv = static_cast<IVideoSourceMonitoringCallback2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FReferences; }
    ULONG Release() override { return --FReferences; }  // lives in main's frame until exit
    // Each picture decoded, as a viewer does: exit then also meets the decoders at work.
    HRESULT OnVideoReceived(IVideoFrame* AFrame, LONG) override {
        IImage* image = nullptr;
        if (AFrame && Succeeded(AFrame->GetImage(static_cast<LONG>(PixelFormat::pfRGB32), &image)) && image) {
            image->Release();
            ++Decoded;
        }
        ++Frames;
        return S_OK;
    }
    std::atomic<int> Frames{0}, Decoded{0};

private:
    std::atomic<ULONG> FReferences{1};
};

int Fail(const char* AWhat) {
    std::fprintf(stderr, "exit-while-watching: %s failed\n", AWhat);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "release") == 0)) return Fail("arguments");
    ComPtr<ISiteConnector> connector;
    if (Failed(CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                                reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf()))))
        return Fail("CoCreateInstance");
    ComPtr<ISiteConnection2> connection;
    const TBStr host("127.0.0.1"), login(argv[2]), password(argv[3]);
    if (Failed(connector->Connect(host.Get(), std::atoi(argv[1]), login.Get(), password.Get(),
                                  connection.ReleaseAndGetAddressOf())))
        return Fail("Connect");
    ComPtr<IVideoSourceManager> manager;
    ComPtr<IVideoSources> sources;
    LONG count = 0;
    if (Failed(connection->get_VideoSourceManager(manager.ReleaseAndGetAddressOf())) ||
        Failed(manager->get_VideoSources(sources.ReleaseAndGetAddressOf())) || Failed(sources->get_Count(&count)))
        return Fail("VideoSources");
    static TCounter counter;
    // Every camera, as a viewer watches them.
    std::vector<std::pair<ComPtr<IVideoSource>, LONG>> watched;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IVideoSource> source;
        LONG key = 0;
        if (Failed(sources->get_VideoSource(i, source.ReleaseAndGetAddressOf())) ||
            Failed(source->StartVideoMonitoring2(&counter, i, &key)))
            return Fail("StartVideoMonitoring2");
        watched.emplace_back(source, key);
    }
    for (int i = 0; i < 600 && counter.Decoded < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (counter.Decoded < 3) return Fail("waiting for decoded frames");
    if (argc == 5) {
        for (auto& [source, key] : watched) source->StopVideoMonitoring(key);
        watched.clear();
        sources = nullptr;
        manager = nullptr;
        if (Failed(connection->Disconnect())) return Fail("Disconnect");
        connection = nullptr;
        connector = nullptr;
    }
    std::printf("exit-while-watching: %d frames, %d decoded, exiting\n", counter.Frames.load(), counter.Decoded.load());
    std::fflush(stdout);
    std::exit(0);
}
