// Frames our encoders wrote, split into layers and joined again: the bytes come back, every leading
// run of layers decodes at every scale, and the current library splits the same frame alike.
#include "legacy/lib1x/codec/layers/Layers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "legacy/lib1x/api/Lib1xHost_test.h"
#include "legacy/lib1x/codec/FrameBytes_test.h"
#include "legacy/lib1x/codec/VideoCodec.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/video_frame_header.h"

namespace {

using namespace framebytestest;

using namespace NCompress::NKWVideoCodec;
using Bytes = std::vector<uint8_t>;

// Frames of a textured 128 x 96 picture: MJPEG1, and a key and a difference frame of SIMPLEMJPEG1DIFF
// and of MJPEG1DIFF.
struct Clip {
  Bytes mjpeg1, key, diff, diffKey, diffDiff;
  // Both difference frames come from the encoder that wrote their key: s and d live on across the
  // repaint, and the repaint must stand between the two encodes, or the second picture would be
  // the same as the first.
  Clip() {
    NBase::CKWImage picture;
    picture.CreateBySizeInPixels(4, 128, 96);
    // A pixel is two bytes, so a row of 128 pixels is 256 bytes. The even bytes are the luma that
    // Luma() reads back.
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 256; ++x)
        picture.Impl()->GetPtr(0, y)[x] = uint8_t(x % 2 ? 128 + (y % 20) : 40 + (x * 3 + y * 7) % 150);
    auto encode = [&](int format, NBase::CKWImage& input, int64_t ts, Bytes& out, CVideoEncoderBase* encoder) {
      (void)format;
      NBase::CKWMem frame;
      CVideoEncoderBase::TKWEncodeFrameResult r;
      encoder->EncodeFrame(r, frame, input, ts, false);
      out = Of(frame);
    };
    NBase::CKWData tree;
    tree.AddInteger("frame_pixel_dx", 128);
    tree.AddInteger("frame_pixel_dy", 96);
    auto m = CreateVideoEncoder(MJPEG1);
    m->Configure(tree);
    encode(MJPEG1, picture, 0, mjpeg1, m.get());
    auto s = CreateVideoEncoder(SIMPLEMJPEG1DIFF);
    s->Configure(tree);
    encode(SIMPLEMJPEG1DIFF, picture, 0, key, s.get());
    auto d = CreateVideoEncoder(MJPEG1DIFF);
    d->Configure(tree);
    encode(MJPEG1DIFF, picture, 0, diffKey, d.get());
    // 60 bytes are 30 pixels of the row, set to 220 over 40 rows, so only part of the picture
    // changes between key and difference.
    for (int y = 20; y < 60; ++y)
      std::memset(picture.Impl()->GetPtr(20, y), 220, 60);
    encode(SIMPLEMJPEG1DIFF, picture, 40, diff, s.get());
    encode(MJPEG1DIFF, picture, 40, diffDiff, d.get());
  }
};

const Clip& Frames() {
  // Encoded on the first call and shared by the tests; a test that alters a frame copies it first.
  static const Clip clip;
  return clip;
}

// Owns the blocks that DecomposeToLayers hands out, so they are freed even when an ASSERT leaves a
// test early. Slots still null are harmless to delete. Pass it by reference: a copy would delete
// the same blocks again.
struct Layers {
  NBase::CKWMem* at[4] = {};
  ~Layers() {
    for (auto* m : at)
      delete m;
  }
};

Bytes Join(const Layers& layers, int count) {
  NBase::CKWMem out;
  ComposeFromLayers(out, layers.at, count);
  return Of(out);
}

