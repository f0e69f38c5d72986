// The frame exports over arbitrary bytes, as a server could send them: the header readers, the
// layer functions (the input also cut into up to four layers) and one decoder slot that lives
// across inputs, decoding into images whose frames come from a plain heap host. Nothing may read
// outside the input; every exception must stay inside the exports.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "main/target/windll/kit/codec_api.h"

namespace {

// Frames of the heap: only the fields the library reads are set.
AVFrame* Allocate(int32_t width, int32_t height, int32_t) {
    auto* frame = static_cast<AVFrame*>(std::calloc(1, sizeof(AVFrame)));
    frame->width = width;
    frame->height = height;
    // Room for the largest sample (16 x 16 pixels in 384 bytes) and 4 bytes per pixel.
    frame->data[0] = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(width) * height * 4 + 16));
    return frame;
}

void Release(AVFrame* frame) {
    std::free(frame->data[0]);
    std::free(frame);
}

void Sink(void*, const void* data, uint32_t size) {
    // Touch the first and last byte handed over, so a bad range shows under the sanitizers.
    if (size) {
        volatile uint8_t first = static_cast<const uint8_t*>(data)[0];
        volatile uint8_t last = static_cast<const uint8_t*>(data)[size - 1];
        (void)first;
        (void)last;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        kwlib_registerAVFrameMgr(&Allocate, &Release, nullptr);
        return true;
    }();
    (void)registered;
    static KWLibDecoder* slot = nullptr;
    if (size > 1 << 24) return 0;

    // The readers work in place: a copy of exactly `size` bytes, so reading past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    const KWLibBuffer frame{bytes.data(), static_cast<uint32_t>(bytes.size())};
    int32_t w, h, format, difference, key, kind, payloadSize;
    const void* payload;
    kwlib_getFrameInfo1(&frame, &w, &h, &format, &difference, &key, &kind, nullptr, &Sink);
    kwlib_getFrameInfo2(bytes.data(), static_cast<int32_t>(bytes.size()), &w, &h, &format, &difference, &key, &kind,
                        &payload, &payloadSize);
    kwlib_getVideoFormat(&frame);
    kwlib_getLayerCount(&frame);
    int32_t sizes[4];
    kwlib_getLayerSizes(&frame, sizes);
    void* users[4] = {};
    kwlib_decomposeToLayers(&frame, users, &Sink);

    // The same bytes as layers: the first byte says how many, the rest is cut evenly.
    if (size > 1) {
        const int count = 1 + data[0] % 4;
        const std::size_t part = (size - 1) / count;
        std::vector<std::vector<uint8_t>> pieces;
        KWLibBuffer records[4];
        const KWLibBuffer* layers[4];
        for (int k = 0; k < count; ++k) {
            const uint8_t* from = data + 1 + part * k;
            pieces.emplace_back(from, from + (k == count - 1 ? size - 1 - part * k : part));
        }
        for (int k = 0; k < count; ++k) {
            records[k] = {pieces[k].data(), static_cast<uint32_t>(pieces[k].size())};
            layers[k] = &records[k];
        }
        kwlib_composeFromLayers(nullptr, &Sink, layers, count);
    }

    KWLibImage* image = kwlib_kwimage_create();
    kwlib_decoder_process(&slot, image, bytes.data(), static_cast<int32_t>(bytes.size()));
    kwlib_kwimage_destroy(image);
    return 0;
}
