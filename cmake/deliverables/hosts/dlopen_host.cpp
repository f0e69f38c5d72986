// A host that links none of the shipped libraries: it loads those it is given with dlopen, in the
// order given, uses each through the names it exports, and unloads them again in the same order;
// then it does it all once more in the opposite order, the libraries loaded anew. All of it with
// RTLD_LOCAL, or with RTLD_GLOBAL (--global), where each library's names are everyone's.
// Against the simulated site (KW_SITE_PORT): the object model connects and gives a decoded frame
// of the Gate camera (KWMJPEG, which the support library build under it decodes); the full
// support library runs an alarm manager; the 1.x and 2.x libraries' heaps give a block; the
// visual library and the web monitor make their control (the web monitor's loads the object model
// beside it for its site connector) and let it go. After each unloading no file of the libraries'
// folder is mapped any more and the process runs only the threads it started with. While they are
// loaded, every library that carries the platform's message queues has found the same ones.
// Usage: dlopen_host [--global] LIBRARY_FILE... Exit 0 when every step behaves.
#include <bralvino/BralvinoVideoSDK_TLB.h>
#include <bralvino/BralvinoWebMonitor_TLB.h>
#include <bralvino/kwlib.h>
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

using namespace BralvinoVideoSDK;

// What Mesa's and fontconfig's starts keep for the process is theirs (the address checker's leak
// report, when the host is built with it).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libLLVM\nleak:libgallium\n"; }

namespace {

int Fail(const std::string& AWhat) {
    std::fprintf(stderr, "dlopen_host: %s\n", AWhat.c_str());
    return 1;
}

// The process's threads, by their names.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(d);
    }
    return names;
}
size_t Threads() { return ThreadNames().size(); }

// The files of this folder (after their links) mapped into the process.
std::vector<std::string> MappedFrom(const std::string& AFolder) {
    char* real = realpath(AFolder.c_str(), nullptr);
    const std::string folder = std::string(real ? real : AFolder.c_str()) + "/";
    std::free(real);
    std::vector<std::string> files;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t path = line.find(folder);
        if (path != std::string::npos && std::find(files.begin(), files.end(), line.substr(path)) == files.end())
            files.push_back(line.substr(path));
    }
    return files;
}

template <typename F>
F Sym(void* ALibrary, const char* AName) {
    F f = nullptr;
    void* found = dlsym(ALibrary, AName);
    std::memcpy(&f, &found, sizeof found);
    return f;
}

using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);

// Keeps the first image frame's bitmap, on the SDK's reader thread.
class TFirstBitmap final : public IVideoSourceMonitoringCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = riid == IUnknown::IID || riid == IVideoSourceMonitoringCallback::IID ? static_cast<IVideoSourceMonitoringCallback*>(this)
                                                                                       : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // The SDK may let a subscription go after StopVideoMonitoring returned: the last reference frees.
    ULONG AddRef() override { return ++FReferences; }
    ULONG Release() override {
        const ULONG left = --FReferences;
        if (left == 0) delete this;
        return left;
    }
    HRESULT OnVideoReceived(IVideoFrame* AFrame) override {
        LONG type = -1;
        if (!AFrame || AFrame->get_FrameType(&type) != S_OK || type != LONG(VideoFrameType::vftImage)) return S_OK;
        std::lock_guard lock(FLock);
        if (FDone) return S_OK;
        AFrame->get_Width(&Width);
        if (AFrame->SaveToBitmap(&Bitmap) != S_OK) Bitmap = 0;
        FDone = true;
        FChanged.notify_all();
        return S_OK;
    }
    bool Wait(std::chrono::seconds ATimeout) {
        std::unique_lock lock(FLock);
        return FChanged.wait_for(lock, ATimeout, [&] { return FDone; });
    }
    ULONG Bitmap = 0;
    LONG Width = 0;

private:
    std::atomic<ULONG> FReferences{1};
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
};