// The luma of a frame decoded at a scale (after `key`, when given, at the same scale).
Bytes Luma(const Bytes& frame, int scale, const Bytes* key = nullptr) {
  CKWVideoDecoder decoder;
  NBase::CKWMem result;
  auto decode = [&](const Bytes& bytes) {
    auto m = Mem(bytes);
    decoder.DecodeFrame(result, *m, 4);
    // Bytes 8 to 15 of the result hold the address of a heap image. The unique_ptr takes it over,
    // so every decoded image is freed, including the key's, which is dropped at once.
    uint64_t address;
    std::memcpy(&address, result.GetPtr(8), 8);
    return std::unique_ptr<NBase::CKWImage>(reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address)));
  };
  {
    // Init gets the frame that is decoded first, which is the key when there is one.
    auto m = Mem(key ? *key : frame);
    decoder.Init(*m, scale);
  }
  if (key)
    decode(*key);
  auto image = decode(frame);
  Bytes y;
  for (int r = 0; r < image->Impl()->GetDyInPixels(); ++r)
    for (int x = 0; x < image->Impl()->GetDxInPixels(); ++x)
      y.push_back(image->Impl()->GetPtr(0, r)[2 * x]);
  return y;
}

TEST(Layers, SplitAndJoinedFramesDecodeAtEveryScale) {
  const Clip& clip = Frames();
  for (const Bytes* frame : {&clip.mjpeg1, &clip.key, &clip.diff, &clip.diffKey, &clip.diffDiff}) {
    const bool diff = frame == &clip.diff || frame == &clip.diffDiff;
    // Only read for the difference frames; for the others the choice does not matter.
    const Bytes& itsKey = frame == &clip.diffDiff ? clip.diffKey : clip.key;
    const int streams = frame == &clip.diffKey ? 2 : 1;
    SCOPED_TRACE(frame == &clip.mjpeg1 ? "MJPEG1" : diff ? "difference frame" : "key frame");
    auto m = Mem(*frame);
    EXPECT_EQ(GetLayerCount(*m), 4);
    Layers layers;
    ASSERT_EQ(DecomposeToLayers(*m, layers.at), 4);
    int sizes[4];
    GetLayerSizes(*m, sizes);
    for (int k = 0; k < 4; ++k) {
      // Each block is a 32-byte layer header and its data. Layer 0 also carries the 112-byte frame
      // header and one 112-byte header per stream: 32 + 224 + sizes[0] for one stream, 32 + 336 +
      // sizes[0] for two.
      EXPECT_EQ(layers.at[k]->Size(), 32 + sizes[k] + (k == 0 ? 112 + 112 * streams : 0)) << k;
      EXPECT_EQ(Field<uint32_t>(*layers.at[k], 20), uint32_t(k));
    }
    // All four give the frame back, with 128 bytes of slack.
    Bytes whole = *frame;
    // Composing leaves 128 zero bytes at the end, so the expected frame needs them too.
    whole.resize(whole.size() + 128, 0);
    EXPECT_EQ(Join(layers, 4), whole);
    Layers keyLayers;
    std::unique_ptr<NBase::CKWMem> keyMem;
    // A difference frame cut to some layers is decoded after its key cut to the same count, so the
    // key is split as well.
    if (diff) {
      keyMem = Mem(itsKey);
      DecomposeToLayers(*keyMem, keyLayers.at);
    }
    for (int count = 1; count <= 4; ++count) {
      const Bytes joined = Join(layers, count);
      const Bytes joinedKey = diff ? Join(keyLayers, count) : Bytes();
      for (int scale : {1, 2, 4, 8}) {
        SCOPED_TRACE("layers " + std::to_string(count) + " scale " + std::to_string(scale));
        const Bytes y = Luma(joined, scale, diff ? &joinedKey : nullptr);
        if (frame == &clip.diffKey) {
          // Both streams keep their leading layers; the sections shrink, the map follows them.
          uint32_t a, b, c;
          std::memcpy(&a, &joined[80], 4), std::memcpy(&b, &joined[84], 4), std::memcpy(&c, &joined[88], 4);
          // The sizes stand in the header as a, b, c, but the sections follow it as a, c, b, so b
          // begins at 112 + a + c and ends just before the slack.
          EXPECT_EQ(112 + a + c + b + 128, joined.size());
          EXPECT_EQ(Bytes(joined.begin() + 112 + a + c, joined.begin() + 112 + a + c + b),
                    Bytes(frame->end() - b, frame->end()));
        }
        // Holds for every count, even when the layers are too few for the scale; at scale 8 it is
        // 16 x 12 = 192 values.
        EXPECT_EQ(y.size(), size_t(128 / scale) * (96 / scale));
        // The layers a scale reads are all there: the picture is the whole frame's.
        if ((scale == 8 && count >= 1) || (scale == 4 && count >= 2) || (scale == 2 && count >= 3) || count == 4) {
          EXPECT_EQ(y, Luma(*frame, scale, diff ? &itsKey : nullptr));
        }
      }
    }
  }
}

