/*
 * Converts a frame header between its struct and its fixed byte layout, and answers size and
 * format queries on a whole frame. WriteFields and Read spell out the same offsets separately, so
 * a field moved in one must move in the other. The queries pass the block through CheckedFrame
 * first, because Read takes a bare pointer and checks no length.
 */
#include "legacy/lib1x/codec/FrameHeader.h"

#include <cstring>

namespace NCompress::NKWVideoCodec {
namespace {

// The number of bytes stored is the size of T, deduced from the field, so changing a member's type
// in TFrameHeader changes the layout. Copying with memcpy also allows a frame at an unaligned
// address.
template <class T>
void Put(uint8_t* p, int at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}
template <class T>
T Get(const uint8_t* p, int at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

} // namespace

void TFrameHeader::WriteFields(uint8_t* f) const {
  // Every byte is written: a reserved byte left as the buffer held it would carry old memory into
  // the frame and make one picture code to other bytes from run to run.
  std::memset(f, 0, kFrameHeaderBytes);
  Put(f, 0, version);
  Put(f, 4, totalSize);
  Put(f, 8, headerSize);
  Put(f, 16, timeStamp);
  Put(f, 24, videoFormat);
  Put(f, 26, differenceFlag);
  Put(f, 28, keyFlag);
  Put(f, 30, referenceFlag);
  Put(f, 32, width);
  Put(f, 36, height);
  Put(f, 64, quality);
  Put(f, 66, blockSize);
  Put(f, 72, baseTimeStamp);
  for (int i = 0; i < 4; ++i)
    Put(f, 80 + 4 * i, section[i]);
}

TFrameHeader TFrameHeader::Read(const uint8_t* f) {
  TFrameHeader h;
  h.version = Get<uint32_t>(f, 0);
  h.totalSize = Get<uint32_t>(f, 4);
  h.headerSize = Get<uint32_t>(f, 8);
  h.timeStamp = Get<int64_t>(f, 16);
  h.videoFormat = Get<uint16_t>(f, 24);
  h.differenceFlag = Get<uint16_t>(f, 26);
  h.keyFlag = Get<uint16_t>(f, 28);
  h.referenceFlag = Get<uint16_t>(f, 30);
  h.width = Get<uint32_t>(f, 32);
  h.height = Get<uint32_t>(f, 36);
  h.quality = Get<uint16_t>(f, 64);
  h.blockSize = Get<uint16_t>(f, 66);
  h.baseTimeStamp = Get<int64_t>(f, 72);
  for (int i = 0; i < 4; ++i)
    h.section[i] = Get<uint32_t>(f, 80 + 4 * i);
  return h;
}

const uint8_t* CheckedFrame(const NBase::CKWMem& frame) {
  const uint8_t* p = frame.GetPtr(0);
  if (p == nullptr || frame.Size() < kFrameHeaderBytes)
    throw NBase::ERange(NBase::TSourceLocation::At("FrameHeader", 30));
  return p;
}

void GetOriginalImageSizesInPixels(int& width, int& height, const NBase::CKWMem& frame) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  // Taken as signed, so a stored 0xFFFFFD80 becomes -640 and is refused as not positive.
  const auto w = static_cast<int32_t>(h.width), hh = static_cast<int32_t>(h.height);
  if (w <= 0 || w >= 4096 || hh <= 0 || hh >= 4096 || h.keyFlag > 1)
    throw NBase::EException("Please recompile with INCLUDE_OLD_HEADER_DECODER macro set");
  // Set only after the checks, so a refused header leaves the caller's values unchanged.
  width = w;
  height = hh;
}

int GetVideoFormatOfSegment(const NBase::CKWMem& frame) {
  return static_cast<int16_t>(TFrameHeader::Read(CheckedFrame(frame)).videoFormat);
}

} // namespace NCompress::NKWVideoCodec
