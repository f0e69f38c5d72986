/*
 * Wraps FFmpeg's codec calls: one process-wide mutex serialises opening and closing, error codes
 * can be turned into exceptions, and log lines go to the debug output. Opening a codec runs
 * InitAVCodec first, so the log route is set up before the codec has something to report. The
 * decode helper works on a context the caller has already opened and returns FFmpeg's codes
 * instead of throwing; CheckAVError converts such a code when an exception is wanted.
 */
#include "clientcommon/media/KWAVCodec.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/KWDebugOutput.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace kw {

namespace {

// FFmpeg's codec opening is not safe to run on several threads at once.
std::mutex& AVLock() {
    static std::mutex lock;
    return lock;
}

std::once_flag GAVInitialized;

// FFmpeg may write one line in several calls; each thread gathers its pieces until the line ends.
void AVLogToDebugOutput(void* AAvcl, int ALevel, const char* AFmt, va_list AArgs) {
    // FFmpeg applies its log level only in its default callback, so a callback of our own has to
    // filter by itself.
    if (ALevel > av_log_get_level()) return;
    thread_local std::string pending;
    // Kept between calls because FFmpeg updates it to say whether the next piece starts a new
    // line; the prefix is thus added once a line, not once a piece.
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list args;
    va_copy(args, AArgs);
    av_log_format_line2(AAvcl, ALevel, AFmt, args, piece, sizeof(piece), &printPrefix);
    va_end(args);
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    pending.pop_back();
    if (!pending.empty()) DebugPrint("[FFmpeg] " + pending);
    pending.clear();
}

}  // namespace

EAVCodecError::EAVCodecError(int32_t AErrorCode)
    : EAVCodecError("AVCodec error code: " + std::to_string(AErrorCode), AErrorCode) {}

std::string AVErrorText(int AErrorCode) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(AErrorCode, text, sizeof(text));
    return text;
}

void InitAVCodec() {
    // Codecs and filters register themselves in this FFmpeg; only the log route is ours.
    std::call_once(GAVInitialized, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(AVLogToDebugOutput);
    });
}

// The once-flag stays set, so a later InitAVCodec does not route the log here again.
void DoneAVCodec() { av_log_set_callback(av_log_default_callback); }

int AVCodecOpen(AVCodecContext* AVCtx, const AVCodec* ACodec) { return AVCodecOpen2(AVCtx, ACodec, nullptr); }

int AVCodecOpen2(AVCodecContext* AVCtx, const AVCodec* ACodec, AVDictionary** AOptions) {
    if (!AVCtx || !ACodec) throw EAVCodecInvalidArgument();
    InitAVCodec();
    std::lock_guard g(AVLock());
    return avcodec_open2(AVCtx, ACodec, AOptions);
}

int AVCodecClose(AVCodecContext* AVCtx) {
    if (!AVCtx) return 0;
    std::lock_guard g(AVLock());
    return avcodec_close(AVCtx);
}

// Positive values throw as well, so the result of a call that returns a count on success must not
// be passed in as it is.
void CheckAVError(int AAVErrorCode) {
    switch (AAVErrorCode) {
        case 0:
            return;
        case ENOMEM:
        case -ENOMEM:
            throw EAVCodecNoMemory();
        case EINVAL:
        case -EINVAL:
            throw EAVCodecInvalidArgument();
        default:
            throw EAVCodecError(AAVErrorCode);
    }
}

void CheckAVAllocated(const void* APointer) {
    if (!APointer) throw EAVCodecNoMemory();
}

int avcodec_decode_video(AVCodecContext* AVCtx, AVFrame* APicture, int& AGotPicture, const void* AImgPtr,
                         int AImgSize, int64_t APts) {
    // Set before the checks, so an early return cannot leave the caller with an old 1.
    AGotPicture = 0;
    if (!AVCtx || !APicture || AImgSize < 0 || (!AImgPtr && AImgSize > 0)) return AVERROR(EINVAL);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return AVERROR(ENOMEM);
    // av_new_packet zeroes the padding FFmpeg's bit readers may read past the end.
    int ret = av_new_packet(packet, AImgSize);
    if (ret >= 0) {
        if (AImgSize > 0) std::memcpy(packet->data, AImgPtr, static_cast<size_t>(AImgSize));
        packet->pts = APts;
        ret = avcodec_send_packet(AVCtx, packet);
        if (ret == AVERROR(EAGAIN)) {
            // The decoder wants its pending picture taken first.
            ret = avcodec_receive_frame(AVCtx, APicture);
            if (ret >= 0) {
                AGotPicture = 1;
                // The picture of this block stays in the decoder for a later call, so one call
                // never delivers two. If this second send fails, its error is returned although
                // AGotPicture is already 1.
                ret = avcodec_send_packet(AVCtx, packet);
            }
        } else if (ret >= 0) {
            // EAGAIN at this point only means that the decoder needs more input before it can give
            // a picture, so it becomes 0; other errors are passed on.
            ret = avcodec_receive_frame(AVCtx, APicture);
            if (ret >= 0)
                AGotPicture = 1;
            else if (ret == AVERROR(EAGAIN))
                ret = 0;
        }
    }
    // Reached on success and failure alike once the packet is allocated; it also releases the copy
    // of the block.
    av_packet_free(&packet);
    return ret < 0 ? ret : 0;
}

void FreeAndUnrefFrame(AVFrame*& AFrame) {
    if (AFrame) av_frame_free(&AFrame);
}

}  // namespace kw
