// The video codec on generated 1920 x 1080 and 704 x 576 pictures, side by side with the outside
// references on the same bytes. Counter: frames per second.
//
// - Format-3 decode (DecodeFrame into YUV, the decoders' default, and into RGB) against plain
//   libjpeg-turbo decoding the same JPEG into 3-byte YCbCr, into 4-byte YCbCr (the layout of our
//   YUV samples) and into RGBX, and against FFmpeg's
//   MJPEG decoder (one thread; it stops at planar 4:2:0 and does no colour conversion, so it does
//   less work than either of the others).
// - Format-3 encode of a YUV picture against plain libjpeg-turbo compressing the same picture as
//   3-byte YCbCr rows, both at quality 75 with libjpeg's default tables and 4:2:0 sampling.
// - Format-7 encode and decode of difference frames with 1, 10 and 50 % of the 16 x 16 blocks
//   changed. Every difference frame is a reference frame ("RPFrameInterval" 1) and frames
//   alternate between two pictures, so each one carries the same changed blocks; key frames
//   are kept out ("IFrameInterval" huge, "GenerateOutOfOrderIFrames" off: at 50 % the encoder
//   would otherwise send a key frame). The "changed%" counter gives the share really sent.
// - BM_Decode_vs_TurboJPEG and the BM_Encode_vs_TurboJPEG pair run ours and TurboJPEG call by
//   call (paired_bench.h; "vs_peer" above 1: ours is faster), accurate DCT on both sides, the
//   same JPEG or picture in. Decoding into YUV and YUV420Block faces tjDecompressToYUV2 (planar
//   4:2:0 straight from the IDCT: ours also smooths the chroma, so the peer does less), into
//   YUYV and UYVY the same plus libswscale's repack in the same range (ours keeps the decoded
//   values and smooths the chroma rows where the repack repeats them: its luminance equals the
//   peer's), into gray and RGB tjDecompress2 (the same output layout).
//   BM_DecodeYUV_vs_TurboJPEG_4Bytes faces our YUV (4 bytes a pixel) with tjDecompress2 into
//   BGRX, which writes as many bytes (planar 4:2:0 writes 1.5 a pixel).
//   Encoding: _RGB from the same BGRX picture for both (tjCompress2: the same input, colour
//   conversion, quality and 4:2:0); _Planes from the same 4:2:0 picture (tjCompressFromYUVPlanes)
//   where ours also smooths and re-averages the chroma (see there).
// - The FFmpeg MJPEG decoder stops at planar 4:2:0 without colour conversion and libjpeg's
//   plain decode and encode lack our frame handling: side by side figures, no equal peers.
// - BM_PlanesWriter_vs_Memcpy times the YUV, YUYV, UYVY and YUV420Block writers alone (their share of a
//   decode) against memcpy of as many bytes; memcpy's target is one buffer that stays in the
//   caches from call to call where it fits, ours is streamed past them as in a decode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "bench/paired_bench.h"
#include "main/lib/base/base_test_support.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/codec.h"
#include "main/lib/codec/codec_test_support.h"
#include "main/lib/codec/jpeg_planes.h"
#include "main/lib/codec/video_frame_header.h"

namespace {

using namespace kwlib;

constexpr int kQuality = 75;

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {704, 576}};

