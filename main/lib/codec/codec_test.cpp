/*
 * Tests the encoders, decoders and factories mostly from the outside: pictures are made in memory,
 * encoded, and the result is compared with what plain libjpeg writes or reads for the same
 * samples. The JPEG starts 112 bytes into a frame, so tests skip that header before handing data
 * to libjpeg or ffprobe. The tests of difference frames keep one encoder and one decoder across
 * several frames, because both carry state from frame to frame and the order of calls decides the
 * outcome. Tests that lower the CPU limit of the conversions put it back themselves.
 */
#include "main/lib/codec/codec.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/image_convert.h"
#include "main/lib/base/pixel_format.h"
#include "main/lib/codec/codec_test_support.h"
#include "main/lib/codec/uyvy_gray_scale_down.h"
#include "main/lib/codec/video_frame_header.h"
#include "main/lib/codec/videodecoder_mjpeg.h"
#include "main/lib/codec/videoencoder_mjpeg_diff.h"

namespace kwlib {
namespace {

// Refusals are logged; the logger component must exist.
const bool kLoggerReady = (test::EnsureLoggerRegistered(), true);

// A smooth YUV picture with a red-ish left half, so colour order is visible.
CKWImage MakePicture(int w, int h, int shift = 0) {
    CKWImage img;
    img.CreateBySizeInPixels(kPixelFormatYUV, w, h);
    for (int y = 0; y < h; ++y) {
        auto* row = img.GetPtrAs<TTYUV>(0, y);
        for (int x = 0; x < w; ++x) {
            // Luma is a diagonal ramp that stays within 80 to 143 and climbs by 3 per pixel,
            // wrapping every 64 steps. A shift slides it sideways: pixel (5, 5) is 80 + 20 = 100
            // without a shift and 80 + 80 % 64 = 96 with a shift of 20.
            row[x].y = static_cast<uint8_t>(80 + ((x + shift) * 3 + y) % 64);
            row[x].u = 100;
            row[x].v = x < w / 2 ? 200 : 128;
            row[x].x = 0;
        }
    }
    return img;
}

CData Config(std::initializer_list<std::pair<Token, int>> ints) { return test::CodecConfig(ints); }

// Plain libjpeg reads what we wrote.
void ReadWithLibjpeg(const uint8_t* data, size_t size, int& w, int& h, bool& progressive) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    // The standard error manager ends the process on a fatal error, so this helper is for streams
    // that are expected to be good.
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, data, static_cast<unsigned long>(size));
    // Reading the header is enough for the size and the progressive flag. No decompression is
    // started, so the object can be destroyed straight away.
    jpeg_read_header(&c, TRUE);
    w = static_cast<int>(c.image_width);
    h = static_cast<int>(c.image_height);
    progressive = c.progressive_mode;
    jpeg_destroy_decompress(&c);
}

CKWMem EncodeMJPEG(const CKWImage& img, int quality) {
    std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(3));
    // The encoder refuses a picture whose size differs from the configured one, so width and
    // height are taken from the picture itself.
    enc->Configure(Config({{tk::Width, img.GetDxInPixels()}, {tk::Height, img.GetDyInPixels()}, {tk::JPEGQuality, quality}}));
    CKWMem out;
    CVideoEncodeOptions o;
    o.timeStamp = 1234;
    enc->Encode(out, img, o);
    return out;
}

TEST(MJPEG, EncoderWritesHeaderAndABaselineJpeg) {
    CKWMem out = EncodeMJPEG(MakePicture(320, 240), 60);
    const CVideoFrameHeader h = CVideoFrameHeader::Read(out);
    EXPECT_EQ(h.version, 3u);
    // The total counts the header as well as the JPEG, so it equals the whole buffer.
    EXPECT_EQ(h.totalSize, static_cast<uint32_t>(out.GetSize()));
    EXPECT_EQ(h.headerSize, 112u);
    EXPECT_EQ(h.videoFormat, 3);
    EXPECT_EQ(h.width, 320u);
    EXPECT_EQ(h.height, 240u);
    EXPECT_EQ(h.quality, 60);
    EXPECT_EQ(h.timeStamp, 1234u);
    int w = 0, ht = 0;
    // The size starts at zero and the flag at true, the opposite of what is expected, so the
    // checks pass only if the helper really filled them in.
    bool progressive = true;
    ReadWithLibjpeg(reinterpret_cast<uint8_t*>(out.GetPtr(112)), static_cast<size_t>(out.GetSize() - 112), w, ht, progressive);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(ht, 240);
    EXPECT_FALSE(progressive);
}

