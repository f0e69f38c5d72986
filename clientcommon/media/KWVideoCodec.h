#pragma once
// Frames of the system's own codec (the 112-byte frame header, layered frames, MJPEG difference
// frames) through the support library build the kit links (KWLib-6), called through its exported
// functions only: the decoder and encoder, the decoder of the header's MPEG-4 and H.264 formats
// over FFmpeg, and the functions that read headers, split and join layers and re-encode images.
//
// None of the classes locks: one decode or encode at a time per object (frames call them under
// their own lock). The frame functions keep no state.

#include <cstdint>
#include <vector>

#include "clientcommon/media/KWVideoDecoder.h"
#include "common/KWData.h"
#include "main/target/windll/kit/codec_api.h"

namespace kw {

// Drives a library decoder. Asked for planar 4:2:0 or hardware pictures, it has the library
// decode into packed 4:2:2, the library's own codec output.
class TKWVideoDecoder : public TInterfacedObject, public IKWZKCVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWZKCVideoDecoder, IKWVideoDecoder)
public:
    TKWVideoDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat, int32_t AScaleDown);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    int32_t GetScaleDown() override { return FScaleDown; }
    void SetTargetDirectXAdapter(int32_t) override {}
    // "DecodeImage: No image decoded" for a nil block and for a frame the library could not
    // decode; "DecodeImage: Invalid frame" for an empty block. A quarter turn applies to packed
    // 4:2:2 results only.
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;
    void SetBaseImage(const IKWImagePtr& ABaseImage) override;

    TKWPixelFormat PixelFormat() const { return FPixelFormat; }
    // The configuration tree handed to the library.
    IKWDataPtr ConfigTree() const;

protected:
    ~TKWVideoDecoder() override;

private:
    KWLibDecoder* FDecoder = nullptr;
    TKWVideoFormat FVideoFormat;
    TKWPixelFormat FPixelFormat;
    int32_t FScaleDown;
};

class TKWVideoEncoder : public TInterfacedObject, public IKWVideoEncoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoEncoder)
public:
    TKWVideoEncoder(TKWVideoFormat AVideoFormat, const IKWDataPtr& AConfig);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    // A key frame is forced for a referenced frame when the last key frame was not stored.
    // "EncodeFrame: No frame encoded" when the library gives no frame (nil or unusable image).
    TKWVideoEncodeFrameResult EncodeFrame(const IKWImagePtr& Image, TUTCTime TimeStamp,
                                          TKWFrameReference RequestedReference) override;

protected:
    ~TKWVideoEncoder() override;

private:
    KWLibEncoder* FEncoder = nullptr;
    TKWVideoFormat FVideoFormat;
    bool FLastReferenceFrameStored = false;
};

// Formats 5 and 6: the payload behind the own header goes to an FFmpeg decoder.
class TKWBralvinoMPEGVideoDecoder : public TInterfacedObject, public IKWVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder)
public:
    // "Invalid video format: %d" for formats other than 5 and 6.
    TKWBralvinoMPEGVideoDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat, int32_t AScaleDown);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    int32_t GetScaleDown() override { return FDecoder->GetScaleDown(); }
    void SetTargetDirectXAdapter(int32_t AAdapter) override {
        if (FDecoder) FDecoder->SetTargetDirectXAdapter(AAdapter);
    }
    // "Invalid video format: %d" with the header's format when it is not the decoder's.
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;

    const IKWVideoDecoderPtr& InnerDecoder() const { return FDecoder; }

private:
    IKWVideoDecoderPtr FDecoder;
    TKWVideoFormat FVideoFormat;
};

// Header fields of an encoded frame (all 0 and false for bytes that hold no whole header).
void GetFrameHeaderInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight,
                        TKWVideoFormat& AVideoFormat, int32_t& AFrameKind, bool& AKeyFrame);
// The same, and the payload after the header (nil, 0 without a whole header).
void GetFrameInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight, TKWVideoFormat& AVideoFormat,
                  int32_t& AFrameKind, bool& AKeyFrame, const void*& APayloadPtr, int32_t& APayloadSize);
// The same, with the payload as offset from the frame's start.
void GetFramePayloadInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight,
                         TKWVideoFormat& AVideoFormat, int32_t& AFrameKind, bool& AKeyFrame, int32_t& APayloadOffset,
                         int32_t& APayloadSize);
// The header's format; -1 for a block without a whole header.
TKWVideoFormat GetVideoFormatOfFrame(const IKWMemPtr& Mem);
// (0, 0) for an empty block; the wrapper's size for a custom frame; else the header's.
void GetFrameSize(const IKWMemPtr& Mem, TSize& ASize);
// The header's fields and a block of Mem's pool mapped onto the payload (no copy).
void MapFramePayload(const IKWMemPtr& Mem, int32_t& AWidth, int32_t& AHeight, TKWVideoFormat& AVideoFormat,
                     int32_t& AFrameKind, bool& AKeyFrame, IKWMemPtr& APayload);
// 1 for an empty or non-layered block.
int32_t GetFrameLayerCount(const IKWMemPtr& Mem);
// ACount 0 means GetFrameLayerCount.
void GetFrameLayerSizes(const IKWMemPtr& Mem, int32_t ACount, std::vector<int32_t>& ASizes);
void ComposeFrameFromLayers(const std::vector<IKWMemPtr>& ALayers, IKWMemPtr& AFrame);
// One layer: Mem itself. ACount 0 means GetFrameLayerCount.
void DecomposeFrameToLayers(const IKWMemPtr& Mem, int32_t ACount, std::vector<IKWMemPtr>& ALayers);
IKWVideoEncoderPtr CreateVideoEncoder(TKWVideoFormat AVideoFormat, const IKWDataPtr& AConfig);
// A format-3 encoder for that size writing JPEGs of quality AQuality.
IKWVideoEncoderPtr CreateMJPEGVideoEncoder(int32_t AWidth, int32_t AHeight, int32_t AQuality);
// The image as one MJPEG frame with its header; "EncodeFrame: No frame encoded" for a nil image or
// one the library cannot encode.
void EncodeImageToMJPEG(const IKWImagePtr& AImage, int32_t AQuality, IKWMemPtr& AFrame);

}  // namespace kw
