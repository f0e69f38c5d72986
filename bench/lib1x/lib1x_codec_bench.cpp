// The 1.x block image encoder against libjpeg-turbo on the same picture at the same quality and
// 4:2:0, called alternately (paired_bench.h). Counters: MPixel/s of ours, the bytes and luma PSNR
// of both, and the stage split of our encode.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/paired_bench.h"
#include "legacy/lib1x/codec/blockimage/BlockImageScenes_test.h"
#include "legacy/lib1x/codec/blockimage/BlockTransform.h"
#include "legacy/lib1x/codec/blockimage/EntropyCoding.h"
#include "legacy/lib1x/codec/blockimage/ImageDecoder.h"
#include "legacy/lib1x/codec/blockimage/ImageEncoder.h"
#include "legacy/lib1x/codec/blockimage/QuantTables.h"
#include "legacy/lib1x/image/ImageConvert.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/codec/oldmjpeg_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests' camera-like picture (gradients, edges, texture with noise, colour bars), and BGRX.
struct Picture : blockimagetest::Scene {
  Picture(int width, int height) : Scene(blockimagetest::TestScene(width, height)) {}
  // The same samples as BGRX through the BT.601 full-range matrix (both encoders get this picture).
  Bytes Bgrx() const {
    Bytes out(size_t(w) * 4 * h);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        double Y = y[size_t(r) * w + x], U = u[size_t(r) * (w / 2) + x / 2] - 128.0, V = v[size_t(r) * (w / 2) + x / 2] - 128.0;
        uint8_t* p = &out[(size_t(r) * w + x) * 4];
        auto c8 = [](double a) { return uint8_t(std::clamp(std::lround(a), 0L, 255L)); };
        p[0] = c8(Y + 1.772 * U), p[1] = c8(Y - 0.344136 * U - 0.714136 * V), p[2] = c8(Y + 1.402 * V), p[3] = 0;
      }
    return out;
  }
};

using blockimagetest::Psnr;