// The encoder writes exactly the file plain libjpeg makes of the same Y, Cb, Cr rows: sizes
// with partial macroblocks, odd sides and pictures smaller than one block.
// Ours against libjpeg compressing the same samples as 3-byte YCbCr rows, from a YUV picture
// and from RGB and macroblock ones (converted 16 rows at a time on the way: the file of their
// whole YUV conversion; macroblocks smooth chroma across block rows, so several of them), with
// the widest kernels the CPU runs and with the SSE2 ones.
TEST(MJPEG, EncoderOutputEqualsPlainLibjpeg) {
    // Packs the picture into tight 3-byte rows, dropping the fourth byte of each pixel, which is
    // the input libjpeg takes for JCS_YCbCr.
    auto rowsOf = [](const CKWImage& yuv) {
        const int w = yuv.GetDxInPixels(), h = yuv.GetDyInPixels();
        std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const TTYUV& p = *yuv.GetPtrAs<TTYUV>(x, y);
                uint8_t* q = &rows[(static_cast<size_t>(y) * w + x) * 3];
                q[0] = p.y;
                q[1] = p.u;
                q[2] = p.v;
            }
        return rows;
    };
    // Kept to put the limit back after the loop; otherwise later tests would run with the SSE2 cap
    // of the last case.
    const TConvertCpu limit = ConvertCpuLimit();
    for (auto [w, h, cap] : {std::tuple{200, 120, limit}, {33, 17, limit}, {17, 2, limit}, {1, 1, limit}, {64, 48, limit},
                             {16, 16, limit}, {48, 80, limit}, {200, 120, TConvertCpu::SSE2}, {48, 80, TConvertCpu::SSE2}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << ", up to " << static_cast<int>(cap));
        SetConvertCpuLimit(cap);
        // Chroma that changes from pixel to pixel: the 2 x 2 means round differently along a row.
        CKWImage picture = MakePicture(w, h);
        unsigned seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                TTYUV& p = *picture.GetPtrAs<TTYUV>(x, y);
                // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
                // The top bits add 0 to 7, so u stays within 60 to 156 and v within 88 to 236, and
                // neither cast to a byte wraps.
                seed = seed * 1664525u + 1013904223u;
                p.u = static_cast<uint8_t>(60 + (x * 5 + y) % 90 + (seed >> 29));
                p.v = static_cast<uint8_t>(p.v - 40 + (x + 3 * y) % 70 + ((seed >> 26) & 7));
            }
        CKWImage rgb, rgbAsYuv;
        // The RGB case has its own expected file: going to RGB and back rounds the samples, so its
        // YUV values need not equal those of the original picture.
        rgb.ConvertOrCopy(kPixelFormatRGB, picture);
        rgbAsYuv.ConvertOrCopy(kPixelFormatYUV, rgb);
        const std::vector<uint8_t> expected = test::LibjpegCompress(rowsOf(picture), w, h, JCS_YCbCr, 70);
        const std::vector<uint8_t> expectedRgb = test::LibjpegCompress(rowsOf(rgbAsYuv), w, h, JCS_YCbCr, 70);
        std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(3));
        enc->Configure(Config({{tk::Width, w}, {tk::Height, h}, {tk::JPEGQuality, 70}}));
        CKWMem out;
        CVideoEncodeOptions o;
        // Each round encodes the YUV picture and then the RGB one, so the second round also shows
        // that a frame in one input format leaves nothing behind that alters the next in another.
        for (int twice = 0; twice < 2; ++twice) {  // the encoder's state carries to the next frame
            enc->Encode(out, picture, o);
            const auto* ours = reinterpret_cast<const uint8_t*>(out.GetPtr(112));
            EXPECT_EQ(std::vector<uint8_t>(ours, ours + out.GetSize() - 112), expected);
            enc->Encode(out, rgb, o);
            // The pointer is taken again because Encode has written a new frame into `out` and may
            // have changed its buffer.
            ours = reinterpret_cast<const uint8_t*>(out.GetPtr(112));
            EXPECT_EQ(std::vector<uint8_t>(ours, ours + out.GetSize() - 112), expectedRgb) << "from RGB";
        }
        // Macroblock pictures need sides that are multiples of 16. Of the sizes above 64 x 48, 16
        // x 16 and 48 x 80 go on; 200 x 120 stops here because 120 % 16 is 8.
        if (w % 16 != 0 || h % 16 != 0) continue;
        CKWImage blocks, blocksAsYuv;
        blocks.ConvertOrCopy(kPixelFormatYUV420Block, rgb);
        blocksAsYuv.ConvertOrCopy(kPixelFormatYUV, blocks);
        enc->Encode(out, blocks, o);
        const auto* ours = reinterpret_cast<const uint8_t*>(out.GetPtr(112));
        EXPECT_EQ(std::vector<uint8_t>(ours, ours + out.GetSize() - 112),
                  test::LibjpegCompress(rowsOf(blocksAsYuv), w, h, JCS_YCbCr, 70))
            << "from macroblocks";
    }
    SetConvertCpuLimit(limit);
}

