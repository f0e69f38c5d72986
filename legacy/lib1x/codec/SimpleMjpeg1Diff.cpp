/*
 * Encodes frames as full key pictures or as strips of changed blocks, and writes and reads the
 * list that numbers those blocks. Configure must succeed before a frame is encoded. The shorter
 * EncodeFrame builds the reduced gray picture and passes it to the longer one, which checks sizes,
 * picks key or difference and fills in the header last. EncodeKey keeps the picture and its
 * reduced copy, and EncodeDifference compares against that reduced copy until the next key frame.
 * Both compress into the shared work_ buffer, then copy the bytes behind the header.
 */
#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"

namespace NCompress::NKWVideoCodec {

using NBase::TSourceLocation;

namespace {

constexpr int kOffsetBits = 6;

void PutU16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t GetU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint32_t GetU16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

} // namespace

// ---- Block list ----------------------------------------------------------------------------------

std::vector<uint8_t> WriteBlockList(const std::vector<uint16_t>& blocks) {
  const size_t n = blocks.size();
  std::vector<std::pair<uint16_t, uint16_t>> runs;
  uint32_t segment = 0;
  // A run is stored only where the segment, the number divided by 64, differs from the one before,
  // starting from 0. The advance is a plain difference, so the numbers must ascend. For 3, 70, 71,
  // 200 the segments 0, 1, 1, 3 give runs {1, 1} and {3, 2}.
  for (size_t j = 0; j < n; ++j)
    if (blocks[j] / 64u != segment) {
      runs.emplace_back(uint16_t(j), uint16_t(blocks[j] / 64u - segment));
      segment = blocks[j] / 64u;
    }
  // The packed offsets' bytes rounded as the format has them (none for an empty list).
  const size_t packed = n == 0 ? 0 : ((n * kOffsetBits) / 8 + 7) & ~size_t{3};
  std::vector<uint8_t> out(12 + 4 * runs.size() + packed, 0);
  PutU32(&out[0], uint32_t(n));
  PutU32(&out[4], uint32_t(runs.size()));
  out[8] = kOffsetBits;
  for (size_t i = 0; i < runs.size(); ++i) {
    PutU16(&out[12 + 4 * i], runs[i].first);
    PutU16(&out[14 + 4 * i], runs[i].second);
  }
  uint8_t* bits = &out[12 + 4 * runs.size()];
  for (size_t j = 0; j < n; ++j) {
    const uint32_t offset = blocks[j] % 64u;
    for (int b = 0; b < kOffsetBits; ++b)
      if (offset >> b & 1) {
        // Bit b of offset j goes to bit 6j + b of the packed area: j = 1, b = 2 is bit 8, the
        // lowest bit of byte 1.
        const size_t at = j * kOffsetBits + size_t(b);
        bits[at / 8] = uint8_t(bits[at / 8] | 1u << (at % 8)); // LSB-first words are LSB-first bytes
      }
  }
  return out;
}

// Both counts are checked against the bytes at hand before they are used, in 64-bit arithmetic so
// that large 32-bit counts cannot wrap. On false, blocks may hold the numbers read up to the
// failure, so use it only after true.
bool ReadBlockList(const uint8_t* list, size_t bytes, std::vector<uint16_t>& blocks) {
  blocks.clear();
  if (list == nullptr || bytes < 12)
    return false;
  const uint64_t n = GetU32(list), runs = GetU32(list + 4), width = list[8];
  if (width < 1 || width > 16 || 12 + 4 * runs > bytes)
    return false;
  const uint8_t* bits = list + 12 + 4 * runs;
  if (n * width > (bytes - 12 - 4 * runs) * 8)
    return false; // offsets beyond the list's bytes
  blocks.reserve(size_t(n));
  uint64_t base = 0, run = 0;
  for (uint64_t j = 0; j < n; ++j) {
    // Runs are taken in list order as their position comes; one left behind is out of order.
    while (run < runs && GetU16(list + 12 + 4 * run) <= j) {
      if (GetU16(list + 12 + 4 * run) < j)
        return false;
      // Runs that name the same position add up. An advance counts segments of 1 << width numbers,
      // so at width 6 an advance of 2 adds 128.
      base += uint64_t(GetU16(list + 14 + 4 * run)) << width;
      ++run;
    }
    uint32_t v = 0;
    for (uint64_t b = 0; b < width; ++b) {
      const uint64_t at = j * width + b;
      v |= uint32_t(bits[at / 8] >> (at % 8) & 1) << b;
    }
    blocks.push_back(uint16_t(base + v));
    // The push has already cut a sum past 65535 to 16 bits, so the list is refused here rather
    // than yield another block's number.
    if (base + v > 0xFFFF)
      return false;
  }
  return true;
}

// ---- Encoder -------------------------------------------------------------------------------------

void CVideoEncoder_SIMPLEMJPEG1DIFF::Configure(const NBase::CKWData& settings) {
  CVideoEncoderBase::Configure(settings);
  // The base call has set configured_. Clearing it until the end means that a setting refused
  // part-way leaves an encoder whose EncodeFrame throws.
  configured_ = false;
  if (frameWidth_ % 16 != 0 || frameHeight_ % 16 != 0 || frameWidth_ <= 0 || frameHeight_ <= 0)
    throw NBase::ERange(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 47), "frame dimensions aren't dividable by 16\n");
  // Block numbers are 16-bit: more blocks would paste the wrong ones.
  if (int64_t{frameWidth_ / 16} * (frameHeight_ / 16) > kMaxDifferenceBlocks)
    throw NBase::ERange(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 48), "too many blocks for the block list\n");
  // The defaults equal the size ReduceGray produces, 88 x 72 for a 704 x 576 frame; with another
  // size the shorter EncodeFrame ends in the size error.
  smallWidth_ = settings.ReadInteger("small_img_dx", frameWidth_ / 8);
  smallHeight_ = settings.ReadInteger("small_img_dy", frameHeight_ / 8);
  jpegQuality_ = settings.ReadInteger("jpeg_quality", 85);
  ConfigureRhythm(settings, 60, "Encoder_SIMPLEMJPEG1DIFF");
  blockViolation_ = settings.ReadInteger("block_violation_treshold", 600);
  violationRunLimit_ = settings.ReadInteger("tb_violation_treshold", 2);
  threshold_ = settings.ReadInteger("treshold", 7);
  violationRun_ = 0;
  base_.CreateBySizeInPixels(4, frameWidth_, frameHeight_);
  smallBase_.CreateBySizeInPixels(4, smallWidth_, smallHeight_);
  MakeEncoderLumaQuantTable(jpegQuality_, lumaTable_, 2);
  MakeEncoderChromaQuantTable(jpegQuality_, chromaTable_, 2);
  AllocateWork("Encoder_SIMPLEMJPEG1DIFF");
  configured_ = true;
}