// Our stream's luma (whole macroblocks), decoded by the current library's decoder of this code.
Bytes OurLuma(const Bytes& stream, int size, int w, int h) {
  kwlib::CKWImage image;
  image.CreateBySizeInPixels(kwlib::kPixelFormatYUV, w, h);
  kwlib::DecodeOldMJPEGFrame(*image.GetImpl(), 1, stream.data(), size);
  Bytes y(size_t(w) * h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      y[size_t(r) * w + x] = static_cast<const uint8_t*>(image.GetImpl()->GetPtr(0, r))[4 * x];
  return y;
}

Bytes Crop(const Bytes& plane, int w, int h) { return Bytes(plane.begin(), plane.begin() + long(w) * h); }

// 4:2:0 planes for libjpeg-turbo from YUYV: chroma averaged over two rows as our loader does.
struct Planes {
  Bytes y, u, v;
  explicit Planes(const Picture& p) : y(p.y), u(size_t(p.w / 2) * (p.h / 2)), v(u.size()) {
    for (int r = 0; r < p.h / 2; ++r)
      for (int x = 0; x < p.w / 2; ++x) {
        u[size_t(r) * (p.w / 2) + x] = uint8_t((p.u[size_t(2 * r) * (p.w / 2) + x] + p.u[size_t(2 * r + 1) * (p.w / 2) + x] + 1) / 2);
        v[size_t(r) * (p.w / 2) + x] = uint8_t((p.v[size_t(2 * r) * (p.w / 2) + x] + p.v[size_t(2 * r + 1) * (p.w / 2) + x] + 1) / 2);
      }
  }
};

void Encode(benchmark::State& state, bool rgb) {
  const int w = int(state.range(0)), h = int(state.range(1)), quality = int(state.range(2));
  const Picture picture(w, h);
  const Bytes yuyv = picture.Yuyv(), bgrx = picture.Bgrx();
  const Planes planes(picture);
  NBase::CKWImage image;
  image.CreateBySizeInPixels(rgb ? 2 : 4, w, h);
  const Bytes& source = rgb ? bgrx : yuyv;
  const size_t row = size_t(w) * (rgb ? 4 : 2);
  for (int r = 0; r < h; ++r)
    std::memcpy(image.GetPtrAs(0, r), &source[size_t(r) * row], row);
  int16_t luma[64], chroma[64];
  NCompress::SetQuantTables(luma, chroma, quality, 2);
  Bytes out(NCompress::MaxBlockStreamBytes(w, h));
  int ours = 0;

  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = tjAlloc(int(tjBufSize(w, h, TJSAMP_420)));
  unsigned long jpegSize = 0;
  const unsigned char* yuv[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
  const int strides[3] = {w, w / 2, w / 2};
  // Peer: the same picture, quality and 4:2:0, into a preallocated buffer. For YUYV it is given the
  // 4:2:0 planes ready (no unpacking); for RGB the same BGRX rows.
  auto peer = [&] {
    jpegSize = tjBufSize(w, h, TJSAMP_420);
    if (rgb)
      tjCompress2(tj, bgrx.data(), w, 0, h, TJPF_BGRX, &jpeg, &jpegSize, TJSAMP_420, quality, TJFLAG_NOREALLOC);
    else
      tjCompressFromYUVPlanes(tj, yuv, w, strides, h, TJSAMP_420, &jpeg, &jpegSize, quality, TJFLAG_NOREALLOC);
  };
  kwbench::Paired(state, [&] { ours = NCompress::Compress_Image(out.data(), out.size(), image, luma, chroma, quality); },
                  peer);

  // Luma PSNR of both over the rows we code (whole macroblocks).
  tjhandle dj = tjInitDecompress();
  Bytes back(size_t(w) * h), bu(size_t(w / 2) * (h / 2)), bv(bu.size());
  unsigned char* dst[3] = {back.data(), bu.data(), bv.data()};
  tjDecompressToYUVPlanes(dj, jpeg, jpegSize, dst, w, const_cast<int*>(strides), h, 0);
  tjDestroy(dj);
  tjDestroy(tj);
  tjFree(jpeg);
  state.counters["MPixel/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = ours;
  state.counters["peer_bytes"] = double(jpegSize);
  const int coded = h / 16 * 16;
  state.counters["psnr"] = Psnr(OurLuma(out, ours, w, coded), Crop(planes.y, w, coded));
  state.counters["peer_psnr"] = Psnr(Crop(back, w, coded), Crop(planes.y, w, coded));
}

void BM_Lib1xEncodeYUYV(benchmark::State& state) { Encode(state, false); }
void BM_Lib1xEncodeRGB(benchmark::State& state) { Encode(state, true); }

// The stages of our encode over one picture's macroblocks, each alone.
void BM_Lib1xEncodeStages(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), quality = int(state.range(2)), stage = int(state.range(3));
  const Picture picture(w, h);
  Bytes yuyv = picture.Yuyv();
  const int across = w / 16, down = h / 16, mbs = across * down;
  std::unique_ptr<NBase::CKWImageImplBase> view(NBase::CreateYUYVView(yuyv.data(), across * 8, down * 16, w / 2));
  std::unique_ptr<NBase::CKWImageImplBase> blocks(NBase::CreateNewImageBase(8, across, down));
  auto load = [&] {
    NBase::ConvertYUYVTo420Block(static_cast<const NBase::TCKWImageImpl<NBase::TTYUYV>&>(*view),
                                 static_cast<NBase::TCKWImageImpl<NBase::TTYUV420Block>&>(*blocks));
  };
  load();
  std::vector<int16_t> coeffs(size_t(mbs) * 384);
  const uint8_t* samples = blocks->GetPtr();
  auto transform = [&] {
    for (size_t i = 0; i < coeffs.size(); ++i)
      coeffs[i] = int16_t(samples[i] - 128);
    NCompress::ForwardTransformBlocks(coeffs.data(), mbs * 6);
  };
  transform();
  int16_t luma[64], chroma[64];
  NCompress::SetQuantTables(luma, chroma, quality, 2);
  std::vector<int16_t> dc(size_t(mbs) * 6), l2(size_t(mbs) * 18), l3(size_t(mbs) * 72), l4(size_t(mbs) * 288);
  auto quantise = [&] {
    NCompress::TBandCursors c{dc.data(), l2.data(), l3.data(), l4.data()};
    for (int m = 0; m < mbs; ++m)
      NCompress::QuantizeMacroblock(reinterpret_cast<const int16_t(*)[64]>(&coeffs[size_t(m) * 384]), luma, chroma, c);
  };
  quantise();
  Bytes symbols(size_t(mbs) * 2200 + 64);
  uint32_t histogram[256];
  size_t used = 0;
  auto runs = [&] {
    std::memset(histogram, 0, sizeof histogram);
    used = 0;
    int16_t p = 0;
    for (int g = 0; g < mbs; g += 8) {
      int n = std::min(8, mbs - g);
      used += size_t(NCompress::EncodeDcDiffs(&dc[size_t(g) * 6], 6 * n, p, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeByteRuns(&l2[size_t(g) * 18], 18 * n, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeByteRuns(&l3[size_t(g) * 72], 72 * n, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeWordRuns(&l4[size_t(g) * 288], 288 * n, &symbols[used], nullptr));
    }
    NCompress::CountSymbols(symbols.data(), used, histogram); // counted once coded, as the encoder does
  };
  runs();
  Bytes packed(symbols.size() * 2 + 64);
  auto huffman = [&] {
    uint16_t counts[256];
    NCompress::THuffmanCode code;
    NCompress::BuildHuffmanCode(histogram, counts, code);
    NCompress::PackHuffmanBits(symbols.data(), used, code, packed.data());
  };
  for (auto _ : state) {
    switch (stage) {
    case 0: load(); break;
    case 1: transform(); break;
    case 2: quantise(); break;
    case 3: runs(); break;
    default: huffman(); break;
    }
    benchmark::ClobberMemory();
  }
  state.counters["symbols"] = double(used);
  static const char* names[] = {"loader", "transform", "quantiser", "run-length", "huffman"};
  state.SetLabel(names[std::min(stage, 4)]);
}

// Decoding one picture per output format and scale-down against libjpeg-turbo decoding a JPEG of
// the same picture and quality with its DCT scaling 1/s (TJPF_BGRX for RGB, TJPF_RGBX-sized 4-byte
// pixels for YUV; for YUYV and UYVY the peer writes 4:2:0 planes at that scale, which it cannot
// interleave). Quality 85.
void Decode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), format = int(state.range(2)), s = int(state.range(3));
  const Picture picture(w, h);
  NBase::CKWImage image;
  image.CreateBySizeInPixels(4, w, h);
  const Bytes yuyv = picture.Yuyv();
  for (int r = 0; r < h; ++r)
    std::memcpy(image.GetPtrAs(0, r), &yuyv[size_t(r) * w * 2], size_t(w) * 2);
  int16_t luma[64], chroma[64];
  NCompress::SetQuantTables(luma, chroma, 85, 2);
  Bytes stream(NCompress::MaxBlockStreamBytes(w, h));
  stream.resize(size_t(NCompress::Compress_Image(stream.data(), stream.size(), image, luma, chroma, 85)));
  const int ow = w / 16 * 16 / s, oh = h / 16 * 16 / s;
  const int across = format == 4 || format == 5 ? ow / 2 : format == 8 ? ow / 16 : ow;
  const int down = format == 8 ? oh / 16 : oh;
  Bytes out(size_t(across) * down * (format == 8 ? 384 : 4));

  const Bytes bgrx = picture.Bgrx();
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  tjCompress2(tj, bgrx.data(), w, 0, h, TJPF_BGRX, &jpeg, &jpegSize, TJSAMP_420, 85, 0);
  tjDestroy(tj);
  tjhandle dj = tjInitDecompress();
  const int pw = TJSCALED(w, (tjscalingfactor{1, s})), ph = TJSCALED(h, (tjscalingfactor{1, s}));
  Bytes peerOut(size_t(pw) * ph * 4);
  const bool planar = format == 4 || format == 5 || format == 8;
  auto peer = [&] {
    if (planar)
      tjDecompressToYUV2(dj, jpeg, jpegSize, peerOut.data(), pw, 4, ph, 0);
    else
      tjDecompress2(dj, jpeg, jpegSize, peerOut.data(), pw, 0, ph, TJPF_BGRX, 0);
  };
  bool ok = true;
  auto ours = [&] {
    ok = NCompress::DecompressImage(format, {across, out.data(), across, down}, stream.data(), stream.size(), s) && ok;
  };
  kwbench::Paired(state, ours, peer);
  if (!ok)
    state.SkipWithError("decode refused");
  tjDestroy(dj);
  tjFree(jpeg);
  state.counters["MPixel/s"] = benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Decode)->Name("BM_Lib1xDecode")->ArgsProduct({{704}, {576}, {2, 3, 4, 5}, {1, 2, 4, 8}})->Args({704, 576, 8, 1})
    ->Args({1920, 1080, 2, 1})->Args({1920, 1080, 2, 2})->Args({1920, 1080, 2, 4})->Args({1920, 1080, 2, 8})
    ->Args({1920, 1080, 4, 1})->Args({1920, 1080, 4, 2})->Args({1920, 1080, 4, 4})->Args({1920, 1080, 4, 8})
    ->Args({1920, 1080, 8, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

void Sizes(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{704, 576}, std::pair{1920, 1080}})
    for (int q : {50, 85, 99})
      b->Args({w, h, q});
}
void Stages(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{704, 576}, std::pair{1920, 1080}})
    for (int s = 0; s < 5; ++s)
      b->Args({w, h, 85, s});
}

BENCHMARK(BM_Lib1xEncodeYUYV)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib1xEncodeRGB)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib1xEncodeStages)->Apply(Stages)->Unit(benchmark::kMillisecond);

} // namespace

