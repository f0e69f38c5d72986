/*
 * Builds the concrete encoder or decoder for a video format, puts front ends over them and exposes
 * those to the host. CKWVideoEncoder picks its encoder from the settings in Init and holds mutex_
 * while it works with it. CKWVideoDecoder picks its decoder from a frame's own header, so
 * DecodeFrame can create or rebuild it without a call to Init; it takes no lock, so calls on one
 * decoder must not overlap. The raw format is coded and decoded here. The exported functions check
 * the handles they use and mostly run inside ExportFrame.
 */
#include "legacy/lib1x/codec/VideoCodec.h"

#include <cstring>

#include "legacy/lib1x/api/ExportFrame.h"
#include "legacy/lib1x/codec/JpegEncoders.h"
#include "legacy/lib1x/codec/Mjpeg1Diff.h"
#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"
#include "legacy/lib1x/codec/decoders/JpegDecoders.h"
#include "legacy/lib1x/codec/decoders/SimpleMjpeg1DiffDecoder.h"

namespace NCompress::NKWVideoCodec {
namespace {

using NBase::TSourceLocation;

} // namespace

// ---- Encoders ------------------------------------------------------------------------------------

void CVideoEncoderBase::Configure(const NBase::CKWData& settings) {
  const int32_t width = settings.ReadInteger("frame_pixel_dx", -1);
  const int32_t height = settings.ReadInteger("frame_pixel_dy", -1);
  const int64_t restart = settings.ReadInt64("restart_after_nomotion_ms", 5000);
  // The settings are read into locals first, so this throw leaves the previous sizes in place.
  // Encoders with stricter needs test the sizes themselves after this call.
  if (width < 0 && height < 0)
    throw NBase::ERange(TSourceLocation::At("KWVideoEncoder", 36));
  frameWidth_ = width;
  frameHeight_ = height;
  restartAfterNoMotionMs_ = restart;
  // -1 stands for no frame yet, which lets the first frame carry any time stamp.
  lastTimeStamp_ = -1;
  configured_ = true;
}

// Equal stamps pass and only a step back throws. The new stamp is stored before the test, so a
// refused one still becomes the reference: after 100, a stamp of 60 throws and 80 then passes.
void CVideoEncoderBase::CheckTimeStamp(int64_t timeStamp) {
  const int64_t delta = lastTimeStamp_ == -1 ? 1 : timeStamp - lastTimeStamp_;
  lastTimeStamp_ = timeStamp;
  if (delta < 0)
    throw NBase::ERange(TSourceLocation::At("KWVideoEncoder", 49));
}

void CVideoEncoder_RAWIMAGE1::Configure(const NBase::CKWData& settings) {
  CVideoEncoderBase::Configure(settings);
  // The base call has already set this; it is cleared again until the pixel format has been read
  // as well.
  configured_ = false;
  pixelFormat_ = settings.ReadInteger("pixel_format", 2);
  configured_ = true;
}

void CVideoEncoder_RAWIMAGE1::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                          const NBase::CKWImage& input, int64_t timeStamp, bool reference) {
  CheckTimeStamp(timeStamp);
  if (!configured_)
    throw NBase::EException(TSourceLocation::At("Encoder_RAWIMAGE", 35));
  // An input already in the configured format is only referenced, which saves a copy of the
  // pixels; another format goes through ConvertOrMap.
  NBase::CKWImage working;
  if (input.IsAssigned() && input.Impl()->GetPixelFormat() == pixelFormat_)
    working.SetImpl(input.Impl()->CreateReference());
  else
    working.ConvertOrMap(pixelFormat_, input);
  if (working.Impl()->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  if (working.Impl()->GetDxInPixels() != frameWidth_ || working.Impl()->GetDyInPixels() != frameHeight_)
    throw NBase::EFormat(TSourceLocation::At("Encoder_RAWIMAGE", 46));
  const int length = working.GetSizeOfSaved();
  output.Resize(kFrameHeaderBytes + length);
  NBase::CKWMem payload;
  // payload is a window on output's own block, starting behind the header, so the picture is saved
  // in place without a second copy. If the save swapped in another block, output would lack the
  // pixels, which is why Replaced() is an error.
  payload.SetBlock(output.Block(), output.Offset() + kFrameHeaderBytes, length);
  working.SaveToKWMem(payload);
  if (payload.Replaced())
    throw NBase::EException(TSourceLocation::At("Encoder_RAWIMAGE", 58));
  TFrameHeader h;
  h.version = 1;
  h.totalSize = static_cast<uint32_t>(kFrameHeaderBytes + length);
  h.timeStamp = timeStamp;
  h.videoFormat = RAWIMAGE1;
  h.referenceFlag = reference ? 1 : 0;
  h.width = static_cast<uint32_t>(frameWidth_);
  h.height = static_cast<uint32_t>(frameHeight_);
  // For raw frames the quality field carries the pixel format.
  h.quality = static_cast<uint16_t>(pixelFormat_);
  h.WriteFields(output.GetPtr(0));
  result = {0, 0, reference ? 1 : 0};
}

std::unique_ptr<CVideoEncoderBase> CreateVideoEncoder(int format) {
  switch (format) {
  case RAWIMAGE1:
    return std::make_unique<CVideoEncoder_RAWIMAGE1>();
  case MJPEG1:
    return std::make_unique<CVideoEncoder_MJPEG1>();
  case STDJPEG:
    return std::make_unique<CVideoEncoder_STDJPEG1>();
  case MJPEG1DIFF:
    return std::make_unique<CVideoEncoder_MJPEG1DIFF>();
  case SIMPLEMJPEG1DIFF:
    return std::make_unique<CVideoEncoder_SIMPLEMJPEG1DIFF>();
  // Init passes -1 when a first encoder is made without a "video_format" setting, so that case
  // lands here too. Decoding has no such fallback: CreateVideoDecoder throws.
  default:
    if (NBase::GetLogger())
      NBase::LogF("[ERROR]: Invalid videoformat in SetVideoAdjustment!\n");
    return std::make_unique<CVideoEncoder_MJPEG1>(); // MJPEG1 stands in for an unknown format
  }
}

// ---- Decoders ------------------------------------------------------------------------------------

CVideoDecoderBase::CVideoDecoderBase(const TFrameHeader& header, int scaleDown)
    : width_(static_cast<int32_t>(header.width)), height_(static_cast<int32_t>(header.height)),
      scaleDown_(scaleDown > 0 ? scaleDown : 1) {}

void CVideoDecoderBase::SetScaleDown(int scaleDown) {
  if (scaleDown <= 0)
    throw NBase::ERange(TSourceLocation::At("KWVideoDecoder", 39));
  scaleDown_ = scaleDown;
}

// The 64-bit parameters keep the product from wrapping as it would in 32 bits, for example at
// 65536 x 65536, and the sides are tested before they are multiplied.
bool CVideoDecoderBase::IsPictureTooLarge(int64_t width, int64_t height) {
  return width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels;
}

void CVideoDecoderBase::CheckPictureSize(int64_t width, int64_t height) {
  if (IsPictureTooLarge(width, height))
    throw NBase::ERange(TSourceLocation::At("KWVideoDecoder", 117), "Picture size out of range");
}

bool CVideoDecoderBase::IsBlockScaleDown(int s) { return s == 1 || s == 2 || s == 4 || s == 8; }

// Creates a width x height picture and decodes the stream into it. `invalid` is the message for a
// missing or empty stream, `source` the location named for an unsupported format. The picture is
// held by a unique_ptr throughout, so a throw frees it.
std::unique_ptr<NBase::CKWImage> CVideoDecoderBase::DecodeBlockPicture(const uint8_t* stream, size_t bytes, int width,
                                                                       int height, int pixelFormat, int scaleDown,
                                                                       const char* invalid, const char* source) {
  if (stream == nullptr || bytes == 0)
    throw NBase::EException(invalid);
  if (pixelFormat < 0 || pixelFormat >= NBase::kPixelFormatCount)
    throw NBase::ERange(TSourceLocation::At("PixelFormat", 479));
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(pixelFormat, width, height);
  // The range test above admits every known format, while the block decoder is used for these five
  // only.
  if (pixelFormat != 2 && pixelFormat != 3 && pixelFormat != 4 && pixelFormat != 5 && pixelFormat != 8)
    throw NBase::EFormat(TSourceLocation::At(source, 171), "MJPEG1DIFF: invalid pixelformat at ::Decompress()");
  if (!NCompress::DecompressImage(pixelFormat, image->Impl()->View(), stream, bytes, scaleDown))
    throw NBase::EException("MJPEG1DIFF: Image_Decoder_V1_0 exception");
  return image;
}

// Puts the time stamp at byte 0 and the picture's address at byte 8, widened to 64 bits so that
// the layout is the same in a 32-bit process. The record is plain bytes and frees nothing: whoever
// reads the address must delete the picture.
void CVideoDecoderBase::WriteRecord(NBase::CKWMem& result, int64_t timeStamp, NBase::CKWImage* image) {
  result.Resize(kDecodeRecordBytes);
  uint8_t* p = result.GetPtr(0);
  const uint64_t address = reinterpret_cast<uintptr_t>(image);
  std::memcpy(p, &timeStamp, 8);
  std::memcpy(p + 8, &address, 8);
}

CVideoDecoder_RAWIMAGE1::CVideoDecoder_RAWIMAGE1(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown) {
  // The base constructor turns a factor of 0 or less into 1, so this call is what refuses it. The
  // class name is spelled out because a virtual call in a constructor does not reach further
  // derived classes.
  CVideoDecoder_RAWIMAGE1::SetScaleDown(scaleDown);
  if (TFrameHeader::Read(CheckedFrame(frame)).videoFormat != RAWIMAGE1)
    throw NBase::EFormat(TSourceLocation::At("Decoder_RAWIMAGE", 15));
}

void CVideoDecoder_RAWIMAGE1::SetScaleDown(int scaleDown) {
  if (scaleDown <= 0)
    throw NBase::ERange(TSourceLocation::At("Decoder_RAWIMAGE", 55));
  // Raw pictures are decoded at full size: a request for 4 is accepted, but the factor kept is 1.
  scaleDown_ = 1;
}

int CVideoDecoder_RAWIMAGE1::Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  if (static_cast<int32_t>(h.width) != width_ || static_cast<int32_t>(h.height) != height_)
    throw NBase::EFormat(TSourceLocation::At("Decoder_RAWIMAGE", 29));
  NBase::CKWMem payload;
  if (frame.Block() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWMem_Impl", 375));
  // The payload runs from behind the header to the end of the block, counted from the frame's own
  // offset because a frame may start inside a larger block.
  const int from = frame.Offset() + kFrameHeaderBytes;
  payload.SetBlock(frame.Block(), from, frame.Block()->GetSizeFrom(from));
  auto image = std::make_unique<NBase::CKWImage>();
  image->LoadFromKWMem(payload);
  image->SetPixelFormat(pixelFormat);
  // The record is written while the unique_ptr still owns the picture, so a throw from it leaks
  // nothing. After release() the address in the record is the only hold on the picture.
  WriteRecord(result, h.timeStamp, image.get());
  image.release();
  return 1;
}

std::unique_ptr<CVideoDecoderBase> CreateVideoDecoder(const NBase::CKWMem& frame, int scaleDown) {
  switch (GetVideoFormatOfSegment(frame)) {
  case RAWIMAGE1:
    return std::make_unique<CVideoDecoder_RAWIMAGE1>(frame, scaleDown);
  case MJPEG1:
    return std::make_unique<CVideoDecoder_MJPEG1>(frame, scaleDown);
  case STDJPEG:
    return std::make_unique<CVideoDecoder_STDJPEG>(frame, scaleDown);
  case MJPEG1DIFF:
    return std::make_unique<CVideoDecoder_MJPEG1DIFF>(frame, scaleDown);
  case SIMPLEMJPEG1DIFF:
    return std::make_unique<CVideoDecoder_SIMPLEMJPEG1DIFF>(frame, scaleDown);
  default:
    throw NBase::EFormat(TSourceLocation::At("KWVideoDecoder", 100));
  }
}

// ---- Front ends ----------------------------------------------------------------------------------

CKWVideoEncoder::CKWVideoEncoder() = default;
CKWVideoEncoder::~CKWVideoEncoder() = default;

void CKWVideoEncoder::Init(const NBase::CKWMem* settings) {
  NBase::CKWData tree;
  // Null settings leave the tree empty, so the defaults apply.
  if (settings && settings->GetPtr(0))
    tree.LoadFromBuffer(settings->Size(), settings->GetPtr(0));
  NBase::CSyncLock lock(&mutex_);
  // Without a "video_format" setting the present encoder's own format is the default, so it is
  // kept and only configured anew. A different format replaces it.
  if (!encoder_ || tree.ReadInteger("video_format", encoder_->GetVideoFormat()) != encoder_->GetVideoFormat()) {
    // Frees the old encoder before the new one allocates, so the two never take memory together.
    encoder_.reset();
    encoder_ = CreateVideoEncoder(tree.ReadInteger("video_format", -1));
  }
  encoder_->Configure(tree);
}

void CKWVideoEncoder::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input,
                                  int64_t timeStamp, bool reference) {
  NBase::CSyncLock lock(&mutex_);
  if (!encoder_)
    throw NBase::ENullPtr(TSourceLocation::At("KWVideoEncoder", 90));
  // Filled on the side, so the caller's result stays as it was when the encoder throws.
  TKWEncodeFrameResult filled;
  encoder_->EncodeFrame(filled, output, input, timeStamp, reference);
  result = filled;
}

