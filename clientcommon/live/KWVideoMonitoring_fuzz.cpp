// libFuzzer target over the records of a live stream: the input is a data tree in its stream
// form, delivered on a subscribed camera's stream as a "VideoMonitoring" record (the server's
// stream command: {"Command" = "StopVideoMonitoringTCP", "CameraID"} ends the stream) and as a
// "Video" frame record. The live engine runs over a session that sends nothing itself. Nothing
// may crash, hang or leak.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "clientcommon/live/KWQuietVideoMonitoring.h"
#include "common/KWUTCTime.h"
#include "platform/WinClock.h"
#include "platform/WinDebug.h"

using namespace kw;

namespace {

// The site and camera the seeds were recorded from (the IDs of the seed site's description).
const TGUID kSite = TGUID::FromLiteral("{5EED0000-0000-4000-8000-000000000001}");
const TGUID kCamera = TGUID::FromLiteral("{5EED0000-0000-4000-8000-000000000011}");

IPtr<TKWQuietVideoMonitoring> GMonitoring;
IKWVideoStreamPtr GStream;

void Send(const TGUID& AStreamID, const char* AClass, const IKWDataPtr& ARecord, int32_t ASize) {
    TKWStreamData d;
    d.StreamID = AStreamID;
    d.StreamClass = AClass;
    d.Data = ARecord;
    d.MessageSize = ASize;
    d.Tick = GetTickCount();
    d.FrameTime = GetUTCTime();
    GMonitoring->OnRead(d);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);  // every refused record is logged
    // One engine for the whole run: it starts threads of its own.
    GMonitoring = IPtr<TKWQuietVideoMonitoring>(Create<TKWQuietVideoMonitoring>());
    GMonitoring->Start();
    GStream = GMonitoring->SubscribeVideoStream(kSite, kCamera, 1.0, 4096, 4096, nullptr, suMonitoring, 255, false, true);
    GMonitoring->Flush();
    std::atexit([] {
        GMonitoring->UnsubscribeVideoStream(GStream);
        GStream = nullptr;
        GMonitoring->Stop();
        GMonitoring = nullptr;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    // The stream of the camera's sub-item (a new one after the server ended the last).
    TGUID stream;
    for (const auto& sub : GMonitoring->GetMonitoredCameraSubItems())
        if (!sub->GetStreamID().IsEmpty()) stream = sub->GetStreamID();
    const int32_t messageSize = static_cast<int32_t>(size);
    Send(stream, "Video", tree, messageSize);
    Send(stream, "VideoMonitoring", tree, messageSize);
    GMonitoring->Flush();
    return 0;
}