TEST(Layers, TheCurrentLibrarySplitsTheFramesAlike) {
  const Clip& clip = Frames();
  for (const Bytes* frame : {&clip.mjpeg1, &clip.key, &clip.diff}) {
    auto ours = Mem(*frame);
    Layers layers;
    ASSERT_EQ(DecomposeToLayers(*ours, layers.at), 4);
    kwlib::CKWMem theirsFrame(int(frame->size()));
    std::memcpy(theirsFrame.GetPtr(), frame->data(), frame->size());
    kwlib::CKWMem* theirs[4] = {};
    ASSERT_EQ(kwlib::DecomposeToLayers(theirsFrame, theirs), 4);
    for (int k = 0; k < 4; ++k) {
      const Bytes mine = Of(*layers.at[k]);
      const auto* p = reinterpret_cast<const uint8_t*>(theirs[k]->GetPtr());
      const Bytes other(p, p + theirs[k]->GetSize());
      // The data must match byte for byte. Of the 32-byte header only the five fields below are
      // compared, so bytes 8 to 15 and 28 to 31 may differ.
      EXPECT_EQ(Bytes(mine.begin() + 32, mine.end()), Bytes(other.begin() + 32, other.end())) << k;
      for (int at : {0, 4, 16, 20, 24})
        EXPECT_EQ(std::memcmp(&mine[size_t(at)], &other[size_t(at)], 4), 0) << k << " @" << at;
      // These blocks are raw pointers without an owner here, so each is freed by hand.
      delete theirs[k];
    }
  }
}

