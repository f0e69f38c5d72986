#pragma once
// The moving objects of the generated camera pictures: three textured shapes with a path each,
// the same in every camera (scaled to its picture), so that a tracker has something to follow and
// a test can tell where each shape was at any frame of the loop. In one pass of the loop the
// crossing shape crosses the scene's line left to right, the entering shape enters the scene's
// zone, and the stopping shape moves in from the right and then stands still.

#include <cstdint>
#include <vector>

#include "tools/test-site/KWTestSiteDescription.h"

namespace kw::testing {

struct TKWTestBox {
    int32_t X = 0, Y = 0, Width = 0, Height = 0;  // pixels
    bool Contains(int32_t AX, int32_t AY) const { return AX >= X && AX < X + Width && AY >= Y && AY < Y + Height; }
    bool operator==(const TKWTestBox&) const = default;
};

enum class TKWTestSceneRole { Crosses, Enters, Stops };

struct TKWTestSceneObject {
    TKWTestSceneRole Role = TKWTestSceneRole::Crosses;
    TKWTestBox Box;       // where it is drawn, within the picture, on even pixels
    uint8_t U = 128, V = 128;  // its colour; the luma is its texture (TextureLuma)
};

class TKWTestScene {
public:
    // The luma of the two kinds of cell of the shapes' texture.
    static constexpr uint8_t LightLuma = 200, DarkLuma = 96;

    TKWTestScene(int32_t AWidth, int32_t AHeight, int32_t AFrames);
    static TKWTestScene ForSource(const TKWTestVideoSource& ASource) {
        return {ASource.Width, ASource.Height, ASource.FrameRate * ASource.LoopSeconds};
    }

    int32_t Frames() const { return FFrames; }
    // The shapes at frame AFrame of the loop (taken modulo its length).
    std::vector<TKWTestSceneObject> Objects(int32_t AFrame) const;
    // The shape's texture at picture pixel (AX, AY) of its box: square cells, light or dark,
    // that move with it, so an encoder's motion search finds the shape's own motion.
    uint8_t TextureLuma(const TKWTestBox& ABox, int32_t AX, int32_t AY) const;
    // Texture cell size in pixels.
    int32_t Cell() const { return FCell; }
    // The first frame from which the stopping shape stands still.
    int32_t StopFrame() const { return FStopFrame; }

    // The vertical line, in pixels, that the crossing shape crosses once per pass and the others
    // never touch; and the zone the entering shape enters while the others stay out of it.
    TKWTestPoint LineFrom() const { return FLineFrom; }
    TKWTestPoint LineTo() const { return FLineTo; }
    TKWTestBox Zone() const { return FZone; }

private:
    int32_t FWidth, FHeight, FFrames, FSide, FCell, FStopFrame;
    TKWTestPoint FLineFrom, FLineTo;
    TKWTestBox FZone;
};

}  // namespace kw::testing
