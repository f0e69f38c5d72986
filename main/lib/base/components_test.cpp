// The small components and the constant tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "main/lib/base/constant_tables.h"
#include "main/lib/base/debug.h"
#include "main/lib/base/product_type_handler.h"
#include "main/lib/base/session.h"
#include "main/lib/base/base_test_support.h"
#include "main/lib/base/timestamper.h"

namespace kwlib {
namespace {

TEST(CInternalSession, AdministratorWithoutName) {
    std::shared_ptr<CInternalSession> session = CreateInternalSession();
    const CUserRecord& user = session->User();
    EXPECT_EQ(user.role, UserRole::Administrator);
    EXPECT_EQ(user.role, 4);
    EXPECT_TRUE(user.name.empty());
    EXPECT_TRUE(user.passwordKnown);
    EXPECT_TRUE(user.password.empty());
    EXPECT_EQ(user.digest, (std::array<uint8_t, 16>{}));

    std::vector<int32_t> calls;
    EXPECT_EQ(session->Request1(9, [&](int32_t v) { calls.push_back(v); }), 0);
    EXPECT_EQ(session->Request2(9, [&](int32_t v) { calls.push_back(v); }), 0);
    EXPECT_EQ(calls, (std::vector<int32_t>{0, 0}));
    EXPECT_THROW(session->Request1(1, ISession::Callback()), std::bad_function_call);
    EXPECT_EQ(session->Query1(1) + session->Query2(1) + session->Query3(1, 2) + session->Query4(), 0);
}

TEST(CTimestamper, FromFileTimeMs) {
    CTimestamper stamper;
    const CTimestampSet set = stamper.FromFileTimeMs(11644473600000LL + 1234);
    EXPECT_EQ(set, (CTimestampSet{1234, 1234, 1234}));
    EXPECT_EQ(stamper.FromFileTimeMs(0).time0, -11644473600000LL);
}

TEST(CProductTypeHandler, ConstantAnswers) {
    CProductTypeHandler handler;
    IProductTypeHandler& h = handler;
    h.Slot01(5);
    h.Slot04(7);
    EXPECT_EQ(h.GetProductType(), "QVX-WIN");
    EXPECT_FALSE(h.HasBuiltInDetectors());
    EXPECT_FALSE(h.HasIOPorts());
    EXPECT_TRUE(h.HasTracker());
    EXPECT_FALSE(h.HasStolenObjectDetection());
    EXPECT_FALSE(h.HasPlateReader());
    EXPECT_TRUE(h.HasPeopleCounter());
    EXPECT_TRUE(h.HasTrafficDetectors());
    EXPECT_EQ(h.Slot18(), 3);
    EXPECT_EQ(h.Slot19(), 1);
    EXPECT_EQ(h.Slot23(), 1);
    EXPECT_EQ(h.Slot05() + h.Slot10() + h.Slot15() + h.Slot29() + h.Slot30(1, 2), 0);
}

TEST(ConstantTables, ColorMapHoldsExactlyTheTenCodes) {
    std::set<int> codes;
    for (const auto& [code, row] : ColorMap()) {
        codes.insert(code);
        EXPECT_EQ(row->code, code);
    }
    EXPECT_EQ(codes, (std::set<int>{0, 2, 3, 5, 7, 8, 9, 10, 11, 12}));
    EXPECT_STREQ(ColorMap().at(11)->name, "magneta");
    EXPECT_EQ(ColorMap().at(11)->position, 1);
}

TEST(ConstantTables, SizeCategories) {
    EXPECT_NEAR(kSizeCategoryTable[2].width.Membership(0.6) * kSizeCategoryTable[2].height.Membership(1.7), 0.75,
                1e-6);
    EXPECT_NEAR(kSizeCategoryTable[3].width.Membership(0.6) * kSizeCategoryTable[3].height.Membership(1.7), 0.085,
                1e-6);
    EXPECT_EQ(SizeCategory(0.6, 1.7), 2);
    EXPECT_EQ(SizeCategory(4.5, 1.5), 3);
    EXPECT_EQ(SizeCategory(0.3, 0.1), 1);
    EXPECT_EQ(SizeCategory(-5, -5), 0);
    EXPECT_EQ(kRailwayLightHistoryLimit, 29);
}

TEST(ConstantTables, Base64Tables) {
    const uint8_t* table = Base64DecodeTable();
    for (int p = 0; p < 64; ++p) EXPECT_EQ(table[static_cast<uint8_t>(kBase64Alphabet[p])], p);
    EXPECT_EQ(table[static_cast<uint8_t>('=')], 0);
    int outside = 0;
    for (int b = 0; b < 256; ++b) outside += table[b] == 255;
    EXPECT_EQ(outside, 256 - 65);
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[200], 255);
    EXPECT_EQ(Base64AlphabetText(), std::string(kBase64Alphabet));
    EXPECT_TRUE(EmptyText().empty());
}

TEST(CDebugContext, LogsEnterAndExit) {
    test::EnsureLinesRecorded();
    test::Recorded().Clear();
    { CDebugContext ctx("Configure"); }
    EXPECT_EQ(test::Recorded().lines, (std::vector<std::pair<int, std::string>>{{2, "ctx enter: Configure"},
                                                                                 {2, "ctx exit: Configure"}}));
}

}  // namespace
}  // namespace kwlib
