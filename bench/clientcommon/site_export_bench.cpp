// Export from the simulated site over real TCP on 127.0.0.1: two recorded minutes of one camera
// (320 x 180, 25 fps, a key frame a second) exported through a playback manager made for the
// export, as the export manager runs it: the H.264 camera to MP4 (passthrough), the own-codec
// camera to AVI. Counter: recorded minutes exported per wall-clock second ("rec_min_per_s"),
// beside the outside peer in the same run (kwbench::Paired; "vs_peer" is the peer's time over
// ours): libavformat's mp4 or avi muxer writing the same recorded frames, already in memory.
// Ours includes the servers' sending, the sessions and the items' caches, which the peer has not.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "bench/clientcommon/export_peer_bench.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "clientcommon/export/KWPlaybackManagerExport.h"
#include "clientcommon/site/KWConnectionMgr.h"
#include "clientcommon/site/KWSiteConnection.h"
#include "platform/MainThread.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSite.h"
#include "tools/test-site/KWTestSitePlayback.h"

namespace {

using namespace kw;
using namespace kw::testing;

constexpr int32_t kWidth = 320, kHeight = 180, kFps = 25, kMinutes = 2;
constexpr TUTCTime kStart = 13442155200000;
constexpr TUTCTime kEnd = kStart + (kMinutes + 1) * 60'000;
constexpr TUTCTime kFrom = kStart, kTo = kStart + kMinutes * 60'000;

class TSite {
public:
    TSite() {
        Description = TKWTestSiteDescription::Default();
        for (auto& device : Description.Devices) {
            device.Cameras.clear();
            device.AudioSources.clear();
        }
        TKWTestCamera camera;
        camera.Video = {kWidth, kHeight, kFps, kFps, 4, "H264", "Bars"};
        camera.ID = H264;
        camera.Name = "H.264 camera";
        Description.Devices[0].Cameras.push_back(camera);
        camera.Video.Codec = "KWMJPEG";
        camera.ID = Own;
        camera.Name = "Own-codec camera";
        Description.Devices[0].Cameras.push_back(camera);
        Recorded = std::make_unique<TKWTestRecordedSite>(Description, kStart, kEnd);
    }
    ~TSite() {
        Recorded.reset();
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }

    const TGUID H264 = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000F1}");
    const TGUID Own = TGUID::FromLiteral("{6C1A1E57-0000-4C4C-8888-0000000000F2}");
    TKWTestSiteDescription Description;
    std::unique_ptr<TKWTestRecordedSite> Recorded;
    std::string Dir = [] {
        char tmpl[] = "/tmp/kwsiteexport-bench-XXXXXX";
        return std::string(::mkdtemp(tmpl));
    }();
};

void ExportOurs(TSite& s, TKWExportType AType, const std::string& ATarget) {
    TKWExportVideoOptions o = exporttest::ExportOptions(AType, kFrom, kTo, ATarget, kFps);
    TKWAviCompressOptions codec;
    codec.fccHandler = KWSystemCodecFourCC;
    const bool avi = AType == etVideo;
    TKWVideoExporterBase e(s.Recorded->Manager, avi ? s.Own : s.H264, s.Recorded->Site->SiteID(), {}, o, avi ? &codec : nullptr, avi);
    auto mgr = Create<TKWClientPlaybackManagerBase>(s.Recorded->Manager, 100, 3, false);
    mgr->SetBandwithLimitInKB(-1);
    mgr->SetEnableLocateOnAddSubdevice(false);
    const TKWExportResult r = mgr->ExportVideo({&e}, {}, kFrom, kTo, 0, "", nullptr, nullptr, false, nullptr, false);
    // Every recorded frame of the range reached the file.
    if (r != erOk || e.FrameCounter() < kMinutes * 60 * kFps)
        throw std::runtime_error("export failed: result " + std::to_string(int(r)) + ", " +
                                 std::to_string(e.FrameCounter()) + " frames");
}

// The peer: the recorded frames of the range, muxed straight from memory.
void Peer(TSite& s, bool AMp4, const std::string& ATarget) {
    auto loop = s.Recorded->Media->Loop(AMp4 ? s.H264 : s.Own);
    std::vector<uint8_t> extradata;
    if (AMp4) {
        const auto key = loop->Payload(0);
        for (auto& u : SplitNALUnits(key.data(), key.size(), false))
            if (u.Type == 7 || u.Type == 8) extradata.insert(extradata.end(), key.begin() + u.Start, key.begin() + u.Start + u.Size);
    }
    std::vector<std::vector<uint8_t>> payloads;
    for (int32_t i = 0; i < loop->FrameCount(); ++i)
        payloads.push_back(AMp4 ? loop->Payload(i) : loop->Frames()[size_t(i)].Frame);
    std::vector<kwbench::TPeerPacket> packets;
    TKWTestRecording recording(loop, kStart, kEnd);
    TKWTestRecording::TPosition pos;
    recording.FrameAt(kFrom, pos);
    do {
        const int64_t n = int64_t(packets.size());
        packets.push_back({&payloads[size_t(pos.Frame)], AMp4 ? pos.Time - kFrom : n, AMp4 ? 1000 / kFps : 1,
                           loop->Frames()[size_t(pos.Frame)].KeyFrame});
    } while (recording.Next(pos) && pos.Time <= kTo);
    kwbench::MuxPeer(AMp4, ATarget, kWidth, kHeight, kFps, extradata, packets);
}

void Run(benchmark::State& state, TKWExportType AType) {
    const bool mp4 = AType == etMP4;
    TSite site;
    kwbench::PairedExport(
        state, kMinutes, [&] { ExportOurs(site, AType, site.Dir + (mp4 ? "/ours.mp4" : "/ours.avi")); },
        [&] { Peer(site, mp4, site.Dir + (mp4 ? "/peer.mp4" : "/peer.avi")); });
}

void BM_SiteExportMp4(benchmark::State& state) { Run(state, etMP4); }
BENCHMARK(BM_SiteExportMp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

void BM_SiteExportAvi(benchmark::State& state) { Run(state, etVideo); }
BENCHMARK(BM_SiteExportAvi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace
