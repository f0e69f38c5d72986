/*
 * Codes video as a slowly averaged background picture and, for each frame, 16 x 16 blocks holding
 * either the picture itself or half its difference from that background. The encoder blends each
 * picture into the background, codes the background as the base on key frames, tests the blocks
 * against the base and writes header, base, coded blocks and block map. The decoder keeps the last
 * base and uses the map to undo the differences. Configure must succeed before EncodeFrame, and a
 * decoder needs a key frame before its first difference frame.
 */
#include "legacy/lib1x/codec/Mjpeg1Diff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

namespace {

// One sample is four bytes for two pixels, with luma in bytes 0 and 2, so widths in samples are
// half the widths in pixels.
constexpr int kYuyv = 4;

bool SameSize(const NBase::CKWImage& image, int width, int height) {
  return image.IsAssigned() && image.Impl()->GetPtr() != nullptr && image.Impl()->GetDxInPixels() == width &&
         image.Impl()->GetDyInPixels() == height;
}

} // namespace

// ---- Shared by the difference encoders ----------------------------------------------------------

void CDifferenceEncoderBase::ConfigureRhythm(const NBase::CKWData& settings, int defaultFrequency, const char* source) {
  const int32_t frequency = settings.ReadInteger("baseimagefrequency", defaultFrequency);
  storageTimeout_ = settings.ReadInteger("storagetimeout", 8000);
  // TakeKeyFrame takes the counter modulo this value, so zero would divide by zero there.
  if (frequency < 1)
    throw NBase::ERange(TSourceLocation::At(source, 55), "baseimagefrequency must be at least 1\n");
  baseFrequency_ = frequency;
  // One past the frequency makes the first frame a key frame.
  baseCounter_ = frequency + 1;
  // One past the timeout means that no window is open, so the first reference frame can open one.
  // The sum is unsigned because signed overflow is undefined.
  storageTimer_ = static_cast<int32_t>(static_cast<uint32_t>(storageTimeout_) + 1u);
  baseTimeStamp_ = 0;
}

// Tells whether the frame lies in a storage window. A reference frame opens one if none is open; a
// reference inside an open window does not extend it. With frames 40 apart and a timeout of 8000,
// the timer reads 40 after the reference frame, so that frame and the next 199 are flagged.
bool CDifferenceEncoderBase::StepStorageWindow(bool reference, int64_t timeStamp) {
  bool flag = false;
  if (reference && storageTimer_ >= storageTimeout_) {
    // Makes TakeKeyFrame choose a key frame, so a window starts with a base of its own.
    baseCounter_ = baseFrequency_ + 1;
    storageTimer_ = 0;
  }
  if (storageTimer_ < storageTimeout_) {
    flag = true;
    storageTimer_ = static_cast<int32_t>(static_cast<uint32_t>(storageTimer_) + static_cast<uint32_t>(timeStamp) -
                                         static_cast<uint32_t>(lastTimeStamp_));
  }
  // Kept up to date outside a window too, so that the next step adds only the gap between two
  // neighbouring frames.
  lastTimeStamp_ = timeStamp;
  return flag;
}

// Works with the increment at the end of EncodeFrame. At frequency 15 the counter starts at 16,
// drops to 1 and leaves the first frame as 2; it reaches 16 again at the 16th frame, the next key
// frame. A forced key frame leaves a counter below the frequency as it is, and so the rhythm.
bool CDifferenceEncoderBase::TakeKeyFrame(bool forced) {
  if (baseCounter_ > baseFrequency_ || forced) {
    baseCounter_ %= baseFrequency_;
    return true;
  }
  return false;
}

