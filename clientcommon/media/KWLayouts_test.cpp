/*
 * Builds small layouts and view lists in memory, saves them to data trees, loads them back and
 * compares the results, then probes editing, spot rotation, bandwidth and refused input. Helpers
 * at the top turn rectangles into items and items into trees, so a test can hand a loader an
 * arrangement the editing calls would not produce. Layout tests come first, and the view list
 * tests build on them, since each view carries a layout. Tables of cases drive the tests that
 * check numeric limits. State is local to each test apart from three constant GUIDs.
 */
#include "clientcommon/media/KWLayouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/Classes.h"

using namespace kw;

namespace {

// These values differ on every run, so the tests compare them with each other and never with a
// literal.
const TGUID GSite = TGUID::NewGuid();
const TGUID GCamera = TGUID::NewGuid();
const TGUID GOther = TGUID::NewGuid();

std::unique_ptr<TKWLayoutItem> Item(TKWLayout& ALayout, TKWDisplayPanelRect ARect, bool AEmpty = true) {
    // The current item count becomes the panel index, so an item has to be added before the next
    // one is built. Two items made in a row without AddItem between them would get the same index.
    auto item = std::make_unique<TKWLayoutItem>(&ALayout, nullptr, ALayout.GetItemCount());
    item->SetRect(ARect);
    item->SetEmpty(AEmpty);
    return item;
}

// Rect fields are Top, Left, Bottom, Right.
TKWDisplayPanelRect R(float ALeft, float ATop, float ARight, float ABottom) { return {ATop, ALeft, ABottom, ARight}; }

// A layout tree with one item per rectangle.
IKWDataPtr LayoutTree(const std::vector<TKWDisplayPanelRect>& ARects) {
    TKWLayout layout(4.0f / 3, false);
    // Neither adding nor saving checks the geometry. That lets the tests below build trees with
    // overlapping or outlying panels and meet the refusal in the loader.
    for (const auto& r : ARects) layout.AddItem(Item(layout, r));
    return layout.SaveToKWData();
}

// Through the binary form, as the server stores it.
IKWDataPtr ThroughBytes(const IKWDataPtr& AData) { return CreateKWDataFromBytes(AData->SaveToBytes()); }

}  // namespace

TEST(KWLayout, TreesRoundTripAndKeepTheStoredKeyOrder) {
    TKWLayout layout(16.0f / 9, true);
    layout.SetName("Entrance");
    layout.SetCurrentSpot(0);
    auto item = Item(layout, R(0, 0, 0.5f, 1), false);
    item->SetSiteID(GSite);
    item->SetCameraID(GCamera);
    IKWDataPtr info = CreateKWData();
    info->WriteInteger("Zoom", 3);
    item->SetInfo(info);
    item->SetSpotEnable(true);
    item->SetSpotShowIndex(2);
    item->SetExtensionPanelIndex(5);
    // AddItem takes ownership and returns the stored item, so the moved-from pointer is not used
    // again. The flag is set on the stored item, and the reloaded layout then lists panel 0 as its
    // one spot.
    layout.AddItem(std::move(item))->SetSpot(true);
    layout.AddItem(Item(layout, R(0.5f, 0, 1, 1)));
    TKWLayout previous(1.0f, false);
    previous.AddItem(Item(previous, R(0, 0, 1, 1)));
    layout.SetPreviuseLayout(&previous);

    IKWDataPtr saved = layout.SaveToKWData();
    // Names are compared as ordered lists, so a reordered key fails here just as a missing one
    // does. The spellings are part of the stored form and have to stay as they are, odd ones
    // included.
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"ID", "CurrentSpot", "Name", "Params", "Items",
                                                            "HasPreviusLayout", "PreviusLayout"}));
    EXPECT_EQ(saved->ReadKWData("Params")->GetNames(), (std::vector<std::string>{"Vertical", "Aspect"}));
    EXPECT_EQ(saved->ReadKWData("Items")->ReadKWData(0)->GetNames(),
              (std::vector<std::string>{"SiteID", "CameraID", "Left", "Top", "Right", "Bottom", "Empty",
                                        "AdditionalInfo", "Spot", "SpotShow", "SpotEnabled", "SpotPrevPanelIndex",
                                        "ExtensionPanelIndex"}));

    TKWLayout loaded(ThroughBytes(saved));
    EXPECT_EQ(loaded.GetID(), layout.GetID());
    EXPECT_EQ(loaded.GetName(), "Entrance");
    EXPECT_TRUE(loaded.GetVertical());
    EXPECT_FLOAT_EQ(loaded.GetAspect(), 16.0f / 9);
    ASSERT_EQ(loaded.GetItemCount(), 2);
    EXPECT_EQ(loaded.GetSpots(), std::vector<int32_t>{0});
    EXPECT_EQ(loaded.GetItem(0)->GetCameraID(), GCamera);
    EXPECT_EQ(loaded.GetItem(0)->GetInfo()->ReadInteger("Zoom"), 3);
    EXPECT_EQ(loaded.GetItem(1)->GetPanelIndex(), 1);
    ASSERT_TRUE(loaded.GetHasPreviousLayout());
    EXPECT_EQ(loaded.GetPreviousLayout()->GetID(), previous.GetID());
    // Saving the loaded layout again has to give the same bytes. This covers the fields that have
    // no check of their own above, such as the spot indexes and the nested previous layout.
    EXPECT_EQ(loaded.SaveToKWData()->SaveToBytes(), saved->SaveToBytes());

    // The item owns a copy of its additional information.
    info->WriteInteger("Zoom", 9);
    EXPECT_EQ(loaded.GetItem(0)->GetInfo()->ReadInteger("Zoom"), 3);
}

