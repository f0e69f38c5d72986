/*
 * Answers the COM getters of a picture from the pipeline image it holds, translating pixel formats
 * between the two numberings. The getters run their body through ComGet and fetch the image inside
 * it, so an object without an image returns a failure code instead of letting an exception out.
 */
#include "sdk/nonvisual/SDKImage.h"

#include "main/target/windll/imgproc_api.h"

namespace kw::sdk {

LONG ComPixelFormatOf(TKWPixelFormat AFormat) {
    switch (AFormat) {
        // The own codec's gray pictures are one byte a pixel marked as a mask: gray to the caller.
        case TKWPixelFormat::pfBool:
        // Two pipeline formats share this value, so the way back is not exact: pfBool goes out as
        // 0, and 0 comes back as pfGray.
        case TKWPixelFormat::pfGray: return static_cast<LONG>(PixelFormat::pfGray);
        case TKWPixelFormat::pfRGB: return static_cast<LONG>(PixelFormat::pfRGB32);
        case TKWPixelFormat::pfYUV: return static_cast<LONG>(PixelFormat::pfYUV);
        case TKWPixelFormat::pfYUYV: return static_cast<LONG>(PixelFormat::pfYUYV);
        case TKWPixelFormat::pfUYVY: return static_cast<LONG>(PixelFormat::pfUYVY);
        default: return -1;
    }
}

TKWPixelFormat KWPixelFormatOf(LONG AComFormat) {
    switch (AComFormat) {
        case static_cast<LONG>(PixelFormat::pfGray): return TKWPixelFormat::pfGray;
        case static_cast<LONG>(PixelFormat::pfRGB32): return TKWPixelFormat::pfRGB;
        case static_cast<LONG>(PixelFormat::pfYUV): return TKWPixelFormat::pfYUV;
        case static_cast<LONG>(PixelFormat::pfYUYV): return TKWPixelFormat::pfYUYV;
        case static_cast<LONG>(PixelFormat::pfUYVY): return TKWPixelFormat::pfUYVY;
        default: return TKWPixelFormat::pfNone;
    }
}

HRESULT TImage::get_PixelFormat(LONG* Value) {
    return ComGet(Value, [&] { return ComPixelFormatOf(Image().GetPixelFormat()); });
}

HRESULT TImage::get_ScanLineSize(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Image().GetScanLineSize()); });
}

HRESULT TImage::get_Width(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Image().GetWidthInPixels()); });
}

HRESULT TImage::get_Height(LONG* Value) {
    return ComGet(Value, [&] { return static_cast<LONG>(Image().GetHeightInPixels()); });
}

HRESULT TImage::get_Ptr(BYTE** Value) {
    // The pointer leads into the image's own memory, not to a copy, so the caller may use it only
    // while the image is kept alive, as it is by this object.
    return ComGet(Value, [&] { return static_cast<BYTE*>(Image().GetPtr()); });
}

HRESULT TImage::get_ScanLine(LONG Y, BYTE** Value) {
    return ComGet(Value, [&] {
        IKWImage& image = Image();
        // Without the lower bound of 0, a negative height would turn into a huge unsigned count
        // and let rows through.
        CheckListIndex(Y, static_cast<size_t>(std::max(image.GetHeightInPixels(), 0)));
        return static_cast<BYTE*>(image.GetPtrOfPixelRow(Y));
    });
}

HRESULT TImage::get_Size(LONG* Value) {
    return ComGet(Value, [&] {
        IKWImage& image = Image();
        // Bytes per row times rows: a gray picture of 640 x 480 gives 640 x 480 = 307200.
        return static_cast<LONG>(int64_t{image.GetHeightInPixels()} * image.GetScanLineSize());
    });
}

HRESULT TVirtualCoordinateUtils::ConvertVirtualToPixel(LONG VirtualCoord, LONG ImageWidth, LONG* PixelCoord) {
    return ComGet(PixelCoord, [&] { return static_cast<LONG>(kwlib_getPixelXByVirtualX(VirtualCoord, ImageWidth)); });
}

}  // namespace kw::sdk
