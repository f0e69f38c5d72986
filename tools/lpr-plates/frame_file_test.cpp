/*
 * Checks that content, not the extension, picks the decoder: a PNG is saved as .jpg and a JPEG as
 * .png. Both hold the same flat gray of 90, so either path must give the same width and nearly the
 * same sample. Files that are neither, or absent, are told apart by their error text.
 */
#include "tools/lpr-plates/frame_file.h"

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/lib/codec/codec_test_support.h"

namespace kwlib::lprplates {
namespace {

// A frame is read by what its bytes are, whatever its name says; one that is neither JPEG nor
// PNG is named as such.
TEST(FrameFile, ReadsJpegAndPngByTheirBytesAndNamesOtherFiles) {
    // The process id keeps test runs going on at once out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("frame_file_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const uint32_t w = 32, h = 16;
    const std::vector<uint8_t> gray(w * h, 90);
    const std::string png = (dir / "frame.jpg").string();  // a PNG under a JPEG's name
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w, image.height = h, image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, png.c_str(), 0, gray.data(), 0, nullptr));
    const std::string jpeg = (dir / "frame.png").string();
    // Three equal bytes a pixel: with R, G and B all 90 the luma is 90 too, matching the PNG.
    const std::vector<uint8_t> bytes = test::LibjpegCompress(std::vector<uint8_t>(w * h * 3, 90), w, h, JCS_RGB, 95);
    std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string bitmap = (dir / "frame.bmp").string();
    std::ofstream(bitmap, std::ios::binary) << "BM6\0\0\0\0\0\0\0";
    for (const std::string& path : {png, jpeg}) {
        CLPImage frame;
        std::string error;
        ASSERT_TRUE(LoadFrameGray(path.c_str(), frame, error)) << path << ": " << error;
        EXPECT_EQ(frame.Width(), w);
        // JPEG is lossy, so the sample may differ slightly from 90.
        EXPECT_NEAR(frame.At(7, 7), 90, 2) << path;
    }
    CLPImage frame;
    std::string error;
    EXPECT_FALSE(LoadFrameGray(bitmap.c_str(), frame, error));
    EXPECT_NE(error.find("neither a JPEG nor a PNG file"), std::string::npos) << error;
    EXPECT_FALSE(LoadFrameGray((dir / "missing").c_str(), frame, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kwlib::lprplates
