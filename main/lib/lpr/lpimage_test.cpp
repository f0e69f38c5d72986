#include "main/lib/lpr/lpimage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/lib/lpr/lpr_test_files.h"

namespace kwlib {
namespace {

using lprtest::ReadAll;
using lprtest::ScratchDir;
using lprtest::WriteAll;

// Standard output of a shell command (ffmpeg, ffprobe), or "" when it fails.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (::pclose(p) != 0) return "";
    }
    return out;
}

uint8_t GrayOf(uint8_t b, uint8_t g, uint8_t r) { return static_cast<uint8_t>((2 * b + 8 * g + 6 * r) >> 4); }

TEST(CLPImage, SizingKeepsTheBufferForSmallerRequestsAndGrowsWithoutContents) {
    CLPImage image;
    ASSERT_TRUE(image.Create(10, 10));
    uint8_t* first = image.Data();
    image.Fill(7);
    ASSERT_TRUE(image.Create(5, 5));
    EXPECT_EQ(image.Data(), first);
    EXPECT_EQ(image.Width(), 5u);
    EXPECT_EQ(image.Stride(), 5u);
    EXPECT_EQ(image.Capacity(), 100u);
    EXPECT_EQ(image.At(4, 4), 7);  // kept contents
    ASSERT_TRUE(image.Create(20, 10, 24));
    EXPECT_EQ(image.Capacity(), 240u);
    EXPECT_EQ(image.Stride(), 24u);
    // The 1000 bytes of slack are there: the last row may be read past its stride.
    std::memset(image.Data(), 1, 240 + 1000);
}

TEST(CLPImage, ZeroNegativeAndHugeSizesFailCleanly) {
    CLPImage image;
    EXPECT_TRUE(image.Create(0, 0));
    EXPECT_EQ(image.Data(), nullptr);
    image.Fill(3);  // no data: nothing written
    ASSERT_TRUE(image.Create(4, 4));
    // A negative size given to the unsigned API arrives as a huge one.
    EXPECT_FALSE(image.Create(static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)));
    EXPECT_EQ(image.Data(), nullptr);
    EXPECT_EQ(image.Width() | image.Height() | image.Stride() | image.Capacity(), 0u);
    EXPECT_FALSE(image.Create(65536, 65536));  // 4 GiB: wraps in 32 bits, refused in 64
    EXPECT_FALSE(image.Create(10, 10, 5));     // stride below the width
    EXPECT_FALSE(image.YUYVFromBGRA32(0x80000001u, 1, 0, nullptr));
}

TEST(CLPImage, AttachViewsTheCallersBufferUntilAGrowth) {
    std::vector<uint8_t> buffer(64, 9);
    {
        CLPImage image;
        ASSERT_TRUE(image.Attach(8, 8, 8, buffer.data()));
        EXPECT_TRUE(image.IsExternal());
        EXPECT_EQ(image.Capacity(), 0u);
        ASSERT_TRUE(image.Create(4, 4));
        EXPECT_FALSE(image.IsExternal());
        EXPECT_NE(image.Data(), buffer.data());
        image.Fill(1);
        ASSERT_TRUE(image.Attach(8, 8, 8, buffer.data()));
    }  // destruction of a view: ASan would report a free of the vector's memory
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 9));
}