TEST(KWLayout, MissingKeysLoadTheirDefaultsWithoutTouchingTheTree) {
    IKWDataPtr tree = CreateKWData();
    // The single item holds nothing but its right edge, so every other item value read below comes
    // from a default.
    tree->WriteKWData("Items")->AddKWData()->WriteDouble("Right", 0.5);
    const auto bytes = tree->SaveToBytes();

    // Both layouts load from one tree without an ID. Each makes up its own, so they must differ,
    // and neither ID may be written back to the tree.
    TKWLayout a(tree), b(tree);
    EXPECT_FALSE(a.GetID().IsEmpty());
    EXPECT_NE(a.GetID(), b.GetID());
    EXPECT_EQ(a.GetAspect(), float(4.0 / 3));
    EXPECT_FALSE(a.GetVertical());
    EXPECT_EQ(a.GetCurrentSpot(), -1);
    EXPECT_FALSE(a.GetHasPreviousLayout());
    const TKWLayoutItem* item = a.GetItem(0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetSpotShowIndex(), -1);
    EXPECT_EQ(item->GetSpotPrevPanelIndex(), -1);
    EXPECT_EQ(item->GetExtensionPanelIndex(), -1);
    EXPECT_FALSE(item->GetInfo());
    EXPECT_EQ(tree->SaveToBytes(), bytes);  // no subtree was added while reading

    TKWDisplayView view(CreateKWData());
    EXPECT_TRUE(view.GetLoadable());
    EXPECT_EQ(view.GetTargetMonitor(), 0);
    EXPECT_EQ(view.GetLayout()->GetItemCount(), 0);

    // A tree without a version counts as version 1 and therefore as older than QDT5. A list built
    // in code reports version 3 instead, as the round trip test shows. The site comes from the
    // argument, not from the tree.
    auto list = CreateDisplayViewListFromKWData(CreateKWData(), GSite);
    EXPECT_EQ(list->GetVersion(), 1);
    EXPECT_TRUE(list->CreatedBeforeQDT5());
    EXPECT_EQ(list->GetViewType(), vtGlobal);
    EXPECT_EQ(list->GetSiteID(), GSite);
}