void CVideoEncoder_SIMPLEMJPEG1DIFF::ReduceGray(NBase::CKWImage& reduced, const NBase::CKWImage& input) {
  NBase::CKWImage gray;
  gray.ConvertOrMap(1, input);
  const NBase::CKWImageImplBase& g = *gray.Impl();
  const int w = g.GetDxInPixels() / 8, h = g.GetDyInPixels() / 8;
  reduced.CreateBySizeInPixels(1, w, h);
  std::vector<uint32_t> sums(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (int r = 0; r < 8; ++r) {
      const uint8_t* row = g.GetPtr(0, y * 8 + r);
      for (int x = 0; x < w * 8; ++x)
        sums[static_cast<size_t>(x / 8)] += row[x];
    }
    uint8_t* out = reduced.Impl()->GetPtr(0, y);
    // Adding half of 64 rounds to the nearest level: a sum of 6368 (mean 99.5) gives 100, 6367
    // gives 99.
    for (int x = 0; x < w; ++x)
      out[x] = static_cast<uint8_t>((sums[static_cast<size_t>(x)] + 32) / 64);
  }
}

void CVideoEncoder_SIMPLEMJPEG1DIFF::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                                 const NBase::CKWImage& input, int64_t timeStamp, bool reference) {
  if (NBase::GetLogger())
    NBase::LogF("Overhead in calling encodeframe\n");
  NBase::CKWImage reduced;
  ReduceGray(reduced, input);
  EncodeFrame(result, output, input, reduced, timeStamp, reference);
}

