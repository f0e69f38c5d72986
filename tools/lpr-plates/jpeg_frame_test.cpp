/*
 * Runs the JPEG loader on files written to a temporary folder that the fixture makes before each
 * test and removes after it. One test compares decoded samples with the luma expected from the RGB
 * input. The other feeds in damaged, oversized and missing files and expects a refusal with a
 * message.
 */
#include "tools/lpr-plates/jpeg_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "main/lib/codec/codec_test_support.h"

namespace kwlib::lprplates {
namespace {

class JpegFrameTest : public ::testing::Test {
protected:
    std::filesystem::path dir_ =
        std::filesystem::path(::testing::TempDir()) / ("jpeg_frame_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens the returned path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(JpegFrameTest, DecodesGrayAndColourFramesToTheirLuma) {
    // A gray ramp comes back as written (to JPEG's loss); a flat colour as its luma by the
    // JPEG standard's weights, 0.299 R + 0.587 G + 0.114 B. Both written by plain libjpeg.
    const int w = 64, h = 48;
    std::vector<uint8_t> ramp(w * h * 3), colour(w * h * 3);
    for (int i = 0; i < w * h; ++i) {
        // The remainder is taken first: columns 0 to 63 give 0 to 252, which fits a byte, and
        // every row is the same.
        ramp[i * 3] = ramp[i * 3 + 1] = ramp[i * 3 + 2] = static_cast<uint8_t>(i % w * 4);
        colour[i * 3] = 200, colour[i * 3 + 1] = 100, colour[i * 3 + 2] = 50;
    }
    CLPImage image;
    std::string error;
    ASSERT_TRUE(LoadJpegGray(Write("ramp.jpg", test::LibjpegCompress(ramp, w, h, JCS_RGB, 95)).c_str(), image, error))
        << error;
    // The size checks are fatal because the loop below reads 64 x 48 samples.
    ASSERT_EQ(image.Width(), 64u);
    ASSERT_EQ(image.Height(), 48u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_NEAR(image.At(x, y), x * 4, 6) << x << "," << y;
    ASSERT_TRUE(
        LoadJpegGray(Write("colour.jpg", test::LibjpegCompress(colour, w, h, JCS_RGB, 95)).c_str(), image, error))
        << error;
    // 0.299 x 200 + 0.587 x 100 + 0.114 x 50 = 59.8 + 58.7 + 5.7 = 124.2.
    EXPECT_NEAR(image.At(10, 10), 124, 2);
    EXPECT_NEAR(image.At(60, 40), 124, 2);
}

TEST_F(JpegFrameTest, RefusesWhatIsNoWholeJpeg) {
    const std::vector<uint8_t> good =
        test::LibjpegCompress(std::vector<uint8_t>(64 * 48 * 3, 128), 64, 48, JCS_RGB, 95);
    // The same frame, its header claiming 9000 rows: refused before any row is read.
    std::vector<uint8_t> tall = good;
    // Finds the baseline frame header, FF C0. Two length bytes and one precision byte follow the
    // marker, so the height lies at offsets 5 and 6, high byte first: 9000 is 0x23, 0x28. That is
    // above kMaxJpegSide, 8192, while the width stays 64.
    for (size_t i = 0; i + 9 < tall.size(); ++i)
        if (tall[i] == 0xFF && tall[i + 1] == 0xC0) {
            tall[i + 5] = 9000 >> 8, tall[i + 6] = 9000 & 0xFF;
            break;
        }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* said = "";  // a part of the error
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a bitmap", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}},
        {"cut after its header", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3)},
        {"cut before its end marker", std::vector<uint8_t>(good.begin(), good.end() - 40)},
        {"higher than a frame is read", tall, "64 x 9000 is not read"},
    };
    for (const Case& c : cases) {
        CLPImage image;
        std::string error;
        EXPECT_FALSE(LoadJpegGray(Write("bad.jpg", c.bytes).c_str(), image, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(image.Data(), nullptr) << c.what;
    }
    CLPImage image;
    std::string error;
    EXPECT_FALSE(LoadJpegGray((dir_ / "missing.jpg").c_str(), image, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace kwlib::lprplates
