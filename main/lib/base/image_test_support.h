// Helpers shared by the image layer tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "main/lib/base/kwimage.h"

namespace kwlib::test {

// Runs `f` and expects a CException whose text ends in " - <message>".
template <class F>
void ExpectRaise(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected \"" << message << "\"";
    } catch (const CException& e) {
        const std::string text = e.what();
        const std::string tail = " - " + message;
        EXPECT_TRUE(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << "got \"" << text << "\", expected \"" << message << "\"";
    }
}

// Fills every byte of an image's buffer rows (row slack included) with a deterministic pattern.
inline void FillPattern(CKWImageImplBase& image, unsigned seed) {
    auto* first = static_cast<uint8_t*>(image.GetPtr());
    for (int y = 0; y < image.GetDy(); ++y)
        for (int i = 0; i < image.GetScanlineSize(); ++i) {
            seed = seed * 1103515245u + 12345u;
            first[y * image.GetScanlineSize() + i] = static_cast<uint8_t>(seed >> 16);
        }
}

inline void FillBytes(CKWImageImplBase& image, uint8_t value) {
    if (image.GetPtr())
        std::memset(image.GetPtr(), value, static_cast<std::size_t>(image.GetScanlineSize()) * image.GetDy());
}

// The bytes of all rows, scanline included.
inline std::string Bytes(const CKWImageImplBase& image) {
    return std::string(static_cast<const char*>(image.GetPtr()),
                       static_cast<std::size_t>(image.GetScanlineSize()) * image.GetDy());
}

}  // namespace kwlib::test
