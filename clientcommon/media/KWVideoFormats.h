#pragma once
// The video format numbers that frames, decoders and export writers share.

#include <cstdint>

namespace kw {

// The format number of a compressed frame: 0 to 7 are formats of the own 112-byte frame header,
// from $8000 up custom formats that travel inside the "FRM" wrapper.
using TKWVideoFormat = int32_t;
constexpr TKWVideoFormat vfNone = -1;
constexpr TKWVideoFormat vfOLDMJPEG = 0;
constexpr TKWVideoFormat vfRAWIMAGE = 1;
constexpr TKWVideoFormat vfOLDMJPEG1DIFF = 2;
constexpr TKWVideoFormat vfSTDMJPEG = 3;
constexpr TKWVideoFormat vfOLDSIMPLEMJPEG1DIFF = 4;
constexpr TKWVideoFormat vfMPEG4_ = 5;
constexpr TKWVideoFormat vfH264_ = 6;
constexpr TKWVideoFormat vfSTDMJPEGDIFF = 7;
constexpr TKWVideoFormat vfCustomVideoFormat = 0x8000;
constexpr TKWVideoFormat vfBoschH263 = 0x8000;
constexpr TKWVideoFormat vfCustomVideoMPEG4 = 0x8001;
constexpr TKWVideoFormat vfCustomVideoH264 = 0x8002;
constexpr TKWVideoFormat vfPrentilH264 = 0x8003;
constexpr TKWVideoFormat vfH263Interlace = 0x8004;
constexpr TKWVideoFormat vfHikvision = 0x8005;
constexpr TKWVideoFormat vfCustomVideoMPEG2 = 0x8006;
constexpr TKWVideoFormat vfH264InterlacedFullFrame = 0x8007;
constexpr TKWVideoFormat vfCustomVideoH265 = 0x8008;
constexpr TKWVideoFormat vfH265InterlacedFullFrame = 0x8009;

}  // namespace kw