// ffprobe from PATH, or empty.
std::string FindFfprobe() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        // For the last entry find gives npos, which min turns into the end of the string. With
        // "/a:/b" the entries are [0, 2) and [3, 5); start then becomes 6, past the size of 5, and
        // the loop ends.
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/ffprobe";
        // An empty entry is passed over, as it would otherwise turn into "/ffprobe" in the root
        // directory.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

TEST(MJPEG, FfprobeReadsTheEncodersJpeg) {
    const std::string ffprobe = FindFfprobe();
    if (ffprobe.empty()) GTEST_SKIP() << "ffprobe not installed";
    CKWMem out = EncodeMJPEG(MakePicture(320, 240), 60);
    // mkstemp replaces the X characters in place, so this must be a writable array; afterwards it
    // holds the real name used in the command and in the removal.
    char path[] = "/tmp/kw_codec_test_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const size_t size = static_cast<size_t>(out.GetSize() - 112);
    ASSERT_EQ(write(fd, out.GetPtr(112), size), static_cast<ssize_t>(size));
    close(fd);
    // Errors are sent to the same pipe as the answer, so a complaint about the stream ends up in
    // `text` and breaks the exact comparison below.
    const std::string command = ffprobe + " -v error -select_streams v:0 -show_entries stream=codec_name,width,height " +
                                "-of default=noprint_wrappers=1 " + path + " 2>&1";
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
        pclose(p);
    }
    std::remove(path);
    EXPECT_EQ(text, "codec_name=mjpeg\nwidth=320\nheight=240\n");
}

// Our YUV samples carry exactly what plain libjpeg decodes as YCbCr, and a defined fourth byte.
// Every YUV-family output holds what plain libjpeg decodes (its smoothed 4:4:4 Y, Cb, Cr),
// brought into the layout by the conversions: sizes with partial macroblocks, odd sides, and
// pictures too narrow for libjpeg to smooth chroma.
TEST(MJPEG, YuvOutputsMatchPlainLibjpeg) {
    for (auto [w, h] : {std::pair{200, 120}, {33, 17}, {5, 3}, {6, 1}, {4, 4}, {2, 2}, {722, 33}, {64, 48}, {16, 32}, {160, 48}}) {
        CKWMem frame = EncodeMJPEG(MakePicture(w, h), 85);
        const auto* jpeg = reinterpret_cast<const unsigned char*>(frame.GetPtr(112));
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, jpeg, static_cast<unsigned long>(frame.GetSize() - 112));
        jpeg_read_header(&c, TRUE);
        // Without this libjpeg would convert a colour JPEG to RGB, and the comparison would
        // measure that conversion as well.
        c.out_color_space = JCS_YCbCr;
        jpeg_start_decompress(&c);
        std::vector<uint8_t> plain(static_cast<size_t>(w) * h * 3);
        while (c.output_scanline < c.output_height) {
            // libjpeg may return fewer lines than asked for, so one row is requested at a time and
            // its place is computed from the current scanline.
            JSAMPROW row = plain.data() + static_cast<size_t>(c.output_scanline) * w * 3;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        CKWImage yuv;
        yuv.CreateBySizeInPixels(kPixelFormatYUV, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* q = &plain[(static_cast<size_t>(y) * w + x) * 3];
                *yuv.GetPtrAs<TTYUV>(x, y) = TTYUV{q[0], q[1], q[2], 0xFF};
            }
        for (int format : {kPixelFormatYUV, kPixelFormatYUYV, kPixelFormatUYVY, kPixelFormatYUV420Block}) {
            // A layout whose sample covers several pixels can't hold this size. At 33 x 17 only
            // the plain YUV output remains, while 64 x 48 runs through all four.
            if (w % GetSampleDx(format) != 0 || h % GetSampleDy(format) != 0) continue;
            SCOPED_TRACE(testing::Message() << w << " x " << h << " format " << format);
            CKWImage expected;
            expected.ConvertOrCopy(format, yuv);
            CVideoDecoderMJPEG dec;
            dec.Configure(Config({{tk::PixelFormat, format}}));
            CKWImage img;
            const TConvertCpu limit = ConvertCpuLimit();
            // Every vector form the CPU runs; the second frame reuses the first one's buffers.
            for (TConvertCpu cap : {TConvertCpu::SSE2, TConvertCpu::SSE2, TConvertCpu::AVX2, TConvertCpu::AVX2, TConvertCpu::AVX512,
                                     TConvertCpu::AVX512}) {
                SCOPED_TRACE(testing::Message() << "up to " << static_cast<int>(cap));
                SetConvertCpuLimit(cap);
                dec.Process(img, frame);
                // Put back before the checks, because a failing ASSERT returns from the test at
                // once and would leave the lower limit in place.
                SetConvertCpuLimit(limit);
                ASSERT_EQ(img.GetPixelFormat(), format);
                ASSERT_EQ(img.GetDxInPixels(), w);
                ASSERT_EQ(img.GetDyInPixels(), h);
                // Rows are compared one by one and only over their samples, so padding at the end
                // of a scanline doesn't count. GetDx and GetDy count samples, not pixels, which
                // matters for the packed and macroblock layouts.
                for (int y = 0; y < img.GetDy(); ++y)
                    ASSERT_EQ(std::memcmp(img.GetPtrAs<uint8_t>(0, y), expected.GetPtrAs<uint8_t>(0, y),
                                          static_cast<size_t>(img.GetDx()) * img.GetSampleSize()),
                              0)
                        << "row " << y;
            }
        }
    }
}

