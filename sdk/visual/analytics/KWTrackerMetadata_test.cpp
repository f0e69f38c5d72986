// End to end: the support library's tracker runs on an encoded clip with a moving object and
// writes its metadata record ("Tracker", version 2.0) for every frame; the record travels in the
// frame's motion-info record, the registry makes its motion info, and the figures drawn over the
// frame frame the object where the clip put it in that frame, both as calls and as pixels drawn
// on an offscreen device over the frame's picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <vector>

#include "clientcommon/media/KWVideoFrame.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/tracker/encoded_clip/encoded_clip.h"
#include "main/lib/tracker/tracker_test_support.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/analytics/KWAnalyticsCanvasRecorder.h"
#include "sdk/visual/analytics/KWDeviceCanvas.h"
#include "sdk/visual/analytics/KWFigure.h"
#include "sdk/visual/analytics/KWMaskLoaders.h"
#include "sdk/visual/analytics/KWMotionInfoRegistry.h"
#include "sdk/visual/analytics/KWQuillonTracker.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw::visual {
namespace {

IKWDataPtr ToKWData(const kwlib::CData& ARecord) {
    std::vector<uint8_t> bytes(static_cast<size_t>(kwlib::CDataSerialSize(ARecord)));
    kwlib::CDataSerialWrite(ARecord, reinterpret_cast<char*>(bytes.data()));
    return CreateKWDataFromBytes(bytes);
}

// The boxes of the corner brackets drawn: eight lines a figure, the first from the top left corner,
// the fifth from the bottom right.
std::vector<kwlib::test::CClipBox> DrawnBoxes(const TKWAnalyticsCanvasRecorder& ACanvas) {
    const auto lines = ACanvas.Of(TKWAnalyticsCanvasRecorder::TKind::Line);
    std::vector<kwlib::test::CClipBox> boxes;
    for (size_t i = 0; i + 8 <= lines.size(); i += 8)
        boxes.push_back({lines[i].Points[0].x, lines[i].Points[0].y, lines[i + 4].Points[0].x, lines[i + 4].Points[0].y});
    return boxes;
}

// The frame's picture in the blue channel alone, so that every pixel with red in it is drawn by
// the figures.
class KWTrackerMetadata : public kw::testing::TDirectXTest {
protected:
    void SetUp() override {
        Monitors = {{"\\\\.\\DISPLAY1", 640, 480, true}};
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        ASSERT_EQ(Dx->D3DDevice()->CreateOffscreenPlainSurface(640, 480, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                               Picture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
    }
    kw::testing::TPicture DrawOverFrame(const std::vector<uint8_t>& ALuma, const std::function<void(TKWAnalyticsCanvas&)>& ADraw) {
        D3DLOCKED_RECT lr;
        if (Picture->LockRect(&lr, nullptr, 0) != D3D_OK) return {};
        for (size_t y = 0; y < 480; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * size_t(lr.Pitch));
            for (size_t x = 0; x < 640; ++x) row[x] = 0xFF000000u | ALuma[y * 640 + x];
        }
        Picture->UnlockRect();
        IDirect3DDevice9* dev = Dx->D3DDevice();
        dev->StretchRect(Picture.Get(), nullptr, Dx->BackBuffer(), nullptr, D3DTEXF_NONE);
        dev->BeginScene();
        TKWDeviceCanvas canvas(*Dx);
        ADraw(canvas);
        dev->EndScene();
        return kw::testing::ReadBack(dev, Dx->BackBuffer());
    }
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
    ComPtr<IDirect3DSurface9> Picture;
};

TEST_F(KWTrackerMetadata, FiguresDrawnOverTheFrameCoverItsMovingObject) {
    InitMotionInfoClassLists();
    kwlib::test::EnsureTrackerComponents();
    kwlib::test::CClipSettings settings;
    settings.objects = {{20, 300, 4, 0, 96, 96, 11}};
    const kwlib::test::CEncodedClip clip = kwlib::test::EncodeClip(settings);
    ASSERT_FALSE(clip.frames.empty());

    // The frame is drawn where the view shows it at its own size.
    const TKWMotionInfoRenderingData render = CreateRenderData({0, 0, 640, 480}, TKWRotationType::rt0, false);
    const TGUID trackerID = TGUID::Parse(kwlib::kTrackerDetectorId);
    IKWDataPtr seed;  // a record with figures, for the fuzz program's seeds
    // The tracker display across the clip: its path behind the object, checked once it is long.
    std::unique_ptr<TKWQuillonTrackerDisplayDetector> display;
    bool pathChecked = false;
    int32_t framesWithBoxes = 0, covered = 0, foundFrom = -1, wholeAfterFound = 0;
    kwlib::test::TrackClip(clip, nullptr, false, [&](std::size_t i, const kwlib::CTracker& tracker) {
        const kwlib::test::CDecodedFrame& f = clip.frames[i];
        TKWVideoFrameMotionInfos infos;
        const IKWDataPtr record = ToKWData(tracker.GetMetadata());
        infos.AddMotionInfoData(trackerID, "Tracker", record);
        const IKWMotionInfoPtr info = kw::IKWMotionInfoPtr(infos.GetMotionInfo(trackerID)).Query<IKWMotionInfo>();
        ASSERT_TRUE(info) << i;
        ASSERT_EQ(info->GetClassName(), "Trackerv20");
        ASSERT_TRUE(info.Query<IKWQuillonTrackerInfo>());
        if (!display) {
            display = TKWBaseDisplayDetector::New<TKWQuillonTrackerDisplayDetector>(trackerID, info, -1, nullptr);
            display->OverridePathColor = 0xFFFF00FF;  // opaque, unlike anything else drawn
        } else {
            display->UpDate(info, -1);
        }
        TKWAnalyticsCanvasRecorder canvas;
        info->Draw(canvas, render);

        // What the tracker itself holds for this step: its confirmed figures' last boxes, in
        // pixels from the first block's near corner to the last block's far corner, as its record
        // carries them.
        std::vector<kwlib::test::CClipBox> expected;
        const auto state = tracker.GetState();
        for (const auto& [id, figure] : state->listed) {
            if (!figure->tracked || figure->history->stamp != state->times.time0) continue;
            const kwlib::CFigureHistoryItem item = figure->history->GetLastItem();
            expected.push_back({item.x0 * 16.0, item.y0 * 16.0, (item.x1 + 1) * 16.0, (item.y1 + 1) * 16.0});
        }
        const auto boxes = DrawnBoxes(canvas);
        const kw::testing::TPicture drawn = DrawOverFrame(f.luma, [&](TKWAnalyticsCanvas& c) { info->Draw(c, render); });
        ASSERT_EQ(drawn.Width, 640u);
        // On pixels: each box's corners in the figure's colour, its middle still the frame, and
        // nothing drawn outside the boxes but their 1-pixel bracket edges.
        auto figurePixel = [&](double x, double y) {
            return x >= 0 && y >= 0 && x < 640 && y < 480 && (drawn.At(uint32_t(x), uint32_t(y)) & 0x00FF0000u) != 0;
        };
        for (const kwlib::test::CClipBox& b : boxes) {
            EXPECT_TRUE(figurePixel(b.x0, b.y0) || b.x0 >= 640 || b.y0 >= 480) << "frame " << i;
            EXPECT_TRUE(figurePixel(b.x1 - 1, b.y1 - 1) || b.x1 > 640 || b.y1 > 480) << "frame " << i;
            const double cx = std::floor((b.x0 + b.x1) / 2), cy = std::floor((b.y0 + b.y1) / 2);
            if (cx < 640 && cy < 480) {
                EXPECT_EQ(drawn.At(uint32_t(cx), uint32_t(cy)), 0xFF000000u | f.luma[size_t(cy) * 640 + size_t(cx)]) << "frame " << i;
            }
        }
        int32_t outside = 0;
        for (uint32_t y = 0; y < 480; ++y)
            for (uint32_t x = 0; x < 640; ++x) {
                if (!figurePixel(x, y)) continue;
                bool near = false;
                for (const kwlib::test::CClipBox& b : boxes)
                    near |= x + 1 >= b.x0 && x <= b.x1 && y + 1 >= b.y0 && y <= b.y1;
                outside += !near;
            }
        EXPECT_EQ(outside, 0) << "frame " << i;
        ASSERT_EQ(boxes.size(), expected.size()) << "frame " << i;
        for (const kwlib::test::CClipBox& e : expected) {
            bool drawn = false;
            for (const kwlib::test::CClipBox& b : boxes)
                drawn |= b.x0 == e.x0 && b.y0 == e.y0 && b.x1 == e.x1 && b.y1 == e.y1;
            EXPECT_TRUE(drawn) << "frame " << i;
        }

        const kwlib::test::CClipBox& truth = f.truth[0];
        const bool whole = truth.x0 >= 0 && truth.x1 <= clip.width;
        const auto* longest = display->Paths().empty() ? nullptr : display->Paths().front().get();
        if (!pathChecked && whole && longest && longest->PointCount() >= 8 && !boxes.empty()) {
            pathChecked = true;
            const kw::testing::TPicture p = DrawOverFrame(f.luma, [&](TKWAnalyticsCanvas& c) { display->Draw(c, render, nullptr); });
            // the ribbon runs behind the object along the row of its centre
            const double cy = (truth.y0 + truth.y1) / 2, cx = (truth.x0 + truth.x1) / 2;
            int32_t inside = 0, astray = 0, left = 640, right = 0;
            for (uint32_t y = 0; y < 480; ++y)
                for (uint32_t x = 0; x < 640; ++x) {
                    if (p.At(x, y) != 0xFFFF00FFu) continue;
                    (std::abs(double(y) - cy) <= 24 && double(x) <= cx + 24 ? inside : astray)++;
                    left = std::min(left, int32_t(x)), right = std::max(right, int32_t(x));
                }
            EXPECT_GT(inside, 100) << "frame " << i;
            EXPECT_EQ(astray, 0) << "frame " << i;
            EXPECT_GT(right - left, 60) << "frame " << i;
            // it ends within reach of the object (its points average the last centres)
            EXPECT_LE(right, truth.x1) << "frame " << i;
            EXPECT_GE(right, truth.x0 - 48) << "frame " << i;
        }
        if (foundFrom >= 0 && whole) ++wholeAfterFound;
        if (boxes.empty()) return;
        ++framesWithBoxes;
        seed = record;
        if (foundFrom < 0) foundFrom = int32_t(i), wholeAfterFound = whole;
        for (const kwlib::test::CClipBox& b : boxes) {
            // The box covers most of the object where the clip put it in this very frame.
            const kwlib::test::CClipBox common{std::max(b.x0, truth.x0), std::max(b.y0, truth.y0), std::min(b.x1, truth.x1),
                                               std::min(b.y1, truth.y1)};
            if (whole && common.Area() >= 0.5 * truth.Area()) {
                ++covered;
                break;
            }
        }
    });
    ASSERT_GE(foundFrom, 0) << "the tracker reported no figure";
    if (const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT")) {
        const std::vector<uint8_t> bytes = seed->SaveToBytes();
        std::ofstream(std::string(root) + "/sdk/visual/analytics/fuzz-corpus/KWMotionInfoRegistry/tracker_record", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_GE(framesWithBoxes, 20);
    EXPECT_TRUE(pathChecked);
    // Once found, the object is framed on (nearly) every frame it is wholly in.
    EXPECT_GE(covered, wholeAfterFound * 9 / 10) << "found from frame " << foundFrom;
}

}  // namespace
}  // namespace kw::visual
