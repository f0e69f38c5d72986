// Decoding of a legacy block-code payload straight into an image of TTRGB, TTYUV, TTYUYV or
// TTUYVY at scale-down 1, 2, 4 or 8, without a full-size intermediate picture: factor 8 reads
// only the DC values, 4 adds ring 1, 2 adds ring 2 and only factor 1 reads ring 3.
//
// The payload is checked against its own length and against the output before a pixel is
// written: the macroblock grid must fit the image, the batch size be positive, the streams lie
// inside the payload and hold the values of every macroblock.
#pragma once
#include <cstdint>

#include "main/lib/base/kwimage_impl.h"

namespace kwlib {

struct OldMJPEGStream;

// One operation per (sample type, factor): decodes the payload of `size` bytes into `view`.
// False, with nothing written, for a quantisation mode other than 0 and 1; "Invalid range"
// for a payload that breaks its bounds (pixels may then have been written). `decoded`, when
// given, holds the six streams DecodeOldMJPEGStreams already made of this payload at this
// factor (a caller that checks them before it makes the picture); else they are decoded here.
template <class T, int Factor>
bool DecodeOldMJPEGFrame(TCImageView<T>& view, const uint8_t* payload, int64_t size, OldMJPEGStream* decoded = nullptr);

// The operation of the image's pixel format and the factor. "Invalid pixelformat" for
// formats other than 2-5, "Invalid range" for a factor other than 1, 2, 4, 8.
bool DecodeOldMJPEGFrame(CKWImageImplBase& image, int factor, const uint8_t* payload, int64_t size,
                         OldMJPEGStream* decoded = nullptr);

struct OldMJPEGPayloadHeader;
// "Invalid range" unless the sizes, the batch size and the DC streams of the payload of `size`
// bytes can describe its macroblock grid; bounds what a hostile header can make a caller
// allocate.
void CheckOldMJPEGPayload(const OldMJPEGPayloadHeader& header, int64_t size);

// Macroblock dequantisation tables from the payload header's mode, quality and version;
// false for an unknown mode.
bool MakeOldMJPEGQuantTables(int16_t luminance[64], int16_t chrominance[64], int mode, int quality, int version);

}  // namespace kwlib
