/*
 * Exercises the copy-on-write working image and the conversion of such masks into a data tree. The
 * fixture empties the shared log recorder before each of its tests, so a count of log lines covers
 * one test alone. Most expectations are worked out by hand on tiny images, while the random masks
 * are compared with a plain reimplementation of the rule. The data tree tests go the whole way
 * round: a mask is stored with ToCData and read back through CKWImage::FromBindata.
 */
#include "main/lib/base/image_rw.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/image_test_support.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwimagex.h"

namespace kwlib {
namespace {

using Image8 = TCImageX<unsigned char, int>;

// Records the log lines of the process-wide logger.
class WorkingImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        test::EnsureLinesRecorded();
    }
    void SetUp() override { test::Recorded().Clear(); }
    std::vector<std::pair<int, std::string>> Lines() {
        // The lock is held until the vector has been copied into the return value, so callers work
        // on a snapshot that later log lines do not change.
        std::lock_guard<std::mutex> l(test::Recorded().lock);
        return test::Recorded().lines;
    }
};

TEST_F(WorkingImage, StrideAndBlock) {
    // Strides count samples, and rows of one-byte samples are padded to a multiple of 4: 5 becomes
    // 8, 8 stays 8. The float image below keeps 5, as wider samples get no padding.
    EXPECT_EQ(Image8(5, 5).stride, 8);
    EXPECT_EQ(Image8(8, 1).stride, 8);
    EXPECT_EQ(Image8(0, 3).stride, 0);
    EXPECT_EQ((TCImageX<float, int>(5, 2).stride), 5);
    test::ExpectRaise([] { Image8(-1, 2); }, "Invalid range");
    // 70000 * 70000 is 4,900,000,000, which does not fit into 32 bits, so this case also guards
    // against a size check that overflows.
    test::ExpectRaise([] { Image8(70000, 70000); }, "Invalid range");
}

TEST_F(WorkingImage, CopyOnWriteDetachesOnceAndLogs) {
    Image8 a(5, 3);
    ClearImage(a);
    // With a stride of 8, index 9 is column 1 of row 1.
    a.GetWritePtr()[9] = 42;
    // Copying flags just the new object as shared. The source stays unflagged and goes on writing
    // into the common buffer.
    Image8 b = a;
    EXPECT_TRUE(b.IsShared());
    EXPECT_FALSE(a.IsShared());
    // The private source writes in place and the copy sees it.
    a.GetWritePtr()[10] = 43;
    EXPECT_EQ(b.GetReadPtr()[10], 43);
    EXPECT_TRUE(Lines().empty());

    // The first write access through the flagged copy gives it a buffer of its own, filled with
    // what the common buffer holds now, including the 43 written after the copy was made.
    unsigned char* own = b.GetWritePtr();
    EXPECT_NE(own, a.GetReadPtr());
    EXPECT_EQ(own[9], 42);
    EXPECT_EQ(own[10], 43);
    EXPECT_FALSE(b.IsShared());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::pair<int, std::string>{4, "~ IMAGE COPY-ON_WRITE ~~~~~~~~~~~~~~~~~~~~~~~~~~~"}));
    EXPECT_EQ(lines[0].second.size(), 49u);
    EXPECT_EQ(lines[1], (std::pair<int, std::string>{4, std::string(43, '~')}));
    own[9] = 1;
    EXPECT_EQ(a.GetReadPtr()[9], 42);
    // The copy is already detached, so another write access adds no log lines to the two from
    // before.
    b.GetWritePtr();
    EXPECT_EQ(Lines().size(), 2u);

    // A member sized by assignment from a new image is flagged but alone: no copy, no notice.
    Image8 member;
    member = Image8(4, 4);
    EXPECT_TRUE(member.IsShared());
    EXPECT_EQ(member.UseCount(), 1);
    const unsigned char* before = member.GetReadPtr();
    EXPECT_EQ(member.GetWritePtr(), before);
    EXPECT_EQ(Lines().size(), 2u);
}

