// MP4 export of a camera with a privacy zone: a recorded minute of one camera (640 x 360, 25 fps,
// a key frame a second, libx264) whose top left quarter the user may not see, exported by the
// whole engine from a playback site held in memory: every frame decoded, its masked picture taken
// from the frame, encoded again with libx264 and muxed. Counter "rec_min_per_s": recorded minutes
// exported per wall-clock second, beside the outside peer in the same run (kwbench::Paired;
// "vs_peer" is the peer's time over ours, so below 1 ours is slower).
//
// The peer is libx264 through libavcodec alone, encoding the same masked pictures (taken once
// beforehand, as 4:2:0 frames in memory) with the same settings as ours: preset veryfast, CRF 20,
// tune zerolatency, no B-frames, no scene cuts, IDR pictures forced where the recording has key
// frames, the same thread count (libx264's own choice). It neither decodes, masks nor muxes: the
// floor of re-encoding, against which ours shows what decoding, masking and the file cost.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/clientcommon/export_peer_bench.h"
#include "clientcommon/export/KWExportTestMedia.h"
#include "clientcommon/export/KWExportTestPlayback.h"
#include "clientcommon/export/KWMaskedVideoEncoder.h"
#include "platform/MainThread.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {

using namespace kw;
using namespace kw::exporttest;

constexpr int kWidth = 640, kHeight = 360, kFps = 25, kMinutes = 1;
constexpr int kFrames = kMinutes * 60 * kFps;
constexpr TUTCTime kT0 = 13'400'000'000'000;
constexpr TUTCTime kEnd = kT0 + kMinutes * 60'000;
const TGUID kSite = KW_GUID("{5A5A5A5A-0000-4000-8000-00000000BE0D}");
const TGUID kCamera = KW_GUID("{CA000000-0000-4000-8000-00000000BE0D}");

struct TInput {
    std::vector<IKWVideoFramePtr> Frames;  // as playback loads them, of the masked camera
    std::vector<TAVFramePtr> Pictures;     // their masked pictures, for the peer
    std::vector<bool> Keys;
    std::string Dir;
};

const TInput& Input() {
    static TInput in = [] {
        // The top left quarter.
        SetCameraPrivacyMaskSource([](const TGUID& ACamera) { return ACamera == kCamera ? TopLeftZone(8192, 4608) : TKWPrivacyMasks(); });
        TInput r;
        for (auto& p : EncodeVideo("libx264", kWidth, kHeight, kFrames, 0, kFps)) {
            r.Frames.push_back(LoadRecordedH264(kCamera, kT0, p, kWidth, kHeight, r.Frames.empty() ? nullptr : r.Frames.back()));
            r.Keys.push_back(p.Key);
        }
        for (const auto& f : r.Frames) {
            IKWImagePtr picture = f->GetImageScaleDown(1, TKWPixelFormat::pfYUV420Block, false, false, true);
            // A plain copy of the planes: the picture's frame stays the decoder's business.
            const AVFrame* source = picture->GetAVFrame();
            TAVFramePtr copy(av_frame_alloc());
            copy->format = AV_PIX_FMT_YUV420P;
            copy->width = source->width;
            copy->height = source->height;
            if (av_frame_get_buffer(copy.get(), 0) < 0) throw std::runtime_error("cannot copy a picture");
            av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(source->data), source->linesize,
                          AV_PIX_FMT_YUV420P, source->width, source->height);
            r.Pictures.push_back(std::move(copy));
            f->ReleaseImage(1, TKWPixelFormat::pfYUV420Block, false, false);
        }
        char tmpl[] = "/tmp/kwmaskexport-bench-XXXXXX";
        r.Dir = ::mkdtemp(tmpl);
        return r;
    }();
    return in;
}

void ExportOurs(const std::string& ATarget) {
    const TInput& in = Input();
    TKWExportTestPlayback host;
    host.Site = kSite;
    host.Video[kCamera] = in.Frames;
    TKWVideoExporterBase e(CameraSource(kSite, "Bench site", kCamera, "Bench camera"), {},
                           ExportOptions(etMP4, kT0, kEnd, ATarget, kFps), nullptr, false);
    if (KWExportVideo(host, {&e}, {}, kT0, kEnd, 0, "", nullptr, nullptr, false, nullptr, false) != erOk)
        throw std::runtime_error("export failed");
}

// libx264 alone on the same pictures, set up as ours is (see the top of the file).
void EncodePeer() {
    const TInput& in = Input();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    TAVCodecContextPtr c(avcodec_alloc_context3(codec));
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kFps};
    c->framerate = AVRational{kFps, 1};
    c->gop_size = 1 << 30;
    c->max_b_frames = 0;
    c->thread_count = 0;
    av_opt_set(c->priv_data, "preset", TKWMaskedH264Encoder::kPreset, 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "crf", TKWMaskedH264Encoder::kCRF, 0);
    av_opt_set(c->priv_data, "forced-idr", "1", 0);
    av_opt_set(c->priv_data, "x264-params", "scenecut=0:log=-1", 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) throw std::runtime_error("libx264 does not open");
    TAVPacketPtr packet(av_packet_alloc());
    int64_t bytes = 0;
    for (size_t i = 0; i < in.Pictures.size(); ++i) {
        AVFrame* f = in.Pictures[i].get();
        f->pts = int64_t(i);
        f->pict_type = in.Keys[i] ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (avcodec_send_frame(c.get(), f) < 0) throw std::runtime_error("libx264 refused a picture");
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            bytes += packet->size;
            av_packet_unref(packet.get());
        }
    }
    avcodec_send_frame(c.get(), nullptr);
    while (avcodec_receive_packet(c.get(), packet.get()) == 0) av_packet_unref(packet.get());
    benchmark::DoNotOptimize(bytes);
}

void BM_MaskedExportMp4(benchmark::State& state) {
    EnsureMessageQueue();
    const TInput& in = Input();
    kwbench::PairedExport(state, kMinutes, [&] { ExportOurs(in.Dir + "/ours.mp4"); }, [&] { EncodePeer(); });
}
BENCHMARK(BM_MaskedExportMp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