// Smooth gradients and waves with a little noise: compresses like a camera picture, not like
// flat colour or white noise. `shift` brightens the blocks inside `changed` (in 16 x 16 blocks).
struct BlockRect {
    int x0 = 0, y0 = 0, side = 0;
};
CKWImage MakePicture(int w, int h, int shift = 0, BlockRect changed = {}) {
    CKWImage img;
    img.CreateBySizeInPixels(kPixelFormatYUV, w, h);
    unsigned seed = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row = img.GetPtrAs<TTYUV>(0, y);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double wave = 40 * std::sin(x * 0.05) * std::cos(y * 0.03) + 25 * std::sin((x + 2 * y) * 0.011);
            int luma = 100 + static_cast<int>(wave) + (x * 40) / w + static_cast<int>((seed >> 24) & 7);
            const int bx = x / 16, by = y / 16;
            if (bx >= changed.x0 && bx < changed.x0 + changed.side && by >= changed.y0 && by < changed.y0 + changed.side)
                luma += shift;
            row[x].y = static_cast<uint8_t>(std::clamp(luma, 0, 255));
            row[x].u = static_cast<uint8_t>(128 + 30 * std::sin(x * 0.007));
            row[x].v = static_cast<uint8_t>(128 + 30 * std::cos(y * 0.009));
            row[x].x = 0;
        }
    }
    return img;
}

CData Config(std::initializer_list<std::pair<Token, int>> ints) { return test::CodecConfig(ints); }

void Fps(benchmark::State& state) {
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// One format-3 frame per size, made once.
const CKWMem& Frame3(int sizeIndex) {
    static CKWMem frames[2];
    CKWMem& f = frames[sizeIndex];
    if (f.GetSize() == 0) {
        test::EnsureLoggerRegistered();
        const Size s = kSizes[sizeIndex];
        std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(kVideoFormatMJPEG));
        enc->Configure(Config({{tk::Width, s.w}, {tk::Height, s.h}, {tk::JPEGQuality, kQuality}}));
        CVideoEncodeOptions o;
        enc->Encode(f, MakePicture(s.w, s.h), o);
    }
    return f;
}

void SetSizeLabel(benchmark::State& state, int sizeIndex) {
    state.SetLabel(std::to_string(kSizes[sizeIndex].w) + "x" + std::to_string(kSizes[sizeIndex].h));
}

// ---- Format-3 decode ----

void BM_Format3Decode(benchmark::State& state, int format) {
    const int si = static_cast<int>(state.range(0));
    CKWMem frame;
    frame.SetSize(Frame3(si).GetSize());
    std::memcpy(frame.GetPtr(), Frame3(si).GetPtr(), static_cast<size_t>(frame.GetSize()));
    CVideoDecoderBase* dec = nullptr;
    CKWImage image;
    DecodeFrame(dec, image, frame);
    dec->Configure(Config({{tk::PixelFormat, format}}));
    for (auto _ : state) {
        DecodeFrame(dec, image, frame);
        benchmark::DoNotOptimize(image.GetPtrAs<uint8_t>());
    }
    delete dec;
    SetSizeLabel(state, si);
    Fps(state);
}
void BM_Format3DecodeYUV(benchmark::State& state) { BM_Format3Decode(state, kPixelFormatYUV); }
void BM_Format3DecodeRGB(benchmark::State& state) { BM_Format3Decode(state, kPixelFormatRGB); }

// `passThrough`: the picture is taken as RGB, so its Y, Cb, Cr reach the 4-byte rows unconverted.
void BM_LibjpegDecode(benchmark::State& state, J_COLOR_SPACE space, int pixel, bool passThrough = false) {
    const int si = static_cast<int>(state.range(0));
    const CKWMem& frame = Frame3(si);
    const auto* jpeg = reinterpret_cast<const unsigned char*>(const_cast<CKWMem&>(frame).GetPtr(CVideoFrameHeader::kSize));
    const auto size = static_cast<unsigned long>(frame.GetSize() - CVideoFrameHeader::kSize);
    const Size s = kSizes[si];
    std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h * pixel);
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    for (auto _ : state) {
        jpeg_mem_src(&c, jpeg, size);
        jpeg_read_header(&c, TRUE);
        if (passThrough) c.jpeg_color_space = JCS_RGB;
        c.out_color_space = space;
        jpeg_start_decompress(&c);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * s.w * pixel;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        benchmark::DoNotOptimize(out.data());
    }
    jpeg_destroy_decompress(&c);
    SetSizeLabel(state, si);
    Fps(state);
}
void BM_LibjpegDecodeYCbCr(benchmark::State& state) { BM_LibjpegDecode(state, JCS_YCbCr, 3); }
void BM_LibjpegDecodeRGBX(benchmark::State& state) { BM_LibjpegDecode(state, JCS_EXT_RGBX, 4); }
void BM_LibjpegDecodeBGRX(benchmark::State& state) { BM_LibjpegDecode(state, JCS_EXT_BGRX, 4); }
void BM_LibjpegDecodeYCbCrX(benchmark::State& state) { BM_LibjpegDecode(state, JCS_EXT_RGBX, 4, true); }

