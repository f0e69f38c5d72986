// Decoders of the media pipeline beside their outside peers, in one run:
// - quarter turns of a 1080p packed 4:2:2 picture (both tile sizes) against memcpy of its bytes;
// - own-codec decoding through the SDK's decoder against calling the KWLib-6 exports directly;
// - 1080p H.264 and HEVC through the SDK's decoders against plain libavcodec on the same packets
//   into the same pixel format, one thread each, and the SDK's scale-down 2 and 4 beside full size.
// Built as a program of its own: it links the support library as the kit does (the shared KWLib-6),
// which the all-units benchmark program has inside as static units.
// Why the peers equal ours: the exports and libavcodec decode the same packets into the same
// pixel format on one thread; memcpy moves the turned picture's bytes without turning them, a
// floor rather than an equal peer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWMediaTestClips.h"
#include "clientcommon/media/KWVideoCodec.h"
#include "clientcommon/media/KWYUYVRotation.h"

namespace kw {
namespace {

constexpr int kW = 1920, kH = 1080;

IKWImagePtr Card1080() {
    IKWImagePtr image = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, kW, kH);
    for (int y = 0; y < kH; ++y) {
        uint8_t* row = image->GetPtrOfPixelRow(y);
        for (int b = 0; b < kW * 2; ++b) row[b] = static_cast<uint8_t>((b & 1) ? 128 + (y % 64) : (b / 2 + y) & 0xFF);
    }
    return image;
}

// --- Rotation

void BM_RotateYUYV(benchmark::State& state) {
    static IKWImagePtr source = Card1080();
    const bool tiles32 = state.range(0) == 32;
    const TKWRotationType rotation = state.range(1) == 90 ? TKWRotationType::rt90 : TKWRotationType::rt270;
    for (auto _ : state) {
        IKWImagePtr out;
        if (tiles32)
            RotateYUYVTiles32(source, rotation, out);
        else
            RotateYUYVTiles16(source, rotation, out);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 2);
}
BENCHMARK(BM_RotateYUYV)->ArgNames({"tiles", "turn"})->Args({16, 90})->Args({16, 270})->Args({32, 90})->Args({32, 270});

// The same bytes copied into a fresh picture of the same size, the floor any turn stands on.
void BM_RotateYUYV_MemcpyPeer(benchmark::State& state) {
    static IKWImagePtr source = Card1080();
    for (auto _ : state) {
        IKWImagePtr out = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, kH, kW);
        std::memcpy(out->GetPtr(), source->GetPtr(), size_t{kW} * kH * 2);
        benchmark::DoNotOptimize(out.Get());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 2);
}
BENCHMARK(BM_RotateYUYV_MemcpyPeer);

// --- Own codec

const IKWMemPtr& OwnFrame() {
    static IKWMemPtr frame = [] {
        IKWMemPtr f;
        EncodeImageToMJPEG(Card1080(), 85, f);
        return f;
    }();
    return frame;
}

void BM_OwnCodecDecode_SDK(benchmark::State& state) {
    IKWVideoDecoderPtr decoder = Create<TKWVideoDecoder, IKWVideoDecoder>(vfSTDMJPEG, TKWPixelFormat::pfYUYV, 1);
    for (auto _ : state) benchmark::DoNotOptimize(decoder->DecodeFrame(OwnFrame(), TKWRotationType::rt0, nullptr).Get());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnCodecDecode_SDK)->Unit(benchmark::kMillisecond);

void BM_OwnCodecDecode_KWLibDirect(benchmark::State& state) {
    auto configured = Create<TKWVideoDecoder>(vfSTDMJPEG, TKWPixelFormat::pfYUYV, 1);
    const IKWMemPtr config = configured->ConfigTree()->SaveToKWMem();
    const KWLibBuffer record{config->GetPtr(), static_cast<uint32_t>(config->GetSize())};
    KWLibDecoder* decoder = kwlib_decoder_create(vfSTDMJPEG);
    kwlib_decoder_config(decoder, &record);
    const IKWMemPtr& frame = OwnFrame();
    for (auto _ : state) {
        KWLibImage* image = kwlib_kwimage_create();
        kwlib_decoder_process(&decoder, image, frame->GetPtr(), static_cast<int32_t>(frame->GetSize()));
        benchmark::DoNotOptimize(kwlib_kwimage_get_avframe(image));
        kwlib_kwimage_destroy(image);
    }
    kwlib_decoder_destroy(&decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OwnCodecDecode_KWLibDirect)->Unit(benchmark::kMillisecond);

// --- FFmpeg decoders

const test::TPackets& Clip(bool hevc) {
    static const test::TPackets h264 = test::EncodeClip("libx264", kW, kH, 20);
    static const test::TPackets h265 = test::EncodeClip("libx265", kW, kH, 20);
    return hevc ? h265 : h264;
}

std::vector<IKWMemPtr> Blocks(const test::TPackets& APackets) {
    std::vector<IKWMemPtr> blocks;
    for (const auto& p : APackets) blocks.push_back(test::MemOf(p));
    return blocks;
}

// One pass over the clip per iteration; items are pictures.
void BM_Decode1080_SDK(benchmark::State& state) {
    const bool hevc = state.range(0) == 1;
    const int scale = static_cast<int>(state.range(1));
    const std::vector<IKWMemPtr> blocks = Blocks(Clip(hevc));
    IKWVideoDecoderPtr decoder = hevc ? CreateH265VideoDecoder(TKWPixelFormat::pfYUV420Block, scale)
                                      : CreateH264VideoDecoder(TKWPixelFormat::pfYUV420Block, scale);
    for (auto _ : state)
        for (const IKWMemPtr& block : blocks)
            benchmark::DoNotOptimize(decoder->DecodeFrame(block, TKWRotationType::rt0, nullptr).Get());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}
BENCHMARK(BM_Decode1080_SDK)
    ->ArgNames({"hevc", "scale"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond);

void BM_Decode1080_LibavcodecPeer(benchmark::State& state) {
    const bool hevc = state.range(0) == 1;
    const test::TPackets& packets = Clip(hevc);
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state)
        for (const auto& p : packets) {
            av_new_packet(pkt, static_cast<int>(p.size()));
            std::memcpy(pkt->data, p.data(), p.size());
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                benchmark::DoNotOptimize(frame->data[0]);
                av_frame_unref(frame);
            }
        }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}
BENCHMARK(BM_Decode1080_LibavcodecPeer)->ArgNames({"hevc"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kw