TEST(KWLayout, RefusesTreesWhosePanelsLeaveTheAreaOrOverlap) {
    // The tolerance case overlaps by 0.0005 and also passes the right edge by 0.0005, and both are
    // accepted. A panel without width or height covers nothing, so it may lie inside another. NaN
    // makes every ordered comparison false, so a test for "greater than 1" alone would let it
    // through.
    struct Case {
        const char* name;
        std::vector<TKWDisplayPanelRect> rects;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"2x2 grid", {R(0, 0, .5f, .5f), R(.5f, 0, 1, .5f), R(0, .5f, .5f, 1), R(.5f, .5f, 1, 1)}, nullptr},
        {"within tolerance", {R(0, 0, .5005f, 1), R(.5f, 0, 1.0005f, 1)}, nullptr},
        {"zero-area panels", {R(0, 0, 1, 1), R(.3f, .3f, .3f, .9f), R(0, 0, 0, 0)}, nullptr},
        {"many thin rows", {}, nullptr},
        {"right beyond 1", {R(0, 0, 1.5f, 1)}, "TKWLayout.LoadFromKWData(). Item 0 lies outside the layout area."},
        {"left below 0", {R(0, 0, 1, 1), R(-.2f, 0, 0, 1)}, "TKWLayout.LoadFromKWData(). Item 1 lies outside the layout area."},
        {"inverted", {R(.6f, 0, .4f, 1)}, "TKWLayout.LoadFromKWData(). Item 0 lies outside the layout area."},
        {"NaN", {R(0, 0, NAN, 1)}, "TKWLayout.LoadFromKWData(). Item 0 lies outside the layout area."},
        {"same cell twice", {R(0, 0, .5f, 1), R(.5f, 0, 1, 1), R(0, 0, .5f, 1)}, "TKWLayout.LoadFromKWData(). Items 0 and 2 overlap."},
        {"inside another", {R(0, 0, 1, 1), R(.4f, .4f, .6f, .6f)}, "TKWLayout.LoadFromKWData(). Items 0 and 1 overlap."},
        {"crossing bars", {R(.4f, 0, .6f, 1), R(0, .4f, 1, .6f)}, "TKWLayout.LoadFromKWData(). Items 0 and 1 overlap."},
        {"overlap behind a neighbour", {R(0, 0, .5f, .3f), R(0, .3f, .5f, .6f), R(.2f, .5f, 1, 1)},
         "TKWLayout.LoadFromKWData(). Items 1 and 2 overlap."},
    };
    // Index 3 is the "many thin rows" entry, so inserting a case before it would fill the wrong
    // one. Neighbouring rows get their shared edge from the same expression, for example 5 /
    // 1000.0f, and so meet exactly.
    for (int i = 0; i < 1000; ++i) cases[3].rects.push_back(R(0, i / 1000.0f, 1, (i + 1) / 1000.0f));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IKWDataPtr tree = LayoutTree(c.rects);
        TKWLayout layout(LayoutTree({R(0, 0, 1, 1)}));
        // The ID is kept as well as the item count, because some refused trees also hold exactly
        // one item and the count could not tell them from the original layout.
        const TGUID before = layout.GetID();
        if (!c.error) {
            layout.LoadFromKWData(tree);
            EXPECT_EQ(layout.GetItemCount(), int32_t(c.rects.size()));
            continue;
        }
        // EXPECT_THROW would check the type alone. Catching by hand also compares the message,
        // which names the offending item indexes.
        try {
            layout.LoadFromKWData(tree);
            ADD_FAILURE() << "accepted";
        } catch (const EKWLayoutException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A refused tree leaves the layout as it was.
        EXPECT_EQ(layout.GetID(), before);
        EXPECT_EQ(layout.GetItemCount(), 1);
    }

    // A hostile coordinate beyond the float range is refused too, not cast.
    IKWDataPtr tree = LayoutTree({R(0, 0, 1, 1)});
    // The value goes straight into the tree because R takes floats. A float ends near 3.4e38, and
    // converting a double beyond that range is undefined behaviour in C++.
    tree->ReadKWData("Items")->ReadKWData(0)->WriteDouble("Right", 1e300);
    EXPECT_THROW(TKWLayout{tree}, EKWLayoutException);
}

