/*
 * Decodes and encodes frames by handing memory blocks and image handles to the support library,
 * and takes frames apart by their header. Blocks go in as plain pointer and size records, and
 * output comes back through a memory callback that writes into a block made here. The header
 * functions build on each other: GetFrameInfo makes the library call, and the others reshape its
 * answer into an offset, a size or a mapped payload block. The MPEG-4 and H.264 decoder uses that
 * mapped payload to feed an inner decoder, while the encoder reads back the header of its own
 * output to learn what kind of frame it got.
 */
#include "clientcommon/media/KWVideoCodec.h"

#include <algorithm>
#include <array>

#include "clientcommon/media/KWAVCodecVideoDecoder.h"
#include "clientcommon/media/KWYUYVRotation.h"
#include "platform/Format.h"

namespace kw {

namespace {

// The record points into AMem's own bytes, so AMem must outlive each use of it. AMem must not be
// nil; callers check that first.
KWLibBuffer Record(const IKWMemPtr& AMem) {
    const TCKWMemBuffer* buffer = AMem->GetMemBuffer();
    return KWLibBuffer{buffer->FData, static_cast<uint32_t>(buffer->FSize)};
}

// Hands a data tree to a library configuration function in its stream form.
template <class Handle>
void Configure(void (*AConfig)(Handle*, const KWLibBuffer*), Handle* AHandle, const IKWDataPtr& ATree) {
    // The block is kept in a local so that the bytes behind the record live until AConfig has
    // returned.
    const IKWMemPtr block = ATree->SaveToKWMem();
    const KWLibBuffer record = Record(block);
    AConfig(AHandle, &record);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Decoder

TKWVideoDecoder::TKWVideoDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat, int32_t AScaleDown)
    : FVideoFormat(AVideoFormat),
      FPixelFormat(APixelFormat == TKWPixelFormat::pfYUV420Block || APixelFormat == TKWPixelFormat::pfDXVA
                       ? TKWPixelFormat::pfYUYV
                       : APixelFormat),
      FScaleDown(AScaleDown) {
    // The configuration tree is built from FPixelFormat and FScaleDown, which the initializer list
    // has already set, so the library sees the replaced pixel format and not the requested one.
    FDecoder = kwlib_decoder_create(AVideoFormat);
    // Formats without a library decoder get one by the frame's format on the first decode.
    if (FDecoder) Configure(&kwlib_decoder_config, FDecoder, ConfigTree());
}

TKWVideoDecoder::~TKWVideoDecoder() { kwlib_decoder_destroy(&FDecoder); }

IKWDataPtr TKWVideoDecoder::ConfigTree() const {
    IKWDataPtr tree = CreateKWData();
    tree->WriteInteger("ScaleDown", FScaleDown);
    // Written as a signed byte: values 0 to 127 stay as they are, while 255 would be written as
    // -1.
    tree->WriteInteger("PixelFormat", static_cast<int8_t>(static_cast<int32_t>(FPixelFormat) & 0xFF));
    return tree;
}

// The library decodes into an empty image handle, and an AV frame behind that handle afterwards is
// the sign of success. The handle then passes to the result image, which is turned if asked and if
// it is packed 4:2:2.
IKWImagePtr TKWVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType, PKWAcquirePerformance) {
    if (!Mem) throw EKWVideoDecoder("DecodeImage: No image decoded");
    if (Mem->GetSize() == 0) throw EKWVideoDecoder("DecodeImage: Invalid frame");
    KWLibImage* handle = kwlib_kwimage_create();
    if (!handle) throw EKWVideoDecoder("DecodeImage: No image decoded");
    IKWImagePtr result;
    bool decoded = false;
    try {
        const KWLibBuffer record = Record(Mem);
        // The decoder is passed by address because the library may put one there during this call.
        kwlib_decoder_process(&FDecoder, handle, record.data, static_cast<int32_t>(record.size));
        decoded = kwlib_kwimage_get_avframe(handle) != nullptr;
        if (decoded) {
            KWLibImage* owned = handle;
            handle = nullptr;  // the image owns it from here, also when it raises
            result = CreateKWImage(owned);
            if (ARotateType != TKWRotationType::rt0 && result->GetPixelFormat() == TKWPixelFormat::pfYUYV) {
                // The turned picture goes into its own variable, so result still holds the
                // unturned one if RotateImage raises, and that one is returned.
                IKWImagePtr turned;
                RotateImage(result, ARotateType, turned);
                result = turned;
            }
        }
    } catch (...) {
        // What was made before the failure is the answer.
    }
    // Still set only when the image did not take the handle over; clearing it at the handover
    // keeps it from being destroyed twice.
    if (handle) kwlib_kwimage_destroy(handle);
    // A frame the library could not decode is a failure, not an empty picture.
    if (!decoded || !result) throw EKWVideoDecoder("DecodeImage: No image decoded");
    return result;
}

// A nil image is passed on as a null handle; the call is made either way.
void TKWVideoDecoder::SetBaseImage(const IKWImagePtr& ABaseImage) {
    kwlib_decoder_setBaseImage(FDecoder, ABaseImage ? ABaseImage->GetCKWImage() : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Encoder

TKWVideoEncoder::TKWVideoEncoder(TKWVideoFormat AVideoFormat, const IKWDataPtr& AConfig) : FVideoFormat(AVideoFormat) {
    FEncoder = kwlib_encoder_create(AVideoFormat);
    // A format without a library encoder does not raise here; the object is made and EncodeFrame
    // raises on its first use.
    if (FEncoder && AConfig) Configure(&kwlib_encoder_config, FEncoder, AConfig);
}

TKWVideoEncoder::~TKWVideoEncoder() { kwlib_encoder_destroy(&FEncoder); }

TKWVideoEncodeFrameResult TKWVideoEncoder::EncodeFrame(const IKWImagePtr& Image, TUTCTime,
                                                       TKWFrameReference RequestedReference) {
    const bool wantReference = RequestedReference == frReferencedFrame;
    // The flag starts false, so the first referenced request forces a key frame. Once that is
    // stored, further referenced requests do not force one. If an unreferenced request happens to
    // yield a key frame, the flag falls back to false and the next referenced request forces
    // again.
    const bool forceKey = wantReference && !FLastReferenceFrameStored;
    IKWMemPtr output = CreateKWMem();
    KWLibImage* picture = Image ? Image->GetCKWImage() : nullptr;
    if (FEncoder && picture) kwlib_encoder_process(FEncoder, output.Get(), &DLL_KWLibMemCallback, picture, forceKey ? 1 : 0);
    // An empty output is the one failure sign, whether the encoder or image was missing or the
    // library wrote nothing. Raising here leaves FLastReferenceFrameStored as it was.
    if (output->GetSize() == 0) throw EKWVideoDecoder("EncodeFrame: No frame encoded");

    int32_t width = 0, height = 0, kind = 0;
    TKWVideoFormat format = vfNone;
    bool key = false;
    GetFrameHeaderInfo(output->GetPtr(), static_cast<int32_t>(output->GetSize()), width, height, format, kind, key);
    TKWVideoEncodeFrameResult result;
    result.FrameType = kind;
    // Taken from the header and not from the request, since the library may make a key frame
    // unasked or a difference frame for a referenced request. ToStore carries the request.
    result.FrameReference = key ? frReferencedFrame : frUnreferencedFrame;
    result.ToStore = wantReference;
    result.CompressedFrame = output;
    // Difference frames leave the flag alone, because it describes the last key frame only.
    if (key) FLastReferenceFrameStored = wantReference;
    return result;
}

// ---------------------------------------------------------------------------------------------
// MPEG-4 and H.264 behind the own header

TKWBralvinoMPEGVideoDecoder::TKWBralvinoMPEGVideoDecoder(TKWVideoFormat AVideoFormat, TKWPixelFormat APixelFormat,
                                                         int32_t AScaleDown)
    : FVideoFormat(AVideoFormat) {
    // FVideoFormat keeps the format of the own header, which DecodeFrame compares with each frame;
    // the inner decoder sees only the payload behind that header.
    if (AVideoFormat == vfMPEG4_)
        FDecoder = CreateMPEG4VideoDecoder(APixelFormat, AScaleDown);
    else if (AVideoFormat == vfH264_)
        FDecoder = CreateH264VideoDecoder(APixelFormat, AScaleDown);
    else
        throw EKWVideoDecoder(Format("Invalid video format: %d", {AVideoFormat}));
}

IKWImagePtr TKWBralvinoMPEGVideoDecoder::DecodeFrame(const IKWMemPtr& Mem, TKWRotationType ARotateType,
                                                     PKWAcquirePerformance APerfData) {
    int32_t width = 0, height = 0, kind = 0;
    TKWVideoFormat format = vfNone;
    bool key = false;
    IKWMemPtr payload;
    MapFramePayload(Mem, width, height, format, kind, key, payload);
    // Checked before the payload is used. A nil block or one without a whole header reads as
    // format 0, so it is refused here too.
    if (format != FVideoFormat) throw EKWVideoDecoder(Format("Invalid video format: %d", {format}));
    return FDecoder->DecodeFrame(payload, ARotateType, APerfData);
}

// ---------------------------------------------------------------------------------------------
// Frame functions

void GetFrameHeaderInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight,
                        TKWVideoFormat& AVideoFormat, int32_t& AFrameKind, bool& AKeyFrame) {
    const void* payload = nullptr;
    int32_t payloadSize = 0;
    GetFrameInfo(APtr, ASize, AWidth, AHeight, AVideoFormat, AFrameKind, AKeyFrame, payload, payloadSize);
}

void GetFrameInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight, TKWVideoFormat& AVideoFormat,
                  int32_t& AFrameKind, bool& AKeyFrame, const void*& APayloadPtr, int32_t& APayloadSize) {
    // The library leaves its outputs alone for bytes without a whole header.
    int32_t width = 0, height = 0, format = 0, difference = 0, key = 0, kind = 0;
    const void* payload = nullptr;
    int32_t payloadSize = 0;
    // The difference flag is requested but not passed on to callers.
    kwlib_getFrameInfo2(APtr, ASize, &width, &height, &format, &difference, &key, &kind, &payload, &payloadSize);
    AWidth = width;
    AHeight = height;
    AVideoFormat = format;
    AFrameKind = kind;
    // Only the low byte counts: 0x101 is a key frame, 0x100 is not.
    AKeyFrame = (key & 0xFF) != 0;
    APayloadPtr = payload;
    APayloadSize = payload ? payloadSize : 0;
}

void GetFramePayloadInfo(const void* APtr, int32_t ASize, int32_t& AWidth, int32_t& AHeight,
                         TKWVideoFormat& AVideoFormat, int32_t& AFrameKind, bool& AKeyFrame, int32_t& APayloadOffset,
                         int32_t& APayloadSize) {
    const void* payload = nullptr;
    GetFrameInfo(APtr, ASize, AWidth, AHeight, AVideoFormat, AFrameKind, AKeyFrame, payload, APayloadSize);
    // The offset is the distance from the frame's start, so a payload right behind a 112-byte
    // header gives 112. Offset 0 means there is no payload.
    APayloadOffset = payload ? static_cast<int32_t>(static_cast<const uint8_t*>(payload) - static_cast<const uint8_t*>(APtr)) : 0;
}

TKWVideoFormat GetVideoFormatOfFrame(const IKWMemPtr& Mem) {
    // Only nil is answered here; an empty block still goes to the library.
    if (!Mem) return vfNone;
    const KWLibBuffer record = Record(Mem);
    return kwlib_getVideoFormat(&record);
}

void GetFrameSize(const IKWMemPtr& Mem, TSize& ASize) {
    ASize = TSize{0, 0};
    if (!Mem || Mem->GetSize() == 0) return;
    TKWVideoFormat format = vfNone;
    IKWMemPtr payload;
    // The wrapper of a custom frame is tried first, and its unpacked payload is dropped. For other
    // frames the header call below overwrites both fields, leaving 0 x 0 when there is no whole
    // header.
    if (UnpackCustomFrame(Mem, format, ASize.cx, payload, ASize.cy)) return;
    int32_t kind = 0;
    bool key = false;
    GetFrameHeaderInfo(Mem->GetPtr(), static_cast<int32_t>(Mem->GetSize()), ASize.cx, ASize.cy, format, kind, key);
}

void MapFramePayload(const IKWMemPtr& Mem, int32_t& AWidth, int32_t& AHeight, TKWVideoFormat& AVideoFormat,
                     int32_t& AFrameKind, bool& AKeyFrame, IKWMemPtr& APayload) {
    // Cleared first, so a nil block or one without a payload leaves APayload nil, while the header
    // fields are still set, to zero if need be.
    APayload = nullptr;
    int32_t offset = 0, size = 0;
    GetFramePayloadInfo(Mem ? Mem->GetPtr() : nullptr, Mem ? static_cast<int32_t>(Mem->GetSize()) : 0, AWidth, AHeight,
                        AVideoFormat, AFrameKind, AKeyFrame, offset, size);
    if (Mem && offset > 0) APayload = CreateMappedKWMem(Mem, offset, size);
}

int32_t GetFrameLayerCount(const IKWMemPtr& Mem) {
    if (!Mem || Mem->GetSize() == 0) return 1;
    const KWLibBuffer record = Record(Mem);
    const int32_t count = kwlib_getLayerCount(&record);
    // Only 0 is turned into 1; a negative count from the library passes through, and the callers
    // below treat it as no layers.
    return count == 0 ? 1 : count;
}

void GetFrameLayerSizes(const IKWMemPtr& Mem, int32_t ACount, std::vector<int32_t>& ASizes) {
    if (ACount == 0) ACount = GetFrameLayerCount(Mem);
    // One entry per requested layer, all 0 at first. A negative count gives an empty list.
    ASizes.assign(static_cast<size_t>(std::max(ACount, 0)), 0);
    if (ASizes.empty()) return;
    if (ACount == 1) {
        ASizes[0] = Mem ? static_cast<int32_t>(Mem->GetSize()) : 0;
        return;
    }
    // The library fills a fixed table of four. With ACount 3 its first three sizes are copied;
    // with ACount 6 four are copied and the last two stay 0.
    std::array<int32_t, 4> sizes{};
    if (Mem) {
        const KWLibBuffer record = Record(Mem);
        kwlib_getLayerSizes(&record, sizes.data());
    }
    std::copy_n(sizes.begin(), std::min<size_t>(ASizes.size(), sizes.size()), ASizes.begin());
}

void ComposeFrameFromLayers(const std::vector<IKWMemPtr>& ALayers, IKWMemPtr& AFrame) {
    AFrame = CreateKWMem();
    std::vector<KWLibBuffer> records;
    std::vector<const KWLibBuffer*> pointers;
    records.reserve(ALayers.size());
    // A nil layer becomes an empty record instead of being skipped, so the layers after it keep
    // their positions.
    for (const IKWMemPtr& layer : ALayers) records.push_back(layer ? Record(layer) : KWLibBuffer{nullptr, 0});
    // Pointers are taken only once all records are in place, since a growing vector could move
    // them.
    for (const KWLibBuffer& r : records) pointers.push_back(&r);
    kwlib_composeFromLayers(AFrame.Get(), &DLL_KWLibMemCallback, pointers.data(), static_cast<int32_t>(pointers.size()));
}

void DecomposeFrameToLayers(const IKWMemPtr& Mem, int32_t ACount, std::vector<IKWMemPtr>& ALayers) {
    ALayers.clear();
    if (ACount == 0) ACount = GetFrameLayerCount(Mem);
    if (ACount == 1) {
        ALayers.push_back(Mem);
        return;
    }
    // Four blocks are made whatever ACount is, because the library gets a table of four targets.
    // Blocks beyond ACount are released on return.
    std::array<IKWMemPtr, 4> blocks;
    void* users[4];
    for (size_t k = 0; k < blocks.size(); ++k) {
        blocks[k] = CreateKWMem();
        users[k] = blocks[k].Get();
    }
    if (Mem) {
        const KWLibBuffer record = Record(Mem);
        kwlib_decomposeToLayers(&record, users, &DLL_KWLibMemCallback);
    }
    // At most four layers come back: ACount 2 gives the first two, ACount 6 gives four, a negative
    // count none. With a nil Mem the blocks are returned as they were made.
    for (int32_t k = 0; k < std::min(ACount, 4); ++k) ALayers.push_back(blocks[static_cast<size_t>(k)]);
}

// A nil AConfig leaves the encoder with the library's own settings.
IKWVideoEncoderPtr CreateVideoEncoder(TKWVideoFormat AVideoFormat, const IKWDataPtr& AConfig) {
    return Create<TKWVideoEncoder, IKWVideoEncoder>(AVideoFormat, AConfig);
}

// The picture size is part of the configuration, so an encoder is made for one size.
IKWVideoEncoderPtr CreateMJPEGVideoEncoder(int32_t AWidth, int32_t AHeight, int32_t AQuality) {
    IKWDataPtr config = CreateKWData();
    config->WriteInteger("Width", AWidth);
    config->WriteInteger("Height", AHeight);
    // The library's MJPEG encoder reads its quality under this name.
    config->WriteInteger("JPEGQuality", AQuality);
    return CreateVideoEncoder(vfSTDMJPEG, config);
}

void EncodeImageToMJPEG(const IKWImagePtr& AImage, int32_t AQuality, IKWMemPtr& AFrame) {
    // Cleared before anything can raise, so after a failure the caller holds no old frame.
    AFrame = nullptr;
    if (!AImage) throw EKWVideoDecoder("EncodeFrame: No frame encoded");
    // A new encoder for each image, sized to it, so nothing carries over from an earlier picture.
    // The time passed below is 0 because EncodeFrame does not use it.
    IKWVideoEncoderPtr encoder = CreateMJPEGVideoEncoder(AImage->GetWidthInPixels(), AImage->GetHeightInPixels(), AQuality);
    AFrame = encoder->EncodeFrame(AImage, 0, frUnreferencedFrame).CompressedFrame;
}

}  // namespace kw