void BM_FFmpegMJPEGDecode(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    const CKWMem& frame = Frame3(si);
    const int size = frame.GetSize() - CVideoFrameHeader::kSize;
    std::vector<uint8_t> padded(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), const_cast<CKWMem&>(frame).GetPtr(CVideoFrameHeader::kSize), static_cast<size_t>(size));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("avcodec_open2 failed");
        avcodec_free_context(&ctx);
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    for (auto _ : state) {
        packet->data = padded.data();
        packet->size = size;
        if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, picture) < 0) {
            state.SkipWithError("FFmpeg decode failed");
            break;
        }
        benchmark::DoNotOptimize(picture->data[0]);
        av_frame_unref(picture);
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    SetSizeLabel(state, si);
    Fps(state);
}

// ---- Format-3 encode ----

std::unique_ptr<CVideoEncoderBase> Format3Encoder(const Size& s) {
    std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(kVideoFormatMJPEG));
    enc->Configure(Config({{tk::Width, s.w}, {tk::Height, s.h}, {tk::JPEGQuality, kQuality}}));
    return enc;
}

void BM_Format3Encode(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    test::EnsureLoggerRegistered();
    const Size s = kSizes[si];
    const CKWImage picture = MakePicture(s.w, s.h);
    std::unique_ptr<CVideoEncoderBase> enc = Format3Encoder(s);
    CKWMem out;
    CVideoEncodeOptions o;
    for (auto _ : state) {
        enc->Encode(out, picture, o);
        benchmark::DoNotOptimize(out.GetPtr());
    }
    SetSizeLabel(state, si);
    Fps(state);
}

void BM_LibjpegEncode(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    const Size s = kSizes[si];
    const CKWImage picture = MakePicture(s.w, s.h);
    std::vector<uint8_t> rows(static_cast<size_t>(s.w) * s.h * 3);
    for (int y = 0; y < s.h; ++y) {
        const auto* p = picture.GetPtrAs<TTYUV>(0, y);
        for (int x = 0; x < s.w; ++x) {
            uint8_t* q = &rows[(static_cast<size_t>(y) * s.w + x) * 3];
            q[0] = p[x].y;
            q[1] = p[x].u;
            q[2] = p[x].v;
        }
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(s.w) * s.h * 2);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = static_cast<JDIMENSION>(s.w);
    c.image_height = static_cast<JDIMENSION>(s.h);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, kQuality, TRUE);
    for (auto _ : state) {
        unsigned char* out = buffer.data();
        unsigned long outSize = buffer.size();
        jpeg_mem_dest(&c, &out, &outSize);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = rows.data() + static_cast<size_t>(c.next_scanline) * s.w * 3;
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        benchmark::DoNotOptimize(out);
        if (out != buffer.data()) std::free(out);  // libjpeg grew its own buffer
    }
    jpeg_destroy_compress(&c);
    SetSizeLabel(state, si);
    Fps(state);
}

// ---- Format-7 ----

// A square of blocks whose changes, with the encoder's one-block spread to the four neighbours,
// flag about `percent` of the picture's blocks.
BlockRect ChangedSquare(const Size& s, int percent) {
    const int blocks = (s.w / 16) * (s.h / 16);
    const int target = blocks * percent / 100;
    int side = 1;
    while ((side + 1) * (side + 1) + 4 * (side + 1) <= target) ++side;
    return {1, 1, side};
}