// Fills all but the section lengths, which the caller sets. A difference frame names its base by
// time stamp; a key frame carries its own base and writes 0.
TFrameHeader CDifferenceEncoderBase::FrameHeader(TKWVideoFormat format, int total, int64_t timeStamp, bool key,
                                                bool reference) const {
  TFrameHeader h;
  h.version = 2;
  h.totalSize = static_cast<uint32_t>(total);
  h.timeStamp = timeStamp;
  h.videoFormat = static_cast<uint16_t>(format);
  h.differenceFlag = key ? 0 : 1;
  h.keyFlag = key ? 1 : 0;
  h.referenceFlag = reference ? 1 : 0;
  h.width = static_cast<uint32_t>(frameWidth_);
  h.height = static_cast<uint32_t>(frameHeight_);
  h.quality = static_cast<uint16_t>(jpegQuality_);
  h.baseTimeStamp = key ? 0 : baseTimeStamp_;
  return h;
}

// ---- Encoder -------------------------------------------------------------------------------------

CVideoEncoder_MJPEG1DIFF::~CVideoEncoder_MJPEG1DIFF() { NBase::AlignedFree(baseStream_); }

void CVideoEncoder_MJPEG1DIFF::Configure(const NBase::CKWData& settings) {
  CVideoEncoderBase::Configure(settings);
  // Set again only at the end, so a Configure that throws halfway leaves an encoder that refuses
  // frames.
  configured_ = false;
  settings.ReadInteger("hq_jpeg_quality", 90); // only a second, never used encoder took it
  jpegQuality_ = settings.ReadInteger("jpeg_quality", 85);
  ConfigureRhythm(settings, 15, "Encoder_MJPEG1DIFF");
  blurPercent_ = settings.ReadInteger("blur_percent", 50);
  modelledBase_ = settings.ReadInteger("modelled_base", 0) != 0;
  oldMethod_ = settings.ReadInteger("old_method", 1) != 0;
  // The default depends on the method because the units do: the old one compares sums of 16 luma
  // values, so 500 is a mean change of about 31 levels, while the other compares block means
  // directly.
  threshold1_ = settings.ReadInteger("treshold_1", oldMethod_ ? 500 : 50);
  threshold2_ = settings.ReadInteger("treshold_2", 200);
  if (frameWidth_ % 16 != 0 || frameHeight_ % 16 != 0 || frameWidth_ <= 0 || frameHeight_ <= 0)
    throw NBase::ERange(TSourceLocation::At("Encoder_MJPEG1DIFF", 59), "frame dimensions aren't dividable by 16\n");
  referenceBase_.CreateBySizeInPixels(kYuyv, frameWidth_, frameHeight_);
  difference_.CreateBySizeInPixels(kYuyv, frameWidth_, frameHeight_);
  // One byte for each 16 x 16 block: 640 x 480 gives a map of 40 x 30.
  blockMap_.CreateBySizeInPixels(0, frameWidth_ / 16, frameHeight_ / 16);
  for (int r = 0; r < frameHeight_ / 16; ++r)
    std::memset(blockMap_.Impl()->GetPtr(0, r), 0, static_cast<size_t>(frameWidth_ / 16));
  // A background of another size cannot be averaged with these pictures: the next frame restarts it.
  if (!SameSize(background_, frameWidth_, frameHeight_))
    background_.FreeImage();
  MakeEncoderLumaQuantTable(jpegQuality_, lumaTable_, 2);
  MakeEncoderChromaQuantTable(jpegQuality_, chromaTable_, 2);
  AllocateWork("Encoder_MJPEG1DIFF");
  NBase::AlignedFree(baseStream_);
  // Cleared before the new allocation, which may throw; the destructor would otherwise free the
  // old buffer a second time.
  baseStream_ = nullptr;
  size_t baseCapacity = 0;
  baseStream_ = AllocateStreamBuffer(frameWidth_, frameHeight_, baseCapacity, "Encoder_MJPEG1DIFF");
  configured_ = true;
}

