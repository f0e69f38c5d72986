// The plain records in which the plate reader carries its results from stage to stage and out
// of the reader. Positions and sizes are floats in frame pixels unless a field says otherwise.
// Plain data, copied by value; the reader owns the vectors that hold them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kwlib {

// One candidate text-line position of the line search and what the later stages find there.
struct LineSearchPos {
    int32_t level = 0;  // pyramid level of the top-filter run
    int32_t x = 0;      // centre column of the run, pixels of `level`
    int32_t y = 0;      // top row of the search window, pixels of `level`
    uint8_t meanProfile[28] = {};
    uint8_t upperProfile[28] = {};
    uint8_t deviationProfile[28] = {};
    // Strips left and right of the centre, in pixels of level - 1; the rows are those that match
    // the first centre row, so their difference is the slant of the line.
    int32_t leftColumn = 0;
    int32_t leftRow = 0;
    int32_t rightColumn = 0;
    int32_t rightRow = 0;

    uint32_t valid = 0;  // 1 when the character lines were found
    // Working rows of the profile line finder: means, deviations and gradients of the 20 rows
    // above and of the 30 rows below.
    uint8_t topMeans[20] = {};
    uint8_t topDeviations[20] = {};
    uint8_t topGradients[20] = {};
    uint8_t bottomMeans[30] = {};
    uint8_t bottomDeviations[30] = {};
    uint8_t bottomGradients[30] = {};
    uint8_t spare[2] = {};
    // The character line between x0 and x1: top and bottom line y at each end.
    float x0 = 0, x1 = 0, top0 = 0, top1 = 0, bottom0 = 0, bottom1 = 0;
    // The stretch the OCR read.
    float ocrRight = 0, ocrLeft = 0;
};

// One character read at one window position.
struct CharCandidate {
    float x = 0;       // centre of the character window
    float top = 0;     // top character line at x
    float height = 0;  // bottom line minus top line
    float score = 0;   // OCR score, raised by agreeing neighbours
    uint8_t code = 0;  // '0'-'9', 'A'-'Z'
    float meanX = 0, meanTop = 0, meanHeight = 0;  // over the candidate and its agreeing neighbours
    uint8_t suppressed = 0;                        // dropped or taken into a line group
};

// A window position the middle nets accepted.
struct MiddleNetHit {
    float top = 0;
    float bottom = 0;
    float x = 0;
};

// One text line.
struct LineGroup {
    static constexpr uint32_t kMaxMembers = 16;

    int32_t x = 0, y = 0;  // x and top of the leftmost member (truncated)
    float height = 0;      // mean of the members' meanHeight
    uint32_t count = 0;
    uint32_t members[kMaxMembers] = {};  // indices into the characters, by meanX ascending
    char text[kMaxMembers + 1] = {};
    int32_t altMembers[kMaxMembers] = {};  // second choice of each member, -1 for none
    char altText[kMaxMembers + 1] = {};    // ' ' for none
    // Left x, left top, right x, right top, right x, right bottom, left x, left bottom.
    float charQuad[8] = {};
    float plateQuad[8] = {};  // charQuad widened to the plate
};

// One plate of the frame.
struct PlateCandidate {
    int32_t x = 0, y = 0;
    float height = 0;
    char text[LineGroup::kMaxMembers + 1] = {};
    char altText[LineGroup::kMaxMembers + 1] = {};
    float plateQuad[8] = {};
    float charQuad[8] = {};
    uint8_t histogram[16] = {};  // gray histogram of the character area, 255 in all
    float brightnessIndex = 0;   // -15 (all darkest) .. +15 (all brightest)
    int8_t brightnessClass = 0;  // -1 dark, 0, +1 bright
    // Pairs of texts; created empty, the reader adds none.
    std::vector<std::pair<std::string, std::string>> textList;
};

}  // namespace kwlib
