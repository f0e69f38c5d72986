// The traffic-light base over a cache of synthetic frames: the grids laid by the configuration,
// the samples per analysis from the frame rate, and the analysis schedule (every tenth frame at
// 40 ms once ten intervals are known, restarting after a gap), with a model that records calls.
#include "main/lib/vca/a_traffic_light.h"

#include <gtest/gtest.h>

#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

class CRecordingModel : public ATrafficLight {
public:
    explicit CRecordingModel(CImageDataCache* cache) : ATrafficLight(cache, 400, 400, false, 3000) {}
    void Reset() override { ++resets; }
    bool Learn() override {
        analyses.push_back(LastAnalysisTime());
        return false;
    }
    bool Track() override { return true; }
    const CLightGrid& Main() const { return m_mainGrid; }
    int resets = 0;
    std::vector<int64_t> analyses;
};

TEST(ATrafficLight, AnalysesOnScheduleOnceTheFrameRateIsKnown) {
    test::EnsureVcaComponents();
    test::CLumaFrames frames(64, 48);
    CRecordingModel model(&frames.cache);
    frames.Show(1000);
    ASSERT_TRUE(model.Configure(0, 10, 10, 20, 30, {{40, 5, 50, 15, 64}, {41, 5, 50, 15, 64}}));
    EXPECT_EQ(model.resets, 1);
    EXPECT_EQ(model.Main().width, 12);
    // Frames every 40 ms from 1040: no analysis before ten intervals, then every 400 ms.
    int64_t t = 1040;
    for (int i = 0; i < 40; ++i, t += 40) {
        frames.Show(t);
        model.ProcessFrame();
    }
    EXPECT_EQ(model.SamplesPerAnalysisNow(), 7u);
    EXPECT_EQ(model.analyses, (std::vector<int64_t>{1800, 2200, 2600}));
    // A gap of a second: the late frame is analysed, and the next one too, then every 400 ms.
    t += 1000;
    for (int i = 0; i < 12; ++i, t += 40) {
        frames.Show(t);
        model.ProcessFrame();
    }
    EXPECT_EQ(std::vector<int64_t>(model.analyses.begin() + 3, model.analyses.end()), (std::vector<int64_t>{3640, 3680, 4040}));
    // A rectangle past the picture is clipped to it: its cells are read inside the frame.
    ASSERT_TRUE(model.Configure(0, 70, 70, 80, 80));
    EXPECT_LE(model.Main().x0 + model.Main().width, 63);
    EXPECT_LE(model.Main().y0 + model.Main().height, 47);
    frames.Show(t);
    model.ProcessFrame();
}

TEST(ATrafficLight, GrowingALampTakesFreeCellsSwitchingWithIt) {
    test::EnsureVcaComponents();
    test::CLumaFrames frames(64, 48);
    CRecordingModel model(&frames.cache);
    CLightGrid grid;
    ASSERT_TRUE(grid.Build(0, 0, 10, 10, 64, 48, 64, 48, 0));
    const auto prime = [&grid](int32_t col, int32_t row, std::vector<int64_t> times, uint8_t contrast, bool lit) {
        CLightCell& c = grid.Cell(col, row);
        c.switchTimes = std::multiset<int64_t>(times.begin(), times.end());
        c.contrast = contrast;
        c.lit = lit;
    };
    prime(2, 2, {1000, 2000, 3000}, 90, true);  // the lamp's own cell
    prime(3, 2, {1000, 2000, 3800}, 90, true);  // newest times 0, 0 and 800 ms off
    prime(4, 2, {1000, 2000, 3801}, 90, true);  // 801 ms off
    prime(5, 2, {1000, 2000, 3000}, 10, true);  // too little contrast
    prime(6, 2, {1000, 2000, 3000}, 90, false);  // dark while the lamp is lit
    prime(7, 2, {2000, 3000}, 90, true);  // too short a history
    model.medianLevel = 40;
    auto lamp = std::make_shared<CLightPoints>(&grid.Cell(2, 2), 0);
    ATrafficLight::LampMap lamps{{1, lamp}};
    model.GrowLightPoint(lamp, lamps.begin(), lamps.end(), 3, grid, false);
    std::vector<int32_t> columns;
    for (const CLightCell* c : lamp->GetCells()) columns.push_back(c->x);
    EXPECT_EQ(columns, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(grid.Cell(3, 2).owner, lamp.get());
    // Near only with no other lamp: nothing.
    prime(4, 2, {1000, 2000, 3000}, 90, true);
    model.GrowLightPoint(lamp, lamps.begin(), lamps.end(), 3, grid, true);
    EXPECT_EQ(lamp->GetCells().size(), 2u);
}

}  // namespace
}  // namespace kwlib
