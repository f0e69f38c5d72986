// A host of every shipped library at once, as an integrator combines them: the object model, the
// visual library, the web monitoring control, the full support library's C interface, the 1.x and
// 2.x libraries (linked, in the order its build gives), and the GStreamer plug-in (loaded by
// GStreamer). Each library carries units another carries too; none may take another's calls.
// Against the simulated site (KW_SITE_PORT) it
//   - takes a decoded frame (a bitmap of the frame's size) of every camera of the site;
//   - runs an alarm manager through kwlib.h;
//   - draws the Lobby's tripwire analytics through the visual library's monitor;
//   - makes the web monitoring control by its class from its library;
//   - calls the 1.x and 2.x libraries' heaps;
//   - runs a pipeline of the plug-in's element for one frame of the Gate camera.
// Usage: all_libraries_host PLUGIN_FILE. Exit 0 when every step behaves.
#include <bralvino/BralvinoVideoSDKBitmap.h>
#include <bralvino/BralvinoWebMonitor_TLB.h>
#include <bralvino/ComServerLibrary.h>
#include <bralvino/KWLib2x.h>
#include <bralvino/kwlib.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HostSite.h"
#include "HostVisual.h"

// The 1.x library's heap, as its export table names it (the library installs no header of it).
void* Malloc_Host(int ASize);
void Free_Host(void* APointer);

// What Mesa's, fontconfig's and GStreamer's starts keep for the process is theirs (the address
// checker's leak report, when the host is built with it).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\nleak:libgstreamer\nleak:libglib\nleak:libgobject\n";
}

using namespace host;

namespace {

int Fail(const std::string& AWhat) { return host::Fail("all_libraries_host", AWhat); }

// Saves the first image frame of each subscription as a bitmap, on the SDK's reader threads.
class TFirstBitmaps final : public kw::TComObject, public IVideoSourceMonitoringCallback {
    KW_COM_INTERFACES(kw::TComObject, IVideoSourceMonitoringCallback)
public:
    struct TSaved {
        ULONG Bitmap = 0;
        LONG Width = 0, Height = 0;
        bool Failed = false;
    };
    explicit TFirstBitmaps(std::string AName) : Name(std::move(AName)) {}
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != LONG(VideoFrameType::vftImage)) return S_OK;
        std::lock_guard lock(FLock);
        if (FDone) return S_OK;
        AFrame->get_Width(&FSaved.Width);
        AFrame->get_Height(&FSaved.Height);
        FSaved.Failed = AFrame->SaveToBitmap(&FSaved.Bitmap) != S_OK || FSaved.Bitmap == 0;
        FDone = true;
        FChanged.notify_all();
        return S_OK;
    }
    bool Wait(std::chrono::steady_clock::time_point AUntil, TSaved& ASaved) {
        std::unique_lock lock(FLock);
        FChanged.wait_until(lock, AUntil, [&] { return FDone; });
        ASaved = FSaved;
        return FDone;
    }
    const std::string Name;

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
    TSaved FSaved;
};

// A decoded frame of every camera of the site, read back from its bitmap. The cameras' names in
// ANames.
bool FrameOfEveryCamera(ISiteConnection2& AConnection, std::string& AError, std::vector<std::string>& ANames) {
    ComPtr<IVideoSourceManager> manager;
    ComPtr<IVideoSources> sources;
    LONG count = 0;
    if (AConnection.get_VideoSourceManager(manager.ReleaseAndGetAddressOf()) != S_OK || !manager ||
        manager->get_VideoSources(sources.ReleaseAndGetAddressOf()) != S_OK || !sources || sources->get_Count(&count) != S_OK ||
        count == 0)
        return AError = "the site shows no cameras", false;
    std::vector<std::pair<ComPtr<IVideoSource>, LONG>> subscriptions;
    std::vector<ComPtr<TFirstBitmaps>> feeds;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IVideoSource> source;
        BSTR name = nullptr;
        if (sources->get_VideoSource(i, source.ReleaseAndGetAddressOf()) != S_OK || !source || source->get_DisplayName(&name) != S_OK)
            return AError = "camera " + std::to_string(i) + " cannot be read", false;
        feeds.push_back(kw::ComNew<TFirstBitmaps>(kw::TBStr::Attach(name).Utf8()));
        LONG id = -1;
        if (source->StartVideoMonitoring(feeds.back().Get(), &id) != S_OK || id == -1)
            return AError = "the live video of " + feeds.back()->Name + " did not start", false;
        subscriptions.emplace_back(source, id);
    }
    // The site makes its media on the first request, which can take a while on a loaded machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool ok = true;
    for (size_t i = 0; i < feeds.size(); ++i) {
        TFirstBitmaps::TSaved saved;
        int32_t width = 0, height = 0;
        if (!feeds[i]->Wait(until, saved)) {
            AError = "no frame of " + feeds[i]->Name, ok = false;
        } else if (saved.Failed) {
            AError = "the frame of " + feeds[i]->Name + " gives no bitmap", ok = false;
        } else if (BralvinoGetBitmapSize(saved.Bitmap, &width, &height) != 1 || width != saved.Width || height != saved.Height ||
                   !BralvinoBitmapScanLine(saved.Bitmap, height - 1)) {
            AError = "the bitmap of " + feeds[i]->Name + " is not the frame's " + std::to_string(saved.Width) + "x" +
                     std::to_string(saved.Height), ok = false;
        }
        if (saved.Bitmap) BralvinoDeleteBitmap(saved.Bitmap);
        ANames.push_back(feeds[i]->Name);
    }
    for (auto& [source, id] : subscriptions) source->StopVideoMonitoring(id);
    return ok;
}

