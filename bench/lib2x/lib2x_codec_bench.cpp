// The 2.x codec exports on format-3 frames of 704 x 576 and 1920 x 1080 generated pictures,
// each paired call by call (paired_bench.h; "vs_peer" above 1: ours is faster) with TurboJPEG
// and with the current library's coder doing the same work:
// - decode: D_DECODER_Process of the frame into a 4-byte blue-green-red picture, against
//   tjDecompress2 of the frame's JPEG into BGRX (the same output layout, accurate DCT on both
//   sides) and against the current decoder on the same frame and configuration;
// - encode: D_ENCODER_Process of a 4-byte blue-green-red picture at quality 75, 4:2:0, against
//   tjCompress2 of the same bytes as BGRX at quality 75, 4:2:0, accurate DCT, and against the
//   current encoder on the same picture and configuration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include "bench/paired_bench.h"
#include "legacy/lib2x/KWLib2x.h"
#include "legacy/lib2x/base/KWMem.h"
#include "legacy/lib2x/codec/VideoCodec.h"
#include "legacy/lib2x/image/KWImage2x.h"
#include "legacy/lib2x/image/SharedTree.h"
#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/codec/codec.h"

namespace {

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{704, 576}, {1920, 1080}};
constexpr int kQuality = 75;

// Gradients, waves and a little noise: compresses like a camera picture.
void Fill(kwlib::CKWImage& image, int w, int h) {
  image.CreateBySizeInPixels(kwlib::kPixelFormatRGB, w, h);
  unsigned seed = 12345;
  for (int y = 0; y < h; ++y) {
    auto* row = image.GetPtrAs<kwlib::TTRGB>(0, y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>(seed >> 29);
      row[x] = kwlib::TTRGB{static_cast<uint8_t>((x * 255 / w + n) & 255), static_cast<uint8_t>((y * 255 / h + 2 * n) & 255),
                            static_cast<uint8_t>(((x + y) / 3 + n) & 255), 0};
    }
  }
}

kwlib::CData EncoderConfig(const Size& s) {
  kwlib::CData c;
  c.Add(kwlib::tk::Width, int32_t{s.w});
  c.Add(kwlib::tk::Height, int32_t{s.h});
  c.Add(kwlib::tk::JPEGQuality, int32_t{kQuality});
  return c;
}

kwlib::CData DecoderConfig() {
  kwlib::CData c;
  c.Add(kwlib::tk::PixelFormat, int32_t{kwlib::kPixelFormatRGB});
  c.Add(kwlib::tk::SwapRGB, true);
  return c;
}

// The tree as a 2.x block, as a host hands configurations over.
ynq::CKWMem* Block(const kwlib::CData& tree) {
  const ynq::CKWMem stream = ynq::ToRefData(tree)->ToKWMem();
  ynq::CKWMem* block = ynq::D_KWMEM_Create2(stream.GetSize());
  stream.CopyTo(ynq::D_KWMEM_GetPtr(block), stream.GetSize());
  return block;
}

// A format-3 decoder writing blue-green-red pictures, and an encoder of the size, as a host
// makes them through the exports.
struct TDecoder {
  ynq::CKWMem* config = Block(DecoderConfig());
  ynq::CVideoDecoderBase* slot = ynq::D_DECODER_Create(3);
  TDecoder() { ynq::D_DECODER_Config(slot, config); }
  ~TDecoder() {
    ynq::D_DECODER_Destroy(slot);
    ynq::D_KWMEM_Destroy(config);
  }
};
struct TEncoder {
  ynq::CKWMem* config;
  ynq::CVideoEncoderBase* encoder = ynq::D_ENCODER_Create(3);
  ynq::CKWMem* out = ynq::D_KWMEM_Create1();
  explicit TEncoder(const Size& s) : config(Block(EncoderConfig(s))) { ynq::D_ENCODER_Config(encoder, config); }
  ~TEncoder() {
    ynq::D_KWMEM_Destroy(out);
    ynq::D_KWMEM_Destroy(config);
    ynq::D_ENCODER_Destroy(encoder);
  }
};

struct Frame {
  ynq::CKWImage picture;
  std::vector<unsigned char> bytes;
};

Frame MakeFrame(const Size& s) {
  Frame f;
  Fill(f.picture, s.w, s.h);
  TEncoder e(s);
  ynq::D_ENCODER_Process(e.encoder, e.out, &f.picture, 1);
  const auto* bytes = static_cast<const unsigned char*>(ynq::D_KWMEM_GetPtr(e.out));
  f.bytes.assign(bytes, bytes + ynq::D_KWMEM_GetSize(e.out));
  return f;
}

void BM_Decode_vs_TurboJPEG(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  Frame f = MakeFrame(s);
  TDecoder d;
  ynq::CKWImage out;
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> rows(static_cast<size_t>(s.w) * s.h * 4);
  kwbench::Paired(
      state, [&] { ynq::D_DECODER_Process(d.slot, &out, f.bytes.data(), static_cast<int>(f.bytes.size())); },
      [&] {
        tjDecompress2(tj, f.bytes.data() + 112, static_cast<unsigned long>(f.bytes.size() - 112), rows.data(), s.w, s.w * 4, s.h,
                      TJPF_BGRX, TJFLAG_ACCURATEDCT);
      });
  tjDestroy(tj);
}

void BM_Decode_vs_CurrentLibrary(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  Frame f = MakeFrame(s);
  TDecoder d;
  ynq::CKWImage out;
  std::unique_ptr<kwlib::CVideoDecoderBase> current(kwlib::CreateDecoder(3));
  current->Configure(DecoderConfig());
  kwlib::CKWMem frame(static_cast<int>(f.bytes.size()));
  std::memcpy(frame.GetPtr(), f.bytes.data(), f.bytes.size());
  kwlib::CKWImage currentOut;
  kwbench::Paired(
      state, [&] { ynq::D_DECODER_Process(d.slot, &out, f.bytes.data(), static_cast<int>(f.bytes.size())); },
      [&] { current->Process(currentOut, frame); });
}

void BM_Encode_vs_TurboJPEG(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  Frame f = MakeFrame(s);
  TEncoder e(s);
  tjhandle tj = tjInitCompress();
  std::vector<unsigned char> buffer(tjBufSize(s.w, s.h, TJSAMP_420));
  kwbench::Paired(
      state, [&] { ynq::D_ENCODER_Process(e.encoder, e.out, &f.picture, 0); },
      [&] {
        unsigned char* p = buffer.data();
        unsigned long length = buffer.size();
        tjCompress2(tj, f.picture.GetPtrAs<unsigned char>(), s.w, f.picture.GetScanlineSize(), s.h, TJPF_BGRX, &p, &length,
                    TJSAMP_420, kQuality, TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT);
      });
  tjDestroy(tj);
}

void BM_Encode_vs_CurrentLibrary(benchmark::State& state) {
  const Size s = kSizes[state.range(0)];
  Frame f = MakeFrame(s);
  TEncoder e(s);
  std::unique_ptr<kwlib::CVideoEncoderBase> current(kwlib::CreateEncoder(3));
  current->Configure(EncoderConfig(s));
  kwlib::CKWMem currentOut;
  kwlib::CVideoEncodeOptions options;
  kwbench::Paired(
      state, [&] { ynq::D_ENCODER_Process(e.encoder, e.out, &f.picture, 0); }, [&] { current->Encode(currentOut, f.picture, options); });
}

} // namespace

BENCHMARK(BM_Decode_vs_TurboJPEG)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Decode_vs_CurrentLibrary)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Encode_vs_TurboJPEG)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Encode_vs_CurrentLibrary)->ArgName("size")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
