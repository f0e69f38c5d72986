#pragma once
// The picture every decoded video frame travels as: a reference-counted IKWImage over one FFmpeg
// AVFrame, with the pixel-format vocabulary of the kit and its mappings to FFmpeg's formats.
//
// Images adopt the frames they are made from (no copy); conversions of format and size go through
// swscale with nearest-sample scaling. An image has no lock: it is made on one thread and handed
// on, its reference count is the only shared state.
//
// The support library (KWLib-6) keeps its images' pixels in frames of this side: the unit registers
// the frame allocator, releaser and logger with it when it is loaded, and an image can hand its
// frame to the library as a library image handle (made on first request) or take over one.
//
// Pictures in graphics-card memory (DXVA2 surfaces) do not occur on this platform: an image whose
// format is pfDXVA reports itself as a hardware image, and BuildSWImage has no surface to read.

#include <cstdint>
#include <string>

#include "common/KWMem.h"
#include "main/target/windll/image/image_api.h"
#include "platform/SysUtils.h"
#include "platform/WinCom.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace kw {

KW_DECLARE_EXCEPTION(EKWImage, Exception);

// The support library's numbering; 6 and 7 (its Bayer formats) have no mapping on this side.
enum class TKWPixelFormat : int32_t {
    pfNone = -1,
    pfBool = 0,         // one byte per pixel, treated like gray
    pfGray = 1,         // 8-bit gray
    pfRGB = 2,          // 32-bit B, G, R, A bytes
    pfYUV = 3,          // three bytes per pixel
    pfYUYV = 4,         // packed 4:2:2, Y0 U Y1 V
    pfUYVY = 5,         // packed 4:2:2, U Y0 V Y1
    pfYUV420Block = 8,  // planar 4:2:0
    pfDXVA = 9,         // hardware picture (NV12)
    pfRGB16 = 10,       // 16-bit RGB 5:6:5
};

// The orientation recorded with a picture.
enum class TKWRotationType : int32_t { rt0, rt90, rt180, rt270 };

// How a hardware picture becomes a software one.
enum class TKWHWImageTransferMode : int32_t { tmFullSizeNative, tmScaledRGB };

// A decode request, passed by value to decoders.
struct TKWDecompressData {
    int32_t ScaleDown = 1;
    TKWPixelFormat PixelFormat = TKWPixelFormat::pfNone;
    bool EnableRotation = true;
    bool ForceDecompress = false;
    bool ReleaseReferenceImage = false;
    int32_t TargetDirectXAdapter = -1;
    // The format of the software picture built from a hardware one; pfNone: as decoded.
    TKWPixelFormat OutputFrameFormat = TKWPixelFormat::pfNone;
    TKWHWImageTransferMode FrameTransferMode = TKWHWImageTransferMode::tmFullSizeNative;

    TKWDecompressData() = default;
    TKWDecompressData(int32_t AScaleDown, TKWPixelFormat APixelFormat, bool AEnableRotation, bool AForceDecompress,
                      bool AReleaseReferenceImage, int32_t ATargetDirectXAdapter);
    TKWDecompressData(int32_t AScaleDown, TKWPixelFormat APixelFormat, int32_t ATargetDirectXAdapter);
    // The request for a reference frame decoded at the scale of the frame that needs it.
    static TKWDecompressData CreateForReferenceFrame(const TKWDecompressData& AData, int32_t AScaleDown,
                                                     bool AForceDecompress);
};

class IKWImage;
using IKWImagePtr = IPtr<IKWImage>;

