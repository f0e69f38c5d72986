#include "main/lib/codec/oldmjpeg_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <jpeglib.h>

// libjpeg's zig-zag-to-natural map (exported, declared only in its internal header).
extern "C" const int jpeg_natural_order[];

namespace kwlib {
namespace {

TEST(OldMJPEGTables, RingOrderWalksEachSquareOnce) {
    bool seen[64] = {};
    for (int p : kOldMJPEGRingOrder) {
        ASSERT_FALSE(seen[p]) << p;
        seen[p] = true;
    }
    // Ring k ends with the top-left (2^k) x (2^k) square complete.
    for (int j = 0; j < 64; ++j) {
        const int p = kOldMJPEGRingOrder[j], side = j < 1 ? 1 : j < 4 ? 2 : j < 16 ? 4 : 8;
        EXPECT_LT(p / 8, side);
        EXPECT_LT(p % 8, side);
    }
}

TEST(OldMJPEGTables, StandardTablesScaleAnnexKByQuality) {
    int16_t t[64];
    MakeStandardQuantTable(t, 50, false);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], kAnnexKLuminance[i] * 64);
    EXPECT_EQ(t[0], 1024);
    // 50 times the step: small bases hit the upper limit, products past 16 bits fall to 64.
    MakeStandardQuantTable(t, 1, false);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], kAnnexKLuminance[i] <= 10 ? 16320 : 64) << i;
    MakeStandardQuantTable(t, 99, false);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], std::max(64, int(kAnnexKLuminance[i] * 1.28 + 0.5))) << i;
    EXPECT_EQ(t[53], 155);  // base 121
    MakeStandardQuantTable(t, 75, true);
    EXPECT_EQ(t[0], int(17 * 64 * 0.5 + 0.5));
}

// The stored sets C and D are libjpeg's own baseline quality tables.
TEST(OldMJPEGTables, StoredNaturalSetsEqualLibjpegQualityTables) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_YCbCr;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    for (int t = 0; t < kStoredQualityCount; ++t) {
        jpeg_set_quality(&cinfo, kStoredQualities[t], TRUE);
        const uint8_t* c = StoredQuantTable(QuantSet::C, t);
        const uint8_t* d = StoredQuantTable(QuantSet::D, t);
        const uint8_t* a = StoredQuantTable(QuantSet::A, t);
        const uint8_t* b = StoredQuantTable(QuantSet::B, t);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(c[i], cinfo.quant_tbl_ptrs[0]->quantval[i]) << "q " << kStoredQualities[t] << " at " << i;
            ASSERT_EQ(d[i], cinfo.quant_tbl_ptrs[1]->quantval[i]) << "q " << kStoredQualities[t] << " at " << i;
            // A and B: the same values in zig-zag sequence (jpeg_natural_order maps it).
            ASSERT_EQ(a[i], cinfo.quant_tbl_ptrs[0]->quantval[jpeg_natural_order[i]]);
            ASSERT_EQ(b[i], cinfo.quant_tbl_ptrs[1]->quantval[jpeg_natural_order[i]]);
        }
    }
    jpeg_destroy_compress(&cinfo);
}

TEST(OldMJPEGTables, InterpolationPicksPairAndWeight) {
    struct Case {
        int q, lower, upper;
        long double x;
    } cases[] = {{-5, 0, 0, 1}, {1, 0, 0, 1},        {2, 0, 1, 8.0L / 9}, {10, 0, 1, 0},  {11, 1, 2, 0.9L},
                 {75, 7, 8, 0}, {73, 7, 8, 0.4L},     {96, 12, 13, 0.75L}, {98, 12, 13, 0.25L}, {99, 12, 13, 0},
                 {300, 12, 13, 0}};
    for (const Case& c : cases) {
        int lo = -1, up = -1;
        long double x = -1;
        SelectQuantTablePair(c.q, lo, up, x);
        EXPECT_EQ(lo, c.lower) << c.q;
        EXPECT_EQ(up, c.upper) << c.q;
        EXPECT_NEAR(double(x), double(c.x), 1e-12) << c.q;
    }
    int16_t t[64];
    InterpolateQuantTable(t, QuantSet::C, 75, 2);
    EXPECT_EQ(t[0], 512);
    InterpolateQuantTable(t, QuantSet::C, 10, 2);  // upper table alone
    for (int i = 0; i < 64; ++i) EXPECT_EQ(t[i], StoredQuantTable(QuantSet::C, 1)[i] * 64);
    InterpolateQuantTable(t, QuantSet::C, 2, 2);
    const long double b = 8.0L / 9 * StoredQuantTable(QuantSet::C, 0)[5] + 1.0L / 9 * StoredQuantTable(QuantSet::C, 1)[5];
    EXPECT_EQ(t[5], int16_t(int(b * 64 + 0.5L)));
    // Versions 0 and 1 scale natural position i by the value of zig-zag position i, and round
    // before the scaling.
    InterpolateQuantTable(t, QuantSet::A, 50, 0);
    EXPECT_EQ(t[2], (StoredQuantTable(QuantSet::C, 5)[8]) * 64 + 32);
}

TEST(OldMJPEGTables, LevelShiftClampsToBytes) {
    int16_t in[384] = {};
    in[0] = -129, in[1] = 127, in[2] = -128, in[3] = 0, in[383] = 300;
    uint8_t out[384];
    LevelShiftMacroblock(out, in);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 128);
    EXPECT_EQ(out[383], 255);
}

// Every 16-bit sample, 384 at a time, against the definition.
TEST(OldMJPEGTables, LevelShiftOfEverySampleValue) {
    int16_t in[384];
    uint8_t out[384];
    for (int first = -32768; first <= 32767; first += 384) {
        for (int i = 0; i < 384; ++i) in[i] = int16_t(std::min(first + i, 32767));
        LevelShiftMacroblock(out, in);
        for (int i = 0; i < 384; ++i) ASSERT_EQ(out[i], std::clamp(in[i] + 128, 0, 255)) << in[i];
    }
}

}  // namespace
}  // namespace kwlib
