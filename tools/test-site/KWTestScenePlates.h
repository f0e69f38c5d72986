#pragma once
// The scene of a plate camera (a video source with plates): cars drive towards the camera one
// after another, each with its licence plate, from the middle of the picture towards its bottom,
// growing as they come, so that a plate reader reads each plate over a few seconds and sees it
// approach. The loop gives every plate of the source an equal share of its frames, in the order
// given: the road is empty for its first half second, so that one plate's reads end before the
// next plate comes, and then the car comes. A plate comes again a loop later: a plate
// reader's tracker takes it for a new car only when it was gone long enough (its tracks are
// forgotten after six seconds), so a loop lasts that much longer than one plate's share.
//
// The plates are white with dark characters of DejaVu Sans Mono Bold (the file that the package
// fonts-dejavu-core installs, read by FreeType: never a font looked up by name), lettered
// narrower than text as plates are, with a thin dark border, on a dark car.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/test-site/KWTestSceneObjects.h"
#include "tools/test-site/KWTestSiteDescription.h"

namespace kw::testing {

// The font file the plates are lettered in.
inline constexpr const char* KWTestPlateFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

struct TKWTestScenePlate {
    int32_t Index = -1;  // into the source's plates; -1: the road is empty
    std::string Text;
    TKWTestBox Plate;      // the plate, in pixels of the picture
    TKWTestBox Car;        // the car around it, cut to the picture
    int32_t CapHeight = 0;  // of its characters, pixels
};

class TKWTestPlateScene {
public:
    explicit TKWTestPlateScene(const TKWTestVideoSource& ASource);

    int32_t Frames() const { return FFrames; }
    // The plate in view at frame AFrame of the loop (taken modulo its length).
    TKWTestScenePlate At(int32_t AFrame) const;
    // The loop frames [AFirst, ALast] in which plate AIndex is in view.
    void Drive(int32_t AIndex, int32_t& AFirst, int32_t& ALast) const;
    // The part of the picture the plates drive through, in pixels: where a reader looks for them.
    TKWTestBox Road() const;

    // Paints frame AFrame's car and plate over the planes of a 4:2:0 picture of the source's
    // size. EKWTestMedia when the font file cannot be read.
    void Paint(int32_t AFrame, uint8_t* ALuma, uint8_t* AU, uint8_t* AV) const;

private:
    int32_t FWidth, FHeight, FFrames, FRate;
    std::vector<std::string> FPlates;
};

}  // namespace kw::testing
