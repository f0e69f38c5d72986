#include "common/KWGUIDs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kw {
namespace {

TEST(GUIDs, GUIDArrays) {
    const TGUID g1 = KW_GUID("{00000000-0000-0000-0000-000000000001}");
    const TGUID g2 = KW_GUID("{00000000-0000-0000-0000-000000000002}");
    const TGUID g3 = KW_GUID("{00000000-0000-0000-0000-000000000003}");
    EXPECT_TRUE(IsNullGUID(TGUID{}));
    EXPECT_FALSE(IsNullGUID(g1));
    EXPECT_TRUE(IsEqualGUIDArray({g1, g1}, {g1, g2}));
    EXPECT_FALSE(IsEqualGUIDArray({g1, g2}, {g1, g1}));
    EXPECT_FALSE(IsEqualGUIDArray({g1}, {g1, g1}));
    EXPECT_TRUE(AreGUIDsInGUIDArray({g2, g1}, {g1, g2, g3}));
    EXPECT_FALSE(AreGUIDsInGUIDArray({g3}, {g1, g2}));

    TGUIDDynArray a;
    EXPECT_EQ(AddGUIDToGUIDArray(a, g2), 0);
    EXPECT_EQ(AddGUIDToGUIDArray(a, g2), 1);
    EXPECT_EQ(AddDistinctGUIDToGUIDArray(a, g2), 0);
    EXPECT_EQ(AddDistinctGUIDToGUIDArray(a, g1), 2);
    AddGUIDArrayToGUIDArray(a, {g3, g1, g3});
    EXPECT_EQ(a, (TGUIDDynArray{g2, g2, g1, g3}));
    EXPECT_EQ(GetGUIDIndexInGUIDArray(a, g1), 2);
    EXPECT_EQ(GetGUIDIndexInGUIDArray({}, g1), -1);
    RemoveGUIDFromGUIDArray(a, g2);
    EXPECT_EQ(a, (TGUIDDynArray{g2, g1, g3}));
    RemoveGUIDFromGUIDArray(a, 1);
    EXPECT_EQ(a, (TGUIDDynArray{g2, g3}));
    for (int bad : {-1, 2}) {
        try {
            RemoveGUIDFromGUIDArray(a, bad);
            ADD_FAILURE() << bad;
        } catch (const EKWSysUtils& e) {
            EXPECT_EQ(e.Message(), "RemoveGUIDFromGUIDArray: Index out of bound (" + std::to_string(bad) + ")");
        }
    }
    EXPECT_EQ(StringToGUID(GUIDToString(g3)), g3);
        EXPECT_NE(CreateGUID(), CreateGUID());
}

}  // namespace
}  // namespace kw
