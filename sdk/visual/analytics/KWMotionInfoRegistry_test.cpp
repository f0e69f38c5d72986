/*
 * Checks how a detector item's class name leads to a motion info object, and what state that
 * object starts with, using families registered only here. Item builds a tree, CreateMotionInfo or
 * a frame's TKWVideoFrameMotionInfos turns it into an object, and GenerationOf reduces the outcome
 * to a number that a table can state. The registry is shared by the whole process and nothing is
 * unregistered, so a name added by one test stays visible to the tests after it. Tests that need
 * the families call RegisterTestFamilies first, which lets each of them run alone or in any order.
 */
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "clientcommon/media/KWVideoFrame.h"
#include "common/KWTestDebugLines.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

// Families of this test only: names no real family uses.
class IKWTestInfo : public virtual IKWMotionInfo {
public:
    KW_IID("{7D1B6C0E-2A39-4E55-9B0B-6F3E1C2A9D01}");
    virtual int32_t Generation() = 0;
};

// One template yields two families: G = 1 takes the plain name, any other G the "v20" name. Both
// answer the same interface, so Generation() tells which constructor the registry picked.
template <int32_t G>
class TTestInfo : public TKWMotionInfo, public IKWTestInfo {
    KW_INTERFACES(TKWMotionInfo, IKWTestInfo)
public:
    TTestInfo(const IKWDataPtr& AData, IKWVideoFrame* AFrame) : TKWMotionInfo(AData, AFrame), FFrame(AFrame) {
        // The payload is parsed here, once: a "Raise" key stands for a payload the family chokes on.
        if (FindValue("Raise")) throw std::runtime_error("bad payload");
    }
    static std::string GetMotionInfoClassName() { return G == 1 ? "KWTestDetector" : "KWTestDetectorv20"; }
    static TGUID GetInterfaceID() { return IKWTestInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData&) override {
        // The colour carries the generation in its low bits: 0xFF000001 for G = 1, 0xFF000002 for
        // G = 2.
        ADirectX.RenderLine({0, 0}, {1, 1}, 0xFF000000u + G, 0);
    }
    int32_t Generation() override { return G; }
    // This class only stores the pointer for comparison, which is why a test can pass a made-up
    // address.
    IKWVideoFrame* FFrame;

private:
    // Looks inside the "Data" subtree, not at the item's top level. The type is checked before
    // std::get, which would throw on a "Data" that holds something other than a tree.
    bool FindValue(const char* AName) {
        const TKWDataValue* v = FData->GetValueByName("Data");
        return v && v->DataType == dtKWData && std::get<IKWDataPtr>(v->Payload)->Exists(AName);
    }
};

// Answers a family interface it does not implement.
class TWrongInterfaceInfo : public TKWMotionInfo {
public:
    using TKWMotionInfo::TKWMotionInfo;
    static std::string GetMotionInfoClassName() { return "KWTestWrongInterface"; }
    // The class does not derive from IKWTestInfo, yet it names that interface as its own.
    // CreateMotionInfo has to notice the mismatch and return nothing.
    static TGUID GetInterfaceID() { return IKWTestInfo::IID; }
    std::string GetClassName() override { return GetMotionInfoClassName(); }
    void Draw(TKWAnalyticsCanvas&, const TKWMotionInfoRenderingData&) override {}
};

void RegisterTestFamilies() {
    // The function-local static runs the lambda once per process, however many tests call this,
    // and the class lists are initialised before the first registration.
    static const bool registered = [] {
        InitMotionInfoClassLists();
        RegisterMotionInfoClass<TTestInfo<1>>();
        RegisterMotionInfoClass<TTestInfo<2>>();
        RegisterMotionInfoClass<TWrongInterfaceInfo>();
        return true;
    }();
    (void)registered;
}

// A negative AVersion leaves the "Version" key out, which is not the same as writing 0. "Width"
// only serves to make the payload non-empty, because an empty payload gives no motion info.
IKWDataPtr Item(const char* AClass, int32_t AVersion = -1, bool AEmptyData = false) {
    IKWDataPtr item = CreateKWData();
    if (AClass) item->WriteString("Class", AClass);
    IKWDataPtr data = item->WriteKWData("Data");
    if (!AEmptyData) data->WriteInteger("Width", 640);
    if (AVersion >= 0) data->WriteInteger("Version", AVersion);
    return item;
}

// Returns 0 both for no object and for an object without the test interface, so callers that care
// about the difference also test the pointer itself.
int32_t GenerationOf(const IKWMotionInfoPtr& AInfo) {
    auto test = AInfo.Query<IKWTestInfo>();
    return test ? test->Generation() : 0;
}