TEST(KWLayout, DivideThenCollapseRestoresOneFullItem) {
    TKWLayout layout(4.0f / 3, false);
    auto item = Item(layout, R(0, 0, 1, 1), false);
    item->SetCameraID(GCamera);
    item->SetSpotEnable(true);
    layout.AddItem(std::move(item))->SetSpot(true);

    layout.DivideItem(0, 2, 2);
    // Cells are numbered down each column before moving right: item 1 is the lower left quarter
    // and item 2 the upper right.
    const TKWDisplayPanelRect expected[] = {R(0, 0, .5f, .5f), R(0, .5f, .5f, 1), R(.5f, 0, 1, .5f), R(.5f, .5f, 1, 1)};
    ASSERT_EQ(layout.GetItemCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.GetItem(i)->GetRect(), expected[i]);
        EXPECT_EQ(layout.GetItem(i)->GetCameraID(), GCamera);
        // Every cell inherits the camera and the enabled flag, but not the spot flag, so the spot
        // count drops from 1 to 0.
        EXPECT_FALSE(layout.GetItem(i)->GetSpot());
        EXPECT_TRUE(layout.GetItem(i)->GetSpotEnable());
        EXPECT_EQ(layout.GetItem(i)->GetPanelIndex(), i);
    }
    EXPECT_EQ(layout.GetSpotCount(), 0);

    // A divided layout is a valid tree: the cells touch but do not overlap.
    TKWLayout third(4.0f / 3, false);
    third.AddItem(Item(third, R(0, 0, 1, 1)));
    // Thirds have no exact float value, so this division tests that rounding at the shared edges
    // stays within what the loader accepts.
    third.DivideItem(0, 3, 3);
    EXPECT_NO_THROW(TKWLayout{third.SaveToKWData()});

    // Item 0 joins its right, lower and lower right neighbours and ends up with the full area
    // again.
    layout.CollapseItem(0);
    ASSERT_EQ(layout.GetItemCount(), 1);
    EXPECT_EQ(layout.GetItem(0)->GetRect(), R(0, 0, 1, 1));
    layout.CollapseItem(0);  // no neighbours: nothing
    EXPECT_EQ(layout.GetItemCount(), 1);

    EXPECT_THROW(layout.DivideItem(0, 0, 2), EKWLayoutException);
    // The product of the two counts is 2^32, which does not fit in 32 bits, so a cell count
    // computed in that width could not be relied on to reject it.
    EXPECT_THROW(layout.DivideItem(0, 1 << 16, 1 << 16), EKWLayoutException);
    // A bad item index raises a different exception type than a bad cell count. None of the three
    // failed calls may change the layout.
    EXPECT_THROW(layout.DivideItem(1, 2, 2), EListError);
    EXPECT_EQ(layout.GetItemCount(), 1);
}

TEST(KWLayout, CollapseJoinsOnlyATrueTwoByTwoBlock) {
    // The right neighbour is wider than the lower-right cell: joining would leave part of it under
    // the joined item.
    TKWLayout layout(4.0f / 3, false);
    // Item 1 reaches x = 1 while item 3 below it ends at 0.5, so items 0 to 3 do not form a
    // rectangle and the collapse has to do nothing.
    for (auto r : {R(0, 0, .25f, .5f), R(.25f, 0, 1, .5f), R(0, .5f, .25f, 1), R(.25f, .5f, .5f, 1), R(.5f, .5f, 1, 1)})
        layout.AddItem(Item(layout, r));
    layout.CollapseItem(0);
    EXPECT_EQ(layout.GetItemCount(), 5);
    EXPECT_EQ(layout.GetItem(0)->GetRect(), R(0, 0, .25f, .5f));
}

TEST(KWLayout, BiggestEmptyItemNeedsFivePercentMore) {
    // With a first area of 0.25, a later item must exceed 0.25 * 1.05 = 0.2625 to take over: 0.26
    // does not and 0.27 does. Occupied and zero-area items are passed over, and when no candidate
    // is left the index is -1.
    struct Case {
        std::vector<float> areas;  // negative: an item showing a camera
        int32_t index;
    } cases[] = {
        {{.25f, .26f}, 0}, {{.25f, .27f}, 1}, {{0, .1f}, 1}, {{-.5f, .2f}, 1}, {{-.5f}, -1}, {{0}, -1}, {{}, -1},
    };
    for (const Case& c : cases) {
        TKWLayout layout;
        float top = 0;
        for (float area : c.areas) {
            const float a = std::fabs(area);
            // Each item spans the full width, so its height equals its area. Stacking them from
            // the top keeps them apart.
            layout.AddItem(Item(layout, R(0, top, 1, top + a), area >= 0));
            top += a;
        }
        // The start value 7 is no valid answer, which shows that the call writes the index even
        // when it finds nothing.
        int32_t index = 7;
        const double area = layout.GetBigestEmptyItemArea(index);
        EXPECT_EQ(index, c.index);
        EXPECT_NEAR(area, c.index < 0 ? 0 : c.areas[c.index], 1e-6);
    }
}

