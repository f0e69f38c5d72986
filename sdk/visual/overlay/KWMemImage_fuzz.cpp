// libFuzzer target over the layered image's tree reader: the input is a tree in its stream form.
// Sizes out of bounds and damaged layers must raise the reader's errors, never crash or allocate
// beyond the image's bound; an image that loads must answer every read inside its layers and save
// to a tree that loads back to the same pixels. The passes over every pixel run only on images
// of a few megabytes: a bound-sized image is linear work, which the sanitized build makes seconds.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/KWCompression.h"
#include "sdk/visual/overlay/KWMemImage.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    TKWMemImage image;
    try {
        image.LoadFromKWData(tree);
    } catch (const EKWMemImage&) {
        return 0;
    } catch (const EKWInvalidCompressedData&) {
        return 0;
    }
    for (int32_t l = -1; l <= image.LayerCount(); ++l) {
        (void)image.GetValue(image.FWidth - 1, image.FHeight - 1, l);
        (void)image.GetValue(image.FWidth, 0, l);
    }
    constexpr int64_t kWholeImagePassBytes = int64_t(4) << 20;
    if (image.LayerSize() * image.LayerCount() > kWholeImagePassBytes) return 0;
    for (int32_t l = -1; l <= image.LayerCount(); ++l) (void)image.GetMaxValue(l);
    TKWMemImage sum = image;
    sum.Add(image);
    TKWMemImage counters = CreateKWMemCounterImage(image.FWidth, image.FHeight);
    counters.AddBinary(image);
    TKWMemImage back;
    back.LoadFromKWData(image.SaveToKWData());
    if (back.FBits != image.FBits) std::abort();
    return 0;
}