// The object model: the Gate camera's first frame as a bitmap of its width.
std::string UseTheObjectModel(void* ALibrary) {
    const auto getClassObject = Sym<TGetClassObject>(ALibrary, "DllGetClassObject");
    const auto allocString = Sym<BSTR (*)(const char*, UINT)>(ALibrary, "SysAllocStringByteLen");
    const auto freeString = Sym<void (*)(BSTR)>(ALibrary, "SysFreeString");
    const auto bitmapSize = Sym<int (*)(uint32_t, int32_t*, int32_t*)>(ALibrary, "BralvinoGetBitmapSize");
    const auto deleteBitmap = Sym<int (*)(uint32_t)>(ALibrary, "BralvinoDeleteBitmap");
    if (!getClassObject || !allocString || !freeString || !bitmapSize || !deleteBitmap) return "the object model lacks an export";
    IClassFactory* factory = nullptr;
    if (getClassObject(CLSID_SiteConnector, IClassFactory::IID, reinterpret_cast<void**>(&factory)) != S_OK || !factory)
        return "no SiteConnector factory";
    ISiteConnector* connector = nullptr;
    factory->CreateInstance(nullptr, ISiteConnector::IID, reinterpret_cast<void**>(&connector));
    factory->Release();
    if (!connector) return "no SiteConnector";
    // The strings as UTF-16, the form BSTRs hold.
    auto wide = [&](const char* AText) {
        std::u16string w(AText, AText + std::strlen(AText));
        return allocString(reinterpret_cast<const char*>(w.data()), UINT(w.size() * 2));
    };
    BSTR address = wide("127.0.0.1"), user = wide("demo"), password = wide("demo-password");
    ISiteConnection2* connection = nullptr;
    const HRESULT hr = connector->Connect(address, std::atoi(std::getenv("KW_SITE_PORT")), user, password, &connection);
    freeString(address), freeString(user), freeString(password);
    connector->Release();
    if (hr != S_OK || !connection) return "the connect failed";
    std::string failure = "no camera \"Gate\"";
    IVideoSourceManager* manager = nullptr;
    IVideoSources* sources = nullptr;
    LONG count = 0;
    if (connection->get_VideoSourceManager(&manager) == S_OK && manager && manager->get_VideoSources(&sources) == S_OK && sources &&
        sources->get_Count(&count) == S_OK) {
        for (LONG i = 0; i < count; ++i) {
            IVideoSource* source = nullptr;
            BSTR name = nullptr;
            if (sources->get_VideoSource(i, &source) != S_OK || !source) continue;
            const bool gate = source->get_DisplayName(&name) == S_OK && name && std::u16string(reinterpret_cast<const char16_t*>(name)) == u"Gate";
            freeString(name);
            if (gate) {
                auto* feed = new TFirstBitmap;
                LONG id = -1;
                failure = "the Gate's live video did not start";
                if (source->StartVideoMonitoring(feed, &id) == S_OK && id != -1) {
                    // The site makes its media on the first request, which can take a while on a loaded machine.
                    const bool arrived = feed->Wait(std::chrono::seconds(120));
                    source->StopVideoMonitoring(id);
                    int32_t width = 0, height = 0;
                    failure = !arrived ? "no frame of the Gate"
                              : feed->Bitmap == 0 || bitmapSize(feed->Bitmap, &width, &height) != 1 || width != feed->Width
                                  ? "the Gate's frame gives no bitmap of its width"
                                  : "";
                    if (feed->Bitmap) deleteBitmap(feed->Bitmap);
                }
                feed->Release();
            }
            source->Release();
        }
    }
    if (sources) sources->Release();
    if (manager) manager->Release();
    connection->Disconnect();
    connection->Release();
    return failure;
}

// A control made and released through its COM server library's class factory; the library can
// be unloaded afterwards.
std::string UseAControlLibrary(void* ALibrary, const GUID& AClass) {
    const auto getClassObject = Sym<TGetClassObject>(ALibrary, "DllGetClassObject");
    const auto canUnload = Sym<HRESULT (*)()>(ALibrary, "DllCanUnloadNow");
    if (!getClassObject || !canUnload) return "a control library lacks its entry points";
    IClassFactory* factory = nullptr;
    if (getClassObject(AClass, IClassFactory::IID, reinterpret_cast<void**>(&factory)) != S_OK || !factory)
        return "a control library gives no factory of its class";
    IUnknown* control = nullptr;
    const HRESULT made = factory->CreateInstance(nullptr, IUnknown::IID, reinterpret_cast<void**>(&control));
    factory->Release();
    if (made != S_OK || !control) return "a control library makes no control";
    control->Release();
    return canUnload() == S_OK ? "" : "a control library cannot be unloaded with no object alive";
}