TEST(KWLayout, BandwidthAllowsThirtyKilobytesPerItem) {
    // Two items need 2 * 30 = 60, so 59 fails and 60 passes. One item passes at 0 and two pass at
    // -1, yet three fail at -2, so not every negative value lifts the limit.
    struct Case {
        int32_t items, bandwidth;
        bool usable;
    } cases[] = {{2, 59, false}, {2, 60, true}, {2, -1, true}, {1, 0, true}, {0, 0, true}, {3, 89, false}, {3, -2, false}};
    for (const Case& c : cases) {
        TKWLayout layout;
        // Empty rectangles are enough here, since the need depends on the number of items and not
        // on their size.
        for (int32_t i = 0; i < c.items; ++i) layout.AddItem(Item(layout, R(0, 0, 0, 0)));
        EXPECT_EQ(layout.IsUsableAtBandwidth(c.bandwidth), c.usable) << c.items << " items at " << c.bandwidth;
    }
}

TEST(KWLayout, SpotsFollowTheFlagAndGiveTheNextPanel) {
    TKWLayout layout;
    for (int32_t i = 0; i < 3; ++i) {
        auto item = Item(layout, R(i / 3.0f, 0, (i + 1) / 3.0f, 1), false);
        item->SetSpotEnable(true);
        // Any value other than -1 marks the spot as having shown something. Without it the
        // priority for unused spots would override the rotation tested first.
        item->SetSpotPrevPanelIndex(7);
        layout.AddItem(std::move(item))->SetSpot(true);
    }
    layout.GetItem(1)->SetSpot(true);  // already a spot: not added twice
    EXPECT_EQ(layout.GetSpots(), (std::vector<int32_t>{0, 1, 2}));

    // All occupied: round robin from the current spot.
    EXPECT_EQ(layout.GetNextSpot(), 0);
    EXPECT_EQ(layout.GetNextSpot(), 1);
    // Disabling a spot keeps it in the spot list and takes it out of the rotation and the enabled
    // count.
    layout.GetItem(2)->SetSpotEnable(false);
    EXPECT_EQ(layout.GetNextSpot(), 0);  // 2 is skipped
    EXPECT_EQ(layout.GetEnabledSpotCount(), 2);
    // A spot that never showed anything comes first, an empty one before that.
    layout.GetItem(1)->SetSpotPrevPanelIndex(-1);
    EXPECT_EQ(layout.GetNextSpot(), 1);
    // Item 1 still has the previous panel index -1, so picking 0 shows that an empty spot wins
    // over one that never showed anything.
    layout.SetItemIDs(0, true, GUID_NULL, GUID_NULL);
    EXPECT_EQ(layout.GetNextSpot(), 0);
    EXPECT_EQ(layout.GetCurrentSpot(), 0);

    // A current spot from a tree beyond the list wraps instead of reading past it.
    layout.SetItemIDs(0, false, GSite, GCamera);
    // Spots 0 and 1 are now both occupied and both used before, so neither priority applies and
    // the rotation decides.
    layout.GetItem(1)->SetSpotPrevPanelIndex(4);
    layout.SetCurrentSpot(1000);
    EXPECT_EQ(layout.GetNextSpot(), 0);

    EXPECT_TRUE(layout.IsCameraInSpot(GCamera));
    // Clearing the flag removes the item from the spot list but leaves its camera on the panel,
    // hence the two different answers for GCamera.
    layout.GetItem(0)->SetSpot(false);
    EXPECT_FALSE(layout.IsCameraInSpot(GCamera));
    EXPECT_TRUE(layout.IsCameraOnLayout(GCamera));
    EXPECT_EQ(layout.GetSpots(), (std::vector<int32_t>{1, 2}));

    for (int32_t i = 0; i < 3; ++i) layout.GetItem(i)->SetSpotEnable(false);
    layout.SetCurrentSpot(1);
    // With no enabled spot the result is -1, and the current spot is left where it was.
    EXPECT_EQ(layout.GetNextSpot(), -1);
    EXPECT_EQ(layout.GetCurrentSpot(), 1);
}

