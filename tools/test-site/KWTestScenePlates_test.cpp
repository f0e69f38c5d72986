#include "tools/test-site/KWTestScenePlates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/lib/lpr/lpmodelfile.h"
#include "tools/test-site/KWTestMediaLoop.h"
#include "tools/test-site/KWTestSiteAnalytics.h"

namespace kw::testing {
namespace {

// The shipped model, found as the plate reader finds it: a test names the source tree's copy.
void UseShippedModel() { setenv(kwlib::kLPRModelVariable, KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat", 0); }

TKWTestCamera PlateCamera(std::vector<std::string> APlates) {
    TKWTestCamera camera;
    camera.ID = TGUID::NewGuid();
    camera.Name = "Barrier";
    camera.Video = {1280, 720, 5, 5, 12, "H264", "Still"};
    camera.Video.Plates = std::move(APlates);
    return camera;
}

TEST(TKWTestPlateScene, DrivesEachPlateTowardsTheCameraInItsShare) {
    const TKWTestPlateScene scene(PlateCamera({"KP 4739", "MX 2584", "HT 3952"}).Video);
    ASSERT_EQ(scene.Frames(), 60);
    int32_t first = 0, last = 0;
    scene.Drive(1, first, last);
    EXPECT_EQ(first, 23);  // the road empty for the first half second of its share
    EXPECT_EQ(last, 39);
    EXPECT_EQ(scene.At(first - 1).Index, -1);
    EXPECT_EQ(scene.At(20).Index, -1);
    const TKWTestScenePlate far = scene.At(first), near = scene.At(last);
    EXPECT_EQ(far.Text, "MX 2584");
    EXPECT_EQ(far.Index, 1);
    // Nearer: larger, lower, and the car around its plate.
    EXPECT_GT(near.CapHeight, far.CapHeight * 3 / 2);
    EXPECT_GT(near.Plate.Width, far.Plate.Width);
    EXPECT_GT(near.Plate.Y, far.Plate.Y + 100);
    for (const auto& p : {far, near}) {
        EXPECT_TRUE(p.Car.Contains(p.Plate.X, p.Plate.Y) && p.Car.Contains(p.Plate.X + p.Plate.Width - 1, p.Plate.Y + p.Plate.Height - 1));
        const TKWTestBox road = scene.Road();
        EXPECT_TRUE(road.Contains(p.Plate.X, p.Plate.Y) && road.Contains(p.Plate.X + p.Plate.Width - 1, p.Plate.Y + p.Plate.Height - 1));
    }
    EXPECT_EQ(scene.At(last + 60).Plate, near.Plate);  // a loop
}

TEST(TKWTestPlateScene, PaintsDarkCharactersOnAWhitePlate) {
    const TKWTestVideoSource source = PlateCamera({"KP 4739"}).Video;
    const TKWTestPlateScene scene(source);
    std::vector<uint8_t> y(size_t(source.Width) * source.Height, 128), u(y.size() / 4, 128), v(y.size() / 4, 128);
    scene.Paint(10, y.data(), u.data(), v.data());
    const TKWTestScenePlate p = scene.At(10);
    auto at = [&](int32_t AX, int32_t AY) { return y[size_t(AY) * size_t(source.Width) + size_t(AX)]; };
    // Ink along the text's middle row, white at the plate's margin, the car's dark body above it.
    const int32_t middle = p.Plate.Y + p.Plate.Height / 2;
    int32_t ink = 0;
    for (int32_t x = p.Plate.X; x < p.Plate.X + p.Plate.Width; ++x) ink += at(x, middle) < 100;
    EXPECT_GT(ink, p.CapHeight);
    EXPECT_EQ(at(p.Plate.X + p.CapHeight / 4, p.Plate.Y + p.CapHeight / 4), 226);
    EXPECT_EQ(at(p.Car.X + 2, p.Car.Y + 2), 52);
    EXPECT_EQ(at(2, source.Height - 2), 128);  // the road beside the car is left as it was
}

// The plates a frame's motion info shows: text, direction and the outline's centre in pixels.
struct TShownPlate {
    std::string Text, Direction;
    int32_t X = 0, Y = 0;
};
std::vector<TShownPlate> ShownPlates(const IKWDataPtr& AInfos, int32_t AWidth) {
    std::vector<TShownPlate> out;
    const IKWDataPtr item = AInfos && AInfos->GetCount() > 0 ? AInfos->ReadKWData(0) : nullptr;
    const IKWDataPtr data = item ? item->ReadKWData("Data") : nullptr;
    const IKWDataPtr plates = data ? data->ReadKWData("PlateData") : nullptr;
    for (int32_t k = 0; plates && k < plates->GetCount(); ++k) {
        const IKWDataPtr plate = plates->ReadKWData(k);
        TShownPlate shown{plate->ReadString("Text"), plate->ReadString("Direction")};
        const IKWDataPtr frame = plate->ReadKWData("PlateFrame");
        const std::vector<int16_t> corners = frame && frame->GetCount() > 0 ? frame->ReadInt16Array(0) : std::vector<int16_t>{};
        for (size_t c = 0; c + 1 < corners.size(); c += 2) shown.X += corners[c], shown.Y += corners[c + 1];
        const auto n = int32_t(std::max<size_t>(1, corners.size() / 2));
        shown.X = shown.X / n * AWidth / 16384, shown.Y = shown.Y / n * AWidth / 16384;
        out.push_back(shown);
    }
    return out;
}

// The plate reader of the camera's analytics reads what the scene drew: every plate once, with
// its characters, approaching, while it is in view; and every frame's motion info shows the plate
// then in view, with its outline on the plate.
TEST(TKWTestPlateScene, TheCamerasPlateReaderReadsEveryPlate) {
    UseShippedModel();
    const TKWTestCamera camera = PlateCamera({"KP 4739", "MX 2584", "HT 3952"});
    const auto loop = TKWTestMediaLoop::Generate(camera.Video, TestAnalyticsDetectors(camera));
    ASSERT_TRUE(loop->Analytics());
    const TKWTestPlateScene scene(camera.Video);
    const std::vector<std::string> drawn{"KP4739", "MX2584", "HT3952"};
    const auto& events = loop->Analytics()->Events();
    ASSERT_EQ(events.size(), drawn.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const TKWTestAnalyticsEvent& e = events[i];
        ASSERT_TRUE(e.EventInfo);
        EXPECT_EQ(e.EventCode, 112);
        EXPECT_EQ(e.State, "desSimpleEvent");
        EXPECT_EQ(e.MessageText, "Barrier plates: plate read");
        EXPECT_EQ(e.EventInfo->ReadString("Text"), drawn[i]);
        EXPECT_EQ(e.EventInfo->ReadString("Direction"), "lmdApproach");
        EXPECT_EQ(scene.At(e.Frame).Index, int32_t(i)) << "read at frame " << e.Frame;
    }
    int32_t shownFrames = 0;
    for (int32_t f = 0; f < loop->FrameCount(); ++f) {
        const TKWTestScenePlate p = scene.At(f);
        const std::vector<TShownPlate> shown = ShownPlates(loop->Analytics()->MotionInfos(f), camera.Video.Width);
        if (p.Index < 0) {
            EXPECT_TRUE(shown.empty()) << "frame " << f;
            continue;
        }
        if (shown.empty()) continue;  // not yet read
        ++shownFrames;
        ASSERT_EQ(shown.size(), 1u) << "frame " << f;
        // The reader's status carries the detectors' version, which a client reads the plates by.
        EXPECT_EQ(loop->Analytics()->MotionInfos(f)->ReadKWData(0)->ReadKWData("Data")->ReadInteger("Version", 0), 0x20000);
        EXPECT_EQ(shown[0].Text, drawn[size_t(p.Index)]) << "frame " << f;
        EXPECT_TRUE(p.Plate.Contains(shown[0].X, shown[0].Y)) << "frame " << f << ": outline centred on " << shown[0].X << ", " << shown[0].Y;
    }
    // Read in most frames a plate is in view.
    int32_t inView = 0;
    for (int32_t f = 0; f < loop->FrameCount(); ++f) inView += scene.At(f).Index >= 0;
    EXPECT_GE(shownFrames, inView * 3 / 4);
}

}  // namespace
}  // namespace kw::testing
