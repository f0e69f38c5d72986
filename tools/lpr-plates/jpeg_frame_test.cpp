#include "tools/lpr-plates/jpeg_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace kwlib::lprplates {
namespace {

// A JPEG of width x height pixels of `components` (1 gray, 3 RGB) from libjpeg's own encoder.
std::vector<unsigned char> Encode(int width, int height, int components, const std::vector<unsigned char>& pixels) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row =
            const_cast<unsigned char*>(&pixels[info.next_scanline * static_cast<size_t>(width * components)]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

class JpegFrameTest : public ::testing::Test {
protected:
    std::filesystem::path dir_ =
        std::filesystem::path(::testing::TempDir()) / ("jpeg_frame_" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

TEST_F(JpegFrameTest, DecodesGrayAndColourFramesToTheirLuma) {
    // A gray ramp comes back as written (to JPEG's loss); a flat colour as its luma by the
    // JPEG standard's weights, 0.299 R + 0.587 G + 0.114 B.
    const int w = 64, h = 48;
    std::vector<unsigned char> ramp(w * h), colour(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<unsigned char>(x * 4);
    for (int i = 0; i < w * h; ++i) colour[i * 3] = 200, colour[i * 3 + 1] = 100, colour[i * 3 + 2] = 50;
    CLPImage image;
    std::string error;
    ASSERT_TRUE(LoadJpegGray(Write("ramp.jpg", Encode(w, h, 1, ramp)).c_str(), image, error)) << error;
    ASSERT_EQ(image.Width(), 64u);
    ASSERT_EQ(image.Height(), 48u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_NEAR(image.At(x, y), x * 4, 6) << x << "," << y;
    ASSERT_TRUE(LoadJpegGray(Write("colour.jpg", Encode(w, h, 3, colour)).c_str(), image, error)) << error;
    EXPECT_NEAR(image.At(10, 10), 124, 2);
    EXPECT_NEAR(image.At(60, 40), 124, 2);
}

TEST_F(JpegFrameTest, RefusesWhatIsNoWholeJpeg) {
    std::vector<unsigned char> ramp(64 * 48, 128);
    const std::vector<unsigned char> good = Encode(64, 48, 1, ramp);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a bitmap", {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0}},
        {"cut after its header", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 3)},
        {"cut before its end marker", std::vector<unsigned char>(good.begin(), good.end() - 40)},
    };
    for (const Case& c : cases) {
        CLPImage image;
        std::string error;
        EXPECT_FALSE(LoadJpegGray(Write("bad.jpg", c.bytes).c_str(), image, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(image.Data(), nullptr) << c.what;
    }
    CLPImage image;
    std::string error;
    EXPECT_FALSE(LoadJpegGray((dir_ / "missing.jpg").c_str(), image, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
}  // namespace kwlib::lprplates