TEST(KWLayout, CamerasEmptinessAndChangeEvents) {
    TKWLayout layout;
    int changes = 0;
    layout.SetOnChange([&](TKWLayout* ASender) {
        EXPECT_EQ(ASender, &layout);
        ++changes;
    });
    EXPECT_TRUE(layout.GetEmpty());
    for (int32_t i = 0; i < 3; ++i) layout.AddItem(Item(layout, R(i / 3.0f, 0, (i + 1) / 3.0f, 1)));
    EXPECT_TRUE(layout.GetEmpty());
    EXPECT_EQ(layout.FindEmptyItem(), 0);
    // Panel 2 is filled before panel 0, yet the lookup below lists them in ascending order, so the
    // result follows panel order and not assignment order.
    EXPECT_TRUE(layout.SetItemIDs(2, false, GSite, GCamera));
    EXPECT_TRUE(layout.SetItemIDs(0, false, GSite, GCamera));
    // An index past the end returns false and raises no event, so two changes are counted.
    // SwapItems answers the same mistake with an exception.
    EXPECT_FALSE(layout.SetItemIDs(3, false, GSite, GCamera));
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(layout.GetEmpty());
    EXPECT_EQ(layout.GetPanelIndicesByCamera(GCamera), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(layout.GetEmptyItemCount(), 1);

    layout.SwapItems(0, 1);  // either direction exchanges the two
    EXPECT_EQ(layout.GetPanelIndicesByCamera(GCamera), (std::vector<int32_t>{1, 2}));
    layout.SwapItems(2, 0);
    EXPECT_EQ(layout.GetPanelIndicesByCamera(GCamera), (std::vector<int32_t>{0, 1}));
    EXPECT_THROW(layout.SwapItems(0, 3), EListError);
    layout.DivideItem(2, 1, 2);
    EXPECT_EQ(changes, 2);  // editing fires nothing

    EXPECT_FALSE(layout.RemoveCameraFromLayout(GOther));
    // The camera sits on two panels at this point. One call clears both, which is why the whole
    // layout is empty afterwards.
    EXPECT_TRUE(layout.RemoveCameraFromLayout(GCamera));
    EXPECT_TRUE(layout.GetEmpty());
    EXPECT_EQ(layout.GetItem(0)->GetSiteID(), GUID_NULL);

    TKWLayout copy(&layout);
    EXPECT_EQ(copy.GetItemCount(), layout.GetItemCount());
    EXPECT_EQ(copy.GetID(), layout.GetID());
    // The copy needs its own handler, because the one above expects &layout as the sender.
    copy.SetOnChange([&](TKWLayout*) { ++changes; });
    copy.Assign(&layout);
    EXPECT_EQ(changes, 3);

    int32_t visited = 0;
    // MoveNext has to run before the first GetCurrent, since the enumerator starts ahead of item
    // 0.
    for (TKWLayoutEnumerator e = copy.GetEnumerator(); e.MoveNext();) EXPECT_EQ(e.GetCurrent(), copy.GetItem(visited++));
    EXPECT_EQ(visited, copy.GetItemCount());
}

TEST(KWLayout, CreateFromBitmapMakesOnePanelPerWhitePixel) {
    // Column-major: (0,0) white, (0,1) black, (1,0) black, (1,1) white, (2,0) white, (2,1) white.
    IKWImagePtr bitmap = CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, 3, 2);
    const uint8_t rows[2][3] = {{255, 0, 255}, {0, 255, 255}};
    // Rows are copied one at a time through their own pointers, so the test does not assume that
    // they lie back to back. Three bytes fill a row at one byte per gray pixel.
    for (int32_t y = 0; y < 2; ++y) std::memcpy(bitmap->GetPtrOfPixelRow(y), rows[y], 3);

    auto layout = TKWLayout::CreateFromBitmap(bitmap);
    EXPECT_FLOAT_EQ(layout->GetAspect(), 1.5f);
    EXPECT_FALSE(layout->GetVertical());
    EXPECT_FALSE(layout->GetID().IsEmpty());
    // A panel is 1/3 wide and 0.75 * 1/3 = 0.25 high. Pixel (x, y) starts at (x * d, y * e), so
    // the two rows end at 0.5 and leave the lower half of the area unused.
    const float d = 1.0f / 3, e = 0.75f * d;
    const TKWDisplayPanelRect expected[] = {R(0, 0, d, e), R(d, e, 2 * d, 2 * e), R(2 * d, 0, 3 * d, e),
                                            R(2 * d, e, 3 * d, 2 * e)};
    ASSERT_EQ(layout->GetItemCount(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        const TKWLayoutItem* item = layout->GetItem(i);
        EXPECT_EQ(item->GetRect(), expected[i]) << i;
        EXPECT_TRUE(item->GetEmpty());
        EXPECT_TRUE(item->GetSpotEnable());
        EXPECT_FALSE(item->GetSpot());
        EXPECT_EQ(item->GetSpotShowIndex(), -1);
        EXPECT_EQ(item->GetPanelIndex(), i);
    }

    EXPECT_THROW(TKWLayout::CreateFromBitmap(nullptr), EKWLayoutException);
    EXPECT_THROW(TKWLayout::CreateFromBitmap(CreateKWImage()), EKWLayoutException);
    // Rows of a bitmap taller than 4:3 would reach below the layout's area.
    IKWImagePtr tall = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 1, 2);
    // Filling all bytes makes both pixels white. At one pixel wide a panel is 1 wide and 0.75
    // high, so the second row would end at 1.5.
    std::memset(tall->GetPtr(), 0xFF, size_t(tall->GetSizeInBytes()));
    EXPECT_THROW(TKWLayout::CreateFromBitmap(tall), EKWLayoutException);
}

