/*
 * Encodes an RGB picture to PNG in memory with libavcodec and puts the bytes on disk so that a
 * reader of the target name finds either the old file or the complete new one. WritePng checks the
 * picture, runs one frame through the encoder and collects its packets, then hands the buffer to
 * WriteWhole, so an encoding failure touches no file. Both report failure by returning false with
 * a text in AError, which success leaves unchanged. The libav objects are held by unique_ptr, so
 * each early return frees them.
 */
#include "ViewerPng.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The libav free functions take the address of the pointer and null it; here that is only the
// deleter's own copy.
struct TContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
}  // namespace

bool WriteWhole(const std::string& AFileName, const std::vector<uint8_t>& ABytes, std::string& AError) {
    // A file-size limit fails the write with EFBIG instead of ending the program with SIGXFSZ; a
    // signal it raised is taken back before the thread's mask is restored.
    sigset_t fileSize{}, old{};
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    const bool blocked = pthread_sigmask(SIG_BLOCK, &fileSize, &old) == 0;
    // A new file of its own beside the target (never a link, nothing that was there), renamed
    // over the target once it is whole.
    std::string temporary = AFileName + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        // The mask can only be read by setting it, so it is put back at once. mkstemp creates the
        // file for its owner alone; with a mask of 022 the mode becomes 0666 & ~022 = 0644, as for
        // an ordinarily created file.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) error = errno;
        // A write may take only part of the bytes, so the loop goes on from done. A return of 0
        // counts as EIO, since retrying it could loop forever.
        for (size_t done = 0; error == 0 && done < ABytes.size();) {
            const ssize_t n = write(fd, ABytes.data() + done, ABytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                error = n < 0 ? errno : EIO;
            else
                done += size_t(n);
        }
        // A late write error may show only at close, so it is checked before the rename; an
        // earlier error keeps its place as the reason told.
        if (close(fd) != 0 && error == 0) error = errno;
        if (error == 0 && rename(temporary.c_str(), AFileName.c_str()) != 0) error = errno;
        if (error != 0) unlink(temporary.c_str());
    }
    if (blocked) {
        // A zero time-out makes sigtimedwait poll: it ends the loop as soon as no SIGXFSZ is
        // pending.
        const timespec now{};
        while (sigtimedwait(&fileSize, nullptr, &now) == SIGXFSZ) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (error == 0) return true;
    AError = (fd < 0 ? "cannot create " : "cannot write ") + AFileName + ": " + std::strerror(error);
    return false;
}

bool WritePng(const std::string& AFileName, const TRgbPicture& APicture, std::string& AError) {
    // The row copy below relies on this exact size: a 4x2 picture needs 24 bytes.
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
    // Rows are copied singly because the frame's linesize may be padded beyond the picture's Width
    // * 3 bytes.
    for (int32_t y = 0; y < APicture.Height; ++y)
        std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], APicture.Rgb.data() + row * size_t(y), row);

    int r = avcodec_send_frame(context.get(), frame.get());
    // The null frame starts draining, after which the encoder ends with AVERROR_EOF instead of
    // asking for more input.
    if (r >= 0) r = avcodec_send_frame(context.get(), nullptr);
    std::vector<uint8_t> png;
    while (r >= 0) {
        r = avcodec_receive_packet(context.get(), packet.get());
        if (r < 0) break;
        png.insert(png.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    // The loop ends on a negative code, and only AVERROR_EOF means that every packet was
    // collected.
    if (r != AVERROR_EOF || png.empty()) {
        AError = "PNG encoding failed: " + AvError(r);
        return false;
    }
    return WriteWhole(AFileName, png, AError);
    return true;
}

}  // namespace viewer
