// CLPReader: the licence-plate reading engine of one plate-reader detector. This unit holds its
// search range: the character heights it looks for and the pyramid levels they give. Level L
// searches characters of 8 x 2^L up to, not including, 16 x 2^L frame pixels; the per-level
// work areas have slots for levels 0 to kMaxSearchLevel.
#pragma once

#include <cstdint>

namespace kwlib {

class CLPReader {
public:
    static constexpr uint32_t kMaxSearchLevel = 4;
    static constexpr uint32_t kMaxCharSize = 256;

    CLPReader() = default;
    CLPReader(const CLPReader&) = delete;
    CLPReader& operator=(const CLPReader&) = delete;

    // Character heights in frame pixels. The maximum is cut to 256 and raised to the minimum;
    // the levels follow, never beyond kMaxSearchLevel. Asking for the stored values changes
    // nothing.
    void SetCharSizes(uint32_t minSize, uint32_t maxSize);
    void GetCharSizes(uint32_t& minSize, uint32_t& maxSize) const noexcept {
        minSize = minCharSize_;
        maxSize = maxCharSize_;
    }
    // The levels directly (at most kMaxSearchLevel; the last raised to the first); the sizes
    // follow.
    void SetSearchLevels(uint32_t minLevel, uint32_t maxLevel);
    void GetSearchLevels(uint32_t& minLevel, uint32_t& maxLevel) const noexcept {
        minLevel = minLevel_;
        maxLevel = maxLevel_;
    }

    // Set by every setting change; the next frame rebuilds what depends on the settings.
    bool SettingsChanged() const noexcept { return settingsChanged_ != 0; }
    void ClearSettingsChanged() noexcept { settingsChanged_ = 0; }
    // "CLPReader::" and the operation running or run last, for the watchdog's report.
    const char* const* CurrentScope() const noexcept { return &currentScope_; }

private:
    uint32_t minLevel_ = 1;
    uint32_t maxLevel_ = 3;
    uint32_t minCharSize_ = 16;
    uint32_t maxCharSize_ = 128;
    uint8_t settingsChanged_ = 1;
    const char* currentScope_ = "CLPReader::SetCharSizes";
};

}  // namespace kwlib