TEST(KWDisplayViewList, TreesRoundTripWithViewsAndAudio) {
    TKWLayout layout(4.0f / 3, false);
    layout.AddItem(Item(layout, R(0, 0, 1, 1), false))->SetCameraID(GCamera);
    auto list = Create<TKWDisplayViewList, IKWDisplayViewList>(2, vtLocal, std::string("Control room"), GSite);
    EXPECT_EQ(list->GetVersion(), 3);
    EXPECT_FALSE(list->CreatedBeforeQDT5());
    list->AddView(true, &layout, 0, true);
    list->AddView(false, &layout, 1, false);
    list->AddAudiosStates({{80, GOther}});
    layout.SetAllItemToEmpty();  // the views hold copies
    EXPECT_EQ(list->GetView(0)->GetLayout()->GetItem(0)->GetCameraID(), GCamera);

    IKWDataPtr saved = list->SaveToKWData();
    EXPECT_EQ(saved->GetNames(), (std::vector<std::string>{"ViewID", "ViewType", "DisplayName", "MonitorCount",
                                                            "Version", "Monitors", "AudioStates"}));
    EXPECT_EQ(saved->ReadKWData("Monitors")->ReadKWData(0)->GetNames(),
              (std::vector<std::string>{"Enabled", "TargetMonitor", "Loadable", "Layout"}));
    EXPECT_EQ(saved->ReadString("ViewType"), "Local");
    EXPECT_EQ(saved->GetDataTypeByName("DisplayName"), dtText);

    const TGUID otherSite = TGUID::NewGuid();
    // The tree has no key for the site, so the loaded list takes the one passed in. The byte
    // comparison below still matches although the two lists belong to different sites.
    auto loaded = CreateDisplayViewListFromKWData(ThroughBytes(saved), otherSite);
    EXPECT_EQ(loaded->GetSiteID(), otherSite);
    EXPECT_EQ(loaded->GetViewID(), list->GetViewID());
    EXPECT_EQ(loaded->GetDisplayName(), "Control room");
    EXPECT_EQ(loaded->GetViewType(), vtLocal);
    EXPECT_EQ(loaded->GetMonitorCount(), 2);
    EXPECT_EQ(loaded->GetAudioStates(), (TKWAudioStates{{80, GOther}}));
    EXPECT_EQ(loaded->GetLoadableList(), (std::vector<bool>{true, false}));
    EXPECT_EQ(loaded->GetLoadableCount(), 1);
    EXPECT_EQ(loaded->GetViewByTargetMonitor(1), loaded->GetView(1));
    // Looking up a monitor that no view targets gives nullptr, while a view index past the end
    // throws.
    EXPECT_EQ(loaded->GetViewByTargetMonitor(2), nullptr);
    EXPECT_THROW(loaded->GetView(2), EListError);
    EXPECT_EQ(loaded->SaveToKWData()->SaveToBytes(), saved->SaveToBytes());

    EXPECT_EQ(loaded->SaveToKWDataAsGlobal()->ReadString("ViewType"), "Global");
    // A value outside the two known types is saved by leaving the key out, and a tree without that
    // key loads as global.
    loaded->SetViewType(static_cast<TKWViewType>(5));
    EXPECT_FALSE(loaded->SaveToKWData()->Exists("ViewType"));
}

TEST(KWDisplayViewList, ViewTypeLoadsAsLocalOnlyForTheExactWord) {
    const std::pair<const char*, TKWViewType> cases[] = {
        {"Local", vtLocal}, {"local", vtGlobal}, {"LOCAL", vtGlobal}, {"Global", vtGlobal}, {"", vtGlobal}, {nullptr, vtGlobal}};
    for (const auto& [text, type] : cases) {
        IKWDataPtr tree = CreateKWData();
        // The null entry leaves the key out altogether, which is a different case from storing a
        // word that is not recognised.
        if (text) tree->WriteString("ViewType", text);
        EXPECT_EQ(CreateDisplayViewListFromKWData(tree, GSite)->GetViewType(), type) << (text ? text : "(none)");
    }
}