// ---- STDJPEG frames through the 1.x glue against TurboJPEG ---------------------------------------
// Same picture (YCbCr 4-byte samples in, 4:2:0 out), same quality 85, baseline; the peer encodes
// from the same YCbCr rows as three-component input and decodes to the same YCbCr output.
#include "legacy/lib1x/codec/JpegEncoders.h"
#include "legacy/lib1x/codec/decoders/JpegDecoders.h"

namespace {

std::unique_ptr<NBase::CKWImage> YuvPicture(int w, int h) {
  const Picture p(w, h);
  auto image = std::make_unique<NBase::CKWImage>();
  image->CreateBySizeInPixels(3, w, h);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) {
      uint8_t* s = image->Impl()->GetPtr(x, r);
      s[0] = p.y[size_t(r) * w + x], s[1] = p.U(x, r), s[2] = p.V(x, r), s[3] = 0;
    }
  return image;
}

// The STDJPEG encoder for w x h pictures; without a quality it keeps its own default.
void ConfigureStdJpeg(NCompress::NKWVideoCodec::CVideoEncoder_STDJPEG1& encoder, int w, int h, int quality = -1) {
  NBase::CKWData tree;
  tree.AddInteger("frame_pixel_dx", w);
  tree.AddInteger("frame_pixel_dy", h);
  if (quality >= 0)
    tree.AddInteger("jpeg_quality", quality);
  encoder.Configure(tree);
}

