#include "main/target/windll/kit/codec_api.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/jpeg_coder.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg.h"
#include "main/target/windll/image/frame_bridge.h"
#include "main/target/windll/image/kit_args.h"
#include "main/target/windll/kit/config_tree.h"

using kwlib::CKWMem;
using kwlib::CVideoFrameHeader;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;
using kwlib::kit::BufferView;
using kwlib::kit::Required;

namespace {

constexpr const char* kSourceFile = "main/target/windll/kit/codec_api";

void WriteFrameInfo(const kwlib::CFrameInfo& info, int32_t* width, int32_t* height, int32_t* videoFormat,
                    int32_t* differenceFlag, int32_t* keyFlag, int32_t* frameKind, const char* exportName) {
    for (const int32_t* out : {width, height, videoFormat, differenceFlag, keyFlag, frameKind}) Required(out, kSourceFile, exportName);
    *width = info.width;
    *height = info.height;
    *videoFormat = info.videoFormat;
    *differenceFlag = info.differenceFlag;
    *keyFlag = info.keyFlag;
    *frameKind = info.frameKind;
}

void Hand(KWLibDataCallback cb, void* user, const CKWMem& block) {
    cb(user, block.GetPtr(), static_cast<uint32_t>(block.GetSize()));
}

}  // namespace

