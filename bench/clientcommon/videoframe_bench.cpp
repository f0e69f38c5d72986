// The frame image cache: the latency of a cache hit beside libavutil handing out a reference to a
// decoded picture (av_frame_ref), and one group of pictures of 1080p H.264 at 25 fps decoded in
// order through frame objects beside libavcodec decoding the same packets, with the memory the
// frames hold afterwards.
// Why the peers equal ours: av_frame_ref hands out a reference to the same decoded picture as a
// cache hit does; libavcodec decodes the same packets with the same decoder on one thread.
#include <benchmark/benchmark.h>

#include "bench/paired_bench.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWVideoFrame.h"

namespace {

using namespace kw;

IKWVideoFramePtr LoadFrame(const std::vector<uint8_t>& APacket, bool AKey, const IKWVideoFramePtr& APrevious,
                           int AWidth, int AHeight) {
    IKWDataPtr record = CreateKWData();
    record->WriteBoolean("KeyFrame", AKey);
    record->WriteBoolean("ReferenceFrame", true);
    record->WriteKWMem("Frame", test::MemOf(test::Wrap(vfCustomVideoH264, AWidth, AHeight, APacket)));
    TGUID site, camera;
    IKWVideoFramePtr frame;
    LoadLiveVideoFrame(nullptr, record, site, frame, APrevious, 25, 500000, 0, false, 0, 1,
                       [&](int32_t) { return APrevious; }, camera);
    return frame;
}

void BM_FrameImageCacheHit(benchmark::State& state) {
    const test::TPackets packets = test::EncodeClip("libx264", 320, 240, 1);
    if (packets.empty()) return state.SkipWithError("no libx264 encoder");
    IKWVideoFramePtr frame = LoadFrame(packets[0], true, nullptr, 320, 240);
    IKWImagePtr image = frame->GetImageScaleDown(1, TKWPixelFormat::pfYUV420Block, false, false, true);
    AVFrame* decoded = image->GetAVFrame();
    AVFrame* handed = av_frame_alloc();
    constexpr int kCalls = 1000;
    kwbench::Paired(
        state,
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                IKWImagePtr hit = frame->GetImageScaleDown(1, TKWPixelFormat::pfYUV420Block, false, false, true);
                benchmark::DoNotOptimize(hit.Get());
            }
        },
        [&] {
            for (int i = 0; i < kCalls; ++i) {
                av_frame_ref(handed, decoded);
                benchmark::DoNotOptimize(handed->data[0]);
                av_frame_unref(handed);
            }
        });
    state.counters["ns_per_hit"] = state.counters["ours_ms"] * 1e6 / kCalls;
    av_frame_free(&handed);
}
BENCHMARK(BM_FrameImageCacheHit)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameGOP1080p(benchmark::State& state) {
    constexpr int kW = 1920, kH = 1080, kGOP = 25;
    static const test::TPackets packets = test::EncodeClip("libx264", kW, kH, kGOP);
    if (packets.size() < kGOP) return state.SkipWithError("no libx264 encoder");
    double heldBytes = 0, compressedBytes = 0;
    kwbench::Paired(
        state,
        [&] {
            std::vector<IKWVideoFramePtr> frames;
            IKWVideoFramePtr previous;
            for (int i = 0; i < kGOP; ++i) {
                IKWVideoFramePtr frame = LoadFrame(packets[i], i == 0, previous, kW, kH);
                frame->GetImage(TKWPixelFormat::pfYUV420Block, false);
                frames.push_back(frame);
                previous = frame;
            }
            // What the group holds once every frame was shown: compressed blocks and cached pictures.
            heldBytes = compressedBytes = 0;
            for (auto& f : frames) {
                compressedBytes += double(f->GetFrame()->GetSize());
                if (IKWImagePtr image = f->GetAvailableImage(TKWPixelFormat::pfYUV420Block, false))
                    heldBytes += double(image->GetSizeInBytes());
            }
        },
        [&] {
            std::vector<AVFrame*> out = test::ReferenceDecode(AV_CODEC_ID_H264, packets);
            test::FreeFrames(out);
        });
    state.counters["held_pictures_MB"] = heldBytes / 1048576.0;
    state.counters["held_compressed_MB"] = compressedBytes / 1048576.0;
    state.counters["one_picture_MB"] = double(kW) * kH * 3 / 2 / 1048576.0;
}
BENCHMARK(BM_FrameGOP1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
