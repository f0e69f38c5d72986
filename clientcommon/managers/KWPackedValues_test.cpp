#include "clientcommon/managers/KWPackedValues.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// One value of its own in a nested tree, and whatever members a caller adds.
class TOwnValues : public TKWPackedValuesObject {
public:
    TOwnValues() : TKWPackedValuesObject(stCS) {}
    int32_t Count = 0;

protected:
    void VisitValues(TKWPackedAnyVisitor AVisitor) override {
        std::visit([this](auto* AWalk) { Visit(*AWalk); }, AVisitor);
    }

private:
    template <class V>
    void Visit(V& AVisitor) {
        AVisitor.Group("Own", [&](auto& AIn) { AIn.Value({TKWPackedValueKind::Integer, "Count", &Count}); });
    }
};

// A member added to the object walks after the object's own values, in every walk, as a packed
// object's members do.
TEST(TKWPackedValuesObject, MembersAddedFollowTheOwnValuesInEveryWalk) {
    auto object = Create<TOwnValues>();
    auto added = Create<TKWTSText>(stNRCS, "Added");
    object->Add(added);
    EXPECT_TRUE(object->IsEmpty());

    IKWDataPtr tree = CreateKWData();
    tree->WriteKWData("Own")->WriteInteger("Count", 3);
    tree->WriteText("Added", "x");
    object->LoadFromKWData(tree);
    EXPECT_EQ(object->Count, 3);
    EXPECT_EQ(added->GetValue(), "x");
    EXPECT_FALSE(object->IsEmpty());

    IKWDataPtr saved = object->SaveToKWData();
    ASSERT_EQ(saved->GetCount(), 2);
    EXPECT_EQ(saved->GetName(0), "Own");
    EXPECT_EQ(saved->GetName(1), "Added");
    EXPECT_TRUE(object->IsEqualWithKWData(saved));
    // An own value that differs, or a member that does.
    saved->ReadKWData("Own")->WriteInteger("Count", 4);
    EXPECT_FALSE(object->IsEqualWithKWData(saved));
    saved = object->SaveToKWData();
    saved->WriteText("Added", "y");
    EXPECT_FALSE(object->IsEqualWithKWData(saved));

    // Only the member given: the own value stays, and the load counts as given.
    IKWDataPtr memberOnly = CreateKWData();
    memberOnly->WriteText("Added", "z");
    EXPECT_TRUE(object->LoadFromKWDataIfGiven(memberOnly));
    EXPECT_EQ(object->Count, 3);
    EXPECT_EQ(added->GetValue(), "z");
    EXPECT_FALSE(object->LoadFromKWDataIfGiven(CreateKWData()));

    object->SetToDefault();
    EXPECT_EQ(object->Count, 0);
    EXPECT_EQ(added->GetValue(), "");
    EXPECT_TRUE(object->IsEmpty());
}

}  // namespace
