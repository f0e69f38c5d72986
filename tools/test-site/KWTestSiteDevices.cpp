/*
 * Builds the data trees that tell clients about devices, cameras, inputs and outputs and audio
 * sources, and registers the server procedures that answer with them. The list builders are free
 * functions over a description and the server IDs; they touch no site state. The site's methods
 * connect them to requests: a call is counted, then answered from the description. Methods that
 * change the description do so under FLock, raise FDescriptionVersion in the same block and send
 * "DeviceListChanged" after releasing the lock. The lists refer to each other by ID, so IDs
 * derived here must come out the same in each of them.
 */
#include "tools/test-site/KWTestSiteDevices.h"

#include <algorithm>
#include <arpa/inet.h>

#include "clientcommon/managers/KWDeviceCommon.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/transport/KWCommunicationErrors.h"
#include "tools/test-site/KWTestSite.h"

namespace kw::testing {

namespace {

// Turns the device's index into a server ID. AServerIDs must be in the order of the description's
// Servers. An index outside it gives the empty ID: with two servers, 0 and 1 are found and 2 is
// not.
TGUID ServerOf(const TKWTestDevice& ADevice, const std::vector<TGUID>& AServerIDs) {
    if (ADevice.Server < 0 || static_cast<size_t>(ADevice.Server) >= AServerIDs.size()) return {};
    return AServerIDs[static_cast<size_t>(ADevice.Server)];
}

// The model doubles as the device class, and one fallback for devices without a model keeps the
// lists in agreement.
std::string DeviceClassOf(const TKWTestDevice& ADevice) { return ADevice.Model.empty() ? "TestDevice" : ADevice.Model; }

void AddSubDevices(const IKWDataPtr& AParent, const std::string& AName, const std::vector<TGUID>& AIDs) {
    // Written before the loop, so an empty AIDs still leaves an empty list under AName instead of
    // no key.
    IKWDataPtr list = AParent->WriteKWData(AName);
    for (const auto& id : AIDs) {
        IKWDataPtr entry = list->AddKWData();
        entry->WriteGUID("SubDeviceID", id);
        entry->WriteBoolean("Enabled", true);
    }
}

// A simulated device is reported as connected, without regard to whether anything listens at the
// address.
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
    const bool valid = inet_pton(AF_INET, AHost.c_str(), &address) == 1;
    network->WriteBoolean("Valid", valid);
    IKWDataPtr ip = network->WriteKWData("IPAddress");
    ip->WriteInteger("IP", static_cast<int32_t>(address.s_addr));
    ip->WriteInteger("Subnet", static_cast<int32_t>(htonl(0xFFFFFF00u)));
    ip->WriteInteger("Gateway", 0);
    network->WriteInteger("TCPPort", APort);
    return status;
}

// A port entry has no ID key of its own: its ID travels as "FactoryName" and its name as
// "Description". A port renamed by RenameIOPort therefore shows up as a changed description.
IKWDataPtr Port(const TKWTestNamed& APort) {
    IKWDataPtr port = CreateKWData();
    port->WriteText("FactoryName", APort.ID.ToString());
    port->WriteText("Description", APort.Name);
    port->WriteBoolean("Enabled", true);
    return port;
}

}  // namespace

// Derives the ID of the sub-device that stands for a device's inputs and outputs. Flipping fixed
// bits makes it differ from the device's ID and gives the same result on each call, which the
// device list and the IO list rely on to match. Applied twice, it gives back the device's ID.
TGUID TestIOSubDeviceID(const TGUID& ADeviceID) {
    TGUID id = ADeviceID;
    id.D1 ^= 0x10101010u;
    return id;
}

// Builds a 48-bit address from the leading 0x02 and bytes 1 to 5 of the ID. Bytes 11 22 33 44 55
// (hex) give 0x021122334455. It depends on the ID alone, so a device keeps its address as long as
// it keeps its ID.
int64_t TestDeviceMAC(const TGUID& ADeviceID) {
    auto bytes = ADeviceID.ToBytes();
    int64_t value = 0x02;  // a locally administered address
    for (size_t i = 1; i < 6; ++i) value = (value << 8) | bytes[i];
    return value;
}

