#include "ViewerPng.h"

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace viewer {

namespace {

std::string AvError(int ACode) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ACode, text, sizeof text);
    return text;
}

struct TContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TFileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool WritePng(const std::string& AFileName, const TRgbPicture& APicture, std::string& AError) {
    if (APicture.Width <= 0 || APicture.Height <= 0 ||
        APicture.Rgb.size() != size_t(APicture.Width) * size_t(APicture.Height) * 3) {
        AError = "no picture";
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        AError = "libavcodec has no PNG encoder";
        return false;
    }
    std::unique_ptr<AVCodecContext, TContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, TFrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, TPacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        AError = "out of memory";
        return false;
    }
    context->width = APicture.Width;
    context->height = APicture.Height;
    context->pix_fmt = AV_PIX_FMT_RGB24;
    context->time_base = {1, 1};
    if (int r = avcodec_open2(context.get(), codec, nullptr); r < 0) {
        AError = "cannot open the PNG encoder: " + AvError(r);
        return false;
    }
    frame->width = APicture.Width;
    frame->height = APicture.Height;
    frame->format = AV_PIX_FMT_RGB24;
    if (int r = av_frame_get_buffer(frame.get(), 0); r < 0) {
        AError = "cannot allocate a frame: " + AvError(r);
        return false;
    }
    const size_t row = size_t(APicture.Width) * 3;
    for (int32_t y = 0; y < APicture.Height; ++y)
        std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], APicture.Rgb.data() + row * size_t(y), row);

    std::unique_ptr<std::FILE, TFileClose> file(std::fopen(AFileName.c_str(), "wb"));
    if (!file) {
        AError = "cannot create " + AFileName + ": " + std::strerror(errno);
        return false;
    }
    int r = avcodec_send_frame(context.get(), frame.get());
    if (r >= 0) r = avcodec_send_frame(context.get(), nullptr);
    bool wrote = false;
    while (r >= 0) {
        r = avcodec_receive_packet(context.get(), packet.get());
        if (r < 0) break;
        wrote = std::fwrite(packet->data, 1, size_t(packet->size), file.get()) == size_t(packet->size);
        av_packet_unref(packet.get());
        if (!wrote) {
            AError = "cannot write " + AFileName;
            return false;
        }
    }
    if (r != AVERROR_EOF || !wrote) {
        AError = "PNG encoding failed: " + AvError(r);
        return false;
    }
    if (std::fclose(file.release()) != 0) {
        AError = "cannot write " + AFileName;
        return false;
    }
    return true;
}

}  // namespace viewer
