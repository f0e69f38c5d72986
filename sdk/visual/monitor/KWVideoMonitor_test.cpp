#include "sdk/visual/monitor/KWVideoMonitor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "clientcommon/live/KWQuietVideoMonitoring.h"
#include "sdk/visual/monitor/BralvinoVideoMonitor.h"
#include "sdk/visual/monitor/KWVideoMonitorFastMenu.h"
#include "sdk/visual/monitor/KWVideoMonitorTestSupport.h"
#include "sdk/visual/overlay/KWPaintPaper.h"
#include "sdk/visual/render/KWDirectX.h"

namespace kw::visual {
namespace {

// The kit-side path decodes at the scale-down its size, zoom and options call for; a replay, the
// digital zoom and the magnifier over the monitor need the full picture.
TEST(VideoMonitorScaleDown, FollowsTheMonitorsSizeTheWideFrameRuleAndTheFullSizeCases) {
    TKWVideoMonitor m;
    m.SetBounds(320, 240);
    struct TCase {
        int32_t Width, Height, Expected;
    } cases[] = {
        {4096, 2160, 4},  // 4096 / 2 = 2048 is above 1920
        {3840, 2160, 2},  // 3840 / 2 = 1920 is not
        {1920, 1080, 2},  // at most 2 without the performance option
        {640, 480, 2},
        {320, 240, 1},
    };
    for (const TCase& c : cases) EXPECT_EQ(m.ScaleDownFor(c.Width, c.Height), c.Expected) << c.Width;
    m.SetOptimizeForPerformance(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), GetScaleDownFromImageSizes(TSize{3840, 2160}, TSize{320, 240}, false));
    m.SetOptimizeForPerformance(false);

    m.SetZoomRect(TKWDXRect(0.25f, 0.25f, 0.75f, 0.75f));
    m.CheckZoomRectPosition();
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    m.SetZoomRect(TKWDXRect(0, 0, 1, 1));
    m.CheckZoomRectPosition();
    m.SetEnableZoom(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 2);  // the magnifier counts only with the mouse over the monitor
    m.MouseEnter();
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    m.MouseLeave();
    m.SetEnableZoom(false);
    m.SetEnablePlayback(true);
    EXPECT_EQ(m.ScaleDownFor(3840, 2160), 1);
    // the recording controls take their strip off the client area
    EXPECT_EQ(m.GetVideoSize(), "320x200");
    m.SetEnablePlayback(false);
    EXPECT_EQ(m.GetVideoSize(), "320x240");
}

TEST(VideoMonitorPopUp, ARightClickShowsTheMenuOnlyWhenAllowedAndItsItemSwitchesTheFrameRate) {
    TKWVideoMonitor m;
    m.SetBounds(320, 240);
    std::vector<std::pair<TPoint, bool>> shown;
    m.SetOnPopUp([&](TPoint AAt, bool AChecked) { shown.emplace_back(AAt, AChecked); });
    m.SetPopUpMenuEnabled(false);
    m.MouseDown(TKWMouseButton::mbRight, {}, 10, 20);
    EXPECT_TRUE(shown.empty());
    m.SetPopUpMenuEnabled(true);
    m.MouseDown(TKWMouseButton::mbRight, TKWShift{true, false, false}, 10, 20);  // Shift: not the menu
    EXPECT_TRUE(shown.empty());
    m.MouseDown(TKWMouseButton::mbRight, {}, 10, 20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, (TPoint{10, 20}));
    EXPECT_FALSE(shown[0].second);
    m.OnShowFPSPopUpClick();
    EXPECT_TRUE(m.ShowFPS());
    m.MouseDown(TKWMouseButton::mbRight, {}, 5, 5);
    EXPECT_TRUE(shown.back().second);
}

// The strip on a monitor's window: the mouse leaving starts its timer, the buttons slide out of
// sight on the window's own timer messages and the timer stops when none moves.
TEST(VideoMonitorFastMenuOnTheWindow, LeavingHidesTheStripOnTheTimerWhichThenStops) {
    InitializeVideoMonitorServices();
    testing::UseDirect3DMonitoring();
    KWDirectXManager()->CreateDirectX(0, 0, false);
    {
        TKWVideoMonitor m;
        m.SetEnableFastMenu(true);
        m.CreateWnd(0, 0, 320, 240);
        ASSERT_TRUE(m.FastMenu());
        m.FastMenu()->AddMenuItem(-1, "one", true, nullptr, false);
        m.FastMenu()->ChangeState(TAnimDir::adShow);
        m.FastMenu()->UpDate();
        m.MouseEnter();
        m.MouseMove({}, 300, 220);
        EXPECT_TRUE(m.FastMenu()->Item(0).FSelected);
        m.MouseDown(TKWMouseButton::mbLeft, {}, 300, 220);  // the button takes the click
        EXPECT_TRUE(m.FastMenu()->Item(0).FChecked);
        m.MouseLeave();
        EXPECT_FALSE(m.FastMenu()->Item(0).FSelected);
        EXPECT_TRUE(m.UpDateTimerRunning());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m.UpDateTimerRunning() && std::chrono::steady_clock::now() < until) HandleMessage(20);
        EXPECT_FALSE(m.UpDateTimerRunning());
        EXPECT_GT(m.FastMenu()->Item(0).FCurrentRect.Top(), 240);
        m.DestroyWnd();
    }
    KWDirectXManager()->DeleteDirectX(0);
}