int CVideoEncoder_SIMPLEMJPEG1DIFF::EncodeKey(NBase::CKWMem& output, const NBase::CKWImage& input,
                                              const NBase::CKWImage& reduced) {
  // Difference frames are measured against these copies and leave them alone, so each one depends
  // on its key frame and not on the frames between.
  NBase::CKWImage::Copy(base_, input);
  NBase::CKWImage::Copy(smallBase_, reduced);
  const int s = Compress_Image(work_, workBytes_, base_, lumaTable_, chromaTable_, jpegQuality_);
  if (s <= 0)
    throw NBase::EException(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 170));
  output.Resize(kFrameHeaderBytes + s);
  std::memset(output.GetPtr(0), 0, kFrameHeaderBytes);
  std::memcpy(output.GetPtr(kFrameHeaderBytes), work_, static_cast<size_t>(s));
  return 0;
}

int CVideoEncoder_SIMPLEMJPEG1DIFF::EncodeDifference(NBase::CKWMem& output, const NBase::CKWImage& input,
                                                     const NBase::CKWImage& reduced, uint32_t& runs) {
  const NBase::CKWImageImplBase& in = *input.Impl();
  const int format = in.GetPixelFormat();
  // Pixels in one four-byte sample. GetPtr is given sample positions here, so a block's 16 pixels
  // span 16 samples in formats 2 and 3 but 8 in formats 4 and 5.
  int unit;
  if (format == 2 || format == 3)
    unit = 1;
  else if (format == 4 || format == 5)
    unit = 2;
  else
    throw NBase::EException("Invalid pixelformat for simplemjpeg1diff encoder!\n");
  // A changed 2 x 2 cell of the reduced pictures marks its block and the four beside it.
  const int gw = smallWidth_ / 2 + 2, gh = smallHeight_ / 2 + 2;
  // For a reduced picture of 20 x 16 the grid is 12 x 10: a border one cell wide takes the marks
  // that fall beyond the edge, and the collecting loop below skips it.
  std::vector<uint8_t> grid(static_cast<size_t>(gw) * gh, 0);
  const NBase::CKWImageImplBase& a = *smallBase_.Impl();
  const NBase::CKWImageImplBase& b = *reduced.Impl();
  for (int y = 0; y < (smallHeight_ + 1) / 2; ++y)
    for (int x = 0; x < (smallWidth_ + 1) / 2; ++x) {
      int g = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int px = 2 * x + dx, py = 2 * y + dy;
          if (px < smallWidth_ && py < smallHeight_)
            g += std::abs(a.GetPtr(px, py)[0] - b.GetPtr(px, py)[0]);
        }
      // g sums four absolute differences: at the default threshold_ of 7, four pixels off by 1
      // leave the cell alone and four off by 2 mark it. On a 12-wide grid cell (5, 4) is entry 66,
      // with 65, 67, 54 and 78 around it.
      if (g > threshold_) {
        const int c = (y + 1) * gw + x + 1;
        grid[size_t(c)] = grid[size_t(c - 1)] = grid[size_t(c + 1)] = grid[size_t(c - gw)] = grid[size_t(c + gw)] = 255;
      }
    }
  std::vector<uint16_t> blocks;
  // Counts the inner cells row by row, so the numbers come out ascending, as WriteBlockList needs.
  // At the default eighth size one cell covers one 16 x 16 block, which makes index the block's
  // number.
  int index = 0;
  for (int y = 1; y < gh - 1; ++y)
    for (int x = 1; x < gw - 1; ++x, ++index)
      if (grid[size_t(y) * gw + x] == 255)
        blocks.push_back(static_cast<uint16_t>(index));
  const int n = static_cast<int>(blocks.size());
  const std::vector<uint8_t> list = WriteBlockList(blocks);
  int s = 0;
  // Without a changed block there is no strip, and the frame ends after the 12-byte list.
  if (n > 0) {
    NBase::CKWImage strip;
    strip.CreateBySizeInPixels(format, n * 16, 16);
    const int across = frameWidth_ / 16;
    const size_t blockBytes = static_cast<size_t>(16 / unit) * 4;
    for (int j = 0; j < n; ++j) {
      const int row = blocks[size_t(j)] / across, col = blocks[size_t(j)] % across;
      for (int r = 0; r < 16; ++r)
        std::memcpy(strip.Impl()->GetPtr(j * 16 / unit, r), in.GetPtr(col * 16 / unit, row * 16 + r), blockBytes);
    }
    s = Compress_Image(work_, workBytes_, strip, lumaTable_, chromaTable_, static_cast<int16_t>(jpegQuality_));
    if (s <= 0)
      throw NBase::EException(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 240));
  }
  const int l = static_cast<int>(list.size());
  output.Resize(kFrameHeaderBytes + l + s);
  uint8_t* out = output.GetPtr(0);
  std::memset(out, 0, kFrameHeaderBytes);
  std::memcpy(out + kFrameHeaderBytes, list.data(), list.size());
  if (s > 0)
    std::memcpy(out + kFrameHeaderBytes + l, work_, static_cast<size_t>(s));
  runs = GetU32(list.data() + 4);
  return n;
}

