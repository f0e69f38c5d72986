/*
 * Turns flat host calls into calls on the codec objects. Most entry points check their raw
 * pointers with Required and do the work inside Guarded, while a frame's bytes pass through Header
 * before a field is read, so a frame shorter than its header is refused first. Configuring and
 * destroying share one template each for encoders and decoders. The buffer forms of the frame
 * information wrap the host's memory in a block and hand it to the block forms, and the layer
 * calls first ask for the layer count. No state is kept here between calls: the host holds the
 * encoder, the decoder and the blocks.
 */
#include "legacy/lib2x/api/CodecExports.h"

#include <cstring>

#include "legacy/lib2x/api/Guard.h"
#include "legacy/lib2x/base/Exception.h"
#include "main/lib/base/exception.h"

namespace ynq {
namespace {

constexpr const char* kSource = "codec_exports";

[[noreturn]] void Raise(const char* text, int line) { Refuse(text, kSource, line); }

// Little-endian whatever the host's byte order or the pointer's alignment. Bytes 80 02 00 00 (hex)
// give 640.
uint32_t U32(const unsigned char* p) { return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
// The narrowing restores the sign: bytes FF FF give -1, not 65535.
int16_t I16(const unsigned char* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The header's fields are read only from a frame that holds the whole header: a shorter frame
// is refused instead of read past its end.
const unsigned char* Header(const CKWMem& frame) {
  if (frame.GetSize() < kFrameHeaderSize)
    Raise("Invalid range", __LINE__);
  return frame.GetPtr();
}

template <class Codec>
void Config(Codec* codec, CKWMem* configuration) {
  Guarded([=] {
    // A null or bufferless configuration becomes an empty tree, so Configure still runs.
    const CRefData tree = configuration && configuration->HasBuffer() ? CRefData(*configuration) : CRefData();
    Required(codec, kSource, __LINE__).Configure(tree);
  });
}

template <class Codec>
void Destroy(Codec*& codec) {
  // Captured by reference because the host's own pointer has to become null. Deleting a null one
  // does nothing.
  Guarded([&] {
    delete codec;
    codec = nullptr;
  });
}

// The JPEG reader's own refusal reaches the host as what it is, a foreign failure.
struct TUnreadableJpeg {};

} // namespace

CVideoEncoderBase* D_ENCODER_Create(int videoFormat) {
  return Guarded([=] { return CreateEncoder(videoFormat); });
}

CVideoDecoderBase* D_DECODER_Create(int videoFormat) {
  return Guarded([=] { return CreateDecoder(videoFormat); });
}

void D_ENCODER_Config(CVideoEncoderBase* encoder, CKWMem* configuration) { Config(encoder, configuration); }
void D_DECODER_Config(CVideoDecoderBase* decoder, CKWMem* configuration) { Config(decoder, configuration); }
void D_ENCODER_Destroy(CVideoEncoderBase*& encoder) { Destroy(encoder); }
void D_DECODER_Destroy(CVideoDecoderBase*& decoder) { Destroy(decoder); }

void D_ENCODER_Process(CVideoEncoderBase* encoder, CKWMem* frame, CKWImage* image, int keyFrame) {
  Guarded([=] {
    TEncodeOptions options;
    options.keyFrame = keyFrame != 0;
    Required(encoder, kSource, __LINE__).Encode(Required(frame, kSource, __LINE__), Required(image, kSource, __LINE__), options);
  });
}

void D_DECODER_Process(CVideoDecoderBase*& decoder, CKWImage* image, void* frame, int length) {
  // The slot goes by reference: DecodeFrame may put another decoder into the host's pointer when
  // the frame's format changes.
  Guarded([&] {
    const CKWMem bytes = CKWMem::Over(frame, length);
    // Called for its length check alone. It comes before DecodeFrame, so a short frame leaves the
    // slot as it was.
    Header(bytes);
    DecodeFrame(decoder, Required(image, kSource, __LINE__), bytes);
  });
}

void D_DECODER_SetBaseImage(CVideoDecoderBase* decoder, CKWImage* image) {
  // Null arguments and formats other than 7 are passed over silently.
  if (decoder && image && decoder->GetVideoFormat() == 7)
    decoder->SetBaseImage(*image);
}

int D_GetVideoFormat(CKWMem* frame) { return I16(Header(Required(frame, kSource, __LINE__)) + 24); }

void D_GetFrameInfo(CKWMem* frame, int& width, int& height, int& videoFormat, int& differenceFlag, int& headerWord28,
                    int& baseFlag, CKWMem* payload) {
  Guarded([&] {
    // Returns before an output is written, so the caller's variables keep their values.
    if (!frame)
      return;
    const unsigned char* h = Header(*frame);
    width = static_cast<int>(U32(h + 32));
    height = static_cast<int>(U32(h + 36));
    videoFormat = I16(h + 24);
    differenceFlag = I16(h + 26);
    headerWord28 = I16(h + 28);
    if (videoFormat == 7) {
      baseFlag = static_cast<int>(U32(h + 72));
      // A format 7 difference frame with 0 at offset 72 reports base 1; a stored 5 stays 5.
      if (differenceFlag == 1 && baseFlag == 0)
        baseFlag = 1;
    } else {
      baseFlag = differenceFlag;
    }
    // The payload starts at 64 whatever the header's size field says: hosts of this library
    // skip the rest of the header themselves.
    if (payload)
      payload->Map(*frame, 64, frame->GetSize() - 64);
  });
}

void D_GetFrameInfo(CKWMem* frame, int& width, int& height, int& videoFormat, int& differenceFlag, int& headerWord28,
                    CKWMem* payload) {
  int baseFlag = 0;
  D_GetFrameInfo(frame, width, height, videoFormat, differenceFlag, headerWord28, baseFlag, payload);
}

void D_GetFrameInfo(void* frame, int length, int& width, int& height, int& videoFormat, int& differenceFlag,
                    int& headerWord28, int& baseFlag, void*& payload, int& payloadLength) {
  // The view lies over the host's buffer, so the returned payload pointer is good for as long as
  // that buffer, not just for these locals. A length of 1000 gives frame + 64 and 936.
  CKWMem bytes, view;
  Guarded([&] { bytes = CKWMem::Over(frame, length); });
  D_GetFrameInfo(&bytes, width, height, videoFormat, differenceFlag, headerWord28, baseFlag, &view);
  payload = view.GetPtr();
  payloadLength = view.GetSize();
}

void D_GetFrameInfo(void* frame, int length, int& width, int& height, int& videoFormat, int& differenceFlag,
                    int& headerWord28, void*& payload, int& payloadLength) {
  int baseFlag = 0;
  D_GetFrameInfo(frame, length, width, height, videoFormat, differenceFlag, headerWord28, baseFlag, payload, payloadLength);
}

int D_GetLayerCount(CKWMem* frame) {
  const int format = D_GetVideoFormat(frame);
  return format == 0 || format == 4 ? 4 : 0;
}

void D_GetLayerSizes(CKWMem* frame, int* sizes) {
  if (D_GetLayerCount(frame) == 4)
    GetLayerSizes(*frame, sizes);
}

int D_DecomposeToLayers(CKWMem* frame, CKWMem** layers) {
  if (D_GetLayerCount(frame) != 4)
    return 0;
  return DecomposeToLayers(*frame, layers);
}

void D_ComposeFromLayers(CKWMem* frame, CKWMem** layers, int count) {
  if (count < 1 || !layers || !layers[0])
    Raise("Invalid range", __LINE__);
  // The first layer's format with its difference flag: a difference layer is not joined.
  const uint32_t kind = U32(Header(*layers[0]) + 24);
  // Four bytes at 24 hold both 16-bit fields: format 4 with flag 1 reads as 0x10004, matches
  // neither value, and the output frame stays untouched.
  if (kind != 0 && kind != 4)
    return;
  ComposeFromLayers(Required(frame, kSource, __LINE__), layers, count);
}

void D_Add_Header_to_JPEG_stream(CKWMem* frame, unsigned char* jpeg, int length) {
  Guarded([=] {
    CKWMem& out = Required(frame, kSource, __LINE__);
    // The upper bound keeps length + kFrameHeaderSize within an int.
    if (length < 1 || length > INT32_MAX - kFrameHeaderSize || !jpeg)
      Raise("Invalid range", __LINE__);
    // The size is read before the block is reset, so an unreadable JPEG leaves the block's old
    // content in place.
    int width = 0, height = 0;
    try {
      CJPEGDecoder().ReadHeader(jpeg, length, width, height);
    } catch (const kwlib::CException&) {
      throw TUnreadableJpeg{};
    }
    out.Reset();
    out.SetSize(length + kFrameHeaderSize);
    unsigned char* h = out.GetPtr();
    if (!h)
      Raise("Using null-pointer", __LINE__);
    // Fields not set below must read as 0, among them the difference flag at 26 and the high byte
    // of the format at 25.
    std::memset(h, 0, kFrameHeaderSize);
    PutU32(h + 0, 2);
    PutU32(h + 4, static_cast<uint32_t>(length + kFrameHeaderSize));
    PutU32(h + 8, kFrameHeaderSize);
    h[24] = 3;
    // One write fills two 16-bit fields: 0 at 28 and 1 at 30.
    PutU32(h + 28, 0x10000);
    PutU32(h + 32, static_cast<uint32_t>(width));
    PutU32(h + 36, static_cast<uint32_t>(height));
    std::memcpy(h + kFrameHeaderSize, jpeg, static_cast<size_t>(length));
  });
}

} // namespace ynq
