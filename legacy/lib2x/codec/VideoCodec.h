#pragma once
// The 2.x video codec: encoder and decoder factories by video format, the frame header and
// layers, and DecodeFrame. The coders, the 112-byte header and the layered form are the current
// library's (main/lib/codec), shared behind the 2.x types: frames travel in the 2.x
// memory block and coders are configured by a property tree (read as the same data-tree stream).
#include <cstdint>
#include <memory>

#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/base/RefData.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/jpeg_coder.h"

namespace ynq {

inline constexpr int kFrameHeaderSize = 112;

// Reads a JPEG header in memory (the current library's JPEG coder).
using kwlib::CJPEGDecoder;

struct TEncodeOptions {
  int64_t timeStamp = 0;
  bool keyFrame = false;
  // Format 7's 1/8-size gray picture of the input; null: the encoder makes one.
  CKWImage* motion = nullptr;
  int32_t reserved = 0;
};

class CVideoEncoderBase {
public:
  virtual ~CVideoEncoderBase();
  // The 112-byte header and the payload into the block (resized to the frame).
  virtual void Encode(CKWMem& out, const CKWImage& image, TEncodeOptions& options);
  virtual void Configure(const CRefData& configuration);
  virtual int GetVideoFormat() const;

private:
  friend CVideoEncoderBase* CreateEncoder(int videoFormat);
  explicit CVideoEncoderBase(kwlib::CVideoEncoderBase* shared) : m_shared(shared) {}
  std::unique_ptr<kwlib::CVideoEncoderBase> m_shared;
};

class CVideoDecoderBase {
public:
  virtual ~CVideoDecoderBase();
  // One frame (the block's view) into the image; a frame shorter than its header raises.
  virtual void Decode(CKWImage& image, const CKWMem& frame);
  virtual void Configure(const CRefData& configuration);
  virtual int GetVideoFormat() const;
  // The difference decoders' base picture; other decoders ignore it.
  virtual void SetBaseImage(const CKWImage& image);

private:
  friend CVideoDecoderBase* CreateDecoder(int videoFormat);
  explicit CVideoDecoderBase(kwlib::CVideoDecoderBase* shared) : m_shared(shared) {}
  std::unique_ptr<kwlib::CVideoDecoderBase> m_shared;
};

// 3 MJPEG, 7 MJPEG difference; another format is logged ("CreateEncoder: Unknown video format
// %i") and gives null.
CVideoEncoderBase* CreateEncoder(int videoFormat);
// 0 old MJPEG, 3 MJPEG, 4 old MJPEG difference, 7 MJPEG difference; another is logged
// ("CreateDecoder: Unknown video format %i") and gives null.
CVideoDecoderBase* CreateDecoder(int videoFormat);
// Decodes the frame with the slot's decoder, made (or replaced) for the frame's video format.
// A format no decoder handles is logged ("DecodeFrame: invalid video format: (%i)"), leaves the
// slot as it was and gives false. A frame shorter than its header raises "Invalid range".
bool DecodeFrame(CVideoDecoderBase*& slot, CKWImage& image, const CKWMem& frame);

// The 16-bit video format at offset 24; -1 for a block shorter than the header.
int GetVideoFormat(const CKWMem& frame);
// Formats 0 and 4 have four layers, the others none.
int GetLayerCount(const CKWMem& frame);
void GetLayerSizes(const CKWMem& frame, int sizes[4]);
// Splits a layered frame into four new blocks in layers[0..3] (each a frame of its own, owned by
// the caller); the count made (0 for an unlayered format).
int DecomposeToLayers(const CKWMem& frame, CKWMem* layers[4]);
// One frame of the first layer's format from up to count layer frames.
void ComposeFromLayers(CKWMem& out, CKWMem* const layers[], int count);

// The power-of-two reduction that brings the larger side nearest to target; a value of 0 or
// below raises "Invalid range".
int GetScaleDownFactor(int target, int larger, int smaller);
// The same for a picture of dx x dy pixels in a pixel format (9 counts as one pixel a sample): a
// format above 9 raises "Invalid range", a size that is no whole number of samples "Wrong format".
int GetScaleDownByPixelFormat(int target, int pixelFormat, int dx, int dy);

} // namespace ynq
