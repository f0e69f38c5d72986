/*
 * Blacks out polygons row by row in packed, gray and planar 4:2:0 pictures. Each fill walks the
 * rows shared by the polygon's bounds and the picture, computes the even-odd spans of the row,
 * clips them to the width and hands them to a painter for the pixel format. FillPolygon picks the
 * painter and passes planar pictures on to FillPolygonOnYUV420Frame. The row and span helpers do
 * the clipping, so the painters rely on spans that are non-empty and inside the row.
 */
#include "clientcommon/media/KWPolygonFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/PolygonSpans.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace kw {

namespace {

// Spans of one row clipped to [0, AWidth).
template <class Paint>
void ForEachClippedSpan(std::span<const TPoint> APoints, int32_t Y, int32_t AWidth, TRangeList& ARanges, Paint&& APaint) {
    Polygon_GetFillRange(APoints, Y, ARanges);
    for (const TRange& r : ARanges) {
        // The sum is taken in 64 bits, as X + Count could overflow 32. With X -5, Count 18 and a
        // width of 40, the painter gets 13 pixels from 0.
        const int64_t from = std::max<int64_t>(r.X, 0), to = std::min<int64_t>(int64_t{r.X} + r.Count, AWidth);
        if (from < to) APaint(static_cast<int32_t>(from), static_cast<int32_t>(to - from));
    }
}

// Rows of the polygon's bounds that lie inside a picture AHeight rows high.
template <class PaintRow>
void ForEachRow(std::span<const TPoint> APoints, int32_t AHeight, PaintRow&& APaintRow) {
    // Fewer than three points enclose no area; this also keeps the (0, 0, 1, 1) bounds of an empty
    // list from being scanned.
    if (APoints.size() < 3) return;
    const TRect bounds = Polygon_GetBounds(APoints);
    for (int32_t y = std::max(bounds.Top, 0); y < std::min(bounds.Bottom, AHeight); ++y) APaintRow(y);
}

// Luma 0, chroma 128 over the pixels [AX, AX + ACount) of a packed 4:2:2 row; a pair the span
// touches gets neutral chroma.
void PaintPacked422(uint8_t* ARow, int32_t AX, int32_t ACount, int32_t ALumaOffset) {
    const int32_t chromaOffset = 1 - ALumaOffset;
    // Two pixels share four bytes and one chroma pair. For AX 3 and ACount 2 the pairs 1 and 2
    // turn neutral, while only the luma of pixels 3 and 4 is cleared.
    for (int32_t pair = AX / 2; pair <= (AX + ACount - 1) / 2; ++pair) {
        ARow[pair * 4 + chromaOffset] = 128;
        ARow[pair * 4 + chromaOffset + 2] = 128;
    }
    for (int32_t x = AX; x < AX + ACount; ++x) ARow[x * 2 + ALumaOffset] = 0;
}

}  // namespace

TRect Polygon_GetBounds(std::span<const TPoint> APoints) {
    if (APoints.empty()) return {0, 0, 1, 1};
    TRect r{APoints[0].X, APoints[0].Y, APoints[0].X, APoints[0].Y};
    for (const TPoint& p : APoints) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
    }
    ++r.Right;
    ++r.Bottom;
    return r;
}

void Polygon_GetFillRange(std::span<const TPoint> APoints, int32_t Y, TRangeList& ARangeList) {
    // The even-odd rule the GDI canvas fills by as well.
    thread_local std::vector<TPolygonSpan> spans;
    // The buffer is kept per thread, so rows reuse its memory without a lock.
    PolygonRowSpans(APoints, Y, false, spans);
    ARangeList.clear();
    for (const TPolygonSpan& s : spans) ARangeList.push_back({s.X, s.Count});
}

void FillPolygon(const IKWImagePtr& AImage, std::span<const TPoint> APoints) {
    if (!AImage || !AImage->GetPtr()) return;
    const TKWPixelFormat format = AImage->GetPixelFormat();
    if (format == TKWPixelFormat::pfYUV420Block) {
        FillPolygonOnYUV420Frame(AImage->GetAVFrame(), APoints);
        return;
    }
    int32_t bytesPerPixel = 0;
    switch (format) {
        case TKWPixelFormat::pfBool:
        case TKWPixelFormat::pfGray: bytesPerPixel = 1; break;
        case TKWPixelFormat::pfRGB16: bytesPerPixel = 2; break;
        case TKWPixelFormat::pfYUV: bytesPerPixel = 3; break;  // held as 24-bit RGB
        case TKWPixelFormat::pfRGB: bytesPerPixel = 4; break;
        case TKWPixelFormat::pfYUYV:
        case TKWPixelFormat::pfUYVY: break;
        // Raised before the first row, so a refused picture is left unpainted.
        default: throw EKWImage("FillPolygon: Unsupported pixel format.");
    }
    const int32_t width = AImage->GetWidthInPixels();
    TRangeList ranges;
    ForEachRow(APoints, AImage->GetHeightInPixels(), [&](int32_t y) {
        uint8_t* row = AImage->GetPtrOfPixelRow(y);
        ForEachClippedSpan(APoints, y, width, ranges, [&](int32_t x, int32_t count) {
            if (format == TKWPixelFormat::pfYUYV) PaintPacked422(row, x, count, 0);
            else if (format == TKWPixelFormat::pfUYVY) PaintPacked422(row, x, count, 1);
            else std::memset(row + size_t(x) * bytesPerPixel, 0, size_t(count) * bytesPerPixel);
        });
    });
}

void FillPolygonOnYUV420Frame(AVFrame* AFrame, std::span<const TPoint> APoints) {
    if (!AFrame || AFrame->format != AV_PIX_FMT_YUV420P || !AFrame->data[0] || !AFrame->data[1] || !AFrame->data[2])
        return;
    TRangeList ranges;
    ForEachRow(APoints, AFrame->height, [&](int32_t y) {
        // The offsets are signed because FFmpeg allows a negative linesize. Luma rows 2 and 3 both
        // map to chroma row 1.
        uint8_t* luma = AFrame->data[0] + ptrdiff_t(y) * AFrame->linesize[0];
        uint8_t* u = AFrame->data[1] + ptrdiff_t(y / 2) * AFrame->linesize[1];
        uint8_t* v = AFrame->data[2] + ptrdiff_t(y / 2) * AFrame->linesize[2];
        ForEachClippedSpan(APoints, y, AFrame->width, ranges, [&](int32_t x, int32_t count) {
            std::memset(luma + x, 0, size_t(count));
            std::memset(u + x / 2, 128, size_t(count >> 1));
            std::memset(v + x / 2, 128, size_t(count >> 1));
        });
    });
}

}  // namespace kw