// The decoder reuses its buffers between frames, but never one that someone else still sees.
TEST(MJPEG, EarlierPicturesSharedByTheCallerKeepTheirPixels) {
    CKWMem dark = EncodeMJPEG(MakePicture(64, 48), 90), bright = EncodeMJPEG(MakePicture(64, 48, 20), 90);
    CVideoDecoderMJPEG dec;
    CKWImage img, kept;
    dec.Process(img, dark);
    kept.ConvertOrMap(kPixelFormatYUV, img);  // shares img's pixels
    const uint8_t before = kept.GetPtrAs<TTYUV>(5, 5)->y;
    // Several frames are decoded, not one, so that a decoder that came back to an earlier buffer
    // after a few frames would be caught too. The last one is the shifted picture, which is why
    // `img` must differ from `before` at the end.
    for (CKWMem* f : {&bright, &dark, &bright}) {
        dec.Process(img, *f);
        ASSERT_EQ(kept.GetPtrAs<TTYUV>(5, 5)->y, before);
    }
    EXPECT_NE(img.GetPtrAs<TTYUV>(5, 5)->y, before);
}

TEST(MJPEG, EncoderRefusesInputOfAnotherSize) {
    std::unique_ptr<CVideoEncoderBase> enc(CreateEncoder(3));
    enc->Configure(Config({{tk::Width, 64}, {tk::Height, 64}}));
    CKWMem out;
    CVideoEncodeOptions o;
    EXPECT_THROW(enc->Encode(out, MakePicture(32, 64), o), CException);
}

TEST(MJPEG, ScaleDownSwapAndTheJpegsOwnSize) {
    CKWMem frame = EncodeMJPEG(MakePicture(704, 576), 90);
    // The header now claims a width of 640 while the JPEG still says 704; the decoded picture must
    // follow the JPEG.
    PutLE32(frame.GetPtr() + 32, 640);  // the header's size is not used
    // The slot starts empty, so the first DecodeFrame creates the decoder. Later calls find the
    // same format and keep it, along with the settings given to it in the loop. The test owns it
    // and deletes it at the end.
    CVideoDecoderBase* dec = nullptr;
    CKWImage img;
    ASSERT_TRUE(DecodeFrame(dec, img, frame));
    EXPECT_EQ(img.GetPixelFormat(), kPixelFormatYUV);
    EXPECT_EQ(img.GetDxInPixels(), 704);
    for (bool swap : {false, true}) {
        CData c = Config({{tk::ScaleDown, 4}, {tk::PixelFormat, kPixelFormatRGB}});
        // Config takes only integers, so the bool is added separately to keep its type.
        c.Add(tk::SwapRGB, swap);
        dec->Configure(c);
        ASSERT_TRUE(DecodeFrame(dec, img, frame));
        // At a scale-down of 4, 704 x 576 becomes 176 x 144.
        ASSERT_EQ(img.GetDxInPixels(), 176);
        ASSERT_EQ(img.GetDyInPixels(), 144);
        // Pixel (10, 10) comes from around (40, 40) of the full picture, well inside the half with
        // v = 200. Red is the first byte, or the third when swapped.
        const uint8_t* p = img.GetPtrAs<uint8_t>(10, 10);  // left half: red dominates
        if (swap) EXPECT_GT(p[2], p[0] + 50);
        else EXPECT_GT(p[0], p[2] + 50);
    }
    // Refused factors keep the current one.
    dec->Configure(Config({{tk::ScaleDown, 3}}));
    EXPECT_EQ(dec->GetRequestedScaleDown(), 4);
    delete dec;
}

