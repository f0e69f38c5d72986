#pragma once
// The layered in-memory image: equally sized layers of raw pixels, either one byte a pixel (a
// binary image, values 0 and 1) or 32-bit counters. Object paths are drawn into a binary image so
// that a pixel counts once per path, and binary images are added into a counter image to build a
// map of how often each pixel was covered.
//
// Rows have no padding (the scan line is width x pixel size). The tree form keeps each layer
// zlib-compressed; reading it checks every size against bounds before anything is allocated.
// A record belongs to one drawing pass: no locks.

#include <cstdint>
#include <vector>

#include "common/KWData.h"

namespace kw {

KW_DECLARE_EXCEPTION(EKWMemImage, Exception);

// The largest image the tree reader accepts: all layers together.
inline constexpr int64_t kMaxMemImageBytes = int64_t(256) << 20;
inline constexpr int32_t kMaxMemImageLayers = 256;

struct TKWMemImage {
    // One buffer of FHeight x FScanLine bytes per layer; an empty buffer is a freed layer.
    std::vector<std::vector<uint8_t>> FBits;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FScanLine = 0;
    bool FIsBinary = false;
    int32_t FPixelSizeInByte = 0;

    int32_t LayerCount() const { return static_cast<int32_t>(FBits.size()); }
    // Zero-fills every layer.
    void Clear();
    // The value at row AY, column AX of the layer: a byte of a binary image, a counter otherwise;
    // 1 when the layer does not exist, 0 for a point outside the image.
    uint32_t GetValue(int32_t AX, int32_t AY, int32_t ALayer) const;
    // The largest value of the layer (unsigned); 0 for a missing layer.
    uint32_t GetMaxValue(int32_t ALayer) const;
    // Adds an image of the same width, height, scan line and pixel size pixel by pixel; the layer
    // list first grows to AImage's count (new layers zeroed). Other images are ignored.
    void Add(const TKWMemImage& AImage);
    // Adds a binary image (1-byte pixels) of the same size into this counter image (4-byte
    // pixels), layer by layer, growing the layer list as Add does. Other images are ignored.
    void AddBinary(const TKWMemImage& AImage);
    // The same for AImage's first layer into layer ATargetLayer (created, zeroed, when missing
    // and below kMaxMemImageLayers).
    void AddBinaryToLayer(const TKWMemImage& AImage, int32_t ATargetLayer);
    // Divides every counter of a counter image's layer by AFactor; nothing for a factor below 1.
    void DownScale(uint32_t AFactor, int32_t ATargetLayer);

    // "Map" (layer 0, zlib at the highest level), "Width", "Height", "ScanLine",
    // "PixelSizeInByte", "LayerCount" and, with more than one layer, "Layers" (layers 1.. as
    // unnamed raw items compressed like "Map").
    IKWDataPtr SaveToKWData() const;
    // Replaces size and layers by the tree's; FIsBinary stays. A size out of bounds (a side
    // beyond 65536, a pixel size other than 1 or 4, a scan line other than width x pixel size,
    // more than kMaxMemImageLayers layers or more than kMaxMemImageBytes in all) raises
    // EKWMemImage before anything is allocated; a damaged or wrongly sized compressed layer raises
    // EKWInvalidCompressedData. On a raise the image is left as it was.
    void LoadFromKWData(const IKWDataPtr& AData);

    int64_t LayerSize() const { return int64_t(FHeight) * FScanLine; }
};

// One zero-filled binary layer of AWidth x AHeight (sizes below 0 count as 0).
TKWMemImage CreateKWMemBinaryImage(int32_t AWidth, int32_t AHeight);
// A counter image (4-byte pixels) without layers; AddBinary gives it its layers.
TKWMemImage CreateKWMemCounterImage(int32_t AWidth, int32_t AHeight);
// Frees every layer's buffer; the layer list keeps its length.
void DestroyKWMemImage(TKWMemImage& AImage);

}  // namespace kw