void CVideoEncoder_MJPEG1DIFF::EncodeBase() {
  // Both stream buffers are made for the same frame size, so the work buffer's capacity holds for
  // the base stream too.
  size_t capacity = workBytes_;
  baseBytes_ = Compress_Image(baseStream_, capacity, background_, lumaTable_, chromaTable_, jpegQuality_);
  if (baseBytes_ <= 0)
    throw NBase::EException(TSourceLocation::At("Encoder_MJPEG1DIFF", 120));
  // Without the modelled base, differences are taken from the background as it was before coding,
  // so they do not make up for what coding the base loses.
  if (!modelledBase_) {
    NBase::CKWImage::Copy(referenceBase_, background_);
    return;
  }
  // The base as the decoder will hold it; a failed decoding keeps the last one.
  NBase::CKWImage decoded;
  decoded.CreateBySizeInPixels(kYuyv, frameWidth_, frameHeight_);
  if (Decompress_YUYVImage(decoded.Impl()->View(), baseStream_, static_cast<size_t>(baseBytes_), 1))
    referenceBase_.SetImpl(decoded.Impl()->CreateReference());
}

// Decides for each block how it is coded, notes that in the map and fills the picture to be
// compressed. It reads referenceBase_, so on a key frame EncodeBase has to run first.
void CVideoEncoder_MJPEG1DIFF::TestBlocks(const NBase::CKWImageImplBase& input) {
  const NBase::CKWImageImplBase& base = *referenceBase_.Impl();
  const NBase::CKWImageImplBase& diff = *difference_.Impl();
  const NBase::CKWImageImplBase& map = *blockMap_.Impl();
  for (int by = 0; by < frameHeight_ / 16; ++by)
    for (int bx = 0; bx < frameWidth_ / 16; ++bx) {
      // Luma sums of the 16 sub-blocks of 4 x 4 pixels (two samples by four rows each).
      int baseSums[16], inputSums[16];
      for (int s = 0; s < 16; ++s) {
        // Sub-blocks are numbered down the columns: s = 5 is column 1, row 1, which lies 2 samples
        // (4 pixels) right and 4 rows down.
        const int sx = bx * 8 + (s / 4) * 2, sy = by * 16 + (s % 4) * 4;
        int a = 0, b = 0;
        for (int r = 0; r < 4; ++r) {
          const uint8_t* pb = base.GetPtr(sx, sy + r);
          const uint8_t* pi = input.GetPtr(sx, sy + r);
          // Only luma is tested. A block that changes in colour alone counts as unchanged, but its
          // difference still carries the chroma.
          a += pb[0] + pb[2] + pb[4] + pb[6];
          b += pi[0] + pi[2] + pi[4] + pi[6];
        }
        baseSums[s] = a, inputSums[s] = b;
      }
      bool changed = false;
      if (oldMethod_) {
        // One sub-block over the threshold is enough, so a small moving object marks the whole
        // block.
        for (int s = 0; s < 16 && !changed; ++s)
          changed = std::abs(baseSums[s] - inputSums[s]) > threshold1_;
      } else {
        int g = 0, h = 0;
        for (int s = 0; s < 16; ++s)
          g += baseSums[s] / 16, h += inputSums[s] / 16;
        // The difference of the two block means. Adding it to each input mean below takes out an
        // even change of light: base 100 and input 90 throughout give d = 10 and a sum of 0.
        const int d = g / 16 - h / 16;
        int sum = 0;
        for (int s = 0; s < 16; ++s)
          sum += std::abs(inputSums[s] / 16 + d - baseSums[s] / 16);
        changed = sum > threshold2_ || d > threshold1_;
      }
      // 1 marks a difference block and 0 a block that holds the picture itself; Compose depends on
      // this meaning.
      map.GetPtr(bx, by)[0] = changed ? 0 : 1;
      for (int r = by * 16; r < by * 16 + 16; ++r) {
        const uint8_t* pi = input.GetPtr(bx * 8, r);
        uint8_t* pd = diff.GetPtr(bx * 8, r);
        if (changed) {
          // 32 bytes are the 16 pixels of one block row at two bytes a pixel.
          std::memcpy(pd, pi, 32);
          continue;
        }
        // Both methods write half the difference, which the decoder doubles back.
        const uint8_t* pb = base.GetPtr(bx * 8, r);
        // Halving keeps the value between 0 and 254, so it fits a byte for any pair. Base 100 and
        // input 61 give 127 + 19 = 146, which the decoder turns into 100 - 292 + 254 = 62; the odd
        // unit is lost in the halving.
        for (int i = 0; i < 32; ++i)
          pd[i] = static_cast<uint8_t>(127 + (pb[i] - pi[i]) / 2);
      }
    }
}

