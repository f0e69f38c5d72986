/*
 * Checks with googletest how images adopt, allocate, convert, save and load pictures, and how they
 * share frames with the support library. Ownership is followed through buffer reference counts and
 * frame pointers: a frame given to a factory is not freed by the test, and an unchanged frame
 * pointer shows that a picture was left in place. The file tests go through a fixture with a
 * folder per test and use libjpeg as an independent reader of what was written. The last group
 * passes frames and handles between the image and the library in both directions, then sends
 * pictures through the serial form and compares them row by row.
 */
#include "clientcommon/media/KWImage.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "clientcommon/media/KWAVCodec.h"
#include "clientcommon/media/KWTestFrames.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/pixdesc.h>
}

namespace kw {
namespace {

using test::At;
using test::FillPlane;
using test::MakeFrame;
using PF = TKWPixelFormat;

// Counts the references to the buffer behind plane 0, not to the AVFrame struct. Frames made with
// av_frame_clone share that buffer, so a count that stays put means no pixels were copied. The
// frame must have a buffer, since buf[0] is read without a check.
int RefCount(const AVFrame* AFrame) { return av_buffer_get_ref_count(AFrame->buf[0]); }

TEST(KWImage, AdoptsFramesOfEverySupportedFormatWithoutCopy) {
    struct Case {
        AVPixelFormat av;
        PF kw;
        int sampleSize, sampleWidth;
    };
    // Sample size and width go together: packed 4:2:2 stores two pixels in four bytes, hence 4 and
    // 2. The two planar 4:2:0 formats share one kit format, yet the image must go on reporting the
    // FFmpeg format it was given. An NV12 frame counts as a hardware picture even though it lies
    // in ordinary memory here.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, PF::pfYUV420Block, 1, 1}, {AV_PIX_FMT_YUVJ420P, PF::pfYUV420Block, 1, 1},
        {AV_PIX_FMT_YUYV422, PF::pfYUYV, 4, 2},        {AV_PIX_FMT_UYVY422, PF::pfUYVY, 4, 2},
        {AV_PIX_FMT_RGB24, PF::pfYUV, 3, 1},           {AV_PIX_FMT_GRAY8, PF::pfBool, 1, 1},
        {AV_PIX_FMT_NV12, PF::pfDXVA, 1, 1},           {AV_PIX_FMT_BGRA, PF::pfRGB, 4, 1},
        {AV_PIX_FMT_RGB565LE, PF::pfRGB16, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.av));
        auto frame = MakeFrame(38, 22, c.av);
        AVFrame* adopted = av_frame_clone(frame.get());
        // One reference belongs to frame and one to the clone, which is the one handed to the
        // image.
        ASSERT_EQ(RefCount(frame.get()), 2);
        {
            // The image lives in an inner scope so that its release happens before the count is
            // read again below.
            IKWImagePtr img = CreateKWImageFromAVFrame(adopted, -1);
            EXPECT_EQ(img->GetPixelFormat(), c.kw);
            EXPECT_EQ(img->GetAVPixelFormat(), c.av);
            EXPECT_EQ(img->GetWidthInPixels(), 38);
            EXPECT_EQ(img->GetHeightInPixels(), 22);
            EXPECT_EQ(img->GetSampleSize(), c.sampleSize);
            EXPECT_EQ(img->GetSampleWidth(), c.sampleWidth);
            EXPECT_EQ(img->GetScanLineSize(), frame->linesize[0]);
            EXPECT_EQ(img->GetPtr(), frame->data[0]);
            EXPECT_EQ(img->GetPtrOfPixelRow(3), frame->data[0] + 3 * frame->linesize[0]);
            EXPECT_EQ(img->GetAVFrame(), adopted);
            EXPECT_EQ(img->GetIsHWImage(), c.kw == PF::pfDXVA);
            EXPECT_EQ(RefCount(frame.get()), 2) << "the picture was copied";
        }
        EXPECT_EQ(RefCount(frame.get()), 1) << "the last image did not give its frame back";
    }
}