// Our STDJPEG encoder on `picture` against tjCompress2 from `rows` (w x h pixels in the TurboJPEG
// pixel format `tjFormat`), both at quality 85 and 4:2:0.
void StdJpegEncodePaired(benchmark::State& state, const NBase::CKWImage& picture, const Bytes& rows, int tjFormat) {
  const int w = int(state.range(0)), h = int(state.range(1));
  NCompress::NKWVideoCodec::CVideoEncoder_STDJPEG1 encoder;
  ConfigureStdJpeg(encoder, w, h, 85);
  NBase::CKWMem frame;
  NCompress::NKWVideoCodec::CVideoEncoderBase::TKWEncodeFrameResult r;
  tjhandle tj = tjInitCompress();
  std::vector<unsigned char> peerOut(tjBufSize(w, h, TJSAMP_420));
  unsigned long peerSize = 0;
  kwbench::Paired(
      state, [&] { encoder.EncodeFrame(r, frame, picture, 0, false); },
      [&] {
        unsigned char* out = peerOut.data();
        peerSize = peerOut.size();
        tjCompress2(tj, rows.data(), w, 0, h, tjFormat, &out, &peerSize, TJSAMP_420, 85, TJFLAG_NOREALLOC);
      });
  state.counters["bytes"] = frame.Size() - 112;
  state.counters["peer_bytes"] = double(peerSize);
  tjDestroy(tj);
}

// From YCbCr samples. TurboJPEG takes no YCbCr packed input: the closest same work is its RGB path
// on the rows. It codes other samples (the rows read as RGB), so its entropy coding has other work:
// the byte counts show how much.
void BM_Lib1xStdJpegEncode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto image = YuvPicture(w, h);
  Bytes yuv(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(&yuv[(size_t(y) * w + x) * 3], image->Impl()->GetPtr(x, y), 3);
  StdJpegEncodePaired(state, *image, yuv, TJPF_RGB);
}

// Our STDJPEG decoder of a YCbCr picture's frame (quality 85) against tjDecompress2 of the same file
// to BGRX. To BGR0 (pixel format 2) both do the same work. To YUYV (pixel format 4) ours decodes,
// upsamples the chroma to every pixel (libjpeg's smooth upsampling) and packs pixel pairs into
// 4:2:2 samples. TurboJPEG has no packed YCbCr output, and BGRX is the nearest same work: the same
// decoding and upsampling, then a per-pixel conversion into a packed picture (more arithmetic per
// pixel than our pairing, and 4 bytes a pixel written against our 2).
void StdJpegDecodePaired(benchmark::State& state, int format) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto image = YuvPicture(w, h);
  NCompress::NKWVideoCodec::CVideoEncoder_STDJPEG1 encoder;
  ConfigureStdJpeg(encoder, w, h);
  NBase::CKWMem frame, result;
  NCompress::NKWVideoCodec::CVideoEncoderBase::TKWEncodeFrameResult r;
  encoder.EncodeFrame(r, frame, *image, 0, false);
  NCompress::NKWVideoCodec::CVideoDecoder_STDJPEG decoder(frame, 1);
  tjhandle tj = tjInitDecompress();
  Bytes peerOut(size_t(w) * h * 4);
  kwbench::Paired(
      state,
      [&] {
        decoder.Decode(result, frame, format);
        uint64_t address;
        std::memcpy(&address, result.GetPtr(8), 8);
        delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
      },
      [&] {
        tjDecompress2(tj, frame.GetPtr(112), static_cast<unsigned long>(frame.Size() - 112), peerOut.data(), w, 0, h, TJPF_BGRX, 0);
      });
  tjDestroy(tj);
}