struct Format7Stream {
    CKWMem key;
    CKWMem diff[2];
    double changedShare = 0;
};

CData Format7Config(const Size& s) {
    CData c = Config({{tk::Width, s.w}, {tk::Height, s.h}, {tk::JPEGQuality, kQuality}, {tk::IFrameInterval, 1 << 30},
                      {tk::RPFrameInterval, 1}});
    c.Add(tk::GenerateOutOfOrderIFrames, false);
    return c;
}

struct Format7Pictures {
    CKWImage a, b;
    Format7Pictures(const Size& s, int percent) {
        CKWImage yuvA = MakePicture(s.w, s.h), yuvB = MakePicture(s.w, s.h, 60, ChangedSquare(s, percent));
        a.ConvertOrCopy(kPixelFormatUYVY, yuvA);
        b.ConvertOrCopy(kPixelFormatUYVY, yuvB);
    }
};

double ChangedShare(const CKWMem& frame, const Size& s) {
    return 100.0 * CVideoFrameHeader::Read(frame).changedBlocks / ((s.w / 16) * (s.h / 16));
}

void BM_Format7Encode(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    const int percent = static_cast<int>(state.range(1));
    test::EnsureLoggerRegistered();
    const Size s = kSizes[si];
    Format7Pictures pictures(s, percent);
    std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(kVideoFormatMJPEGDiff));
    enc->Configure(Format7Config(s));
    CKWMem out;
    CVideoEncodeOptions o;
    enc->Encode(out, pictures.a, o);  // the key frame
    bool second = true;
    double share = 0;
    for (auto _ : state) {
        enc->Encode(out, second ? pictures.b : pictures.a, o);
        second = !second;
        benchmark::DoNotOptimize(out.GetPtr());
    }
    share = ChangedShare(out, s);
    SetSizeLabel(state, si);
    state.counters["changed%"] = share;
    Fps(state);
}

void BM_Format7Decode(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    const int percent = static_cast<int>(state.range(1));
    test::EnsureLoggerRegistered();
    const Size s = kSizes[si];
    Format7Stream stream;
    {
        Format7Pictures pictures(s, percent);
        std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(kVideoFormatMJPEGDiff));
        enc->Configure(Format7Config(s));
        CVideoEncodeOptions o;
        enc->Encode(stream.key, pictures.a, o);
        enc->Encode(stream.diff[0], pictures.b, o);
        enc->Encode(stream.diff[1], pictures.a, o);
    }
    CVideoDecoderBase* dec = nullptr;
    CKWImage image;
    DecodeFrame(dec, image, stream.key);
    int next = 0;
    for (auto _ : state) {
        DecodeFrame(dec, image, stream.diff[next]);
        next ^= 1;
        benchmark::DoNotOptimize(image.GetPtrAs<uint8_t>());
    }
    delete dec;
    SetSizeLabel(state, si);
    state.counters["changed%"] = ChangedShare(stream.diff[0], s);
    Fps(state);
}

// ---- Ours against TurboJPEG, call by call ----

