/*
 * Exercises the camera's PTZ settings through their public calls: the sensitivity curve, the
 * preset list in its three modes, the triangulator alone and the auto-PTZ calibration built on top
 * of it. FillPresets gives the preset cases a common list that mixes a position, a token and
 * numeric text. LinearPoint builds calibration points from simple formulas, and ExpectLinearAt
 * recomputes those formulas at the queried pixel, so the two must change together. The round-trip
 * cases save to a tree, pass it through bytes and load it into an object that already holds an
 * entry, which shows that loading replaces what was there.
 */
#include "clientcommon/managers/KWPTZCommon.h"

#include <gtest/gtest.h>

using namespace kw;

namespace {

// The response curve against hand-computed values: s = 1 takes the cube root, s = -1 the cube.
TEST(TKWPTZSettings, MovementFollowsTheSensitivityCurvePerAxis) {
    // With s = 1 the exponent is 3 ^ -1, so 0.125 becomes 0.5; with s = -1 it is 3, so 0.5 becomes
    // 0.125. Speeds 0, 1 and -1 stay put at whatever sensitivity, and the row 8 to 2 shows that
    // speeds beyond 1 are not clamped.
    struct {
        double Sensitivity, Speed, Movement;
    } cases[] = {
        {0, 0.3, 0.3}, {0, -0.7, -0.7}, {1, 0.125, 0.5},  {1, -0.125, -0.5}, {-1, 0.5, 0.125},
        {2, 1, 1},     {2, -1, -1},     {5, 0, 0},        {-3, 0, 0},        {1, 8, 2},
    };
    for (const auto& c : cases) {
        TKWPTZSettings settings(ppmPositions);
        settings.SetSensitivity(c.Sensitivity, 0);
        EXPECT_NEAR(settings.GetPanMovement(c.Speed), c.Movement, 1e-12) << c.Sensitivity << " " << c.Speed;
        EXPECT_DOUBLE_EQ(settings.GetTiltMovement(c.Speed), c.Speed);  // the tilt keeps its own 0
        settings.SetSensitivity(0, c.Sensitivity);
        EXPECT_NEAR(settings.GetTiltMovement(c.Speed), c.Movement, 1e-12);
    }
}

// Three presets, the second with an object that is no number.
void FillPresets(TKWPTZSettings& ASettings) {
    // Both overloads fill the same text field whatever the mode: 3 is kept as "3", and the "12"
    // given as text below can later be read as position 12.
    ASettings.AddPreset("Gate", 3);
    ASettings.AddPreset("Yard", std::string("tok-yard"));
    ASettings.AddPreset("Dock", std::string("12"));
    ASettings.AddPreset("Gate", 99);  // the name exists: nothing happens
}

TEST(TKWPTZSettings, TreeCarriesTheListOfItsModeOnly) {
    struct {
        TPTZSettingsPresetMode Mode;
        bool Positions, Tokens;
    } cases[] = {{ppmNone, false, false}, {ppmPositions, true, false}, {ppmTokens, false, true}};
    for (const auto& c : cases) {
        TKWPTZSettings settings(c.Mode);
        FillPresets(settings);
        settings.SetSensitivity(0.5, -1.5);
        settings.SetEnabled(false);
        IKWDataPtr tree = CreateKWData();
        settings.SaveToKWData(tree);
        // The names are written in every mode, even ppmNone, where no object list goes with them.
        EXPECT_EQ(tree->ReadKWData("Presets")->ReadTexts(), (std::vector<std::string>{"Gate", "Yard", "Dock"}));
        EXPECT_EQ(tree->Exists("Positions"), c.Positions);
        EXPECT_EQ(tree->Exists("Tokens"), c.Tokens);
        if (c.Positions) {
            // The preset without a number is written as -1 rather than skipped, which keeps the
            // positions lined up with the names by index.
            EXPECT_EQ(tree->ReadKWData("Positions")->ReadIntegers(), (std::vector<int32_t>{3, -1, 12}));
        }
        if (c.Tokens) {
            EXPECT_EQ(tree->ReadKWData("Tokens")->ReadTexts(), (std::vector<std::string>{"3", "tok-yard", "12"}));
        }

        // Through the binary form into a fresh object of the same mode.
        IKWDataPtr copy = CreateKWData();
        copy->LoadFromBytes(tree->SaveToBytes());
        TKWPTZSettings loaded(c.Mode);
        // This preset must be gone after the load, since loading replaces the list instead of
        // merging into it.
        loaded.AddPreset("Stale", 1);
        loaded.LoadFromKWData(copy);
        EXPECT_EQ(loaded.GetPresetNames(), (std::vector<std::string>{"Gate", "Yard", "Dock"}));
        double pan = 0, tilt = 0;
        loaded.GetSensitivity(pan, tilt);
        // Exact comparison works because 0.5 and -1.5 have exact binary forms and the tree carries
        // doubles unchanged.
        EXPECT_EQ(pan, 0.5);
        EXPECT_EQ(tilt, -1.5);
        EXPECT_FALSE(loaded.GetEnabled());
        EXPECT_EQ(loaded.GetPresetPositionByName("Dock"), c.Mode == ppmPositions ? 12 : -1);
        EXPECT_EQ(loaded.GetPresetTokenByName("Yard"), c.Mode == ppmTokens ? "tok-yard" : "");
    }
}

TEST(TKWPTZSettings, PositionAccessorsAnswerOnlyInPositionMode) {
    TKWPTZSettings positions(ppmPositions);
    FillPresets(positions);
    EXPECT_EQ(positions.GetPresetPositionByIndex(0), 3);
    EXPECT_EQ(positions.GetPresetPositionByIndex(1), -1);  // "tok-yard" is no number
    EXPECT_EQ(positions.GetPresetPositionByIndex(3), -1);
    EXPECT_EQ(positions.GetPresetPositionByName("Nowhere"), -1);
    EXPECT_EQ(positions.GetPresetNameByPosition(12), "Dock");
    EXPECT_EQ(positions.GetPresetNameByPosition(4), "");
    positions.SetPresetNameByPosition(12, "Pier");
    // Setting a position replaces whatever object the preset had, here the text "tok-yard", so the
    // lookup below gives 7 instead of -1.
    positions.SetPresetPositionByName("Yard", 7);
    EXPECT_EQ(positions.GetPresetNames(), (std::vector<std::string>{"Gate", "Yard", "Pier"}));
    EXPECT_EQ(positions.GetPresetPositionByName("Yard"), 7);
    EXPECT_EQ(positions.GetPresetTokenByIndex(0), "");
    EXPECT_EQ(positions.GetPresetNameByToken("3"), "");

    TKWPTZSettings tokens(ppmTokens);
    FillPresets(tokens);
    // The mode decides, not the text: "3" and "12" would parse as numbers, yet they give -1 here.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(tokens.GetPresetPositionByIndex(i), -1);
    EXPECT_EQ(tokens.GetPresetNameByPosition(3), "");
    EXPECT_EQ(tokens.GetPresetNameByToken("tok-yard"), "Yard");
    EXPECT_EQ(tokens.IndexOfToken("12"), 2);
    tokens.SetPresetNameByToken("tok-yard", "Court");
    tokens.SetPresetTokenByName("Gate", "tok-gate");
    // Must leave the token alone; if it wrote "5" into the shared text field, the next check would
    // no longer find "tok-gate".
    tokens.SetPresetPositionByIndex(0, 5);  // no positions in this mode
    EXPECT_EQ(tokens.GetPresetTokenByIndex(0), "tok-gate");
    EXPECT_EQ(tokens.GetPresetByIndex(1), "Court");

    tokens.RenamePreset("Missing", "Other");
    tokens.RemovePreset("Dock");
    EXPECT_EQ(tokens.GetPresetNames(), (std::vector<std::string>{"Gate", "Court"}));
}

TEST(TKWPTZSettings, LoadingKeepsObjectsWithTheirNamesAndDefaultsTheRest) {
    // A renamed preset may repeat a name; a short object list leaves the last preset without one.
    IKWDataPtr tree = CreateKWData();
    // Objects are paired with names by index before duplicates drop out: the first A takes 1, the
    // second A is dropped together with its 2, B still gets 3, and C has no object and reads as
    // -1.
    tree->WriteKWData("Presets")->AddTexts({"A", "A", "B", "C"});
    tree->WriteKWData("Positions")->AddIntegers({1, 2, 3});
    TKWPTZSettings settings(ppmPositions);
    // Values other than the defaults are set first, because the tree holds neither sensitivity nor
    // enabled flag and the load must reset them to 0 and true.
    settings.SetSensitivity(4, 4);
    settings.SetEnabled(false);
    settings.LoadFromKWData(tree);
    EXPECT_EQ(settings.GetPresetNames(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(settings.GetPresetPositionByName("A"), 1);
    EXPECT_EQ(settings.GetPresetPositionByName("B"), 3);
    EXPECT_EQ(settings.GetPresetPositionByName("C"), -1);
    double pan = 1, tilt = 1;
    settings.GetSensitivity(pan, tilt);
    EXPECT_EQ(pan, 0);
    EXPECT_EQ(tilt, 0);
    EXPECT_TRUE(settings.GetEnabled());
}

TEST(PTZPresetModeOfDeviceClass, OnlyTheExactOnvifClassUsesTokens) {
    EXPECT_EQ(PTZPresetModeOfDeviceClass("Onvif"), ppmTokens);
    EXPECT_EQ(PTZPresetModeOfDeviceClass("ONVIF"), ppmPositions);
    EXPECT_EQ(PTZPresetModeOfDeviceClass(""), ppmPositions);
}

// ---------------------------------------------------------------------------------------------
// Auto-PTZ points over the support library's triangulation

// Values linear in the pixel, so that any triangulation reproduces them inside the points' hull.
TKWPTZFixedPoint LinearPoint(int32_t X, int32_t Y) {
    TKWPTZFixedPoint p;
    p.FFixPoint = {X, Y};
    p.FPTZPos = {X * 0.5, Y * 0.25, 1000.0, X + Y + 1.0};  // FZoom 1000 takes no part
    // The divisions are integer ones, so a point used for estimates needs X divisible by 10 and Y
    // by 5 to match ExpectLinearAt. X = 100 gives a right edge of 100 + 10 + 10 = 120, a width of
    // 20.
    p.FFixedPeopleRect = {X, Y, X + 10 + X / 10, Y + 20 + Y / 5};
    // A 1 by 1 rectangle that would spoil the expected sizes if it were used: the estimate takes
    // the person's size from FFixedPeopleRect even with the flag below set.
    p.FPTZPeopleRect = {0, 0, 1, 1};
    p.FUsePTZPeopleRect = true;
    return p;
}

void ExpectLinearAt(TKWAutoPTZPosition APos, int32_t X, int32_t Y) {
    EXPECT_NEAR(APos.FPosition.FPan, X * 0.5, 1e-3) << X << "," << Y;
    EXPECT_NEAR(APos.FPosition.FTilt, Y * 0.25, 1e-3);
    EXPECT_NEAR(APos.FPosition.FCorrigatedZoom, X + Y + 1.0, 1e-3);
    // Floating division here, as queried pixels need not be multiples of ten: X = 199 expects a
    // width of 29.9.
    EXPECT_NEAR(APos.FPeopleWidth, 10 + X / 10.0, 1e-3);
    EXPECT_NEAR(APos.FPeopleHeight, 20 + Y / 5.0, 1e-3);
}

const TGUID cCamera = TGUID::Parse("{5B1F1E5A-0C3D-4E7F-9A10-2B3C4D5E6F70}");
const TGUID cSite = TGUID::Parse("{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}");

TEST(TKWPTZTriangulator, InterpolatesTheFiveValuesFromThreePointsOn) {
    // Points on the very edge of the work area count: the library's rectangle is one larger.
    TKWPTZTriangulator triangulator(TRect{0, 0, 200, 100});
    // Negative marks that the interpolation cannot produce for these points, so a field that was
    // written by mistake stands out.
    const TKWAutoPTZPosition untouched{{-1, -2, -3, -4}, -5, -6};
    TKWAutoPTZPosition pos = untouched;
    triangulator.AddPoint(LinearPoint(0, 0));
    triangulator.AddPoint(LinearPoint(200, 0));
    triangulator.Calculate();
    triangulator.GetPoint({50, 0}, pos);
    EXPECT_EQ(pos.FPosition, untouched.FPosition);  // two points: nothing is estimated
    EXPECT_EQ(pos.FPeopleWidth, -5);

    // Points may be added after a Calculate, but they need another Calculate to count. The four
    // corners can be split along either diagonal, and linear values give the same result both
    // ways.
    triangulator.AddPoint(LinearPoint(200, 100));
    triangulator.AddPoint(LinearPoint(0, 100));
    triangulator.Calculate();
    for (TPoint at : {TPoint{100, 50}, TPoint{10, 90}, TPoint{199, 1}, TPoint{200, 100}}) {
        // Reset for each pixel, otherwise the result of the previous one could hide a call that
        // wrote nothing.
        pos = untouched;
        triangulator.GetPoint(at, pos);
        ExpectLinearAt(pos, at.X, at.Y);
        EXPECT_EQ(pos.FPosition.FZoom, -3);  // never written
    }
}

TEST(TKWAutoPTZSettings, PointsEditsRebuildTheEstimate) {
    TKWAutoPTZSettings settings;
    TKWAutoPTZPosition pos{};
    EXPECT_FALSE(settings.EstimatePoint(cCamera, {1, 1}, pos));
    settings.SaveFixedPoint(cCamera, cSite, 100, 100, 0, LinearPoint(0, 0));
    // One point is stored, so index 5 lands at index 1 and leaves no gap. The size 999 is ignored
    // because the camera already exists.
    settings.SaveFixedPoint(cCamera, cSite, 999, 999, 5, LinearPoint(100, 0));  // past the end: appended
    settings.SaveFixedPoint(cCamera, cSite, 100, 100, 2, LinearPoint(0, 100));
    TSize dims;
    ASSERT_TRUE(settings.GetFixedCameraDims(cCamera, dims));
    EXPECT_EQ(dims, (TSize{100, 100}));  // the first save made the setting
    EXPECT_EQ(settings.GetFixedPointCount(cCamera), 3);
    // The pixel lies inside the triangle of the three points, and the save calls alone have
    // rebuilt the triangulation: pan 10, tilt 7.5, corrected zoom 51, person 12 by 26.
    EXPECT_TRUE(settings.EstimatePoint(cCamera, {20, 30}, pos));
    ExpectLinearAt(pos, 20, 30);

    // Overwriting a point moves the estimate with it: (0, 100) now carries the values of (100, 100).
    TKWPTZFixedPoint moved = LinearPoint(100, 100);
    moved.FFixPoint = {0, 100};
    settings.SaveFixedPoint(cCamera, cSite, 100, 100, 2, moved);
    TKWPTZPosition stored;
    ASSERT_TRUE(settings.GetFixedPoint(cCamera, 2, stored));
    EXPECT_EQ(stored, moved.FPTZPos);
    EXPECT_FALSE(settings.GetFixedPoint(cCamera, 3, stored));
    settings.EstimatePoint(cCamera, {0, 50}, pos);
    EXPECT_NEAR(pos.FPosition.FPan, 25, 1e-3);  // halfway between pan 0 and pan 50

    // Back to two points: the estimate leaves the record alone.
    settings.RemoveFixedPoint(cCamera, 7);  // no such point: ignored
    settings.RemoveFixedPoint(cCamera, 1);
    TKWAutoPTZPosition kept{{9, 9, 9, 9}, 9, 9};
    // True says that the camera is known, not that an estimate was made; with two points left the
    // record keeps its 9s.
    EXPECT_TRUE(settings.EstimatePoint(cCamera, {0, 50}, kept));
    EXPECT_EQ(kept.FPosition.FPan, 9);

    settings.RemoveFixedPoint(cCamera, 0);
    // Removing a point moves the later ones down, so the remaining point is at index 0 again.
    settings.RemoveFixedPoint(cCamera, 0);  // the last point goes and the camera with it
    EXPECT_FALSE(settings.GetFixedCameraDims(cCamera, dims));
}

TEST(TKWAutoPTZSettings, ClearedPointsNoLongerAnswerAnEstimate) {
    TKWAutoPTZSettings settings;
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {0, 100}}) settings.SaveFixedPoint(cCamera, cSite, 100, 100, 9, LinearPoint(x, y));
    // With false the camera stays in the list without points, so estimates still return true but
    // write nothing; the call with true further down drops the camera itself.
    settings.ClearFixPoints(cCamera, false);
    TKWAutoPTZPosition kept{{9, 9, 9, 9}, 9, 9};
    EXPECT_TRUE(settings.EstimatePoint(cCamera, {10, 10}, kept));
    EXPECT_EQ(kept.FPosition.FTilt, 9);
    EXPECT_EQ(settings.GetFixedPointCount(cCamera), 0);
    settings.ClearFixPoints(cCamera, true);
    EXPECT_FALSE(settings.EstimatePoint(cCamera, {10, 10}, kept));
}

TEST(TKWAutoPTZSettings, TreeRoundTripFilesCamerasUnderTheirOwnIDAndOmitsEmptyOnes) {
    const TGUID empty = TGUID::NewGuid();
    TKWAutoPTZSettings settings;
    for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {0, 100}}) settings.SaveFixedPoint(cCamera, cSite, 100, 100, 9, LinearPoint(x, y));
    settings.SetEnabledState(cCamera, false);
    settings.SaveFixedPoint(empty, cSite, 50, 50, 0, LinearPoint(1, 1));
    // The camera is still held in memory with no points, which is the case the saved tree has to
    // leave out.
    settings.ClearFixPoints(empty, false);
    IKWDataPtr tree = CreateKWData();
    settings.SaveToKWData(tree);
    IKWDataPtr cameras = tree->ReadKWData("FixCameras");
    ASSERT_EQ(cameras->GetNames(), std::vector<std::string>{cCamera.ToString()});
    IKWDataPtr point = cameras->ReadKWData(0)->ReadKWData("Points")->ReadKWData(1);
    EXPECT_EQ(point->ReadInteger("FixPointX"), 100);
    EXPECT_EQ(point->ReadKWData("FixedPeopleRect")->ReadInteger("Right"), 120);
    EXPECT_TRUE(point->ReadBoolean("UsePTZPeopleRect"));

    // The item name is not what files a camera, and an empty camera tree is skipped.
    cameras->Rename(0, "whatever");
    cameras->WriteKWData("{00000000-0000-0000-0000-000000000001}");
    IKWDataPtr copy = CreateKWData();
    copy->LoadFromBytes(tree->SaveToBytes());
    TKWAutoPTZSettings loaded;
    loaded.SaveFixedPoint(empty, cSite, 10, 10, 0, LinearPoint(1, 1));  // cleared by the load
    loaded.LoadFromKWData(copy);
    std::vector<TGUID> ids, sites;
    loaded.GetFixedCameras(ids, sites);
    EXPECT_EQ(ids, std::vector<TGUID>{cCamera});
    EXPECT_EQ(sites, std::vector<TGUID>{cSite});
    EXPECT_FALSE(loaded.GetEnabledState(cCamera));
    TKWPTZFixedPointArray points;
    ASSERT_TRUE(loaded.GetFixedPoints(cCamera, points));
    TKWPTZFixedPointArray original;
    settings.GetFixedPoints(cCamera, original);
    // Compares every field of the points, doubles exactly, so a field added to the point but not
    // to the save and load code shows up here once LinearPoint gives it a value other than its
    // default.
    EXPECT_EQ(points, original);
    TKWAutoPTZPosition pos{};
    // No point is saved after the load, so the load itself must build the triangulation: pan 15,
    // tilt 10, corrected zoom 71, person 13 by 28.
    loaded.EstimatePoint(cCamera, {30, 40}, pos);
    ExpectLinearAt(pos, 30, 40);
}

}  // namespace
