/*
 * Offers the codec to a host as C functions. Most exports run their body as a lambda inside
 * ExportFrame or ExportFrameVoid, where a CException from an argument check or from the codec is
 * reported instead of reaching the host; exports with a result then return the failure value
 * passed in. The short queries and the destroy functions use only a CFpuGuard and meet a null
 * pointer with a fixed value or by doing nothing. Decoders, encoders and layer blocks created here
 * belong to the host.
 */
#include "main/target/windll/full/codec_api.h"

#include <memory>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/target/windll/export_args.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg.h"

using kwlib::CKWImage;
using kwlib::CKWMem;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/full/codec_api";

// Binds this file's name to the shared check, so that callers pass only the export's name.
template <class T>
T& Required(T* pointer, const char* exportName) {
    return kwlib::Required(pointer, kSourceFile, exportName);
}

// The caller's bytes as a block read in place.
CKWMem Borrowed(const unsigned char* data, int size, const char* exportName) {
    // Null is accepted with size 0, as an empty block; a negative size or null with a positive
    // size is refused.
    if (size < 0 || (size > 0 && !data)) KWLIB_RAISE(kwlib::CException, kSourceFile, exportName, kwlib::kMsgInvalidRange);
    CKWMem view;
    view.Attach(const_cast<unsigned char*>(data), 0, size);
    return view;
}

// A null config raises. After a failed read the tree is replaced by an empty one, so nothing
// half-read reaches Configure.
kwlib::CData ConfigTree(const KWLibMem* config, const char* exportName) {
    kwlib::CData tree;
    if (!Required(config, exportName).ReadCData(tree)) tree = kwlib::CData();
    return tree;
}

void WriteInfo(const kwlib::CFrameInfo& info, int* width, int* height, int* videoFormat, int* differenceFlag,
               int* keyFlag, int* baseFlag, const char* exportName) {
    // All six pointers are checked before the first write, so a refusal leaves none of the host's
    // variables changed.
    for (const int* out : {width, height, videoFormat, differenceFlag, keyFlag, baseFlag}) Required(out, exportName);
    *width = info.width;
    *height = info.height;
    *videoFormat = info.videoFormat;
    *differenceFlag = info.differenceFlag;
    *keyFlag = info.keyFlag;
    *baseFlag = info.frameKind;
}

}  // namespace