struct TurboJpeg {
    tjhandle handle;
    explicit TurboJpeg(bool compress) : handle(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TurboJpeg() { tjDestroy(handle); }
};

const char* FormatName(int format) {
    switch (format) {
        case kPixelFormatGray: return "gray";
        case kPixelFormatRGB: return "RGB";
        case kPixelFormatYUV: return "YUV";
        case kPixelFormatYUYV: return "YUYV";
        case kPixelFormatUYVY: return "UYVY";
        case kPixelFormatYUV420Block: return "YUV420Block";
        default: return "?";
    }
}

// `sameBytes`: the peer decodes into 4-byte pixels (tjDecompress2, BGRX) instead of planar 4:2:0,
// writing as many bytes as our 4-byte YUV samples.
void DecodeVsTurboJpeg(benchmark::State& state, bool sameBytes) {
    const int si = static_cast<int>(state.range(0)), format = static_cast<int>(state.range(1));
    const Size s = kSizes[si];
    if (s.w % GetSampleDx(format) != 0 || s.h % GetSampleDy(format) != 0)
        return state.SkipWithError("the picture holds no whole samples of this format");
    CKWMem frame;
    frame.SetSize(Frame3(si).GetSize());
    std::memcpy(frame.GetPtr(), Frame3(si).GetPtr(), static_cast<size_t>(frame.GetSize()));
    CVideoDecoderBase* dec = nullptr;
    CKWImage image;
    DecodeFrame(dec, image, frame);
    dec->Configure(Config({{tk::PixelFormat, format}}));
    const auto* jpeg = reinterpret_cast<const unsigned char*>(frame.GetPtr(CVideoFrameHeader::kSize));
    const auto size = static_cast<unsigned long>(frame.GetSize() - CVideoFrameHeader::kSize);
    TurboJpeg tj(false);
    // Planar 4:2:0 for the YUV family, packed by libswscale where ours gives 4:2:2.
    std::vector<uint8_t> yuv(tjBufSizeYUV2(s.w, 1, s.h, TJSAMP_420)), pixels(static_cast<size_t>(s.w) * s.h * 4);
    const bool packed = format == kPixelFormatYUYV || format == kPixelFormatUYVY;
    SwsContext* sws = nullptr;
    if (packed) {
        // Planar 4:2:0 and 4:2:2 in the same range: a repack (libswscale's unscaled path), no
        // range conversion, as ours keeps the decoded values (its luminance equals the peer's).
        const AVPixelFormat to = format == kPixelFormatYUYV ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
        sws = sws_getContext(s.w, s.h, AV_PIX_FMT_YUV420P, s.w, s.h, to, SWS_POINT, nullptr, nullptr, nullptr);
    }
    const int cw = (s.w + 1) / 2;
    uint8_t* planes[4] = {yuv.data(), yuv.data() + size_t(s.w) * s.h, yuv.data() + size_t(s.w) * s.h + size_t(cw) * ((s.h + 1) / 2)};
    const int strides[4] = {s.w, cw, cw};
    auto peer = [&] {
        if (format == kPixelFormatGray || format == kPixelFormatRGB || sameBytes) {
            tjDecompress2(tj.handle, jpeg, size, pixels.data(), s.w, 0, s.h, format == kPixelFormatGray ? TJPF_GRAY : TJPF_BGRX, 0);
            return;
        }
        tjDecompressToYUV2(tj.handle, jpeg, size, yuv.data(), s.w, 1, s.h, 0);
        if (sws) {
            uint8_t* out[4] = {pixels.data()};
            const int outStride[4] = {s.w * 2};
            sws_scale(sws, planes, strides, 0, s.h, out, outStride);
        }
    };
    kwbench::Paired(state, [&] { DecodeFrame(dec, image, frame); }, peer);
    if (sws) sws_freeContext(sws);
    delete dec;
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + FormatName(format) + (sameBytes ? " vs BGRX" : ""));
    Fps(state);
}
void BM_Decode_vs_TurboJPEG(benchmark::State& state) { DecodeVsTurboJpeg(state, false); }
void BM_DecodeYUV_vs_TurboJPEG_4Bytes(benchmark::State& state) { DecodeVsTurboJpeg(state, true); }