TEST(MJPEG, OddSizesAreRoundedUpAndGrayGetsNeutralChroma) {
    // 705 x 577 at scale-down 2: libjpeg writes 353 x 289.
    CKWImage gray;
    gray.CreateBySizeInPixels(kPixelFormatYUV, 705, 577);
    for (int y = 0; y < 577; ++y)
        for (int x = 0; x < 705; ++x) *gray.GetPtrAs<TTYUV>(x, y) = TTYUV{90, 128, 128, 0};
    CKWMem frame = EncodeMJPEG(gray, 80);
    CVideoDecoderMJPEG dec;
    dec.Configure(Config({{tk::ScaleDown, 2}, {tk::PixelFormat, kPixelFormatGray}}));
    CKWImage img;
    dec.Process(img, frame);
    EXPECT_EQ(img.GetDxInPixels(), 353);
    EXPECT_EQ(img.GetDyInPixels(), 289);
    // The last pixel stands for column 704 and row 576 of the source, the partial step that
    // rounding down would lose. The flat picture makes its expected value 90, give or take the
    // JPEG's error.
    EXPECT_NEAR(*img.GetPtrAs<uint8_t>(352, 288), 90, 3);
}

// Converted outputs hold whole samples: a scaled size that is not a multiple of the format's
// sample size is refused, never cropped, and nothing reports success with an empty picture.
TEST(MJPEG, ConvertedFormatsRefuseSizesOfPartialSamples) {
    struct Case {
        int w, h, scale, format;
        int outW, outH;  // 0 when refused
    };
    // The refused cases fail on the scaled size, not on the JPEG's own: 350 / 2 = 175 is odd, and
    // a YUYV or UYVY sample holds two pixels. For macroblocks 64 x 32 at 2 gives 32 x 16, which
    // fits, while a height of 40 is not a multiple of 16.
    const Case cases[] = {
        {352, 288, 1, kPixelFormatYUYV, 352, 288}, {350, 20, 2, kPixelFormatYUYV, 0, 0},
        {1, 1, 1, kPixelFormatYUYV, 0, 0},         {704, 576, 4, kPixelFormatUYVY, 176, 144},
        {350, 20, 2, kPixelFormatUYVY, 0, 0},       {64, 32, 2, kPixelFormatYUV420Block, 32, 16},
        {64, 40, 1, kPixelFormatYUV420Block, 0, 0},
    };
    for (const Case& c : cases) {
        CKWMem frame = EncodeMJPEG(MakePicture(c.w, c.h), 80);
        CVideoDecoderMJPEG dec;
        dec.Configure(Config({{tk::ScaleDown, c.scale}, {tk::PixelFormat, c.format}}));
        CKWImage img;
        if (c.outW == 0) {
            // Written out instead of EXPECT_THROW so that the message is checked too: a different
            // error, such as a failed decode, must not pass for the refusal.
            try {
                dec.Process(img, frame);
                ADD_FAILURE() << c.w << "x" << c.h << " format " << c.format << " gave " << img.GetDxInPixels() << "x"
                              << img.GetDyInPixels();
            } catch (const CException& e) {
                EXPECT_NE(std::string(e.what()).find("Invalid range"), std::string::npos) << e.what();
            }
            continue;
        }
        dec.Process(img, frame);
        EXPECT_EQ(img.GetPixelFormat(), c.format);
        EXPECT_EQ(img.GetDxInPixels(), c.outW);
        EXPECT_EQ(img.GetDyInPixels(), c.outH);
    }
}

TEST(MJPEG, CorruptFramesFailCleanlyAndTheDecoderStaysUsable) {
    CKWMem good = EncodeMJPEG(MakePicture(64, 48), 75);
    for (int format : {kPixelFormatYUV, kPixelFormatUYVY, kPixelFormatRGB}) {
        CVideoDecoderMJPEG dec;
        dec.Configure(Config({{tk::PixelFormat, format}}));
        CKWImage img;
        dec.Process(img, good);
        // A copy of the bytes, not a shared image, so it can't change along with `img`.
        const std::string picture(img.GetPtrAs<char>(), static_cast<size_t>(img.GetScanlineSize()) * img.GetDy());
        // The cuts leave one byte of the JPEG, 88 bytes, and about half of the frame. The copied
        // header still states the full size each time.
        for (int cut : {113, 200, good.GetSize() / 2}) {
            CKWMem bad(cut);
            std::memcpy(bad.GetPtr(), good.GetPtr(), static_cast<size_t>(cut));
            EXPECT_THROW(dec.Process(img, bad), CException) << cut;
            // The caller's picture is the last good one, whatever rows the broken frame gave.
            EXPECT_EQ(std::string(img.GetPtrAs<char>(), picture.size()), picture) << format << " cut " << cut;
            // The same decoder must take a good frame right after each refusal, so nothing of the
            // broken one may linger in its state.
            dec.Process(img, good);
            EXPECT_EQ(img.GetDxInPixels(), 64);
        }
    }
    // A new decoder, so the noise is the first thing it sees and there is no earlier picture to
    // fall back on.
    CVideoDecoderMJPEG dec;
    CKWImage img;
    CKWMem noise(400);
    for (int i = 0; i < 400; ++i) noise.GetPtr()[i] = static_cast<char>(i * 37);
    EXPECT_THROW(dec.Process(img, noise), CException);
}

