/*
 * Checks how records write, read, copy, reset and describe their items, using small record types
 * whose members register themselves with the record that holds them. Most checks turn a tree into
 * one line with Show and compare the text, so the order of keys counts as much as the values. The
 * set flags are checked apart from the values, because a read sets them and a copy does not. The
 * copy test that expects log lines clears the shared recording before it starts.
 */
#include "main/lib/base/fairy/fairy_refdata.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"
#include "main/lib/base/fairy/fairy_types.h"

namespace kwlib {
namespace {

using test::Show;

// The defaults 1 and 2 differ from each other and from zero, so a swapped or unread item shows up
// in the text.
struct CInner : CDataFairy<CInner> {
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> Width{*this, tk::Width, 1};
    CFairySimpleItem<int> Height{*this, tk::Height, 2};
};

struct CBaseRecord : CDataFairy<CBaseRecord> {
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> Level{*this, tk::Level, 3};
    CStringItem Name{*this, tk::Name, "base"};
};

// Base members are constructed before Inner and Enabled, so Level and Name register first and
// Inner takes position 2. Width and Height register with Inner, not with this record.
struct CDerivedRecord : CBaseRecord {
    CInner Inner{*this, tk::Info};
    CFairySimpleItem<bool> Enabled{*this, tk::Enabled, true};
};

// Adds a key of its own after its items, also when nested.
struct CCounted : CDataFairy<CCounted> {
    using CDataFairy::CDataFairy;
    CFairySimpleItem<int> Mode{*this, tk::Mode, 4};
    CData ToCData() const override {
        CData tree = CDataFairy::ToCData();
        tree.Add(tk::Count, int32_t{Mode.value * 10});
        return tree;
    }
};

struct CEmpty : CDataFairy<CEmpty> {};

// The tree item sits between the other two on purpose: a read that fails there must come after
// Counted and before Speed.
struct COuter : CDataFairy<COuter> {
    CCounted Counted{*this, tk::Data};
    CFairyCData Tree{*this, tk::Text, CData()};
    CFairySimpleItem<int> Speed{*this, tk::Speed, 0};
};

TEST(FairyRecord, WritesMembersInOrderBaseFirstAndIgnoresUnknownKeys) {
    CDerivedRecord r;
    EXPECT_EQ(Show(r.ToCData()), "{Level:3,Name:\"base\",Info:{Width:1,Height:2},Enabled:true}");

    CData source;
    source.Add(tk::Enabled, false);
    source.Add(tk::Count, int32_t{5});  // no item claims it
    source.AddData(tk::Info)->Add(tk::Height, int32_t{9});
    source.Add(tk::Level, int32_t{8});
    r.FromCData(source);
    EXPECT_EQ(Show(r.ToCData()), "{Level:8,Name:\"base\",Info:{Width:1,Height:9},Enabled:false}");
    EXPECT_TRUE(r.Level.IsSet());
    EXPECT_TRUE(r.Inner.Height.IsSet());
    EXPECT_FALSE(r.Inner.Width.IsSet());
    EXPECT_FALSE(r.Inner.IsSet());  // the record's own flag is never set by a read
    EXPECT_TRUE(r.Name.IsSet());    // a text item is set by every read

    // A nested record whose key holds a text reads nothing and says nothing.
    CData wrong;
    wrong.Add(tk::Info, std::string("x"));
    testing::internal::CaptureStderr();
    r.FromCData(wrong);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.Inner.Height.value, 9);

