// Device list refresh: merging a site's answer of N devices with 4 cameras each into the device
// manager (the first fill, and the steady refresh that keeps and updates every device), against
// reading the same answer's items into a std::map of plain records. Run at several sizes to show
// the merge stays linear.
// No equal peer: the std::map only stores the items, without the manager's objects and change
// reports; its figure is the floor of reading the answer, not a like-for-like ratio.

#include <benchmark/benchmark.h>

#include <map>

#include "clientcommon/managers/KWClientDeviceMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "tools/test-site/KWTestSiteDevices.h"

namespace {

using namespace kw;
using namespace kw::testing;

// Builds one synthetic device answer per benchmark and measures how long it takes to absorb it,
// through the device manager or into a map of plain structs. The answer is made before timing
// starts and only read afterwards. Each run counts devices, not cameras, as items and passes the
// device count as the complexity size, from which the library fits a linear cost. IDs are
// generated anew on each call, so two benchmarks never share an answer, only its shape.
IKWDataPtr DeviceList(int64_t ACount) {
    TKWTestSiteDescription description;
    for (int64_t i = 0; i < ACount; ++i) {
        TKWTestDevice d;
        d.ID = TGUID::NewGuid();
        d.Name = "Device " + std::to_string(i);
        d.Model = "Encoder";
        for (int c = 0; c < 4; ++c) {
            TKWTestCamera camera;
            camera.ID = TGUID::NewGuid();
            d.Cameras.push_back(camera);
        }
        description.Devices.push_back(d);
    }
    return TestSiteDeviceList(description, {TGUID::NewGuid()}, "127.0.0.1");
}

void BM_DeviceListFirstMerge(benchmark::State& state) {
    IKWDataPtr reply = DeviceList(state.range(0));
    for (auto _ : state) {
        // A new manager per iteration makes every device in the answer a new one; its creation and
        // destruction are timed too. It gets an empty connection, as the answer is passed in
        // directly.
        auto manager = Create<TKWClientDeviceManager>(IKWSiteConnectionPtr());
        manager->MergeDeviceList(reply);
        benchmark::DoNotOptimize(manager->GetDevices().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_DeviceListRefreshMerge(benchmark::State& state) {
    IKWDataPtr reply = DeviceList(state.range(0));
    auto manager = Create<TKWClientDeviceManager>(IKWSiteConnectionPtr());
    // This untimed merge fills the manager, so in the timed ones no device is new and none has
    // gone.
    manager->MergeDeviceList(reply);
    for (auto _ : state) manager->MergeDeviceList(reply);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

// The peer: the same items read into plain records kept in a std::map.
struct TPlainDevice {
    std::string Name, Description, DeviceClass, ProductName, ProductClass, Status, TCPStatus;
    int64_t MAC = 0;
    bool Enabled = false, Locked = false, Valid = false;
    TGUID ServerID, CurrentServerID;
    int32_t IP = 0, Port = 0;
    std::vector<std::pair<TGUID, bool>> Cameras, Alarms, IOs;
};

void ReadList(const IKWDataPtr& ASubDevices, std::string_view AName, std::vector<std::pair<TGUID, bool>>& AList) {
    // Clearing first makes the list reflect only this entry, even if the same device ID appears
    // twice in the answer.
    AList.clear();
    for (const auto& e : NestedTrees(FindSubTree(ASubDevices, AName)))
        AList.emplace_back(e->ReadGUID("SubDeviceID", TGUID{}), e->ReadBoolean("Enabled", false));
}

void BM_StdMapDeviceList(benchmark::State& state) {
    IKWDataPtr reply = DeviceList(state.range(0));
    std::map<TGUID, TPlainDevice> devices;
    for (auto _ : state) {
        // Emptying the map makes each iteration allocate all its nodes again, so this compares
        // with the first merge rather than with the refresh. It also resets every field to its
        // default, which the status pass relies on.
        devices.clear();
        for (const auto& entry : NestedTrees(FindSubTree(reply, "Devices"))) {
            // Creates the record on first sight of an ID; a repeated ID would overwrite the
            // earlier fields, not add a record. The reference stays valid because map nodes do not
            // move.
            TPlainDevice& d = devices[entry->ReadGUID("DeviceID", TGUID{})];
            d.Name = entry->ReadText("Name");
            d.Description = entry->ReadText("Description");
            d.DeviceClass = entry->ReadString("DeviceClass");
            d.MAC = entry->ReadInt64("MAC", 0);
            d.Enabled = entry->ReadBoolean("Enabled", false);
            d.Locked = entry->ReadBoolean("Locked", false);
            d.ServerID = entry->ReadGUID("ServerID", TGUID{});
            d.CurrentServerID = entry->ReadGUID("CurrentServerID", TGUID{});
            IKWDataPtr product = FindSubTree(entry, "Device");
            d.ProductName = product ? product->ReadText("ProductName") : std::string();
            d.ProductClass = product ? product->ReadString("ProductClass") : std::string();
            IKWDataPtr subDevices = FindSubTree(entry, "DeviceSubDevices");
            ReadList(subDevices, "Cameras", d.Cameras);
            ReadList(subDevices, "Alarms", d.Alarms);
            ReadList(subDevices, "IOs", d.IOs);
        }
        // The status is a separate part of the answer, in groups whose entries are named by device
        // ID. This pass must follow the one over the devices, since it only looks records up and
        // skips IDs it does not find.
        for (const auto& group : NestedTrees(FindSubTree(reply, "Status")))
            for (int32_t i = 0; i < group->GetCount(); ++i) {
                auto it = devices.find(TGUID::Parse(group->GetName(i)));
                if (it == devices.end()) continue;
                IKWDataPtr status = group->ReadKWData(i);
                it->second.Status = status->ReadString("DeviceStatus");
                IKWDataPtr tcp = FindSubTree(status, "TCPStatus");
                it->second.TCPStatus = tcp ? tcp->ReadString("Status") : std::string();
                IKWDataPtr network = FindSubTree(status, "NetworkAddress");
                // Without an address the record keeps Valid false and IP and Port 0. The status
                // texts are already stored by then.
                if (!network) continue;
                it->second.Valid = network->ReadBoolean("Valid", false);
                IKWDataPtr ip = FindSubTree(network, "IPAddress");
                it->second.IP = ip ? ip->ReadInteger("IP", 0) : 0;
                it->second.Port = network->ReadInteger("TCPPort", 0);
            }
        benchmark::DoNotOptimize(devices.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

// The sizes grow fourfold, so a linear merge should take about four times as long at each step and
// a quadratic one about sixteen. Complexity needs the SetComplexityN call in each benchmark to fit
// its line.
BENCHMARK(BM_DeviceListFirstMerge)->Arg(250)->Arg(1000)->Arg(4000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceListRefreshMerge)->Arg(250)->Arg(1000)->Arg(4000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapDeviceList)->Arg(250)->Arg(1000)->Arg(4000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
