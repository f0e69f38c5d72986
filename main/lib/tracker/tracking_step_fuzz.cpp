// The tracking step over inputs it gets from outside: motion-information blocks with any
// header, entry stride and vectors, any skipped-frame counts, a frame and contrast source of any
// size (planes smaller than the grid among them) and a ground that measures anything, NaN
// included. The input's first bytes choose the sizes; the rest is cut into frames.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "main/lib/base/component_repository.h"
#include "main/lib/base/startup.h"
#include "main/lib/tracker/tracker.h"

namespace {

using namespace kwlib;

class FuzzImages : public ITrackerImages {
public:
    int32_t width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
    std::vector<uint8_t> luma, chroma, source;
    int64_t time = 1000;
    CLevelSize GetLevelImage(int32_t level) const override {
        return level == 1 ? CLevelSize{sourceWidth, sourceHeight} : CLevelSize{width, height};
    }
    int32_t GetLevelForWidth(int32_t) const override { return 1; }
    int32_t GetLevelForGrid(int32_t) const override { return 0; }
    CGrayPlane GetPlane(int32_t level, int32_t plane) const override {
        if (plane == 3) return {chroma.data(), width, height / 2, width};
        if (plane != 0) return {};
        if (level == 1) return {source.data(), sourceWidth, sourceHeight, sourceWidth};
        return {luma.data(), width, height, width};
    }
    int32_t GetFrameId() const override { return 0; }
    CTimestampSet GetInfo() const override { return {time, time, time}; }
};

class FuzzGround : public IPredictionGround {
public:
    float value = 0;
    bool IsConfigured() const override { return true; }
    void PixelToGround(int32_t, int32_t, int32_t, float& gx, float& gy) const override { gx = gy = value; }
    void GroundToVirtual(float, float, int32_t& vx, int32_t& vy) const override { vx = vy = 0; }
    float MeasureBoxWidth(const CFigureBox&, int32_t) const override { return value; }
    float MeasureBoxHeight(const CFigureBox&, int32_t) const override { return value; }
};

// Fills a plane with copies of the block, from its byte `start` on (zeros for an empty block);
// copies rather than a loop a byte, as the instrumented loop cost more than the step it feeds.
void Tile(std::vector<uint8_t>& plane, const std::vector<uint8_t>& block, std::size_t start) {
    if (block.empty()) {
        std::fill(plane.begin(), plane.end(), uint8_t{0});
        return;
    }
    for (std::size_t at = 0; at < plane.size();) {
        const std::size_t take = std::min(plane.size() - at, block.size() - start);
        std::memcpy(plane.data() + at, block.data() + start, take);
        at += take;
        start = 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = (RegisterBaseComponents(*CComponentRepository::Instance()), true);
    (void)registered;
    if (size < 6) return 0;
    FuzzImages images;
    // Up to 20 x 15 blocks, so that a run stays short; a source from 0 to 255 pixels wide.
    images.width = 16 * (data[0] % 21) + data[1] % 16;
    images.height = 16 * (data[2] % 16) + data[1] / 16;
    images.sourceWidth = data[3];
    // The source keeps the frame's shape up to 255 rows, so that a thin frame does not make every
    // frame's texture a megapixel.
    images.sourceHeight = images.width ? std::min(images.sourceWidth * images.height / images.width, 255) : 0;
    FuzzGround ground;
    const float grounds[] = {0.3f, 1.0f, 5.0f, -1.0f, NAN, INFINITY};
    ground.value = grounds[data[4] % 6];
    const bool keepLost = data[5] & 1;
    data += 6, size -= 6;

    images.luma.resize(std::size_t(images.width) * images.height);
    images.chroma.assign(std::size_t(images.width) * (images.height / 2), 128);
    images.source.resize(std::size_t(images.sourceWidth) * images.sourceHeight);
    CTracker tracker(nullptr, nullptr, keepLost);
    tracker.SetImages(&images);
    tracker.SetGround(&ground);
    tracker.SetFixedPrediction(false);
    // Frames: a 2-byte length, a skipped-frame count, then the block. At most 300 of them, so
    // that an input cut into thousands of tiny frames (a tracking step each) stays well
    // within the time an input may take.
    for (int frame = 0; frame < 300 && size >= 3; ++frame) {
        const std::size_t length = std::min<std::size_t>(size - 3, std::size_t{data[0]} | std::size_t{data[1]} << 8);
        const int16_t skipped = static_cast<int16_t>(static_cast<int8_t>(data[2]));
        std::vector<uint8_t> block(data + 3, data + 3 + length);
        data += 3 + length, size -= 3 + length;
        // The planes take the block's bytes as texture.
        Tile(images.luma, block, 0);
        Tile(images.source, block, block.size() / 2);
        images.time += 40 + (skipped & 3) * 1000;
        tracker.QueueWork(std::move(block), images.time, skipped);
        tracker.StartCycle();
        tracker.TrackingStep();
    }
    tracker.ClearFigures();
    return 0;
}