// RGB form: both compress the same BGRX picture (ours converts it to YCbCr 16 rows at a time
// on the way, TurboJPEG in its colour converter): the same input layout and full-range BT.601
// YCbCr, quality 75 with libjpeg's tables, 4:2:0 and the accurate DCT on both sides.
void BM_Encode_vs_TurboJPEG_RGB(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    test::EnsureLoggerRegistered();
    const Size s = kSizes[si];
    CKWImage bgrx;
    bgrx.ConvertOrCopy(kPixelFormatRGB, MakePicture(s.w, s.h));
    std::unique_ptr<CVideoEncoderBase> enc = Format3Encoder(s);
    CKWMem out;
    CVideoEncodeOptions o;
    TurboJpeg tj(true);
    std::vector<uint8_t> buffer(tjBufSize(s.w, s.h, TJSAMP_420));
    auto peer = [&] {
        unsigned char* p = buffer.data();
        unsigned long length = buffer.size();
        tjCompress2(tj.handle, bgrx.GetPtrAs<unsigned char>(), s.w, bgrx.GetScanlineSize(), s.h, TJPF_BGRX, &p, &length,
                    TJSAMP_420, kQuality, TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT);
    };
    kwbench::Paired(state, [&] { enc->Encode(out, bgrx, o); }, peer);
    SetSizeLabel(state, si);
    Fps(state);
}

// Planar form: the same 4:2:0 picture, ours as macroblocks (YUV420Block, its planar 4:2:0
// layout), TurboJPEG as three planes (tjCompressFromYUVPlanes), quality 75, 4:2:0, accurate
// DCT. Ours does a little more: its chroma is what the picture's YUV conversion (smoothed to
// every pixel) and the compressor's 2 x 2 means give, made from the blocks in one pass, where
// the peer takes the planes as they are. 1088 rows: whole macroblocks.
void BM_Encode_vs_TurboJPEG_Planes(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0));
    test::EnsureLoggerRegistered();
    const Size s = {kSizes[si].w, (kSizes[si].h + 15) / 16 * 16};
    CKWImage blocks;
    blocks.ConvertOrCopy(kPixelFormatYUV420Block, MakePicture(s.w, s.h));
    const int cw = s.w / 2, ch = s.h / 2;
    std::vector<uint8_t> y(size_t(s.w) * s.h), u(size_t(cw) * ch), v(u.size());
    for (int by = 0; by < s.h / 16; ++by)
        for (int bx = 0; bx < s.w / 16; ++bx) {
            const auto& b = *blocks.GetPtrAs<TTYUV420Block>(bx, by);
            for (int r = 0; r < 16; ++r)
                for (int c = 0; c < 16; ++c) y[size_t(16 * by + r) * s.w + 16 * bx + c] = b.y[(r / 8) * 2 + c / 8][(r % 8) * 8 + c % 8];
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    u[size_t(8 * by + r) * cw + 8 * bx + c] = b.u[8 * r + c];
                    v[size_t(8 * by + r) * cw + 8 * bx + c] = b.v[8 * r + c];
                }
        }
    std::unique_ptr<CVideoEncoderBase> enc = Format3Encoder(s);
    CKWMem out;
    CVideoEncodeOptions o;
    TurboJpeg tj(true);
    std::vector<uint8_t> buffer(tjBufSize(s.w, s.h, TJSAMP_420));
    const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {s.w, cw, cw};
    auto peer = [&] {
        unsigned char* p = buffer.data();
        unsigned long length = buffer.size();
        tjCompressFromYUVPlanes(tj.handle, planes, s.w, strides, s.h, TJSAMP_420, &p, &length, kQuality,
                                TJFLAG_NOREALLOC | TJFLAG_ACCURATEDCT);
    };
    kwbench::Paired(state, [&] { enc->Encode(out, blocks, o); }, peer);
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h));
    Fps(state);
}