IKWDataPtr TestSiteDeviceList(const TKWTestSiteDescription& ADescription, const std::vector<TGUID>& AServerIDs,
                              const std::string& AHost) {
    IKWDataPtr reply = CreateKWData();
    IKWDataPtr devices = reply->WriteKWData("Devices");
    // "Status" is a list with one tree in it, and that tree holds the states of the devices under
    // their IDs as names.
    IKWDataPtr statuses = reply->WriteKWData("Status")->AddKWData();
    // Counted by index because the status below derives its port from the position.
    for (size_t i = 0; i < ADescription.Devices.size(); ++i) {
        const TKWTestDevice& d = ADescription.Devices[i];
        IKWDataPtr device = devices->AddKWData();
        device->WriteGUID("DeviceID", d.ID);
        device->WriteText("Name", d.Name);
        device->WriteText("Description", "Simulated " + DeviceClassOf(d));
        device->WriteString("DeviceClass", DeviceClassOf(d));
        const int64_t mac = TestDeviceMAC(d.ID);
        device->WriteInt64("MAC", mac);
        device->WriteString("MACToString", MACAddressToString(Int64ToMACAddress(mac)));
        device->WriteBoolean("Enabled", true);
        device->WriteBoolean("Locked", false);
        device->WriteGUID("ServerID", ServerOf(d, AServerIDs));
        // Both server keys get the same ID, so a device is shown as running on the server it is
        // registered with.
        device->WriteGUID("CurrentServerID", ServerOf(d, AServerIDs));
        IKWDataPtr product = device->WriteKWData("Device");
        product->WriteText("ProductName", DeviceClassOf(d));
        product->WriteString("ProductClass", "Simulated");
        IKWDataPtr subDevices = device->WriteKWData("DeviceSubDevices");
        std::vector<TGUID> cameras, ios;
        for (const auto& c : d.Cameras) cameras.push_back(c.ID);
        // One sub-device covers the inputs and outputs together. The condition must stay the same
        // as in TestSiteIOSubDeviceList, or a device would name a sub-device that list does not
        // hold.
        if (!d.Inputs.empty() || !d.Outputs.empty()) ios.push_back(TestIOSubDeviceID(d.ID));
        AddSubDevices(subDevices, "Cameras", cameras);
        // There are no alarm sub-devices, but the empty list is still sent.
        AddSubDevices(subDevices, "Alarms", {});
        AddSubDevices(subDevices, "IOs", ios);
        // The port shown is 554 plus the position: 554 for the first device, 557 for the fourth.
        // It changes for later devices when an earlier one is removed.
        statuses->WriteKWData(d.ID.ToString(), DeviceStatus(AHost, 554 + static_cast<int32_t>(i)));
    }
    return reply;
}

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
            // Gives a text such as "H264 1920x1080".
            camera->WriteText("Description", c.Video.Codec + " " + std::to_string(c.Video.Width) + "x" +
                                                 std::to_string(c.Video.Height));
            camera->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
            camera->WriteGUID("ServerID", ServerOf(d, AServerIDs));
            IKWDataPtr config = camera->WriteKWData("Config");
            IKWDataPtr resolution = config->WriteKWData("Resolution");
            resolution->WriteInteger("Width", c.Video.Width);
            resolution->WriteInteger("Height", c.Video.Height);
            // Feature names are list entries, so a camera without PTZ sends an empty list and not
            // a false value.
            IKWDataPtr features = config->WriteKWData("SubFeatures");
            if (c.PTZ) features->AddText(std::string_view("PTZ"));
            config->WriteKWData("PTZSettings");
            // Every zone goes out; the client leaves out those its user's rights see through.
            IKWDataPtr zones = config->WriteKWData("PrivacyZones")->WriteKWData("Zones");
            for (const auto& z : c.PrivacyZones) {
                // Zones are named by their ID, the same text that PrivacyZoneRight puts at the end
                // of the right, so a zone and its right can be matched.
                IKWDataPtr zone = zones->WriteKWData(z.ID.ToString());
                zone->WriteText("Name", z.Name);
                IKWDataPtr masks = zone->WriteKWData("Masks");
                for (const auto& polygon : z.Masks) {
                    // One list per polygon, with its points in the described order, since the
                    // order makes the outline. The virtual units go out unscaled, whatever the
                    // camera's resolution.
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
        // A device without ports has no IO sub-device in the device list either.
        if (d.Inputs.empty() && d.Outputs.empty()) continue;
        IKWDataPtr io = list->AddKWData();
        io->WriteGUID("SubDeviceID", TestIOSubDeviceID(d.ID));
        io->WriteGUID("DeviceID", d.ID);
        io->WriteGUID("ServerID", ServerOf(d, AServerIDs));
        io->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
        // A device has at most this one IO sub-device, so the index is 0.
        io->WriteInteger("SubDeviceIndex", 0);
        io->WriteString("DeviceClass", DeviceClassOf(d));
        io->WriteText("DisplayName", d.Name);
        io->WriteText("Description", "Inputs and outputs of " + d.Name);
        io->WriteBoolean("Enabled", true);
        IKWDataPtr inputs = io->WriteKWData("Inputs");
        // Ports keep the order of the description. For outputs that order has a meaning:
        // "SetOutput" addresses them by their position in the same list.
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
            // Both keys come from the one flag, so they cannot contradict each other.
            source->WriteBoolean("Enabled", a.Enabled);
            source->WriteBoolean("ExplicitDisabled", !a.Enabled);
            source->WriteString("DeviceClass", "RTSP");
            source->WriteText("Name", a.Name);
            source->WriteText("Description", a.Codec + " " + std::to_string(a.SampleRate) + " Hz");
            source->WriteGUID("RegisteredServerID", ServerOf(d, AServerIDs));
            source->WriteGUID("ServerID", ServerOf(d, AServerIDs));
            IKWDataPtr assigned = source->WriteKWData("AssignedCameraIDs");
            // The flag tells "assigned to no camera" from "not assigned yet". Once SetAudioSources
            // has set it, an empty list goes out empty; before that the device's first camera
            // stands in, and a device without cameras gives an empty list.
            if (a.CamerasAssigned) {
                for (const auto& id : a.AssignedCameras) assigned->AddGUID(id);
            } else if (!d.Cameras.empty()) {
                assigned->AddGUID(d.Cameras.front().ID);
            }
            source->WriteKWData("Config")->WriteKWData("SubFeatures");
            IKWDataPtr detector = source->WriteKWData("AudioDetector");
            detector->WriteInteger("ThresholdPercent", 50);
            detector->WriteString("AudioAlarmDetectionType", "aadtDisabled");
            source->WriteKWData("Audio")->WriteText("AudioURL", "rtsp://" + AHost + "/audio/" + a.ID.ToString());
        }
    return reply;
}

