#pragma once
// H.263 pictures of the custom formats $8000 (the two fields of an interlaced frame one above the
// other, first field on top) and $8004 (ordinary pictures). Split pictures of at least 480 rows
// are re-interleaved at full scale; above scale 1 only the top field is scaled. Rotation applies
// to re-interleaved pictures alone, and the image is never tagged with it.
//
// DecodeFrame runs under the decoder's lock.

#include <mutex>

#include "clientcommon/media/KWVideoDecoder.h"
#include "clientcommon/media/KWAVFilterGraph.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SwsContext;

namespace kw {

KW_DECLARE_EXCEPTION(EKWBoschVideoDecoder, Exception);

class TKWBoschVideoDecoder : public TInterfacedObject, public IKWVideoDecoder {
    KW_INTERFACES(TInterfacedObject, IKWVideoDecoder)
public:
    TKWBoschVideoDecoder(TKWVideoFormat AVideoFormat, int32_t AScaleDown, TKWPixelFormat APixelFormat);

    TKWVideoFormat GetVideoFormat() override { return FVideoFormat; }
    int32_t GetScaleDown() override { return FScaleDown; }
    void SetTargetDirectXAdapter(int32_t) override {}
    // "TKWBoschVideoDecoder.DecodeFrame: Invalid PixelFormat" for formats other than gray, RGB,
    // packed 4:2:2 and planar 4:2:0; "Unable to decode video frame" for a block without picture.
    IKWImagePtr DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                            PKWAcquirePerformance APerfData) override;

protected:
    ~TKWBoschVideoDecoder() override;

private:
    std::mutex FLock;
    AVCodecContext* FCodecCtx = nullptr;
    SwsContext* FScaleCtx = nullptr;
    int32_t FScaleDown;
    TKWVideoFormat FVideoFormat;
    TKWPixelFormat FPixelFormat;
    TKWAVFilterGraph FFilterGraph;
    bool FSplittedFrame;
};

IKWVideoDecoderPtr CreateBoschH263VideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);
IKWVideoDecoderPtr CreateH263InterlaceVideoDecoder(TKWPixelFormat APixelFormat, int32_t AScaleDown);

}  // namespace kw
