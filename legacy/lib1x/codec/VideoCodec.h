#pragma once
// The first-generation codec front ends: the encoder front end owns one encoder of the configured
// video format (self-locking), the decoder front end one decoder of the format and size of the
// frames it is given (one thread at a time). The exports take and give the objects' addresses and
// run inside the export frame unless said otherwise.
//
// The decode result is a 16-byte record: the frame's time stamp (i64 at 0) and the address of a new
// NBase::CKWImage the caller owns and destroys with the image exports (bytes 8-15: a 64-bit address).
#include <cstdint>
#include <memory>

#include "legacy/lib1x/base/DataTree.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/codec/FrameHeader.h"
#include "legacy/lib1x/image/KWImage1x.h"

namespace NCompress::NKWVideoCodec {

enum TKWFrameReference : int32_t { NoReference = 0, Reference = 1 };

inline constexpr int kDecodeRecordBytes = 16;

// Beyond these a picture size read from a stream is taken as corrupt rather than as a picture
// worth its memory (2^26 pixels: 256 MB as four-byte samples).
inline constexpr int64_t kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;

class CVideoEncoderBase;

class CKWVideoEncoder : public NBase::CKWObject {
public:
  // The flags of the written header: key frame, difference frame, reference.
  struct TKWEncodeFrameResult {
    int32_t keyFrame = 0, differenceFrame = 0, reference = 0;
  };

  CKWVideoEncoder();
  ~CKWVideoEncoder() override;

  void Init(const NBase::CKWMem* settings);
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference);
  int GetVideoFormat();
  CVideoEncoderBase* Encoder() { return encoder_.get(); }

  static CKWVideoEncoder* Create_Host();
  static void Destroy_Host(CKWVideoEncoder* encoder);
  static void Init_Host(CKWVideoEncoder* encoder, NBase::CKWMem* settings);
  static void EncodeFrame_Host(CKWVideoEncoder* encoder, TKWEncodeFrameResult& result, NBase::CKWMem* output,
                               NBase::CKWImage* input, int64_t timeStamp, TKWFrameReference reference);
  static void EncodeFrame_Host(CKWVideoEncoder* encoder, TKWEncodeFrameResult& result, NBase::CKWMem* output,
                               NBase::CKWImage* input, int64_t timeStamp, bool reference);
  static int GetVideoFormat_Host(CKWVideoEncoder* encoder);

private:
  std::unique_ptr<CVideoEncoderBase> encoder_;
  NBase::CMutex mutex_{"Encoder mutex"};
};

class CVideoEncoderBase {
public:
  using TKWEncodeFrameResult = CKWVideoEncoder::TKWEncodeFrameResult;

  virtual ~CVideoEncoderBase() = default;
  // Frame size and the no-motion restart; ERange (KWVideoEncoder 36) when both sizes are negative.
  virtual void Configure(const NBase::CKWData& settings);
  virtual void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input,
                           int64_t timeStamp, bool reference) = 0;
  virtual void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input,
                           const NBase::CKWImage& /*reducedGray*/, int64_t timeStamp, bool reference) {
    EncodeFrame(result, output, input, timeStamp, reference);
  }
  virtual TKWVideoFormat GetVideoFormat() const = 0;
  virtual const char* GetName() const = 0;

  bool IsConfigured() const { return configured_; }
  int FrameWidth() const { return frameWidth_; }
  int FrameHeight() const { return frameHeight_; }

protected:
  // ERange (KWVideoEncoder 49) for a time stamp before the last one, which is kept all the same.
  void CheckTimeStamp(int64_t timeStamp);

  bool configured_ = false;
  int64_t lastTimeStamp_ = -1;
  int64_t restartAfterNoMotionMs_ = 5000;
  int32_t frameWidth_ = 640, frameHeight_ = 480;
};

class CVideoDecoderBase {
public:
  CVideoDecoderBase(const TFrameHeader& header, int scaleDown);
  virtual ~CVideoDecoderBase() = default;
  // Makes `result` the 16-byte record; returns 1.
  virtual int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) = 0;
  virtual TKWVideoFormat GetVideoFormat() const = 0;
  virtual const char* GetName() const = 0;
  // ERange (KWVideoDecoder 39) for a value of 0 or less.
  virtual void SetScaleDown(int scaleDown);
  virtual int GetMaxScaleDown() const { return 8; }
  int GetScaleDown() const { return scaleDown_; }