// The planes writer alone (what the decoder adds to libjpeg's raw-data decode), on the decoder's
// bands of 16 rows from planes of random bytes, against memcpy writing as many bytes.
void BM_PlanesWriter_vs_Memcpy(benchmark::State& state) {
    const int si = static_cast<int>(state.range(0)), format = static_cast<int>(state.range(1));
    const Size s = kSizes[si];
    if (s.w % GetSampleDx(format) != 0 || s.h % GetSampleDy(format) != 0)
        return state.SkipWithError("the picture holds no whole samples of this format");
    JpegPlanes p;
    p.width = s.w, p.height = s.h, p.chromaWidth = (s.w + 1) / 2, p.chromaHeight = (s.h + 1) / 2;
    p.lumaStride = 16 * ((s.w + 15) / 16) + 16, p.chromaStride = p.lumaStride / 2 + 8;
    p.y.resize(size_t(p.lumaStride) * 16 * JpegPlanes::kSlots);
    p.cb.resize(size_t(p.chromaStride) * 8 * JpegPlanes::kSlots);
    p.cr.resize(p.cb.size());
    unsigned seed = 99;
    for (auto* plane : {&p.y, &p.cb, &p.cr})
        for (auto& b : *plane) seed = seed * 1664525u + 1013904223u, b = static_cast<uint8_t>(seed >> 24);
    CKWImage image;
    image.CreateBySizeInPixels(format, s.w, s.h);
    CKWImageImplBase& impl = *image.GetImpl();
    const size_t bytes = static_cast<size_t>(image.GetScanlineSize()) * image.GetDy();
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    auto ours = [&] {
        for (int first = 0; first < s.h; first += 16) {
            const int end = std::min(first + 16, s.h);
            if (format == kPixelFormatYUV) PlanesToYUV(p, ViewOf<TTYUV>(impl), first, end);
            else if (format == kPixelFormatYUYV) PlanesToYUYV(p, ViewOf<TTYUYV>(impl), first, end);
            else if (format == kPixelFormatUYVY) PlanesToUYVY(p, ViewOf<TTUYVY>(impl), first, end);
            else PlanesToBlock420(p, ViewOf<TTYUV420Block>(impl), first, end);
        }
    };
    kwbench::Paired(state, ours, [&] { std::memcpy(to.data(), from.data(), bytes); });
    state.SetLabel(std::to_string(s.w) + "x" + std::to_string(s.h) + " " + FormatName(format));
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond); }
void SizesAndShares(benchmark::internal::Benchmark* b) {
    for (int si : {0, 1})
        for (int percent : {1, 10, 50}) b->Args({si, percent});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Format3DecodeYUV)->Apply(Sizes);
BENCHMARK(BM_LibjpegDecodeYCbCr)->Apply(Sizes);
BENCHMARK(BM_LibjpegDecodeYCbCrX)->Apply(Sizes);
BENCHMARK(BM_Format3DecodeRGB)->Apply(Sizes);
BENCHMARK(BM_LibjpegDecodeRGBX)->Apply(Sizes);
BENCHMARK(BM_LibjpegDecodeBGRX)->Apply(Sizes);
BENCHMARK(BM_FFmpegMJPEGDecode)->Apply(Sizes);
BENCHMARK(BM_Format3Encode)->Apply(Sizes);
BENCHMARK(BM_LibjpegEncode)->Apply(Sizes);
BENCHMARK(BM_Format7Encode)->Apply(SizesAndShares);
BENCHMARK(BM_Format7Decode)->Apply(SizesAndShares);
BENCHMARK(BM_Decode_vs_TurboJPEG)
    ->ArgNames({"size", "format"})
    ->ArgsProduct({{0, 1},
                   {kPixelFormatGray, kPixelFormatRGB, kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY,
                    kPixelFormatYUV420Block}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);
BENCHMARK(BM_DecodeYUV_vs_TurboJPEG_4Bytes)
    ->ArgNames({"size", "format"})
    ->Args({0, kPixelFormatYUV})
    ->Args({1, kPixelFormatYUV})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);
BENCHMARK(BM_PlanesWriter_vs_Memcpy)
    ->ArgNames({"size", "format"})
    ->ArgsProduct({{0, 1}, {kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY, kPixelFormatYUV420Block}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(0.5);
BENCHMARK(BM_Encode_vs_TurboJPEG_RGB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_Encode_vs_TurboJPEG_Planes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

}  // namespace
