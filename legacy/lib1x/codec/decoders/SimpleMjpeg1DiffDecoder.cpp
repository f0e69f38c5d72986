/*
 * Turns SIMPLEMJPEG1DIFF frames into pictures while keeping one base picture between calls. A key
 * frame is decoded whole, copied into the base and handed out; a difference frame needs that base
 * and decodes a strip of 16 x 16 blocks, which are pasted into a copy of it. The base stays as it
 * is until the next key frame, so each difference frame is relative to the key frame and not to
 * the frame before. The scale-down of the base governs the difference frames that follow it.
 */
#include "legacy/lib1x/codec/decoders/SimpleMjpeg1DiffDecoder.h"

#include <algorithm>
#include <cstring>

#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

namespace {

[[noreturn]] void Refuse(int line, const char* text) {
  throw NBase::EFormat(TSourceLocation::At("Decoder_SIMPLEMJPEG1DIFF", line), text);
}

// Copies the word out because `stream` may sit at an unaligned address; the caller must have
// checked that at + 4 bytes exist.
uint32_t StreamWord(const uint8_t* stream, int at) {
  uint32_t v;
  std::memcpy(&v, stream + at, 4);
  return v;
}

} // namespace

CVideoDecoder_SIMPLEMJPEG1DIFF::CVideoDecoder_SIMPLEMJPEG1DIFF(const NBase::CKWMem& frame, int scaleDown)
    : CVideoDecoderBase(TFrameHeader::Read(CheckedFrame(frame)), scaleDown), requestedScaleDown_(scaleDown) {
  if (TFrameHeader::Read(CheckedFrame(frame)).videoFormat != SIMPLEMJPEG1DIFF)
    throw NBase::EException("Video format isn't SIMPLEMJPEG1DIFF");
  CheckPictureSize(width_, height_);
  // 0 would divide at the first key frame; the other values have no decoding.
  if (!IsBlockScaleDown(scaleDown))
    throw NBase::EException("Unsupported scaledown");
  scaleDown_ = scaleDown;
}

// Stores only the request. `scaleDown_` must keep describing `base_`, or the blocks of the next
// difference frame would be decoded and placed at another scale than the picture they go into.
void CVideoDecoder_SIMPLEMJPEG1DIFF::SetScaleDown(int scaleDown) {
  if (!IsBlockScaleDown(scaleDown))
    throw NBase::EException("Unsupported scaledown");
  requestedScaleDown_ = scaleDown;
}

std::unique_ptr<NBase::CKWImage> CVideoDecoder_SIMPLEMJPEG1DIFF::DecodeBlockImage(const uint8_t* stream, size_t bytes,
                                                                                  int width, int height,
                                                                                  int pixelFormat) const {
  return DecodeBlockPicture(stream, bytes, width, height, pixelFormat, scaleDown_,
                            "SIMPLEMJPEG1DIFF: a ::Decompress() parameter is invalid", "Decoder_SIMPLEMJPEG1DIFF");
}

// Strip block i belongs at picture block blocks[i], numbered row by row. The numbers are not
// checked here, so Decode must have refused those outside the picture, and the strip must have the
// base's pixel format and scale.
void CVideoDecoder_SIMPLEMJPEG1DIFF::PasteChangedBlocks(NBase::CKWImage& result, const NBase::CKWImage& strip,
                                                        const std::vector<uint16_t>& blocks) const {
  NBase::CKWImage::Copy(result, base_);
  const NBase::CKWImageImplBase& to = *result.Impl();
  const NBase::CKWImageImplBase& from = *strip.Impl();
  const int format = to.GetPixelFormat();
  if (format < 2 || format > 5)
    throw NBase::EException("Invalid pixelformat for simplemjpeg1diff encoder!\n");
  // `p` is the pixels held by one 4-byte sample and x positions count samples. With p 2 and s 1 a
  // block row is 16 / 2 / 1 = 8 samples, or 32 bytes.
  const int s = scaleDown_, p = to.GetSampleDx();
  const int across = width_ / 16;
  const int rows = 16 / s, samples = 16 / p / s;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const int u = blocks[i];
    // For width 160, p 2 and s 2, block 11 is column 1 of row 1: tx = 16 / 2 / 2 = 4 samples and
    // ty = 16 / 2 = 8 rows.
    const int tx = (u % across) * 16 / p / s, ty = (u / across) * 16 / s;
    const int sx = static_cast<int>(i) * 16 / p / s;
    for (int r = 0; r < rows; ++r)
      std::memcpy(to.GetPtr(tx, ty + r), from.GetPtr(sx, r), static_cast<size_t>(samples) * 4);
  }
}

int CVideoDecoder_SIMPLEMJPEG1DIFF::Decode(NBase::CKWMem& result, const NBase::CKWMem& frame, int pixelFormat) {
  // The record is zeroed before any check, so a refusal leaves a null image field and not the
  // pointer of an earlier call.
  result.Resize(kDecodeRecordBytes);
  std::memset(result.GetPtr(0), 0, kDecodeRecordBytes);
  const uint8_t* data = CheckedFrame(frame);
  const TFrameHeader h = TFrameHeader::Read(data);
  if (static_cast<int32_t>(h.width) != width_ || static_cast<int32_t>(h.height) != height_)
    Refuse(64, " SIMPLEMJPEG1DIFF decoder: the frame and decoder dimensions differ\n");
  if (h.videoFormat != SIMPLEMJPEG1DIFF)
    Refuse(68, " SIMPLEMJPEG1DIFF decoder: the frame wasn't compressed with the "
               "\t\t\t\t\t\t\t\t\tSIMPLEMJPEG1DIFF-codec!\n");
  // The payload after the header: no further than the view nor the header's total size (which a
  // broken frame may give below the header's own).
  const size_t total = std::min<size_t>(static_cast<size_t>(frame.Size()), h.totalSize);
  const size_t payload = total > kFrameHeaderBytes ? total - kFrameHeaderBytes : 0;
  const uint8_t* body = data + kFrameHeaderBytes;
  if (h.differenceFlag == 0) {
    const int s = requestedScaleDown_;
    // DecodeBlockImage reads `scaleDown_`, so the requested value has to be in place during the
    // call; it stays there on success.
    std::unique_ptr<NBase::CKWImage> picture = [&] {
      const int saved = scaleDown_;
      scaleDown_ = s;
      try {
        auto made = DecodeBlockImage(body, payload, width_ / s, height_ / s, pixelFormat);
        return made;
      } catch (...) {
        scaleDown_ = saved; // a failed key frame keeps the base and its scale-down
        throw;
      }
    }();
    // The base needs its own copy, since the decoded picture itself goes to the caller through the
    // record.
    NBase::CKWImage::Copy(base_, *picture);
    WriteRecord(result, h.timeStamp, picture.get());
    // Released only once the record holds the pointer, so an exception before that still frees the
    // picture.
    picture.release();
    return 1;
  }
  if (!base_.IsAssigned())
    throw NBase::EException("Nem volt ervenyes baziskep!");
  // The list and the strip's stream within the frame; the list's count is the header's; every
  // block inside the picture; the strip one block high and one block wide per block.
  const uint64_t listBytes = h.section[2];
  if (listBytes > payload)
    throw NBase::ERange(TSourceLocation::At("KWMem_Impl", 378));
  std::vector<uint16_t> blocks;
  if (!ReadBlockList(body, static_cast<size_t>(listBytes), blocks) || blocks.size() != h.section[1])
    Refuse(90, " SIMPLEMJPEG1DIFF decoder: the changed-block list is broken\n");
  const uint32_t count = static_cast<uint32_t>(width_ / 16) * static_cast<uint32_t>(height_ / 16);
  for (uint16_t u : blocks)
    if (u >= count)
      Refuse(95, " SIMPLEMJPEG1DIFF decoder: a changed block lies outside the picture\n");
  // Blocks are pasted by copying raw bytes, so the strip is decoded in the base's format, whatever
  // format was asked for.
  const int format = base_.Impl()->GetPixelFormat();
  auto picture = std::make_unique<NBase::CKWImage>();
  if (blocks.empty()) {
    NBase::CKWImage::Copy(*picture, base_);
  } else {
    const uint8_t* stream = body + listBytes;
    const size_t streamBytes = static_cast<size_t>(payload - listBytes);
    const uint64_t stripWidth = uint64_t{16} * blocks.size();
    // The length test comes first because the words at 100 and 104 lie inside those 112 bytes.
    // Three blocks need a strip 48 wide and 16 high.
    if (static_cast<int16_t>(h.blockSize) != 16 || streamBytes < 112 || StreamWord(stream, 100) != stripWidth ||
        StreamWord(stream, 104) != 16)
      Refuse(100, " SIMPLEMJPEG1DIFF decoder: the strip does not hold the changed blocks\n");
    std::unique_ptr<NBase::CKWImage> strip = DecodeBlockImage(
        stream, streamBytes, static_cast<int>(stripWidth) / scaleDown_, 16 / scaleDown_, format);
    PasteChangedBlocks(*picture, *strip, blocks);
  }
  if (format != pixelFormat) {
    // Converts into a separate image, so `base_` keeps the key frame's format for later frames.
    auto converted = std::make_unique<NBase::CKWImage>();
    NBase::CKWImage::ConvertOrCopy(*converted, pixelFormat, *picture);
    picture = std::move(converted);
  }
  WriteRecord(result, h.timeStamp, picture.get());
  picture.release();
  return 1;
}

} // namespace NCompress::NKWVideoCodec