extern "C" {

KWLibDecoder* kwlib_decoder_create(int32_t videoFormat) {
    return ExportFrame("kwlib_decoder_create", kSourceFile, __LINE__, static_cast<KWLibDecoder*>(nullptr),
                       [=] { return kwlib::CreateDecoder(videoFormat); });
}

void kwlib_decoder_config(KWLibDecoder* decoder, const KWLibBuffer* config) {
    ExportFrameVoid("kwlib_decoder_config", kSourceFile, __LINE__, [=] {
        KWLibDecoder& target = Required(decoder, kSourceFile, "kwlib_decoder_config");
        target.Configure(kwlib::kit::ReadConfigTree(config, kSourceFile, "kwlib_decoder_config"));
    });
}

void kwlib_decoder_setBaseImage(KWLibDecoder* decoder, KWLibImage* image) {
    ExportFrameVoid("kwlib_decoder_setBaseImage", kSourceFile, __LINE__, [=] {
        if (!decoder || decoder->GetVideoFormat() != kwlib::kVideoFormatMJPEGDiff) return;
        static_cast<kwlib::CVideoDecoderMJPEGDIFF*>(decoder)->SetBaseImage(
            Required(image, kSourceFile, "kwlib_decoder_setBaseImage"));
    });
}

void kwlib_decoder_process(KWLibDecoder** decoderSlot, KWLibImage* image, const void* data, int32_t size) {
    ExportFrameVoid("kwlib_decoder_process", kSourceFile, __LINE__, [=] {
        KWLibDecoder*& slot = Required(decoderSlot, kSourceFile, "kwlib_decoder_process");
        kwlib::CKWImage& target = Required(image, kSourceFile, "kwlib_decoder_process");
        if (size < 0) KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_decoder_process", kwlib::kMsgInvalidRange);
        const KWLibBuffer record{data, static_cast<uint32_t>(size)};
        CKWMem frame = BufferView(&record, kSourceFile, "kwlib_decoder_process");
        if (kwlib::DecodeFrame(slot, target, frame)) kwlib::MoveIntoFrame(target);
    });
}

void kwlib_decoder_destroy(KWLibDecoder** decoderSlot) {
    ExportFrameVoid("kwlib_decoder_destroy", kSourceFile, __LINE__, [=] {
        if (!decoderSlot) return;
        delete *decoderSlot;
        *decoderSlot = nullptr;
    });
}

KWLibEncoder* kwlib_encoder_create(int32_t videoFormat) {
    return ExportFrame("kwlib_encoder_create", kSourceFile, __LINE__, static_cast<KWLibEncoder*>(nullptr),
                       [=] { return kwlib::CreateEncoder(videoFormat); });
}

void kwlib_encoder_config(KWLibEncoder* encoder, const KWLibBuffer* config) {
    ExportFrameVoid("kwlib_encoder_config", kSourceFile, __LINE__, [=] {
        KWLibEncoder& target = Required(encoder, kSourceFile, "kwlib_encoder_config");
        target.Configure(kwlib::kit::ReadConfigTree(config, kSourceFile, "kwlib_encoder_config"));
    });
}

void kwlib_encoder_process(KWLibEncoder* encoder, void* user, KWLibDataCallback cb, KWLibImage* image,
                           int32_t forceFull) {
    ExportFrameVoid("kwlib_encoder_process", kSourceFile, __LINE__, [=] {
        KWLibEncoder& coder = Required(encoder, kSourceFile, "kwlib_encoder_process");
        const kwlib::CKWImage& picture = Required(image, kSourceFile, "kwlib_encoder_process");
        Required(cb, kSourceFile, "kwlib_encoder_process");
        CKWMem block(0);
        kwlib::CVideoEncodeOptions options;
        options.forceKeyFrame = forceFull != 0;
        coder.Encode(block, picture, options);
        Hand(cb, user, block);
    });
}

void kwlib_encoder_destroy(KWLibEncoder** encoderSlot) {
    ExportFrameVoid("kwlib_encoder_destroy", kSourceFile, __LINE__, [=] {
        if (!encoderSlot) return;
        delete *encoderSlot;
        *encoderSlot = nullptr;
    });
}

void kwlib_copyAndAddHeader(void* user, KWLibDataCallback cb, const void* jpeg, int32_t size) {
    ExportFrameVoid("kwlib_copyAndAddHeader", kSourceFile, __LINE__, [=] {
        Required(cb, kSourceFile, "kwlib_copyAndAddHeader");
        const CKWMem block = kwlib::WrapJpegFrame(jpeg, size, kSourceFile, "kwlib_copyAndAddHeader");
        Hand(cb, user, block);
    });
}

void kwlib_getFrameInfo1(const KWLibBuffer* frame, int32_t* width, int32_t* height, int32_t* videoFormat,
                         int32_t* differenceFlag, int32_t* keyFlag, int32_t* frameKind, void* user,
                         KWLibDataCallback cb) {
    ExportFrameVoid("kwlib_getFrameInfo1", kSourceFile, __LINE__, [=] {
        const KWLibBuffer& record = Required(frame, kSourceFile, "kwlib_getFrameInfo1");
        Required(cb, kSourceFile, "kwlib_getFrameInfo1");
        const kwlib::CFrameInfo info = kwlib::ReadFrameInfo(record.data, record.size, kSourceFile, "kwlib_getFrameInfo1");
        WriteFrameInfo(info, width, height, videoFormat, differenceFlag, keyFlag, frameKind, "kwlib_getFrameInfo1");
        cb(user, static_cast<const uint8_t*>(record.data) + info.payloadOffset, record.size - info.payloadOffset);
    });
}

void kwlib_getFrameInfo2(const void* data, int32_t size, int32_t* width, int32_t* height, int32_t* videoFormat,
                         int32_t* differenceFlag, int32_t* keyFlag, int32_t* frameKind, const void** payload,
                         int32_t* payloadSize) {
    ExportFrameVoid("kwlib_getFrameInfo2", kSourceFile, __LINE__, [=] {
        Required(payload, kSourceFile, "kwlib_getFrameInfo2");
        Required(payloadSize, kSourceFile, "kwlib_getFrameInfo2");
        const kwlib::CFrameInfo info = kwlib::ReadFrameInfo(data, size, kSourceFile, "kwlib_getFrameInfo2");
        WriteFrameInfo(info, width, height, videoFormat, differenceFlag, keyFlag, frameKind, "kwlib_getFrameInfo2");
        *payload = static_cast<const uint8_t*>(data) + info.payloadOffset;
        *payloadSize = size - info.payloadOffset;
    });
}

int32_t kwlib_getVideoFormat(const KWLibBuffer* frame) {
    return ExportFrame("kwlib_getVideoFormat", kSourceFile, __LINE__, -1, [=] {
        const CKWMem bytes = BufferView(frame, kSourceFile, "kwlib_getVideoFormat");
        const int format = kwlib::GetVideoFormat(bytes);
        return format < 0 ? -1 : static_cast<int32_t>(static_cast<int16_t>(format));
    });
}

int32_t kwlib_getLayerCount(const KWLibBuffer* frame) {
    return ExportFrame("kwlib_getLayerCount", kSourceFile, __LINE__, 0,
                       [=] { return kwlib::GetLayerCount(BufferView(frame, kSourceFile, "kwlib_getLayerCount")); });
}

void kwlib_getLayerSizes(const KWLibBuffer* frame, int32_t sizes[4]) {
    ExportFrameVoid("kwlib_getLayerSizes", kSourceFile, __LINE__, [=] {
        const CKWMem bytes = BufferView(frame, kSourceFile, "kwlib_getLayerSizes");
        Required(sizes, kSourceFile, "kwlib_getLayerSizes");
        kwlib::GetLayerSizes(bytes, sizes);
    });
}

void kwlib_composeFromLayers(void* user, KWLibDataCallback cb, const KWLibBuffer* const* layers, int32_t count) {
    ExportFrameVoid("kwlib_composeFromLayers", kSourceFile, __LINE__, [=] {
        Required(cb, kSourceFile, "kwlib_composeFromLayers");
        if (!layers || count < 1 || count > 4)
            KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_composeFromLayers", kwlib::kMsgInvalidRange);
        CKWMem views[4];
        CKWMem* pointers[4] = {};
        for (int k = 0; k < count; ++k) {
            views[k] = BufferView(layers[k], kSourceFile, "kwlib_composeFromLayers");
            pointers[k] = &views[k];
        }
        CKWMem joined(0);
        kwlib::ComposeFromLayers(joined, pointers, count);
        Hand(cb, user, joined);
    });
}

int32_t kwlib_decomposeToLayers(const KWLibBuffer* frame, void* const users[4], KWLibDataCallback cb) {
    return ExportFrame("kwlib_decomposeToLayers", kSourceFile, __LINE__, 0, [=] {
        const CKWMem bytes = BufferView(frame, kSourceFile, "kwlib_decomposeToLayers");
        CKWMem* made[4] = {};
        const int count = kwlib::DecomposeToLayers(bytes, made);
        std::unique_ptr<CKWMem> owned[4];
        for (int k = 0; k < count; ++k) owned[k].reset(made[k]);
        if (count == 0) return 0;
        Required(users, kSourceFile, "kwlib_decomposeToLayers");
        Required(cb, kSourceFile, "kwlib_decomposeToLayers");
        for (int k = 0; k < count; ++k) Hand(cb, users[k], *owned[k]);
        return count;
    });
}

}  // extern "C"
