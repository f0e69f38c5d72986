#pragma once
// A decoded picture parked in a memory-mapped container: its pixels live in the container, and
// GetKWImage rebuilds an ordinary in-memory image from them. Used as an IKWImage it rebuilds that
// copy once, on the first member that needs the pixels.

#include "clientcommon/media/KWMMFContainer.h"
#include "clientcommon/media/KWImage.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWMMFImage, Exception);

class IKWMMFImage : public virtual IInterface {
public:
    KW_IID("{F8E11C81-EF17-4901-8170-3D57E5F48594}");
    // A new in-memory image of the same format, size and rotation; nil without a container.
    virtual IKWImagePtr GetKWImage() = 0;
};
using IKWMMFImagePtr = IPtr<IKWMMFImage>;

class TKWMMFImage : public TInterfacedObject, public IKWImage, public IKWMMFImage {
    KW_INTERFACES(TInterfacedObject, IKWImage, IKWMMFImage)
public:
    // Copies AImage's pixels into AContainer; "Create MFF image failed." when they do not fit or
    // the image has no software pixels.
    TKWMMFImage(const IKWImagePtr& AImage, const IKWMMFContainerPtr& AContainer);

    IKWImagePtr GetKWImage() override;

    KWLibImage* GetCKWImage() override { return Pixels()->GetCKWImage(); }
    uint8_t* GetPtr() override { return Pixels()->GetPtr(); }
    uint8_t* GetPixelPtr(int32_t AX, int32_t AY) override { return Pixels()->GetPixelPtr(AX, AY); }
    uint8_t* GetPtrOfPixelRow(int32_t AY) override { return Pixels()->GetPtrOfPixelRow(AY); }
    TKWPixelFormat GetPixelFormat() override { return FPixelFormat; }
    TKWRotationType GetRotationType() override { return FRotation; }
    void SetRotationType(TKWRotationType ARotateType) override;
    void SetPixelFormat(TKWPixelFormat APixelFormat) override;
    int32_t GetWidthInPixels() override { return FWidth; }
    int32_t GetHeightInPixels() override { return FHeight; }
    int32_t GetSampleWidth() override { return Pixels()->GetSampleWidth(); }
    int32_t GetSampleSize() override { return Pixels()->GetSampleSize(); }
    int32_t GetScanLineSize() override { return Pixels()->GetScanLineSize(); }
    int64_t GetSizeInBytes() override { return Pixels()->GetSizeInBytes(); }
    AVFrame* GetAVFrame() override { return Pixels()->GetAVFrame(); }
    AVPixelFormat GetAVPixelFormat() override { return KWPixelFormatToAVPixelFormat(FPixelFormat, false); }
    int32_t GetHWAdapter() override { return -1; }
    bool GetIsHWImage() override { return false; }
    IKWMemPtr SaveToKWMem() override { return Pixels()->SaveToKWMem(); }
    void LoadFromKWMem(const IKWMemPtr& AMem) override { Pixels()->LoadFromKWMem(AMem); }
    void SaveToBitmap(const std::string& AFileName) override { Pixels()->SaveToBitmap(AFileName); }
    void LoadFromBitmap(const std::string& AFileName, TKWPixelFormat ATargetFormat, int32_t AScaleDown) override {
        Pixels()->LoadFromBitmap(AFileName, ATargetFormat, AScaleDown);
    }
    IKWImagePtr BuildSWImage(const TKWDecompressData&, SwsContext**) override { return nullptr; }

private:
    // The in-memory copy behind the IKWImage members, made on first need.
    IKWImagePtr Pixels();
    IKWImagePtr Rebuild();

    IKWMMFContainerPtr FContainer;
    uint32_t FPosition = 0, FSize = 0;
    TKWPixelFormat FPixelFormat;
    TKWRotationType FRotation;
    int32_t FWidth, FHeight;
    std::mutex FLock;
    IKWImagePtr FPixels;
};

}  // namespace kw
