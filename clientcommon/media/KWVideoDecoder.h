#pragma once
// What every video decoder and encoder of the kit offers, the per-frame
// decode hints, the "FRM" wrapper of custom-format frames and the choice of decoder for a frame.
//
// Decoder failures are exceptions with fixed texts (EKWVideoDecoder and its descendants). The
// choice functions keep no state and may be called from any thread.

#include <cstdint>
#include <vector>

#include "common/KWMem.h"
#include "common/KWUTCTime.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"
#include "clientcommon/media/KWImage.h"
#include "clientcommon/media/KWVideoFormats.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWVideoDecoder, Exception);

enum TKWFrameType : int32_t { ftUnknown = -1, ftIFrame, ftPFrame, ftBFrame, ftCPFrame, ftDPFrame, ftRPFrame };
enum TKWFrameReference : int32_t { frUnreferencedFrame, frReferencedFrame };

constexpr int64_t KWNoPictureOrder = INT64_MIN;

// Decode hints a frame keeps and passes to every decode; decoders read and update them.
struct TKWAcquirePerformance {
    double FPS = 0;
    bool KeyFrame = false;
    TSize Resolution{0, 0};
    TKWVideoFormat VideoFormat = vfNone;
    double BandWidthMbps = 0;
    // Where the block stands among the pictures to show (its image time), given to a decoder that
    // reorders them (B-frames); the decoder answers in PictureOrder that of the picture it hands
    // out, which with B-frames is an earlier block's. KWNoPictureOrder: not known.
    int64_t Order = KWNoPictureOrder;
    int64_t PictureOrder = KWNoPictureOrder;

    // Everything but KeyFrame back to "not known".
    void Unknown();
    void New(TKWVideoFormat AVideoFormat, TSize AResolution, bool AKeyFrame, double AFPS, double ABandWidthMbps);
    // "Format: %d; Resolution: %dx%d; FPS: %0.2f; BW: %0.2fMbps" to the debug output.
    void Log() const;
};
using PKWAcquirePerformance = TKWAcquirePerformance*;

struct TKWVideoEncodeFrameResult {
    IKWMemPtr CompressedFrame;  // with its 112-byte header
    TKWFrameReference FrameReference = frUnreferencedFrame;
    int32_t FrameType = 0;  // the frame kind read back from the encoded header
    bool ToStore = false;
};

class IKWVideoDecoder : public virtual IInterface {
public:
    KW_IID("{5B883B4B-D494-4B78-A0D1-F330DBCB7441}");
    virtual TKWVideoFormat GetVideoFormat() = 0;
    // 1 to 8; 1 after a decode that had to hand out a picture unscaled.
    virtual int32_t GetScaleDown() = 0;
    // Where hardware decoding may run (-1: nowhere); decoders without it ignore it.
    virtual void SetTargetDirectXAdapter(int32_t AAdapter) = 0;
    // One compressed frame into a new image; failures raise. APerfData may be nil.
    virtual IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                    PKWAcquirePerformance APerfData) = 0;
};
using IKWVideoDecoderPtr = IPtr<IKWVideoDecoder>;

class IKWZKCVideoDecoder : public virtual IKWVideoDecoder {
public:
    KW_IID("{1B589F4A-C719-4C18-8F55-F1C7F4365CA9}");
    // The picture that difference frames refer to.
    virtual void SetBaseImage(const IKWImagePtr& ABaseImage) = 0;
};
using IKWZKCVideoDecoderPtr = IPtr<IKWZKCVideoDecoder>;

// A picture a decoder gave out, with the order of the block it belongs to.
struct TKWOrderedPicture {
    IKWImagePtr Image;
    int64_t Order = KWNoPictureOrder;
};

// A decoder of a stream that reorders its pictures (B-frames) holds some back until later blocks
// come; at the end of a group of pictures they are drained.
class IKWReorderingVideoDecoder : public virtual IKWVideoDecoder {
public:
    KW_IID("{3E0C7A52-8B1D-4F6E-9A47-2D5C61B0E893}");
    // The pictures still held, in display order; false, and nothing drained, when the decoder
    // holds none back (a stream without B-frames). Draining ends the decoder's reference state:
    // only a key frame may follow.
    virtual bool DrainPictures(TKWRotationType ARotateType, std::vector<TKWOrderedPicture>& APictures) = 0;
    // The stream reorders its pictures: a block may give an earlier block's picture.
    virtual bool Reorders() = 0;
};
using IKWReorderingVideoDecoderPtr = IPtr<IKWReorderingVideoDecoder>;

class IKWVideoEncoder : public virtual IInterface {
public:
    KW_IID("{08DFA031-CBEA-4077-B0E9-BDC6D4881751}");
    virtual TKWVideoFormat GetVideoFormat() = 0;
    virtual TKWVideoEncodeFrameResult EncodeFrame(const IKWImagePtr& Image, TUTCTime TimeStamp,
                                                  TKWFrameReference RequestedReference) = 0;
};
using IKWVideoEncoderPtr = IPtr<IKWVideoEncoder>;

bool IsCustomVideoFormat(TKWVideoFormat AFormat);
// The "FRM" wrapper: APayload is cleared; for a wrapped block (longer than 16 bytes, "FRM",
// version 1, format $8000 or more) the wrapper's fields are stored, APayload maps the bytes from
// offset 16 on (no copy) and the result is true. Otherwise the other outputs stay as they were.
bool UnpackCustomFrame(const IKWMemPtr& Mem, TKWVideoFormat& AVideoFormat, int32_t& AWidth, IKWMemPtr& APayload,
                       int32_t& AHeight);
// A plain JPEG behind the 112-byte header: header version 0 to 2, header size 112, format 3.
bool IsMJPEGHeaderFrame(const IKWMemPtr& Mem);
// The decoder of a custom format; Mem is not read. "Invalid video format: %d" for a format
// without one.
void CreateCustomVideoDecoder(const IKWMemPtr& Mem, TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat,
                              IKWVideoDecoderPtr& ADecoder, int32_t AScaleDown);
// The decoder of a frame of the own header: formats 5 and 6 over FFmpeg, the others through the
// support library. "DecodeImage: Invalid frame" for an empty block.
void CreateVideoDecoder(const IKWMemPtr& Mem, TKWPixelFormat APixelFormat, int32_t AScaleDown,
                        IKWVideoDecoderPtr& ADecoder);
// A decoder from CreateVideoDecoder decodes Mem without hints.
void DecodeImage(const IKWMemPtr& Mem, TKWRotationType ARotateType, TKWPixelFormat APixelFormat, IKWImagePtr& AImage,
                 int32_t AScaleDown);

}  // namespace kw
