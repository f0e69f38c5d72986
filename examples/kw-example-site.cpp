// kw-example-site: what a user sees of a site through the SDK's public object model. It shows a
// wrong password being refused, connects a SiteConnector as the user, lists the devices with
// their cameras, the audio sources, detectors, views, video-wall monitors and plate groups the
// site gives this user, and disconnects. The object model lists neither the site's servers nor
// the user's rights: a call the rights do not allow fails and says so.
//
//   kw-example-site [--help] HOST PORT USER [PASSWORD]
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ExampleSupport.h"

namespace {

using namespace example;

const char* const cUsage =
    "usage: kw-example-site [--help] HOST PORT USER [PASSWORD]\n"
    "Shows what USER sees of the site server at HOST:PORT through the SDK's object model: a wrong\n"
    "password is refused, then the site, its devices with their cameras, the audio sources,\n"
    "detectors, views, video-wall monitors and plate groups are listed, and the connection is\n"
    "closed. The password comes from PASSWORD or, when it is not given, from the environment\n"
    "variable KW_SITE_PASSWORD, else it is asked for on the terminal; it is never printed (a\n"
    "PASSWORD argument is seen by every local user). The object model lists neither the site's\n"
    "servers nor the user's rights.\n"
    "For the simulated site: kw-test-site --port 0, then KW_SITE_PASSWORD=demo-password\n"
    "kw-example-site 127.0.0.1 <first PORT it prints> demo\n"
    "exit codes: 0 done, 1 a step failed (or a wrong password was accepted), 2 wrong arguments\n";

void Say(const std::string& ALine) {
    std::printf("%s\n", ALine.c_str());
    std::fflush(stdout);
}

ComPtr<ISiteConnection2> Connect(ISiteConnector& AConnector, const TSiteArguments& ASite, const std::string& APassword) {
    const TBStr host(ASite.Host), login(ASite.User), secret(APassword);
    ComPtr<ISiteConnection2> connection;
    Check(AConnector.Connect(host.Get(), ASite.Port, login.Get(), secret.Get(), connection.ReleaseAndGetAddressOf()),
          "connecting to " + ASite.Where() + " as \"" + ASite.User + "\"");
    if (!connection) throw EComError(E_POINTER, "connecting to " + ASite.Where() + " gave no connection");
    return connection;
}

// The device's cameras, as its own collection holds them.
void ListCameras(IVideoSources* ACameras, const std::string& AIndent) {
    for (const TCamera& c : CamerasIn(ACameras)) {
        ComPtr<ICameraPTZControl> ptz;
        const bool hasPTZ = Succeeded(c.Source->get_PTZControl(ptz.ReleaseAndGetAddressOf())) && ptz;
        Say(Format("%scamera \"%s\": %dx%d, %s%s%s", AIndent.c_str(), c.Name.c_str(), c.Size.Width, c.Size.Height,
                   c.Description.c_str(), hasPTZ ? ", pan-tilt-zoom" : "", c.Enabled ? "" : " (disabled)"));
    }
}

void ListDevices(ISiteConnection2& AConnection) {
    ComPtr<IDeviceManager> manager;
    Check(AConnection.get_DeviceManager(manager.ReleaseAndGetAddressOf()), "DeviceManager");
    const std::vector<TDeviceInfo> devices = manager ? DevicesOf(*manager.Get()) : std::vector<TDeviceInfo>{};
    Say(Format("devices: %zu", devices.size()));
    for (const TDeviceInfo& d : devices) {
        Say(Format("  device \"%s\" (%s) at %s, MAC %s, %s", d.Name.c_str(), d.Description.c_str(), d.Address.c_str(),
                   d.MACAddress.empty() ? "none" : d.MACAddress.c_str(), d.State.c_str()));
        ListCameras(d.VideoSources.Get(), "    ");
    }
}

void ListAudioSources(ISiteConnection2& AConnection) {
    ComPtr<IAudioSourceManager> manager;
    ComPtr<IAudioSources> sources;
    LONG count = 0;
    Check(AConnection.get_AudioSourceManager(manager.ReleaseAndGetAddressOf()), "AudioSourceManager");
    if (manager) Check(manager->get_AudioSources(sources.ReleaseAndGetAddressOf()), "AudioSources");
    if (sources) Check(sources->get_Count(&count), "AudioSources.Count");
    Say(Format("audio sources: %d", count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IAudioSource> source;
        Check(sources->get_AudioSource(i, source.ReleaseAndGetAddressOf()), "AudioSources.AudioSource");
        BSTR name = nullptr, deviceName = nullptr;
        Check(source->get_DisplayName(&name), "AudioSource.DisplayName");
        const std::string n = Text(name);
        std::string where;
        ComPtr<IDevice> device;
        if (Succeeded(source->get_Device(device.ReleaseAndGetAddressOf())) && device &&
            Succeeded(device->get_DisplayName(&deviceName)))
            where = " on \"" + Text(deviceName) + "\"";
        Say("  audio source \"" + n + "\"" + where);
    }
}

void ListDetectors(ISiteConnection2& AConnection) {
    ComPtr<IAlarmManager> alarms;
    Check(AConnection.get_AlarmManager(alarms.ReleaseAndGetAddressOf()), "AlarmManager");
    const std::vector<std::string> lines = alarms ? DetectorLines(*alarms.Get()) : std::vector<std::string>{};
    Say(Format("detectors: %zu", lines.size()));
    for (const std::string& line : lines) Say("  " + line);
}

// Views and video-wall monitors are both named lists: a count and a name for each index.
void ListNames(const char* AWhat, const char* AItem, const std::function<HRESULT(LONG*)>& ACount,
               const std::function<HRESULT(LONG, GUID*, BSTR*)>& AName) {
    LONG count = 0;
    Check(ACount(&count), std::string(AWhat) + " count");
    Say(Format("%s: %d", AWhat, count));
    for (LONG i = 0; i < count; ++i) {
        GUID id{};
        BSTR name = nullptr;
        Check(AName(i, &id, &name), std::string(AWhat) + " name");
        const std::string n = Text(name);
        Say(Format("  %s \"%s\"", AItem, n.c_str()));
    }
}

void ListViewsAndMonitors(ISiteConnection2& AConnection) {
    ComPtr<IViewManager> views;
    Check(AConnection.get_ViewManager(views.ReleaseAndGetAddressOf()), "ViewManager");
    if (views)
        ListNames("views", "view", [&](LONG* ACount) { return views->GetViewCount(ACount); },
                  [&](LONG AIndex, GUID* AID, BSTR* AName) { return views->GetViewName(AIndex, AID, AName); });
    ComPtr<IMonitorModuleManager> monitors;
    Check(AConnection.get_MonitorModuleManager(monitors.ReleaseAndGetAddressOf()), "MonitorModuleManager");
    if (monitors)
        ListNames("monitors", "monitor", [&](LONG* ACount) { return monitors->GetMonitorCount(ACount); },
                  [&](LONG AIndex, GUID* AID, BSTR* AName) { return monitors->GetMonitorName(AIndex, AID, AName); });
}

void ListPlates(ISiteConnection2& AConnection) {
    ComPtr<IANPRManager> plates;
    Check(AConnection.get_ANPRManager(plates.ReleaseAndGetAddressOf()), "ANPRManager");
    if (!plates) return;
    ComPtr<IANPRGroups> groups;
    Check(plates->get_ANPRGroups(groups.ReleaseAndGetAddressOf()), "ANPRManager.ANPRGroups");
    std::vector<std::string> names;
    if (groups) {
        LONG first = 0, last = -1;
        Check(groups->get_FirstID(&first), "ANPRGroups.FirstID");
        Check(groups->get_LastID(&last), "ANPRGroups.LastID");
        // Group numbers need not be consecutive; a number without a group is skipped.
        for (LONG id = first; id <= last && id - first < 10000; ++id) {
            ANPRGroupItem group{};
            if (Failed(groups->GetGroup(id, &group)) || !group.Name) continue;
            names.push_back(Format("  plate group %d \"%s\"", id, Text(group.Name).c_str()));
            Text(group.Description);
        }
    }
    Say(Format("plate groups: %zu", names.size()));
    for (const std::string& line : names) Say(line);
    ComPtr<IANPRList> list;
    LONG count = 0;
    Check(plates->get_ANPRList(list.ReleaseAndGetAddressOf()), "ANPRManager.ANPRList");
    if (list) Check(list->get_Count(&count), "ANPRList.Count");
    Say(Format("plates listed: %d", count));
}

int Run(const TSiteArguments& ASite) {
    ComPtr<ISiteConnector> connector;
    Check(CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                           reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf())),
          "creating the SiteConnector");
    Say("site server at " + ASite.Where() + ", user \"" + ASite.User + "\"");
    int status = 0;
    try {
        Connect(*connector.Get(), ASite, "not-" + ASite.Password)->Disconnect();
        Say("a wrong password was accepted");
        status = 1;
    } catch (const EComError& e) {
        Say(std::string("a wrong password is refused: ") + e.what());
    }