// One alarm manager made, asked and freed through the full library's C interface.
bool AlarmManagerStep(std::string& AError) {
    KWLibAlarmMgr* manager = kwlib_alarmmgr_create();
    if (!manager) return AError = "kwlib_alarmmgr_create gave nothing", false;
    const uint8_t none[16] = {};
    // No detector is configured: none to configure again, none with a latency.
    const int reset = kwlib_alarmmgr_reset(manager, none);
    const int64_t latency = kwlib_alarmmgr_getMaxVirtualAlarmLatency(manager, none);
    kwlib_alarmmgr_destroy(manager);
    if (reset == 1 || latency != -1)
        return AError = "an alarm manager without detectors reset one or has a latency of " + std::to_string(latency), false;
    return true;
}

// The control of the web monitor's class, from its library by name.
bool MakeWebMonitor(std::string& AError) {
    ComPtr<kw::IClassFactory> factory;
    if (kw::CoGetClassObjectFromLibrary("libBralvinoWebMonitor.so.0", kw::web::CLSID_BralvinoWebMonitorClass, kw::IClassFactory::IID,
                                        reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) != S_OK ||
        !factory)
        return AError = "no class factory of the web monitoring control", false;
    ComPtr<kw::web::IBralvinoWebMonitor> control;
    if (factory->CreateInstance(nullptr, kw::web::IBralvinoWebMonitor::IID, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())) !=
            S_OK ||
        !control)
        return AError = "the web monitoring control cannot be made", false;
    ComPtr<kw::visual::IBralvinoVideoMonitorHost> host;
    if (control->QueryInterface(kw::visual::IBralvinoVideoMonitorHost::IID, reinterpret_cast<void**>(host.ReleaseAndGetAddressOf())) != S_OK ||
        !host)
        return AError = "the web monitoring control has no host interface", false;
    host->Close();
    kw::ProcessMessages();
    return true;
}

// The 1.x and 2.x libraries' heaps: a block written and freed in each.
bool LegacyCalls(std::string& AError) {
    auto* old = static_cast<char*>(Malloc_Host(64));
    auto* two = static_cast<char*>(ynq::D_Malloc(64));
    if (!old || !two) return AError = "a legacy library's heap gave no block", false;
    std::memset(old, 1, 64);
    std::memset(two, 2, 64);
    Free_Host(old);
    ynq::D_Free(two);
    return true;
}

// One frame of the Gate camera through a pipeline of the plug-in's element.
bool PluginFrame(const char* APlugin, std::string& AError) {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(APlugin, &error);
    if (!plugin) {
        AError = std::string("GStreamer does not load the plug-in: ") + (error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    gst_object_unref(plugin);
    const std::string description = "bralvinosrc host=127.0.0.1 port=" + std::string(std::getenv("KW_SITE_PORT")) +
                                    " user=demo camera=Gate timeout=100000 num-buffers=1 ! fakesink";
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        AError = std::string("no pipeline: ") + (error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (!ok) {
        AError = "the pipeline ended without its frame";
        if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* e = nullptr;
            gst_message_parse_error(message, &e, nullptr);
            AError += std::string(": ") + (e ? e->message : "?");
            if (e) g_error_free(e);
        }
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

int Run(const char* APlugin) {
    std::string error;
    const ComPtr<ISiteConnection2> connection = ConnectToTheSite(error);
    if (!connection) return Fail(error);
    std::vector<std::string> cameras;
    if (!FrameOfEveryCamera(*connection.Get(), error, cameras)) return Fail(error);
    long differing = 0;
    LONG width = 0, height = 0;
    if (!DrawLobbyAnalytics(*connection.Get(), error, differing, width, height)) return Fail(error);
    connection->Disconnect();
    if (!AlarmManagerStep(error) || !MakeWebMonitor(error) || !LegacyCalls(error) || !PluginFrame(APlugin, error)) return Fail(error);
    std::string names;
    for (const std::string& c : cameras) names += (names.empty() ? "" : ", ") + c;
    std::printf("all_libraries_host: a decoded frame of %s; the Lobby's analytics drawn (%ld pixels); an alarm manager, the web "
                "monitoring control, the 1.x and 2.x heaps and the plug-in's frame\n",
                names.c_str(), differing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: all_libraries_host PLUGIN_FILE");
    return Run(argv[1]);
}