class IKWImage : public virtual IInterface {
public:
    KW_IID("{131A7741-9C5C-4FBA-960D-5FC858B1E977}");
    // The support library's handle over this picture, made on first request and kept (it then owns
    // the frame). Nil when the library cannot make one.
    virtual KWLibImage* GetCKWImage() = 0;
    // Plane 0; nil for an empty image.
    virtual uint8_t* GetPtr() = 0;
    // Plane 0 + APixelY x line size 0 + (APixelX div sample width) x sample size; nil when empty.
    virtual uint8_t* GetPixelPtr(int32_t APixelX, int32_t APixelY) = 0;
    virtual uint8_t* GetPtrOfPixelRow(int32_t APixelY) = 0;
    virtual TKWPixelFormat GetPixelFormat() = 0;
    virtual TKWRotationType GetRotationType() = 0;
    // Records the orientation; the pixels stay as they are.
    virtual void SetRotationType(TKWRotationType ARotateType) = 0;
    // Converts in place; nothing for an empty image or the current format.
    virtual void SetPixelFormat(TKWPixelFormat APixelFormat) = 0;
    virtual int32_t GetWidthInPixels() = 0;
    virtual int32_t GetHeightInPixels() = 0;
    virtual int32_t GetSampleWidth() = 0;
    virtual int32_t GetSampleSize() = 0;
    // Line size of plane 0; 0 when empty.
    virtual int32_t GetScanLineSize() = 0;
    // Height x line size 0, plus the two chroma planes of a 4:2:0 picture; 0 when empty.
    virtual int64_t GetSizeInBytes() = 0;
    // The frame the image owns (nil when empty); it stays the image's.
    virtual AVFrame* GetAVFrame() = 0;
    virtual AVPixelFormat GetAVPixelFormat() = 0;
    // The display adapter of a hardware picture, -1 otherwise.
    virtual int32_t GetHWAdapter() = 0;
    virtual bool GetIsHWImage() = 0;
    // A new block holding the library's serial form of the picture; failures are logged and the
    // (possibly empty) block is still returned.
    virtual IKWMemPtr SaveToKWMem() = 0;
    // Replaces the picture by the one serialised in AMem; nothing for a nil or empty block. A block
    // the library cannot read leaves the image empty.
    virtual void LoadFromKWMem(const IKWMemPtr& AMem) = 0;
    // Writes the picture as a JPEG file, creating its folders; failures to write are swallowed.
    virtual void SaveToBitmap(const std::string& AFileName) = 0;
    // Reads the first picture of a file in ATargetFormat at 1/AScaleDown of its size. A file that
    // gives no picture, a scale below 1 or a format without mapping leave the image as it was.
    virtual void LoadFromBitmap(const std::string& AFileName, TKWPixelFormat ATargetFormat, int32_t AScaleDown) = 0;
    // The software picture of a hardware picture; nil for software pictures (the only kind here).
    virtual IKWImagePtr BuildSWImage(const TKWDecompressData& ADecompressData, SwsContext** AScaler) = 0;

    TKWPixelFormat PixelFormat() { return GetPixelFormat(); }
    int32_t Width() { return GetWidthInPixels(); }
    int32_t Height() { return GetHeightInPixels(); }
    bool IsHWImage() { return GetIsHWImage(); }
};

class TKWImage : public TInterfacedObject, public IKWImage {
    KW_INTERFACES(TInterfacedObject, IKWImage)
public:
    // An empty image.
    TKWImage();
    // Takes over AFrame, which belongs to the image from this call on (also when it raises, the
    // frame is then freed). Raises for a format without mapping and for a frame that holds no
    // picture (no size or no planes).
    TKWImage(AVFrame* AFrame, int32_t AHWAdapter);
    // Takes over a library image handle and the frame behind it (also when it raises, for a frame
    // of a format without mapping).
    explicit TKWImage(KWLibImage* ACKWImage);
    // A picture with planes for that format and size; raises for a size below 1 or when the planes
    // cannot be had.
    TKWImage(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels);
    // Copies of AImage's picture converted to another format and/or size; an empty image when the
    // conversion is not possible.
    TKWImage(const IKWImagePtr& AImage, TKWPixelFormat ATargetFormat);
    TKWImage(const IKWImagePtr& AImage, int32_t ATargetWidth, int32_t ATargetHeight);
    TKWImage(const IKWImagePtr& AImage, TKWPixelFormat ATargetFormat, int32_t ATargetWidth, int32_t ATargetHeight);

    KWLibImage* GetCKWImage() override;
    uint8_t* GetPtr() override;
    uint8_t* GetPixelPtr(int32_t APixelX, int32_t APixelY) override;
    uint8_t* GetPtrOfPixelRow(int32_t APixelY) override;
    TKWPixelFormat GetPixelFormat() override { return FPixelFormat; }
    TKWRotationType GetRotationType() override { return FRotateType; }
    void SetRotationType(TKWRotationType ARotateType) override { FRotateType = ARotateType; }
    void SetPixelFormat(TKWPixelFormat APixelFormat) override;
    int32_t GetWidthInPixels() override { return FFrame ? FFrame->width : 0; }
    int32_t GetHeightInPixels() override { return FFrame ? FFrame->height : 0; }
    int32_t GetSampleWidth() override { return FSampleWidth; }
    int32_t GetSampleSize() override { return FSampleSize; }
    int32_t GetScanLineSize() override { return FFrame ? FFrame->linesize[0] : 0; }
    int64_t GetSizeInBytes() override;
    AVFrame* GetAVFrame() override { return FFrame; }
    AVPixelFormat GetAVPixelFormat() override { return FAVPixelFormat; }
    int32_t GetHWAdapter() override { return FHWAdapter; }
    bool GetIsHWImage() override { return FPixelFormat == TKWPixelFormat::pfDXVA; }
    IKWMemPtr SaveToKWMem() override;
    void LoadFromKWMem(const IKWMemPtr& AMem) override;
    void SaveToBitmap(const std::string& AFileName) override;
    void LoadFromBitmap(const std::string& AFileName, TKWPixelFormat ATargetFormat, int32_t AScaleDown) override;
    IKWImagePtr BuildSWImage(const TKWDecompressData& ADecompressData, SwsContext** AScaler) override;

