/*
 * Checks the colour names, codes and ids, the Q12 division, the hue rules and the voting for a
 * figure's colour against fixed answers. The figure tests share a fixture that paints blocks of a
 * small grid, feeds them to CFigureColors::Update and reads back the votes. Votes build up over
 * the updates of one test, so the numbers expected in later steps include those of earlier ones.
 */
#include "main/lib/tracker/color_chooser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "main/lib/base/base_test_support.h"
#include "main/lib/tracker/figure_cell_index.h"

namespace kwlib {
namespace {

// Besides the eleven single bits, the rows try zero, several bits at once (3, 0xFFFF) and bits
// past the eleventh (2048, 0x8000). Value 2 is the one known colour whose code (11) differs from
// its value.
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

TEST(CColorFlag, NamesAndValues) {
    CColorFlag f;
    EXPECT_EQ(f.SetFromName("orange"), 0);
    EXPECT_EQ(f.value, 1024);
    EXPECT_EQ(f.GetOrdinal(), 10);
    // The value is still 1024 here, so the 0 on the next line proves that a failed lookup resets
    // it.
    EXPECT_NE(f.SetFromName("Orange"), 0);
    EXPECT_EQ(f.value, 0);
    EXPECT_NE(f.SetFromName(nullptr), 0);
    // Two bits (3), a bit past the eleventh (2048), zero and a negative number fall back to red.
    // The last pair leaves the flag at 1, which the name check after the loop relies on.
    const std::pair<int32_t, int32_t> ints[] = {{2, 2}, {3, 1}, {1024, 1024}, {2048, 1}, {0, 1}, {-2, 1}};
    for (auto [in, out] : ints) EXPECT_EQ(f.SetFromInt(in), out) << in;
    EXPECT_STREQ(f.GetName(), "red");
}

TEST(ColorNaming, TableAndIds) {
    const char* names[] = {"red", "magneta", "green", "blue", "yellow", "cyan", "white", "gray", "black", "unknown"};
    const int32_t ids[] = {7, 11, 8, 9, 12, 10, 3, 5, 2, 0};
    for (int i = 0; i < kColorCount; ++i) {
        EXPECT_STREQ(ColorTable[i].name, names[i]);
        EXPECT_EQ(ColorById().at(ids[i]), &ColorTable[i]);
        EXPECT_EQ(ColorTable[i].index, i);
        EXPECT_EQ(IsAchromatic(ColorTable[i]), i >= 6 && i <= 8);
    }
    EXPECT_THROW(ColorById().at(4), std::out_of_range);
}

// The cases fix the rounding as well as the scale: 1 x 4096 / 8192 is 0.5 and becomes 1, -3 x 4096
// / 8192 is -1.5 and becomes -2, and 524287 x 4096 / 2000000 is 1073.74 and becomes 1074.
TEST(ColorNaming, FixedDivQ12KnownAnswers) {
    struct Case {
        int32_t a, b, q;
    } cases[] = {{1, 3, 1365},       {100, 7, 58514},  {-100, 7, -58514}, {1, 8192, 1},    {-3, 8192, -2},
                 {12288, 8192, 6144}, {100, -7, -58514}, {-100, -7, 58514}, {0, 5, 0},
                 // |a| x 8192 beyond 32 bits: 1920 x 4096 over 120 x 4096 is 16 in Q12.
                 {1920 * 4096, 120 * 4096, 16 * 4096}, {INT32_MIN, INT32_MIN, 4096}, {524287, 2000000, 1074}};
    for (const Case& c : cases) EXPECT_EQ(FixedDivQ12(c.a, c.b), c.q) << c.a << "/" << c.b;
}

TEST(ColorNaming, SamplesAreNamedByHueSaturationAndLightness) {
    float h, s, l;
    YCbCrToHsl(128, 128, 128, h, s, l);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(l, 128.0f / 255);
    EXPECT_STREQ(ChooseColor(h, s, l)->name, "gray");
    // The arguments run Y, Cr, Cb, while the planes store Cb before Cr: here Cr is 255 and Cb is
    // 85.
    YCbCrToHsl(76, 255, 85, h, s, l);  // saturated red
    EXPECT_LT(h, 0.01f);
    EXPECT_GT(s, 0.99f);
    EXPECT_STREQ(ChooseColor(h, s, l)->name, "red");
    YCbCrToHsl(150, 21, 44, h, s, l);  // saturated green
    EXPECT_NEAR(h, 1.0f / 3, 0.01f);
    EXPECT_STREQ(ChooseColor(h, s, l)->name, "green");

    test::EnsureLinesRecorded();
    // Emptying the record first ties the check after the loop to this table alone: none of its
    // samples may log a line.
    test::Recorded().Clear();
    struct Case {
        float hueDegrees, s, l;
        const char* name;
    } cases[] = {
        {0, 0.05f, 0.2f, "black"},  {0, 0.05f, 0.92f, "white"},  {0, 0.05f, 0.21f, "gray"},   {0, 0.05f, 0.91f, "gray"},
        {170, 0.9f, 0.5f, "blue"},  {300, 0.9f, 0.5f, "red"},    {60, 0.9f, 0.5f, "yellow"}, {240, 0.9f, 0.5f, "blue"},
        // At l 0.5 the threshold is 0.414 at 90 degrees and 0.2 higher at 30 degrees.
        {90, 0.5f, 0.5f, "green"},  {30, 0.5f, 0.5f, "gray"},    {30, 0.62f, 0.5f, "yellow"}, {345, 0.9f, 0.1f, "black"},
        {345, 0.9f, 0.3f, "red"},
    };
    for (const Case& c : cases) EXPECT_STREQ(ChooseColor(c.hueDegrees / 360, c.s, c.l)->name, c.name) << c.hueDegrees;
    {
        std::lock_guard<std::mutex> lock(test::Recorded().lock);
        EXPECT_TRUE(test::Recorded().lines.empty());
    }
    EXPECT_STREQ(ChooseColor(1.2f, 0.9f, 0.5f)->name, "red");  // sector 7: out of range
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 1u);
    EXPECT_EQ(test::Recorded().lines[0], std::make_pair(1, std::string("ERROR!!!")));
}

// A figure of 40 or more blocks on a grid whose planes hold one sample per block.
struct FigureColoursTest : ::testing::Test {
    // This makes 128 blocks, and Paint moves through them without a bound check, so the blocks
    // painted between two Clear calls must not exceed that.
    static constexpr int kW = 16, kH = 8;
    std::vector<uint8_t> luma = std::vector<uint8_t>(kW * kH, 128);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(kW * 2 * kH, 128);
    std::vector<CTrackerBlock> grid = std::vector<CTrackerBlock>(kW * kH);
    CFigureCellIndex blocks;
    std::vector<CTrackerBlock*> border;
    CFigureColors colours;
    int next = 0;

