/*
 * Unpacks a tree of picture regions, decodes the strip picture that holds their pixels and copies
 * it band by band into the caller's buffer. Both public functions end in one internal Decode and
 * differ only in the limits they pass. Decode settles the regions first, then the strip, then
 * whether the strip covers them all, and only then writes. Region order matters, since it alone
 * tells which strip columns belong to which region.
 */
#include "legacy/lib1x/codec/HDContent.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "legacy/lib1x/codec/VideoCodec.h"

namespace NBase {

namespace {

struct TRegion {
  int left, top, right, bottom;
};

// Both forms: the destination's size is the tree's unless the caller gave its own.
bool Decode(uint8_t* destination, int64_t stride, int clipWidth, int clipHeight, int64_t bytes, const void* source,
            int size) {
  if (source == nullptr || size <= 0)
    return false;
  CKWData tree;
  tree.LoadFromBuffer(size, source); // a broken stream keeps what was read before the break
  const CKWData& resolution = tree.ReadKWData("HDInfo").ReadKWData("Resolution");
  const int w = resolution.ReadInteger("Width", 0), h = resolution.ReadInteger("Height", 0);
  // A negative width marks the form without its own destination size.
  if (clipWidth < 0)
    clipWidth = w, clipHeight = h;
  const CKWData& list = tree.ReadKWData("HDRectList");
  std::vector<TRegion> aligned;
  for (int i = 0; i < list.GetCount(); ++i) {
    const CKWData& item = list.GetKWDataAt(i);
    // A missing Width or Height reads as 0, which empties every region here.
    TRegion r{std::max(item.ReadInteger("X1", 0), 0), std::max(item.ReadInteger("Y1", 0), 0),
              std::min(item.ReadInteger("X2", 0), w), std::min(item.ReadInteger("Y2", 0), h)};
    if (r.left >= r.right || r.top >= r.bottom)
      continue;
    // With limit 64, 20 goes up to 32; with limit 40, 40 would reach 48 and falls back to 32. The
    // 64-bit sum keeps v + 15 from overflowing.
    auto up = [](int v, int limit) {
      const int64_t a = (int64_t{v} + 15) / 16 * 16;
      return static_cast<int>(a > limit ? a - 16 : a);
    };
    TRegion a{r.left / 16 * 16, r.top / 16 * 16, up(r.right, w), up(r.bottom, h)};
    if (a.left < a.right && a.top < a.bottom)
      aligned.push_back(a);
  }
  const TKWDataRawData content = tree.ReadKWData("HDContent").ReadRawData("CompressedImage");
  if (content.data == nullptr || content.size < NCompress::NKWVideoCodec::kFrameHeaderBytes)
    return false;
  CKWMem frame(content.size);
  frame.CopyFromPtr(content.data, content.size);
  NCompress::NKWVideoCodec::CKWVideoDecoder decoder;
  decoder.Init(frame, 1);
  CKWMem result;
  decoder.DecodeFrame(result, frame, 5);
  if (result.Size() < NCompress::NKWVideoCodec::kDecodeRecordBytes)
    return false;
  uint64_t address;
  std::memcpy(&address, result.GetPtr(8), 8);
  // The decode record carries the picture's address; owning it here frees the picture on every
  // return below.
  const std::unique_ptr<CKWImage> strip(reinterpret_cast<CKWImage*>(static_cast<uintptr_t>(address)));
  if (!strip || !strip->IsAssigned() || strip->Impl()->GetPtr() == nullptr)
    return false;
  // The strip must hold every band before one is pasted.
  const CKWImageImplBase& s = *strip->Impl();
  // A region aligned to 0, 0, 32, 32 needs 16 samples for each of 2 bands, so 32 strip columns.
  int64_t needed = 0;
  for (const TRegion& a : aligned)
    needed += int64_t{(a.right - a.left) / 2} * ((a.bottom - a.top) / 16);
  if (needed > s.GetDxInSamples() || (!aligned.empty() && s.GetDyInSamples() < 16))
    return false;
  int64_t at = 0;
  for (const TRegion& a : aligned) {
    const int samples = (a.right - a.left) / 2;
    // Only what lies inside the destination is written.
    const int x0 = a.left / 2, x1 = std::min(a.left / 2 + samples, clipWidth / 2);
    // The strip position advances even when rows are clipped, so later bands still find their own
    // columns.
    for (int band = 0; band < (a.bottom - a.top) / 16; ++band, at += samples)
      for (int r = 0; r < 16; ++r) {
        const int64_t row = a.top + 16 * band + r;
        if (row >= clipHeight || x1 <= x0)
          continue;
        const int64_t offset = row * stride + int64_t{x0} * 4, length = int64_t{x1 - x0} * 4;
        if (offset + length > bytes)
          continue;
        // The cast fits, as the check on needed keeps the position within the strip's width.
        std::memcpy(destination + offset, s.GetPtr(static_cast<int>(at), r), static_cast<size_t>(length));
      }
  }
  return true;
}

} // namespace

bool DecodeYUYVHDContent(void* destination, int stride, const void* source, int size) {
  return Decode(static_cast<uint8_t*>(destination), stride, -1, -1, INT64_MAX, source, size);
}

bool DecodeYUYVHDContentInto(void* destination, int stride, int width, int height, int bytes, const void* source,
                             int size) {
  // An odd width counts whole samples only: 25 pixels need 48 bytes, matching the clipping in
  // Decode.
  if (destination == nullptr || width < 0 || height < 0 || bytes < 0 || int64_t{stride} < int64_t{width / 2} * 4)
    return false;
  return Decode(static_cast<uint8_t*>(destination), stride, width, height, bytes, source, size);
}

} // namespace NBase
