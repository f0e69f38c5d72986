#include "clientcommon/media/KWYUYVRotation.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kw {

namespace {

struct TTileShape {
    int32_t Width, Height;            // source pixels x rows of one tile
    int32_t WidthLimit, HeightLimit;  // the largest source turned
};

constexpr TTileShape kTiles32{32, 16, 8192, 4096};
constexpr TTileShape kTiles16{16, 8, 4096, 2048};

inline uint32_t Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Little-endian macropixel Y0 U Y1 V: byte 0 Y0, 1 U, 2 Y1, 3 V.
static_assert(std::endian::native == std::endian::little, "macropixels are read as little-endian words");
inline void TurnPair(uint32_t a, uint32_t b, uint32_t& even, uint32_t& odd) {
    // Row 2m: Y0 of A, U of A, Y0 of B, V of A; row 2m+1: Y1 of A, U of B, Y1 of B, V of B.
    even = (a & 0xFF00FFFFu) | ((b & 0xFFu) << 16);
    odd = ((a >> 16) & 0xFFu) | (b & 0xFFFFFF00u);
}

void Rotate(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult, const TTileShape& ATile) {
    AResult = nullptr;
    if (!AImage || AImage->GetPixelFormat() != TKWPixelFormat::pfYUYV || !AImage->GetPtr()) return;
    if (ARotateType != TKWRotationType::rt90 && ARotateType != TKWRotationType::rt270) return;
    const int32_t w = AImage->GetWidthInPixels(), h = AImage->GetHeightInPixels();
    if (w > ATile.WidthLimit || h > ATile.HeightLimit) return;
    // Destination: (H rounded down to the tile's rows) wide, (W rounded down likewise) high.
    const int32_t dstW = h / ATile.Height * ATile.Height, dstH = w / ATile.Height * ATile.Height;
    if (dstW < 1 || dstH < 1) return;
    IKWImagePtr result = CreateKWImageBySizeInPixels(TKWPixelFormat::pfYUYV, dstW, dstH);

    // Row tables: rt90 reads source rows bottom-up into destination rows top-down; rt270 reads
    // top-down into destination rows bottom-up.
    const bool clockwise = ARotateType == TKWRotationType::rt90;
    std::vector<const uint8_t*> src(static_cast<size_t>(dstW));
    std::vector<uint8_t*> dst(static_cast<size_t>(dstH));
    for (int32_t i = 0; i < dstW; ++i) src[i] = AImage->GetPtrOfPixelRow(clockwise ? h - 1 - i : i);
    for (int32_t i = 0; i < dstH; ++i) dst[i] = result->GetPtrOfPixelRow(clockwise ? i : dstH - 1 - i);

    // Tiles of ATile.Width source columns by ATile.Height table rows; the last tile column may be
    // narrower (whole macropixel pairs of rows still), so the destination rows it feeds are
    // written too.
    const int32_t macroColumns = dstH / 2;
    const int32_t tileMacros = ATile.Width / 2;
    for (int32_t r0 = 0; r0 < dstW; r0 += ATile.Height) {
        for (int32_t m0 = 0; m0 < macroColumns; m0 += tileMacros) {
            const int32_t m1 = m0 + tileMacros < macroColumns ? m0 + tileMacros : macroColumns;
            // Four table rows at a time: two destination macropixels side by side, one 8-byte
            // store per destination row (tile heights are multiples of 4).
            for (int32_t r = r0; r < r0 + ATile.Height; r += 4) {
                const uint8_t* rowA = src[r];
                const uint8_t* rowB = src[r + 1];
                const uint8_t* rowC = src[r + 2];
                const uint8_t* rowD = src[r + 3];
                const size_t out = static_cast<size_t>(r / 2) * 4;
                for (int32_t m = m0; m < m1; ++m) {
                    uint32_t even0, odd0, even1, odd1;
                    TurnPair(Load(rowA + m * 4), Load(rowB + m * 4), even0, odd0);
                    TurnPair(Load(rowC + m * 4), Load(rowD + m * 4), even1, odd1);
                    Store64(dst[2 * m] + out, even0 | uint64_t{even1} << 32);
                    Store64(dst[2 * m + 1] + out, odd0 | uint64_t{odd1} << 32);
                }
            }
        }
    }
    result->SetRotationType(ARotateType);
    AResult = result;
}

}  // namespace

void RotateYUYVTiles32(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult) {
    Rotate(AImage, ARotateType, AResult, kTiles32);
}

void RotateYUYVTiles16(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult) {
    Rotate(AImage, ARotateType, AResult, kTiles16);
}

void RotateImage(const IKWImagePtr& AImage, TKWRotationType ARotateType, IKWImagePtr& AResult) {
    AResult = AImage;
    if (!AImage || (ARotateType != TKWRotationType::rt90 && ARotateType != TKWRotationType::rt270)) return;
    const int32_t w = AImage->GetWidthInPixels(), h = AImage->GetHeightInPixels();
    IKWImagePtr turned;
    if (w % 32 == 0 && h % 16 == 0) {
        RotateYUYVTiles32(AImage, ARotateType, turned);
    } else if (w % 16 == 0 && h % 8 == 0) {
        RotateYUYVTiles16(AImage, ARotateType, turned);
        if (!turned) RotateYUYVTiles32(AImage, ARotateType, turned);
    } else {
        RotateYUYVTiles32(AImage, ARotateType, turned);
    }
    if (turned) AResult = turned;
}

}  // namespace kw