// ---------------------------------------------------------------------------------------------
// The site's side

bool TKWTestSite::RemoveDevice(const TGUID& ADeviceID) {
    {
        // The block ends the lock before Notify. A std::mutex must not be locked again by the
        // thread that holds it, so code reached from the notification may take FLock itself.
        std::lock_guard<std::mutex> guard(FLock);
        auto& devices = FDescription.Devices;
        auto it = std::find_if(devices.begin(), devices.end(), [&](const TKWTestDevice& d) { return d.ID == ADeviceID; });
        // An unknown ID leaves the version as it is and sends no notification.
        if (it == devices.end()) return false;
        // Later devices move down one place, so pointers and iterators to them are void from here
        // on. The port in their status moves too: the third device goes from 556 to 555 when the
        // second is removed.
        devices.erase(it);
        // Raised under the same lock as the change, so a reader holding FLock sees the description
        // and its number agree.
        ++FDescriptionVersion;
    }
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
    return true;
}

bool TKWTestSite::RenameIOPort(const TGUID& APortID, const std::string& AName) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Points into the description's own vectors and so is good only while FLock is held; it
        // must not leave this block.
        TKWTestNamed* port = nullptr;
        for (auto& device : FDescription.Devices) {
            for (auto& p : device.Inputs)
                if (p.ID == APortID) port = &p;
            for (auto& p : device.Outputs)
                if (p.ID == APortID) port = &p;
        }
        // No port with this ID: nothing has been changed yet, so there is nothing to count or to
        // notify.
        if (!port) return false;
        port->Name = AName;
        ++FDescriptionVersion;
    }
    // Sub-devices are listed again after the device list.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
    return true;
}

