#pragma once
// Glue between the kit and FFmpeg: one-time start-up (FFmpeg's log lines into the debug output),
// the lock that serialises opening and closing codecs, the exception family for FFmpeg error codes
// and the decode helper in the one-packet-in, one-picture-out style the decoders use.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/SysUtils.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

namespace kw {

KW_DECLARE_EXCEPTION(EAVCodecException, Exception);

// An FFmpeg error code (AVERROR(...) values are negative; the code is kept as passed).
class EAVCodecError : public EAVCodecException {
public:
    EAVCodecError(std::string AMessage, int32_t AErrorCode)
        : EAVCodecException(std::move(AMessage)), FErrorCode(AErrorCode) {}
    explicit EAVCodecError(int32_t AErrorCode);
    int32_t ErrorCode() const noexcept { return FErrorCode; }
    const char* ClassName() const noexcept override { return "EAVCodecError"; }

private:
    int32_t FErrorCode;
};

class EAVCodecInvalidArgument : public EAVCodecError {
public:
    EAVCodecInvalidArgument() : EAVCodecError("AVCodec error: Invalid argument", 22) {}
    const char* ClassName() const noexcept override { return "EAVCodecInvalidArgument"; }
};

class EAVCodecNoMemory : public EAVCodecError {
public:
    EAVCodecNoMemory() : EAVCodecError("AVCodec error: Not enough memory", 12) {}
    const char* ClassName() const noexcept override { return "EAVCodecNoMemory"; }
};

// FFmpeg's own text for an error code ("Invalid data found when processing input").
std::string AVErrorText(int AErrorCode);

// Once per process: routes FFmpeg's log lines (warnings and worse) into the debug output. Later
// calls do nothing. Every routine below that needs it calls it.
void InitAVCodec();
// Gives FFmpeg its own log output back.
void DoneAVCodec();

// avcodec_open2 under the codec lock; EAVCodecInvalidArgument for a nil context or codec.
int AVCodecOpen(AVCodecContext* AVCtx, const AVCodec* ACodec);
int AVCodecOpen2(AVCodecContext* AVCtx, const AVCodec* ACodec, AVDictionary** AOptions);
// avcodec_close under the codec lock; 0 for nil.
int AVCodecClose(AVCodecContext* AVCtx);

// Returns for 0; EAVCodecNoMemory for +-12 (ENOMEM), EAVCodecInvalidArgument for +-22 (EINVAL),
// EAVCodecError "AVCodec error code: <code>" for any other value.
void CheckAVError(int AAVErrorCode);
// EAVCodecNoMemory for nil.
void CheckAVAllocated(const void* APointer);

// Decodes one block of AImgSize bytes (copied into a zero-padded buffer) and receives at most one
// picture into APicture. AGotPicture is 1 when a picture came out. A decoder that holds the
// picture back answers 0 with no picture; it delivers it with a later block. When the decoder
// still holds an undelivered picture and refuses input, that picture is delivered and the block
// sent after it, so no block is lost. APts goes with the block and comes out as the pts of its
// picture. Returns 0 or the FFmpeg error code.
int avcodec_decode_video(AVCodecContext* AVCtx, AVFrame* APicture, int& AGotPicture, const void* AImgPtr,
                         int AImgSize, int64_t APts = AV_NOPTS_VALUE);

// Owners of the FFmpeg objects a routine or an object holds.
struct TAVFrameFree {
    void operator()(AVFrame* F) const { av_frame_free(&F); }
};
struct TAVPacketFree {
    void operator()(AVPacket* P) const { av_packet_free(&P); }
};
struct TAVCodecContextFree {
    void operator()(AVCodecContext* C) const { avcodec_free_context(&C); }
};
using TAVFramePtr = std::unique_ptr<AVFrame, TAVFrameFree>;
using TAVPacketPtr = std::unique_ptr<AVPacket, TAVPacketFree>;
using TAVCodecContextPtr = std::unique_ptr<AVCodecContext, TAVCodecContextFree>;

// av_frame_free for a frame that may be nil; AFrame becomes nil.
void FreeAndUnrefFrame(AVFrame*& AFrame);

}  // namespace kw
