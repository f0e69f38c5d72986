/*
 * Puts the current library's coders behind the 2.x types: a 2.x coder owns one shared coder and
 * passes calls on to it, converting blocks, options and configuration on the way. Input blocks are
 * lent as views, while results come back as copies. DecodeFrame takes the format from the frame's
 * header, keeps or replaces the decoder in the caller's slot, then decodes. The scale-down
 * functions at the end stand apart and are plain arithmetic.
 */
#include "legacy/lib2x/codec/VideoCodec.h"

#include <cstring>

#include "legacy/lib2x/base/Exception.h"
#include "legacy/lib2x/base/Logger.h"
#include "legacy/lib2x/image/SharedTree.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg.h"

namespace ynq {
namespace {

constexpr const char* kSource = "video_codec";

[[noreturn]] void Raise(const char* text, int line) { throw CException(text, kSource, line); }

// The block's bytes as the shared codec's block, without a copy.
kwlib::CKWMem Shared(const CKWMem& block) {
  kwlib::CKWMem view;
  // The view points into the 2.x block, so that block must outlive it unchanged in size; an empty
  // block gives an empty view.
  if (block.GetSize() > 0)
    view.Attach(block.GetPtr(), 0, block.GetSize());
  return view;
}

// The shared codec's block copied into a 2.x block (rewritten from scratch).
void CopyOut(const kwlib::CKWMem& from, CKWMem& to) {
  to.SetSize(0);
  to.SetSize(from.GetSize());
  if (from.GetSize() > 0)
    std::memcpy(to.GetPtr(), from.GetPtr(), static_cast<size_t>(from.GetSize()));
}

void LogError(const char* function, int line, const char* format, int value) {
  if (IsLogEnabled(kLogError))
    WriteLog(kLogError, kSource, function, line, format, value);
}

} // namespace

CVideoEncoderBase::~CVideoEncoderBase() = default;

void CVideoEncoderBase::Encode(CKWMem& out, const CKWImage& image, TEncodeOptions& options) {
  kwlib::CVideoEncodeOptions shared;
  // The options are only copied in; nothing goes back into the fields of the caller's
  // TEncodeOptions.
  shared.timeStamp = options.timeStamp;
  shared.forceKeyFrame = options.keyFrame;
  shared.thumbnail = options.motion;
  kwlib::CKWMem frame;
  m_shared->Encode(frame, image, shared);
  CopyOut(frame, out);
}

void CVideoEncoderBase::Configure(const CRefData& configuration) { m_shared->Configure(ToCData(configuration)); }

int CVideoEncoderBase::GetVideoFormat() const { return m_shared->GetVideoFormat(); }

CVideoDecoderBase::~CVideoDecoderBase() = default;

void CVideoDecoderBase::Decode(CKWImage& image, const CKWMem& frame) {
  if (frame.GetSize() < kFrameHeaderSize)
    Raise("Invalid range", __LINE__);
  kwlib::CKWMem shared = Shared(frame);
  m_shared->Process(image, shared);
}

void CVideoDecoderBase::Configure(const CRefData& configuration) { m_shared->Configure(ToCData(configuration)); }

int CVideoDecoderBase::GetVideoFormat() const { return m_shared->GetVideoFormat(); }

void CVideoDecoderBase::SetBaseImage(const CKWImage& image) {
  if (auto* difference = dynamic_cast<kwlib::CVideoDecoderMJPEGDIFF*>(m_shared.get()))
    difference->SetBaseImage(image);
}

CVideoEncoderBase* CreateEncoder(int videoFormat) {
  if (videoFormat != kwlib::kVideoFormatMJPEG && videoFormat != kwlib::kVideoFormatMJPEGDiff) {
    LogError("ynq::CreateEncoder", __LINE__, "CreateEncoder: Unknown video format %i", videoFormat);
    return nullptr;
  }
  kwlib::CVideoEncoderBase* shared = kwlib::CreateEncoder(videoFormat);
  return shared ? new CVideoEncoderBase(shared) : nullptr;
}

CVideoDecoderBase* CreateDecoder(int videoFormat) {
  if (videoFormat != kwlib::kVideoFormatMJPEGOld && videoFormat != kwlib::kVideoFormatMJPEG &&
      videoFormat != kwlib::kVideoFormatMJPEGDiffOld && videoFormat != kwlib::kVideoFormatMJPEGDiff) {
    LogError("ynq::CreateDecoder", __LINE__, "CreateDecoder: Unknown video format %i", videoFormat);
    return nullptr;
  }
  kwlib::CVideoDecoderBase* shared = kwlib::CreateDecoder(videoFormat);
  return shared ? new CVideoDecoderBase(shared) : nullptr;
}

bool DecodeFrame(CVideoDecoderBase*& slot, CKWImage& image, const CKWMem& frame) {
  const int format = GetVideoFormat(frame);
  // A full header gives 0 to 65535, so a negative value can only mean a frame that is too short.
  if (format < 0)
    Raise("Invalid range", __LINE__);
  // A decoder of the same format stays, with its configuration; a replacement starts without it,
  // so a host with settings of its own must configure again.
  if (!slot || slot->GetVideoFormat() != format) {
    CVideoDecoderBase* made = CreateDecoder(format);
    if (!made) {
      LogError("ynq::DecodeFrame", __LINE__, "DecodeFrame: invalid video format: (%i)", format);
      return false;
    }
    // The old decoder goes only once the new one exists, so a refused format cannot leave the slot
    // dangling.
    delete slot;
    slot = made;
  }
  slot->Decode(image, frame);
  return true;
}

int GetVideoFormat(const CKWMem& frame) {
  return frame.GetSize() < kFrameHeaderSize ? -1 : kwlib::GetLE16(frame.GetPtr() + kwlib::CVideoFrameHeader::kOffVideoFormat);
}

int GetLayerCount(const CKWMem& frame) { return kwlib::GetLayerCount(Shared(frame)); }

void GetLayerSizes(const CKWMem& frame, int sizes[4]) { kwlib::GetLayerSizes(Shared(frame), sizes); }

int DecomposeToLayers(const CKWMem& frame, CKWMem* layers[4]) {
  kwlib::CKWMem* made[4] = {};
  const int count = kwlib::DecomposeToLayers(Shared(frame), made);
  // All four pointers get an owner before anything is copied, so the shared layers are freed even
  // if a copy below throws.
  std::unique_ptr<kwlib::CKWMem> held[4];
  for (int i = 0; i < 4; ++i)
    held[i].reset(made[i]);
  std::unique_ptr<CKWMem> copies[4];
  for (int i = 0; i < count; ++i) {
    copies[i] = std::make_unique<CKWMem>();
    CopyOut(*held[i], *copies[i]);
  }
  // Released only after every copy is made: a throw before this leaves the caller's array as it
  // was. Entries from count on are not written.
  for (int i = 0; i < count; ++i)
    layers[i] = copies[i].release();
  return count;
}

void ComposeFromLayers(CKWMem& out, CKWMem* const layers[], int count) {
  if (count < 1 || count > 4)
    Raise("Invalid range", __LINE__);
  kwlib::CKWMem shared[4];
  kwlib::CKWMem* in[4] = {};
  for (int i = 0; i < count; ++i) {
    shared[i] = Shared(*layers[i]);
    in[i] = &shared[i];
  }
  kwlib::CKWMem frame;
  kwlib::ComposeFromLayers(frame, in, count);
  CopyOut(frame, out);
}

int GetScaleDownFactor(int target, int larger, int smaller) {
  if (target <= 0 || larger <= 0 || smaller <= 0)
    Raise("Invalid range", __LINE__);
  if (target > larger)
    return 1;
  int d = 1;
  // Both sides must stay whole, so an odd one ends the halving even above target: 1024x768 with
  // target 1 ends at 4x3, factor 256.
  while (larger > target && larger % 2 == 0 && smaller % 2 == 0) {
    larger /= 2;
    smaller /= 2;
    d *= 2;
  }
  // The previous step was twice as large and wins only when strictly nearer. For 640 and target
  // 300 the loop ends at 160 with d = 4; 320 is 20 away against 140, so the answer is 2. Doubling
  // is done in 64 bits because it could overflow an int.
  return 2 * int64_t{larger} - target < int64_t{target} - larger ? d / 2 : d;
}

int GetScaleDownByPixelFormat(int target, int pixelFormat, int dx, int dy) {
  if (pixelFormat < 0 || pixelFormat > kwlib::kPixelFormatNone)
    Raise("Invalid range", __LINE__);
  const int sdx = pixelFormat == kwlib::kPixelFormatNone ? 1 : kwlib::GetSampleDx(pixelFormat);
  const int sdy = pixelFormat == kwlib::kPixelFormatNone ? 1 : kwlib::GetSampleDy(pixelFormat);
  if (dx % sdx != 0 || dy % sdy != 0)
    Raise("Wrong format", __LINE__);
  // Target and sides are all turned into samples, along the longer side's axis. A small target can
  // become 0 here, which GetScaleDownFactor refuses.
  return dx < dy ? GetScaleDownFactor(target / sdy, dy / sdy, dx / sdx) : GetScaleDownFactor(target / sdx, dx / sdx, dy / sdy);
}

} // namespace ynq