TEST(Layers, FormatsAndBrokenLayersThroughTheExports) {
  lib1xhost::Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // The exports are looked up by mangled name, which encodes the parameter types, so changing a
  // signature breaks the lookup.
  for (const char* name : {"_Z18GetLayerCount_HostPN5NBase6CKWMemE", "_Z18GetLayerSizes_HostPN5NBase6CKWMemEPi",
                           "_Z22ComposeFromLayers_HostPN5NBase6CKWMemEPS1_i",
                           "_Z22DecomposeToLayers_HostPN5NBase6CKWMemEPS1_"})
    EXPECT_NE(lib.Bind<void*>(name), nullptr) << name;
  Bytes frame = Frames().mjpeg1;
  // Indexed by format: 0, 2 and 4 have four layers, 1 and 3 have none.
  const int expected[] = {4, 0, 4, 0, 4};
  for (int16_t format : {0, 1, 2, 3, 4, 5, -1}) {
    // The format is a 16-bit field at byte 24; the rest stays the MJPEG1 frame.
    std::memcpy(&frame[24], &format, 2);
    auto m = Mem(frame);
    if (format >= 0 && format <= 4) {
      EXPECT_EQ(GetLayerCount_Host(m.get()), expected[format]);
    } else {
      EXPECT_EQ(Raised([&] { GetLayerCount_Host(m.get()); }), "Invalid codec id in getlayercount");
      int sizes[4];
      EXPECT_EQ(Raised([&] { GetLayerSizes_Host(m.get(), sizes); }), "Invalid codec id in getlayersizes");
      NBase::CKWMem* layers[4];
      EXPECT_EQ(Raised([&] { DecomposeToLayers_Host(m.get(), layers); }), "Invalid codec id in decomposetolayers");
    }
    if (format == 1 || format == 3) {
      // The -5 is a marker: for a format without layers the call leaves it in place, and the split
      // returns 0 and creates no first block.
      int sizes[4] = {-5, -5, -5, -5};
      GetLayerSizes_Host(m.get(), sizes);
      EXPECT_EQ(sizes[0], -5);
      NBase::CKWMem* layers[4] = {};
      EXPECT_EQ(DecomposeToLayers_Host(m.get(), layers), 0);
      EXPECT_EQ(layers[0], nullptr);
    }
  }
  auto good = Mem(Frames().mjpeg1);
  Layers layers;
  ASSERT_EQ(DecomposeToLayers_Host(good.get(), layers.at), 4);
  NBase::CKWMem out;
  // Borrowed pointers in the mutable array the export takes; layers still owns the blocks.
  NBase::CKWMem* array[4] = {layers.at[0], layers.at[1], layers.at[2], layers.at[3]};
  {
    // Byte 24 of a layer holds the codec id. 0 is written back before the copies below are taken,
    // so each case carries just its own damage.
    uint32_t bad = 9;
    std::memcpy(array[0]->GetPtr(24), &bad, 4);
    EXPECT_EQ(Raised([&] { ComposeFromLayers_Host(&out, array, 2); }), "Invalid codec id in composefromlayers");
    bad = 0;
    std::memcpy(array[0]->GetPtr(24), &bad, 4);
  }
  // Layer frames that disagree with their blocks or with the stream header they carry.
  struct Break {
    // Each case writes value at byte at of one layer, then composes the first count layers. In
    // layer 0 the frame header starts at 32, so 32 + 112 + 84 is byte 84 of the first stream
    // header.
    const char* what;
    int layer, at;
    uint32_t value;
    int count;
  } breaks[] = {
      {"layer size past its block", 1, 4, 1u << 30, 4},
      {"layer size below its header", 1, 4, 8, 4},
      {"layers out of order", 2, 20, 3, 4},
      {"layer 0 longer than its first layer", 0, 4, 0, 1},
      {"a stream header naming another second layer size", 0, 32 + 112 + 84, 7, 2},
      {"a first layer that does not follow the header", 0, 32 + 112 + 64, 120, 1},
  };
  for (const Break& b : breaks) {
    Layers copy;
    // Fresh deep copies, so the damage of one case does not reach the next.
    for (int k = 0; k < 4; ++k)
      copy.at[k] = Mem(Of(*layers.at[k])).release();
    uint32_t value = b.value;
    if (b.layer == 0 && b.at == 4)
      value = Field<uint32_t>(*copy.at[0], 4) - 8; // claims fewer bytes than layer 0 carries
    std::memcpy(copy.at[b.layer]->GetPtr(b.at), &value, 4);
    EXPECT_NE(Raised([&] { ComposeFromLayers_Host(&out, copy.at, b.count); }), "") << b.what;
  }
  // One to four layers are accepted; the counts on both sides of that range raise.
  EXPECT_NE(Raised([&] { ComposeFromLayers_Host(&out, array, 0); }), "");
  EXPECT_NE(Raised([&] { ComposeFromLayers_Host(&out, array, 5); }), "");
  // Frames under 112 bytes and frames whose layers run past them.
  auto tiny = Mem(Bytes(Frames().mjpeg1.begin(), Frames().mjpeg1.begin() + 100));
  EXPECT_NE(Raised([&] { GetLayerCount_Host(tiny.get()); }), "");
  // Nine bytes short, so the last layer runs past the end. The failed split must leave the first
  // slot null.
  auto cut = Mem(Bytes(Frames().mjpeg1.begin(), Frames().mjpeg1.end() - 9));
  NBase::CKWMem* none[4] = {};
  EXPECT_NE(Raised([&] { DecomposeToLayers_Host(cut.get(), none); }), "");
  EXPECT_EQ(none[0], nullptr);
}

} // namespace
