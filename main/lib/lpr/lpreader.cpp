#include "main/lib/lpr/lpreader.h"

#include <algorithm>

namespace kwlib {

namespace {

// The level whose character range holds `size`: 8 x 2^L <= size < 16 x 2^L (0 below 16).
uint32_t LevelOfSize(uint32_t size) {
    uint32_t level = 0;
    while (level < 31 && (uint64_t{16} << level) <= size) ++level;
    return level;
}

}  // namespace

void CLPReader::SetCharSizes(uint32_t minSize, uint32_t maxSize) {
    currentScope_ = "CLPReader::SetCharSizes";
    if (minSize == minCharSize_ && maxSize == maxCharSize_) return;
    minCharSize_ = minSize;
    maxCharSize_ = std::max(std::min(maxSize, kMaxCharSize), minSize);
    // Sizes of 256 and more would ask for a level without work areas: the last level takes them.
    minLevel_ = std::min(LevelOfSize(minSize), kMaxSearchLevel);
    uint32_t last = minLevel_;
    while (last < kMaxSearchLevel && (uint64_t{8} << (last + 1)) < maxCharSize_) ++last;
    maxLevel_ = last;
    settingsChanged_ = 1;
}

void CLPReader::SetSearchLevels(uint32_t minLevel, uint32_t maxLevel) {
    currentScope_ = "CLPReader::SetSearchLevels";
    if (minLevel == minLevel_ && maxLevel == maxLevel_) return;
    minLevel_ = std::min(minLevel, kMaxSearchLevel);
    maxLevel_ = std::max(std::min(maxLevel, kMaxSearchLevel), minLevel_);
    minCharSize_ = 8u << minLevel_;
    maxCharSize_ = 8u << (maxLevel_ + 1);
    settingsChanged_ = 1;
}

}  // namespace kwlib
