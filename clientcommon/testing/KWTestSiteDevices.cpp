/*
 * Builds the device, camera, input/output and audio source lists that a test site answers with,
 * all from one site description. RegisterDeviceProcedures installs handlers that count each call
 * and build the list answers anew from the current description, so a change made by RemoveDevice
 * or RenameIOPort shows up in the next list. Both of these announce "DeviceListChanged" after the
 * change. The lists refer to each other by ID, so a device, its cameras and its derived
 * input/output sub-device must carry the same IDs in each list.
 */
#include "clientcommon/testing/KWTestSiteDevices.h"

#include <algorithm>
#include <arpa/inet.h>

#include "clientcommon/testing/KWTestSite.h"

namespace kw::testing {

namespace {

// Turns the device's server index into that server's ID. A negative index or one past the end
// gives an empty GUID: with two servers, 0 and 1 are found and 2 is not.
TGUID ServerOf(const TKWTestDevice& ADevice, const std::vector<TGUID>& AServerIDs) {
    if (ADevice.Server < 0 || static_cast<size_t>(ADevice.Server) >= AServerIDs.size()) return {};
    return AServerIDs[static_cast<size_t>(ADevice.Server)];
}

std::string DeviceClassOf(const TKWTestDevice& ADevice) { return ADevice.Model.empty() ? "TestDevice" : ADevice.Model; }

void AddSubDevices(const IKWDataPtr& AParent, const std::string& AName, const std::vector<TGUID>& AIDs) {
    // The list is written even when AIDs is empty, so the key is present for a device without such
    // sub-devices.
    IKWDataPtr list = AParent->WriteKWData(AName);
    for (const auto& id : AIDs) {
        IKWDataPtr entry = list->AddKWData();
        entry->WriteGUID("SubDeviceID", id);
        entry->WriteBoolean("Enabled", true);
    }
}

// Reports the device as online and connected in every case; only the address part depends on the
// arguments.
IKWDataPtr DeviceStatus(const std::string& AHost, int32_t APort) {
    IKWDataPtr status = CreateKWData();
    status->WriteString("DeviceStatus", "dsOnline");
    status->WriteString("ConnectError", "dceNoError");
    IKWDataPtr tcp = status->WriteKWData("TCPStatus");
    tcp->WriteString("Status", "dtsConnected");
    tcp->WriteInteger("AttemptCount", 0);
    tcp->WriteInteger("WaitInSeconds", 0);
    IKWDataPtr network = status->WriteKWData("NetworkAddress");
    in_addr address{};
    // inet_pton accepts only a dotted IPv4 address, so a host name leads to "Valid" false.
    const bool valid = inet_pton(AF_INET, AHost.c_str(), &address) == 1;
    network->WriteBoolean("Valid", valid);
    IKWDataPtr ip = network->WriteKWData("IPAddress");
    ip->WriteInteger("IP", static_cast<int32_t>(address.s_addr));
    ip->WriteInteger("Subnet", static_cast<int32_t>(htonl(0xFFFFFF00u)));
    ip->WriteInteger("Gateway", 0);
    network->WriteInteger("TCPPort", APort);
    return status;
}

IKWDataPtr Port(const TKWTestNamed& APort) {
    IKWDataPtr port = CreateKWData();
    // The port's ID travels as the text of "FactoryName" and its name as "Description", so
    // renaming a port leaves its identity as it was.
    port->WriteText("FactoryName", APort.ID.ToString());
    port->WriteText("Description", APort.Name);
    port->WriteBoolean("Enabled", true);
    return port;
}

}  // namespace

// Derives the sub-device ID from the device ID, so that the device list and the sub-device list
// agree without storing it. The XOR flips one bit in each byte of D1, for example 0x12345678
// becomes 0x02244668, and applying it again gives the device ID back.
TGUID TestIOSubDeviceID(const TGUID& ADeviceID) {
    TGUID id = ADeviceID;
    id.D1 ^= 0x10101010u;
    return id;
}

int64_t TestDeviceMAC(const TGUID& ADeviceID) {
    auto bytes = ADeviceID.ToBytes();
    int64_t value = 0x02;  // a locally administered address
    // Appends bytes 1 to 5 of the ID below the leading 0x02, which makes 48 bits: bytes 11 22 33
    // 44 55 (hex) give 0x021122334455. The same device thus keeps its MAC in every reply.
    for (size_t i = 1; i < 6; ++i) value = (value << 8) | bytes[i];
    return value;
}

IKWDataPtr TestSiteDeviceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs,
                              const std::string& AHost) {
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr devices = reply->WriteKWData("Devices");
    // "Status" is a list with a single entry, and that entry holds one status per device under the
    // text of the device's ID.
    IKWDataPtr statuses = reply->WriteKWData("Status")->AddKWData();
    for (size_t i = 0; i < ADescription.Devices.size(); ++i) {
        const TKWTestDevice& d = ADescription.Devices[i];
        IKWDataPtr device = devices->AddKWData();
        device->WriteGUID("DeviceID", d.ID);
        device->WriteText("Name", d.Name);
        device->WriteText("Description", "Simulated " + DeviceClassOf(d));
        device->WriteString("DeviceClass", DeviceClassOf(d));
        const int64_t mac = TestDeviceMAC(d.ID);
        device->WriteInt64("MAC", mac);
        device->WriteBoolean("Enabled", true);
        device->WriteBoolean("Locked", false);
        device->WriteGUID("ServerID", ServerOf(d, AServerIDs));
        // Equal to "ServerID": a simulated device always runs on the server it is registered on.
        device->WriteGUID("CurrentServerID", ServerOf(d, AServerIDs));
        IKWDataPtr product = device->WriteKWData("Device");
        product->WriteText("ProductName", DeviceClassOf(d));
        product->WriteString("ProductClass", "Simulated");
        IKWDataPtr subDevices = device->WriteKWData("DeviceSubDevices");
        std::vector<TGUID> cameras, ios;
        for (const auto& c : d.Cameras) cameras.push_back(c.ID);
        // All ports of a device share one sub-device. The condition must match the one in
        // TestSiteIOSubDeviceList, or this list would name a sub-device that the other one lacks.
        if (!d.Inputs.empty() || !d.Outputs.empty()) ios.push_back(TestIOSubDeviceID(d.ID));
        AddSubDevices(subDevices, "Cameras", cameras);
        AddSubDevices(subDevices, "Alarms", {});
        AddSubDevices(subDevices, "IOs", ios);
        // The port follows the position in the description, 554 for the first device and 555 for
        // the second, so removing a device moves those after it down by one.
        statuses->WriteKWData(d.ID.ToString(), DeviceStatus(AHost, 554 + static_cast<int32_t>(i)));
    }
    return reply;
}

