// What a refused answer costs in memory: a response of 150,000 cameras (about 52 MB, 2.4 million
// items: more than the read budget allows) arrives for a request over a real loopback link and is refused.
// The figure is the growth of the process's peak resident set while the request runs (VmHWM,
// reset through /proc/self/clear_refs before each run) over the message's size; the goal is
// under 3. The peer does the least any reader of the same bytes must: a plain recv of the whole
// packet into one buffer of its size (1x).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "clientcommon/transport/KWCommTestSupport.h"
#include "clientcommon/transport/KWTCPChannel.h"
#include "platform/WinDebug.h"

namespace {

using namespace kw;

constexpr int cCameras = 150000;

// The value of a "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
int64_t StatusBytes(const char* AName) {
    FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) return 0;
    char line[256];
    int64_t kilobytes = 0;
    while (std::fgets(line, sizeof line, file))
        if (std::strncmp(line, AName, std::strlen(AName)) == 0) kilobytes = std::atoll(line + std::strlen(AName));
    std::fclose(file);
    return kilobytes * 1024;
}

// Starts a new peak: from here VmHWM counts from the present resident set.
void ResetPeak() {
    const int file = ::open("/proc/self/clear_refs", O_WRONLY);
    if (file < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(file, "5", 1);
    ::close(file);
}

void PutU32(std::vector<uint8_t>& AOut, size_t AValue) {
    for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

// A nested-tree item of the stream form: '@', the name, the length, the tree's stream.
void PutTreeItem(std::vector<uint8_t>& AOut, const std::string& AName, const std::vector<uint8_t>& ATree) {
    AOut.push_back('@');
    AOut.push_back(static_cast<uint8_t>(AName.size()));
    AOut.insert(AOut.end(), AName.begin(), AName.end());
    PutU32(AOut, ATree.size());
    AOut.insert(AOut.end(), ATree.begin(), ATree.end());
}

// {"Cameras": [150,000 camera entries of 15 items each]} in its stream form. A list this long is
// more than one tree may hold, so the stream is put together by hand, as a server's writer would
// send it.
std::vector<uint8_t> CameraList() {
    std::vector<uint8_t> list;
    for (int i = 0; i < cCameras; ++i) {
        IKWDataPtr c = CreateKWData();
        c->WriteGUID("CameraID", TGUID::NewGuid());
        c->WriteGUID("DeviceID", TGUID::NewGuid());
        c->WriteText("DisplayName", "Camera " + std::to_string(i));
        c->WriteText("Description", "H264 1920x1080");
        c->WriteInteger("Width", 1920);
        c->WriteInteger("Height", 1080);
        c->WriteInteger("DeviceClass", 7);
        c->WriteInteger("Channel", i % 16);
        c->WriteBoolean("Enabled", true);
        c->WriteBoolean("Recording", true);
        c->WriteString("Features", "PTZ;Audio");
        c->WriteString("Codec", "H264");
        c->WriteInteger("FrameRate", 25);
        c->WriteInteger("GOP", 25);
        c->WriteGUID("ServerID", TGUID::NewGuid());
        PutTreeItem(list, "", c->SaveToBytes());
    }
    list.push_back(0);
    std::vector<uint8_t> top;
    PutTreeItem(top, "Cameras", list);
    top.push_back(0);
    return top;
}

// The response packet for message 0 (kind, message ID, tree), framed.
const std::vector<uint8_t>& ResponsePacket() {
    static const std::vector<uint8_t> packet = [] {
        std::vector<uint8_t> message{cmkResponse, 0, 0, 0, 0};
        const std::vector<uint8_t> tree = CameraList();
        message.insert(message.end(), tree.begin(), tree.end());
        return kw::testing::Packet(0xA0, message);
    }();
    return packet;
}

// Ours: the channel's request whose answer the read budget refuses.
void BM_RefusedAnswerPeakMemory(benchmark::State& state) {
    SetDebugOutputSink(nullptr);
    const std::vector<uint8_t>& packet = ResponsePacket();
    double ratio = 0;
    for (auto _ : state) {
        std::unique_ptr<TIdTCPConnection> ours, theirs;
        IdSocketPair(ours, theirs);
        kw::testing::TEnd client;
        client.Start(std::move(ours));
        kw::testing::TRawPeer peer(std::move(theirs));
        std::thread server([&] {
            peer.Read();  // the request
            peer.Send(packet);
        });
        ResetPeak();
        const int64_t before = StatusBytes("VmRSS:");
        bool refused = false;
        try {
            client.Channel->SendRequest("GetCameraList", CreateKWData(), 300);
        } catch (const std::exception& e) {
            refused = std::strstr(e.what(), "Read budget exceeded") != nullptr;
        }
        ratio = double(StatusBytes("VmHWM:") - before) / double(packet.size());
        server.join();
        if (!refused) state.SkipWithError("the answer was not refused by the read budget");
    }
    state.counters["message_MB"] = double(packet.size()) / 1e6;
    state.counters["peak_over_message"] = ratio;
}
BENCHMARK(BM_RefusedAnswerPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

// The peer: the same packet received whole into one buffer.
void BM_RefusedAnswerPeakMemory_RawRecv(benchmark::State& state) {
    const std::vector<uint8_t>& packet = ResponsePacket();
    double ratio = 0;
    for (auto _ : state) {
        std::unique_ptr<TIdTCPConnection> ours, theirs;
        IdSocketPair(ours, theirs);
        std::thread server([&] { theirs->WriteDirect(packet); });
        ResetPeak();
        const int64_t before = StatusBytes("VmRSS:");
        std::vector<uint8_t> received(packet.size());
        ours->ReadBytes(received.data(), static_cast<int64_t>(received.size()));
        benchmark::DoNotOptimize(received.data());
        ratio = double(StatusBytes("VmHWM:") - before) / double(packet.size());
        server.join();
    }
    state.counters["message_MB"] = double(packet.size()) / 1e6;
    state.counters["peak_over_message"] = ratio;
}
BENCHMARK(BM_RefusedAnswerPeakMemory_RawRecv)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