TEST(CLPImage, ColourConversionsMatchTheirFormulas) {
    // Pixels white, blue, red, gray (bytes b, g, r, x), two rows, the second read first.
    const uint8_t px[2][16] = {{255, 255, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 128, 128, 128, 0},
                               {0, 0, 0, 0, 10, 20, 30, 0, 1, 2, 3, 0, 200, 100, 50, 0}};
    CLPImage image;
    ASSERT_TRUE(image.FromBGRA32(4, 1, 16, px[0]));
    EXPECT_EQ(image.At(0, 0), 255);
    EXPECT_EQ(image.At(1, 0), 31);
    EXPECT_EQ(image.At(2, 0), 95);
    ASSERT_TRUE(image.FromBGRA32(4, 2, -16, 6, px[1]));  // bottom-up source, stride 6
    EXPECT_EQ(image.Stride(), 6u);
    EXPECT_EQ(image.At(1, 0), GrayOf(10, 20, 30));
    EXPECT_EQ(image.At(0, 1), 255);

    const uint8_t bgr[] = {255, 0, 0, 0, 0, 255, 7, 8, 9};
    ASSERT_TRUE(image.FromBGR24(3, 1, 9, bgr));
    EXPECT_EQ(image.At(0, 0), 31);
    EXPECT_EQ(image.At(1, 0), 95);
    EXPECT_EQ(image.At(2, 0), GrayOf(7, 8, 9));

    // Y U Y V: gray, blue, red, and an odd pixel taking V of the even one before it.
    const uint8_t yuv[] = {128, 128, 128, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 1, 1, 1, 0};
    ASSERT_TRUE(image.YUYVFromBGRA32(6, 1, 24, yuv));
    ASSERT_EQ(image.Width(), 12u);
    const uint8_t* row = image.Row(0);
    EXPECT_EQ((std::vector<int>{row[0], row[1], row[3]}), (std::vector<int>{128, 128, 128}));
    EXPECT_EQ((std::vector<int>{row[4], row[5], row[7]}), (std::vector<int>{29, 255, 108}));
    EXPECT_EQ((std::vector<int>{row[8], row[9], row[11]}), (std::vector<int>{76, 86, 255}));

    CLPImage luma;
    ASSERT_TRUE(image.Create(7, 2));
    for (uint32_t i = 0; i < 14; ++i) image.Data()[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(luma.ExtractLuma(image));
    EXPECT_EQ(luma.Width(), 3u);
    EXPECT_EQ((std::vector<int>{luma.At(0, 1), luma.At(2, 1)}), (std::vector<int>{7, 11}));
}

CLPImage Gradient(uint32_t w, uint32_t h) {
    CLPImage image;
    image.Create(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image.At(x, y) = static_cast<uint8_t>(x * 17 + y * 40);
    return image;
}

TEST(CLPImage, SavedBmpHasTheGrayLayoutAndFFmpegReadsItUpright) {
    ScratchDir dir;
    const std::string path = dir.File("five.bmp");
    CLPImage image = Gradient(5, 2);
    ASSERT_TRUE(image.SaveBmp(path.c_str()));
    const std::vector<uint8_t> file = ReadAll(path);
    ASSERT_EQ(file.size(), 1094u);
    const uint8_t head[] = {'B', 'M', 0x46, 4, 0, 0, 0, 0, 0, 0, 0x36, 4, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0,
                            1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), file.begin()));
    EXPECT_EQ((std::vector<uint8_t>(file.begin() + 54 + 4 * 200, file.begin() + 58 + 4 * 200)),
              (std::vector<uint8_t>{200, 200, 200, 0}));
    // Bottom row first, each padded with three zeros.
    EXPECT_EQ((std::vector<uint8_t>(file.begin() + 1078, file.begin() + 1086)),
              (std::vector<uint8_t>{40, 57, 74, 91, 108, 0, 0, 0}));

    // An outside reader: size, format and the pixels with row 0 at the top.
    CLPImage big = Gradient(37, 23);
    const std::string bigPath = dir.File("big.bmp");
    ASSERT_TRUE(big.SaveBmp(bigPath.c_str()));
    EXPECT_EQ(Shell("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height,pix_fmt -of csv=p=0 " +
                  bigPath),
              "bmp,37,23,pal8\n");
    // Through the palette to RGB (an exact lookup; FFmpeg's own gray conversion would rescale).
    const std::string raw = dir.File("big.rgb");
    ASSERT_NE(Shell("ffmpeg -v error -y -i " + bigPath + " -f rawvideo -pix_fmt rgb24 " + raw + " && echo ok"), "");
    const std::vector<uint8_t> pixels = ReadAll(raw);
    ASSERT_EQ(pixels.size(), 37u * 23u * 3u);
    for (uint32_t y = 0; y < 23; ++y)
        for (uint32_t x = 0; x < 37; ++x) ASSERT_EQ(pixels[3 * (y * 37 + x)], big.At(x, y)) << x << "," << y;

    CLPImage back;
    ASSERT_TRUE(back.LoadBmp(bigPath.c_str()));
    EXPECT_EQ(back.Stride(), 40u);  // the file's row length
    for (uint32_t y = 0; y < 23; ++y) EXPECT_EQ(std::memcmp(back.Row(y), big.Row(y), 37), 0);
}

TEST(CLPImage, LoadsBmpsFFmpegWritesAsGray) {
    ScratchDir dir;
    // 5 x 3 colour pixels (rows of 16 bytes in a 24-bit file) through FFmpeg's own BMP writer.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 15; ++i) rgb.insert(rgb.end(), {uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * i)});
    WriteAll(dir.File("in.rgb"), rgb);
    std::vector<uint8_t> gray;
    for (int i = 0; i < 15; ++i) gray.push_back(static_cast<uint8_t>(i * 17));
    WriteAll(dir.File("in.gray"), gray);
    for (const char* fmt : {"bgr24", "gray"}) {
        const std::string bmp = dir.File(std::string(fmt) + ".bmp");
        const std::string in = std::string(fmt) == "gray" ? "-pix_fmt gray -s 5x3 -i " + dir.File("in.gray")
                                                          : "-pix_fmt rgb24 -s 5x3 -i " + dir.File("in.rgb");
        ASSERT_NE(Shell("ffmpeg -v error -y -f rawvideo " + in + " -pix_fmt " + fmt + " " + bmp + " && echo ok"), "");
        if (std::string(fmt) == "bgr24") {
            EXPECT_EQ(ReadAll(bmp).size(), 54u + 16u * 3u);
        }
        CLPImage image;
        ASSERT_TRUE(image.LoadBmp(bmp.c_str())) << fmt;
        ASSERT_EQ(image.Width(), 5u);
        ASSERT_EQ(image.Height(), 3u);
        for (int i = 0; i < 15; ++i) {
            const uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
            const int got = image.At(i % 5, i / 5);
            if (std::string(fmt) == "bgr24") {
                EXPECT_EQ(got, GrayOf(b, g, r)) << i;
            } else {
                EXPECT_EQ(got, gray[i]) << i;
            }
        }
    }
}