protected:
  static void WriteRecord(NBase::CKWMem& result, int64_t timeStamp, NBase::CKWImage* image);
  // Whether a side is above kMaxPictureSide or the picture has more than kMaxPicturePixels pixels.
  static bool IsPictureTooLarge(int64_t width, int64_t height);
  // ERange "Picture size out of range" (KWVideoDecoder 117) for such a size, before a picture of
  // that size is made.
  static void CheckPictureSize(int64_t width, int64_t height);
  // The scale-downs the block codec decodes: 1, 2, 4 and 8.
  static bool IsBlockScaleDown(int scaleDown);
  // A new width x height picture of the format with the block stream decoded into it: EException
  // `invalid` for a stream without bytes, ERange for a format outside the table, EFormat "MJPEG1DIFF:
  // invalid pixelformat at ::Decompress()" (at `source`) for one the codec does not write and
  // EException "MJPEG1DIFF: Image_Decoder_V1_0 exception" for a stream the decoder refuses.
  static std::unique_ptr<NBase::CKWImage> DecodeBlockPicture(const uint8_t* stream, size_t bytes, int width,
                                                             int height, int pixelFormat, int scaleDown,
                                                             const char* invalid, const char* source);

  int32_t width_, height_, scaleDown_;
};

class CVideoEncoder_RAWIMAGE1 final : public CVideoEncoderBase {
public:
  void Configure(const NBase::CKWData& settings) override;
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference) override;
  using CVideoEncoderBase::EncodeFrame;
  TKWVideoFormat GetVideoFormat() const override { return RAWIMAGE1; }
  const char* GetName() const override { return "RAWIMAGE1"; }
  int PixelFormat() const { return pixelFormat_; }

private:
  int32_t pixelFormat_ = 2;
};

class CVideoDecoder_RAWIMAGE1 final : public CVideoDecoderBase {
public:
  // EFormat (Decoder_RAWIMAGE 15) for a frame of another format; the scale-down is always 1.
  CVideoDecoder_RAWIMAGE1(const NBase::CKWMem& frame, int scaleDown);
  int Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) override;
  TKWVideoFormat GetVideoFormat() const override { return RAWIMAGE1; }
  const char* GetName() const override { return "RAWIMAGE"; }
  void SetScaleDown(int scaleDown) override;
};

// An encoder of the format; another value logs "[ERROR]: Invalid videoformat in SetVideoAdjustment!\n"
// and takes MJPEG1.
std::unique_ptr<CVideoEncoderBase> CreateVideoEncoder(int format);
// The decoder of the frame's format; EFormat (KWVideoDecoder 100) outside 0..4.
std::unique_ptr<CVideoDecoderBase> CreateVideoDecoder(const NBase::CKWMem& frame, int scaleDown);

class CKWVideoDecoder : public NBase::CKWObject {
public:
  int Init(const NBase::CKWMem& frame, int scaleDown);
  int DecodeFrame(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat);
  int GetVideoFormat() const { return decoder_ ? decoder_->GetVideoFormat() : -1; }
  int GetScaleDown() const;
  int GetMaxScaleDownOf() const;

  static CKWVideoDecoder* Create_Host();
  static void Destroy_Host(CKWVideoDecoder* decoder);
  static int Init_Host(CKWVideoDecoder* decoder, NBase::CKWMem* frame, int scaleDown);
  static int DecodeFrame_Host(CKWVideoDecoder* decoder, NBase::CKWMem* result, NBase::CKWMem* frame,
                              NBase::TKWPixelFormat pixelFormat);
  static int GetVideoFormatOfSegment_Host(CKWVideoDecoder* decoder, NBase::CKWMem* frame);
  static int GetVideoFormat_Host(CKWVideoDecoder* decoder);
  static int GetScaleDown_Host(CKWVideoDecoder* decoder);
  static int GetMaxScaleDown(CKWVideoDecoder* decoder);
  static void GetOriginalImageSizesInPixels_Host(int& width, int& height, const NBase::CKWMem* frame);
  // A STDJPEG frame of a JPEG file (time stamp 0).
  static void Add_Header_to_JPEG_stream_Host(NBase::CKWMem& output, unsigned char* jpeg, int length);

private:
  int32_t streamWidth_ = -1, streamHeight_ = -1;
  std::unique_ptr<CVideoDecoderBase> decoder_;
};

} // namespace NCompress::NKWVideoCodec