    void SetUp() override {
        for (int i = 0; i < kW * kH; ++i) grid[i].x = int16_t(i % kW), grid[i].y = int16_t(i / kW);
        blocks.Init(kW, kH);
    }
    // The next `n` blocks of the grid get the colour; every other one goes to the border set.
    void Paint(int n, uint8_t Y, uint8_t Cb, uint8_t Cr) {
        // The index runs row by row: block 17 is column 1 of row 1, with its luma at byte 17 and
        // its Cb and Cr at 34 and 35. Odd indexes go to the border, so the expected counts need
        // both sets to be sampled.
        for (int k = 0; k < n; ++k, ++next) {
            luma[next] = Y;
            chroma[2 * next] = Cb;
            chroma[2 * next + 1] = Cr;
            if (next % 2)
                border.push_back(&grid[next]);
            else
                blocks.AddCell(&grid[next]);
        }
    }
    void Update() {
        // Block and sample positions coincide here; a chroma row counts 32 bytes, two for each of
        // the 16 blocks.
        colours.Update({luma.data(), kW, kH, kW}, {chroma.data(), 2 * kW, kH, 2 * kW}, kW, kH, blocks, border);
    }
    uint32_t Votes(const char* name) const {
        for (const ColorRecord& r : ColorTable)
            if (std::string(r.name) == name) return colours.votes[r.index];
        return 0;
    }
    // The votes in `colours` and the plane bytes stay. The next Paint overwrites the planes from
    // block 0, and blocks it does not reach are in neither set.
    void Clear() {
        blocks.Init(kW, kH);
        border.clear();
        next = 0;
    }
};

TEST_F(FigureColoursTest, AchromaticFramesVoteWhiteGrayOrBlack) {
    Paint(30, 128, 128, 128);
    Paint(6, 240, 128, 128);
    Paint(4, 20, 128, 128);
    Update();
    EXPECT_EQ(colours.sampleCount, 40u);
    EXPECT_EQ(colours.achromaticCount, 40u);
    EXPECT_EQ(Votes("gray"), 1u);  // 6 white is not more than 2 x 30 / 10
    EXPECT_STREQ(colours.GetColors().front().name, "gray");

    Clear();
    Paint(10, 128, 128, 128);
    Paint(26, 240, 128, 128);
    Paint(4, 20, 128, 128);
    Update();
    // The gray vote from the first part still counts. One white vote would only tie with it, and
    // ties go to the later table entry, gray, so a second update is needed.
    Update();
    EXPECT_EQ(Votes("white"), 2u);
    EXPECT_STREQ(colours.GetColors().front().name, "white");
    EXPECT_EQ(colours.GetColors().size(), 1u);
}

TEST_F(FigureColoursTest, ChromaticFramesVoteTheLeadingColours) {
    // 7 chromatic of 40: 7 >= 33 / 5, so the chromatic rule applies.
    Paint(7, 76, 85, 255);
    Paint(33, 128, 128, 128);
    Update();
    EXPECT_EQ(colours.chromaticCount, 7u);
    EXPECT_EQ(Votes("red"), 1u);
    EXPECT_EQ(Votes("gray"), 0u);

    // A tie of red and green: green (later in the table) first, red ranked below it too.
    Clear();
    Paint(20, 76, 85, 255);
    Paint(20, 150, 44, 21);
    Update();
    EXPECT_EQ(Votes("green"), 1u);
    EXPECT_EQ(Votes("red"), 2u);
    EXPECT_STREQ(colours.GetColors().front().name, "red");

    // Green well ahead: red (10 of 30, not above 21) gets no second vote.
    Clear();
    Paint(10, 76, 85, 255);
    Paint(30, 150, 44, 21);
    Update();
    // After one update green and red stand at 2 votes each; the second makes green lead by count
    // and not by the tie rule.
    Update();
    EXPECT_EQ(Votes("green"), 3u);
    EXPECT_EQ(Votes("red"), 2u);
    EXPECT_STREQ(colours.GetColors().front().name, "green");  // 3 votes against 2
}

TEST_F(FigureColoursTest, SmallFramesAndEmptyGridsDecideNothing) {
    EXPECT_STREQ(colours.GetColors().front().name, "unknown");
    // 39 is the largest number of samples that casts no vote.
    Paint(39, 76, 85, 255);
    Update();
    EXPECT_EQ(colours.sampleCount, 39u);
    EXPECT_EQ(Votes("red"), 0u);
    EXPECT_STREQ(colours.GetColors().front().name, "unknown");
    colours.Update({luma.data(), kW, kH, kW}, {chroma.data(), 2 * kW, kH, 2 * kW}, 0, kH, blocks, border);
    EXPECT_EQ(colours.sampleCount, 0u);
}

// Block positions map onto planes of another size through the Q12 ratios.
TEST_F(FigureColoursTest, RatiosMapBlocksOntoLargerPlanes) {
    const int scale = 16;  // one block per 16 x 16 pixels, chroma at half height
    std::vector<uint8_t> bigLuma(kW * scale * kH * scale, 128), bigChroma(kW * scale * kH * scale / 2, 128);
    for (int i = 0; i < 40; ++i) {
        blocks.AddCell(&grid[i]);
        const int x = grid[i].x, y = grid[i].y;
        // Only the exact position a block maps to is coloured; a chroma position off by one pair
        // would read gray. Block (1, 0) has its luma at column 16 and its Cb and Cr at bytes 16
        // and 17 of the row.
        bigLuma[(y * scale) * kW * scale + x * scale] = 76;
        bigChroma[(y * scale / 2) * kW * scale + 2 * (x * scale / 2)] = 85;
        bigChroma[(y * scale / 2) * kW * scale + 2 * (x * scale / 2) + 1] = 255;
    }
    colours.Update({bigLuma.data(), kW * scale, kH * scale, kW * scale},
                   {bigChroma.data(), kW * scale, kH * scale / 2, kW * scale}, kW, kH, blocks, {});
    EXPECT_EQ(Votes("red"), 1u);
}

}  // namespace
}  // namespace kwlib
