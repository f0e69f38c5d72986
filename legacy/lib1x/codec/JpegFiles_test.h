#pragma once
// djpeg as the outside reader of the JPEG tests: a JPEG file's RGB pixels at 1/scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace jpegfilestest {

// The temporary folder with this process's own prefix: ctest runs tests of one file in parallel
// processes, which must not share their scratch files. They are removed when the process ends.
inline std::string ScratchDir() {
  static const std::string prefix = std::to_string(getpid()) + "_";
  static const bool removedAtExit = std::atexit([] {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(testing::TempDir(), ec))
      if (f.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(f.path(), ec);
  }) == 0;
  (void)removedAtExit;
  return testing::TempDir() + prefix;
}

// djpeg's reading of the file at `jpegPath`: its RGB pixels, empty when djpeg refuses it.
inline std::vector<uint8_t> Djpeg(const std::string& jpegPath, int scale, int& w, int& h) {
  const std::string out = jpegPath + ".ppm";
  const std::string cmd =
      "djpeg -scale 1/" + std::to_string(scale) + " -ppm -outfile " + out + " " + jpegPath + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0)
    return {};
  std::ifstream f(out, std::ios::binary);
  std::string magic;
  int max;
  f >> magic >> w >> h >> max;
  f.get();
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  f.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  return rgb;
}

} // namespace jpegfilestest