// Registers the procedures of one server; AIndex is its position in FServers, which must already
// hold it. The list procedures describe the whole site whichever server is asked, while direct
// commands are bound to this server.
void TKWTestSite::RegisterDeviceProcedures(size_t AIndex) {
    TKWTestSiteServer* server = FServers[AIndex].Server.get();
    // Runs when a request is answered and not at registration, so servers that join FServers after
    // this call are included. The order is that of FServers, which the devices' server index
    // counts in.
    auto serverIDs = [this] {
        std::vector<TGUID> ids;
        for (const auto& s : FServers) ids.push_back(s.ServerID);
        return ids;
    };
    // Wraps a body so that the call is counted before it runs; a request that the body then
    // refuses with an exception is counted too.
    auto answer = [this, server](const std::string& AComponent, const std::string& AProc,
                                 TKWProcedureKind AKind, std::function<IKWDataPtr(const IKWDataPtr&)> ABody) {
        // The names and the body are captured by value because the registered function lives on
        // after this method and its locals are gone.
        server->RegisterProcedure(AComponent, AProc, AKind, [this, AComponent, AProc, ABody](const IKWRequestPtr&, const IKWDataPtr& AData) {
            Count(AComponent, AProc, AData);
            return ABody(AData);
        });
    };
    // The builder takes its surroundings by reference, so it is meant to run inside ListAnswer and
    // must not be kept beyond it. The same holds for the other three lists.
    answer("DeviceManager", "GetDeviceList", TKWProcedureKind::Reads, [this, serverIDs](const IKWDataPtr&) {
        return ListAnswer("GetDeviceList", [&](const TKWTestSiteDescription& ADescription) {
            return TestSiteDeviceList(ADescription, serverIDs(), FHost);
        });
    });
    answer("CameraManager", "GetCameraList", TKWProcedureKind::Reads, [this, serverIDs](const IKWDataPtr&) {
        return ListAnswer("GetCameraList", [&](const TKWTestSiteDescription& ADescription) {
            return TestSiteCameraList(ADescription, serverIDs());
        });
    });
    answer("IOSubDeviceManager", "GetIOSubDeviceList", TKWProcedureKind::Reads, [this, serverIDs](const IKWDataPtr&) {
        return ListAnswer("GetIOSubDeviceList", [&](const TKWTestSiteDescription& ADescription) {
            return TestSiteIOSubDeviceList(ADescription, serverIDs());
        });
    });
    answer("AudioSourceManager", "GetAudioSourceList", TKWProcedureKind::Reads, [this, serverIDs](const IKWDataPtr&) {
        return ListAnswer("GetAudioSourceList", [&](const TKWTestSiteDescription& ADescription) {
            return TestSiteAudioSourceList(ADescription, serverIDs(), FHost);
        });
    });
    // Marked as changing the site, unlike the list procedures. The answer is an empty tree; the
    // effect reaches clients through the notification.
    answer("AudioSourceManager", "SetAudioSources", TKWProcedureKind::ChangesSite, [this](const IKWDataPtr& AData) {
        SetAudioSources(AData);
        return CreateKWData();
    });
    answer("CameraManager", "GetMotionDetector", TKWProcedureKind::Reads, [this](const IKWDataPtr& AData) { return MotionDetectorOf(AData); });
    answer("CameraManager", "GetCalibration3D", TKWProcedureKind::Reads, [this](const IKWDataPtr& AData) { return Calibration3DOf(AData); });
    // A direct command goes to the device through the server that holds it: a device the site does
    // not have, or one of another server, is refused as that server refuses it.
    for (const char* component : {"DeviceManager", "IOSubDeviceManager"}) {
        // Compared as a string_view so that the characters count and not the addresses of the two
        // literals. Both components share the procedure name, and this flag tells the body which
        // one was called.
        const bool io = std::string_view(component) == "IOSubDeviceManager";
        answer(component, "ExecuteDirectCommand", TKWProcedureKind::ChangesSite,
               [this, AIndex, io](const IKWDataPtr& AData) { return DirectCommand(AIndex, io, AData); });
    }
}