    // Replaces the picture by planes of that format and size. False when the format has no
    // mapping or the planes cannot be had (the image is then empty).
    bool CreateImage(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels);
    // Replaces the picture by AFrame converted to the target format and size; the image stays as it
    // was when that is not possible.
    void CopyAVFrame(const AVFrame* AFrame, TKWPixelFormat ATargetFormat, int32_t ATargetWidth,
                     int32_t ATargetHeight);
    void ReleaseImage();

protected:
    ~TKWImage() override;

private:
    void Adopt(AVFrame* AFrame, TKWPixelFormat APixelFormat);
    // Takes over a library handle and its frame; raises for an unmapped format.
    void AdoptCKWImage(KWLibImage* ACKWImage);

    AVFrame* FFrame = nullptr;
    // The library's handle, nil until asked for. When FKWImageOwnsFrame it shows FFrame and frees
    // it with its last reference; otherwise it holds a repacked copy of the picture.
    KWLibImage* FKWImage = nullptr;
    bool FKWImageOwnsFrame = false;
    int32_t FHWAdapter = -1;
    int32_t FSampleSize = 0;
    int32_t FSampleWidth = 0;
    TKWRotationType FRotateType = TKWRotationType::rt0;
    TKWPixelFormat FPixelFormat = TKWPixelFormat::pfNone;
    AVPixelFormat FAVPixelFormat = AV_PIX_FMT_NONE;
};

IKWImagePtr CreateKWImage();
// An empty image, then LoadFromKWMem (AMem).
IKWImagePtr CreateKWImage(const IKWMemPtr& AMem);
// Takes over a library image handle (see the TKWImage constructor).
IKWImagePtr CreateKWImage(KWLibImage* ACKWImage);
// See the TKWImage constructors of the same arguments.
IKWImagePtr CreateKWImageFromAVFrame(AVFrame* AFrame, int32_t AHWAdapter);
IKWImagePtr CreateKWImageBySizeInPixels(TKWPixelFormat APixelFormat, int32_t AWidthInPixels, int32_t AHeightInPixels);

// pfNone for AV_PIX_FMT_NONE; for a format without mapping "AVPixelFormatToKWPixelFormat:
// Unsupported pixel format." when ARaiseIfUnsupported, else -1.
TKWPixelFormat AVPixelFormatToKWPixelFormat(AVPixelFormat AAVPixelFormat, bool ARaiseIfUnsupported);
// The same message for a format without mapping when ARaiseIfUnsupported, else -1.
AVPixelFormat KWPixelFormatToAVPixelFormat(TKWPixelFormat AKWPixelFormat, bool ARaiseIfUnsupported);
// Bytes per sample and pixels per sample; "GetPixelFormatData: Unsupported pixel format." for
// pfNone and formats without mapping.
void GetPixelFormatData(TKWPixelFormat APixelFormat, int32_t& ASampleSize, int32_t& ASampleWidth);
// True for the hardware picture format alone.
bool IsHWPixelFormat(TKWPixelFormat APixelFormat);
bool IsHWPixelFormat(AVPixelFormat APixelFormat);

// ASourceFrame (or a new frame when nil) with planes of ADx x ADy in the format's FFmpeg form:
// rows 4-byte aligned for gray, unpadded otherwise. A size below 1 gives the frame without
// planes. Nil for a format without mapping or when the planes cannot be had (a new frame is then
// freed; ASourceFrame is the caller's and stays).
AVFrame* AVFrameAllocator(AVFrame* ASourceFrame, int32_t ADx, int32_t ADy, TKWPixelFormat APixelFormat);

// The callbacks registered with the support library. The allocator's frames keep their rows one
// after the other in the first plane (alignment 1 for every format, gray included), as the library
// addresses them; nil for a format without mapping or a size below 1.
extern "C" AVFrame* DLL_AVFrameAllocator(int32_t ADx, int32_t ADy, int32_t APixelFormat);
extern "C" void DLL_AVFrameReleaser(AVFrame* AFrame);
extern "C" void DLL_AVFrameLogger(const char* AMsg);
// The library's output callback into an IKWMem passed as AUser (see DLL_IKWMemAllocator).
extern "C" void DLL_KWLibMemCallback(void* AUser, const void* AData, uint32_t ASize);

}  // namespace kw