// Flattens the cameras of all devices into one list, in description order; each entry points back
// to its device by "DeviceID" and takes its servers from it.
IKWDataPtr TestSiteCameraList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs) {
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr cameras = reply->WriteKWData("Cameras");
    for (const auto& d : ADescription.Devices)
        for (const auto& c : d.Cameras) {
            IKWDataPtr camera = cameras->AddKWData();
            camera->WriteGUID("CameraID", c.ID);
            camera->WriteGUID("DeviceID", d.ID);
            camera->WriteBoolean("Enabled", true);
            camera->WriteString("DeviceClass", DeviceClassOf(d));
            camera->WriteText("Name", c.Name);
            // Reads like "MJPEG 640x480".
            camera->WriteText("Description", c.Video.Codec + " " + std::to_string(c.Video.Width) + "x" +
                                                 std::to_string(c.Video.Height));
            camera->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
            camera->WriteGUID("ServerID", ServerOf(d, AServerIDs));
            IKWDataPtr config = camera->WriteKWData("Config");
            IKWDataPtr resolution = config->WriteKWData("Resolution");
            resolution->WriteInteger("Width", c.Video.Width);
            resolution->WriteInteger("Height", c.Video.Height);
            IKWDataPtr features = config->WriteKWData("SubFeatures");
            // PTZ support is shown only by this entry in "SubFeatures"; "PTZSettings" is written
            // empty for every camera.
            if (c.PTZ) features->AddText(std::string_view("PTZ"));
            config->WriteKWData("PTZSettings");
            // Every zone goes out; the client leaves out those its user's rights see through.
            IKWDataPtr zones = config->WriteKWData("PrivacyZones")->WriteKWData("Zones");
            for (const auto& z : c.PrivacyZones) {
                // Zones are keyed by the text of their ID, while masks and points are plain lists
                // in order. A zone with one triangular mask gives one area with three points.
                IKWDataPtr zone = zones->WriteKWData(z.ID.ToString());
                zone->WriteText("Name", z.Name);
                IKWDataPtr masks = zone->WriteKWData("Masks");
                for (const auto& polygon : z.Masks) {
                    IKWDataPtr area = masks->AddKWData();
                    for (const auto& p : polygon) {
                        IKWDataPtr point = area->AddKWData();
                        point->WriteInteger("X", p.X);
                        point->WriteInteger("Y", p.Y);
                    }
                }
            }
        }
    return reply;
}

IKWDataPtr TestSiteIOSubDeviceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs) {
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr list = reply->WriteKWData("IOSubDevices");
    for (const auto& d : ADescription.Devices) {
        // A device without ports has no sub-device entry at all, as in its "IOs" list.
        if (d.Inputs.empty() && d.Outputs.empty()) continue;
        IKWDataPtr io = list->AddKWData();
        io->WriteGUID("SubDeviceID", TestIOSubDeviceID(d.ID));
        io->WriteGUID("DeviceID", d.ID);
        io->WriteGUID("ServerID", ServerOf(d, AServerIDs));
        io->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
        // Always 0, since a device has at most one input/output sub-device.
        io->WriteInteger("SubDeviceIndex", 0);
        io->WriteString("DeviceClass", DeviceClassOf(d));
        io->WriteText("DisplayName", d.Name);
        io->WriteText("Description", "Inputs and outputs of " + d.Name);
        io->WriteBoolean("Enabled", true);
        IKWDataPtr inputs = io->WriteKWData("Inputs");
        for (const auto& p : d.Inputs) inputs->AddKWData(Port(p));
        IKWDataPtr outputs = io->WriteKWData("Outputs");
        for (const auto& p : d.Outputs) outputs->AddKWData(Port(p));
    }
    return reply;
}

IKWDataPtr TestSiteAudioSourceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs,
                                   const std::string& AHost) {
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr list = reply->WriteKWData("AudioSources");
    for (const auto& d : ADescription.Devices)
        for (const auto& a : d.AudioSources) {
            IKWDataPtr source = list->AddKWData();
            source->WriteGUID("SubDeviceID", a.ID);
            source->WriteGUID("DeviceID", d.ID);
            source->WriteBoolean("Enabled", true);
            source->WriteBoolean("ExplicitDisabled", false);
            // A fixed class, unlike the other lists, which give the class of the device here.
            source->WriteString("DeviceClass", "RTSP");
            source->WriteText("Name", a.Name);
            source->WriteText("Description", a.Codec + " " + std::to_string(a.SampleRate) + " Hz");
            source->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
            source->WriteGUID("ServerID", ServerOf(d, AServerIDs));
            IKWDataPtr assigned = source->WriteKWData("AssignedCameraIDs");
            // Only the device's first camera is assigned, whatever their number; a device without
            // cameras leaves the list empty.
            if (!d.Cameras.empty()) assigned->AddGUID(d.Cameras.front().ID);
            source->WriteKWData("Config")->WriteKWData("SubFeatures");
            IKWDataPtr detector = source->WriteKWData("AudioDetector");
            detector->WriteInteger("ThresholdPercent", 50);
            detector->WriteString("AudioAlarmDetectionType", "aadtDisabled");
            // The path ends in the source's ID, so each source has an address of its own on the
            // shared host.
            source->WriteKWData("Audio")->WriteText("AudioURL", "rtsp://" + AHost + "/audio/" + a.ID.ToString());
        }
    return reply;
}

