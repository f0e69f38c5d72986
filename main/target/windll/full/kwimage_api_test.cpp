// The full build's image, feature and image scale-down exports, in process.
#include "main/target/windll/full/kwimage_api.h"

#include <cstring>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/kwmem.h"
#include "main/target/windll/export_test_support.h"

namespace kwlib {
namespace {

// The memory block reaches the tree's serial form through weak hooks, which a test program gets
// only when it links the form itself (the library links every unit whole).
[[maybe_unused]] const CDataReadBudget cLinkTheSerialForm = GetCDataReadBudget();

class FullImageExports : public test::ExportTest {};

TEST_F(FullImageExports, CreateBySizeRefusesPartialSamplesAndFormatsWithoutSamples) {
    // The accepted and refused sizes show the sample shapes: format 4 needs an even width, so 641
    // fails, and format 7 needs an even height, so 47 fails, while format 1 takes odd sizes such
    // as 33 x 7.
    struct Case {
        int format, width, height;
        const char* refusal;  // nullptr: made
    } cases[] = {
        {1, 33, 7, nullptr},         {4, 640, 480, nullptr}, {4, 641, 480, "Invalid range"}, {7, 64, 48, nullptr},
        {7, 64, 47, "Invalid range"}, {8, 32, 32, nullptr},  {9, 16, 16, "Wrong format"},    {10, 16, 16, "Invalid range"},
        {-1, 16, 16, "Invalid range"},
    };
    for (const Case& c : cases) {
        // Reports gather across calls, so they are cleared for each case; otherwise the check for
        // exactly one report would also count earlier refusals.
        ClearReports();
        KWLibFullImage* image = kwlib_kwimage_createBySizeInPixels(c.format, c.width, c.height);
        if (!c.refusal) {
            // This has to be an assertion that stops the test, as the getters below would only add
            // reports for a null image.
            ASSERT_NE(image, nullptr) << c.format;
            EXPECT_EQ(kwlib_kwimage_getDxInPixels(image), c.width);
            EXPECT_EQ(kwlib_kwimage_getDyInPixels(image), c.height);
            EXPECT_EQ(kwlib_kwimage_getPixelFormat(image), c.format);
            EXPECT_TRUE(Callbacks().empty());
        } else {
            EXPECT_EQ(image, nullptr) << c.format << " " << c.width;
            ASSERT_EQ(Callbacks().size(), 1u);
            // The report holds more than the message, so the refusal is searched for within it.
            EXPECT_NE(Callbacks()[0].find(c.refusal), std::string::npos) << Callbacks()[0];
        }
        // Refused cases arrive here with a null image, which destroy accepts.
        kwlib_kwimage_destroy(image);
    }
}

TEST_F(FullImageExports, RowsOfTwoRowSamplesAndTheEmptyImage) {
    KWLibFullImage* image = kwlib_kwimage_createBySizeInPixels(7, 16, 8);  // samples 2 x 2 pixels
    auto* first = static_cast<uint8_t*>(kwlib_kwimage_getPtr(image));
    EXPECT_EQ(kwlib_kwimage_getSampleDx(image), 2);
    EXPECT_EQ(kwlib_kwimage_getPtrOfPixelRow(image, 3), nullptr);
    // Pixel row 4 is sample row 2, so its address is two scanlines past the first. A scanline here
    // covers two pixel rows.
    EXPECT_EQ(kwlib_kwimage_getPtrOfPixelRow(image, 4), first + 2 * kwlib_kwimage_getScanlineSize(image));
    // Row 3 is inside the image but starts no sample, so its null came without a report, unlike
    // row 8 below.
    EXPECT_TRUE(Callbacks().empty());
    EXPECT_EQ(kwlib_kwimage_getPtrOfPixelRow(image, 8), nullptr);  // outside: refused, not an address
    EXPECT_EQ(Callbacks().size(), 1u);
    kwlib_kwimage_destroy(image);

    ClearReports();
    KWLibFullImage* empty = kwlib_kwimage_create();
    EXPECT_EQ(kwlib_kwimage_getPixelFormat(empty), -1);
    EXPECT_EQ(kwlib_kwimage_getDxInPixels(empty), 0);
    EXPECT_EQ(kwlib_getScaleDownByPixel2(200, empty), 0);
    // Three getters ran on the empty image but only two reported, because asking for the pixel
    // format is allowed and answers -1. The other two return 0, so only the report tells their
    // failure from a real value.
    ASSERT_EQ(Callbacks().size(), 2u);
    for (const std::string& c : Callbacks()) EXPECT_NE(c.find("Using null-pointer"), std::string::npos) << c;
    EXPECT_EQ(Lines().back().first, 1);
    // rfind with position 0 can match only at the start, which makes this a prefix check: the line
    // has to open with the exception type and the name of the export that failed.
    EXPECT_EQ(Lines().back().second.rfind("CException (kwlib_getScaleDownByPixel2): '", 0), 0u) << Lines().back().second;
    kwlib_kwimage_destroy(empty);
    kwlib_kwimage_destroy(nullptr);
}

TEST_F(FullImageExports, SerialFormThroughAMemoryBlockAndScaleDownInSamples) {
    KWLibFullImage* image = kwlib_kwimage_createBySizeInPixels(4, 1280, 720);  // YUYV
    auto* p = static_cast<uint8_t*>(kwlib_kwimage_getPtr(image));
    // The factor 31 is odd, so the byte values run through all 256 before repeating, and
    // neighbouring bytes differ. The bound is 2560 * 720 = 1843200 bytes, the whole image.
    for (int i = 0; i < kwlib_kwimage_getScanlineSize(image) * 720; ++i) p[i] = uint8_t(i * 31);
    KWLibMem* block = kwlib_kwmem_create1();
    kwlib_kwimage_saveToKWMem(image, block);
    // The saved form is 32 bytes followed by the pixels at 2 bytes each, with no padding between
    // rows.
    EXPECT_EQ(kwlib_kwmem_getSize(block), 32 + 1280 * 2 * 720);
    KWLibFullImage* back = kwlib_kwimage_create();
    kwlib_kwimage_loadFromKWMem(back, block);
    EXPECT_EQ(kwlib_kwimage_getDxInPixels(back), 1280);
    EXPECT_EQ(std::memcmp(kwlib_kwimage_getPtr(back), p, 1280 * 2 * 720), 0);
    // In samples 640 x 720 with target 200 / 2: the same factors as 1280 x 720 pixels.
    for (auto [target, factor] : {std::pair{200, 8}, {400, 4}, {500, 2}, {1280, 1}, {2000, 1}})
        EXPECT_EQ(kwlib_getScaleDownByPixel2(target, back), factor) << target;
    EXPECT_TRUE(Callbacks().empty());

    // Ten bytes cannot hold even the 32 that come before the pixels, so the load has to fail. back
    // already holds a picture, which lets the test see whether the failure disturbs it.
    KWLibMem* shortBlock = kwlib_kwmem_create2(10);
    kwlib_kwimage_loadFromKWMem(back, shortBlock);
    EXPECT_EQ(Callbacks().size(), 1u);
    EXPECT_EQ(kwlib_kwimage_getDxInPixels(back), 1280);  // a failed load keeps the image
    for (auto* b : {block, shortBlock}) kwlib_kwmem_destroy(b);
    kwlib_kwimage_destroy(back);
    kwlib_kwimage_destroy(image);
}

TEST_F(FullImageExports, FeaturesListTheAlarmManagerNamesInOrder) {
    KWLibMem* out = kwlib_kwmem_create1();
    kwlib_getFeatures(out);
    CData tree;
    // Reading the block back into a tree checks the serial form as a receiver would see it,
    // without comparing raw bytes.
    ASSERT_TRUE(CDataSerialRead(tree, kwlib_kwmem_getPtr(out), unsigned(kwlib_kwmem_getSize(out)), 0));
    ASSERT_EQ(tree.Count(), 1);
    const CData* names = nullptr;
    // The result is an index, so any value from 0 up means found.
    ASSERT_GE(tree.FindDataAt(tk::AlarmManager, &names), 0);
    ASSERT_NE(names, nullptr);
    const std::vector<std::string> expected = {"Calibration", "ExternalAlarm", "Tracker", "Tracker2",
                                               "FeatureSizeBasedCategorisation", "ColorCategorisation"};
    // The loop below uses the same index for both lists, so differing lengths have to stop the
    // test here.
    ASSERT_EQ(names->Count(), int(expected.size()));
    for (int i = 0; i < names->Count(); ++i) {
        // Every entry has key 0, so the names form a plain list in which only the position tells
        // entries apart. Reordering them would change what the host receives.
        EXPECT_EQ(names->At(i).key, 0);
        EXPECT_EQ(names->At(i).value.GetString(), expected[size_t(i)]);
    }
    kwlib_kwmem_destroy(out);
}

}  // namespace
}  // namespace kwlib