TEST(KWDisplayViewList, SharedOrOutOfRangeMonitorsAreRenumbered) {
    // One invalid number renumbers all views by position: in {-1, 2} the valid 2 becomes 1 as
    // well. Gaps are fine, so {3, 7} stays, while a 9 or a duplicate does not. A single view keeps
    // any number, even -3.
    struct Case {
        std::vector<int32_t> monitors, expected;
    } cases[] = {
        {{0, 0}, {0, 1}}, {{1, 0}, {1, 0}}, {{3, 7}, {3, 7}}, {{5, 5}, {0, 1}}, {{0, 9}, {0, 1}},
        {{-1, 2}, {0, 1}}, {{12}, {12}}, {{-3}, {-3}}, {{2, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        IKWDataPtr tree = CreateKWData();
        IKWDataPtr monitors = tree->WriteKWData("Monitors");
        for (int32_t m : c.monitors) monitors->AddKWData()->WriteInteger("TargetMonitor", m);
        auto list = CreateDisplayViewListFromKWData(tree, GSite);
        std::vector<int32_t> got;
        for (int32_t i = 0; i < list->GetViewCount(); ++i) got.push_back(list->GetView(i)->GetTargetMonitor());
        EXPECT_EQ(got, c.expected) << testing::PrintToString(c.monitors);
    }
}

TEST(KWDisplayViewList, BandwidthCountsTheEnabledMonitorsOnly) {
    TKWLayout two(4.0f / 3, false);
    two.AddItem(Item(two, R(0, 0, .5f, 1)));
    two.AddItem(Item(two, R(.5f, 0, 1, 1)));
    TKWLayout one(4.0f / 3, false);
    one.AddItem(Item(one, R(0, 0, 1, 1)));
    auto list = Create<TKWDisplayViewList, IKWDisplayViewList>(3, vtGlobal, std::string(), GSite);
    list->AddView(true, &one, 0, true);
    list->AddView(true, &two, 1, true);
    // The enabled flags are looked up by target monitor, so -4 must be skipped before it is used
    // as an index.
    list->AddView(true, &two, -4, true);  // a monitor no array holds

    // Each view is measured on its own: at 60 the views needing 30 and 60 both pass, though
    // together they need 90. Monitors past the count or past the end of the flags are ignored, so
    // {true} leaves out monitor 1. The count 1 << 30 must not cause reads beyond the two flags.
    struct Case {
        int32_t bandwidth, monitorCount;
        std::vector<bool> enabled;
        bool usable;
    } cases[] = {
        {59, 3, {true, true}, false}, {60, 3, {true, true}, true},  {59, 3, {true, false}, true},
        {59, 3, {true}, true},        {59, 1, {true, true}, true},  {-1, 3, {true, true}, true},
        {59, 1 << 30, {true, true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(list->IsUsableAtBandwidth(c.bandwidth, c.monitorCount, c.enabled), c.usable)
            << c.bandwidth << " " << c.monitorCount << " " << testing::PrintToString(c.enabled);
}

TEST(KWDisplayViewList, ARefusedLayoutLeavesTheListAsItWas) {
    auto list = CreateDisplayViewListFromKWData(CreateKWData(), GSite);
    TKWLayout layout(4.0f / 3, false);
    layout.AddItem(Item(layout, R(0, 0, 1, 1)));
    list->AddView(true, &layout, 0, true);

    IKWDataPtr bad = CreateKWData();
    bad->WriteText("DisplayName", "Broken");
    // The second panel lies inside the first, so the nested layout is refused while the name
    // beside it is valid.
    bad->WriteKWData("Monitors")->AddKWData()->WriteKWData("Layout", LayoutTree({R(0, 0, 1, 1), R(.5f, .5f, 1, 1)}));
    // The new name and site may be taken over only after every layout has loaded. The refused tree
    // also holds one view, so the site and name checks are the ones that reveal a partial load.
    EXPECT_THROW(list->LoadFromKWData(bad, TGUID::NewGuid()), EKWLayoutException);
    EXPECT_EQ(list->GetViewCount(), 1);
    EXPECT_EQ(list->GetSiteID(), GSite);
    EXPECT_EQ(list->GetDisplayName(), "");
}
