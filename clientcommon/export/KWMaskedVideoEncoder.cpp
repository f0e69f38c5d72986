/*
 * Turns frames whose pictures have zones filled in into blocks encoded from those pictures, and
 * raises EAVWriterException when that fails instead of falling back to the recorded block.
 * MaskedOwnCodecFrame treats a frame by itself, while TKWMaskedH264Encoder carries one stream
 * across calls, so its frames must come in stream order. Encode answers repeats from FRecent, gets
 * the picture from the frame and passes it to EncodePicture, which opens the encoder at the first
 * picture, takes one packet for it and wraps that.
 */
#include "clientcommon/export/KWMaskedVideoEncoder.h"

#include <cstring>

#include "clientcommon/media/KWVideoFormats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace kw {

namespace {

// What a stream of a camera needs of the "FRM" wrapper: version 1, format, picture size.
std::vector<uint8_t> WrapCustomFrame(TKWVideoFormat AFormat, int32_t AWidth, int32_t AHeight, const uint8_t* AData,
                                     size_t ASize) {
    // Numbers are stored low byte first: a width of 320 becomes 0x40, 0x01. Bytes 12 to 15 stay
    // zero and the payload starts at 16. Width and height have two bytes each, which is why Open
    // refuses sizes above 0xFFFF.
    std::vector<uint8_t> out(16 + ASize, 0);
    std::memcpy(out.data(), "FRM", 3);
    out[3] = 1;
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(uint32_t(AFormat) >> (8 * i));
    out[8] = uint8_t(AWidth);
    out[9] = uint8_t(AWidth >> 8);
    out[10] = uint8_t(AHeight);
    out[11] = uint8_t(AHeight >> 8);
    if (ASize) std::memcpy(out.data() + 16, AData, ASize);
    return out;
}

// Bounds the memory FRecent takes. Once 64 newer pictures have been encoded, a frame given again
// is no longer recognised and becomes a new picture in the stream.
constexpr size_t kRecentFrames = 64;

}  // namespace

bool FrameIsMasked(const IKWVideoFramePtr& AFrame) {
    // A null frame, or one that is not a TKWVideoFrame, gives false.
    auto* frame = AFrame ? dynamic_cast<TKWVideoFrame*>(AFrame.Get()) : nullptr;
    return frame && frame->HasPrivacyMasks();
}

IKWMemPtr MaskedOwnCodecFrame(const IKWVideoFramePtr& AFrame) {
    IKWMemPtr block;
    try {
        // At full size the frame re-encodes its masked picture with the support library's MJPEG.
        block = AFrame->GetRecompressedFrame(1);
    } catch (const std::exception& e) {
        throw EAVWriterException(std::string("The masked picture cannot be encoded: ") + e.what());
    }
    // The last test compares addresses: getting the frame's own block back means nothing was
    // re-encoded and the zones would show, so it counts as a failure.
    if (!block || block->GetSize() == 0 || block.Get() == AFrame->GetFrame().Get())
        throw EAVWriterException("The masked picture cannot be encoded.");
    // Decoded pictures of a whole range would pile up in the frames the playback keeps; the
    // decoder state they need stays.
    AFrame->ReleaseImage(1, TKWPixelFormat::pfYUYV, false, false);
    return block;
}