extern "C" {

KWLibDecoder* kwlib_decoder_create(int videoFormat) {
    return ExportFrame("kwlib_decoder_create", kSourceFile, __LINE__, static_cast<KWLibDecoder*>(nullptr),
                       [=] { return kwlib::CreateDecoder(videoFormat); });
}

void kwlib_decoder_config(KWLibDecoder* decoder, KWLibMem* config) {
    ExportFrameVoid("kwlib_decoder_config", kSourceFile, __LINE__, [=] {
        Required(decoder, "kwlib_decoder_config").Configure(ConfigTree(config, "kwlib_decoder_config"));
    });
}

void kwlib_decoder_process(KWLibDecoder** decoder, KWLibFullImage* image, const unsigned char* frame, int size) {
    ExportFrameVoid("kwlib_decoder_process", kSourceFile, __LINE__, [=] {
        // A reference to the host's own pointer: when DecodeFrame replaces the decoder, the host's
        // variable holds the new one, which the host must later destroy.
        KWLibDecoder*& slot = Required(decoder, "kwlib_decoder_process");
        CKWImage& target = Required(image, "kwlib_decoder_process");
        CKWMem bytes = Borrowed(frame, size, "kwlib_decoder_process");
        kwlib::DecodeFrame(slot, target, bytes);
    });
}

void kwlib_decoder_setBaseImage(KWLibDecoder* decoder, KWLibFullImage* base) {
    ExportFrameVoid("kwlib_decoder_setBaseImage", kSourceFile, __LINE__, [=] {
        // This test is what makes the static_cast below valid. It also comes before the check of
        // base, so a null base is reported only for a format-7 decoder.
        if (!decoder || decoder->GetVideoFormat() != kwlib::kVideoFormatMJPEGDiff) return;
        static_cast<kwlib::CVideoDecoderMJPEGDIFF*>(decoder)->SetBaseImage(Required(base, "kwlib_decoder_setBaseImage"));
    });
}

// Clearing the host's pointer makes a second call delete null, which does nothing.
void kwlib_decoder_destroy(KWLibDecoder** decoder) {
    kwlib::CFpuGuard guard;
    if (!decoder) return;
    delete *decoder;
    *decoder = nullptr;
}

KWLibEncoder* kwlib_encoder_create(int videoFormat) {
    return ExportFrame("kwlib_encoder_create", kSourceFile, __LINE__, static_cast<KWLibEncoder*>(nullptr),
                       [=] { return kwlib::CreateEncoder(videoFormat); });
}

void kwlib_encoder_config(KWLibEncoder* encoder, KWLibMem* config) {
    ExportFrameVoid("kwlib_encoder_config", kSourceFile, __LINE__, [=] {
        Required(encoder, "kwlib_encoder_config").Configure(ConfigTree(config, "kwlib_encoder_config"));
    });
}

void kwlib_encoder_process(KWLibEncoder* encoder, KWLibMem* out, KWLibFullImage* image, int forceKey) {
    ExportFrameVoid("kwlib_encoder_process", kSourceFile, __LINE__, [=] {
        // Only the key-frame wish comes from the host; the other options keep their defaults.
        kwlib::CVideoEncodeOptions options;
        options.forceKeyFrame = forceKey != 0;
        Required(encoder, "kwlib_encoder_process")
            .Encode(Required(out, "kwlib_encoder_process"), Required(image, "kwlib_encoder_process"), options);
    });
}

void kwlib_encoder_destroy(KWLibEncoder** encoder) {
    kwlib::CFpuGuard guard;
    if (!encoder) return;
    delete *encoder;
    *encoder = nullptr;
}

void kwlib_copyAndAddHeader(KWLibMem* out, const unsigned char* jpeg, int size) {
    ExportFrameVoid("kwlib_copyAndAddHeader", kSourceFile, __LINE__, [=] {
        CKWMem& target = Required(out, "kwlib_copyAndAddHeader");
        // The frame is built completely before it is assigned, so refused input leaves the block's
        // old contents in place.
        target = kwlib::WrapJpegFrame(jpeg, size, kSourceFile, "kwlib_copyAndAddHeader");
    });
}

void kwlib_getFrameInfo1(KWLibMem* frame, int* width, int* height, int* videoFormat, int* differenceFlag, int* keyFlag,
                         int* baseFlag, KWLibMem* payload) {
    ExportFrameVoid("kwlib_getFrameInfo1", kSourceFile, __LINE__, [=] {
        if (!frame) return;
        // For a 1000-byte view at offset 10 of its block and a 112-byte header, the payload
        // becomes offset 122 with 888 bytes.
        const kwlib::CFrameInfo info = kwlib::ReadFrameInfo(frame->GetPtr(), frame->GetSize(), kSourceFile, "kwlib_getFrameInfo1");
        WriteInfo(info, width, height, videoFormat, differenceFlag, keyFlag, baseFlag, "kwlib_getFrameInfo1");
        // The payload view's offset counts from the block's start, as kwlib_kwmem_map does.
        if (payload) payload->Map(*frame, frame->GetOffset() + info.payloadOffset, frame->GetSize() - info.payloadOffset);
    });
}

// Unlike kwlib_getFrameInfo1, this insists on both payload outputs and checks them before anything
// is written. The returned payload points into the caller's bytes and is valid only as long as
// they are.
void kwlib_getFrameInfo2(const unsigned char* frame, int size, int* width, int* height, int* videoFormat,
                         int* differenceFlag, int* keyFlag, int* baseFlag, const unsigned char** payload,
                         int* payloadSize) {
    ExportFrameVoid("kwlib_getFrameInfo2", kSourceFile, __LINE__, [=] {
        Required(payload, "kwlib_getFrameInfo2");
        Required(payloadSize, "kwlib_getFrameInfo2");
        const kwlib::CFrameInfo info = kwlib::ReadFrameInfo(frame, size, kSourceFile, "kwlib_getFrameInfo2");
        WriteInfo(info, width, height, videoFormat, differenceFlag, keyFlag, baseFlag, "kwlib_getFrameInfo2");
        *payload = frame + info.payloadOffset;
        *payloadSize = size - info.payloadOffset;
    });
}

int kwlib_getVideoFormat(KWLibMem* frame) {
    kwlib::CFpuGuard guard;
    if (!frame) return -1;
    const int format = kwlib::GetVideoFormat(*frame);
    // Keeps the low 16 bits as a signed number: 65540 comes back as 4, and 65535 as -1, the same
    // value as for a missing frame.
    return format < 0 ? -1 : static_cast<int16_t>(format);
}

int kwlib_getLayerCount(KWLibMem* frame) {
    kwlib::CFpuGuard guard;
    return frame ? kwlib::GetLayerCount(*frame) : 0;
}

void kwlib_getLayerSizes(KWLibMem* frame, int sizes[4]) {
    kwlib::CFpuGuard guard;
    // With either pointer null, the host's array keeps what it held.
    if (frame && sizes) kwlib::GetLayerSizes(*frame, sizes);
}

int kwlib_decomposeToLayers(KWLibMem* frame, KWLibMem* layers[4]) {
    // Refusals of a damaged frame are reported rather than passed to the host.
    return ExportFrame("kwlib_decomposeToLayers", kSourceFile, __LINE__, 0, [=] {
        const CKWMem& bytes = Required(frame, "kwlib_decomposeToLayers");
        CKWMem* made[4] = {};
        const int count = kwlib::DecomposeToLayers(bytes, made);
        // The new blocks get owners at once, so that they are freed if the check of `layers` below
        // raises.
        std::unique_ptr<CKWMem> owned[4];
        for (int k = 0; k < count; ++k) owned[k].reset(made[k]);
        // Comes before the check of `layers`, so a frame without layers gives 0 even when the host
        // passes a null array.
        if (count == 0) return 0;
        Required(layers, "kwlib_decomposeToLayers");
        // Ownership passes to the host only here, when nothing can be refused any more; entries
        // from count on are not written.
        for (int k = 0; k < count; ++k) layers[k] = owned[k].release();
        return count;
    });
}

void kwlib_composeFromLayers(KWLibMem* out, KWLibMem* const* layers, int count) {
    ExportFrameVoid("kwlib_composeFromLayers", kSourceFile, __LINE__, [=] {
        CKWMem& target = Required(out, "kwlib_composeFromLayers");
        // A frame has at most four layers, the same bound as the arrays in
        // kwlib_decomposeToLayers.
        if (!layers || count < 1 || count > 4)
            KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_composeFromLayers", kwlib::kMsgInvalidRange);
        kwlib::ComposeFromLayers(target, layers, count);
    });
}

}  // extern "C"
