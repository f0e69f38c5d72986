/*
 * Writes small PNG files with libpng and reads them back through LoadPngGray. One test compares
 * decoded pixels with values worked out by hand for gray, colour and alpha input; the other cuts
 * or alters a good file and expects a refusal, a message and an empty image. The fixture gives the
 * tests a folder that is made before a test and removed after it.
 */
#include "tools/lpr-plates/png_frame.h"

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kwlib::lprplates {
namespace {

class PngFrameTest : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side out of one another's folder, which
    // TearDown removes whole.
    std::filesystem::path dir_ =
        std::filesystem::path(::testing::TempDir()) / ("png_frame_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Written by libpng's own encoder.
    std::string WritePng(const std::string& name, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h,
                         uint32_t format) {
        const std::string path = (dir_ / name).string();
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = w;
        png.height = h;
        png.format = format;
        EXPECT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
        return path;
    }
};

TEST_F(PngFrameTest, DecodesGrayColourAndAlphaFramesToTheLumaOfJpegFrames) {
    const uint32_t w = 64, h = 48;
    std::vector<uint8_t> ramp(w * h), colour(w * h * 3), alpha(w * h * 4);
    for (uint32_t i = 0; i < w * h; ++i) {
        // Column x gets x * 4, at most 63 * 4 = 252, so the value fits a byte without wrapping.
        ramp[i] = static_cast<uint8_t>(i % w * 4);
        colour[i * 3] = 200, colour[i * 3 + 1] = 100, colour[i * 3 + 2] = 50;
        // Left half opaque white, right half transparent.
        alpha[i * 4] = alpha[i * 4 + 1] = alpha[i * 4 + 2] = 255;
        // The colour stays white where alpha is 0, so the 0 expected at column 60 can come only
        // from the alpha being applied; column 5 lies in the opaque half.
        alpha[i * 4 + 3] = i % w < w / 2 ? 255 : 0;
    }
    CLPImage image;
    std::string error;
    ASSERT_TRUE(LoadPngGray(WritePng("ramp.png", ramp, w, h, PNG_FORMAT_GRAY).c_str(), image, error)) << error;
    ASSERT_EQ(image.Width(), w);
    ASSERT_EQ(image.Height(), h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(image.At(x, y), x * 4) << x << "," << y;
    // 0.299 R + 0.587 G + 0.114 B, as libjpeg gives a colour JPEG's gray (124 there too).
    ASSERT_TRUE(LoadPngGray(WritePng("colour.png", colour, w, h, PNG_FORMAT_RGB).c_str(), image, error)) << error;
    EXPECT_EQ(image.At(10, 10), 124);
    EXPECT_EQ(image.At(60, 40), 124);
    ASSERT_TRUE(LoadPngGray(WritePng("alpha.png", alpha, w, h, PNG_FORMAT_RGBA).c_str(), image, error)) << error;
    EXPECT_EQ(image.At(5, 5), 255);
    EXPECT_EQ(image.At(60, 5), 0);
}

TEST_F(PngFrameTest, RefusesWhatIsNoWholePng) {
    const std::string goodPath = WritePng("good.png", std::vector<uint8_t>(64 * 48, 128), 64, 48, PNG_FORMAT_GRAY);
    std::ifstream in(goodPath, std::ios::binary);
    const std::vector<uint8_t> good{std::istreambuf_iterator<char>(in), {}};
    // The same frame, its header claiming 9000 rows (bytes 20-23 of the file): refused, by its
    // header's check sum or by its size, before any row is read.
    std::vector<uint8_t> tall = good;
    // PNG stores the height with its high byte first: 9000 is 0x2328, so bytes 22 and 23 become
    // 0x23 and 0x28. That is above the limit of 8192, while the width stays 64.
    tall[20] = 0, tall[21] = 0, tall[22] = 9000 >> 8, tall[23] = 9000 & 0xFF;
    std::vector<uint8_t> damaged = good;
    // Starts past the signature (8 bytes) and the header chunk (25 bytes), and spares the last 20
    // bytes, which hold the 12-byte end chunk. The header therefore still describes a good 64 x 48
    // picture.
    for (size_t i = 45; i < damaged.size() - 20; ++i) damaged[i] ^= 0x5A;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* said = "";
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a JPEG's start", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}},
        {"its signature alone", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"cut in its data", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"its data damaged", damaged},
        {"higher than a frame is read", tall},
    };
    for (const Case& c : cases) {
        const std::string path = (dir_ / "bad.png").string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before LoadPngGray opens it. The cases share one file name, and opening it
        // truncates what the case before left.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
        CLPImage image;
        std::string error;
        EXPECT_FALSE(LoadPngGray(path.c_str(), image, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(image.Data(), nullptr) << c.what;
    }
    CLPImage image;
    std::string error;
    EXPECT_FALSE(LoadPngGray((dir_ / "missing.png").c_str(), image, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace kwlib::lprplates