int CKWVideoEncoder::GetVideoFormat() {
  NBase::CSyncLock lock(&mutex_);
  return encoder_ ? encoder_->GetVideoFormat() : -1;
}

int CKWVideoDecoder::Init(const NBase::CKWMem& frame, int scaleDown) {
  // Forgets the stream size, so the next DecodeFrame takes it from its own frame.
  streamWidth_ = streamHeight_ = -1;
  // Made before decoder_ is replaced: if the frame is refused, the previous decoder stays in
  // place.
  std::unique_ptr<CVideoDecoderBase> made = CreateVideoDecoder(frame, scaleDown);
  decoder_ = std::move(made);
  return decoder_->GetScaleDown();
}

int CKWVideoDecoder::DecodeFrame(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  const TFrameHeader h = TFrameHeader::Read(CheckedFrame(frame));
  const int format = static_cast<int16_t>(h.videoFormat);
  const auto w = static_cast<int32_t>(h.width), hh = static_cast<int32_t>(h.height);
  if (streamWidth_ == -1 || streamHeight_ == -1)
    streamWidth_ = w, streamHeight_ = hh;
  // A change of format or size in mid-stream builds a new decoder at full size, whatever factor
  // was set before. A stream opened at factor 2 and changing from 704 x 576 to 640 x 480 goes on
  // at factor 1.
  if (!decoder_ || decoder_->GetVideoFormat() != format || w != streamWidth_ || hh != streamHeight_)
    Init(frame, 1);
  // Set again because Init has just put both back to -1.
  streamWidth_ = w, streamHeight_ = hh;
  return decoder_->Decode(result, frame, pixelFormat);
}