// Finds the camera a request names, or throws. The pointer returned points into ADescription, so
// the caller must keep that object alive and unchanged while using the camera.
const TKWTestCamera* TKWTestSite::DescribedCamera(const IKWDataPtr& AData, TKWTestSiteDescription& ADescription) {
    // Works on the caller's own copy, so a change to the site in the meantime cannot pull the
    // camera away.
    ADescription = Description();
    // A null request is read as the empty ID and is treated like a request without "CameraID".
    const TGUID cameraID = AData ? AData->ReadGUID("CameraID", TGUID{}) : TGUID{};
    const TKWTestCamera* camera = ADescription.FindCamera(cameraID);
    if (!camera) throw EKWCommunication("Unknown camera: " + cameraID.ToString() + ".");
    return camera;
}

IKWDataPtr TKWTestSite::MotionDetectorOf(const IKWDataPtr& AData) {
    TKWTestSiteDescription description;
    const TKWTestCamera* camera = DescribedCamera(AData, description);
    // The camera's own motion detector (no detector ID), or a described detector by its ID.
    std::string className = "AlarmDetectorMotion";
    // The detector ID only chooses the class name in the answer; the grid and the sensitivity
    // below are the same for any detector of this camera.
    const TGUID detectorID = AData->ReadGUID("DetectorID", TGUID{});
    if (!detectorID.IsEmpty()) {
        auto it = std::find_if(description.AlarmObjects.begin(), description.AlarmObjects.end(),
                               [&](const TKWTestAlarmObject& o) { return o.ID == detectorID; });
        if (it == description.AlarmObjects.end()) throw EKWCommunication("Unknown detector: " + detectorID.ToString() + ".");
        className = it->Class;
    }
    IKWDataPtr reply = CreateKWData();
    // Two levels carry the name "Data": the outer one holds the class, the inner one the settings
    // of that class.
    IKWDataPtr settings = reply->WriteKWData("Data");
    settings->WriteString("Class", className);
    // The block grid of the camera's picture (16 x 16 pixel blocks), all of it watched.
    IKWDataPtr data = settings->WriteKWData("Data");
    // Rounded up, so a partly covered block at the edge counts: a 1920x1080 picture gives 120
    // columns and, from 1095 / 16, 68 rows.
    data->WriteInteger("Columns", (camera->Video.Width + 15) / 16);
    data->WriteInteger("Rows", (camera->Video.Height + 15) / 16);
    data->WriteInteger("Sensitivity", 50);
    data->WriteKWData("Mask");
    return reply;
}

IKWDataPtr TKWTestSite::Calibration3DOf(const IKWDataPtr& AData) {
    TKWTestSiteDescription description;
    const TKWTestCamera* camera = DescribedCamera(AData, description);
    // A described camera is not calibrated: the tree says so with the picture it would be for.
    IKWDataPtr reply = CreateKWData();
    reply->WriteGUID("CameraID", camera->ID);
    reply->WriteBoolean("Calibrated", false);
    reply->WriteInteger("Width", camera->Video.Width);
    reply->WriteInteger("Height", camera->Video.Height);
    return reply;
}

