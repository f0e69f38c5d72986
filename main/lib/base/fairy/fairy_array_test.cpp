/*
 * Exercises CFairyArrayItem through a small record that holds one list for each element kind. The
 * tests build source trees by hand or by writing a record, read them through the record or one
 * item, and compare the elements, the is-set flag and the text that Show gives for a tree. They
 * pin down which elements are skipped, which stop the read, and which trees stay shared after a
 * copy.
 */
#include "main/lib/base/fairy/fairy_array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/lib/base/fairy/fairy_refdata.h"
#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

using test::Show;
using Row = std::vector<short>;
using TreeRef = std::shared_ptr<CData>;

// Member order is registration order, so Colors is read and written first and Trees last; the
// failure test and the expected texts depend on it.
struct CLists : CDataFairy<CLists> {
    CFairyArrayItem<int> Colors{*this, tk::ObjectColors};
    CFairyArrayItem<Row> Masks{*this, tk::Masks};
    CFairyArrayItem<TreeRef> Events{*this, tk::EventList};
    CFairyArrayItem<CData> Trees{*this, tk::Data};
};

CData Tree(int width) {
    CData t;
    t.Add(tk::Width, int32_t{width});
    return t;
}

TEST(FairyArrayItem, IntListKeepsWhatReadsAsA32BitInteger) {
    struct {
        const char* label;
        std::function<void(CData&)> fill;
        std::vector<int> expected;
    } cases[] = {
        {"mixed types",
         [](CData& l) {
             l.Add(Token{0}, true);
             l.Add(int32_t{5});
             // 2^32 does not fit 32 bits and is dropped; 3.9 and -3.9 lose their fraction and
             // become 3 and -3.
             l.Add(Token{0}, int64_t{1} << 32);
             l.Add(Token{0}, 3.9);
             l.Add(Token{0}, -3.9);
             l.Add("42abc");
             l.Add("abc");
             l.Add(" -12");
             // Dropped although 7 would fit: the 32-bit read refuses 16-bit integers.
             l.Add(Token{0}, int16_t{7});
         },
         {1, 5, 3, -3, 42, -12}},
        {"range edges",
         [](CData& l) {
             l.Add(Token{0}, 2147483647.0);
             l.Add(Token{0}, -2147483648.0);
             // From here on nothing fits: 2147483648.0 and -2147483649.0 are one past each end,
             // and NaN lies in no range.
             l.Add(Token{0}, 2147483648.0);
             l.Add(Token{0}, -2147483649.0);
             l.Add(Token{0}, std::numeric_limits<double>::quiet_NaN());
             l.Add("99999999999");
         },
         {2147483647, -2147483647 - 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CLists r;
        // The 77 must be gone after the read, which clears the list before taking elements.
        r.Colors.Add(77);
        CData source;
        c.fill(*source.AddData(tk::ObjectColors));
        r.FromCData(source);
        EXPECT_EQ(r.Colors.value, c.expected);
        EXPECT_TRUE(r.Colors.IsSet());
    }
}

TEST(FairyArrayItem, RowsWidenBytesWithTheirSign) {
    CLists r;
    CData source;
    CData& list = *source.AddData(tk::Masks);
    list.Add(Token{0}, new CInt8Array{-1, 2});  // the bytes FF 02
    list.Add(Token{0}, new CInt16Array{300, -300});
    list.Add(Token{0}, new CInt16Array);
    list.Add(int32_t{4});  // skipped
    r.FromCData(source);
    EXPECT_EQ(r.Masks.value, (std::vector<Row>{{-1, 2}, {300, -300}, {}}));
    // Rows are written as 16-bit arrays, so the one read from bytes does not return to bytes.
    EXPECT_EQ(Show(r.ToCData()), "{ObjectColors:{},Masks:{i16[-1,2],i16[300,-300],i16[]},EventList:{},Data:{}}");
}

TEST(FairyArrayItem, TreeListsFailAtTheFirstNonTree) {
    CData source;
    for (Token key : {tk::EventList, tk::Data}) {
        CData& list = *source.AddData(key);
        list.AddData(Token{0}, Tree(1));
        list.AddData(Token{0}, Tree(2));
        list.Add(int32_t{3});
        list.AddData(Token{0}, Tree(4));
    }
    CLists r;
    try {
        // Events is read before Trees; its int32 at index 2 raises out of the record's read.
        r.FromCData(source);
        FAIL() << "no exception";
    } catch (const CDataException& e) {
        EXPECT_STREQ(e.what(), "Exception - Unknown index: 2");
    }
    ASSERT_EQ(r.Events.value.size(), 2u);
    EXPECT_EQ(Show(*r.Events.value[1]), "{Width:2}");
    // Tree kinds mark the flag after the loop, which the exception left early.
    EXPECT_FALSE(r.Events.IsSet());
    EXPECT_TRUE(r.Trees.value.empty());  // the walk ended at the first failing item

    r.Events.value.clear();
    // Reading the item directly passes by Events, so Trees gets to its own failing element and
    // keeps the two before it.
    EXPECT_THROW(r.Trees.FromCData(tk::Data, source), CDataException);
    ASSERT_EQ(r.Trees.value.size(), 2u);
    EXPECT_EQ(Show(r.Trees.value[0]), "{Width:1}");
}

TEST(FairyArrayItem, MissingOrEmptyListsAndTheIsSetFlag) {
    CLists r;
    r.Colors.Add(1);
    r.Events.Add(std::make_shared<CData>(Tree(1)));
    CData wrongType;
    wrongType.Add(tk::ObjectColors, int32_t{5});
    wrongType.Add(tk::EventList, "x");
    // FindData finds no nested tree under either key, so values and flags stay.
    r.FromCData(wrongType);
    EXPECT_EQ(r.Colors.value, std::vector<int>{1});
    EXPECT_EQ(r.Events.value.size(), 1u);
    EXPECT_FALSE(r.Colors.IsSet());

    CData empty;
    for (Token key : {tk::ObjectColors, tk::Masks, tk::EventList, tk::Data}) empty.AddData(key);
    // All four lists are found and cleared; with no element taken, only the tree kinds become set.
    r.FromCData(empty);
    EXPECT_TRUE(r.Colors.value.empty());
    EXPECT_FALSE(r.Colors.IsSet());
    EXPECT_FALSE(r.Masks.IsSet());
    EXPECT_TRUE(r.Events.IsSet());
    EXPECT_TRUE(r.Trees.IsSet());

    // An unset list is not taken over.
    CLists target;
    target.Colors.Add(9);
    // Colors is unset in r and leaves the 9 alone; Events is set but empty.
    target.CopyIfSet(r);
    EXPECT_EQ(target.Colors.value, std::vector<int>{9});
    EXPECT_TRUE(target.Events.value.empty());
}

TEST(FairyArrayItem, WritesAppendAndRoundTripEveryKind) {
    CLists r;
    r.Colors.Add(-4);
    r.Colors.Add(8);
    r.Masks.Add({1, -2});
    r.Masks.Add({});
    r.Events.Add(std::make_shared<CData>(Tree(5)));
    r.Trees.Add(Tree(6));
    const CData written = r.ToCData();
    const std::string expected =
        "{ObjectColors:{-4,8},Masks:{i16[1,-2],i16[]},EventList:{{Width:5}},Data:{{Width:6}}}";
    EXPECT_EQ(Show(written), expected);

    CLists back;
    back.FromCData(written);
    EXPECT_EQ(Show(back.ToCData()), expected);
    EXPECT_NE(back.Events.value[0].get(), r.Events.value[0].get());  // a read makes new trees

    CData twice;
    back.Colors.ToCData(tk::ObjectColors, twice);
    back.Colors.ToCData(tk::ObjectColors, twice);
    EXPECT_EQ(Show(twice), "{ObjectColors:{-4,8},ObjectColors:{-4,8}}");
    CData blank;
    back.Colors.ToCDataBlank(tk::ObjectColors, blank);
    EXPECT_TRUE(blank.Empty());
}

TEST(FairyArrayItem, ResetAndCopiesShareOnlyTheSharedTrees) {
    CLists a;
    a.Colors.Add(7);  // an initial element is no default
    a.Reset();
    EXPECT_TRUE(a.Colors.value.empty());
    EXPECT_TRUE(a.Colors.IsSet());

    CLists source;
    source.Events.Add(std::make_shared<CData>(Tree(1)));
    source.Trees.Add(Tree(1));
    source.Colors.Add(3);
    CLists b;
    b.Colors.CopyFrom(source.Colors, false);
    EXPECT_EQ(b.Colors.value, std::vector<int>{3});
    EXPECT_TRUE(b.Colors.Default().empty());

    b.CopyFrom(source);
    // Copying Events copies the pointers, so an edit through b shows in source as well.
    b.Events.value[0]->Add(tk::Height, int32_t{2});
    EXPECT_EQ(Show(*source.Events.value[0]), "{Width:1,Height:2}");
    // Trees holds its trees by value, so b edits its own copy.
    b.Trees.value[0].Add(tk::Height, int32_t{2});
    EXPECT_EQ(Show(source.Trees.value[0]), "{Width:1}");
}

}  // namespace
}  // namespace kwlib