TEST(KWImage, RefusesFramesWithoutAPicture) {
    auto unsupported = MakeFrame(16, 16, AV_PIX_FMT_YUV444P);
    // Has a plausible size and format but no planes, so that the missing picture is the sole
    // ground for refusal.
    auto bufferless = [](int w, int h) {
        AVFrame* f = av_frame_alloc();
        f->width = w;
        f->height = h;
        f->format = AV_PIX_FMT_YUV420P;
        return f;
    };
    // The frame from MakeFrame goes away at the end of the statement, but the clone holds its own
    // references to the buffers. Overwriting the size afterwards gives a frame with real planes
    // whose dimensions alone are wrong.
    auto emptyPlanes = [&](int w, int h) {
        AVFrame* f = av_frame_clone(MakeFrame(16, 16, AV_PIX_FMT_YUV420P).get());
        f->width = w;
        f->height = h;
        return f;
    };
    struct Case {
        const char* name;
        AVFrame* frame;
        const char* message;
    };
    const char* noPicture = "CreateKWImageFromAVFrame: The frame holds no picture.";
    // A freshly allocated frame has format AV_PIX_FMT_NONE, which maps to pfNone without raising.
    // That is why "no format" is expected to fail for lacking a picture and not for an unsupported
    // format.
    const Case cases[] = {
        {"unsupported format", av_frame_clone(unsupported.get()), "AVPixelFormatToKWPixelFormat: Unsupported pixel format."},
        {"no buffers", bufferless(16, 16), noPicture},
        {"zero width", emptyPlanes(0, 16), noPicture},
        {"negative height", emptyPlanes(16, -4), noPicture},
        {"no format", av_frame_alloc(), noPicture},
        {"no frame", nullptr, "CreateKWImageFromAVFrame: No frame."},
    };
    // The frames were built along with the table and each goes to one call. The factory owns its
    // frame even when it raises, so freeing one here would be a second free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            CreateKWImageFromAVFrame(c.frame, -1);
            ADD_FAILURE() << "no exception";
        } catch (const EKWImage& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // The refused frame was the image's and is gone with it.
    EXPECT_EQ(RefCount(unsupported.get()), 1);
}

TEST(KWImage, BySizeAllocatesUnpaddedPlanes) {
    IKWImagePtr img = CreateKWImageBySizeInPixels(PF::pfYUV420Block, 640, 480);
    EXPECT_EQ(img->GetScanLineSize(), 640);
    EXPECT_EQ(img->GetAVFrame()->linesize[1], 320);
    // 640 x 480 luma bytes are 307200, and two chroma planes of 320 x 240 add 153600, which gives
    // 460800.
    EXPECT_EQ(img->GetSizeInBytes(), 460800);

    IKWImagePtr yuyv = CreateKWImageBySizeInPixels(PF::pfYUYV, 10, 2);
    // Pixel 5 is the second of its pair: 5 div 2 is sample 2, and 2 x 4 bytes is offset 8. The
    // pointer is therefore the start of the sample shared by pixels 4 and 5, not an address of
    // pixel 5 alone.
    EXPECT_EQ(yuyv->GetPixelPtr(5, 1), yuyv->GetPtrOfPixelRow(1) + 8);
    EXPECT_EQ(yuyv->GetScanLineSize(), 20);

    // Three-byte samples get three-byte pictures.
    IKWImagePtr yuv = CreateKWImageBySizeInPixels(PF::pfYUV, 5, 2);
    // Allocation differs here from KWPixelFormatToAVPixelFormat, which gives the four-byte BGRA
    // for pfYUV. With RGB24 a row of 5 pixels takes 5 x 3 = 15 bytes.
    EXPECT_EQ(yuv->GetAVPixelFormat(), AV_PIX_FMT_RGB24);
    EXPECT_EQ(yuv->GetScanLineSize(), 15);

    // Gray rows are 4-byte aligned.
    EXPECT_EQ(CreateKWImageBySizeInPixels(PF::pfGray, 5, 2)->GetScanLineSize(), 8);
}