// The version holds the major number in the high 16 bits and the minor in the low ones: 0x20000
// looks up "KWTestDetectorv20", 0x20001 looks up "KWTestDetectorv21", and 0x10000 adds no suffix.
TEST(KWMotionInfoRegistry, ClassIsLookedUpUnderTheVersionedNameExactly) {
    RegisterTestFamilies();
    struct TCase {
        const char* What;
        IKWDataPtr Item;
        int32_t Generation;  // 0: no motion info
    };
    // These three trees are built by hand because Item cannot express a value of an unexpected
    // type.
    IKWDataPtr stringVersion = Item("KWTestDetector");
    stringVersion->ReadKWData("Data")->WriteString("Version", "2.0");
    IKWDataPtr textClass = CreateKWData();
    textClass->WriteText("Class", "KWTestDetector");
    textClass->WriteKWData("Data")->WriteInteger("Version", 0x20000);
    IKWDataPtr dataNotTree = CreateKWData();
    dataNotTree->WriteString("Class", "KWTestDetector");
    dataNotTree->WriteInteger("Data", 5);
    const TCase cases[] = {
        {"no version is 1.0", Item("KWTestDetector"), 1},
        {"1.0 keeps the name", Item("KWTestDetector", 0x10000), 1},
        {"2.0 is v20", Item("KWTestDetector", 0x20000), 2},
        {"2.1 is v21, not registered", Item("KWTestDetector", 0x20001), 0},
        {"empty payload", Item("KWTestDetector", -1, true), 0},
        {"letter case differs", Item("kwtestdetector"), 0},
        {"versioned name sent as class", Item("KWTestDetectorv20", 0x10000), 2},
        {"no class", Item(nullptr), 0},
        {"unknown class", Item("AlarmDetectorNobody"), 0},
        {"version of another type reads as 0", stringVersion, 1},
        {"class as text", textClass, 2},
        {"payload not a tree", dataNotTree, 0},
        {"object without its family's interface", Item("KWTestWrongInterface"), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const IKWMotionInfoPtr info = visual::CreateMotionInfo(c.Item, nullptr);
        EXPECT_EQ(GenerationOf(info), c.Generation);
        EXPECT_EQ(static_cast<bool>(info), c.Generation != 0);
    }
    EXPECT_FALSE(visual::CreateMotionInfo(nullptr, nullptr));
}

TEST(KWMotionInfoRegistry, FamilyExceptionIsLoggedAndNeverReachesTheFrame) {
    RegisterTestFamilies();
    TKWTestDebugLines lines;
    IKWDataPtr bad = Item("KWTestDetector", 0x20000);
    bad->ReadKWData("Data")->WriteBoolean("Raise", true);
    EXPECT_FALSE(visual::CreateMotionInfo(bad, nullptr));
    // The count is taken before the frame record below builds the same bad item, since that build
    // may log the text again.
    EXPECT_EQ(lines.Count("bad payload"), 1);

    // The same through a frame's record: no motion info, the good detector beside it still has one.
    TKWVideoFrameMotionInfos infos;
    const TGUID badID = TGUID::NewGuid(), goodID = TGUID::NewGuid();
    infos.AddMotionInfoData(badID, "bad", bad);
    infos.AddMotionInfoData(goodID, "good", Item("KWTestDetector"));
    EXPECT_FALSE(infos.GetMotionInfo(badID));
    // The frame record returns the interface of the outer kw namespace, so it is queried for the
    // visual one before GenerationOf can use it.
    EXPECT_EQ(GenerationOf(kw::IKWMotionInfoPtr(infos.GetMotionInfo(goodID)).Query<IKWMotionInfo>()), 1);
}

TEST(KWMotionInfoRegistry, FramesBuildTheMotionInfoOnceWithTheirFrame) {
    RegisterTestFamilies();
    TKWVideoFrameMotionInfos infos;
    // An invented address that is compared and must never be dereferenced.
    IKWVideoFrame* const frame = reinterpret_cast<IKWVideoFrame*>(0x1000);
    infos.SetOnRequestVideoFrame([frame] { return frame; });
    const TGUID id = TGUID::NewGuid();
    const IKWDataPtr item = Item("KWTestDetector", 0x20000);
    const int32_t itemsBefore = item->ReadKWData("Data")->GetCount();
    infos.AddMotionInfoData(id, "tracker", item);

    const kw::IKWMotionInfoPtr first = infos.GetMotionInfo(id);
    const IKWMotionInfoPtr info = first.Query<IKWMotionInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetClassName(), "KWTestDetectorv20");
    EXPECT_EQ(info->GetMotionInfoClass(), "KWTestDetector");  // the tree's own class
    EXPECT_EQ(info->GetMotionInfoData(), item);
    EXPECT_EQ(dynamic_cast<TTestInfo<2>*>(info->GetSelf())->FFrame, frame);
    // The same address on a second request shows that the object was kept, not built again.
    EXPECT_EQ(infos.GetMotionInfo(id).Get(), first.Get());
    // Reading the tree added nothing to it (other views read the same tree).
    EXPECT_EQ(item->ReadKWData("Data")->GetCount(), itemsBefore);
}

