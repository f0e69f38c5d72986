/*
 * Packs the planes of a software frame into one container block and later unpacks them into a
 * newly created image. Both directions use alignment 1, so the block has no row padding, whatever
 * the line sizes of the frames. GetKWImage and Pixels call Rebuild with FLock held, as Rebuild
 * takes no lock itself. Pixels keeps its result in FPixels, and from then on GetKWImage answers
 * that same object instead of a fresh copy.
 */
#include "clientcommon/media/KWMMFImage.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace kw {

TKWMMFImage::TKWMMFImage(const IKWImagePtr& AImage, const IKWMMFContainerPtr& AContainer)
    : FContainer(AContainer),
      FPixelFormat(AImage ? AImage->GetPixelFormat() : TKWPixelFormat::pfNone),
      FRotation(AImage ? AImage->GetRotationType() : TKWRotationType::rt0),
      FWidth(AImage ? AImage->Width() : 0),
      FHeight(AImage ? AImage->Height() : 0) {
    // A nil image, a hardware image or one without a frame leaves size at -1, so all of them end
    // in the same exception below.
    AVFrame* frame = AImage && !AImage->IsHWImage() ? AImage->GetAVFrame() : nullptr;
    const AVPixelFormat format = frame ? static_cast<AVPixelFormat>(frame->format) : AV_PIX_FMT_NONE;
    // Bytes without padding: a 640 x 480 picture in 8-bit 4:2:0 takes 307200 + 2 * 76800 = 460800.
    const int size = frame ? av_image_get_buffer_size(format, FWidth, FHeight, 1) : -1;
    if (!AContainer || size <= 0) throw EKWMMFImage("Create MFF image failed.");
    void* block = nullptr;
    if (!AContainer->MapWrite(static_cast<uint32_t>(size), FPosition, block)) throw EKWMMFImage("Create MFF image failed.");
    const int copied = av_image_copy_to_buffer(static_cast<uint8_t*>(block), size, frame->data, frame->linesize, format,
                                               FWidth, FHeight, 1);
    // Unmapped before the result is tested, so that the throw below leaves no view open.
    AContainer->UnMap(block);
    if (copied < 0) throw EKWMMFImage("Create MFF image failed.");
    FSize = static_cast<uint32_t>(size);
}

IKWImagePtr TKWMMFImage::GetKWImage() {
    std::lock_guard<std::mutex> guard(FLock);
    // Once materialised (and perhaps converted), the in-memory copy is the picture.
    return FPixels ? FPixels : Rebuild();
}

IKWImagePtr TKWMMFImage::Rebuild() {
    if (!FContainer) return nullptr;
    const void* block = nullptr;
    if (!FContainer->MapRead(FPosition, FSize, block)) return nullptr;
    IKWImagePtr image;
    try {
        image = CreateKWImageBySizeInPixels(FPixelFormat, FWidth, FHeight);
        AVFrame* dst = image->GetAVFrame();
        uint8_t* planes[4] = {};
        int lines[4] = {};
        // This only points planes and lines into the mapped block; av_image_copy moves the pixels,
        // so the view must stay open until it returns.
        av_image_fill_arrays(planes, lines, static_cast<const uint8_t*>(block), static_cast<AVPixelFormat>(dst->format),
                             FWidth, FHeight, 1);
        av_image_copy(dst->data, dst->linesize, const_cast<const uint8_t**>(planes), lines,
                      static_cast<AVPixelFormat>(dst->format), FWidth, FHeight);
        image->SetRotationType(FRotation);
    } catch (...) {
        // Creating the image may throw, and the view has to be closed before the exception goes
        // on.
        FContainer->UnMap(block);
        throw;
    }
    FContainer->UnMap(block);
    return image;
}

IKWImagePtr TKWMMFImage::Pixels() {
    std::lock_guard<std::mutex> guard(FLock);
    if (!FPixels) FPixels = Rebuild();
    // When the block cannot be mapped, an image without the stored pixels takes its place and is
    // kept, so later calls do not try the block again.
    if (!FPixels) FPixels = CreateKWImage();
    return FPixels;
}

void TKWMMFImage::SetRotationType(TKWRotationType ARotateType) {
    FRotation = ARotateType;
    std::lock_guard<std::mutex> guard(FLock);
    // FRotation serves a later Rebuild; a copy that already exists has to be told separately.
    if (FPixels) FPixels->SetRotationType(ARotateType);
}

void TKWMMFImage::SetPixelFormat(TKWPixelFormat APixelFormat) {
    Pixels()->SetPixelFormat(APixelFormat);
    // Read back from the image, so the field holds the format it really ended up with. The block
    // keeps its old format, which does no harm because FPixels is now set and Rebuild is not run
    // again.
    FPixelFormat = Pixels()->GetPixelFormat();
}

}  // namespace kw