// A BMP file built by hand: headers, optional palette, rows as given.
std::vector<uint8_t> Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, uint32_t colours,
                         const std::vector<uint8_t>& rows, uint32_t offset = 0) {
    std::vector<uint8_t> f(54, 0);
    auto put32 = [&f](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B', f[1] = 'M';
    const uint32_t palette = bits == 8 ? 1024 : 0;
    put32(10, offset ? offset : 54 + palette);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    f[26] = 1;
    f[28] = static_cast<uint8_t>(bits);
    put32(30, compression);
    put32(46, colours);
    f.resize(54 + palette, 0);
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

TEST(CLPImage, LoadBmpReadsTopDownFilesAndRefusesWhatItDoesNotSupport) {
    ScratchDir dir;
    const std::string path = dir.File("t.bmp");
    // Top-down 24-bit, 2 x 2: rows of 8 bytes.
    WriteAll(path, Bmp(2, -2, 24, 0, 0, {255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0}));
    CLPImage image;
    ASSERT_TRUE(image.LoadBmp(path.c_str()));
    EXPECT_EQ((std::vector<int>{image.At(0, 0), image.At(1, 0), image.At(0, 1), image.At(1, 1)}),
              (std::vector<int>{31, 95, 255, 0}));
    // Top-down 8-bit keeps the file's row length as stride.
    WriteAll(path, Bmp(3, -2, 8, 0, 0, {1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_TRUE(image.LoadBmp(path.c_str()));
    EXPECT_EQ(image.Stride(), 4u);
    EXPECT_EQ((std::vector<int>{image.At(0, 0), image.At(2, 1)}), (std::vector<int>{1, 6}));

    const std::vector<uint8_t> row8(8, 0);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> bad = {
        {"4 bits", Bmp(2, 2, 4, 0, 0, row8)},
        {"16 bits", Bmp(2, 2, 16, 0, 0, row8)},
        {"32 bits", Bmp(2, 2, 32, 0, 0, std::vector<uint8_t>(16, 0))},
        {"run-length", Bmp(2, 2, 8, 1, 0, row8)},
        {"colours used", Bmp(2, 2, 8, 0, 16, row8)},
        {"zero width", Bmp(0, 2, 8, 0, 0, row8)},
        {"negative width", Bmp(-2, 2, 8, 0, 0, row8)},
        {"zero height", Bmp(2, 0, 8, 0, 0, row8)},
        {"most negative height", Bmp(2, INT32_MIN, 8, 0, 0, row8)},
        {"huge", Bmp(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0, row8)},
        // Within the side limit but 2 GB of rows in a file of 78 bytes: refused before any
        // allocation (found by the fuzz program, whose memory limit shows the allocation; the
        // input is among its seeds).
        {"rows far past the end", Bmp(28298, 24976, 24, 0, 0, std::vector<uint8_t>(24, 0))},
        {"rows past the end", Bmp(2, 3, 8, 0, 0, row8)},
        {"data offset in the headers", Bmp(2, 2, 8, 0, 0, row8, 54)},
    };
    const std::vector<uint8_t> headersOnly = Bmp(2, 2, 8, 0, 0, {});
    bad.push_back({"no palette", std::vector<uint8_t>(headersOnly.begin(), headersOnly.begin() + 60)});
    std::vector<uint8_t> wrong = Bmp(2, 2, 8, 0, 0, row8);
    wrong[1] = 'A';
    bad.push_back({"signature", wrong});
    std::vector<uint8_t> good = Bmp(2, 2, 24, 0, 0, std::vector<uint8_t>(16, 50));
    for (std::size_t cut : {0, 1, 2, 14, 53}) bad.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + cut)});
    for (const Case& c : bad) {
        WriteAll(path, c.file);
        CLPImage keep;
        ASSERT_TRUE(keep.Create(3, 3));
        keep.Fill(42);
        EXPECT_FALSE(keep.LoadBmp(path.c_str())) << c.what;
        EXPECT_EQ(keep.Width(), 3u) << c.what;  // refused before any sizing: the image stays
        EXPECT_EQ(keep.At(2, 2), 42) << c.what;
    }
    CLPImage image2;
    EXPECT_FALSE(image2.LoadBmp(dir.File("missing.bmp").c_str()));
    EXPECT_FALSE(image2.LoadBmp(nullptr));
}

TEST(CLPImage, SaveBmpReportsWhatItCouldNotWrite) {
    CLPImage empty;
    EXPECT_FALSE(empty.SaveBmp("/tmp/never-written.bmp"));
    CLPImage image = Gradient(64, 64);
    EXPECT_FALSE(image.SaveBmp("/nonexistent-dir/x.bmp"));
    EXPECT_FALSE(image.SaveBmp("/dev/full"));  // a full disk is not a success
}

}  // namespace
}  // namespace kwlib