    // Level, Name, Inner and Enabled make four; the two items inside Inner are not counted here.
    ASSERT_EQ(r.Items().size(), 4u);
    EXPECT_EQ(r.Items()[2].second, &r.Inner);
}

TEST(FairyRecord, NestedWriteAppendsWhileDescriptionsReuseTheTree) {
    CInner inner;
    CData target;
    inner.ToCData(tk::Info, target);
    inner.ToCData(tk::Info, target);
    EXPECT_EQ(Show(target), "{Info:{Width:1,Height:2},Info:{Width:1,Height:2}}");

    // Unlike the nested write above, a second description goes into the same Info child, so its
    // entries double while the key stays single.
    CData blank;
    inner.ToCDataBlank(tk::Info, blank);
    inner.ToCDataBlank(tk::Info, blank);
    EXPECT_EQ(Show(blank), "{Info:{Width:{Default:1},Height:{Default:2},Width:{Default:1},Height:{Default:2}}}");

    CData options;
    inner.ToCDataOptions(options);
    inner.ToCDataOptions(options);
    EXPECT_EQ(Show(options), "{Options:{Width:{Default:1},Height:{Default:2},Width:{Default:1},Height:{Default:2}}}");

    EXPECT_EQ(Show(CEmpty().ToCDataWithOptions()), "{Options:{}}");
    EXPECT_EQ(Show(inner.ToCDataWithOptions()), "{Width:1,Height:2,Options:{Width:{Default:1},Height:{Default:2}}}");
}

TEST(FairyRecord, OverriddenWriteAppliesWhenNested) {
    COuter outer;
    // Mode 2 must give Count 20, which appears only if the nested write goes through the override.
    outer.Counted.Mode.value = 2;
    EXPECT_EQ(Show(outer.ToCData()), "{Data:{Mode:2,Count:20},Text:{},Speed:0}");
}

TEST(FairyRecord, CopyRefusesRecordsOfOtherSizes) {
    test::RecordLogLines();
    CDerivedRecord big;
    CInner small;
    small.Width.value = 77;
    // The cast picks the overload for any item; the typed one takes only a CInner. Four items
    // against two is refused, so 77 stays and each call logs one line.
    small.CopyFrom(static_cast<const AFairyItem&>(big), true);
    small.CopyIfSet(static_cast<const AFairyItem&>(big));
    EXPECT_EQ(small.Width.value, 77);
    std::lock_guard<std::mutex> lock(test::Recorded().lock);
    ASSERT_EQ(test::Recorded().lines.size(), 2u);
    for (const auto& [level, text] : test::Recorded().lines) {
        EXPECT_EQ(level, 1);
        EXPECT_EQ(text, "Tried to clone CDataFairies of different sizes!");
    }
}

TEST(FairyRecord, CopyFromTakesDefaultsAndCopyIfSetOnlySetItems) {
    CDerivedRecord source;
    CData tree;
    tree.Add(tk::Level, int32_t{11});
    source.FromCData(tree);  // Level and Name become set

    CDerivedRecord target;
    // These three values differ from the defaults, so an unset source item that was copied by
    // mistake would be noticed.
    target.Enabled.value = false;
    target.Name.value = "mine";
    target.Inner.Width.value = 50;
    source.Name.value = "theirs";
    target.CopyIfSet(source);
    EXPECT_EQ(target.Level.value, 11);
    EXPECT_EQ(target.Name.value, "theirs");
    EXPECT_FALSE(target.Enabled.value);
    EXPECT_EQ(target.Inner.Width.value, 50);
    EXPECT_FALSE(target.Level.IsSet());  // copies do not set

    CInner withDefaults;
    CInner other;
    CData values;
    values.Add(tk::Width, int32_t{5});
    other.FromCData(values);
    withDefaults.CopyFrom(other);
    EXPECT_EQ(withDefaults.Width.value, 5);
    withDefaults.Width.value = 0;
    // Zero gives way to the default 1, not to the copied 5: CopyFrom brought over the other
    // record's default as well, which is also 1.
    withDefaults.Reset();
    EXPECT_EQ(withDefaults.Width.value, 1);
}

TEST(FairyRecord, FailingItemEndsTheReadAfterEarlierItems) {
    COuter outer;
    CData source;
    source.AddData(tk::Data)->Add(tk::Mode, int32_t{6});
    // A tree item whose tree pointer is null makes the read of Text throw.
    CData::CValue treeless;
    treeless.AssignData(nullptr);
    source.AddItem(tk::Text, std::move(treeless));
    source.Add(tk::Speed, int32_t{9});
    EXPECT_THROW(outer.FromCData(source), CDataException);
    // Items are read in registration order and nothing is rolled back: Mode keeps its new 6, while
    // Speed is not reached and stays 0.
    EXPECT_EQ(outer.Counted.Mode.value, 6);
    EXPECT_EQ(outer.Speed.value, 0);
}

}  // namespace
}  // namespace kwlib
