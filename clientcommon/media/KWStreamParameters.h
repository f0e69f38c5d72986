#pragma once
// What an H.264 or HEVC access unit's parameter sets tell without decoding a picture: the
// picture size and how many pictures a decoder holds back to put them in display order.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kw {

// One NAL unit of an Annex-B stream: its type, and where it starts (at its start code) and how
// long it is.
struct TKWNALUnit {
    int Type = 0;
    size_t Start = 0;
    size_t Size = 0;
};
std::vector<TKWNALUnit> SplitNALUnits(const uint8_t* AData, size_t ASize, bool AHEVC);

// What an access unit's sequence parameter set tells: the picture size and the
// frames a decoder holds back for reordering. Zero sizes when the unit carries no usable one.
struct TKWStreamParameters {
    int Width = 0, Height = 0, ReorderDelay = 0;
};
TKWStreamParameters ReadStreamParameters(const uint8_t* AData, size_t ASize, bool AHEVC);

}  // namespace kw
