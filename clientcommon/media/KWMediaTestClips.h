#pragma once
// For tests and benchmarks: short clips made on the spot with libavcodec's encoders, and the
// reference decode of a packet by libavcodec itself.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "common/KWMem.h"

namespace kw::test {

using TPackets = std::vector<std::vector<uint8_t>>;

// A moving test card in 4:2:0.
inline void FillCard(AVFrame* f, int index) {
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>((x + 2 * y + 3 * index) & 0xFF);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (f->height + 1) / 2; ++y)
            for (int x = 0; x < (f->width + 1) / 2; ++x)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(p == 1 ? 64 + x % 64 : 160 - y % 64);
}

// AFrames pictures encoded by the named encoder (every packet it gives, in order); empty when the
// encoder is missing. AInterlaced marks the pictures as interlaced and asks for field coding.
// ABFrames B-frames between reference pictures (libx264): the packets then come in decoding
// order, and APts, when given, gets each one's picture number.
inline TPackets EncodeClip(const char* AEncoder, int AWidth, int AHeight, int AFrames, bool AInterlaced = false,
                           AVPixelFormat AFormat = AV_PIX_FMT_YUV420P, int ABFrames = 0,
                           std::vector<int64_t>* APts = nullptr) {
    TPackets packets;
    const AVCodec* codec = avcodec_find_encoder_by_name(AEncoder);
    if (!codec) return packets;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = AWidth;
    ctx->height = AHeight;
    ctx->pix_fmt = AFormat;
    ctx->time_base = AVRational{1, 25};
    ctx->framerate = AVRational{25, 1};
    ctx->gop_size = 10;
    ctx->max_b_frames = ABFrames;
    ctx->thread_count = 1;
    if (AInterlaced) ctx->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (std::string(AEncoder) == "libx264") {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        if (ABFrames == 0) av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    } else if (std::string(AEncoder) == "libx265") {
        av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
        av_opt_set(ctx->priv_data, "x265-params", "log-level=none:bframes=0", 0);
    }
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return packets;
    }
    AVFrame* f = av_frame_alloc();
    f->width = AWidth;
    f->height = AHeight;
    f->format = AFormat;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(ctx, pkt) >= 0) {
            packets.emplace_back(pkt->data, pkt->data + pkt->size);
            if (APts) APts->push_back(pkt->pts);
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < AFrames; ++i) {
        av_frame_make_writable(f);
        FillCard(f, i);
        f->pts = i;
        f->interlaced_frame = AInterlaced ? 1 : 0;
        f->top_field_first = 1;
        avcodec_send_frame(ctx, f);
        drain();
    }
    avcodec_send_frame(ctx, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return packets;
}

// libavcodec's own pictures of the packets, in order (the reference the decoders are held to).
inline std::vector<AVFrame*> ReferenceDecode(AVCodecID ACodec, const TPackets& APackets) {
    std::vector<AVFrame*> out;
    const AVCodec* codec = avcodec_find_decoder(ACodec);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    for (const auto& p : APackets) {
        av_new_packet(pkt, static_cast<int>(p.size()));
        std::memcpy(pkt->data, p.data(), p.size());
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        AVFrame* f = av_frame_alloc();
        while (avcodec_receive_frame(ctx, f) >= 0) {
            out.push_back(f);
            f = av_frame_alloc();
        }
        av_frame_free(&f);
    }
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

inline void FreeFrames(std::vector<AVFrame*>& AFrames) {
    for (AVFrame*& f : AFrames) av_frame_free(&f);
    AFrames.clear();
}

inline IKWMemPtr MemOf(const void* AData, size_t ASize) {
    IKWMemPtr mem = CreateKWMem(static_cast<int64_t>(ASize));
    if (ASize) std::memcpy(mem->GetPtr(), AData, ASize);
    return mem;
}
inline IKWMemPtr MemOf(const std::vector<uint8_t>& ABytes) { return MemOf(ABytes.data(), ABytes.size()); }

// The "FRM" wrapper around a payload.
inline std::vector<uint8_t> Wrap(int32_t AFormat, int AWidth, int AHeight, const std::vector<uint8_t>& APayload,
                                 uint8_t AVersion = 1) {
    std::vector<uint8_t> b(16, 0);
    std::memcpy(b.data(), "FRM", 3);
    b[3] = AVersion;
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(AFormat) >> (8 * i));
    b[8] = static_cast<uint8_t>(AWidth);
    b[9] = static_cast<uint8_t>(AWidth >> 8);
    b[10] = static_cast<uint8_t>(AHeight);
    b[11] = static_cast<uint8_t>(AHeight >> 8);
    b.insert(b.end(), APayload.begin(), APayload.end());
    return b;
}

}  // namespace kw::test