TEST(VideoMonitorDetectorInfo, TheSelectedDetectorIsAskedForOnTheShownStreamAndDroppedAgain) {
    IPtr<TKWQuietVideoMonitoring> monitoring(Create<TKWQuietVideoMonitoring>());
    monitoring->Start();
    const TGUID site = TGUID::FromLiteral("{5EED0000-0000-4000-8000-000000000001}");
    const TGUID camera = TGUID::FromLiteral("{5EED0000-0000-4000-8000-000000000011}");
    const TGUID detector = TGUID::FromLiteral("{5EED0000-0000-4000-8000-0000000000D1}");
    IKWVideoStreamPtr stream = monitoring->SubscribeVideoStream(site, camera, 1.0, 4096, 4096, nullptr, suMonitoring, 255, false, true);
    ASSERT_TRUE(stream);
    SetKWVideoMonitoring(monitoring);
    {
        TKWVideoMonitor m;
        m.SetDetectorID(detector);
        // without a stream of its own there is nobody to ask
        m.SetShowDetectorInfo(true);
        EXPECT_FALSE(m.EnableDetectorInfo());
        m.SetShowDetectorInfo(false);
        m.SetVideoStream(stream);
        m.SetShowDetectorInfo(true);
        EXPECT_TRUE(m.EnableDetectorInfo());
        EXPECT_EQ(monitoring->GetEnabledMotionInfos(stream), std::vector<TGUID>{detector});
        m.SetEnableDetectorInfo(false);
        EXPECT_FALSE(m.EnableDetectorInfo());
        EXPECT_TRUE(monitoring->GetEnabledMotionInfos(stream).empty());
    }
    SetKWVideoMonitoring(nullptr);
    monitoring->UnsubscribeVideoStream(stream);
    monitoring->Stop();
}

// The paint paper on an offscreen monitor: the options decide whether it is drawn and whether the
// mouse draws on it; mouse positions reach it in unzoomed client pixels, and it is drawn through
// the digital zoom.
class VideoMonitorPaintPaper : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeVideoMonitorServices();
        testing::UseDirect3DMonitoring();
        KWDirectXManager()->CreateDirectX(0, 0, false);
        M = std::make_unique<TKWVideoMonitor>();
        M->CreateWnd(0, 0, 320, 240);
    }
    void TearDown() override {
        M.reset();
        KWDirectXManager()->DeleteDirectX(0);
    }
    void Drag(TPoint AFrom, TPoint ATo) {
        M->MouseMove({}, AFrom.X, AFrom.Y);
        M->MouseDown(TKWMouseButton::mbLeft, {}, AFrom.X, AFrom.Y);
        M->MouseMove({}, (AFrom.X + ATo.X) / 2, (AFrom.Y + ATo.Y) / 2);
        M->MouseMove({}, ATo.X, ATo.Y);
        M->MouseUp(TKWMouseButton::mbLeft, {}, ATo.X, ATo.Y);
    }
    bool Border(const TKWMonitorPicture& APicture, int32_t X, int32_t Y) {
        return (APicture.At(X, Y) & 0xFFFFFF) == (DefaultPaperBorderColor & 0xFFFFFF);
    }
    TKWMonitorPicture Shown() {
        M->PaintRunning();
        return M->ReadPresentedPicture();
    }
    std::unique_ptr<TKWVideoMonitor> M;
};