TEST(Factory, UnknownFormats) {
    EXPECT_EQ(CreateDecoder(5), nullptr);
    EXPECT_EQ(CreateDecoder(-1), nullptr);
    EXPECT_EQ(CreateEncoder(0), nullptr);
    EXPECT_EQ(CreateEncoder(4), nullptr);
    CKWMem frame(112);
    std::memset(frame.GetPtr(), 0, 112);
    // The format number sits at offset 24. No decoder handles 6, so DecodeFrame must return false
    // and leave the empty slot empty.
    PutLE16(frame.GetPtr() + 24, 6);
    CVideoDecoderBase* slot = nullptr;
    CKWImage img;
    EXPECT_FALSE(DecodeFrame(slot, img, frame));
    EXPECT_EQ(slot, nullptr);
}

TEST(ScaleDown, MeansTruncateAndBadFactorsThrow) {
    CKWImage src;
    src.CreateBySizeInPixels(kPixelFormatUYVY, 10, 9);
    // Each UYVY sample holds two pixels, so 5 samples make the 10 columns. Luma alternates between
    // 10 + y and 11 + y, and the chroma values 7 and 9 would pull the mean down if they were
    // counted.
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 5; ++x) *src.GetPtrAs<TTUYVY>(x, y) = TTUYVY{7, static_cast<uint8_t>(10 + y), 9, static_cast<uint8_t>(11 + y)};
    CKWImage dst;
    dst.CreateBySizeInPixels(kPixelFormatGray, 5, 4);
    ScaleDownUYVY_To_Gray(ViewOf<TTGray>(*dst.GetImpl()), ViewOf<TTUYVY>(*src.GetImpl()), 2);
    EXPECT_EQ(*dst.GetPtrAs<uint8_t>(0, 0), 11);  // (10 + 11 + 11 + 12) >> 2
    // The fill makes a write visible: a refused factor must throw before it touches the output.
    std::memset(dst.GetPtrAs<uint8_t>(), 0xAA, static_cast<size_t>(dst.GetScanlineSize() * dst.GetDy()));
    for (int bad : {1, 3}) EXPECT_THROW(ScaleDownUYVY_To_Gray(ViewOf<TTGray>(*dst.GetImpl()), ViewOf<TTUYVY>(*src.GetImpl()), bad), CException);
    EXPECT_EQ(*dst.GetPtrAs<uint8_t>(0, 0), 0xAA);
    // Larger factors: each output is the truncated mean of its own square; the partial column
    // and row at the right and bottom are left out.
    CKWImage ramp;
    // Neither 70 nor 37 is a multiple of the factors. At 4 the result is 17 x 9, leaving out 2
    // columns and 1 row; at 16 it is 4 x 2, leaving out 6 columns and 5 rows.
    ramp.CreateBySizeInPixels(kPixelFormatUYVY, 70, 37);
    // The ramp wraps at 256, which puts sharp edges inside some squares, so a mean taken over the
    // wrong pixels is unlikely to agree.
    auto luma = [](int x, int y) { return (3 * x + 5 * y) & 255; };
    for (int y = 0; y < 37; ++y)
        for (int k = 0; k < 35; ++k)
            *ramp.GetPtrAs<TTUYVY>(k, y) = TTUYVY{0, static_cast<uint8_t>(luma(2 * k, y)), 0, static_cast<uint8_t>(luma(2 * k + 1, y))};
    for (int f : {4, 8, 16}) {
        CKWImage small;
        small.CreateBySizeInPixels(kPixelFormatGray, 70 / f, 37 / f);
        ScaleDownUYVY_To_Gray(ViewOf<TTGray>(*small.GetImpl()), ViewOf<TTUYVY>(*ramp.GetImpl()), f);
        for (int Y = 0; Y < 37 / f; ++Y)
            for (int X = 0; X < 70 / f; ++X) {
                int sum = 0;
                for (int y = 0; y < f; ++y)
                    for (int x = 0; x < f; ++x) sum += luma(X * f + x, Y * f + y);
                // The sum is never negative, so integer division truncates just as the scaling
                // must.
                EXPECT_EQ(*small.GetPtrAs<uint8_t>(X, Y), sum / (f * f)) << f << ": " << X << "," << Y;
            }
    }
}

// Pairs an encoder with a decoder for a whole test. Each difference frame builds on what the
// decoder holds from earlier ones, so every encoded frame has to be decoded, and in order.
struct DiffFixture : ::testing::Test {
    static constexpr int W = 320, H = 240;
    std::unique_ptr<CVideoEncoderMJPEGDIFF> enc{new CVideoEncoderMJPEGDIFF};
    CVideoDecoderMJPEGDIFF dec;
    void SetUp() override {
        enc->Configure(Config({{tk::Width, W}, {tk::Height, H}, {tk::JPEGQuality, 90}}));
        dec.Configure(Config({{tk::PixelFormat, kPixelFormatYUV}}));
    }
    // Sends one picture through both coders and returns the frame's header, which tells whether a
    // key or a difference frame was chosen.
    CVideoFrameHeader Round(const CKWImage& in, CKWImage& out) {
        CKWMem frame;
        CVideoEncodeOptions o;
        enc->Encode(frame, in, o);
        dec.Process(out, frame);
        return CVideoFrameHeader::Read(frame);
    }
};