std::string Use(const std::string& AFile, void* ALibrary) {
    const std::string name = AFile.substr(AFile.rfind('/') + 1);
    if (name.starts_with("libBralvinoVideoSDK.")) return UseTheObjectModel(ALibrary);
    if (name.starts_with("libBralvinoVideoVisualSDK.")) return UseAControlLibrary(ALibrary, kw::visual::CLSID_BralvinoVideoMonitor);
    if (name.starts_with("libBralvinoWebMonitor.")) return UseAControlLibrary(ALibrary, kw::web::CLSID_BralvinoWebMonitorClass);
    if (name.starts_with("libKWLib.")) {
        const auto create = Sym<KWLibAlarmMgr* (*)()>(ALibrary, "kwlib_alarmmgr_create");
        const auto destroy = Sym<void (*)(KWLibAlarmMgr*)>(ALibrary, "kwlib_alarmmgr_destroy");
        KWLibAlarmMgr* manager = create ? create() : nullptr;
        if (!manager || !destroy) return "KWLib makes no alarm manager";
        destroy(manager);
        return "";
    }
    // The legacy libraries' heaps, by their exports' Itanium names.
    const char* allocName = name.starts_with("libKWLib_SSE_R.") ? "_Z11Malloc_Hosti" : name.starts_with("libKWLib-2.") ? "_ZN3ynq8D_MallocEi" : nullptr;
    const char* freeName = name.starts_with("libKWLib_SSE_R.") ? "_Z9Free_HostPv" : "_ZN3ynq6D_FreeEPv";
    if (allocName) {
        const auto alloc = Sym<void* (*)(int)>(ALibrary, allocName);
        const auto release = Sym<void (*)(void*)>(ALibrary, freeName);
        void* block = alloc ? alloc(64) : nullptr;
        if (!block || !release) return name + " gives no block";
        std::memset(block, 0, 64);
        release(block);
    }
    return "";
}

// The libraries that carry the message queues export where they keep the process's (a pointer at
// the start of the object): every one the same, in either load mode.
std::string OneMessageState(const std::vector<std::pair<std::string, void*>>& ALoaded) {
    void* first = nullptr;
    std::string firstFile;
    for (const auto& [file, library] : ALoaded) {
        void* const* shared = static_cast<void* const*>(dlsym(library, "kw_process_messages_2"));
        // Only a library's own definition counts (one without it may see another's through RTLD_GLOBAL).
        Dl_info where{};
        if (!shared || !dladdr(shared, &where) || !where.dli_fname || file != where.dli_fname) continue;
        if (!*shared) return file + ": no message queues";
        if (!first) first = *shared, firstFile = file;
        if (*shared != first) return file + " and " + firstFile + " keep message queues of their own";
    }
    return first ? "" : "no library exports its message queues";
}

// Loads, uses and unloads the libraries in this order; "" when all went as it should.
std::string Round(const std::vector<std::string>& AFiles, int AMode, size_t AThreads) {
    std::vector<std::pair<std::string, void*>> loaded;
    for (const std::string& file : AFiles) {
        void* library = dlopen(file.c_str(), RTLD_NOW | AMode);
        if (!library) return dlerror();
        loaded.emplace_back(file, library);
    }
    if (const std::string failure = OneMessageState(loaded); !failure.empty()) return failure;
    for (auto& [file, library] : loaded)
        if (const std::string failure = Use(file, library); !failure.empty()) return file + ": " + failure;
    for (auto& [file, library] : loaded)
        if (dlclose(library) != 0) return file + ": " + dlerror();
    // Every thread of the libraries has been joined by the time dlclose returns.
    std::string still;
    for (const std::string& file : MappedFrom(AFiles.front().substr(0, AFiles.front().rfind('/') + 1))) still += " " + file;
    if (Threads() != AThreads || !still.empty()) {
        std::string names;
        for (const std::string& n : ThreadNames()) names += " " + n;
        return std::to_string(long(Threads()) - long(AThreads)) + " threads more than at the start (" + names +
               " ); still mapped after dlclose:" + still;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    const bool global = !files.empty() && files.front() == "--global";
    if (global) files.erase(files.begin());
    if (files.empty()) return Fail("usage: dlopen_host [--global] LIBRARY_FILE...");
    const int mode = global ? RTLD_GLOBAL : RTLD_LOCAL;
    const size_t threads = Threads();
    for (const char* round : {"as given", "in the opposite order"}) {
        if (const std::string failure = Round(files, mode, threads); !failure.empty())
            return Fail(std::string(global ? "RTLD_GLOBAL, " : "RTLD_LOCAL, ") + round + ": " + failure);
        std::reverse(files.begin(), files.end());
    }
    std::printf("dlopen_host: %zu libraries loaded with %s, used and unloaded, in both orders\n", files.size(),
                global ? "RTLD_GLOBAL" : "RTLD_LOCAL");
    return 0;
}