    ComPtr<ISiteConnection2> connection = Connect(*connector.Get(), ASite, ASite.Password);
    GUID siteID{};
    BSTR login = nullptr;
    Check(connection->get_SiteID(&siteID), "SiteID");
    Check(connection->get_LoginName(&login), "LoginName");
    Say("logged in as \"" + Text(login) + "\" on site " + siteID.ToString());
    Say("(the object model lists neither the site's servers nor the user's rights)");
    ListDevices(*connection.Get());
    ListAudioSources(*connection.Get());
    ListDetectors(*connection.Get());
    ListViewsAndMonitors(*connection.Get());
    ListPlates(*connection.Get());

    Check(connection->Disconnect(), "Disconnect");
    // A closed connection gives no managers any more.
    ComPtr<IDeviceManager> after;
    connection->get_DeviceManager(after.ReleaseAndGetAddressOf());
    Say(std::string("disconnected: ") + (after ? "no" : "yes"));
    return after ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    TSiteArguments site;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::fputs(cUsage, stdout);
                return 0;
            }
            if (arg.rfind("--", 0) == 0) throw EUsage("unknown option " + arg);
            positional.push_back(arg);
        }
        site = SiteArguments(positional);
    } catch (const EUsage& e) {
        std::fprintf(stderr, "kw-example-site: %s (see --help)\n", e.what());
        return 2;
    }
    try {
        return Run(site);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kw-example-site: %s\n", e.what());
        return 1;
    }
}