TEST_F(DiffFixture, StillSceneKeyScheduleAndChangedBlocks) {
    CKWImage still = MakePicture(W, H);
    CKWImage out, key;
    EXPECT_EQ(Round(still, key).frameKind, 0u);
    for (int counter = 1; counter < 125; ++counter) {
        const CVideoFrameHeader h = Round(still, out);
        // The key interval is tested first because multiples of 60 are also multiples of 4: frames
        // 60 and 120 are key frames, frames 4 and 8 have kind 5, frames 1 to 3 have kind 3.
        const uint32_t expected = counter % 60 == 0 ? 0u : counter % 4 == 0 ? 5u : 3u;
        ASSERT_EQ(h.frameKind, expected) << counter;
        // Nothing changed, so the strip is empty and the output must equal the first key frame
        // byte for byte. This also holds after frame 60, as the same picture gives the same key
        // frame again.
        if (expected != 0) {
            ASSERT_EQ(h.listSize, 12u);
            ASSERT_EQ(h.stripSize, 0u);
            ASSERT_EQ(h.changedBlocks, 0);
            ASSERT_EQ(std::memcmp(out.GetPtrAs<uint8_t>(), key.GetPtrAs<uint8_t>(),
                                  static_cast<size_t>(out.GetScanlineSize() * H)), 0);
        }
    }
    // Change one block area: the changed pixels follow within JPEG error, the rest equals the base.
    CKWImage changed = MakePicture(W, H);
    for (int y = 100; y < 116; ++y)
        for (int x = 160; x < 176; ++x) changed.GetPtrAs<TTYUV>(x, y)->y = 250;
    // This is frame 125 and the next one is 126. The schedule asks for a key frame at neither, so
    // a difference here and a key frame below can only come from how much of the picture changed.
    const CVideoFrameHeader h = Round(changed, out);
    EXPECT_EQ(h.difference, 1);
    EXPECT_GE(h.changedBlocks, 1);
    EXPECT_NEAR(out.GetPtrAs<TTYUV>(168, 108)->y, 250, 8);
    // Pixel (10, 10) is far from the changed square and is taken over from the base, so it must be
    // equal, with no allowance for JPEG error.
    EXPECT_EQ(out.GetPtrAs<TTYUV>(10, 10)->y, key.GetPtrAs<TTYUV>(10, 10)->y);
    // A scene change beyond the limit becomes a key frame.
    EXPECT_EQ(Round(MakePicture(W, H, 17), out).frameKind, 0u);
}

TEST_F(DiffFixture, DifferenceBeforeKeyAndUnknownKindsAreErrors) {
    CKWMem frame;
    CVideoEncodeOptions o;
    CKWImage still = MakePicture(W, H), out;
    enc->Encode(frame, still, o);
    // The second call overwrites the key frame in the same buffer, so `fresh` is given a
    // difference without ever having seen its base.
    enc->Encode(frame, still, o);  // a difference frame
    CVideoDecoderMJPEGDIFF fresh;
    EXPECT_THROW(fresh.Process(out, frame), CException);
    PutLE32(frame.GetPtr() + 72, 6);
    EXPECT_THROW(dec.Process(out, frame), CException);
}

