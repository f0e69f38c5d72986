#include "tools/test-site/KWTestSceneObjects.h"

#include <algorithm>

namespace kw::testing {

namespace {

int32_t Even(int64_t AValue) { return static_cast<int32_t>(AValue) & ~1; }

// AFrom + (ATo - AFrom) * AStep / ASteps on even pixels: a constant speed over ASteps frames.
int32_t Along(int32_t AFrom, int32_t ATo, int32_t AStep, int32_t ASteps) {
    return Even(AFrom + int64_t(ATo - AFrom) * std::clamp(AStep, 0, ASteps) / std::max(1, ASteps));
}

// AFraction thousandths of ASize.
int32_t Part(int32_t ASize, int32_t AFraction) { return Even(int64_t(ASize) * AFraction / 1000); }

}  // namespace

TKWTestScene::TKWTestScene(int32_t AWidth, int32_t AHeight, int32_t AFrames)
    : FWidth(std::max(2, AWidth)), FHeight(std::max(2, AHeight)), FFrames(std::max(1, AFrames)) {
    // Rows (thousandths of the height): the burnt-in numbers stay above 150; the crossing shape
    // runs at 220, the entering one at 500, the stopping one at 780, each an eighth of the height
    // tall, so no two ever touch.
    FSide = std::max(2, Part(FHeight, 125));
    // Cells narrower than a tracker block (16 pixels): every block column of a shape then holds
    // a cell boundary, the step that block's contrast sees along sideways motion.
    FCell = std::clamp(Even(FSide / 6), 2, 14);
    FStopFrame = (FFrames - 1) * 2 / 5;
    FLineFrom = {Part(FWidth, 500), Part(FHeight, 150)};
    FLineTo = {Part(FWidth, 500), Part(FHeight, 400)};
    FZone = {Part(FWidth, 600), Part(FHeight, 420), Part(FWidth, 350), Part(FHeight, 300)};
}

std::vector<TKWTestSceneObject> TKWTestScene::Objects(int32_t AFrame) const {
    const int32_t last = FFrames - 1;
    const int32_t i = ((AFrame % FFrames) + FFrames) % FFrames;
    const int32_t s = FSide;
    std::vector<TKWTestSceneObject> out;
    // Left edge to right edge over the pass.
    out.push_back({TKWTestSceneRole::Crosses, {Along(0, FWidth - s, i, last), Part(FHeight, 220), s, s}, 90, 200});
    // A wider shape from the left into the zone, its centre ending well inside it.
    const int32_t wide = Even(s * 3 / 2);
    out.push_back({TKWTestSceneRole::Enters, {Along(Part(FWidth, 50), Part(FWidth, 850) - wide / 2, i, last), Part(FHeight, 500), wide, s}, 200, 90});
    // From the right edge leftwards for the first two fifths of the pass, then still.
    out.push_back({TKWTestSceneRole::Stops, {Along(FWidth - s, Part(FWidth, 300), i, FStopFrame), Part(FHeight, 780), s, s}, 60, 60});
    for (auto& o : out) {
        TKWTestBox& b = o.Box;
        b.Width = std::min(b.Width, FWidth - b.X);
        b.Height = std::min(b.Height, FHeight - b.Y);
    }
    return out;
}

uint8_t TKWTestScene::TextureLuma(const TKWTestBox& ABox, int32_t AX, int32_t AY) const {
    // Cells lit at random but fixed: a regular checkerboard would repeat every two cells, and a
    // motion search could match a shape one period off its true motion.
    const uint32_t cx = static_cast<uint32_t>((AX - ABox.X) / FCell), cy = static_cast<uint32_t>((AY - ABox.Y) / FCell);
    uint32_t h = cx * 0x9E3779B1u ^ (cy + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return (h & 1) ? DarkLuma : LightLuma;
}

}  // namespace kw::testing
