#include "main/lib/tracker/color_chooser.h"

#include <gtest/gtest.h>

#include <string>

namespace kwlib {
namespace {

TEST(CRecColor, Table) {
    struct Row {
        uint16_t value;
        const char* name;
        int32_t index, code;
    } rows[] = {
        {1, "red", 0, 1},          {2, "magneta", 1, 11},    {4, "green", 2, 4},       {8, "blue", 3, 8},
        {16, "yellow", 4, 16},     {32, "cyan", 5, 32},      {64, "white", 6, 64},     {128, "gray", 7, 128},
        {256, "black", 8, 256},    {512, "braun", 9, 512},   {1024, "orange", 10, 1024},
        {0, "unknown", 11, 0},     {3, "unknown", 11, 0},    {2048, "unknown", 11, 0}, {0x8000, "unknown", 11, 0},
        {0xFFFF, "unknown", 11, 0},
    };
    for (const Row& r : rows) {
        const CRecColor c(r.value);
        EXPECT_EQ(std::string(c.GetName()), r.name) << r.value;
        EXPECT_EQ(c.GetIndex(), r.index) << r.value;
        EXPECT_EQ(c.GetCode(), r.code) << r.value;
    }
}

}  // namespace
}  // namespace kwlib
