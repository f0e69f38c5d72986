/*
 * Keeps layered pixel images in memory, with one byte per pixel for binary images and four for
 * counters, and adds them up, scales them down and stores them in a data tree. Binary images are
 * summed pixel by pixel into a counter of the same width and height, whose layers are created as
 * they are needed. A layer whose buffer has been freed keeps its place in the list, and the
 * readers and adders pass over it. Mismatched images are ignored without an error, while loading
 * and compressing report failures by exception.
 */
#include "sdk/visual/overlay/KWMemImage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/KWCompression.h"
#include "sdk/visual/overlay/KWTreeItems.h"

namespace kw {

namespace {

// Checked on load before any size is multiplied. At the limit a counter layer takes 65536 x 65536
// x 4 = 2^34 bytes, which needs the 64-bit arithmetic used there.
constexpr int32_t kMaxMemImageSide = 65536;

// Copies the four bytes with memcpy because the buffer is a plain byte array. Callers must have
// made sure that the pixel size is 1 or 4.
uint32_t ReadPixel(const uint8_t* APixel, int32_t APixelSize) {
    if (APixelSize == 1) return *APixel;
    uint32_t v = 0;
    std::memcpy(&v, APixel, sizeof(v));
    return v;
}

// Layer counts may differ: Add grows the target before it sums.
bool SameLayout(const TKWMemImage& A, const TKWMemImage& B) {
    return A.FWidth == B.FWidth && A.FHeight == B.FHeight && A.FScanLine == B.FScanLine &&
           A.FPixelSizeInByte == B.FPixelSizeInByte;
}

// Scan lines are not compared, since a counter row is four times as long as a binary one;
// AddBinaryLayer steps each image by its own.
bool BinaryIntoCounter(const TKWMemImage& ACounter, const TKWMemImage& ABinary) {
    return ACounter.FPixelSizeInByte == 4 && ABinary.FPixelSizeInByte == 1 && ACounter.FWidth == ABinary.FWidth &&
           ACounter.FHeight == ABinary.FHeight;
}

// A layer that exists and holds its buffer.
std::vector<uint8_t>* HeldLayer(TKWMemImage& AImage, int32_t ALayer) {
    if (ALayer < 0 || ALayer >= AImage.LayerCount()) return nullptr;
    std::vector<uint8_t>& layer = AImage.FBits[size_t(ALayer)];
    // The size test is what recognises a freed layer: its vector is still in FBits but is empty.
    if (layer.size() != size_t(AImage.LayerSize())) return nullptr;
    return &layer;
}
const std::vector<uint8_t>* HeldLayer(const TKWMemImage& AImage, int32_t ALayer) {
    return HeldLayer(const_cast<TKWMemImage&>(AImage), ALayer);
}

// Appends zeroed layers at the end and never shrinks. Layers that were freed are not refilled.
// Growing can move the vectors inside FBits, so pointers from HeldLayer into the same image must
// be fetched afterwards.
void GrowLayers(TKWMemImage& AImage, int32_t ACount) {
    while (AImage.LayerCount() < ACount) AImage.FBits.emplace_back(size_t(AImage.LayerSize()), uint8_t(0));
}

void AddBinaryLayer(TKWMemImage& ACounter, int32_t ATarget, const std::vector<uint8_t>& ABinary,
                    const TKWMemImage& ABinaryImage) {
    std::vector<uint8_t>* target = HeldLayer(ACounter, ATarget);
    if (!target) return;
    for (int32_t y = 0; y < ACounter.FHeight; ++y) {
        const uint8_t* src = ABinary.data() + int64_t(y) * ABinaryImage.FScanLine;
        uint8_t* dst = target->data() + int64_t(y) * ACounter.FScanLine;
        for (int32_t x = 0; x < ACounter.FWidth; ++x) {
            uint32_t v;
            std::memcpy(&v, dst + x * 4, 4);
            // Adds the byte's value rather than one per set pixel, so a source pixel of 3 raises
            // the counter by 3.
            v += src[x];
            std::memcpy(dst + x * 4, &v, 4);
        }
    }
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& APlain) {
    // compressBound gives the worst-case size for the buffer; compress2 then replaces it with the
    // length really written, to which the vector is cut.
    uLongf size = ::compressBound(uLong(APlain.size()));
    std::vector<uint8_t> packed(size);
    if (::compress2(packed.data(), &size, APlain.data(), uLong(APlain.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw EKWMemImage("Cannot compress a layer");
    packed.resize(size);
    return packed;
}

// Inflates exactly one layer; anything else raises the zlib stream's error.
std::vector<uint8_t> InflateLayer(const std::vector<uint8_t>& APacked, int64_t ALayerSize) {
    std::vector<uint8_t> plain = InflateZLibStream(APacked.data(), APacked.size(), size_t(ALayerSize));
    // A layer of another length must not get into FBits, where HeldLayer would take it for a freed
    // one.
    if (int64_t(plain.size()) != ALayerSize)
        throw EKWInvalidCompressedData("Compressed layer holds " + IntToStr(int64_t(plain.size())) +
                                       " bytes, not " + IntToStr(ALayerSize));
    return plain;
}

}  // namespace

// Zeroes the pixels but keeps the layers and their buffers; a freed layer stays freed.
void TKWMemImage::Clear() {
    for (auto& layer : FBits) std::fill(layer.begin(), layer.end(), uint8_t(0));
}

// A missing or freed layer reads as 1, but a point outside an existing layer reads as 0. In a
// counter 10 pixels wide, pixel (3, 2) lies at byte 2 * 40 + 3 * 4 = 92.
uint32_t TKWMemImage::GetValue(int32_t AX, int32_t AY, int32_t ALayer) const {
    const std::vector<uint8_t>* layer = HeldLayer(*this, ALayer);
    if (!layer) return 1;
    if (AX < 0 || AY < 0 || AX >= FWidth || AY >= FHeight || (FPixelSizeInByte != 1 && FPixelSizeInByte != 4))
        return 0;
    return ReadPixel(layer->data() + int64_t(AY) * FScanLine + int64_t(AX) * FPixelSizeInByte, FPixelSizeInByte);
}

// Unlike GetValue, gives 0 for a missing or freed layer.
uint32_t TKWMemImage::GetMaxValue(int32_t ALayer) const {
    const std::vector<uint8_t>* layer = HeldLayer(*this, ALayer);
    if (!layer || (FPixelSizeInByte != 1 && FPixelSizeInByte != 4)) return 0;
    uint32_t best = 0;
    for (int32_t y = 0; y < FHeight; ++y) {
        const uint8_t* row = layer->data() + int64_t(y) * FScanLine;
        for (int32_t x = 0; x < FWidth; ++x) best = std::max(best, ReadPixel(row + x * FPixelSizeInByte, FPixelSizeInByte));
    }
    return best;
}

void TKWMemImage::Add(const TKWMemImage& AImage) {
    if (!SameLayout(*this, AImage) || (FPixelSizeInByte != 1 && FPixelSizeInByte != 4)) return;
    GrowLayers(*this, AImage.LayerCount());
    for (int32_t l = 0; l < AImage.LayerCount(); ++l) {
        std::vector<uint8_t>* dst = HeldLayer(*this, l);
        const std::vector<uint8_t>* src = HeldLayer(AImage, l);
        if (!dst || !src) continue;
        if (FPixelSizeInByte == 1) {
            // Byte sums wrap at 256: 200 + 100 leaves 44.
            for (size_t i = 0; i < dst->size(); ++i) (*dst)[i] = uint8_t((*dst)[i] + (*src)[i]);
            continue;
        }
        for (size_t i = 0; i + 4 <= dst->size(); i += 4) {
            uint32_t a, b;
            std::memcpy(&a, dst->data() + i, 4);
            std::memcpy(&b, src->data() + i, 4);
            a += b;
            std::memcpy(dst->data() + i, &a, 4);
        }
    }
}

void TKWMemImage::AddBinary(const TKWMemImage& AImage) {
    if (!BinaryIntoCounter(*this, AImage)) return;
    GrowLayers(*this, AImage.LayerCount());
    for (int32_t l = 0; l < AImage.LayerCount(); ++l)
        if (const std::vector<uint8_t>* src = HeldLayer(AImage, l)) AddBinaryLayer(*this, l, *src, AImage);
}

// Takes layer 0 of the binary image. Target layer 2 of an empty counter creates layers 0 to 2, and
// the first two stay zero.
void TKWMemImage::AddBinaryToLayer(const TKWMemImage& AImage, int32_t ATargetLayer) {
    if (!BinaryIntoCounter(*this, AImage) || ATargetLayer < 0 || ATargetLayer >= kMaxMemImageLayers) return;
    const std::vector<uint8_t>* src = HeldLayer(AImage, 0);
    if (!src) return;
    // Growing cannot invalidate src: the pixel sizes differ, so the two images are never the same
    // object. It comes after the checks, so a rejected call adds no layers.
    GrowLayers(*this, ATargetLayer + 1);
    AddBinaryLayer(*this, ATargetLayer, *src, AImage);
}

// Divides each counter of one layer and drops the remainder: 7 by a factor of 2 becomes 3. A
// factor of 0 is ignored, which keeps the division defined.
void TKWMemImage::DownScale(uint32_t AFactor, int32_t ATargetLayer) {
    std::vector<uint8_t>* layer = HeldLayer(*this, ATargetLayer);
    if (!layer || FPixelSizeInByte != 4 || AFactor < 1) return;
    for (size_t i = 0; i + 4 <= layer->size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, layer->data() + i, 4);
        v /= AFactor;
        std::memcpy(layer->data() + i, &v, 4);
    }
}

// Layer 0 goes under "Map" and the later ones, in order, under "Layers"; with no layers neither is
// written, and the layer count tells the loader so.
IKWDataPtr TKWMemImage::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    auto packedLayer = [this](int32_t ALayer) {
        const std::vector<uint8_t>* layer = HeldLayer(*this, ALayer);
        // A freed layer is stored as zeros, so the tree always reads back.
        return Compress(layer ? *layer : std::vector<uint8_t>(size_t(std::max<int64_t>(LayerSize(), 0)), 0));
    };
    if (LayerCount() > 0) data->WriteRawData("Map", packedLayer(0));
    data->WriteInteger("Width", FWidth);
    data->WriteInteger("Height", FHeight);
    data->WriteInteger("ScanLine", FScanLine);
    data->WriteInteger("PixelSizeInByte", FPixelSizeInByte);
    data->WriteInteger("LayerCount", LayerCount());
    if (LayerCount() > 1) {
        IKWDataPtr layers = data->WriteKWData("Layers");
        for (int32_t l = 1; l < LayerCount(); ++l) {
            std::vector<uint8_t> packed = packedLayer(l);
            layers->AddRawData(packed.data(), int64_t(packed.size()));
        }
    }
    return data;
}

// A null tree leaves the image unchanged. All header values are checked before anything is
// allocated or inflated.
void TKWMemImage::LoadFromKWData(const IKWDataPtr& AData) {
    if (!AData) return;
    const int32_t width = AData->ReadInteger("Width", 0);
    const int32_t height = AData->ReadInteger("Height", 0);
    const int32_t scanLine = AData->ReadInteger("ScanLine", 0);
    // A tree without a layer count is read as having a single layer.
    const int32_t layerCount = AData->ReadInteger("LayerCount", 1);
    const int32_t pixelSize = AData->ReadInteger("PixelSizeInByte", 0);
    if (width < 0 || height < 0 || width > kMaxMemImageSide || height > kMaxMemImageSide)
        throw EKWMemImage("Image size " + IntToStr(width) + " x " + IntToStr(height) + " is out of bounds");
    if (pixelSize != 1 && pixelSize != 4) throw EKWMemImage("Pixel size " + IntToStr(pixelSize) + " is not 1 or 4");
    // Rows must be packed without padding: 100 pixels of 4 bytes need a scan line of exactly 400.
    if (int64_t(scanLine) != int64_t(width) * pixelSize)
        throw EKWMemImage("Scan line " + IntToStr(scanLine) + " does not match the width");
    if (layerCount < 0 || layerCount > kMaxMemImageLayers)
        throw EKWMemImage("Layer count " + IntToStr(layerCount) + " is out of bounds");
    const int64_t layerSize = int64_t(height) * scanLine;
    if (layerSize * layerCount > kMaxMemImageBytes)
        throw EKWMemImage("Image of " + IntToStr(layerSize * layerCount) + " bytes is too large");

    // Inflated layers are built aside, so a failure leaves the image as it was.
    std::vector<std::vector<uint8_t>> bits;
    bits.reserve(size_t(layerCount));
    if (layerCount > 0) {
        // Layer 0 has to be pushed first, even as zeros when "Map" is absent, so that entry i of
        // "Layers" lands at index i + 1. Surplus entries are ignored and missing ones become zero
        // layers.
        const int32_t map = IndexOfItem(AData, "Map", dtRawData);
        if (map >= 0)
            bits.push_back(InflateLayer(AData->ReadRawData(map), layerSize));
        else
            bits.emplace_back(size_t(layerSize), uint8_t(0));
    }
    if (IKWDataPtr layers = ExistingSubTree(AData, "Layers")) {
        for (int32_t i = 0; i < layers->GetCount() && int32_t(bits.size()) < layerCount; ++i)
            bits.push_back(InflateLayer(layers->ReadRawData(i), layerSize));
    }
    while (int32_t(bits.size()) < layerCount) bits.emplace_back(size_t(layerSize), uint8_t(0));

    // From here on nothing can throw, so the pixels and the sizes describing them change together.
    FBits = std::move(bits);
    FWidth = width;
    FHeight = height;
    FScanLine = scanLine;
    FPixelSizeInByte = pixelSize;
}

// Starts with one zeroed layer, ready for drawing or reading; negative sizes become 0.
TKWMemImage CreateKWMemBinaryImage(int32_t AWidth, int32_t AHeight) {
    TKWMemImage image;
    image.FWidth = std::max(AWidth, 0);
    image.FHeight = std::max(AHeight, 0);
    image.FScanLine = image.FWidth;
    image.FIsBinary = true;
    image.FPixelSizeInByte = 1;
    image.FBits.emplace_back(size_t(image.LayerSize()), uint8_t(0));
    return image;
}

// Starts without layers, so GetValue returns 1 for layer 0 until an add creates it.
TKWMemImage CreateKWMemCounterImage(int32_t AWidth, int32_t AHeight) {
    TKWMemImage image;
    image.FWidth = std::max(AWidth, 0);
    image.FHeight = std::max(AHeight, 0);
    image.FScanLine = image.FWidth * 4;
    image.FPixelSizeInByte = 4;
    return image;
}

// Swapping with an empty vector releases the memory, which clear() would not have to do. The sizes
// and the number of layers stay.
void DestroyKWMemImage(TKWMemImage& AImage) {
    for (auto& layer : AImage.FBits) std::vector<uint8_t>().swap(layer);
}

}  // namespace kw