TEST_F(VideoMonitorPaintPaper, TheOptionsDecideWhatIsDrawnAndWhatTheMouseMakes) {
    TKWPaintPaperOptions& o = M->PaintPaperOptions();
    EXPECT_FALSE(o.EnablePaintPaper());
    EXPECT_EQ(o.PaintPaperMode(), pmPolygon);
    EXPECT_FALSE(o.DisableObjectCreating());
    EXPECT_TRUE(M->ZoomableView());
    // switched off, the mouse makes nothing
    o.SetPaintPaperMode(pmRectangle);
    Drag({40, 40}, {120, 100});
    EXPECT_EQ(M->PaintPaper().ObjectCount(), 0);

    o.SetEnablePaintPaper(true);
    Drag({40, 40}, {120, 100});
    ASSERT_EQ(M->PaintPaper().ObjectCount(), 1);
    const TKWMonitorPicture drawn = Shown();
    EXPECT_TRUE(Border(drawn, 80, 40));
    EXPECT_TRUE(Border(drawn, 120, 70));
    EXPECT_FALSE(Border(drawn, 80, 20));

    // creation off: drawn, but the mouse adds nothing; a limit of one stops further objects too
    o.SetDisableObjectCreating(true);
    Drag({150, 150}, {250, 200});
    EXPECT_EQ(M->PaintPaper().ObjectCount(), 1);
    EXPECT_TRUE(Border(Shown(), 80, 40));
    o.SetDisableObjectCreating(false);
    o.SetMaxPaintObject(1);
    EXPECT_EQ(o.MaxPaintObject(), 1);
    Drag({150, 150}, {250, 200});
    EXPECT_EQ(M->PaintPaper().ObjectCount(), 1);
    o.SetMaxPaintObject(INT32_MAX);

    // switched off again, nothing of it is drawn
    o.SetEnablePaintPaper(false);
    EXPECT_FALSE(Border(Shown(), 80, 40));
}

TEST_F(VideoMonitorPaintPaper, UnderTheDigitalZoomTheMouseAndThePictureMeetOnThePaper) {
    M->PaintPaperOptions().SetEnablePaintPaper(true);
    M->PaintPaperOptions().SetPaintPaperMode(pmRectangle);
    // twice enlarged around the middle: client (80, 60)-(240, 180) fills the monitor
    M->SetZoomRect(TKWDXRect(0.25f, 0.25f, 0.75f, 0.75f));
    M->CheckZoomRectPosition();
    Drag({40, 40}, {240, 200});
    ASSERT_EQ(M->PaintPaper().ObjectCount(), 1);
    auto* r = dynamic_cast<TKWPaperRectangle*>(M->PaintPaper().GetObject(0));
    ASSERT_TRUE(r);
    EXPECT_EQ((TRect{r->Left(), r->Top(), r->Right(), r->Bottom()}), (TRect{100, 80, 200, 160}));
    // drawn where it was dragged, not where it lies unzoomed
    const TKWMonitorPicture zoomed = Shown();
    EXPECT_TRUE(Border(zoomed, 140, 40));
    EXPECT_TRUE(Border(zoomed, 240, 120));
    EXPECT_FALSE(Border(zoomed, 150, 80));
    M->SetZoomRect(TKWDXRect(0, 0, 1, 1));
    M->CheckZoomRectPosition();
    const TKWMonitorPicture plain = Shown();
    EXPECT_TRUE(Border(plain, 150, 80));
    EXPECT_FALSE(Border(plain, 140, 40));
}

}  // namespace
}  // namespace kw::visual