void CVideoEncoder_MJPEG1DIFF::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                           const NBase::CKWImage& input, int64_t timeStamp, bool reference) {
  // Runs ahead of the checks, so a call that throws below has already moved the window and the
  // last time stamp.
  const bool referenceFlag = StepStorageWindow(reference, timeStamp);
  if (!configured_)
    throw NBase::EException(TSourceLocation::At("Encoder_MJPEG1DIFF", 360), "Codec not started\n");
  if (!input.IsAssigned() || input.Impl()->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  if (input.Impl()->GetDxInPixels() != frameWidth_ || input.Impl()->GetDyInPixels() != frameHeight_)
    throw NBase::EFormat(TSourceLocation::At("Encoder_MJPEG1DIFF", 365),
                         "frame dimensions differ from the values in the codec\n");
  // The block tests read two pixels in four bytes: a picture of another layout is converted first
  // (read as it stands, a gray picture's rows are half as long as they are taken for).
  NBase::CKWImage yuyv;
  yuyv.ConvertOrMap(kYuyv, input);
  const NBase::CKWImageImplBase& in = *yuyv.Impl();

  // A new background starts as the picture itself, which the blending below then leaves unchanged.
  if (!background_.IsAssigned())
    NBase::CKWImage::Copy(background_, yuyv);
  // The weights in 1/1024: the old background's share e, the new picture's 1024 - e.
  const int e = std::clamp(static_cast<int>(static_cast<float>(blurPercent_) / 100.0f * 1024.0f), 0, 1024);
  const NBase::CKWImageImplBase& bg = *background_.Impl();
  const int rowBytes = in.GetRowSize();
  for (int r = 0; r < frameHeight_; ++r) {
    const uint8_t* pi = in.GetPtr(0, r);
    uint8_t* pb = bg.GetPtr(0, r);
    // At 50 percent e is 512: a background of 100 and a new value of 200 give 154112 >> 10 = 150.
    // At 100 percent the background stays as it is, at 0 it becomes the new picture.
    for (int i = 0; i < rowBytes; ++i)
      pb[i] = static_cast<uint8_t>((pi[i] * (1024 - e) + pb[i] * e + 512) >> 10);
  }

  const bool key = TakeKeyFrame(false);
  if (key) {
    // Comes before TestBlocks, since the key frame's own blocks are already measured against the
    // new base.
    EncodeBase();
    baseTimeStamp_ = timeStamp;
  }
  TestBlocks(in);

  NBase::CKWMem map;
  blockMap_.SaveToKWMem(map);
  const int b = map.Size();
  const int c = Compress_Image(work_, workBytes_, difference_, lumaTable_, chromaTable_, jpegQuality_);
  if (c <= 0)
    throw NBase::EException(TSourceLocation::At("Encoder_MJPEG1DIFF", 400));
  const int a = key ? baseBytes_ : 0;
  // The order in the frame is header, base, coded blocks, map. The header's section lengths are in
  // another order, base, map, blocks, and the decoder relies on both.
  const int total = kFrameHeaderBytes + a + b + c;
  output.Resize(total);
  uint8_t* out = output.GetPtr(0);
  std::memset(out, 0, kFrameHeaderBytes);
  if (key)
    std::memcpy(out + kFrameHeaderBytes, baseStream_, static_cast<size_t>(a));
  std::memcpy(out + kFrameHeaderBytes + a, work_, static_cast<size_t>(c));
  std::memcpy(out + kFrameHeaderBytes + a + c, map.GetPtr(0), static_cast<size_t>(b));
  TFrameHeader h = FrameHeader(MJPEG1DIFF, total, timeStamp, key, referenceFlag);
  h.section[0] = static_cast<uint32_t>(a);
  h.section[1] = static_cast<uint32_t>(b);
  h.section[2] = static_cast<uint32_t>(c);
  h.WriteFields(out);
  // Counts this frame for the next call of TakeKeyFrame.
  ++baseCounter_;
  result = {h.keyFlag, h.differenceFlag, h.referenceFlag};
}

// ---- Decoder -------------------------------------------------------------------------------------

CVideoDecoder_MJPEG1DIFF::CVideoDecoder_MJPEG1DIFF(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown), requestedScaleDown_(scaleDown) {
  if (TFrameHeader::Read(CheckedFrame(frame)).videoFormat != MJPEG1DIFF)
    throw NBase::EException("Video format isn't MJPEG1DIFF");
  CheckPictureSize(width_, height_);
  // 0 would divide at the first key frame; the other values have no decoding.
  if (!IsBlockScaleDown(scaleDown))
    throw NBase::EException("Unsupported scaledown");
  scaleDown_ = scaleDown;
}

void CVideoDecoder_MJPEG1DIFF::SetScaleDown(int scaleDown) {
  if (!IsBlockScaleDown(scaleDown))
    throw NBase::EException("Unsupported scaledown");
  // Takes effect at the next key frame: until then the stored base has the old scale, and
  // differences must be decoded to match it.
  requestedScaleDown_ = scaleDown;
}

std::unique_ptr<NBase::CKWImage> CVideoDecoder_MJPEG1DIFF::Decompress(const uint8_t* section, int bytes,
                                                                      int pixelFormat, int scaleDown) const {
  // A negative length is passed as 0, because as a size_t it would become a huge one.
  return DecodeBlockPicture(section, bytes > 0 ? static_cast<size_t>(bytes) : 0, width_ / scaleDown,
                            height_ / scaleDown, pixelFormat, scaleDown,
                            "MJPEG1DIFF: a ::Decompress() parameter is invalid", "Decoder_MJPEG1DIFF");
}

// Turns the decoded blocks into the picture in place. Blocks with 0 in the map are finished
// already; the others are added back to the base.
void CVideoDecoder_MJPEG1DIFF::Compose(NBase::CKWImage& picture, const NBase::CKWImage& map) const {
  const NBase::CKWImageImplBase& p = *picture.Impl();
  const NBase::CKWImageImplBase& b = *base_.Impl();
  // The picture laid over a base of another layout or size would run past one of them.
  if (b.GetPixelFormat() != p.GetPixelFormat() || b.GetDxInSamples() != p.GetDxInSamples() ||
      b.GetDyInSamples() != p.GetDyInSamples())
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1DIFF", 190),
                         "MJPEG1DIFF decoder: the base image and the frame differ\n");
  const int s = scaleDown_;
  // A step is one 16 x 16 block of the full frame: 8 / s samples of two pixels or, for RGB and
  // YUV, half a block of one-pixel samples; the 4:2:0 layout has one block a sample.
  int unitsAcross = 8 / s, rowsDown = 16 / s, k = 1;
  const int format = p.GetPixelFormat();
  if (format == 2 || format == 3)
    k = 2;
  if (format == 8)
    unitsAcross = 1, rowsDown = 1;
  const int unitBytes = p.GetSampleSize();
  // For 640 x 480 at scale 2 a two-pixel layout has 160 samples, 40 steps of 4, one for each map
  // column. RGB has 320 samples and 80 steps, so k = 2 maps two steps to one column.
  const int stepsAcross = (p.GetDxInSamples() + unitsAcross - 1) / unitsAcross;
  const int stepsDown = (p.GetDyInSamples() + rowsDown - 1) / rowsDown;
  const NBase::CKWImageImplBase* m = map.Impl();
  // The loops below index the map without further checks, so its size has to match exactly here.
  if (m == nullptr || m->GetPixelFormat() != 0 || m->GetDxInSamples() != (stepsAcross + k - 1) / k ||
      m->GetDyInSamples() != stepsDown)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1DIFF", 195),
                         "MJPEG1DIFF decoder: the block map does not fit the frame\n");
  for (int j = 0; j < stepsDown; ++j) {
    const uint8_t* mapRow = m->GetPtr(0, j);
    const int rowEnd = std::min(p.GetDyInSamples(), (j + 1) * rowsDown);
    for (int i = 0; i < stepsAcross; ++i) {
      if (mapRow[i / k] == 0)
        continue;
      // The last step is cut at the picture's edge when the width is no multiple of the step.
      const int x0 = i * unitsAcross, x1 = std::min(p.GetDxInSamples(), x0 + unitsAcross);
      const int n = (x1 - x0) * unitBytes;
      for (int r = j * rowsDown; r < rowEnd; ++r) {
        uint8_t* pd = p.GetPtr(x0, r);
        const uint8_t* pb = b.GetPtr(x0, r);
        // Undoes 127 + (base - picture) / 2 from the encoder, 254 being twice 127. The clamp is
        // needed because both inputs went through lossy coding: base 250 and value 120 give 264,
        // stored as 255.
        for (int q = 0; q < n; ++q)
          pd[q] = static_cast<uint8_t>(std::clamp(pb[q] - 2 * pd[q] + 254, 0, 255));
      }
    }
  }
}