TEST(KWMotionInfoRegistry, FirstRegistrationOfANameWins) {
    RegisterTestFamilies();
    const TKWMotionInfoClass first = GetMotionInfoClass("KWTestDetector");
    ASSERT_TRUE(first);
    // The record describes generation 2 but is renamed to the name generation 1 already holds, so
    // a replaced entry would show up as a 2 below.
    TKWMotionInfoClassRec second = MotionInfoClassOf<TTestInfo<2>>();
    second.Name = "KWTestDetector";
    // Registering a taken name still returns a usable class; only the lookup by name keeps giving
    // the first one.
    ASSERT_TRUE(RegisterMotionInfoClass(second));
    EXPECT_EQ(GetMotionInfoClass("KWTestDetector"), first);
    EXPECT_EQ(GenerationOf(visual::CreateMotionInfo(Item("KWTestDetector"), nullptr)), 1);
    EXPECT_FALSE(GetMotionInfoClass("kwtestdetector"));
}

TEST(KWMotionInfoRegistry, BaseStateAndFigureOptions) {
    RegisterTestFamilies();
    const IKWMotionInfoPtr info = visual::CreateMotionInfo(Item("KWTestDetector"), nullptr);
    ASSERT_TRUE(info);
    TKWMotionInfo* self = info->GetSelf();
    EXPECT_EQ(self->Alpha(), 1.0);
    EXPECT_EQ(info->GetSourceSurface(), -1);
    EXPECT_TRUE(info->Checkable());
    EXPECT_TRUE(info->ContainDataToDraw());
    EXPECT_EQ(info->GetIntelliFigureCount(), 0u);
    EXPECT_EQ(info->GetIntelliFigureByIndex(0), nullptr);
    EXPECT_EQ(info->GetMaskBound(), TKWDXRect(0, 0, 0, 0));
    info->SetAlpha(0.25);
    info->SetSourceSourface(7);
    EXPECT_EQ(self->Alpha(), 0.25);
    EXPECT_EQ(info->GetSourceSurface(), 7);

    info->SetRenderFigureOption(TKWRenderFigureOption::rfoConfidence, true);
    // Setting an option twice must equal setting it once, so that a single removal below empties
    // the set.
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoConfidence, true);
    EXPECT_EQ(self->FigureRenderOptions(), TKWRenderFigureOptions{TKWRenderFigureOption::rfoConfidence});
    // The value 9 must leave the set unchanged.
    info->SetRenderFigureOption(static_cast<TKWRenderFigureOption>(9), true);
    EXPECT_EQ(self->FigureRenderOptions(), TKWRenderFigureOptions{TKWRenderFigureOption::rfoConfidence});
    info->SetRenderFigureOption(TKWRenderFigureOption::rfoConfidence, false);
    EXPECT_TRUE(self->FigureRenderOptions().Empty());
}

TEST(KWMotionInfoRegistry, ShowingFollowsTheCardsFeatures) {
    EXPECT_TRUE(TKWMotionInfo::CanShow());
    SetAnalyticsFeatures({false, true});
    EXPECT_FALSE(TKWMotionInfo::CanShow());
    // The features are process-wide, so the defaults are put back for later tests. The checks
    // above are EXPECTs, which carry on after a failure and so still reach this line.
    SetAnalyticsFeatures({});
    EXPECT_TRUE(TKWMotionInfo::CanShow());
}

TEST(KWMotionInfoRegistry, LookupsFromManyThreadsWhileClassesRegister) {
    RegisterTestFamilies();
    std::atomic<int32_t> built{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            // Each pass builds its own item, so the threads share the registry but no tree. The
            // comparison adds 1 or 0, and 4 threads of 200 passes give the 800 expected below.
            for (int i = 0; i < 200; ++i) built += GenerationOf(visual::CreateMotionInfo(Item("KWTestDetector", 0x20000), nullptr)) == 2;
        });
    for (int i = 0; i < 50; ++i) {
        TKWMotionInfoClassRec late = MotionInfoClassOf<TTestInfo<1>>();
        late.Name = "KWTestLate" + std::to_string(i);
        RegisterMotionInfoClass(late);
    }
    // The total is final only once all readers have joined.
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(built.load(), 800);
    EXPECT_TRUE(GetMotionInfoClass("KWTestLate49"));
}

// A version suffix is "v" and two digits after a non-empty name, so "v20" alone stays whole.
TEST(KWMotionInfoRegistry, UnversionedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"Trackerv20", "Tracker"},
        {"AlarmDetectorMotionv20", "AlarmDetectorMotion"},
        {"Tracker", "Tracker"},
        {"Trackerv2", "Trackerv2"},  // one digit is not a version
        {"v20", "v20"},
        {"FrameInfo", "FrameInfo"},
    };
    for (const auto& [name, unversioned] : cases) EXPECT_EQ(UnversionedDetectorClassName(name), unversioned) << name;
}

}  // namespace
}  // namespace kw::visual
