#include "sdk/visual/analytics/KWDisplayDetector.h"

#include <gtest/gtest.h>

#include <set>

#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"

namespace kw::visual {
namespace {

// A motion info that draws one line and remembers the surface it was handed.
class TLineInfo : public TKWMotionInfo {
public:
    explicit TLineInfo(std::string AClass) : TKWMotionInfo(nullptr, nullptr), FClass(std::move(AClass)) {}
    std::string GetClassName() override { return FClass; }
    void Draw(TKWAnalyticsCanvas& ADirectX, const TKWMotionInfoRenderingData& ARenderData) override {
        ADirectX.RenderLine(ARenderData.FPanel.LeftTop(), ARenderData.FPanel.RightBottom(), 0xFF123456, FAlpha);
    }
    std::string FClass;
};

IKWMotionInfoPtr LineInfo(const std::string& AClass) { return Create<TLineInfo, IKWMotionInfo>(AClass); }

class TCountingDetector : public TKWBaseDisplayDetector {
public:
    using TKWBaseDisplayDetector::TKWBaseDisplayDetector;
    void UpDate(const IKWMotionInfoPtr& AMotionInfo, int32_t ASourceSurface) override {
        ++Updates;
        TKWBaseDisplayDetector::UpDate(AMotionInfo, ASourceSurface);
    }
    int32_t Updates = 0;
};

class TOwnSettings : public TKWBaseDisplayDetectorSettings {
public:
    IKWDataPtr SaveToKWData() override {
        IKWDataPtr d = CreateKWData();
        d->WriteBoolean("ShowMask", true);
        return d;
    }
};

TEST(KWDisplayDetector, BaseDetectorDrawsItsMotionInfoAndFollowsUpdates) {
    TKWAnalyticsCanvasRecorder canvas;
    const TGUID id = TGUID::NewGuid();
    const IKWMotionInfoPtr info = LineInfo("AlarmDetectorCrowd");
    for (const char* name : {"AlarmDetectorCrowd", "AlarmDetectorNobody", ""}) {
        SCOPED_TRACE(name);
        canvas.Calls.clear();
        auto detector = CreateDisplayDetectorByClassName(id, name, info, 12, &canvas);
        ASSERT_TRUE(detector);
        EXPECT_EQ(typeid(*detector), typeid(TKWBaseDisplayDetector));
        EXPECT_EQ(detector->ID(), id);
        EXPECT_EQ(detector->ObjectClass(), "AlarmDetectorCrowd");
        EXPECT_EQ(info->GetSourceSurface(), 12);
        detector->SetAlpha(3);
        detector->Draw(CreateRenderData({10, 20, 30, 40}, TKWRotationType::rt0, false), nullptr);
        ASSERT_EQ(canvas.Calls.size(), 1u);
        EXPECT_EQ(canvas.Calls[0].Points[1], (D3DXVECTOR2{30, 40}));
        EXPECT_EQ(canvas.Calls[0].Width, 3);

        bool repaint = true;
        detector->OnMouseMove({}, 0, repaint);
        EXPECT_FALSE(repaint);
        EXPECT_FALSE(detector->OnMouseClick({}, 0, repaint));
        std::vector<IPtr<IInterface>> items;
        detector->OnCollectOSDItems(nullptr, items, nullptr);
        EXPECT_TRUE(items.empty());
        EXPECT_FALSE(detector->UsePopUpSubMenu());
    }

    auto detector = CreateDisplayDetector(id, info, -1, &canvas);
    detector->UpDate(nullptr, -1);
    EXPECT_EQ(detector->ObjectClass(), "");
    canvas.Calls.clear();
    detector->Draw(CreateRenderData({0, 0, 1, 1}, TKWRotationType::rt0, false), nullptr);
    EXPECT_TRUE(canvas.Calls.empty());
    EXPECT_TRUE(CreateDisplayDetector(id, nullptr, -1, nullptr));
}

TEST(KWDisplayDetector, FamiliesPlugIntoTheirTableEntriesOnly) {
    const TKWDisplayDetectorConstructor counting = [](const TGUID& AID, const IKWMotionInfoPtr& AInfo, int32_t ASurface,
                                                      TKWAnalyticsCanvas* ADirectX) -> std::unique_ptr<TKWBaseDisplayDetector> {
        return TKWBaseDisplayDetector::New<TCountingDetector>(AID, AInfo, ASurface, ADirectX);
    };
    const TKWDisplaySettingsConstructor own = []() -> std::unique_ptr<TKWBaseDisplayDetectorSettings> {
        return std::make_unique<TOwnSettings>();
    };
    // The block-motion display has a detector of its own but the base settings.
    ASSERT_TRUE(RegisterDisplayDetectorClass("AlarmDetectorMotion", counting, own));
    auto detector = CreateDisplayDetectorByClassName({}, "AlarmDetectorMotion", LineInfo("AlarmDetectorMotion"), -1, nullptr);
    ASSERT_TRUE(dynamic_cast<TCountingDetector*>(detector.get()));
    EXPECT_EQ(dynamic_cast<TCountingDetector*>(detector.get())->Updates, 1);  // the family's own UpDate ran once
    EXPECT_EQ(typeid(*CreateDisplayDetectorSettingsClass("AlarmDetectorMotion")), typeid(TKWBaseDisplayDetectorSettings));

    // Names that differ in case, and names outside the table, are not entries.
    EXPECT_EQ(typeid(*CreateDisplayDetectorByClassName({}, "alarmdetectormotion", nullptr, -1, nullptr)),
              typeid(TKWBaseDisplayDetector));
    EXPECT_FALSE(RegisterDisplayDetectorClass("AlarmDetectorNobody", counting, own));
    // A family the table gives no display of its own stays on the base classes.
    ASSERT_TRUE(RegisterDisplayDetectorClass("AlarmDetectorCrowd", counting, own));
    EXPECT_EQ(typeid(*CreateDisplayDetectorByClassName({}, "AlarmDetectorCrowd", nullptr, -1, nullptr)),
              typeid(TKWBaseDisplayDetector));
    EXPECT_EQ(typeid(*CreateDisplayDetectorSettingsClass("AlarmDetectorCrowd")), typeid(TKWBaseDisplayDetectorSettings));

    // The plate readers share one entry.
    ASSERT_TRUE(RegisterDisplayDetectorClass("AlarmDetectorANPR", counting, nullptr));
    for (const char* plateReader : {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"})
        EXPECT_TRUE(dynamic_cast<TCountingDetector*>(CreateDisplayDetectorByClassName({}, plateReader, nullptr, -1, nullptr).get()))
            << plateReader;
    // the second-generation reader is an entry of its own
    EXPECT_FALSE(dynamic_cast<TCountingDetector*>(CreateDisplayDetectorByClassName({}, "AlarmDetectorANPRv20", nullptr, -1, nullptr).get()));

    ASSERT_TRUE(RegisterDisplayDetectorClass("Trackerv20", nullptr, own));
    EXPECT_EQ(CreateDisplayDetectorSettingsClass("Trackerv20")->SaveToKWData()->ReadBoolean("ShowMask"), true);
    EXPECT_EQ(CreateDisplayDetectorSettingsClass("Nobody")->SaveToKWData()->GetCount(), 0);
}

TEST(KWDisplayDetector, NameTableHoldsEveryFamilyOnce) {
    std::set<std::string> names;
    int32_t withMotionInfo = 0;
    for (const TKWDisplayClassEntry& e : DisplayClassTable()) {
        EXPECT_TRUE(names.insert(e.Name).second) << e.Name;
        withMotionInfo += e.HasMotionInfo;
        // Versioned names are the second generation's.
        const std::string name = e.Name;
        EXPECT_EQ(name != UnversionedDetectorClassName(name), e.Family != TKWDetectorFamily::dfFirstGeneration) << name;
    }
    EXPECT_EQ(withMotionInfo, 49);
    for (const char* plateReader : {"AlarmDetectorLPR", "AlarmDetectorLicensePlateRecognition", "AlarmDetectorANPR"})
        EXPECT_TRUE(names.count(plateReader)) << plateReader;
    EXPECT_TRUE(names.count("AlaramDetectorFaceTracker"));  // as the senders spell it
}

}  // namespace
}  // namespace kw::visual