void TKWMaskedH264Encoder::Open(int32_t AWidth, int32_t AHeight) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) throw EAVWriterException("No H.264 encoder (libx264) is available.");
    // 4:2:0 stores colour at half the width and height, so both must be even: 320x240 passes,
    // 321x240 raises.
    if (AWidth < 2 || AHeight < 2 || AWidth % 2 || AHeight % 2 || AWidth > 0xFFFF || AHeight > 0xFFFF)
        throw EAVWriterException("The picture size " + std::to_string(AWidth) + "x" + std::to_string(AHeight) +
                                 " cannot be encoded as H.264 4:2:0.");
    // Without the global header flag libx264 puts the parameter sets into the stream at its IDR
    // pictures, so they travel in the packets.
    TAVCodecContextPtr c(avcodec_alloc_context3(codec));
    FPicture.reset(av_frame_alloc());
    if (!c || !FPicture) throw EAVWriterException("Out of memory for the H.264 encoder.");
    c->width = AWidth;
    c->height = AHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Frame times come from the recording; the encoder counts pictures.
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    // Key frames only where the source has them.
    c->gop_size = 1 << 30;
    // B-frames would make packets come out later and in another order than the pictures went in,
    // which EncodePicture cannot handle.
    c->max_b_frames = 0;
    c->thread_count = 0;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kPreset, 0);
    // One access unit per picture at once: the writer's times and order stay as recorded.
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set_int(&options, "crf", kCRF, 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    // Keeps x264 from adding key frames of its own where the picture changes sharply.
    av_dict_set(&options, "x264-params", "scenecut=0", 0);
    const int r = avcodec_open2(c.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // result is checked.
    av_dict_free(&options);
    if (r < 0) throw EAVWriterException("The H.264 encoder cannot be opened: " + AVErrorText(r));
    // Set last: after a failed opening FContext is still null, and the next picture tries again.
    FContext = std::move(c);
}

TKWExportVideoFrame TKWMaskedH264Encoder::Encode(const IKWVideoFramePtr& AFrame) {
    const TUTCTime time = AFrame->GetImageTime();
    // Comes before anything that changes the stream. The time alone identifies a frame, so two
    // frames with equal times count as the same one.
    for (const auto& f : FRecent)
        if (f.ImageTime == time) return f;
    const bool key = AFrame->GetIsKeyFrame();
    TKWExportVideoFrame none;
    none.VideoFormat = vfCustomVideoH264;
    none.ImageTime = time;
    if (!FStarted && !key && !FKeyPending) return none;
    IKWImagePtr picture;
    try {
        picture = AFrame->GetImageScaleDown(1, TKWPixelFormat::pfYUV420Block, false, false, true);
    } catch (const EKWVideoFramePictureHeldBack&) {
        // B-frames: the group's first picture comes with a later frame, which then begins it.
        FKeyPending = FKeyPending || key;
        return none;
    } catch (const std::exception& e) {
        throw EAVWriterException(std::string("The masked picture cannot be had: ") + e.what());
    }
    TKWExportVideoFrame out = EncodePicture(picture, key || FKeyPending, time);
    // Cleared after the encoding, so if that raises, the next picture still begins the group.
    FKeyPending = false;
    // Dropped first, since this reference would keep the picture in memory past ReleaseImage.
    picture = nullptr;
    // As for the own codec's records: the decoder state stays, the pictures go.
    AFrame->ReleaseImage(1, TKWPixelFormat::pfYUV420Block, false, false);
    return out;
}

TKWExportVideoFrame TKWMaskedH264Encoder::EncodePicture(const IKWImagePtr& APicture, bool AKeyFrame,
                                                        TUTCTime AImageTime) {
    if (!APicture || !APicture->GetAVFrame() || APicture->IsHWImage())
        throw EAVWriterException("The masked picture cannot be had.");
    IKWImagePtr yuv = APicture;
    const AVPixelFormat format = APicture->GetAVPixelFormat();
    // Both formats have the same plane layout and differ in value range, which color_range
    // carries, so neither needs converting.
    if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
        yuv = Create<TKWImage, IKWImage>(APicture, TKWPixelFormat::pfYUV420Block);
        if (!yuv->GetAVFrame()) throw EAVWriterException("The masked picture cannot be converted for H.264.");
    }
    const AVFrame* source = yuv->GetAVFrame();
    if (!FContext) {
        Open(source->width, source->height);
        FContext->color_range = source->color_range;
    } else if (source->width != FContext->width || source->height != FContext->height) {
        throw EAVWriterException("The picture size changed within the H.264 stream.");
    }
    // The frame only borrows the picture's planes: the encoder copies what it keeps.
    AVFrame* f = FPicture.get();
    av_frame_unref(f);
    f->format = AV_PIX_FMT_YUV420P;
    f->width = source->width;
    f->height = source->height;
    f->color_range = source->color_range;
    for (int i = 0; i < 3; ++i) {
        f->data[i] = source->data[i];
        f->linesize[i] = source->linesize[i];
    }
    // A plain count (0, 1, 2) rises steadily however uneven the recorded times are; the real time
    // goes out in ImageTime.
    f->pts = FPictures;
    f->pict_type = AKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int r = avcodec_send_frame(FContext.get(), f);
    // Done before the error check, so that FPicture keeps no pointers to planes that may be freed
    // once yuv is gone.
    for (int i = 0; i < 3; ++i) f->data[i] = nullptr;
    if (r < 0) throw EAVWriterException("The H.264 encoder refused a picture: " + AVErrorText(r));
    TAVPacketPtr packet(av_packet_alloc());
    if (!packet) throw EAVWriterException("Out of memory for the H.264 encoder.");
    // The packet must be there at once. "Not yet" is also a negative result and raises, because a
    // packet arriving later would be given another picture's time.
    r = avcodec_receive_packet(FContext.get(), packet.get());
    if (r < 0) throw EAVWriterException("The H.264 encoder gave no picture: " + AVErrorText(r));
    ++FPictures;
    FStarted = true;
    TKWExportVideoFrame out;
    out.VideoFormat = vfCustomVideoH264;
    // Read from the packet rather than from AKeyFrame: the first picture of a stream becomes a key
    // frame even when not asked for.
    out.KeyFrame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    out.ImageTime = AImageTime;
    out.Data = WrapCustomFrame(vfCustomVideoH264, source->width, source->height, packet->data, size_t(packet->size));
    FRecent.push_back(out);
    if (FRecent.size() > kRecentFrames) FRecent.pop_front();
    return out;
}

}  // namespace kw