TEST_F(WorkingImage, ClearAndFillRect) {
    Image8 image(5, 4);
    // Every byte is made non-zero first, so the zeros checked below must come from ClearImage.
    std::memset(image.GetWritePtr(), 0x5A, 8 * 4);
    ClearImage(image);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(image.GetReadPtr()[i], 0) << i;  // row slack too

    // The right column is exclusive and the bottom row inclusive: x from 1 to 4 and y from 3 to 3
    // fills columns 1, 2 and 3 of row 3, hence three changed samples.
    FillRect(image, 1, 3, 4, 3, 9);
    int changed = 0;
    for (int i = 0; i < 32; ++i) changed += image.GetReadPtr()[i] == 9;
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(image.GetReadPtr()[3 * 8 + 1], 9);
    FillRect(image, 0, 2, 5, 1, 7);  // y0 > y1: nothing
    // Rectangles reaching outside are clipped to the image.
    FillRect(image, -3, 0, 100, 50, 1);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(image.GetReadPtr()[y * 8 + x], x < 5 ? 1 : 0);

    TCImageX<unsigned short, int> wide(3, 2);
    ClearImage(wide);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(wide.GetReadPtr()[i], 0);
}

TEST_F(WorkingImage, RemoveIsolatedPixels) {
    // Points are {x, y} and removed is how many of them must vanish. Diagonal contact counts as a
    // neighbour, and a border sample stays even when alone. In the 6-wide case the stride is 8, so
    // the sample above lies 8 back; stepping by the width would miss it.
    struct Case {
        const char* name;
        int dx, dy;
        std::vector<std::pair<int, int>> set;
        int removed;
    } cases[] = {
        {"single", 5, 5, {{2, 2}}, 1},
        {"diagonal pair", 5, 5, {{2, 2}, {3, 3}}, 0},
        {"left border", 5, 5, {{0, 2}}, 0},
        {"vertical neighbour one pitch away", 6, 5, {{2, 2}, {2, 1}}, 0},
        {"too small", 2, 2, {{0, 0}}, 0},
        {"two apart in a row", 7, 3, {{1, 1}, {3, 1}, {5, 1}}, 3},
        {"run of three", 7, 3, {{1, 1}, {2, 1}, {3, 1}, {5, 1}}, 1},
    };
    for (const Case& c : cases) {
        Image8 mask(c.dx, c.dy);
        ClearImage(mask);
        for (auto [x, y] : c.set) mask.GetWritePtr()[y * mask.stride + x] = 255;
        // Starting at 10 shows that the function subtracts its removals from the caller's counter
        // instead of overwriting it.
        int counter = 10;
        RemoveIsolatedPixels(mask, counter);
        EXPECT_EQ(counter, 10 - c.removed) << c.name;
        int left = 0;
        for (int i = 0; i < mask.stride * mask.dy; ++i) left += mask.GetReadPtr()[i] != 0;
        EXPECT_EQ(left, static_cast<int>(c.set.size()) - c.removed) << c.name;
    }
}

// Random masks of every density against the definition on a snapshot: an interior non-zero
// sample is cleared exactly when its eight neighbours were all 0. Widths around the vector
// block size; the row slack is never touched.
TEST(IsolatedPixels, MatchTheDefinitionOnRandomMasks) {
    // The fixed seed produces the same masks on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int dx : {3, 4, 16, 17, 18, 19, 33, 50, 67})
        for (unsigned density : {2u, 8u, 30u, 60u}) {
            // Heights run from 3 to 42, which leaves at least one interior row.
            const int dy = 3 + static_cast<int>(rng() % 40);
            Image8 mask(dx, dy);
            unsigned char* s = mask.GetWritePtr();
            // The row slack gets random values too, so a kernel that reads it as a neighbour or
            // clears it gives a different result.
            for (int i = 0; i < mask.stride * dy; ++i) s[i] = rng() % 100 < density ? static_cast<unsigned char>(1 + rng() % 255) : 0;
            const std::vector<unsigned char> before(s, s + mask.stride * dy);
            std::vector<unsigned char> expected = before;
            int removed = 0;
            for (int y = 1; y + 1 < dy; ++y)
                for (int x = 1; x + 1 < dx; ++x) {
                    // Judging on the snapshot gives the same answer as clearing in place, because
                    // a cleared sample had no non-zero neighbour whose own verdict could change.
                    bool alone = before[y * mask.stride + x] != 0;
                    for (int ny = y - 1; ny <= y + 1; ++ny)
                        for (int nx = x - 1; nx <= x + 1; ++nx)
                            if ((nx != x || ny != y) && before[ny * mask.stride + nx] != 0) alone = false;
                    if (alone) expected[y * mask.stride + x] = 0, ++removed;
                }
            int counter = 1000;
            RemoveIsolatedPixels(mask, counter);
            EXPECT_EQ(counter, 1000 - removed) << dx << " " << density;
            EXPECT_EQ(std::vector<unsigned char>(mask.GetReadPtr(), mask.GetReadPtr() + mask.stride * dy), expected)
                << dx << " " << density;
        }
}

