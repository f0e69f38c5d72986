#pragma once
// The COM view of one decoded picture, and the conversion of the analytics data's virtual
// coordinates (16384 units across the picture) to pixels.

#include "sdk/nonvisual/SDKBase.h"
#include "clientcommon/media/KWImage.h"

namespace kw::sdk {

// The COM pixel format of a pipeline format; -1 for formats the interface does not publish.
LONG ComPixelFormatOf(TKWPixelFormat AFormat);
// The pipeline format of a COM pixel format; pfNone for values outside 0 .. 4.
TKWPixelFormat KWPixelFormatOf(LONG AComFormat);

class TImage final : public TDebugObject, public IImageEx {
    KW_DUAL_OBJECT(TDebugObject, IImageEx, IImage)
    TImage() = default;
    // Keeps the image, and so its pixel memory, as long as the object lives; nil gives an object
    // whose getters fail.
    explicit TImage(IKWImagePtr AImage) : FImage(std::move(AImage)) {}

    HRESULT get_PixelFormat(LONG* Value) override;
    HRESULT get_ScanLineSize(LONG* Value) override;
    HRESULT get_Width(LONG* Value) override;
    HRESULT get_Height(LONG* Value) override;
    HRESULT get_Ptr(BYTE** Value) override;
    // A row outside 0 .. Height - 1 fails.
    HRESULT get_ScanLine(LONG Y, BYTE** Value) override;
    HRESULT get_Size(LONG* Value) override;
    IPtr<IKWImage> GetKWImage() override { return FImage; }

private:
    IKWImage& Image() const { return Assigned(FImage, "The image"); }

    IKWImagePtr FImage;
};

class TVirtualCoordinateUtils final : public TAutoObject, public IVirtualCoordinateUtils {
    KW_DUAL_OBJECT(TAutoObject, IVirtualCoordinateUtils)
    // (VirtualCoord x ImageWidth + 8192) / 16384, the quotient truncated toward zero.
    HRESULT ConvertVirtualToPixel(LONG VirtualCoord, LONG ImageWidth, LONG* PixelCoord) override;
};

}  // namespace kw::sdk