TEST(KWImage, BySizeRefusesBadSizesAndFormats) {
    struct Case {
        PF format;
        int w, h;
        const char* message;
    };
    // Sizes are reported by the image's own check, with the numbers as passed. The last case gets
    // past that check, as both sides are positive, and fails in the allocation: one BGRA row alone
    // would take 2^32 bytes.
    const Case cases[] = {
        {PF::pfRGB, 0, 10, "CreateKWImageBySizeInPixels: Invalid image size 0x10."},
        {PF::pfRGB, 10, -1, "CreateKWImageBySizeInPixels: Invalid image size 10x-1."},
        {static_cast<PF>(6), 10, 10, "AVPixelFormatToKWPixelFormat: Unsupported pixel format."},
        {PF::pfNone, 10, 10, "AVPixelFormatToKWPixelFormat: Unsupported pixel format."},
        // More than FFmpeg allows for one picture.
        {PF::pfRGB, 1 << 30, 1 << 30, "AVCodec error: Not enough memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            CreateKWImageBySizeInPixels(c.format, c.w, c.h);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// The mapping does not round-trip for every format. Gray frames come back as pfBool although
// pfGray maps to the same FFmpeg format, and a DXVA2 surface becomes pfDXVA, which maps back to
// NV12.
TEST(KWImage, FormatMappings) {
    EXPECT_EQ(AVPixelFormatToKWPixelFormat(AV_PIX_FMT_GRAY8, true), PF::pfBool);
    EXPECT_EQ(AVPixelFormatToKWPixelFormat(AV_PIX_FMT_DXVA2_VLD, true), PF::pfDXVA);
    EXPECT_EQ(AVPixelFormatToKWPixelFormat(AV_PIX_FMT_NONE, true), PF::pfNone);
    // The -1 for an unsupported format has the same value as pfNone, so a caller that passes false
    // cannot tell "no format" from "no mapping".
    EXPECT_EQ(static_cast<int>(AVPixelFormatToKWPixelFormat(AV_PIX_FMT_YUV444P, false)), -1);
    EXPECT_THROW(AVPixelFormatToKWPixelFormat(AV_PIX_FMT_YUV444P, true), EKWImage);

    const std::pair<PF, AVPixelFormat> back[] = {
        {PF::pfBool, AV_PIX_FMT_GRAY8},    {PF::pfGray, AV_PIX_FMT_GRAY8},     {PF::pfRGB, AV_PIX_FMT_BGRA},
        {PF::pfYUV, AV_PIX_FMT_BGRA},      {PF::pfYUYV, AV_PIX_FMT_YUYV422},   {PF::pfUYVY, AV_PIX_FMT_UYVY422},
        {PF::pfYUV420Block, AV_PIX_FMT_YUV420P}, {PF::pfDXVA, AV_PIX_FMT_NV12}, {PF::pfRGB16, AV_PIX_FMT_RGB565LE},
        {PF::pfNone, AV_PIX_FMT_NONE},
    };
    for (auto [kw, av] : back) EXPECT_EQ(KWPixelFormatToAVPixelFormat(kw, true), av) << static_cast<int>(kw);
    EXPECT_EQ(KWPixelFormatToAVPixelFormat(static_cast<PF>(7), false), AV_PIX_FMT_NONE);
    EXPECT_THROW(KWPixelFormatToAVPixelFormat(static_cast<PF>(7), true), EKWImage);

    int32_t size = 0, width = 0;
    // This function has no flag to turn raising off, and it refuses pfNone, which the two mapping
    // functions accept.
    try {
        GetPixelFormatData(PF::pfNone, size, width);
        ADD_FAILURE();
    } catch (const EKWImage& e) {
        EXPECT_EQ(e.Message(), "GetPixelFormatData: Unsupported pixel format.");
    }
    EXPECT_TRUE(IsHWPixelFormat(AV_PIX_FMT_DXVA2_VLD));
    // The overload for FFmpeg formats says no to NV12, whereas an image made from an NV12 frame
    // has the format pfDXVA and reports itself as hardware. The two questions are not
    // interchangeable.
    EXPECT_FALSE(IsHWPixelFormat(AV_PIX_FMT_NV12));
}

TEST(KWImage, AllocatorLeavesPlanesOutForZeroSize) {
    // A size below 1 still yields a frame, which the caller has to free; nil is kept for failures
    // such as the unmapped format below.
    AVFrame* frame = AVFrameAllocator(nullptr, 0, 10, PF::pfRGB);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->data[0], nullptr);
    av_frame_free(&frame);
    EXPECT_EQ(AVFrameAllocator(nullptr, 10, 10, static_cast<PF>(6)), nullptr);
}

// A solid BGRA colour through swscale to 4:2:0 and back: BT.601 limited range gives pure red
// Y 82, U 90, V 240.
TEST(KWImage, SetPixelFormatConvertsInPlace) {
    IKWImagePtr img = CreateKWImageBySizeInPixels(PF::pfRGB, 16, 8);
    // Bytes are in B, G, R, A order, so 255 at index 2 with full alpha is opaque red.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = img->GetPixelPtr(x, y);
            p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
        }
    // Asking for the current format must keep the very same frame; a real conversion puts a new
    // one in its place.
    AVFrame* before = img->GetAVFrame();
    img->SetPixelFormat(PF::pfRGB);
    EXPECT_EQ(img->GetAVFrame(), before);

    img->SetPixelFormat(PF::pfYUV420Block);
    ASSERT_EQ(img->GetPixelFormat(), PF::pfYUV420Block);
    EXPECT_EQ(img->GetWidthInPixels(), 16);
    // Position 3,3 exists in all three planes: a 16 x 8 picture has chroma planes of 8 x 4, where
    // row 3 is the last one.
    EXPECT_NEAR(At(img->GetAVFrame(), 0, 3, 3), 82, 2);
    EXPECT_NEAR(At(img->GetAVFrame(), 1, 3, 3), 90, 2);
    EXPECT_NEAR(At(img->GetAVFrame(), 2, 3, 3), 240, 2);

    img->SetPixelFormat(PF::pfRGB);
    // The pixel pointer is fetched anew because the conversions replaced the planes that earlier
    // pointers referred to. The tolerance allows for rounding on the way to 4:2:0 and back.
    const uint8_t* p = img->GetPixelPtr(5, 5);
    EXPECT_NEAR(p[0], 0, 3);
    EXPECT_NEAR(p[1], 0, 3);
    EXPECT_NEAR(p[2], 255, 3);

    IKWImagePtr empty = CreateKWImage();
    empty->SetPixelFormat(PF::pfRGB);
    EXPECT_EQ(empty->GetPixelFormat(), PF::pfNone);
    EXPECT_EQ(empty->GetPtr(), nullptr);
    EXPECT_EQ(empty->GetSizeInBytes(), 0);
}

TEST(KWImage, CopyConstructorsConvertIntoANewPicture) {
    auto frame = MakeFrame(32, 16, AV_PIX_FMT_GRAY8);
    // The edge at column 16 lands on column 8 once the width is halved. Columns 2 and 12, read
    // below, lie well to either side, so the choice of nearest sample cannot change the result.
    FillPlane(frame.get(), 0, 32, 16, [](int x, int) { return x < 16 ? 10 : 200; });
    IKWImagePtr source = CreateKWImageFromAVFrame(av_frame_clone(frame.get()), -1);

    IKWImagePtr half = Create<TKWImage, IKWImage>(source, PF::pfGray, 16, 8);
    EXPECT_EQ(half->GetPixelFormat(), PF::pfGray);
    EXPECT_EQ(half->GetWidthInPixels(), 16);
    EXPECT_EQ(half->GetHeightInPixels(), 8);
    EXPECT_NE(half->GetPtr(), source->GetPtr());
    EXPECT_EQ(half->GetPtrOfPixelRow(2)[2], 10);
    EXPECT_EQ(half->GetPtrOfPixelRow(2)[12], 200);

    IKWImagePtr rgb = Create<TKWImage, IKWImage>(source, PF::pfRGB);
    EXPECT_EQ(rgb->GetWidthInPixels(), 32);
    EXPECT_EQ(rgb->GetPixelFormat(), PF::pfRGB);
    // The source keeps the format it was adopted with, pfBool for a GRAY8 frame, while the
    // half-size copy carries pfGray because that was asked for.
    EXPECT_EQ(source->GetPixelFormat(), PF::pfBool);

    // A nil source gives an empty image instead of an exception.
    IKWImagePtr fromNothing = Create<TKWImage, IKWImage>(IKWImagePtr(), PF::pfRGB);
    EXPECT_EQ(fromNothing->GetPtr(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// JPEG files

class KWImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart. The folder is cleared but not
        // created, so the first SaveToBitmap of a test has to make it.
        FDir = std::filesystem::temp_directory_path() /
               ("kwimage_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(FDir);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    // A limited-range gray picture: left half black (16), right half white (235).
    static IKWImagePtr TwoToneImage(int w, int h) {
        IKWImagePtr img = CreateKWImageBySizeInPixels(PF::pfYUV420Block, w, h);
        AVFrame* f = img->GetAVFrame();
        FillPlane(f, 0, w, h, [w](int x, int) { return x < w / 2 ? 16 : 235; });
        // 128 is neutral chroma, which leaves the picture colourless. The plane sizes are w / 2
        // and h / 2, so width and height should be even.
        FillPlane(f, 1, w / 2, h / 2, [](int, int) { return 128; });
        FillPlane(f, 2, w / 2, h / 2, [](int, int) { return 128; });
        return img;
    }

    // Stays at zero sizes with no samples when the file cannot be opened.
    struct TDecoded {
        int width = 0, height = 0, components = 0;
        std::vector<uint8_t> gray;
    };
    // libjpeg's reading of the file, as gray.
    static TDecoded DecodeWithLibjpeg(const std::filesystem::path& APath) {
        TDecoded out;
        FILE* file = std::fopen(APath.c_str(), "rb");
        if (!file) return out;
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error handler has to be in place before jpeg_create_decompress, which may already
        // report through it.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file);
        jpeg_read_header(&cinfo, TRUE);
        out.components = cinfo.num_components;
        // Has to come after jpeg_read_header, which sets the default output colour space, and
        // before jpeg_start_decompress, which fixes it. The component count taken above is the
        // file's own, so it stays 3 for a colour file read as gray.
        cinfo.out_color_space = JCS_GRAYSCALE;
        jpeg_start_decompress(&cinfo);
        // The output size is valid once decompression has started, so the sample buffer cannot be
        // sized earlier.
        out.width = static_cast<int>(cinfo.output_width);
        out.height = static_cast<int>(cinfo.output_height);
        out.gray.resize(static_cast<size_t>(out.width) * out.height);
        while (cinfo.output_scanline < cinfo.output_height) {
            // Each read advances output_scanline, so the target row is worked out again on every
            // pass: with a width of 64, scanline 10 starts at byte 640.
            JSAMPROW row = out.gray.data() + static_cast<size_t>(cinfo.output_scanline) * out.width;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return out;
    }

    std::filesystem::path FDir;
};

TEST_F(KWImageFile, SaveToBitmapWritesAJpegThatLibjpegReads) {
    const auto path = FDir / "a" / "b" / "snap.jpg";
    TwoToneImage(64, 32)->SaveToBitmap(path.string());
    const TDecoded jpeg = DecodeWithLibjpeg(path);
    EXPECT_EQ(jpeg.width, 64);
    EXPECT_EQ(jpeg.height, 32);
    EXPECT_EQ(jpeg.components, 3);
    ASSERT_FALSE(jpeg.gray.empty());
    // Written in full range: the limited-range black and white become 0 and 255.
    EXPECT_NEAR(jpeg.gray[10 * 64 + 8], 0, 3);
    // Column 56 of row 10 is in the white half, which starts at column 32, and far enough from the
    // edge to be clear of JPEG blur.
    EXPECT_NEAR(jpeg.gray[10 * 64 + 56], 255, 3);

    // An empty image writes nothing.
    CreateKWImage()->SaveToBitmap((FDir / "empty.jpg").string());
    EXPECT_FALSE(std::filesystem::exists(FDir / "empty.jpg"));
}

TEST_F(KWImageFile, LoadFromBitmapReadsTheFileBack) {
    const auto path = FDir / "snap.jpg";
    TwoToneImage(64, 32)->SaveToBitmap(path.string());

    IKWImagePtr img = CreateKWImage();
    img->LoadFromBitmap(path.string(), PF::pfYUV420Block, 2);
    ASSERT_EQ(img->GetPixelFormat(), PF::pfYUV420Block);
    // 64 x 32 at half scale is 32 x 16, which moves the edge to column 16; columns 4 and 28 below
    // lie on either side of it.
    EXPECT_EQ(img->GetWidthInPixels(), 32);
    EXPECT_EQ(img->GetHeightInPixels(), 16);
    // Full-range samples are kept as they are, and the frame says so.
    EXPECT_NEAR(img->GetPtrOfPixelRow(5)[4], 0, 3);
    EXPECT_NEAR(img->GetPtrOfPixelRow(5)[28], 255, 3);
    EXPECT_EQ(img->GetAVFrame()->color_range, AVCOL_RANGE_JPEG);

    IKWImagePtr rgb = CreateKWImage();
    rgb->LoadFromBitmap(path.string(), PF::pfRGB, 1);
    ASSERT_EQ(rgb->GetPixelFormat(), PF::pfRGB);
    EXPECT_EQ(rgb->GetWidthInPixels(), 64);
    EXPECT_GT(rgb->GetPixelPtr(60, 10)[1], 200);
}

TEST_F(KWImageFile, LoadFromBitmapLeavesTheImageOnBadInput) {
    const auto jpg = FDir / "snap.jpg";
    TwoToneImage(64, 32)->SaveToBitmap(jpg.string());
    const auto garbage = FDir / "garbage.jpg";
    // The folder exists because the snapshot was saved first; without that the stream would fail
    // to open. As a temporary, the stream is closed at the end of the statement, so the bytes are
    // on file before the load.
    std::ofstream(garbage, std::ios::binary) << "\xFF\xD8\xFF\xE0 not really a picture";
    struct Case {
        const char* name;
        std::string file;
        PF format;
        int scaleDown;
    };
    // A scale of 100 leaves nothing of the picture: in whole pixels 64 / 100 and 32 / 100 are both
    // 0.
    const Case cases[] = {
        {"missing file", (FDir / "missing.jpg").string(), PF::pfRGB, 1},
        {"not a picture", garbage.string(), PF::pfRGB, 1},
        {"scale of zero", jpg.string(), PF::pfRGB, 0},
        {"scale beyond the picture", jpg.string(), PF::pfRGB, 100},
        {"format without mapping", jpg.string(), static_cast<PF>(6), 1},
        // A file name is never taken as an FFmpeg protocol address.
        {"protocol address", "concat:" + jpg.string(), PF::pfRGB, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a small gray picture and not an empty image, so that a load which clears the
        // image before failing would show up in the checks.
        IKWImagePtr img = CreateKWImageBySizeInPixels(PF::pfGray, 4, 4);
        AVFrame* before = img->GetAVFrame();
        img->LoadFromBitmap(c.file, c.format, c.scaleDown);
        EXPECT_EQ(img->GetAVFrame(), before);
        EXPECT_EQ(img->GetPixelFormat(), PF::pfGray);
        EXPECT_EQ(img->GetWidthInPixels(), 4);
    }
}

TEST(KWDecompressData, ConstructorsFillTheRequest) {
    const TKWDecompressData shortForm(2, PF::pfRGB, 1);
    EXPECT_TRUE(shortForm.EnableRotation);
    EXPECT_FALSE(shortForm.ForceDecompress);
    EXPECT_EQ(shortForm.OutputFrameFormat, PF::pfNone);
    TKWDecompressData withOutput = shortForm;
    withOutput.OutputFrameFormat = PF::pfRGB16;
    // Scale and force flag come from the arguments, format and adapter from the given request. The
    // output format was set to pfRGB16 beforehand so that its return to pfNone shows it is not
    // carried over.
    const TKWDecompressData ref = TKWDecompressData::CreateForReferenceFrame(withOutput, 4, true);
    EXPECT_EQ(ref.ScaleDown, 4);
    EXPECT_TRUE(ref.ForceDecompress);
    EXPECT_EQ(ref.PixelFormat, PF::pfRGB);
    EXPECT_EQ(ref.TargetDirectXAdapter, 1);
    EXPECT_EQ(ref.OutputFrameFormat, PF::pfNone);
}

}  // namespace
}  // namespace kw

// ---------------------------------------------------------------------------------------------
// The support library's view of images

namespace kw {
namespace {

TEST(KWImageLibrary, AllocatorKeepsRowsOneAfterTheOther) {
    // Odd gray widths too: the library steps rows by the width, never by a padded line size.
    AVFrame* gray = DLL_AVFrameAllocator(33, 3, 1);
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->linesize[0], 33);
    DLL_AVFrameReleaser(gray);
    // The formats are passed as the library's numbers: 1 is gray, 4 is YUYV and 8 is planar 4:2:0.
    // For 32 x 16 the run checked below is 32 x 16 x 3 / 2 = 768 bytes.
    AVFrame* blocks = DLL_AVFrameAllocator(32, 16, 8);
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(blocks->format, AV_PIX_FMT_YUV420P);
    // The library's macroblocks take 1.5 bytes a pixel in one run from the first plane on.
    EXPECT_GE(blocks->buf[0]->data + blocks->buf[0]->size - blocks->data[0], 32 * 16 * 3 / 2);
    DLL_AVFrameReleaser(blocks);
    EXPECT_EQ(DLL_AVFrameAllocator(8, 8, 6), nullptr);  // Bayer formats have no frame form here
    // Unlike AVFrameAllocator, the library's callback answers a zero size with nil and not with a
    // frame lacking planes.
    EXPECT_EQ(DLL_AVFrameAllocator(0, 8, 1), nullptr);
}

TEST(KWImageLibrary, HandleShowsTheImagesOwnFrame) {
    // A packed format is used because the handle can then show the frame itself; a 4:2:0 picture
    // reaches the library as a repacked copy.
    IKWImagePtr image = CreateKWImageBySizeInPixels(PF::pfYUYV, 64, 16);
    KWLibImage* handle = image->GetCKWImage();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(kwlib_kwimage_get_avframe(handle), image->GetAVFrame());
    EXPECT_EQ(image->GetCKWImage(), handle);
    // Dropping the image gives the frame back through the releaser once (ASan sees a second free).
}

TEST(KWImageLibrary, TakesOverALibraryHandle) {
    // Ownership moves along a chain, from the allocator to the handle and on to the image, so the
    // test releases neither. The format number given to the handle has to match the one the frame
    // was allocated with.
    AVFrame* frame = DLL_AVFrameAllocator(64, 8, 4);
    KWLibImage* handle = kwlib_kwimage_create_avframe(frame, 4);
    ASSERT_NE(handle, nullptr);
    IKWImagePtr image = CreateKWImage(handle);
    EXPECT_EQ(image->GetAVFrame(), frame);
    EXPECT_EQ(image->GetCKWImage(), handle);
    EXPECT_EQ(image->GetPixelFormat(), PF::pfYUYV);
    EXPECT_EQ(image->GetWidthInPixels(), 64);
    EXPECT_EQ(image->GetSampleSize(), 4);
}

struct RoundTripCase {
    const char* name;
    PF format;
    int width, height;
    bool padded;  // an FFmpeg frame of default (padded) line sizes rather than one made here
    PF stored;    // the format the picture comes back in
};

// Bytes of row y that hold the picture, per plane 0.
int RowBytes(const IKWImagePtr& AImage) {
    // Leaves row padding out: 33 gray pixels give 33 bytes even where the line size is 36, and 30
    // UYVY pixels give 30 / 2 x 4 = 60.
    return AImage->GetWidthInPixels() / AImage->GetSampleWidth() * AImage->GetSampleSize();
}

TEST(KWImageLibrary, SerialFormKeepsFormatSizeAndPixels) {
    const RoundTripCase cases[] = {
        {"gray, odd width", PF::pfGray, 33, 7, false, PF::pfBool},
        {"gray, padded rows", PF::pfBool, 33, 5, true, PF::pfBool},
        {"rgb", PF::pfRGB, 20, 10, false, PF::pfRGB},
        {"yuyv", PF::pfYUYV, 64, 16, false, PF::pfYUYV},
        {"uyvy, padded rows", PF::pfUYVY, 30, 4, true, PF::pfUYVY},
        {"planar 4:2:0 goes over as packed 4:2:2", PF::pfYUV420Block, 32, 16, false, PF::pfYUYV},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        IKWImagePtr source;
        if (c.padded) {
            auto frame = MakeFrame(c.width, c.height, KWPixelFormatToAVPixelFormat(c.format, true));
            // Guards the case itself: if the line size equalled the picture's row bytes, 33 for
            // gray or 60 for UYVY, there would be no padding and the case would prove nothing.
            ASSERT_NE(frame->linesize[0], c.width * (c.format == PF::pfUYVY ? 2 : 1));
            // release() gives up the test's frame, leaving the image as its owner.
            source = CreateKWImageFromAVFrame(frame.release(), -1);
        } else {
            source = CreateKWImageBySizeInPixels(c.format, c.width, c.height);
        }
        // Fills the whole line size, padding included, with values that differ by row. If padding
        // slipped into the serial form, a 33-byte gray row would be followed by 33 x 7 = 231 where
        // the next row's 13 belongs.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < source->GetScanLineSize(); ++x)
                source->GetPtrOfPixelRow(y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
        // The loop above writes plane 0 alone. The chroma planes get a constant so that it can be
        // recognised after repacking.
        if (c.format == PF::pfYUV420Block)
            for (int plane : {1, 2})
                FillPlane(source->GetAVFrame(), plane, c.width / 2, c.height / 2, [](int, int) { return 128; });

        IKWMemPtr saved = source->SaveToKWMem();
        ASSERT_GT(saved->GetSize(), 32);
        IKWImagePtr loaded = CreateKWImage(saved);
        ASSERT_EQ(loaded->GetPixelFormat(), c.stored);
        ASSERT_EQ(loaded->GetWidthInPixels(), c.width);
        ASSERT_EQ(loaded->GetHeightInPixels(), c.height);
        EXPECT_EQ(kwlib_kwimage_get_avframe(loaded->GetCKWImage()), loaded->GetAVFrame());
        for (int y = 0; y < c.height; ++y) {
            const uint8_t* in = source->GetPtrOfPixelRow(y);
            const uint8_t* out = loaded->GetPtrOfPixelRow(y);
            if (c.format == PF::pfYUV420Block) {
                // In packed Y0 U Y1 V order luma sits at the even bytes, so pixel 3 is at byte 6,
                // and byte 1 is the first U.
                for (int x = 0; x < c.width; ++x) ASSERT_EQ(out[2 * x], in[x]) << x << "," << y;
                ASSERT_EQ(out[1], 128);
            } else {
                ASSERT_EQ(std::vector<uint8_t>(out, out + RowBytes(source)), std::vector<uint8_t>(in, in + RowBytes(source)))
                    << "row " << y;
            }
        }
    }
}

TEST(KWImageLibrary, LoadLeavesOrEmptiesTheImageOnBadBlocks) {
    IKWImagePtr image = CreateKWImageBySizeInPixels(PF::pfGray, 16, 4);
    image->LoadFromKWMem(nullptr);
    image->LoadFromKWMem(CreateKWMem());
    EXPECT_EQ(image->GetWidthInPixels(), 16);  // nothing to read: untouched

    // The first block has to empty the 16 x 4 picture; the second meets an image that is already
    // empty and must leave it so.
    for (int size : {20, 200}) {
        IKWMemPtr garbage = CreateKWMem(size);
        std::memset(garbage->GetPtr(), 0x5A, size);
        image->LoadFromKWMem(garbage);
        EXPECT_EQ(image->GetWidthInPixels(), 0);
        EXPECT_EQ(image->GetPtr(), nullptr);
        EXPECT_EQ(image->GetPixelFormat(), PF::pfNone);
    }
    // A header that promises more pixels than the block holds.
    IKWMemPtr saved = CreateKWImageBySizeInPixels(PF::pfGray, 64, 64)->SaveToKWMem();
    saved->SetSize(saved->GetSize() / 2);
    // Loading through the factory gives an image with no picture, not nil and not an exception, so
    // callers have to look at the size.
    EXPECT_EQ(CreateKWImage(saved)->GetWidthInPixels(), 0);
}

}  // namespace
}  // namespace kw