int CVideoDecoder_MJPEG1DIFF::Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  result.Resize(kDecodeRecordBytes);
  const uint8_t* data = CheckedFrame(frame);
  const TFrameHeader h = TFrameHeader::Read(data);
  if (static_cast<int32_t>(h.width) != width_ || static_cast<int32_t>(h.height) != height_)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1DIFF", 30),
                         " MJPEG1DIFF decoder: the frame and decoder dimensions differ\n");
  if (h.videoFormat != MJPEG1DIFF)
    throw NBase::EFormat(TSourceLocation::At("Decoder_MJPEG1DIFF", 33),
                         " MJPEG1DIFF decoder: the frame wasn't compressed with the MJPEG1DIFF-codec!\n ");
  if (h.differenceFlag > 1)
    throw NBase::EException(TSourceLocation::At("Decoder_MJPEG1DIFF", 58), "MJPEG1DIFF decoder: invalid frame type\n");
  // Every section lies inside the frame's view.
  const uint64_t a = h.differenceFlag == 0 ? h.section[0] : 0, b = h.section[1], c = h.section[2];
  // Summed in 64 bits, so three 32-bit lengths cannot wrap around. Passing this also bounds each
  // length by the frame's size, which makes the casts to int below valid.
  if (kFrameHeaderBytes + a + b + c > static_cast<uint64_t>(frame.Size()))
    throw NBase::ERange(TSourceLocation::At("KWMem_Impl", 378));
  if (h.differenceFlag == 0) {
    std::unique_ptr<NBase::CKWImage> base =
        Decompress(data + kFrameHeaderBytes, static_cast<int>(a), pixelFormat, requestedScaleDown_);
    NBase::CKWImage::Copy(base_, *base);
    // Changed only once the new base is stored, so a base that fails to decode leaves the old one
    // and its scale together.
    scaleDown_ = requestedScaleDown_;
  }
  const uint8_t* difference = data + kFrameHeaderBytes + a;
  // Uses the scale of the stored base, not the requested one. The pixel format must also be the
  // base's, or Compose throws, so a caller can change it only at a key frame.
  std::unique_ptr<NBase::CKWImage> picture = Decompress(difference, static_cast<int>(c), pixelFormat, scaleDown_);
  NBase::CKWMem mapBytes;
  // The map lies behind the base and the coded blocks. The frame's own offset is added because the
  // frame may start inside a larger memory block.
  mapBytes.SetBlock(frame.Block(), frame.Offset() + kFrameHeaderBytes + static_cast<int>(a + c), static_cast<int>(b));
  NBase::CKWImage map;
  map.LoadFromKWMem(mapBytes);
  // Reached when a difference frame arrives before any key frame.
  if (!base_.IsAssigned())
    throw NBase::EException("Nem volt ervenyes baziskep!"); // the picture goes with the unwinding
  Compose(*picture, map);
  WriteRecord(result, h.timeStamp, picture.get());
  // Released only after the record holds the pointer, so a throw in WriteRecord still frees the
  // picture; from here on the receiver of the record owns it.
  picture.release();
  return 1;
}

} // namespace NCompress::NKWVideoCodec
