/*
 * Checks the MAC address conversions against fixed rows of bytes, text and integer, then saves and
 * loads the persisted holder through a data tree to show which stored item counts.
 */
#include "clientcommon/managers/KWDeviceCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

TEST(MACAddress, TextAndIntegerFormsOfKnownAddresses) {
    // The 80-...-01 row sets bits 47 and 0, so swapped byte order or a sign taken from the
    // address's top bit would show.
    struct {
        TMACAddress Bytes;
        const char* Text;
        int64_t Value;
    } cases[] = {
        {{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "00-1A-2B-3C-4D-5E", 0x001A2B3C4D5E},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF-FF-FF-FF-FF-FF", 0xFFFFFFFFFFFF},
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x01}, "80-00-00-00-00-01", 0x800000000001},
        {{0, 0, 0, 0, 0, 0}, "00-00-00-00-00-00", 0},
    };
    // Both directions are compared with the literals, not with each other, so two conversions
    // sharing one mistake would still fail.
    for (const auto& c : cases) {
        EXPECT_EQ(MACAddressToString(c.Bytes), c.Text);
        EXPECT_EQ(MACAddressToInt64(c.Bytes), c.Value) << c.Text;
        EXPECT_EQ(Int64ToMACAddress(c.Value), c.Bytes) << c.Text;
        EXPECT_EQ(IsEmptyMACAddress(c.Bytes), c.Value == 0) << c.Text;
    }
    // The two top bytes of the 64-bit value are not part of the address.
    EXPECT_EQ(Int64ToMACAddress(static_cast<int64_t>(0xABCD001A2B3C4D5EULL)), cases[0].Bytes);
    EXPECT_FALSE(IsEqualMACAddress(cases[0].Bytes, cases[2].Bytes));
}

TEST(TKWTSMACAddress, StoresTheValueAndItsTextButReadsOnlyTheValue) {
    auto mac = Create<TKWTSMACAddress>(stNRCS, "MAC");
    EXPECT_TRUE(mac->IsEmpty());
    mac->SetValue({0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    IKWDataPtr tree = CreateKWData();
    mac->SaveToKWData(tree);
    EXPECT_EQ(tree->ReadInt64("MAC", 0), 0x001A2B3C4D5E);
    EXPECT_EQ(tree->ReadString("MACToString"), "00-1A-2B-3C-4D-5E");
    EXPECT_TRUE(mac->IsEqualWithKWData(tree));

    // A text that disagrees with the value is ignored; a missing value is empty.
    tree->WriteString("MACToString", "11-11-11-11-11-11");
    auto loaded = Create<TKWTSMACAddress>(stNRCS, "MAC");
    loaded->LoadFromKWData(tree);
    EXPECT_EQ(loaded->ToString(), "00-1A-2B-3C-4D-5E");
    // The holder still has the address of the previous load, so this also shows that a missing
    // item replaces the old value with the empty one.
    loaded->LoadFromKWData(CreateKWData());
    EXPECT_TRUE(loaded->IsEmpty());
    EXPECT_TRUE(loaded->IsEqualWithKWData(CreateKWData()));
}

}  // namespace