// ---------------------------------------------------------------------------------------------
// The site's side

bool TKWTestSite::RemoveDevice(const TGUID& ADeviceID) {
    {
        // The inner block frees the lock before Notify, so FLock is not held while the clients are
        // told. An unknown ID returns false and sends no notice.
        std::lock_guard<std::mutex> guard(FLock);
        auto& devices = FDescription.Devices;
        auto it = std::find_if(devices.begin(), devices.end(), [&](const TKWTestDevice& d) { return d.ID == ADeviceID; });
        if (it == devices.end()) return false;
        devices.erase(it);
    }
    // The notice carries no data: it says that something changed, and the new state has to be
    // fetched with the list procedures.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
    return true;
}

bool TKWTestSite::RenameIOPort(const TGUID& APortID, const std::string& AName) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Points into the description's own vectors, so it may be used only while FLock is held;
        // the rename therefore happens inside the same block as the search.
        TKWTestNamed* port = nullptr;
        for (auto& device : FDescription.Devices) {
            for (auto& p : device.Inputs)
                if (p.ID == APortID) port = &p;
            for (auto& p : device.Outputs)
                if (p.ID == APortID) port = &p;
        }
        if (!port) return false;
        port->Name = AName;
    }
    // Sub-devices are listed again after the device list.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
    return true;
}

// Installs the device procedures on one server. FServers must already hold that entry with a live
// server, because the pointer is used without a check.
void TKWTestSite::RegisterDeviceProcedures(size_t AIndex) {
    TKWTestSiteServer* server = FServers[AIndex].Server.get();
    // Runs on each request rather than once here, so it reflects the servers listed at that time.
    // The order is that of FServers, which is what a device's server index refers to.
    auto serverIDs = [this] {
        std::vector<TGUID> ids;
        for (const auto& s : FServers) ids.push_back(s.ServerID);
        return ids;
    };
    auto answer = [this, server](const std::string& AComponent, const std::string& AProc,
                                 std::function<IKWDataPtr(const IKWDataPtr&)> ABody) {
        // The handler outlives this call, so it captures the names and the body by value;
        // references to these parameters would dangle.
        server->RegisterProcedure(AComponent, AProc, [this, AComponent, AProc, ABody](const IKWRequestPtr&, const IKWDataPtr& AData) {
            // Counted before the body runs, so a call whose body throws is counted too.
            Count(AComponent, AProc, AData);
            return ABody(AData);
        });
    };
    answer("DeviceManager", "GetDeviceList",
           [this, serverIDs](const IKWDataPtr&) { return TestSiteDeviceList(Description(), serverIDs(), FHost); });
    answer("CameraManager", "GetCameraList",
           [this, serverIDs](const IKWDataPtr&) { return TestSiteCameraList(Description(), serverIDs()); });
    answer("IOSubDeviceManager", "GetIOSubDeviceList",
           [this, serverIDs](const IKWDataPtr&) { return TestSiteIOSubDeviceList(Description(), serverIDs()); });
    answer("AudioSourceManager", "GetAudioSourceList",
           [this, serverIDs](const IKWDataPtr&) { return TestSiteAudioSourceList(Description(), serverIDs(), FHost); });
    // Accepts the request without changing the description, so "GetAudioSourceList" answers as
    // before; a test can still see the call in the counts.
    answer("AudioSourceManager", "SetAudioSources", [](const IKWDataPtr&) { return CreateKWData(); });
    // A direct command is answered with what it asked, so a test sees it went through.
    for (const char* component : {"DeviceManager", "IOSubDeviceManager"})
        answer(component, "ExecuteDirectCommand", [](const IKWDataPtr& AData) {
            IKWDataPtr reply = CreateKWData();
            reply->WriteBoolean("Executed", true);
            // Without request data the reply has "Executed" but no "Request" key.
            if (AData) reply->WriteKWData("Request", AData->Clone());
            return reply;
        });
}

}  // namespace kw::testing