int CKWVideoDecoder::GetScaleDown() const {
  if (!decoder_)
    throw NBase::EFormat(TSourceLocation::At("KWVideoDecoder", 209));
  return decoder_->GetScaleDown();
}

int CKWVideoDecoder::GetMaxScaleDownOf() const {
  if (!decoder_)
    throw NBase::EException("No decoder instantiated...");
  return decoder_->GetMaxScaleDown();
}

// ---- Exports -------------------------------------------------------------------------------------

namespace {
// Turns a null handle into ENullPtr before it is dereferenced. Most callers do this inside the
// ExportFrame lambda, so the error takes the same way as one from the codec.
template <class T>
T& Checked(T* handle) {
  if (handle == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWVideoCodec", 240));
  return *handle;
}
} // namespace

CKWVideoEncoder* CKWVideoEncoder::Create_Host() {
  return NBase::ExportFrame([] { return new CKWVideoEncoder(); });
}
// Needs no Checked, since deleting a null pointer does nothing.
void CKWVideoEncoder::Destroy_Host(CKWVideoEncoder* encoder) {
  NBase::ExportFrame([encoder] { delete encoder; });
}
// settings goes on unchecked because Init accepts null; only the encoder handle must be there.
void CKWVideoEncoder::Init_Host(CKWVideoEncoder* encoder, NBase::CKWMem* settings) {
  NBase::ExportFrame([&] { Checked(encoder).Init(settings); });
}
// Folds the enum into the flag the encoder takes: Reference gives true, any other value false.
void CKWVideoEncoder::EncodeFrame_Host(CKWVideoEncoder* encoder, TKWEncodeFrameResult& result, NBase::CKWMem* output,
                                       NBase::CKWImage* input, int64_t timeStamp, TKWFrameReference reference) {
  NBase::ExportFrame(
      [&] { Checked(encoder).EncodeFrame(result, Checked(output), Checked(input), timeStamp, reference == Reference); });
}
void CKWVideoEncoder::EncodeFrame_Host(CKWVideoEncoder* encoder, TKWEncodeFrameResult& result, NBase::CKWMem* output,
                                       NBase::CKWImage* input, int64_t timeStamp, bool reference) {
  NBase::ExportFrame([&] { Checked(encoder).EncodeFrame(result, Checked(output), Checked(input), timeStamp, reference); });
}
int CKWVideoEncoder::GetVideoFormat_Host(CKWVideoEncoder* encoder) {
  return NBase::ExportFrame([&] { return Checked(encoder).GetVideoFormat(); });
}

CKWVideoDecoder* CKWVideoDecoder::Create_Host() {
  return NBase::ExportFrame([] { return new CKWVideoDecoder(); });
}
void CKWVideoDecoder::Destroy_Host(CKWVideoDecoder* decoder) {
  NBase::ExportFrame([decoder] { delete decoder; });
}
int CKWVideoDecoder::Init_Host(CKWVideoDecoder* decoder, NBase::CKWMem* frame, int scaleDown) {
  return NBase::ExportFrame([&] { return Checked(decoder).Init(Checked(frame), scaleDown); });
}
int CKWVideoDecoder::DecodeFrame_Host(CKWVideoDecoder* decoder, NBase::CKWMem* result, NBase::CKWMem* frame,
                                      NBase::TKWPixelFormat pixelFormat) {
  return NBase::ExportFrame(
      [&] { return Checked(decoder).DecodeFrame(Checked(result), Checked(frame), static_cast<int>(pixelFormat)); });
}
// The decoder handle is ignored, so it may be null: the format comes from the frame alone. This
// runs outside ExportFrame, so a null frame's ENullPtr leaves as thrown.
int CKWVideoDecoder::GetVideoFormatOfSegment_Host(CKWVideoDecoder*, NBase::CKWMem* frame) {
  return GetVideoFormatOfSegment(Checked(frame));
}
int CKWVideoDecoder::GetVideoFormat_Host(CKWVideoDecoder* decoder) {
  return NBase::ExportFrame([&] { return Checked(decoder).GetVideoFormat(); });
}
int CKWVideoDecoder::GetScaleDown_Host(CKWVideoDecoder* decoder) {
  return NBase::ExportFrame([&] { return Checked(decoder).GetScaleDown(); });
}
int CKWVideoDecoder::GetMaxScaleDown(CKWVideoDecoder* decoder) {
  return NBase::ExportFrame([&] { return Checked(decoder).GetMaxScaleDownOf(); });
}
// Outside the export frame: a JPEG file without a readable header leaves as the library exception.
void CKWVideoDecoder::Add_Header_to_JPEG_stream_Host(NBase::CKWMem& output, unsigned char* jpeg, int length) {
  Add_Header_to_JPEG_stream(output, jpeg, length);
}
// Needs no decoder, as the sizes are taken from the frame passed in; a null frame is refused
// inside the export frame.
void CKWVideoDecoder::GetOriginalImageSizesInPixels_Host(int& width, int& height, const NBase::CKWMem* frame) {
  NBase::ExportFrame([&] { GetOriginalImageSizesInPixels(width, height, Checked(frame)); });
}

} // namespace NCompress::NKWVideoCodec