void BM_Lib1xStdJpegDecode(benchmark::State& state) { StdJpegDecodePaired(state, 2); }
void BM_Lib1xStdJpegDecodeYUYV(benchmark::State& state) { StdJpegDecodePaired(state, 4); }

// From a BGR0 picture (pixel format 2): ours converts it to YCbCr, subsamples to 4:2:0 and codes it;
// TurboJPEG's tjCompress2 from the same BGRX rows does the same three steps (its own colour
// conversion and downsampling, then the same baseline coding at quality 85).
void BM_Lib1xStdJpegEncodeBGR0(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Picture p(w, h);
  const Bytes bgrx = p.Bgrx();
  NBase::CKWImage image;
  image.CreateBySizeInPixels(2, w, h);
  for (int r = 0; r < h; ++r)
    std::memcpy(image.Impl()->GetPtr(0, r), &bgrx[size_t(r) * w * 4], size_t(w) * 4);
  StdJpegEncodePaired(state, image, bgrx, TJPF_BGRX);
}

} // namespace

BENCHMARK(BM_Lib1xStdJpegEncode)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib1xStdJpegDecode)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib1xStdJpegEncodeBGR0)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lib1xStdJpegDecodeYUYV)->Args({704, 576})->Args({1920, 1080})->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- MJPEG1DIFF and SIMPLEMJPEG1DIFF frames against TurboJPEG coding each frame whole -------------
// The same YUYV pictures (the peer takes them as BGRX, converted once outside the loop), quality 85,
// 4:2:0; a still scene and one with a textured square moving 4 px a frame. Ours encodes and decodes
// the difference frames (a key frame every 15) through the encoder and decoder; the peer encodes and
// decodes every frame as a JPEG file.
#include "legacy/lib1x/codec/Mjpeg1Diff.h"
#include "legacy/lib1x/codec/SimpleMjpeg1Diff.h"
#include "legacy/lib1x/codec/decoders/SimpleMjpeg1DiffDecoder.h"

namespace {

template <class Encoder, class Decoder>
void DiffCodec(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const bool moving = state.range(2) != 0;
  const Picture scene(w, h);
  constexpr int kFrames = 30;
  std::vector<NBase::CKWImage> pictures(kFrames);
  std::vector<Bytes> bgrx(kFrames);
  for (int i = 0; i < kFrames; ++i) {
    Picture p = scene;
    const int sx = moving ? (40 + 4 * i) % (w - 100) : 40;
    for (int r = 100; r < 196 && r < h; ++r)
      for (int x = sx; x < sx + 96; ++x)
        p.y[size_t(r) * w + x] = uint8_t(60 + ((x - sx) / 6 + (r - 100) / 6) % 2 * 150);
    const Bytes yuyv = p.Yuyv();
    pictures[size_t(i)].CreateBySizeInPixels(4, w, h);
    for (int r = 0; r < h; ++r)
      std::memcpy(pictures[size_t(i)].Impl()->GetPtr(0, r), &yuyv[size_t(r) * w * 2], size_t(w) * 2);
    bgrx[size_t(i)] = p.Bgrx();
  }
  Encoder encoder;
  NBase::CKWData tree;
  tree.AddInteger("frame_pixel_dx", w);
  tree.AddInteger("frame_pixel_dy", h);
  encoder.Configure(tree);
  NBase::CKWMem frame, result;
  NCompress::NKWVideoCodec::CVideoEncoderBase::TKWEncodeFrameResult r;
  encoder.EncodeFrame(r, frame, pictures[0], 0, false);
  Decoder decoder(frame, 1);
  auto drop = [&] {
    uint64_t address;
    std::memcpy(&address, result.GetPtr(8), 8);
    delete reinterpret_cast<NBase::CKWImage*>(static_cast<uintptr_t>(address));
  };
  decoder.Decode(result, frame, 4);
  drop();
  tjhandle tjc = tjInitCompress(), tjd = tjInitDecompress();
  std::vector<unsigned char> jpeg(tjBufSize(w, h, TJSAMP_420));
  Bytes decoded(size_t(w) * h * 4);
  int i = 0, j = 0;
  int64_t bytes = 0;
  kwbench::Paired(
      state,
      [&] {
        encoder.EncodeFrame(r, frame, pictures[size_t(i % kFrames)], 40 * (i + 1), false);
        ++i;
        bytes += frame.Size();
        decoder.Decode(result, frame, 4);
        drop();
      },
      [&] {
        unsigned char* out = jpeg.data();
        unsigned long size = jpeg.size();
        tjCompress2(tjc, bgrx[size_t(j++ % kFrames)].data(), w, 0, h, TJPF_BGRX, &out, &size, TJSAMP_420, 85,
                    TJFLAG_NOREALLOC);
        tjDecompress2(tjd, jpeg.data(), size, decoded.data(), w, 0, h, TJPF_BGRX, 0);
      });
  state.counters["ours_bytes_per_frame"] = double(bytes) / std::max(i, 1);
  tjDestroy(tjc);
  tjDestroy(tjd);
}

} // namespace