// Refuses in a fixed order: unknown device, device of another server, no command, then faults of
// the IO part. The first that applies gives the message. The reply is built early but reaches the
// client only when no later check throws.
IKWDataPtr TKWTestSite::DirectCommand(size_t AServer, bool AIO, const IKWDataPtr& AData) {
    const TKWTestSiteDescription description = Description();
    const TGUID deviceID = AData ? AData->ReadGUID("DeviceID", TGUID{}) : TGUID{};
    const std::string command = AData ? AData->ReadString("Command") : std::string();
    auto it = std::find_if(description.Devices.begin(), description.Devices.end(),
                           [&](const TKWTestDevice& d) { return d.ID == deviceID; });
    if (it == description.Devices.end()) throw EKWCommunication("Invalid DeviceID.");
    const TKWTestDevice& device = *it;
    // AServer is the index the procedure was registered with. A device with Server 1 is refused
    // when server 0 is asked, although the description knows it.
    if (static_cast<size_t>(device.Server) != AServer) throw EKWCommunication("The device is not on this server.");
    if (command.empty()) throw EKWCommunication("No command.");
    IKWDataPtr data = FindSubTree(AData, "Data");
    IKWDataPtr reply = CreateKWData();
    reply->WriteBoolean("Executed", true);
    reply->WriteString("Command", command);
    reply->WriteGUID("DeviceID", device.ID);
    reply->WriteText("DeviceName", device.Name);
    reply->WriteText("Model", DeviceClassOf(device));
    // For "DeviceManager" any command that is not empty is confirmed and echoed back. Only the IO
    // component looks further into it.
    if (!AIO) return reply;
    if (device.Inputs.empty() && device.Outputs.empty()) throw EKWCommunication("The device has no inputs or outputs.");
    // An output is set by its index; the answer names it.
    if (command == "SetOutput") {
        // A missing "Data" tree or a missing "OutputIndex" both become -1 and are refused below
        // with that number.
        const int32_t index = data ? data->ReadInteger("OutputIndex", -1) : -1;
        // The sign is tested before the cast, since a negative index would turn into a huge
        // unsigned one. With two outputs, 0 and 1 are accepted.
        if (index < 0 || static_cast<size_t>(index) >= device.Outputs.size())
            throw EKWCommunication("The device has no output " + std::to_string(index) + ".");
        reply->WriteText("Output", device.Outputs[static_cast<size_t>(index)].Name);
        // data cannot be null here: without it the index was -1 and the check above has thrown.
        // The state is echoed in the reply and not stored in the site.
        reply->WriteBoolean("Active", data->ReadBoolean("Active", false));
    }
    return reply;
}

void TKWTestSite::SetAudioSources(const IKWDataPtr& AData) {
    {
        std::lock_guard<std::mutex> guard(FLock);
        // Counted once per request, however many sources it holds, and also when none of its IDs
        // is known.
        ++FDescriptionVersion;
        for (const auto& tree : NestedTrees(FindSubTree(AData, "AudioSources"))) {
            const TGUID id = tree->ReadGUID("SubDeviceID", TGUID{});
            // A request gives the source's ID without its device, so the devices are searched for
            // it. An ID that matches no source changes nothing.
            for (auto& device : FDescription.Devices)
                for (auto& source : device.AudioSources) {
                    if (source.ID != id) continue;
                    // What the tree carries replaces what the site holds; what it leaves out stays.
                    if (tree->Exists("Name")) source.Name = tree->ReadText("Name");
                    // The check for the key comes first because the read has a default: without
                    // it, a request that only renames a source would also enable it.
                    if (tree->Exists("Enabled")) source.Enabled = tree->ReadBoolean("Enabled", true);
                    // The presence of the list counts and not its length: an empty one takes the
                    // source off its cameras, and a missing one leaves the assignment alone.
                    if (IKWDataPtr cameras = FindSubTree(tree, "AssignedCameraIDs")) {
                        // From here on TestSiteAudioSourceList sends AssignedCameras as it stands
                        // and no longer falls back to the device's first camera.
                        source.CamerasAssigned = true;
                        source.AssignedCameras = cameras->ReadGUIDs();
                    }
                }
        }
    }
    // The clients list the sources again with the devices.
    Notify("DeviceManager", "DeviceListChanged", CreateKWData());
}

}  // namespace kw::testing
