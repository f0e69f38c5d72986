/*
 * Checks how a selection of figure types is read from a tree, written to one, described, reset and
 * copied. A small record registers the selection under its key, so most cases go through the
 * record's own conversion, while the last ones use a free-standing selection.
 */
#include "main/lib/tracker/tracker_parameters.h"

#include <gtest/gtest.h>

#include "main/lib/base/fairy/fairy_test_support.h"

namespace kwlib {
namespace {

using test::Show;
using E = CTrackerParameters::EFigureType;

// A detector's record with the selection under "ObjectTypes", defaulting to Normal.
struct CDetectorSettings : CDataFairy<CDetectorSettings> {
    CFigureTypeSelection ObjectTypes{*this, tk::ObjectTypes, FigureTypeNameTable(), {CTrackerParameters::Normal}};
};

CData ObjectTypesTree(std::initializer_list<const char*> names) {
    CData tree;
    CData* list = tree.AddData(tk::ObjectTypes);
    for (const char* n : names) list->Add(n);
    return tree;
}

TEST(CMultiEnumeration, ReadsKnownNamesOnly) {
    struct Case {
        CData tree;
        std::vector<E> values;
        bool set;
    };
    // Expected to give Small, Large, Small: order and duplicates are kept, while the unknown name
    // and the number drop out.
    CData mixed = ObjectTypesTree({"Small", "bogus", "Large"});
    mixed.GetData(tk::ObjectTypes)->Add(7);                                  // not a text: skipped
    mixed.GetData(tk::ObjectTypes)->Add(tk::Value, std::string("Small"));   // named texts count too
    CData wrongType;
    // The key is present but holds a text where a nested tree is needed, so nothing is read.
    wrongType.Add(tk::ObjectTypes, std::string("Small"));
    const Case cases[] = {
        {mixed, {CTrackerParameters::Small, CTrackerParameters::Large, CTrackerParameters::Small}, true},
        {ObjectTypesTree({"bogus", "small", "Unknown"}), {}, false},  // case-sensitive; Unknown has no entry
        {wrongType, {}, false},
        {CData{}, {}, false},
    };
    for (const Case& c : cases) {
        CDetectorSettings s;
        // Seeded so that the empty results prove that reading clears the old selection. Assigning
        // the values directly leaves the set flag alone, which is why false can be expected
        // afterwards.
        s.ObjectTypes.values = {CTrackerParameters::Large};
        s.FromCData(c.tree);
        EXPECT_EQ(s.ObjectTypes.values, c.values) << Show(c.tree);
        EXPECT_EQ(s.ObjectTypes.IsSet(), c.set) << Show(c.tree);
    }
}

TEST(CMultiEnumeration, WritesNamedValuesDescriptionAndCopies) {
    CDetectorSettings s;
    // Unknown is held in the selection but has no name in the table, so the written list skips it.
    s.ObjectTypes.values = {CTrackerParameters::Normal, CTrackerParameters::Unknown, CTrackerParameters::Large};
    EXPECT_EQ(Show(s.ToCData()), "{ObjectTypes:{\"Normal\",\"Large\"}}");
    EXPECT_EQ(Show(s.ToCDataWithOptions()),
              "{ObjectTypes:{\"Normal\",\"Large\"},Options:{ObjectTypes:{Values:{\"Small\",\"Normal\",\"Large\"},"
              "Default:{\"Normal\"}}}}");

    // Round trip through the tree.
    CDetectorSettings back;
    back.FromCData(s.ToCData());
    // Only two of the three values survive the round trip, since Unknown was never written.
    EXPECT_EQ(back.ObjectTypes.values, (std::vector<E>{CTrackerParameters::Normal, CTrackerParameters::Large}));

    back.Reset();
    EXPECT_EQ(back.ObjectTypes.values, std::vector<E>{CTrackerParameters::Normal});

    // A copy without defaults keeps its own (empty) name table, so nothing is written.
    CFigureTypeSelection bare({});
    bare.CopyFrom(s.ObjectTypes, false);
    // Values are copied without looking at the name table, so Unknown is among the three.
    EXPECT_EQ(bare.values.size(), 3u);
    CData out;
    bare.ToCData(tk::ObjectTypes, out);
    EXPECT_EQ(Show(out), "{ObjectTypes:{}}");
    // Bringing the name table along makes the same values writable.
    bare.CopyFrom(s.ObjectTypes, true);
    out.Clear();
    bare.ToCData(tk::ObjectTypes, out);
    EXPECT_EQ(Show(out), "{ObjectTypes:{\"Normal\",\"Large\"}}");
}

}  // namespace
}  // namespace kwlib