BENCHMARK(DiffCodec<NCompress::NKWVideoCodec::CVideoEncoder_MJPEG1DIFF, NCompress::NKWVideoCodec::CVideoDecoder_MJPEG1DIFF>)
    ->Name("BM_Lib1xMjpeg1DiffEncodeDecode")->ArgsProduct({{704}, {576}, {0, 1}})
    ->Args({1920, 1088, 0})->Args({1920, 1088, 1})->UseManualTime()->Unit(benchmark::kMillisecond);
// Without a logger, so the per-frame overhead line is not written.
BENCHMARK(DiffCodec<NCompress::NKWVideoCodec::CVideoEncoder_SIMPLEMJPEG1DIFF, NCompress::NKWVideoCodec::CVideoDecoder_SIMPLEMJPEG1DIFF>)
    ->Name("BM_Lib1xSimpleMjpeg1DiffEncodeDecode")->ArgsProduct({{704}, {576}, {0, 1}})
    ->Args({1920, 1088, 0})->Args({1920, 1088, 1})->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The block codec's JPEG stages against libjpeg-turbo's ---------------------------------------
// One picture (the tests' camera-like scene) at quality 85 in 4:2:0, both codecs from the same
// planes. libjpeg-turbo offers no call per stage, so its stage times come from two calls measured
// in the same alternation: jpeg_write_coefficients codes ready quantised coefficients (Huffman
// coding alone) and jpeg_read_coefficients decodes them (Huffman decoding alone);
// tjCompressFromYUVPlanes and tjDecompressToYUVPlanes add the transform and (de)quantisation to
// those (no colour conversion or resampling), so their medians less the entropy medians are the
// transform stages. Ours: the forward transform and quantiser over every block; the run-length and
// Huffman coding of the quantised bands; their decoding; the dequantisation and inverse transform.
// The entropy coders do not code the same symbols (another format), so "ours_bytes" and
// "peer_bytes" show how much each had to write or read.
namespace {

struct TPeerStages {
  std::vector<unsigned char> jpeg;
  jpeg_decompress_struct source{};
  jpeg_error_mgr sourceError{}, error{};
  jvirt_barray_ptr* coefficients = nullptr;
  std::vector<unsigned char> scratch;
  explicit TPeerStages(std::vector<unsigned char> file) : jpeg(std::move(file)) {
    source.err = jpeg_std_error(&sourceError);
    jpeg_create_decompress(&source);
    jpeg_mem_src(&source, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&source, TRUE);
    coefficients = jpeg_read_coefficients(&source);
    scratch.resize(jpeg.size() * 2 + 4096);
  }
  ~TPeerStages() { jpeg_destroy_decompress(&source); }
  size_t WriteCoefficients() {
    jpeg_compress_struct c{};
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* out = scratch.data();
    unsigned long size = static_cast<unsigned long>(scratch.size());
    jpeg_mem_dest(&c, &out, &size);
    jpeg_copy_critical_parameters(&source, &c);
    jpeg_write_coefficients(&c, coefficients);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return size;
  }
  void ReadCoefficients() {
    jpeg_decompress_struct d{};
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    benchmark::DoNotOptimize(jpeg_read_coefficients(&d));
    jpeg_destroy_decompress(&d);
  }
};

void BM_Lib1xStagesVsLibjpeg(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), stage = int(state.range(2));
  constexpr int quality = 85;
  const Picture picture(w, h);
  const Planes planes(picture);
  Bytes yuyv = picture.Yuyv();
  const int across = w / 16, down = h / 16, mbs = across * down;
  std::unique_ptr<NBase::CKWImageImplBase> view(NBase::CreateYUYVView(yuyv.data(), across * 8, down * 16, w / 2));
  std::unique_ptr<NBase::CKWImageImplBase> blocks(NBase::CreateNewImageBase(8, across, down));
  NBase::ConvertYUYVTo420Block(static_cast<const NBase::TCKWImageImpl<NBase::TTYUYV>&>(*view),
                               static_cast<NBase::TCKWImageImpl<NBase::TTYUV420Block>&>(*blocks));
  const uint8_t* samples = blocks->GetPtr();
  std::vector<int16_t> coeffs(size_t(mbs) * 384);
  int16_t luma[64], chroma[64];
  NCompress::SetQuantTables(luma, chroma, quality, 2);
  std::vector<int16_t> dc(size_t(mbs) * 6), l2(size_t(mbs) * 18), l3(size_t(mbs) * 72), l4(size_t(mbs) * 288);
  auto transformQuantise = [&] {
    for (size_t i = 0; i < coeffs.size(); ++i)
      coeffs[i] = int16_t(samples[i] - 128);
    NCompress::ForwardTransformBlocks(coeffs.data(), mbs * 6);
    NCompress::TBandCursors c{dc.data(), l2.data(), l3.data(), l4.data()};
    for (int m = 0; m < mbs; ++m)
      NCompress::QuantizeMacroblock(reinterpret_cast<const int16_t(*)[64]>(&coeffs[size_t(m) * 384]), luma, chroma, c);
  };
  transformQuantise();
  const std::vector<int16_t> coefficients = coeffs;
  Bytes symbols(size_t(mbs) * 2200 + 64), packed(symbols.size() * 2 + 64), decoded(symbols.size());
  uint32_t histogram[256];
  uint16_t counts[256];
  size_t used = 0, packedBytes = 0;
  auto entropyCode = [&] {
    std::memset(histogram, 0, sizeof histogram);
    used = 0;
    int16_t p = 0;
    for (int g = 0; g < mbs; g += 8) {
      const int n = std::min(8, mbs - g);
      used += size_t(NCompress::EncodeDcDiffs(&dc[size_t(g) * 6], 6 * n, p, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeByteRuns(&l2[size_t(g) * 18], 18 * n, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeByteRuns(&l3[size_t(g) * 72], 72 * n, &symbols[used], nullptr));
      used += size_t(NCompress::EncodeWordRuns(&l4[size_t(g) * 288], 288 * n, &symbols[used], nullptr));
    }
    NCompress::CountSymbols(symbols.data(), used, histogram); // counted once coded, as the encoder does
    NCompress::THuffmanCode code;
    NCompress::BuildHuffmanCode(histogram, counts, code);
    packedBytes = NCompress::PackHuffmanBits(symbols.data(), used, code, packed.data());
  };
  entropyCode();
  std::vector<int16_t> dc2(dc.size()), b2(l2.size()), b3(l3.size()), b4(l4.size());
  bool ok = true;
  auto entropyDecode = [&] {
    NCompress::THuffmanDecodeTree tree;
    NCompress::BuildHuffmanDecodeTree(counts, tree);
    ok = NCompress::DecodeHuffmanSymbols(packed.data(), packedBytes, tree, used, decoded.data()) && ok;
    const uint8_t* in = decoded.data();
    const uint8_t* end = in + used;
    int16_t p = 0;
    for (int g = 0; g < mbs && ok; g += 8) {
      const int n = std::min(8, mbs - g);
      long k = NCompress::DecodeDcDiffs(in, size_t(end - in), p, 6 * n, &dc2[size_t(g) * 6]);
      in += k > 0 ? k : 0;
      k = NCompress::DecodeByteRuns(in, size_t(end - in), 18 * n, &b2[size_t(g) * 18]);
      in += k > 0 ? k : 0;
      k = NCompress::DecodeByteRuns(in, size_t(end - in), 72 * n, &b3[size_t(g) * 72]);
      in += k > 0 ? k : 0;
      k = NCompress::DecodeWordRuns(in, size_t(end - in), 288 * n, &b4[size_t(g) * 288]);
      ok = k >= 0 && ok;
      in += k > 0 ? k : 0;
    }
  };
  // The decoder's dequantisation ((x q + 32) >> 6 with its tables) and inverse transform of every block.
  int16_t dLuma[64], dChroma[64];
  for (int i = 0; i < 64; ++i)
    dLuma[i] = int16_t(1 + i % 7), dChroma[i] = int16_t(1 + i % 5);
  std::vector<int16_t> work(coefficients.size());
  auto inverse = [&] {
    for (int b = 0; b < mbs * 6; b += 2) // as the decoder does: blocks 0-1, 2-3 and 4-5 of each macroblock
      NCompress::DequantizeInverseTransformPair(&coefficients[size_t(b) * 64], b % 6 < 4 ? dLuma : dChroma,
                                                &work[size_t(b) * 64]);
  };

  tjhandle tjc = tjInitCompress(), tjd = tjInitDecompress();
  unsigned char* jpegOut = tjAlloc(int(tjBufSize(w, h, TJSAMP_420)));
  unsigned long jpegSize = tjBufSize(w, h, TJSAMP_420);
  const unsigned char* yuv[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
  const int strides[3] = {w, w / 2, w / 2};
  tjCompressFromYUVPlanes(tjc, yuv, w, strides, h, TJSAMP_420, &jpegOut, &jpegSize, quality, TJFLAG_NOREALLOC);
  TPeerStages peer(std::vector<unsigned char>(jpegOut, jpegOut + jpegSize));
  Bytes py(size_t(w) * h), pu(size_t(w / 2) * (h / 2)), pv(pu.size());
  unsigned char* dst[3] = {py.data(), pu.data(), pv.data()};
  auto peerWhole = [&] {
    if (stage < 2) {
      jpegSize = tjBufSize(w, h, TJSAMP_420);
      tjCompressFromYUVPlanes(tjc, yuv, w, strides, h, TJSAMP_420, &jpegOut, &jpegSize, quality, TJFLAG_NOREALLOC);
    } else {
      tjDecompressToYUVPlanes(tjd, peer.jpeg.data(), static_cast<unsigned long>(peer.jpeg.size()), dst, w,
                              const_cast<int*>(strides), h, 0);
    }
  };
  size_t peerEntropyBytes = 0;
  auto peerEntropy = [&] {
    if (stage < 2)
      peerEntropyBytes = peer.WriteCoefficients();
    else
      peer.ReadCoefficients();
  };
  auto ours = [&] {
    switch (stage) {
    case 0: transformQuantise(); break;
    case 1: entropyCode(); break;
    case 2: entropyDecode(); break;
    default: inverse(); break;
    }
  };
  auto timed = [](auto& f) { return kwbench::Timed(f); };
  ours(), peerWhole(), peerEntropy();
  std::vector<double> a, b, c;
  int turn = 0;
  for (auto _ : state) {
    double tOurs = 0, tWhole = 0, tEntropy = 0;
    switch (turn++ % 3) { // the three calls in turn in every order position
    case 0: tOurs = timed(ours), tWhole = timed(peerWhole), tEntropy = timed(peerEntropy); break;
    case 1: tWhole = timed(peerWhole), tEntropy = timed(peerEntropy), tOurs = timed(ours); break;
    default: tEntropy = timed(peerEntropy), tOurs = timed(ours), tWhole = timed(peerWhole); break;
    }
    a.push_back(tOurs), b.push_back(tWhole), c.push_back(tEntropy);
    state.SetIterationTime(tOurs);
  }
  if (!ok)
    state.SkipWithError("our decoding failed");
  const double mOurs = kwbench::Median(a), mWhole = kwbench::Median(b), mEntropy = kwbench::Median(c);
  const bool entropyStage = stage == 1 || stage == 2;
  const double mPeer = entropyStage ? mEntropy : mWhole - mEntropy;
  state.counters["ours_ms"] = mOurs * 1e3;
  state.counters["peer_ms"] = mPeer * 1e3;
  state.counters["vs_peer"] = mOurs > 0 ? mPeer / mOurs : 0;
  if (entropyStage) {
    state.counters["ours_bytes"] = double(packedBytes);
    state.counters["peer_bytes"] = double(stage == 1 ? peerEntropyBytes : peer.jpeg.size());
  }
  static const char* names[] = {"transform+quantise", "entropy coding", "entropy decoding", "dequantise+inverse"};
  state.SetLabel(names[std::min(stage, 3)]);
  tjFree(jpegOut);
  tjDestroy(tjc);
  tjDestroy(tjd);
}

} // namespace

BENCHMARK(BM_Lib1xStagesVsLibjpeg)->ArgsProduct({{1920}, {1088}, {0, 1, 2, 3}})->UseManualTime()->Unit(benchmark::kMillisecond);