void CVideoEncoder_SIMPLEMJPEG1DIFF::EncodeFrame(TKWEncodeFrameResult& result, NBase::CKWMem& output,
                                                 const NBase::CKWImage& input, const NBase::CKWImage& reduced,
                                                 int64_t timeStamp, bool reference) {
  const bool referenceFlag = StepStorageWindow(reference, timeStamp);
  if (!configured_)
    throw NBase::EException(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 115), "Codec not started\n");
  if (!input.IsAssigned() || input.Impl()->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 626));
  if (!reduced.IsAssigned() || reduced.Impl()->GetPtr() == nullptr)
    throw NBase::ENullPtr(TSourceLocation::At("KWImage_Impl", 633));
  const int iw = input.Impl()->GetDxInPixels(), ih = input.Impl()->GetDyInPixels();
  const int rw = reduced.Impl()->GetDxInPixels(), rh = reduced.Impl()->GetDyInPixels();
  // The loops that follow index both pictures by the configured sizes and read one byte for a
  // reduced pixel, so a mismatch has to stop here, before the base pictures are touched.
  if (iw != frameWidth_ || ih != frameHeight_ || rw != smallWidth_ || rh != smallHeight_ ||
      reduced.Impl()->GetPixelFormat() != 1) {
    if (NBase::GetLogger()) {
      NBase::LogF("frame_pixel: %d, %d\n", frameWidth_, frameHeight_);
      NBase::LogF("r_frame: %d, %d\n", iw, ih);
      NBase::LogF("small_frame: %d, %d\n", smallWidth_, smallHeight_);
      NBase::LogF("r_small_frame: %d, %d\n", rw, rh);
    }
    throw NBase::EFormat(TSourceLocation::At("Encoder_SIMPLEMJPEG1DIFF", 129),
                         "frame dimensions differ from the values in the codec\n");
  }
  // violationRun_ still counts up to the previous frame. At the default limit of 2, three frames
  // in a row over blockViolation_ make the fourth a key frame, and a key frame, with changed at 0,
  // clears the run.
  const bool key = TakeKeyFrame(violationRun_ > violationRunLimit_);
  int changed = 0;
  uint32_t runs = 0;
  if (key) {
    EncodeKey(output, input, reduced);
    baseTimeStamp_ = timeStamp;
  } else {
    changed = EncodeDifference(output, input, reduced, runs);
    ++baseCounter_;
  }
  violationRun_ = changed > blockViolation_ ? violationRun_ + 1 : 0;
  TFrameHeader h = FrameHeader(SIMPLEMJPEG1DIFF, output.Size(), timeStamp, key, referenceFlag);
  h.blockSize = 16;
  if (!key) {
    h.section[0] = runs;
    h.section[1] = static_cast<uint32_t>(changed);
    // Repeats the size WriteBlockList computes and must change with it, since section[3] is the
    // rest of the frame. Four blocks in two runs give 12 + 8 + 8 = 28.
    h.section[2] = static_cast<uint32_t>(12 + 4 * runs + (changed == 0 ? 0 : ((changed * 6) / 8 + 7) & ~3));
    h.section[3] = static_cast<uint32_t>(output.Size()) - kFrameHeaderBytes - h.section[2];
  }
  h.WriteFields(output.GetPtr(0));
  result = {h.keyFlag, h.differenceFlag, h.referenceFlag};
}

} // namespace NCompress::NKWVideoCodec