TEST_F(WorkingImage, PackedIntoDataTreeReadsBackAsBool8) {
    Image8 mask(4, 4);
    ClearImage(mask);
    for (int i = 0; i < 4; ++i) mask.GetWritePtr()[i * mask.stride + i] = 255;
    // This extra corner sample makes the pattern asymmetric, so exchanged axes or a reversed bit
    // order would show up.
    mask.GetWritePtr()[3] = 255;
    CData tree;
    ToCData(std::make_shared<TImageImpl<unsigned char>>(mask), tk::Motion, tree, true);
    ASSERT_EQ(tree.Count(), 1);
    const CBinDataRef bin = tree.At(0).value.GetBinary();
    ASSERT_TRUE(bin);
    // 32 header bytes, 16 pixels / 8 = 2 bytes of bits and 16 further bytes make 50.
    EXPECT_EQ(bin->Size(), 32u + 4 * 4 / 8 + 16);
    CKWImage image;
    image.FromBindata(bin);
    EXPECT_EQ(image.GetPixelFormat(), kPixelFormatBool8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(*image.GetPtrAs<uint8_t>(x, y), (x == y || (y == 0 && x == 3)) ? 1 : 0) << x << "," << y;

    // Unpacked: the gray rows as they are.
    ToCData(std::make_shared<TImageImpl<unsigned char>>(mask), tk::Motion, tree, false);
    CKWImage gray;
    gray.FromBindata(tree.At(1).value.GetBinary());
    EXPECT_EQ(gray.GetPixelFormat(), kPixelFormatGray);
    EXPECT_EQ(*gray.GetPtrAs<uint8_t>(3, 0), 255);

    test::ExpectRaise([&] { ToCData(nullptr, tk::Motion, tree, true); }, "Using null-pointer");
    test::ExpectRaise([&] { ToCData(std::make_shared<TImageImpl<unsigned char>>(mask, kPixelFormatRGB), tk::Motion, tree, true); },
                      "Wrong format");
    const auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), (std::pair<int, std::string>{1, "Invalid format for packed image! Can only pack PixelFormat::GRAY!"}));
}

// An image with rows but no columns (or the reverse) has no storage; it is stored, packed or
// not, as an image of its size without pixels.
TEST_F(WorkingImage, ImagesWithoutColumnsOrRowsIntoDataTree) {
    for (const auto& [w, h] : {std::pair{0, 3}, std::pair{5, 0}}) {
        for (bool pack : {false, true}) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << (pack ? " packed" : ""));
            CData tree;
            ToCData(std::make_shared<TImageImpl<unsigned char>>(Image8(w, h)), tk::Motion, tree, pack);
            CKWImage image;
            image.FromBindata(tree.At(0).value.GetBinary());
            EXPECT_EQ(image.GetPixelFormat(), pack ? kPixelFormatBool8 : kPixelFormatGray);
            EXPECT_EQ(image.GetDxInPixels(), w);
            EXPECT_EQ(image.GetDyInPixels(), h);
        }
    }
}

}  // namespace
}  // namespace kwlib
