#pragma once
// The 112-byte header in front of every first-generation frame: format, size, time and the flags
// that tie difference frames to their key frames. Little-endian; reserved bytes are not read.
#include <cstdint>

#include "legacy/lib1x/base/Runtime.h"

namespace NCompress::NKWVideoCodec {

enum TKWVideoFormat : int32_t { MJPEG1 = 0, RAWIMAGE1 = 1, MJPEG1DIFF = 2, STDJPEG = 3, SIMPLEMJPEG1DIFF = 4 };

inline constexpr int kFrameHeaderBytes = 112;

struct TFrameHeader {
  uint32_t version = 0;   // 1: RAWIMAGE1, STDJPEG; 2: the block-codec formats
  uint32_t totalSize = 0; // header and payload
  uint32_t headerSize = kFrameHeaderBytes;
  int64_t timeStamp = 0;
  uint16_t videoFormat = 0;
  uint16_t differenceFlag = 0, keyFlag = 0, referenceFlag = 0;
  uint32_t width = 0, height = 0;
  uint16_t quality = 0; // RAWIMAGE1: the payload's pixel format
  uint16_t blockSize = 0;
  int64_t baseTimeStamp = 0;
  uint32_t section[4] = {};

  // Writes all 112 bytes: the fields, and zero in the reserved bytes.
  void WriteFields(uint8_t* frame) const;
  static TFrameHeader Read(const uint8_t* frame);
};

// The frame of a memory block (its bytes from the view's offset): ERange (FrameHeader 30) when it
// has no data or fewer than 112 bytes, before any field is read.
const uint8_t* CheckedFrame(const NBase::CKWMem& frame);

// The frame size a header gives: accepted for 0 < width, height < 4096 and a key flag of 0 or 1;
// anything else raises EException "Please recompile with INCLUDE_OLD_HEADER_DECODER macro set".
void GetOriginalImageSizesInPixels(int& width, int& height, const NBase::CKWMem& frame);
// The video format field, sign-extended (0xFFFF reads -1).
int GetVideoFormatOfSegment(const NBase::CKWMem& frame);

} // namespace NCompress::NKWVideoCodec
