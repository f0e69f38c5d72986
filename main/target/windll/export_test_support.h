// What the in-process tests of the exported C interfaces share: the host's log and exception
// callbacks recorded, a byte collector for the output callbacks, and a fixture that registers the
// callbacks once and clears what they recorded before each test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main/target/windll/base_api.h"

namespace kwlib::test {

struct Reports {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    std::vector<std::string> callbacks;
};

inline Reports& Reported() {
    static Reports reports;
    return reports;
}

inline void RecordLine(int level, const char* text) {
    std::lock_guard<std::mutex> l(Reported().lock);
    Reported().lines.emplace_back(level, text);
}

inline int RecordCallback(const char* message) {
    std::lock_guard<std::mutex> l(Reported().lock);
    Reported().callbacks.emplace_back(message);
    return 0;
}

// Each produced buffer as one entry of the vector<vector<uint8_t>> given as user.
inline void Collect(void* user, const void* data, uint32_t size) {
    auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(user);
    out->emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

inline uint32_t Word(const std::vector<uint8_t>& bytes, std::size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Registers the recording callbacks once per process and clears the records for each test.
class ExportTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::once_flag once;
        std::call_once(once, [] {
            kwlib_registerLogger(&RecordLine);
            kwlib_registerExceptionHandler(&RecordCallback);
        });
    }
    void SetUp() override { ClearReports(); }
    static void ClearReports() {
        std::lock_guard<std::mutex> l(Reported().lock);
        Reported().lines.clear();
        Reported().callbacks.clear();
    }
    static std::vector<std::pair<int, std::string>> Lines() {
        std::lock_guard<std::mutex> l(Reported().lock);
        return Reported().lines;
    }
    static std::vector<std::string> Callbacks() {
        std::lock_guard<std::mutex> l(Reported().lock);
        return Reported().callbacks;
    }
    // One level-1 line "CException (<export>): '<text>'!" last, and one callback with that text,
    // which ends in `message`.
    static void ExpectOneCapture(const std::string& exportName, const std::string& message) {
        const auto lines = Lines();
        const auto callbacks = Callbacks();
        ASSERT_EQ(callbacks.size(), 1u) << exportName;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), (std::pair<int, std::string>{1, "CException (" + exportName + "): '" + callbacks[0] + "'!"}));
        EXPECT_TRUE(callbacks[0].ends_with("- " + message)) << callbacks[0];
    }
};

}  // namespace kwlib::test
