// Export through playback: ten recorded minutes of one camera (640 x 360, 25 fps, a key frame a
// second, libx264) exported by the whole engine (the export loop with its preload steps, the
// exporter's grouping and records, the file writer) from a playback site held in memory.
// Counter: recorded minutes exported per wall-clock second ("rec_min_per_s"), beside the outside
// peer on the same input in the same run (kwbench::Paired; "vs_peer" is the peer's time over
// ours):
//
// - MP4 passthrough against libavformat's mp4 muxer writing the same packets with the same
//   parameter sets (no loop, no grouping: a muxer's floor).
// - AVI of own-codec records against libavformat's avi muxer writing the same framed records
//   as the samples of one video stream.
//
// A run of ours also holds the 100 ms pause the loop makes when an exporter finishes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/clientcommon/export_peer_bench.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/export/KWMp4Writer.h"
#include "platform/MainThread.h"

namespace {

using namespace kw;
using namespace kw::exporttest;

constexpr int kWidth = 640, kHeight = 360, kFps = 25, kMinutes = 10;
constexpr int kFrames = kMinutes * 60 * kFps;
constexpr TUTCTime kT0 = 13'400'000'000'000;
constexpr TUTCTime kEnd = kT0 + kMinutes * 60'000;
const TGUID kSite = KW_GUID("{5A5A5A5A-0000-4000-8000-00000000BE0C}");
const TGUID kCamera = KW_GUID("{CA000000-0000-4000-8000-00000000BE0C}");

struct TInput {
    std::vector<TEncodedPacket> Packets;
    std::vector<IKWVideoFramePtr> Frames;  // as playback loads them
    std::vector<uint8_t> Extradata;
    std::vector<std::vector<uint8_t>> Samples;  // the AVI samples of the frames
    std::string Dir;
};

IKWVideoFramePtr Load(const TEncodedPacket& AP, const IKWVideoFramePtr& APrevious) {
    IKWDataPtr item = CreateKWData();
    item->WriteUTCTime("TimeStamp", kT0 + AP.Pts * 40);
    item->WriteString("FrameType", "Image");
    item->WriteBoolean("KeyFrame", AP.Key);
    const auto block = WrapFRM(0x8002, kWidth, kHeight, AP.Bytes);
    IKWMemPtr mem = CreateKWMem(int64_t(block.size()));
    std::memcpy(mem->GetPtr(), block.data(), block.size());
    item->WriteKWMem("Frame", mem);
    IKWVideoFramePtr frame;
    LoadPlaybackVideoFrame(item, AP.Key ? nullptr : APrevious, frame);
    return frame;
}

TKWExportVideoOptions Options(TKWExportType AType, const std::string& ATarget) {
    return ExportOptions(AType, kT0, kEnd, ATarget, kFps);
}

TKWExportSource Source() { return CameraSource(kSite, "Bench site", kCamera, "Bench camera"); }

const TInput& Input() {
    static TInput in = [] {
        TInput r;
        r.Packets = EncodeVideo("libx264", kWidth, kHeight, kFrames, 0, kFps);
        for (auto& p : r.Packets) r.Frames.push_back(Load(p, r.Frames.empty() ? nullptr : r.Frames.back()));
        const auto& key = r.Packets[0].Bytes;
        for (auto& u : SplitNALUnits(key.data(), key.size(), false))
            if (u.Type == 7 || u.Type == 8)
                r.Extradata.insert(r.Extradata.end(), key.begin() + u.Start, key.begin() + u.Start + u.Size);
        char tmpl[] = "/tmp/kwplayexport-bench-XXXXXX";
        r.Dir = ::mkdtemp(tmpl);
        // The records an own-codec export stores: each frame alone (one flush per step).
        TKWVideoExporterBase builder(Source(), {}, Options(etVideo, r.Dir + "/unused.avi"), nullptr, true);
        for (auto& f : r.Frames)
            r.Samples.push_back(TKWAviWriter::FrameRecord(builder.BuildFrameRecord(f, nullptr, true, true),
                                                          f->GetIsKeyFrame()));
        return r;
    }();
    return in;
}

void ExportOurs(TKWExportType AType, const std::string& ATarget) {
    const TInput& in = Input();
    TKWExportTestPlayback host;
    host.Site = kSite;
    host.Video[kCamera] = in.Frames;
    TKWAviCompressOptions codec;
    codec.fccHandler = KWSystemCodecFourCC;
    TKWVideoExporterBase e(Source(), {}, Options(AType, ATarget), &codec, AType == etVideo);
    if (KWExportVideo(host, {&e}, {}, kT0, kEnd, 0, "", nullptr, nullptr, false, nullptr, false) != erOk)
        throw std::runtime_error("export failed");
}

// The peer: a libavformat muxer fed the packets (or the AVI samples) directly.
void Peer(bool AMp4, const std::string& ATarget) {
    const TInput& in = Input();
    std::vector<kwbench::TPeerPacket> packets;
    for (size_t i = 0; i < in.Packets.size(); ++i) {
        const auto& p = in.Packets[i];
        packets.push_back({AMp4 ? &p.Bytes : &in.Samples[i], AMp4 ? p.Pts * 40 : int64_t(i), AMp4 ? 40 : 1, p.Key});
    }
    kwbench::MuxPeer(AMp4, ATarget, kWidth, kHeight, kFps, in.Extradata, packets);
}

void Run(benchmark::State& state, TKWExportType AType) {
    EnsureMessageQueue();
    const TInput& in = Input();
    const bool mp4 = AType == etMP4;
    kwbench::PairedExport(
        state, kMinutes, [&] { ExportOurs(AType, in.Dir + (mp4 ? "/ours.mp4" : "/ours.avi")); },
        [&] { Peer(mp4, in.Dir + (mp4 ? "/peer.mp4" : "/peer.avi")); });
}

void BM_PlaybackExportMp4(benchmark::State& state) { Run(state, etMP4); }
BENCHMARK(BM_PlaybackExportMp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PlaybackExportAvi(benchmark::State& state) { Run(state, etVideo); }
BENCHMARK(BM_PlaybackExportAvi)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
