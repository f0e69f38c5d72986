#pragma once
// SIMPLEMJPEG1DIFF (video format 4): a key frame is the whole picture as one block stream; a
// difference frame carries only the 16 x 16 blocks that changed against the last key frame, as a
// list of their numbers and one block stream of a strip picture holding them side by side. Changes
// are found on gray copies reduced by 8; a run of frames with too many changed blocks brings the
// next key frame early.
//
// Difference frame from byte 112: the block list (header offset 88 bytes), then the strip's stream
// (offset 92 bytes). Header offsets 80 and 84 repeat the list's run count and block count. The list:
// u32 block count n, u32 run count r, u8 bits per offset (6), 3 unwritten bytes, r runs of u16 list
// position and u16 segment advance, then the n offsets packed least significant bit first into
// little-endian 16-bit words. Block number = 64 x (segment advances so far) + offset.
#include <cstdint>
#include <vector>

#include "legacy/lib1x/codec/Mjpeg1Diff.h"

namespace NCompress::NKWVideoCodec {

inline constexpr int kMaxDifferenceBlocks = 65536; // block numbers are 16-bit

// The list bytes of ascending block numbers (12 bytes for none).
std::vector<uint8_t> WriteBlockList(const std::vector<uint16_t>& blocks);

// The block numbers of a list of `bytes` bytes, or false when the list is cut short, its runs are
// out of order or its offsets are wider than 16 bits.
bool ReadBlockList(const uint8_t* list, size_t bytes, std::vector<uint16_t>& blocks);

class CVideoEncoder_SIMPLEMJPEG1DIFF final : public CDifferenceEncoderBase {
public:
  // ERange "frame dimensions aren't dividable by 16\n" for a frame that is not whole blocks, ERange
  // for a frame of more blocks than 16-bit numbers reach or a "baseimagefrequency" below 1.
  void Configure(const NBase::CKWData& settings) override;
  // Reduces the picture to gray at 1/8 and encodes with the second form.
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input, int64_t timeStamp,
                   bool reference) override;
  void EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output, const NBase::CKWImage& input,
                   const NBase::CKWImage& reducedGray, int64_t timeStamp, bool reference) override;
  TKWVideoFormat GetVideoFormat() const override { return SIMPLEMJPEG1DIFF; }
  const char* GetName() const override { return "SIMPLEMJPEG1DIFF"; }

  // Each pixel the rounded mean of the 8 x 8 gray pixels it covers.
  static void ReduceGray(NBase::CKWImage& reduced, const NBase::CKWImage& input);

private:
  int EncodeKey(NBase::CKWMem& output, const NBase::CKWImage& input, const NBase::CKWImage& reduced);
  int EncodeDifference(NBase::CKWMem& output, const NBase::CKWImage& input, const NBase::CKWImage& reduced,
                       uint32_t& runs);

  int32_t smallWidth_ = 80, smallHeight_ = 60;
  int32_t blockViolation_ = 600, violationRunLimit_ = 2, violationRun_ = 0, threshold_ = 7;
  NBase::CKWImage base_, smallBase_;
};

} // namespace NCompress::NKWVideoCodec