// A picture narrower or lower than 8 pixels has a thumbnail without columns or rows, so no block
// is ever found changed: the stream is a key frame that libjpeg reads and differences after it.
TEST(DiffStream, SizesSmallerThanTheThumbnailGrid) {
    for (const auto& [w, h] : {std::pair{6, 32}, std::pair{32, 6}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        CVideoEncoderMJPEGDIFF enc;
        enc.Configure(Config({{tk::Width, w}, {tk::Height, h}, {tk::AdvancedProfile, 1}}));
        CVideoDecoderMJPEGDIFF dec;
        dec.Configure(Config({{tk::PixelFormat, kPixelFormatYUV}}));
        // The shift grows by 5 each time, so luma really does change between frames; the count of
        // changed blocks stays 0 only because the thumbnail has nothing to compare.
        for (int i = 0; i < 3; ++i) {
            CKWMem frame;
            CVideoEncodeOptions o;
            enc.Encode(frame, MakePicture(w, h, 5 * i), o);
            const CVideoFrameHeader header = CVideoFrameHeader::Read(frame);
            EXPECT_EQ(header.changedBlocks, 0);
            // Only the first frame is checked with libjpeg, since it is the key frame and carries
            // a complete JPEG right after the header.
            if (i == 0) {
                int jw = 0, jh = 0;
                bool progressive = true;
                ReadWithLibjpeg(reinterpret_cast<const uint8_t*>(frame.GetPtr()) + CVideoFrameHeader::kSize,
                                frame.GetSize() - CVideoFrameHeader::kSize, jw, jh, progressive);
                EXPECT_EQ(std::pair(jw, jh), std::pair(w, h));
            }
            CKWImage out;
            dec.Process(out, frame);
            EXPECT_EQ(std::pair(out.GetDxInPixels(), out.GetDyInPixels()), std::pair(w, h)) << i;
        }
    }
}

// Pictures whose size is not a multiple of the scale-down: the decoded key frame is rounded up,
// and the difference frames that follow it are placed on it at every scale.
TEST(DiffStream, OddSizesDecodeDifferenceFramesAtEveryScale) {
    const std::pair<int, int> sizes[] = {{160, 20}, {322, 18}, {320, 180}};
    for (auto [w, h] : sizes) {
        for (int scale : {1, 2, 4, 8}) {
            CVideoEncoderMJPEGDIFF enc;
            enc.Configure(Config({{tk::Width, w}, {tk::Height, h}, {tk::JPEGQuality, 90}}));
            CVideoDecoderMJPEGDIFF dec;
            dec.Configure(Config({{tk::PixelFormat, kPixelFormatYUV}, {tk::ScaleDown, scale}}));
            // Rounds up: a height of 20 at 1/8 gives (20 + 7) / 8 = 3, where plain division would
            // give 2.
            const int outW = (w + scale - 1) / scale, outH = (h + scale - 1) / scale;
            CKWImage out;
            // Frame 0 is the key, frame 1 a difference without changes, and frames 2 to 5 set the
            // top left square to 80, 120, 160 and 200. The last value is the one checked after the
            // loop. At 1/8 that 16 x 16 square is only 2 x 2 pixels.
            for (int i = 0; i < 6; ++i) {
                CKWImage in = MakePicture(w, h);
                if (i >= 2)  // one changed block at the top left
                    for (int y = 0; y < 16; ++y)
                        for (int x = 0; x < 16; ++x) in.GetPtrAs<TTYUV>(x, y)->y = static_cast<uint8_t>(40 * i);
                CKWMem frame;
                CVideoEncodeOptions o;
                enc.Encode(frame, in, o);
                // An ASSERT, because after a failed decode `out` would still have the size of the
                // previous frame and the checks below would prove nothing.
                ASSERT_NO_THROW(dec.Process(out, frame)) << w << "x" << h << " at 1/" << scale << " frame " << i;
                ASSERT_EQ(out.GetDxInPixels(), outW) << w << "x" << h << " at 1/" << scale;
                ASSERT_EQ(out.GetDyInPixels(), outH) << w << "x" << h << " at 1/" << scale;
            }
            EXPECT_NEAR(out.GetPtrAs<TTYUV>(0, 0)->y, 200, 12) << w << "x" << h << " at 1/" << scale;
        }
    }
}

TEST(DiffEncoder, PackingAndSettings) {
    const uint16_t numbers[] = {5, 70, 200};
    std::vector<uint16_t> steps;
    std::vector<uint8_t> packed;
    const int p = CVideoEncoderMJPEGDIFF::PackBlockNumbers(numbers, 3, 6, steps, packed);
    // With 6 bits each number keeps its remainder by 64: 5, 6 and 8. The multiples of 64 are 0, 1
    // and 3, so the steps record a rise of 1 at number 1 and of 2 at number 2. That makes two
    // pairs, and unpacking adds them up: 200 = (1 + 2) * 64 + 8.
    EXPECT_EQ(steps, (std::vector<uint16_t>{1, 1, 2, 2}));
    std::vector<uint16_t> back;
    // The count passed for the steps is 2, the number of pairs, not the 4 entries of the vector.
    UnpackBlockNumbers(packed.data(), p, 3, steps.data(), 2, 6, back);
    EXPECT_EQ(back, (std::vector<uint16_t>{5, 70, 200}));
    CVideoEncoderMJPEGDIFF enc;
    enc.Configure(Config({{tk::RPFrameInterval, 0}, {tk::Bits, 17}, {tk::IVPixelSensitivity, 25}}));
    EXPECT_EQ(enc.GetPixelThreshold(), 1);
    // The same encoder is configured a second time, now with a size; the limit on changed blocks
    // is read only after that.
    enc.Configure(Config({{tk::Width, 704}, {tk::Height, 576}}));
    EXPECT_EQ(enc.GetMaxChangedBlocks(), 633u);
}

}  // namespace
}  // namespace kwlib
