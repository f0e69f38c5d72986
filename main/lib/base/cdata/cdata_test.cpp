#include "main/lib/base/cdata/cdata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kwlib {
namespace {

using EType = CData::EType;

// A tree of `n` int items under custom names "k0", "k1", ...
CData CustomTree(int n) {
    CData d;
    for (int i = 0; i < n; ++i) {
        CData::CValue v;
        v.AssignInt32(i);
        d.AddItem(d.AddCustomName("k" + std::to_string(i)), std::move(v));
    }
    return d;
}

TEST(CData, EmptyTree) {
    CData d;
    EXPECT_EQ(d.Count(), 0);
    EXPECT_EQ(d.Capacity(), 16u);
    EXPECT_EQ(d.Find(tk::Width), -1);
    EXPECT_EQ(d.Find("Width"), -1);
    EXPECT_EQ(d.Find(""), -1);
    EXPECT_EQ(d.GetKeyName(0), "");
    EXPECT_EQ(CData(0).Capacity(), 0u);
    EXPECT_THROW(CData(std::numeric_limits<std::size_t>::max()), std::length_error);
}

TEST(CData, KeysAndLookup) {
    CData d;
    d.Add(5);                          // unnamed
    d.Add(tk::Width, 640);             // token
    d.Add("Width", std::string("c"));  // custom name equal to a dictionary name
    d.Add("", std::string("unnamed")); // empty name: unnamed, no list entry
    d.Add("Foo", std::string("x"));
    d.Add("Foo", std::string("y"));
    ASSERT_EQ(d.Count(), 6);
    EXPECT_EQ(d.CustomNames(), (std::vector<std::string>{"Width", "Foo", "Foo"}));
    EXPECT_EQ(d.At(0).key, 0);
    EXPECT_EQ(d.At(3).key, 0);
    EXPECT_EQ(static_cast<uint32_t>(d.At(2).key), 0x80000000u);
    EXPECT_EQ(static_cast<uint32_t>(d.At(5).key), 0x80000002u);
    EXPECT_EQ(d.GetKeyName(d.At(1).key), "Width");
    EXPECT_EQ(d.GetKeyName(d.At(2).key), "Width");
    EXPECT_EQ(d.GetKeyName(static_cast<Token>(0x80000099u)), "");  // beyond the list

    EXPECT_EQ(d.Find(Token{0}), -1);  // unnamed items never match a token
    EXPECT_EQ(d.Find(tk::Width), 1);  // custom "Width" does not match the token
    EXPECT_EQ(d.Find("Width"), 1);
    EXPECT_EQ(d.Find("Foo"), 4);
    EXPECT_EQ(d.Find(""), 0);         // first unnamed item while there is no index
    EXPECT_EQ(d.Find("width"), -1);

    d.BuildKeyIndex();
    EXPECT_TRUE(d.HasKeyIndex());
    EXPECT_EQ(d.Find(""), -1);  // unnamed items are not indexed
    EXPECT_EQ(d.Find("Foo"), 5);    // the index returns the later duplicate
    EXPECT_EQ(d.Find("Width"), 2);
    EXPECT_EQ(d.Find(tk::Width), 1);
}

TEST(CData, DuplicateTokensBeforeAndAfterIndex) {
    CData d;
    d.Add(tk::Name, std::string("first"));
    d.Add(tk::Name, std::string("second"));
    EXPECT_EQ(d.Find(tk::Name), 0);
    d.BuildKeyIndex();
    EXPECT_EQ(d.Find(tk::Name), 1);
    d.SetString(tk::Name, "changed");
    EXPECT_EQ(d.At(0).value.GetString(), "first");
    EXPECT_EQ(d.At(1).value.GetString(), "changed");
    // The index stays current as items are added.
    d.Add(tk::Name, std::string("third"));
    EXPECT_EQ(d.Find(tk::Name), 2);
    d.Add("Extra", std::string("e"));
    EXPECT_EQ(d.Find("Extra"), 3);
}

TEST(CData, IndexIsBuiltPastFiftyItemsOnNameLookupOnly) {
    CData fifty = CustomTree(50);
    EXPECT_EQ(fifty.Find("k49"), 49);
    EXPECT_FALSE(fifty.HasKeyIndex());

    CData fiftyOne = CustomTree(51);
    EXPECT_EQ(fiftyOne.Find(tk::Width), -1);
    EXPECT_FALSE(fiftyOne.HasKeyIndex());  // token lookups never build it
    EXPECT_EQ(fiftyOne.Find("k50"), 50);
    EXPECT_TRUE(fiftyOne.HasKeyIndex());
    for (int i = 0; i < 51; ++i) EXPECT_EQ(fiftyOne.Find("k" + std::to_string(i)), i);

    CData copy(fiftyOne);
    EXPECT_TRUE(copy.HasKeyIndex());
    EXPECT_EQ(copy.Find("k7"), 7);
    fiftyOne.Clear();
    EXPECT_FALSE(fiftyOne.HasKeyIndex());
    fiftyOne.Add("again", std::string("v"));
    EXPECT_EQ(static_cast<uint32_t>(fiftyOne.At(0).key), 0x80000000u);  // numbering restarts
}

TEST(CData, CopySharesBinaryAndDeepCopiesTheRest) {
    CData d;
    auto bin = std::make_shared<CBinData>("abc", 3);
    d.Add(tk::RawData, bin);
    d.Add(tk::Data, new CInt8Array{1, 2});
    d.Add(tk::Points, new CInt16Array{3, 4});
    d.Add(tk::ID, new CGuid("{9382B5E9-7672-4720-A4C9-27ECE8992E27}"));
    d.Add(tk::Text, std::u16string(u"w"));
    d.AddData(tk::Config)->Add(tk::Width, 1);

    CData copy(d);
    EXPECT_EQ(copy.At(0).value.GetBinary().get(), bin.get());
    EXPECT_EQ(bin.use_count(), 3);
    EXPECT_NE(copy.At(1).value.GetInt8Array(), d.At(1).value.GetInt8Array());
    EXPECT_EQ(*copy.At(1).value.GetInt8Array(), *d.At(1).value.GetInt8Array());
    EXPECT_EQ(*copy.At(2).value.GetInt16Array(), (CInt16Array{3, 4}));
    EXPECT_NE(copy.At(3).value.GetGuid(), d.At(3).value.GetGuid());
    EXPECT_EQ(*copy.At(3).value.GetGuid(), *d.At(3).value.GetGuid());
    EXPECT_EQ(copy.At(4).value.GetWString(), u"w");
    CData* nested = copy.GetData(tk::Config);
    EXPECT_NE(nested, d.GetData(tk::Config));
    nested->Add(tk::Height, 2);
    EXPECT_EQ(d.GetData(tk::Config)->Count(), 1);

    CData assigned;
    assigned.Add(tk::X, 1);
    assigned = d;
    EXPECT_EQ(assigned.Count(), d.Count());
    assigned = assigned;  // self-assignment keeps the contents
    EXPECT_EQ(assigned.Count(), d.Count());
}

TEST(CData, NestedPointersSurviveGrowthAndMovesEmptyTheSource) {
    CData d;
    CData* nested = d.AddData(tk::Config);
    nested->Add(tk::Width, 7);
    for (int i = 0; i < 10000; ++i) d.Add(tk::X, i);
    EXPECT_EQ(nested->GetInt(tk::Width, 0), 7);
    EXPECT_EQ(d.GetData(tk::Config), nested);

    CData src = CustomTree(60);
    src.BuildKeyIndex();
    CData* moved = d.AddData(tk::Data, std::move(src));
    EXPECT_EQ(src.Count(), 0);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(src.CustomNames().empty());
    EXPECT_FALSE(src.HasKeyIndex());
    src.Add(tk::X, 1);
    EXPECT_EQ(src.Count(), 1);
    EXPECT_TRUE(moved->HasKeyIndex());
    EXPECT_EQ(moved->Find("k59"), 59);

    CData target;
    target.Add(tk::Y, 1);
    target = std::move(*moved);
    EXPECT_EQ(target.Count(), 60);
    EXPECT_EQ(moved->Count(), 0);
}

TEST(CData, SetDataReplacesInPlaceOrAppends) {
    CData d;
    d.Add(tk::Name, std::string("text"));
    d.Add(tk::Width, 3);
    CData* n = d.SetData(tk::Name);
    ASSERT_EQ(d.Count(), 2);
    EXPECT_EQ(d.At(0).value.GetType(), CData::dtData);
    EXPECT_EQ(d.At(0).key, tk::Name);
    EXPECT_EQ(n->Count(), 0);
    CData filled;
    filled.Add(tk::X, 9);
    CData* m = d.SetData(tk::Config, std::move(filled));
    EXPECT_EQ(d.Count(), 3);
    EXPECT_EQ(m->GetInt(tk::X, 0), 9);
    d.SetString(tk::Width, "now text");
    EXPECT_EQ(d.GetString(tk::Width, ""), "now text");
    d.SetString(tk::Height, "new");
    EXPECT_EQ(d.Count(), 4);
}

TEST(CData, RemoveAtKeepsIndexCurrent) {
    CData d = CustomTree(55);
    d.Add(tk::Width, 1);
    d.BuildKeyIndex();
    d.RemoveAt(10);
    EXPECT_EQ(d.Count(), 55);
    EXPECT_EQ(d.Find("k10"), -1);
    EXPECT_EQ(d.Find("k11"), 10);
    EXPECT_EQ(d.Find(tk::Width), 54);
    EXPECT_EQ(d.CustomNames().size(), 55u);  // the removed item's name stays
    d.RemoveAt(99);                          // outside: nothing
    EXPECT_EQ(d.Count(), 55);
}

TEST(CData, TypedReadsNeedTheExactTag) {
    CData d;
    d.Add(tk::Width, int16_t{7});
    d.Add(tk::Height, 480);
    d.Add(tk::Name, "cam");
    d.Add(tk::Factor, 1.5);
    d.AddTime(tk::Time, 1700000000000);
    d.Add(tk::Height, 999);
    EXPECT_EQ(d.GetInt(tk::Width, -1), -1);
    EXPECT_EQ(d.GetInt(tk::Height, -1), 480);  // the first of two while there is no index
    EXPECT_EQ(d.GetString(tk::Name, "def"), "cam");
    EXPECT_EQ(d.GetString(tk::Height, "def"), "def");
    EXPECT_EQ(d.GetDouble(tk::Factor, 0), 1.5);
    EXPECT_EQ(d.GetTime(tk::Time, 0), 1700000000000);
    EXPECT_EQ(d.GetTime(tk::Factor, 5), 5);
    double dv = 0;
    EXPECT_TRUE(d.At(0).value.Get(dv));
    EXPECT_EQ(dv, 7.0);
    int32_t iv = 0;
    EXPECT_FALSE(d.At(0).value.Get(iv));
}

TEST(CData, NestedTreeReadsThrowWithTheirTexts) {
    CData d;
    d.Add(tk::Options, std::string("not a tree"));
    d.AddData(tk::Config);
    d.Add(tk::Data, static_cast<CData*>(nullptr));
    try {
        d.GetData(tk::Options);
        FAIL();
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown token: Options");
    }
    EXPECT_THROW(d.GetData(tk::Width), CDataException);
    EXPECT_THROW(d.GetData(tk::Data), CDataException);  // holds no tree
    EXPECT_THROW(d.GetDataAt(2), CDataException);
    try {
        d.GetDataAt(3);
        FAIL();
    } catch (const CException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 3");
    }
    try {
        d.GetDataAt(-1);
        FAIL();
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 4294967295");
    }
    EXPECT_NE(d.GetDataAt(1), nullptr);
    EXPECT_EQ(d.FindData(tk::Config), 1);
    EXPECT_EQ(d.FindData(tk::Options), -1);
    const CData* tree = nullptr;
    EXPECT_EQ(std::as_const(d).FindDataAt(tk::Config, &tree), 1);
    EXPECT_EQ(tree, d.GetDataAt(1));
    EXPECT_EQ(std::as_const(d).FindDataAt(tk::Name, &tree), -1);
    EXPECT_EQ(tree, nullptr);
}

TEST(CValue, ConvertingReads) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const double two63 = 9223372036854775808.0;
    struct Case {
        const char* what;
        CData::CValue value;
        bool okDouble;
        double asDouble;
        bool okInt32;
        int32_t asInt32;
        bool okInt64;
        int64_t asInt64;
    };
    auto val = [](auto assign) {
        CData::CValue v;
        assign(v);
        return v;
    };
    const Case cases[] = {
        {"bool", val([](auto& v) { v.AssignBool(true); }), true, 1, true, 1, true, 1},
        {"int8", val([](auto& v) { v.AssignInt8(-3); }), true, -3, false, 0, false, 0},
        {"int16", val([](auto& v) { v.AssignInt16(7); }), true, 7, false, 0, false, 0},
        {"int32", val([](auto& v) { v.AssignInt32(-5); }), true, -5, true, -5, false, 0},
        {"int64 min32", val([](auto& v) { v.AssignInt64(-2147483648LL); }), true, -2147483648.0, true,
         std::numeric_limits<int32_t>::min(), true, -2147483648LL},
        {"int64 big", val([](auto& v) { v.AssignInt64(2147483648LL); }), true, 2147483648.0, false, 0, true,
         2147483648LL},
        {"double 0", val([](auto& v) { v.AssignDouble(0.0); }), true, 0.0, true, 0, true, 0},
        {"double max32", val([](auto& v) { v.AssignDouble(2147483647.0); }), true, 2147483647.0, true, 2147483647,
         true, 2147483647},
        {"double 2^31", val([](auto& v) { v.AssignDouble(2147483648.0); }), true, 2147483648.0, false, 0, true,
         2147483648LL},
        {"double -2.9", val([](auto& v) { v.AssignDouble(-2.9); }), true, -2.9, true, -2, true, -2},
        {"double 2^63", val([&](auto& v) { v.AssignDouble(two63); }), true, two63, false, 0, false, 0},
        {"double -2^63", val([&](auto& v) { v.AssignDouble(-two63); }), true, -two63, false, 0, true,
         std::numeric_limits<int64_t>::min()},
        {"double nan", val([&](auto& v) { v.AssignDouble(nan); }), false, 0, false, 0, false, 0},
        {"double inf", val([&](auto& v) { v.AssignDouble(inf); }), false, 0, false, 0, false, 0},
        {"string -42", val([](auto& v) { v.AssignString("-42"); }), true, -42, true, -42, true, -42},
        {"string 12ab", val([](auto& v) { v.AssignString("12ab"); }), true, 12, true, 12, true, 12},
        {"string 1.5", val([](auto& v) { v.AssignString(" \t+1.5"); }), true, 1, true, 1, true, 1},
        {"string empty", val([](auto& v) { v.AssignString(""); }), false, 0, false, 0, false, 0},
        {"string sign only", val([](auto& v) { v.AssignString("-x"); }), false, 0, false, 0, false, 0},
        {"string min64", val([](auto& v) { v.AssignString("-9223372036854775808"); }), true, -two63, false, 0, true,
         std::numeric_limits<int64_t>::min()},
        {"string over64", val([](auto& v) { v.AssignString("9223372036854775808"); }), false, 0, false, 0, false, 0},
        {"string 2^31", val([](auto& v) { v.AssignString("2147483648"); }), true, 2147483648.0, false, 0, true,
         2147483648LL},
        {"time", val([](auto& v) { v.AssignTime(5); }), false, 0, false, 0, false, 0},
        {"wstring", val([](auto& v) { v.AssignWString(u"5"); }), false, 0, false, 0, false, 0},
        {"empty", CData::CValue(), false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        double d = 123.0;
        int32_t i = 123;
        int64_t l = 123;
        EXPECT_EQ(c.value.Get(d), c.okDouble) << c.what;
        EXPECT_EQ(c.value.Get(i), c.okInt32) << c.what;
        EXPECT_EQ(c.value.Get(l), c.okInt64) << c.what;
        EXPECT_EQ(d, c.okDouble ? c.asDouble : 123.0) << c.what;
        EXPECT_EQ(i, c.okInt32 ? c.asInt32 : 123) << c.what;
        EXPECT_EQ(l, c.okInt64 ? c.asInt64 : 123) << c.what;
    }
}

TEST(CValue, AssignmentAndMove) {
    CData::CValue a;
    a.AssignString("text");
    CData::CValue b;
    b.AssignData(new CData());
    b = a;
    EXPECT_EQ(b.GetString(), "text");
    b = b;
    EXPECT_EQ(b.GetString(), "text");
    CData::CValue c(std::move(b));
    EXPECT_EQ(c.GetString(), "text");
    EXPECT_EQ(b.GetType(), CData::dtNone);  // NOLINT(bugprone-use-after-move)
    c.Clear();
    EXPECT_EQ(c.GetType(), CData::dtNone);
    EXPECT_EQ(c.GetString(), "");
}

TEST(CData, AppendCopiesAndRenumbersCustomNames) {
    CData src;
    src.Add(tk::Width, 640);
    src.Add("Custom", std::string("c"));
    src.Add(3);
    auto bin = std::make_shared<CBinData>("xy", 2);
    src.Add(tk::RawData, bin);
    CData::CValue empty;
    src.AddItem(tk::X, std::move(empty));  // an empty value is skipped
    src.AddData(tk::Config)->Add("Inner", std::string("i"));

    CData dst;
    dst.Add("Custom", std::string("already"));
    dst.Add("Other", std::string("o"));
    dst.BuildKeyIndex();
    dst.Append(src);
    ASSERT_EQ(dst.Count(), 7);
    EXPECT_EQ(dst.CustomNames(), (std::vector<std::string>{"Custom", "Other", "Custom"}));
    EXPECT_EQ(static_cast<uint32_t>(dst.At(3).key), 0x80000002u);
    EXPECT_EQ(dst.At(2).key, tk::Width);
    EXPECT_EQ(dst.At(4).key, 0);
    EXPECT_EQ(dst.At(5).value.GetBinary().get(), bin.get());
    EXPECT_EQ(dst.Find("Custom"), 3);  // indexed: the newest
    EXPECT_EQ(dst.Find(tk::Config), 6);
    EXPECT_EQ(dst.GetData(tk::Config)->GetKeyName(dst.GetData(tk::Config)->At(0).key), "Inner");
    EXPECT_NE(dst.GetData(tk::Config), src.GetData(tk::Config));

    // Appending a tree to itself doubles it.
    dst.Append(dst);
    EXPECT_EQ(dst.Count(), 14);
    EXPECT_EQ(dst.CustomNames().size(), 6u);
}

TEST(CAppendVisitor, NameRules) {
    CData d;
    CData::CAppendVisitor v(d);
    v.Visit(int32_t{1}, nullptr, 0);        // unnamed
    v.Visit(int32_t{2}, nullptr, tk::X);    // token
    v.Visit(int32_t{3}, "", tk::X);         // empty name: unnamed whatever the token
    v.Visit(2.5, "Ratio", tk::X);           // custom name wins
    v.VisitTime(77, nullptr, tk::Time);
    v.Visit(static_cast<const CGuid*>(nullptr), nullptr, tk::ID);
    ASSERT_EQ(d.Count(), 6);
    EXPECT_EQ(d.At(0).key, 0);
    EXPECT_EQ(d.At(1).key, tk::X);
    EXPECT_EQ(d.At(2).key, 0);
    EXPECT_EQ(d.GetKeyName(d.At(3).key), "Ratio");
    EXPECT_EQ(d.At(3).value.GetDouble(), 2.5);
    EXPECT_EQ(d.GetTime(tk::Time, 0), 77);
    EXPECT_EQ(d.At(5).value.GetType(), CData::dtGuid);
    EXPECT_EQ(d.At(5).value.GetGuid(), nullptr);
}

}  // namespace
}  // namespace kwlib
