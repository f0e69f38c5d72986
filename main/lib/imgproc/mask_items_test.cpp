/*
 * Checks that polygon arrays survive a trip through the data tree, how the set flag follows
 * absent, empty and badly typed input, and that a mask can be built from the item.
 */
#include "main/lib/imgproc/mask_items.h"

#include <gtest/gtest.h>

#include "main/lib/base/cdata/token_container.h"
#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/imgproc/mask.h"

namespace kwlib {
namespace {

// Smallest record holding both item types, each bound to its key, so that they can be written and
// read through the record.
struct CAreaRecord : CDataFairy<CAreaRecord> {
    CMaskArray masks{*this, tk::Masks};
    CIntXArray<signed char> ids{*this, tk::X};
};

TEST(MaskItems, RoundTripAndMissingKey) {
    CAreaRecord r;
    // The empty polygon in the middle must keep its place, hence the count of 3 below.
    r.masks.value = {{0, 0, 100, 0, 100, 100}, {}, {5, 6, 7, 8, 9, 10}};
    r.ids.value = {-1, 2, 127};
    const CData tree = r.ToCData();
    const CData* list = tree.GetData(tk::Masks);
    ASSERT_EQ(list->Count(), 3);
    EXPECT_EQ(list->At(1).value.GetType(), CData::dtInt16Array);
    EXPECT_EQ(list->At(0).key, 0);

    CAreaRecord back;
    back.FromCData(tree);
    EXPECT_EQ(back.masks.value, r.masks.value);
    EXPECT_TRUE(back.masks.IsSet());
    EXPECT_EQ(back.ids.value, r.ids.value);

    CAreaRecord untouched;
    untouched.masks.value = {{1, 2}};
    untouched.FromCData(CData{});
    EXPECT_EQ(untouched.masks.value, (std::vector<std::vector<short>>{{1, 2}}));
    EXPECT_FALSE(untouched.masks.IsSet());

    // A key holding an empty list differs from a missing key: it clears the polygons and sets the
    // flag.
    CData emptyList;
    emptyList.AddData(tk::Masks);
    untouched.FromCData(emptyList);
    EXPECT_TRUE(untouched.masks.value.empty());
    EXPECT_TRUE(untouched.masks.IsSet());
}

TEST(MaskItems, BadItemKeepsEarlierPolygonsUnflagged) {
    CData tree;
    CData* list = tree.AddData(tk::Masks);
    list->Add(Token{0}, new CInt16Array{1, 2, 3, 4});
    list->Add(Token{0}, int32_t{9});
    CAreaRecord r;
    try {
        r.masks.FromCData(tk::Masks, tree);
        ADD_FAILURE();
    } catch (const CDataException& e) {
        EXPECT_NE(std::string(e.what()).find("Unknown index: 1"), std::string::npos);
    }
    EXPECT_EQ(r.masks.value, (std::vector<std::vector<short>>{{1, 2, 3, 4}}));
    EXPECT_FALSE(r.masks.IsSet());
}

TEST(MaskItems, MaskFromArrayWithOddCount) {
    CAreaRecord r;
    // Four corners plus an unpaired 3. Since 8192 is half of 16384, the square ends at 50 in a
    // mask 100 wide.
    r.masks.value = {{0, 0, 8192, 0, 8192, 8192, 0, 8192, 3}};
    testing::internal::CaptureStderr();
    CMask m;
    m.Create(100, 100, r.masks);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("mask:295 : data.size() % 2 == 0 is false!"), std::string::npos) << err;
    EXPECT_EQ(m.GetBoundingBox(), (CMaskBox{0, 0, 50, 50}));
    // With no polygons the whole frame is covered: 10 * 3 = 30.
    r.masks.value.clear();
    m.Create(10, 3, r.masks);
    EXPECT_EQ(m.GetArea(), 30);
}

}  // namespace
}  // namespace kwlib
