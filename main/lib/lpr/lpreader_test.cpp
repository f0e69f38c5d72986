#include "main/lib/lpr/lpreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string>
#include <vector>

#include "main/lib/lpr/lpr_test_files.h"
#include "main/lib/lpr/lptracker.h"
#include "main/lib/lpr/testing/lpr_test_models.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"
#include "main/lib/lpr/trainer/plate_scenes.h"

namespace kwlib {
namespace {

using lprtest::AcceptNet;
using lprtest::AddReaderNets;
using lprtest::DrawnPlate;
using lprtest::DrawScene;
using lprtest::Maker;
using lprtest::ModelWriter;
using lprtest::NetTable;
using lprtest::Params;
using lprtest::NetWords;
using lprtest::Neuron;
using lprtest::RejectNet;
using lprtest::Words;

const Maker kAccept = [](uint32_t in) { return AcceptNet(in); };
const Maker kReject = [](uint32_t in) { return RejectNet(in); };

// Accepts (output near 1) when values[slot] is above `level`, else rejects.
Maker SlotAbove(int32_t slot, int32_t level) {
    return [=](uint32_t in) { return NetWords(in, 1, {Neuron{-level * (1 << 21), {}, {{{slot, 1 << 21}}}}}); };
}

void AddAcceptingCascade(ModelWriter& model) {
    model.AddCascade([](const std::string&, char net) -> ModelWriter::NetMaker {
        if (net == 'd') return {};
        return [](uint32_t in) { return AcceptNet(in); };
    });
}

// A reader initialised from a model of accepting nets (unless told otherwise) over a frame.
struct Rig {
    ModelWriter model;
    CLPReader reader;
    CLPImage frame;
    CMipMapper pyramid;
    bool initOk = false;

    explicit Rig(const NetTable& nets = {}, bool cascade = true) {
        AddReaderNets(model, nets);
        if (cascade) AddAcceptingCascade(model);
        Params(model);
    }
    void Init() {
        initOk = reader.Init(model.Tree().GetRoot());
        reader.SetMipMapper(&pyramid);
    }
    void SetFrame(uint32_t w, uint32_t h, uint8_t value) {
        frame.Create(w, h);
        frame.Fill(value);
        pyramid.SetImage(&frame);
    }
    void Noise(uint32_t w, uint32_t h, uint32_t seed = 1) {
        frame.Create(w, h);
        std::mt19937 rng(seed);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) frame.At(x, y) = static_cast<uint8_t>(rng() & 255);
        pyramid.SetImage(&frame);
    }
    // Frame contents changed in place: the pyramid levels are built again.
    void Refresh() { pyramid.SetImage(&frame); }
};

struct Range {
    uint32_t minSize, maxSize, minLevel, maxLevel;
    friend bool operator==(const Range&, const Range&) = default;
};

Range RangeOf(const CLPReader& reader) {
    Range r{};
    reader.GetCharSizes(r.minSize, r.maxSize);
    reader.GetSearchLevels(r.minLevel, r.maxLevel);
    return r;
}

TEST(CLPReader, NewReaderSearches16To128OnLevels1To3) {
    CLPReader reader;
    EXPECT_EQ(RangeOf(reader), (Range{16, 128, 1, 3}));
    EXPECT_TRUE(reader.SettingsChanged());
    EXPECT_STREQ(*reader.CurrentScope(), "CLPReader::SetCharSizes");

    reader.ClearSettingsChanged();
    reader.SetCharSizes(16, 128);  // the stored values: nothing changes
    EXPECT_FALSE(reader.SettingsChanged());
}

TEST(CLPReader, CharSizesGiveLevels) {
    struct Case {
        uint32_t minSize, maxSize;
        Range expected;
    };
    const Case cases[] = {
        {32, 128, {32, 128, 2, 3}}, {8, 256, {8, 256, 0, 4}},   {20, 500, {20, 256, 1, 4}},
        {20, 300, {20, 256, 1, 4}}, {40, 30, {40, 40, 2, 2}},   {100, 50, {100, 100, 3, 3}},
        {15, 16, {15, 16, 0, 0}},   {0, 0, {0, 0, 0, 0}},       {16, 17, {16, 17, 1, 1}},
        // Sizes beyond the last level's range stay on the last level instead of a level 5.
        {256, 256, {256, 256, 4, 4}}, {4000000000u, 4000000000u, {4000000000u, 4000000000u, 4, 4}},
    };
    for (const Case& c : cases) {
        CLPReader reader;
        reader.ClearSettingsChanged();
        reader.SetCharSizes(c.minSize, c.maxSize);
        EXPECT_EQ(RangeOf(reader), c.expected) << c.minSize << "," << c.maxSize;
        EXPECT_TRUE(reader.SettingsChanged());
    }
}

TEST(CLPReader, SearchLevelsGiveSizes) {
    struct Case {
        uint32_t minLevel, maxLevel;
        Range expected;
    };
    const Case cases[] = {{2, 9, {32, 256, 2, 4}}, {3, 1, {64, 128, 3, 3}}, {0, 0, {8, 16, 0, 0}},
                          {7, 8, {128, 256, 4, 4}}};
    for (const Case& c : cases) {
        CLPReader reader;
        reader.SetSearchLevels(c.minLevel, c.maxLevel);
        EXPECT_EQ(RangeOf(reader), c.expected) << c.minLevel << "," << c.maxLevel;
        EXPECT_STREQ(*reader.CurrentScope(), "CLPReader::SetSearchLevels");
    }
}

TEST(CLPTracker, EventResendRoundTrip) {
    CLPTracker tracker;
    bool enabled = true;
    int64_t delay = 0;
    uint32_t maxCount = 0;
    tracker.GetEventResend(enabled, delay, maxCount);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(delay, 1000);
    EXPECT_EQ(maxCount, 5u);
    EXPECT_STREQ(*tracker.CurrentScope(), "CLPTracker::CLPTracker()");

    tracker.SetEventResend(true, 600000, 100);
    tracker.GetEventResend(enabled, delay, maxCount);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(delay, 600000);
    EXPECT_EQ(maxCount, 100u);
}

// ---- Init and parameters ----

TEST(CLPReaderInit, LoadsEveryNetAndReadsTheParametersFromAWrittenModelFile) {
    Rig rig;
    CData& p = Params(rig.model);
    p.Add(p.KeyForName("LPRmscontthr1"), 0.29);      // x 100 in double precision: 28
    p.Add(p.KeyForName("LPRlsptopadjust"), int32_t{1});  // another type: the default
    p.Add(p.KeyForName("LPRlspbottomadjust"), 0.25);
    p.Add(p.KeyForName("thr_LPRmsc"), 0.75);
    p.Add(p.KeyForName("thr_LSBottom6b"), 0.125);
    p.Add(p.KeyForName("FCLsamplingedgedist"), 0.5);
    lprtest::ScratchDir dir;
    HAData file;
    ASSERT_TRUE(rig.model.RoundTrip(dir.File("lpr.lprdat"), file));

    CLPReader reader;
    reader.ClearSettingsChanged();
    std::vector<const char*> trace;
    reader.TraceScopes(&trace);
    ASSERT_TRUE(reader.Init(file.GetRoot()));
    EXPECT_STREQ(trace.front(), "CLPReader::Init");
    EXPECT_TRUE(reader.SettingsChanged());
    for (uint32_t k = 0; k < 5; ++k) EXPECT_TRUE(reader.TopFilterNet(k)->IsReady()) << k;
    for (uint32_t k = 0; k < 4; ++k) EXPECT_TRUE(reader.MiddleNet(k)->IsReady()) << k;
    for (uint32_t k = 0; k < 2; ++k) EXPECT_TRUE(reader.LineSearchNet(false, k)->IsReady() && reader.LineSearchNet(true, k)->IsReady());
    EXPECT_EQ(reader.Ocr()->Groups().size(), 63u);
    EXPECT_NE(reader.PlateFormats(), nullptr);
    EXPECT_EQ(reader.TopFilterWindow().Width(), 18u);
    EXPECT_EQ(reader.TopFilterWindow().Height(), 16u);
    EXPECT_EQ(reader.CharWindow().Width(), 18u);
    EXPECT_EQ(reader.CharWindow().Height(), 20u);

    const CLPReader::Parameters q = reader.GetParameters();
    EXPECT_EQ(q.msContrastThr1, 28);
    EXPECT_EQ(q.msContrastThr2, 15);  // missing
    EXPECT_EQ(q.lspTopAdjust, 0.5f);
    EXPECT_EQ(q.lspBottomAdjust, 0.25f);
    EXPECT_EQ(q.fclSamplingEdgeDist, 0.5f);
    EXPECT_EQ(q.secondaryStrengthThr, 0.0f);
    const float top[5] = {0.9f, 0.9f, 0.7f, 0.98f, 0.65f};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(q.topFilterThresholds[k], top[k]);
    const float middle[4] = {0.5f, 0.5f, 0.75f, 0.5f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q.middleThresholds[k], middle[k]);
    EXPECT_EQ(q.lsTopThresholds[0], 0.31f);
    EXPECT_EQ(q.lsTopThresholds[1], 0.37f);
    EXPECT_EQ(q.lsBottomThresholds[0], 0.71f);
    EXPECT_EQ(q.lsBottomThresholds[1], 0.125f);
}

TEST(CLPReaderInit, AMissingMiddleNetFailsButTheOtherGroupsLoad) {
    Rig rig({{"LPRms10c.net", nullptr}});
    CLPReader& reader = rig.reader;
    EXPECT_FALSE(reader.Init(rig.model.Tree().GetRoot()));
    for (uint32_t k = 0; k < 5; ++k) EXPECT_TRUE(reader.TopFilterNet(k)->IsReady());
    EXPECT_EQ(reader.GetParameters().topFilterThresholds[3], 0.98f);
    EXPECT_NE(reader.MiddleNet(2), nullptr);  // created, not found
    EXPECT_FALSE(reader.MiddleNet(2)->IsReady());
    EXPECT_EQ(reader.MiddleNet(3), nullptr);  // never created
    for (uint32_t k = 0; k < 2; ++k) EXPECT_TRUE(reader.LineSearchNet(false, k)->IsReady() && reader.LineSearchNet(true, k)->IsReady());
}

TEST(CLPReaderInit, RootsWithoutParametersOrNetsFailCleanlyAndFramesFindNothing) {
    struct Case {
        const char* what;
        bool params, nets, brokenNet;
    };
    const Case cases[] = {{"no LPRparams", false, true, false},
                          {"no nets", true, false, false},
                          {"empty root", false, false, false},
                          {"a broken top-filter net", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelWriter model;
        if (c.nets) AddReaderNets(model, c.brokenNet ? NetTable{{"cm3tfb.net", [](uint32_t in) {
                                                                  Words w = AcceptNet(in);
                                                                  w[1] = 5;  // I other than the pool offset
                                                                  return w;
                                                              }}}
                                                    : NetTable{});
        if (c.params) Params(model);
        CLPReader reader;
        EXPECT_FALSE(reader.Init(model.Tree().GetRoot()));
        const CLPReader::Parameters q = reader.GetParameters();
        EXPECT_EQ(q.msContrastThr1, 15);
        EXPECT_EQ(q.lspTopAdjust, 0.5f);
        // Frames still run through every stage without touching a net that is not there.
        CLPImage frame;
        frame.Create(320, 240);
        std::mt19937 rng(3);
        for (uint32_t y = 0; y < 240; ++y)
            for (uint32_t x = 0; x < 320; ++x) frame.At(x, y) = static_cast<uint8_t>(rng());
        CMipMapper pyramid;
        pyramid.SetImage(&frame);
        reader.SetMipMapper(&pyramid);
        EXPECT_EQ(reader.ProcessImage(), 0);
        EXPECT_TRUE(reader.Plates().empty());
        EXPECT_TRUE(reader.Chars().empty());
    }
    CLPReader reader;
    EXPECT_FALSE(reader.Init(nullptr));
}

TEST(CLPReaderInit, ModelFileIsASetting) {
    CLPReader reader;
    lprtest::ScratchDir dir;
    reader.SetModelPath(dir.File("missing.lprdat"));
    EXPECT_FALSE(reader.InitFromModelFile());

    Rig rig;
    HAData ignored;
    ASSERT_TRUE(rig.model.RoundTrip(dir.File("lpr.lprdat"), ignored));
    reader.SetModelPath(dir.File("lpr.lprdat"));
    EXPECT_TRUE(reader.InitFromModelFile());
    EXPECT_TRUE(reader.MiddleNet(3)->IsReady());
}

TEST(CLPReaderInit, AreaSetBeforeInitIsDroppedAndOneSetAfterApplies) {
    Rig rig;
    auto area = std::make_unique<std::vector<int16_t>>(std::vector<int16_t>{5});  // would cover nothing
    rig.reader.SetDetectionArea(std::move(area));
    EXPECT_STREQ(*rig.reader.CurrentScope(), "CLPReader::SetDetectionArea");
    rig.Init();
    EXPECT_STREQ(*rig.reader.CurrentScope(), "CLPReader::SetMipMapper");
    rig.SetFrame(256, 160, 100);
    rig.reader.UpdateDetAreaRLE();
    EXPECT_STREQ(*rig.reader.CurrentScope(), "CLPReader::UpdateDetAreaRLE");
    EXPECT_FALSE(rig.reader.DetAreaRuns(1)->Empty());  // the whole frame

    rig.reader.ClearSettingsChanged();
    rig.reader.SetDetectionArea(std::make_unique<std::vector<int16_t>>(std::vector<int16_t>{5}));
    EXPECT_TRUE(rig.reader.SettingsChanged());
    rig.reader.UpdateDetAreaRLE();
    for (uint32_t l = 1; l <= 3; ++l) EXPECT_TRUE(rig.reader.DetAreaRuns(l)->Empty()) << l;
}

TEST(CLPReaderInit, NeverInitialisedReaderRefusesFramesAndIsDestroyedCleanly) {
    CLPReader reader;
    CLPImage frame;
    frame.Create(320, 240);
    frame.Fill(0);
    CMipMapper pyramid;
    pyramid.SetImage(&frame);
    reader.SetMipMapper(&pyramid);
    EXPECT_EQ(reader.ProcessImage(), CLPReader::kNotReady);
    // Stages called on their own before Init have no working objects to use and do nothing.
    reader.UpdateDetAreaRLE();
    reader.RunMotionFilters();
    reader.AddLineGroupsToMotionFilter();
    reader.RunAVGABRecount();
    reader.RunTopFilterNet();
    reader.InitLineSearchPosVect();
    reader.RunAngleLineSearch();
    reader.FindCharLines();
    reader.FindCharLinesByProfiles();
    reader.RunOCROnLSP();
    reader.CreateLineGroups();
    reader.CheckLetterNumberCollisions();
    reader.CreatePlates();
    reader.RunHistogramCalc();
    reader.Createcm3Image12x4AVG3AtBlockCenter(1, 3, 3);
    EXPECT_FALSE(reader.RunMiddleNetAtPos());
    EXPECT_EQ(reader.RunOCROnLine(100, 50, 115, 50, 10, 0), 0);
    EXPECT_TRUE(reader.Plates().empty());
}

// ---- Detection area, motion, AVG A/B ----

TEST(CLPReaderArea, WholeFrameAndAFullPolygonGiveEveryBlock) {
    Rig rig;
    rig.Init();
    rig.SetFrame(1920, 1080, 0);
    rig.reader.UpdateDetAreaRLE();
    std::vector<std::vector<LPRun>> whole;
    for (uint32_t l = 1; l <= 3; ++l) {
        const CLPImage* blocks = rig.pyramid.GetHalfLevel(static_cast<int32_t>(l + 2));
        CRunList expected;
        expected.FillRows(blocks->Width(), blocks->Height());
        EXPECT_EQ(rig.reader.DetAreaRuns(l)->Runs(), expected.Runs()) << l;
        whole.push_back(expected.Runs());
    }
    // (0, 0), (16384, 0), (16384, 9216), (0, 9216) is the frame's outline: (9216 x 1920 + 8192) >> 14 = 1080.
    rig.reader.SetDetectionArea(std::make_unique<std::vector<int16_t>>(std::vector<int16_t>{0, 0, 16384, 0, 16384, 9216, 0, 9216}));
    rig.reader.UpdateDetAreaRLE();
    for (uint32_t l = 1; l <= 3; ++l) EXPECT_EQ(rig.reader.DetAreaRuns(l)->Runs(), whole[l - 1]) << l;

    // The left half: blocks of level 1 are 8 pixels, 960 / 8 = 120 columns, and the fill reaches
    // column 960 on the polygon's right edge, so block 120 touches the area too.
    rig.reader.SetDetectionArea(std::make_unique<std::vector<int16_t>>(std::vector<int16_t>{0, 0, 8192, 0, 8192, 9216, 0, 9216}));
    rig.reader.UpdateDetAreaRLE();
    for (const LPRun& r : rig.reader.DetAreaRuns(1)->Runs()) EXPECT_EQ(r, (LPRun{0, r.row, 121}));
    EXPECT_EQ(rig.reader.DetAreaRuns(1)->Count(), 135u);
}

TEST(CLPReaderArea, AvgImagesHoldTheMeansAboveAndBelowEachBlock) {
    Rig rig;
    rig.reader.SetSearchLevels(1, 1);
    rig.Init();
    // Level 1 is a checkerboard of 60 and 140 in its pixels (2 x 2 frame pixels each), so each
    // block of it is 100; the right half is a flat 90.
    rig.frame.Create(256, 160);
    for (uint32_t y = 0; y < 160; ++y)
        for (uint32_t x = 0; x < 256; ++x)
            rig.frame.At(x, y) = x >= 128 ? 90 : (((x / 2) + (y / 2)) & 1) ? 140 : 60;
    rig.Refresh();
    rig.reader.UpdateDetAreaRLE();
    rig.reader.RunMotionFilters();
    rig.reader.RunAVGABRecount();
    const CLPImage& a = *rig.reader.AvgAImage(1);
    const CLPImage& b = *rig.reader.AvgBImage(1);
    ASSERT_EQ(a.Width(), 32u);
    ASSERT_EQ(a.Height(), 20u);
    EXPECT_EQ(rig.pyramid.GetHalfLevel(3)->At(5, 5), 100);
    EXPECT_EQ(a.At(5, 5), 140);
    EXPECT_EQ(b.At(5, 5), 60);
    EXPECT_EQ(a.At(20, 5), 90);  // all 16 equal the block: both the block value
    EXPECT_EQ(b.At(20, 5), 90);

    // The top-filter input at block (5, 7): the window starts at (4 x 5 - 7, 4 x 7 - 6) of level 1.
    rig.reader.Createcm3Image12x4AVG3AtBlockCenter(1, 5, 7);
    EXPECT_STREQ(*rig.reader.CurrentScope(), "CLPReader::Createcm3Image12x4AVG3AtBlockCenter");
    const CLPImage* level1 = rig.pyramid.GetHalfLevel(1);
    EXPECT_EQ(rig.reader.TopFilterWindow().Data(), level1->Row(22) + 13);
    EXPECT_EQ(rig.reader.TopFilterWindow().Stride(), level1->Stride());
    const uint8_t expected[9] = {100, 140, 60, 100, 140, 60, 100, 140, 60};
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(rig.reader.TopFilterSampleBytes()[k], expected[k]) << k;
        EXPECT_EQ(rig.reader.TopFilterSamples()[k], expected[k]) << k;
    }
    rig.reader.Createcm3Image12x4AVG3AtBlockCenter(1, 16, 7);  // columns 15 to 17: 100, then 90
    EXPECT_EQ(rig.reader.TopFilterSampleBytes()[0], 100);
    EXPECT_EQ(rig.reader.TopFilterSampleBytes()[3], 90);
    EXPECT_EQ(rig.reader.TopFilterSampleBytes()[7], 90);

    // A new frame size: both images are made again, filled with 0, before the recount.
    rig.SetFrame(320, 160, 70);
    rig.reader.RunMotionFilters();
    rig.reader.MotionFilter(1)->ChangedRuns().Clear();
    rig.reader.RunAVGABRecount();
    EXPECT_EQ(a.Width(), 40u);
    for (uint32_t y = 0; y < a.Height(); ++y)
        for (uint32_t x = 0; x < a.Width(); ++x) ASSERT_TRUE(a.At(x, y) == 0 && b.At(x, y) == 0);
}

// On noise, over runs of one to nine blocks from every start (blocks taken four at a time and
// alone), up to the grid's last column: every block holds the means of its 16 pixels above and
// below its value, as counted pixel by pixel.
TEST(CLPReaderArea, AvgImagesOfNoiseHoldThePixelByPixelMeans) {
    Rig rig;
    rig.reader.SetSearchLevels(1, 1);
    rig.Init();
    rig.Noise(344, 96, 7);
    // Level 3 as blocks of level 1: flat stretches give blocks whose pixels equal their value.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) rig.frame.At(x, y) = 77;
    rig.Refresh();
    rig.reader.UpdateDetAreaRLE();
    rig.reader.RunMotionFilters();
    const CLPImage& coarse = *rig.pyramid.GetHalfLevel(3);
    const CLPImage& fine = *rig.pyramid.GetHalfLevel(1);
    ASSERT_EQ(coarse.Width(), 43u);
    CRunList& runs = rig.reader.MotionFilter(1)->ChangedRuns();
    runs.Clear();
    for (uint32_t row = 0; row < coarse.Height(); ++row) {
        const uint32_t length = 1 + row % 9;
        for (uint32_t x = row % 4; x < coarse.Width(); x += length + 1)
            runs.AddRun(x, row, std::min(length, coarse.Width() - x));
    }
    rig.reader.RunAVGABRecount();
    const CLPImage& a = *rig.reader.AvgAImage(1);
    const CLPImage& b = *rig.reader.AvgBImage(1);
    uint32_t checked = 0;
    for (const LPRun& run : runs.Runs())
        for (uint32_t bx = run.x; bx < run.x + run.length; ++bx, ++checked) {
            const uint32_t m = coarse.At(bx, run.row);
            uint32_t countA = 0, sumA = 0, countB = 0, sumB = 0;
            for (uint32_t r = 0; r < 4; ++r)
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t p = fine.At(4 * bx + c, 4 * run.row + r);
                    if (p > m) ++countA, sumA += p;
                    if (p < m) ++countB, sumB += p;
                }
            ASSERT_EQ(a.At(bx, run.row), countA ? sumA / countA : m) << bx << "," << run.row;
            ASSERT_EQ(b.At(bx, run.row), countB ? sumB / countB : m) << bx << "," << run.row;
        }
    EXPECT_GT(checked, 300u);
}

TEST(CLPReaderArea, LineGroupRectanglesFeedTheirLevelAndStayInsideTheGrid) {
    Rig rig;
    rig.Init();
    rig.SetFrame(640, 480, 0);
    auto groupAt = [&](float x, float top, float height) {
        rig.reader.Chars().clear();
        rig.reader.LineGroups().clear();
        CharCandidate c;
        c.x = x, c.top = top, c.height = height;
        rig.reader.Chars().push_back(c);
        c.x = x + 60, c.top = top + 10;
        rig.reader.Chars().push_back(c);
        LineGroup g;
        g.x = static_cast<int32_t>(x), g.y = static_cast<int32_t>(top), g.height = height, g.count = 2;
        g.members[0] = 0, g.members[1] = 1;
        rig.reader.LineGroups().push_back(g);
        for (uint32_t l = 1; l <= 3; ++l) rig.reader.MotionFilter(l)->ChangedRuns().Clear();
        rig.reader.AddLineGroupsToMotionFilter();
    };
    // Height 40 on levels 1 to 3: 40 >> 2 = 10 is level 2's range only; its blocks are 16 pixels.
    groupAt(100, 200, 40);
    EXPECT_TRUE(rig.reader.MotionFilter(1)->ChangedRuns().Empty());
    EXPECT_TRUE(rig.reader.MotionFilter(3)->ChangedRuns().Empty());
    // Columns (100 >> 4) - 1 = 5 to 160 >> 4 = 10, rows 200 >> 4 = 12 to (210 >> 4) + 1 = 14.
    EXPECT_EQ(rig.reader.MotionFilter(2)->ChangedRuns().Runs(),
              (std::vector<LPRun>{{5, 12, 6}, {5, 13, 6}, {5, 14, 6}}));

    // At the left and bottom edges the rectangle is cut to the 40 x 30 block grid.
    groupAt(8, 470, 40);
    EXPECT_EQ(rig.reader.MotionFilter(2)->ChangedRuns().Runs(), (std::vector<LPRun>{{0, 29, 5}}));
    // The AVG recount that reads these runs stays inside its images (checked by the sanitizers).
    rig.reader.RunAVGABRecount();
}

// ---- Top filter ----

struct TopFilterCase {
    const char* what;
    std::set<uint32_t> bright;  // blocks of the run's row with a bright value
    std::vector<LPRun> expected;
};

TEST(CLPReaderTopFilter, AcceptedOddBlocksJoinWithinARunAndWiden) {
    // Net a accepts a bright block value at the block itself (sample 4 = slot 288 + 3).
    const TopFilterCase cases[] = {
        {"blocks 3 and 5 pass", {3, 5}, {{2, 10, 5}}},
        {"blocks 3 and 7 pass, 5 fails", {3, 7}, {{2, 10, 3}, {6, 10, 3}}},
        {"only block 5", {5}, {{4, 10, 3}}},
    };
    for (const TopFilterCase& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({{"cm3tfa.net", SlotAbove(291, 150)}});
        rig.reader.SetSearchLevels(1, 1);
        rig.Init();
        // Level 3 pixels (blocks of level 1) are 8 x 8 frame squares.
        rig.frame.Create(256, 160);
        for (uint32_t y = 0; y < 160; ++y)
            for (uint32_t x = 0; x < 256; ++x) rig.frame.At(x, y) = c.bright.count(x / 8) ? 220 : 60;
        rig.Refresh();
        CRunList& changed = rig.reader.MotionFilter(1)->ChangedRuns();
        changed.Clear();
        changed.AddRun(3, 1, 5);   // row 1: never examined
        changed.AddRun(3, 10, 5);
        changed.AddRun(3, 18, 5);  // Hb - 2 = 18: never examined
        rig.reader.RunTopFilterNet();
        EXPECT_EQ(rig.reader.TopFilterRuns(1)->Runs(), c.expected);
    }
}

TEST(CLPReaderTopFilter, FlatBlocksRunNoNetAndTheLastNetRejectsToo) {
    {
        Rig rig;
        rig.reader.SetSearchLevels(1, 1);
        rig.Init();
        rig.SetFrame(256, 160, 100);
        rig.reader.MotionFilter(1)->ChangedRuns().FillRows(32, 20);
        rig.reader.RunTopFilterNet();
        EXPECT_TRUE(rig.reader.TopFilterRuns(1)->Empty());
        EXPECT_EQ(rig.reader.GetCounters().topFilterEvaluated[0], 0u);
    }
    Rig rig({{"cm3tfe.net", kReject}});
    rig.reader.SetSearchLevels(1, 1);
    rig.Init();
    rig.Noise(256, 160);
    rig.reader.MotionFilter(1)->ChangedRuns().FillRows(32, 20);
    rig.reader.RunTopFilterNet();
    EXPECT_TRUE(rig.reader.TopFilterRuns(1)->Empty());
    const CLPReader::Counters n = rig.reader.GetCounters();
    EXPECT_GT(n.topFilterEvaluated[4], 0u);
    EXPECT_EQ(n.topFilterEvaluated[4], n.topFilterEvaluated[0]);
}

// ---- Line search ----

TEST(CLPReaderLineSearch, RunsOf5To20BlocksBecomePositionsAndLongerOnesInPieces) {
    Rig rig;
    rig.Init();
    rig.reader.TopFilterRuns(2)->AddRun(3, 2, 6);
    rig.reader.TopFilterRuns(2)->AddRun(0, 4, 4);
    rig.reader.TopFilterRuns(2)->AddRun(10, 4, 5);
    rig.reader.TopFilterRuns(2)->AddRun(0, 6, 21);
    rig.reader.TopFilterRuns(3)->AddRun(0, 6, 20);
    rig.reader.TopFilterRuns(3)->AddRun(2, 8, 45);
    rig.reader.InitLineSearchPosVect();
    struct Expected {
        int32_t level, x, y;
    };
    // A run of 21 blocks is searched as its halves of 10 and 11 blocks, one of 45 as three of 15.
    const Expected expected[] = {{2, 24, 2}, {2, 50, 10}, {2, 20, 18}, {2, 62, 18},
                                 {3, 40, 18}, {3, 38, 26}, {3, 98, 26}, {3, 158, 26}};
    const std::vector<LineSearchPos>& v = rig.reader.LineSearchPositions();
    ASSERT_EQ(v.size(), std::size(expected));
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].level, expected[i].level) << i;
        EXPECT_EQ(v[i].x, expected[i].x) << i;
        EXPECT_EQ(v[i].y, expected[i].y) << i;
        EXPECT_EQ(v[i].valid, 0u);
        EXPECT_EQ(v[i].x0, 0.0f);
    }
}

// Level 1 of the frame (2 x 2 frame pixels per pixel) holds row patterns: the centre strip of a
// level-2 position at (40, 20) shows P(r); the left strip P(r + shiftLeft), the right P(r + shiftRight).
void StripedFrame(Rig& rig, int shiftLeft, int shiftRight) {
    auto P = [](int r) { return static_cast<uint8_t>((r * 37 + (r * r) % 11 * 13) % 200 + 20); };
    rig.frame.Create(320, 200);
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 320; ++x) {
            const int c = static_cast<int>(x / 2), r = static_cast<int>(y / 2);
            const int shift = c < 64 ? shiftLeft : c >= 96 ? shiftRight : 0;
            rig.frame.At(x, y) = P(r + shift);
        }
    rig.Refresh();
}

TEST(CLPReaderLineSearch, SideStripsGiveTheSlantOfTheLine) {
    struct Case {
        int shiftLeft, shiftRight;
        int32_t leftRow, rightRow;
    };
    // R0 = 2y - 7 = 33; a level line matches at offset 7 on both sides.
    const Case cases[] = {{0, 0, 40, 40}, {2, -2, 38, 42}, {-1, 1, 41, 39}};
    for (const Case& c : cases) {
        Rig rig;
        rig.Init();
        StripedFrame(rig, c.shiftLeft, c.shiftRight);
        LineSearchPos p;
        p.level = 2, p.x = 40, p.y = 20;
        rig.reader.LineSearchPositions() = {p};
        rig.reader.RunAngleLineSearch();
        EXPECT_STREQ(*rig.reader.CurrentScope(), "CLPReader::GetMatchScore");  // until the next stage
        ASSERT_EQ(rig.reader.LineSearchPositions().size(), 1u);
        const LineSearchPos& q = rig.reader.LineSearchPositions()[0];
        EXPECT_EQ(q.leftColumn, 56);
        EXPECT_EQ(q.rightColumn, 104);
        EXPECT_EQ(q.leftRow, c.leftRow) << c.shiftLeft;
        EXPECT_EQ(q.rightRow, c.rightRow) << c.shiftRight;
        // Uniform rows: mean and upper mean are the value, the deviation 0.
        const uint8_t* row = rig.pyramid.GetHalfLevel(1)->Row(40);
        EXPECT_EQ(q.meanProfile[0], row[80]);
        EXPECT_EQ(q.upperProfile[0], row[80]);
        EXPECT_EQ(q.deviationProfile[0], 0);
    }
}

TEST(CLPReaderLineSearch, PositionsWhoseStripsLeaveTheFinerLevelGo) {
    Rig rig;
    rig.Init();
    rig.SetFrame(320, 200, 90);  // level 1: 160 x 100
    std::vector<LineSearchPos> v(5);
    v[0].level = 0, v[0].x = 40, v[0].y = 20;  // level 0: always
    v[1].level = 2, v[1].x = 64, v[1].y = 20;  // 2x + 32 = 160 = the width
    v[2].level = 2, v[2].x = 63, v[2].y = 20;  // 2x + 32 = 158: stays
    v[3].level = 2, v[3].x = 40, v[3].y = 3;   // 2y - 7 < 0
    v[4].level = 2, v[4].x = 40, v[4].y = 32;  // 2y + 35 = 99: stays
    rig.reader.LineSearchPositions() = v;
    rig.reader.RunAngleLineSearch();
    const std::vector<LineSearchPos>& w = rig.reader.LineSearchPositions();
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].x, 63);
    EXPECT_EQ(w[1].y, 32);
}

// ---- Character lines ----

LineSearchPos Position(int32_t level, int32_t leftColumn, int32_t rightColumn, int32_t leftRow, int32_t rightRow) {
    LineSearchPos p;
    p.level = level;
    p.leftColumn = leftColumn, p.rightColumn = rightColumn, p.leftRow = leftRow, p.rightRow = rightRow;
    return p;
}

TEST(CLPReaderCharLines, ValidityLimitsOfThePositions) {
    struct Case {
        const char* what;
        LineSearchPos p;
        bool valid;
    };
    // Frame 640 x 200; nets accepting every row.
    const Case cases[] = {
        {"level 0", Position(0, 0, 48, 60, 60), false},
        {"level 1, cx 23", Position(1, 0, 46, 60, 60), false},
        {"level 1, cx 24", Position(1, 0, 48, 60, 60), true},
        {"level 1, cx 616", Position(1, 592, 640, 60, 60), true},
        {"level 1, cx 617", Position(1, 594, 640, 60, 60), false},
        {"level 1, 27 rows", Position(1, 100, 148, 179, 179), true},
        {"level 1, 23 rows", Position(1, 100, 148, 183, 183), false},
        {"level 2, 27 rows", Position(2, 100, 148, 79, 79), false},
        {"equal columns", Position(1, 60, 60, 60, 60), false},
        {"bottom above top", Position(1, 100, 148, 230, 230), false},
    };
    Rig rig;
    rig.Init();
    rig.Noise(640, 200);
    for (const Case& c : cases) {
        rig.reader.LineSearchPositions() = {c.p};
        rig.reader.FindCharLines();
        EXPECT_EQ(rig.reader.LineSearchPositions()[0].valid, c.valid ? 1u : 0u) << c.what;
    }
}

TEST(CLPReaderCharLines, FirstBestPairAdjustmentAndRecentring) {
    // Every row hits equally: the first pair wins, top row 0 and bottom row m = 8 (level 1), so
    // the line's rows are 8 and 16 of the strip. The strip maps rows 0 .. 67 onto y 54 .. 122.
    const float k = 68.0f / 67.0f;
    Rig rig;
    rig.Init();
    rig.Noise(640, 200);
    rig.reader.LineSearchPositions() = {Position(1, 0, 48, 60, 60)};
    rig.reader.FindCharLines();
    LineSearchPos p = rig.reader.LineSearchPositions()[0];
    ASSERT_EQ(p.valid, 1u);
    EXPECT_NEAR(p.top0, 54 + 8 * k, 1e-3);
    EXPECT_NEAR(p.top1, 54 + 8 * k, 1e-3);
    EXPECT_NEAR(p.bottom0, 54 + 16 * k, 1e-3);
    EXPECT_NEAR(p.x0, 24 - 8 * k, 1e-3);  // two heights wide around the position's centre 24
    EXPECT_NEAR(p.x1, 24 + 8 * k, 1e-3);

    // The top line moves down by a quarter height; the line is then 6k high and 12k wide.
    rig.reader.SetLineSearchAdjust(1.0f, 0.5f);
    rig.reader.LineSearchPositions() = {Position(1, 0, 48, 60, 60)};
    rig.reader.FindCharLines();
    p = rig.reader.LineSearchPositions()[0];
    EXPECT_NEAR(p.top0, 54 + 10 * k, 1e-3);
    EXPECT_NEAR(p.bottom0, 54 + 16 * k, 1e-3);
    EXPECT_NEAR(p.x0, 24 - 6 * k, 1e-3);
    EXPECT_NEAR(p.x1, 24 + 6 * k, 1e-3);

    // A slanted position: the lines are parallel and keep the slope across the new width.
    rig.reader.SetLineSearchAdjust(0.5f, 0.5f);
    rig.reader.LineSearchPositions() = {Position(1, 100, 148, 58, 62)};
    rig.reader.FindCharLines();
    p = rig.reader.LineSearchPositions()[0];
    ASSERT_EQ(p.valid, 1u);
    EXPECT_NEAR(p.bottom0 - p.top0, p.bottom1 - p.top1, 1e-4);
    EXPECT_NEAR((p.top1 - p.top0) / (p.x1 - p.x0), 4.0 / 48.0, 1e-4);
    EXPECT_NEAR(p.x1 - p.x0, 2 * (p.bottom0 - p.top0), 1e-4);

    // Adjustments that leave no height give no line (the OCR would divide by it).
    rig.reader.SetLineSearchAdjust(2.0f, -1.0f);
    rig.reader.LineSearchPositions() = {Position(1, 0, 48, 60, 60)};
    rig.reader.FindCharLines();
    EXPECT_EQ(rig.reader.LineSearchPositions()[0].valid, 0u);
}

TEST(CLPReaderCharLines, ProfileFinderOnAFlatAreaAndNearTheBottom) {
    Rig rig;
    rig.Init();
    rig.SetFrame(640, 400, 120);  // level 1: 320 x 200
    rig.reader.LineSearchPositions() = {Position(2, 100, 148, 50, 50), Position(2, 100, 148, 180, 180),
                                        Position(2, 100, 102, 50, 50)};
    rig.reader.FindCharLinesByProfiles();
    const std::vector<LineSearchPos>& v = rig.reader.LineSearchPositions();
    // Top row 0 and bottom row 3: 11 rows of level 1, 22 frame pixels; then two heights wide.
    ASSERT_EQ(v[0].valid, 1u);
    EXPECT_FLOAT_EQ(v[0].top0, 100);
    EXPECT_FLOAT_EQ(v[0].bottom0, 122);
    EXPECT_FLOAT_EQ(v[0].x0, 248 - 22);
    EXPECT_FLOAT_EQ(v[0].x1, 248 + 22);
    EXPECT_EQ(v[1].valid, 0u);  // 180 + 20 >= 200
    EXPECT_EQ(v[2].valid, 0u);  // two columns: no gradient
}

// ---- OCR along the lines ----

TEST(CLPReaderOcr, WindowsAlongASegmentWithTheirMargins) {
    Rig rig;
    rig.Init();
    rig.Noise(320, 200);
    // 1.5 heights at 14 strip pixels a height: f = trunc(21.5) = 21, a 40 x 20 strip, 23 windows,
    // each read as best '0' and second '1' by the accepting cascade.
    EXPECT_EQ(rig.reader.RunOCROnLine(100, 50, 115, 50, 10, 0), 46);
    ASSERT_EQ(rig.reader.MiddleNetHits().size(), 23u);
    EXPECT_FLOAT_EQ(rig.reader.MiddleNetHits()[0].x, 100);
    EXPECT_FLOAT_EQ(rig.reader.MiddleNetHits()[22].x, 100 + 22 * 15.0f / 21);
    ASSERT_EQ(rig.reader.Chars().size(), 46u);
    EXPECT_EQ(rig.reader.Chars()[0].code, '0');
    EXPECT_EQ(rig.reader.Chars()[1].code, '1');
    EXPECT_FLOAT_EQ(rig.reader.Chars()[1].x, rig.reader.Chars()[0].x);
    EXPECT_FLOAT_EQ(rig.reader.Chars()[0].height, 10);

    struct Case {
        float xa, ya, xb, yb;
        int32_t windows;
    };
    // x below 20 or above W - 20; top below 10 or the bottom within 10 of the lower edge.
    const Case cases[] = {{10, 50, 25, 50, 9}, {290, 50, 305, 50, 15}, {100, 5, 115, 15, 12}, {100, 180, 115, 181, 1}};
    for (const Case& c : cases) {
        rig.reader.Chars().clear();
        const std::size_t before = rig.reader.MiddleNetHits().size();
        const int32_t n = rig.reader.RunOCROnLine(c.xa, c.ya, c.xb, c.yb, 10, 0);
        EXPECT_EQ(n, 2 * c.windows) << c.xa << "," << c.ya;
        for (std::size_t i = before; i < rig.reader.MiddleNetHits().size(); ++i) {
            const MiddleNetHit& h = rig.reader.MiddleNetHits()[i];
            EXPECT_TRUE(h.x >= 20 && h.x <= 300 && h.top >= 10 && h.bottom <= 190);
        }
    }
    EXPECT_EQ(rig.reader.RunOCROnLine(100, 50, 100, 50, 10, 0), 0);  // no length
    EXPECT_EQ(rig.reader.RunOCROnLine(100, 50, 115, 50, 0, 0), 0);   // no height
    // A long segment (f = 364, 366 windows) goes through the cascade some windows at a time, each
    // read at its own place.
    rig.reader.Chars().clear();
    const std::size_t before = rig.reader.MiddleNetHits().size();
    ASSERT_EQ(rig.reader.RunOCROnLine(30, 50, 290, 50, 10, 0), 2 * 366);
    ASSERT_EQ(rig.reader.MiddleNetHits().size() - before, 366u);
    for (std::size_t i = 0; i < 366; ++i) {
        EXPECT_EQ(rig.reader.Chars()[2 * i].x, rig.reader.MiddleNetHits()[before + i].x) << i;
        EXPECT_EQ(rig.reader.Chars()[2 * i + 1].x, rig.reader.MiddleNetHits()[before + i].x) << i;
    }
}

TEST(CLPReaderOcr, FlatWindowsAreRefusedBeforeTheNets) {
    Rig rig;
    rig.Init();
    CLPImage& w = rig.reader.CharWindow();
    struct Case {
        const char* what;
        std::function<uint8_t(uint32_t x, uint32_t y)> pixel;
        bool accepted, low1, low2;
    };
    const Case cases[] = {
        {"uniform", [](uint32_t, uint32_t) { return uint8_t{100}; }, false, true, true},
        {"uniform blocks 100, 115, 130", [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x < 7 ? 100 : x < 11 ? 115 : 130); },
         true, true, false},
        {"blocks 14 apart", [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x < 7 ? 100 : x < 11 ? 114 : 128); }, false,
         true, true},
        {"stripes", [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x % 2 ? 200 : 40); }, true, false, false},
    };
    for (const Case& c : cases) {
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 18; ++x) w.At(x, y) = c.pixel(x, y);
        const CLPReader::Counters before = rig.reader.GetCounters();
        EXPECT_EQ(rig.reader.RunMiddleNetAtPos(), c.accepted) << c.what;
        const CLPReader::Counters after = rig.reader.GetCounters();
        EXPECT_EQ(after.middleNetCalls, before.middleNetCalls + 1);
        EXPECT_EQ(after.lowContrast1 - before.lowContrast1, c.low1 ? 1u : 0u) << c.what;
        EXPECT_EQ(after.lowContrast2 - before.lowContrast2, c.low2 ? 1u : 0u) << c.what;
        EXPECT_EQ(after.middleEvaluated[0] - before.middleEvaluated[0], c.low2 ? 0u : 1u) << c.what;
    }
    // Stripes: block means 120, bright 200, dark 40.
    EXPECT_EQ(rig.reader.MiddleSampleBytes()[0], 120);
    EXPECT_EQ(rig.reader.MiddleSampleBytes()[1], 200);
    EXPECT_EQ(rig.reader.MiddleSampleBytes()[2], 40);
}

TEST(CLPReaderOcr, ExtensionsAndTheirReadRanges) {
    Rig rig;
    rig.Init();
    auto position = [](float x0, float top, float h) {
        LineSearchPos p;
        p.valid = 1;
        p.x0 = x0, p.x1 = x0 + 2 * h, p.top0 = p.top1 = top, p.bottom0 = p.bottom1 = top + h;
        return p;
    };
    // Nothing read on a flat frame: no extension, the read range stays 0.
    rig.SetFrame(320, 200, 90);
    rig.reader.LineSearchPositions() = {position(100, 50, 10)};
    rig.reader.RunOCROnLSP();
    EXPECT_EQ(rig.reader.LineSearchPositions()[0].ocrLeft, 0.0f);
    EXPECT_EQ(rig.reader.LineSearchPositions()[0].ocrRight, 0.0f);

    // On texture: x0 = 10 and h = 10 leave no room for a step of 15 to the left; to the right
    // the steps run until a segment lies past W - 20.
    rig.Noise(320, 200);
    rig.reader.LineSearchPositions() = {position(10, 50, 10)};
    rig.reader.RunOCROnLSP();
    const LineSearchPos& p = rig.reader.LineSearchPositions()[0];
    EXPECT_EQ(p.ocrLeft, 10.0f);
    EXPECT_FLOAT_EQ(p.ocrRight, 345);  // the segments from 315 to 330 and on to 345 read nothing
    for (const MiddleNetHit& h : rig.reader.MiddleNetHits()) EXPECT_TRUE(h.x >= 20 && h.x <= 300);

    // A second position on the same line: every window it would read lies in the first one's range.
    rig.reader.LineSearchPositions() = {position(100, 50, 10), position(105, 50.2f, 10.5f)};
    rig.reader.RunOCROnLSP();
    const std::size_t both = rig.reader.Chars().size();
    rig.reader.LineSearchPositions() = {position(100, 50, 10)};
    rig.reader.RunOCROnLSP();
    EXPECT_EQ(rig.reader.Chars().size(), both);
}

// A stretch the OCR names nothing in (a character it cannot read beside a gap) does not end the
// walk when the stretch after it names characters; two such stretches do.
TEST(CLPReaderOcr, TheWalkStepsOverOneEmptyStretch) {
    struct Case {
        int32_t gap;  // flat columns between the textured parts
        bool readsBeyond;
        float ocrRight;
    };
    // Windows (h = 10) see some 4 pixels left and right of their centre, stretches are 15 wide:
    // a gap of 38 from x = 130 leaves the stretch 140-155 empty, one of 50 also 155-170.
    const Case cases[] = {{38, true, 245}, {50, false, 170}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        Rig rig;
        rig.Init();
        rig.frame.Create(320, 200);
        std::mt19937 rng(3);
        const int32_t beyond = 130 + c.gap;
        for (uint32_t y = 0; y < 200; ++y)
            for (uint32_t x = 0; x < 320; ++x) {
                const int32_t ix = static_cast<int32_t>(x);
                const bool textured = (ix >= 40 && ix < 130) || (ix >= beyond && ix < 200);
                rig.frame.At(x, y) = textured ? static_cast<uint8_t>(rng() & 255) : uint8_t{90};
            }
        rig.Refresh();
        LineSearchPos p;
        p.valid = 1;
        p.x0 = 60, p.x1 = 80, p.top0 = p.top1 = 50, p.bottom0 = p.bottom1 = 60;
        rig.reader.LineSearchPositions() = {p};
        rig.reader.RunOCROnLSP();
        const bool read = std::any_of(rig.reader.Chars().begin(), rig.reader.Chars().end(),
                                      [&](const CharCandidate& ch) { return ch.x > static_cast<float>(beyond); });
        EXPECT_EQ(read, c.readsBeyond);
        EXPECT_FLOAT_EQ(rig.reader.LineSearchPositions()[0].ocrRight, c.ocrRight);
    }
}

TEST(CLPReaderOcr, CoveredByAnEarlierLineOfSimilarHeight) {
    Rig rig;
    rig.Init();
    LineSearchPos q;
    q.valid = 1;
    q.x0 = 100, q.x1 = 140, q.top0 = 50, q.top1 = 60, q.bottom0 = 70, q.bottom1 = 80;
    q.ocrLeft = 90, q.ocrRight = 200;
    LineSearchPos invalid = q;
    invalid.valid = 0;
    rig.reader.LineSearchPositions() = {invalid, q};
    struct Case {
        float x, top, h;
        bool covered;
    };
    // At x = 120 the earlier top line is at 55; its height is 20.
    const Case cases[] = {{120, 55, 20, true},    {120, 55.9f, 20, true}, {120, 54.1f, 20, true},
                          {120, 56, 20, false},   {120, 55, 21.8f, true}, {120, 55, 22, false},
                          {89, 47, 20, false},    {200, 75, 20, true},    {201, 75, 20, false}};
    for (const Case& c : cases)
        EXPECT_EQ(rig.reader.IsCoveredByEarlierLine(c.x, c.top, c.h, 2), c.covered) << c.x << "," << c.top << "," << c.h;
    EXPECT_FALSE(rig.reader.IsCoveredByEarlierLine(120, 55, 20, 1));  // only the invalid one before
}

// ---- Line groups ----

CharCandidate Char(float x, float top, float height, float score, char code) {
    CharCandidate c;
    c.x = x, c.top = top, c.height = height, c.score = score, c.code = static_cast<uint8_t>(code);
    return c;
}

TEST(CLPReaderLineGroups, SupportSuppressionAndChaining) {
    Rig rig;
    rig.Init();
    CLPReader& r = rig.reader;
    // Three 7s at one place: each supported by two, score (2 + s) / 3; the best of them stays.
    r.Chars() = {Char(100, 50, 20, 0.5f, '7'), Char(101, 50, 20, 0.6f, '7'), Char(102, 50, 20, 0.4f, '7')};
    r.CreateLineGroups();
    EXPECT_FLOAT_EQ(r.Chars()[0].score, 2.5f / 3);
    EXPECT_FLOAT_EQ(r.Chars()[1].score, 2.6f / 3);
    EXPECT_FLOAT_EQ(r.Chars()[1].meanX, 101);
    ASSERT_EQ(r.LineGroups().size(), 1u);
    EXPECT_EQ(r.LineGroups()[0].members[0], 1u);
    EXPECT_STREQ(r.LineGroups()[0].text, "7");

    // Equal scores at one place: the earlier one goes.
    r.Chars() = {Char(100, 50, 20, 0.5f, 'A'), Char(101, 50, 20, 0.5f, 'K')};
    r.CreateLineGroups();
    ASSERT_EQ(r.LineGroups().size(), 1u);
    EXPECT_EQ(r.LineGroups()[0].members[0], 1u);
    EXPECT_STREQ(r.LineGroups()[0].altText, "A");

    // 17 in a row: 16 in the line, the seventeenth a line of its own; members by x.
    r.Chars().clear();
    for (int i = 16; i >= 0; --i) r.Chars().push_back(Char(100 + 15.0f * static_cast<float>(i), 50, 20, 0.9f, 'A' + static_cast<char>(i)));
    r.CreateLineGroups();
    ASSERT_EQ(r.LineGroups().size(), 2u);
    EXPECT_STREQ(r.LineGroups()[0].text, "BCDEFGHIJKLMNOPQ");
    EXPECT_STREQ(r.LineGroups()[1].text, "A");
    EXPECT_EQ(r.LineGroups()[0].x, 115);

    // Heights 20 and 14 side by side: 14 < 0.75 x 20, two lines.
    r.Chars() = {Char(100, 50, 20, 0.9f, 'A'), Char(120, 53, 14, 0.9f, 'B')};
    r.CreateLineGroups();
    EXPECT_EQ(r.LineGroups().size(), 2u);
    // Heights 20 and 15: one line, left to right, the height their mean.
    r.Chars() = {Char(130, 52, 15, 0.9f, 'B'), Char(100, 50, 20, 0.9f, 'A')};
    r.CreateLineGroups();
    ASSERT_EQ(r.LineGroups().size(), 1u);
    EXPECT_STREQ(r.LineGroups()[0].text, "AB");
    EXPECT_FLOAT_EQ(r.LineGroups()[0].height, 17.5f);
    EXPECT_EQ(r.LineGroups()[0].y, 50);
}

// Members closer than 0.45 of their height, and than 0.6 of the line's usual gap, are one
// character read twice (a W's halves read V and N): the stronger reading stays, the left one on
// a tie. Height 20, pitch 15 (0.75 heights) unless a case says otherwise.
TEST(CLPReaderLineGroups, NeighboursCloserThanHalfAHeightAreOneCharacter) {
    struct Case {
        std::vector<CharCandidate> chars;
        const char* text;
    };
    const Case cases[] = {
        {{Char(70, 50, 20, 0.9f, 'A'), Char(85, 50, 20, 0.9f, 'B'), Char(100, 50, 20, 0.7f, 'V'),
          Char(108, 50, 20, 0.8f, 'N'), Char(123, 50, 20, 0.9f, 'C')},
         "ABNC"},
        {{Char(70, 50, 20, 0.9f, 'A'), Char(85, 50, 20, 0.9f, 'B'), Char(100, 50, 20, 0.8f, 'V'),
          Char(108, 50, 20, 0.8f, 'N'), Char(123, 50, 20, 0.9f, 'C')},
         "ABVC"},
        // 0.5 heights apart: two characters.
        {{Char(70, 50, 20, 0.9f, 'A'), Char(85, 50, 20, 0.9f, 'B'), Char(100, 50, 20, 0.7f, '1'),
          Char(110, 50, 20, 0.8f, '1'), Char(125, 50, 20, 0.9f, 'C')},
         "AB11C"},
        // Three readings of one wide letter, each beside the next: one stays.
        {{Char(70, 50, 20, 0.9f, 'A'), Char(85, 50, 20, 0.9f, 'B'), Char(100, 50, 20, 0.7f, 'V'),
          Char(106.5f, 50, 20, 0.9f, 'W'), Char(113, 50, 20, 0.8f, 'N'), Char(128, 50, 20, 0.9f, 'C')},
         "ABWC"},
        // A condensed font at a pitch of 0.42 heights: every character stays (the gaps are
        // the line's own), though each pair stands closer than 0.45 heights.
        {{Char(70, 50, 20, 0.9f, '6'), Char(78.4f, 50, 20, 0.9f, '0'), Char(86.8f, 50, 20, 0.9f, '9'),
          Char(95.2f, 50, 20, 0.9f, '7'), Char(103.6f, 50, 20, 0.9f, 'I'), Char(112, 50, 20, 0.9f, 'L')},
         "6097IL"},
        // That line with one character read twice 4 pixels apart: one of the two stays.
        {{Char(70, 50, 20, 0.9f, '6'), Char(78.4f, 50, 20, 0.9f, '0'), Char(86.8f, 50, 20, 0.9f, '9'),
          Char(90.8f, 50, 20, 0.7f, 'J'), Char(95.2f, 50, 20, 0.9f, '7'), Char(103.6f, 50, 20, 0.9f, 'I')},
         "6097I"},
        // At the first member: the box starts at the one that stays.
        {{Char(92, 50, 20, 0.6f, 'I'), Char(100, 50, 20, 0.9f, 'D'), Char(115, 50, 20, 0.9f, '7'),
          Char(130, 50, 20, 0.9f, '2')},
         "D72"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Init();
        rig.reader.Chars() = c.chars;
        rig.reader.CreateLineGroups();
        ASSERT_EQ(rig.reader.LineGroups().size(), 1u) << c.text;
        const LineGroup& g = rig.reader.LineGroups()[0];
        EXPECT_STREQ(g.text, c.text);
        EXPECT_EQ(g.count, std::strlen(c.text));
        EXPECT_FLOAT_EQ(g.charQuad[0], rig.reader.Chars()[g.members[0]].x) << c.text;
        EXPECT_EQ(g.x, static_cast<int32_t>(rig.reader.Chars()[g.members[0]].x)) << c.text;
    }
}

// Readings of one row at the given centres, tops and scores (height 20), grouped: the texts of
// the line groups left to right by their first member.
std::vector<std::string> GroupTexts(const std::vector<CharCandidate>& chars) {
    Rig rig;
    rig.Init();
    rig.reader.Chars() = chars;
    rig.reader.CreateLineGroups();
    std::vector<const LineGroup*> groups;
    for (const LineGroup& g : rig.reader.LineGroups()) groups.push_back(&g);
    std::sort(groups.begin(), groups.end(), [](const LineGroup* a, const LineGroup* b) { return a->x < b->x; });
    std::vector<std::string> texts;
    for (const LineGroup* g : groups) texts.push_back(g->text);
    return texts;
}
// A row of readings of height 20 from x = 60 at a pitch of 15 (a space before each '_' of the
// text widens the step to `space`), their tops on a row falling by `slope` a pixel; `off` moves
// the tops of the readings marked '^' in `marks`, `score` sets theirs.
std::vector<CharCandidate> Row(const char* text, float space, float slope = 0, const char* marks = "", float off = 0,
                               float score = 0.9f) {
    std::vector<CharCandidate> chars;
    float x = 60;
    for (size_t i = 0, k = 0; text[i]; ++i) {
        if (text[i] == '_') {
            x += space - 15;
            continue;
        }
        const bool marked = k < std::strlen(marks) && marks[k] == '^';
        chars.push_back(Char(x, 50 + slope * x + (marked ? off : 0), 20, marked ? score : 0.9f, text[i]));
        x += 15, ++k;
    }
    return chars;
}

// A plate's groups can stand further apart than the grouping chains (two heights): a group too
// short to be a plate that continues another's row, as tall as it, within 2.5 heights, joins it.
TEST(CLPReaderLineGroups, AShortGroupContinuingALinesRowJoinsIt) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(GroupTexts(Row("K402_HH", 45)), Texts{"K402HH"});      // 2.25 heights apart
    EXPECT_EQ(GroupTexts(Row("K_402_HH", 45)), Texts{"K402HH"});     // on both sides
    EXPECT_EQ(GroupTexts(Row("ABC_123", 48)), Texts{"ABC123"});      // two short ones
    EXPECT_EQ(GroupTexts(Row("K402_HH", 55)), (Texts{"K402", "HH"}));   // 2.75 heights: apart
    EXPECT_EQ(GroupTexts(Row("ABCD_EFGH", 45)), (Texts{"ABCD", "EFGH"}));  // two plates' worth
    EXPECT_EQ(GroupTexts(Row("K402_HH", 45, 0.15f)), Texts{"K402HH"});  // a turned plate's row
    // Off the row by 0.3 heights, or shorter by a quarter: apart.
    EXPECT_EQ(GroupTexts(Row("K402_HH", 45, 0, "    ^^", 6)), (Texts{"K402", "HH"}));
    std::vector<CharCandidate> shorter = Row("K402_HH", 45);
    for (size_t i = 4; i < 6; ++i) shorter[i].height = 15, shorter[i].top += 2.5f;
    EXPECT_EQ(GroupTexts(shorter), (Texts{"K402", "HH"}));
}

// A reading beside a line's end that lies off the others' row and that few windows agree on
// stands beside the plate (its edge, a screw); a line of five or more leaves it out, two at most
// at an end. The row's slope is the others'.
TEST(CLPReaderLineGroups, AStrayOffTheRowAtALinesEndIsLeftOut) {
    struct Case {
        const char* text;
        float slope;
        const char* marks;
        float off, score;
        const char* expected;
    };
    const Case cases[] = {
        {"ABCDEL", 0, "     ^", 5, 0.7f, "ABCDE"},     // a quarter of a height off
        {"LABCDE", 0, "^", -5, 0.7f, "ABCDE"},         // at the first character
        {"ABCDEL", 0, "     ^", 5, 0.97f, "ABCDEL"},   // read as surely as a character
        {"ABCDEL", 0, "     ^", 2, 0.7f, "ABCDEL"},    // 0.1 heights: on the row
        {"ABCDL", 0, "    ^", 5, 0.7f, "ABCD"},        // five: a plate of four left
        {"ABCL", 0, "   ^", 5, 0.7f, "ABCL"},          // four: as it is
        {"ABCDELN", 0, "     ^^", 5, 0.7f, "ABCDE"},   // two at an end
        {"ABCDEL", 0.15f, "", 0, 0.9f, "ABCDEL"},      // on a steep row: all on it
        {"ABCDEL", 0.15f, "     ^", 5, 0.7f, "ABCDE"}, // off a steep row
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupTexts(Row(c.text, 15, c.slope, c.marks, c.off, c.score)), std::vector<std::string>{c.expected})
            << c.text << " " << c.marks;
}

// The stem of an M beside its letter reads as an I of one window that splits an ordinary gap;
// a line of five or more leaves it out. Height 20: readings 0.5 heights apart are two.
TEST(CLPReaderLineGroups, AStemReadBetweenTwoCharactersIsLeftOut) {
    struct Case {
        std::vector<CharCandidate> chars;
        const char* expected;
    };
    auto line = [](float x, float score, char code) {
        std::vector<CharCandidate> c = {Char(60, 50, 20, 0.9f, 'Q'), Char(75, 50, 20, 0.9f, 'T'), Char(90, 50, 20, 0.9f, 'M'),
                                        Char(x, 50, 20, score, code), Char(110, 50, 20, 0.9f, 'M'), Char(125, 50, 20, 0.9f, 'R')};
        return c;
    };
    std::vector<CharCandidate> wide = line(100, 0.5f, 'I');
    for (size_t i = 4; i < wide.size(); ++i) wide[i].x += 10;  // the I in a gap of its own
    const Case cases[] = {
        {line(100, 0.5f, 'I'), "QTMMR"},    // M to M 20: under 1.4 x 15
        {line(100, 0.5f, '1'), "QTMMR"},    // alike read as a 1
        {line(100, 0.8f, 'I'), "QTMIMR"},   // agreed on by its neighbouring windows
        {line(100, 0.5f, 'N'), "QTMNMR"},   // not a stem's reading
        {wide, "QTMIMR"},                   // its neighbours 30 apart: a character
    };
    for (const Case& c : cases) EXPECT_EQ(GroupTexts(c.chars), std::vector<std::string>{c.expected}) << c.expected;
}

// A plate's rim beside its outer characters reads as a stroke (an I or a 1 for its side, an L
// for its lower left corner, a J or a 7 for its corners at the right), taller than the
// characters or, for a plain bar's I, named at one window alone: a line of five or more leaves it
// out. Height 20; a rim of 24 stands 1.2 times the others, one of 22 only 1.1.
TEST(CLPReaderLineGroups, ARimReadAtALinesEndIsLeftOut) {
    struct Case {
        const char* text;
        size_t at;  // the reading that may be the rim
        float height, score;
        const char* expected;
    };
    const Case cases[] = {
        {"LABCDE", 0, 24, 0.9f, "ABCDE"},    // its lower left corner, taller
        {"1ABCDE", 0, 24, 0.9f, "ABCDE"},    // its side
        {"ABCDEJ", 5, 24, 0.9f, "ABCDE"},    // its lower right corner
        {"ABCDE7", 5, 24, 0.9f, "ABCDE"},    // its upper right corner
        {"ABCDE7", 5, 22, 0.9f, "ABCDE7"},   // as tall as a character may stand
        {"LABCDE", 0, 20, 0.9f, "LABCDE"},   // as tall as the others
        {"ABCDEL", 5, 24, 0.9f, "ABCDEL"},   // no rim's shape at the right
        {"7ABCDE", 0, 24, 0.9f, "7ABCDE"},   // nor at the left
        {"IABCDE", 0, 20, 0.5f, "ABCDE"},    // a bar read at one window
        {"ABCDEI", 5, 20, 0.5f, "ABCDE"},
        {"IABCDE", 0, 20, 0.9f, "IABCDE"},   // read at several: a character
        {"1ABCDE", 0, 20, 0.5f, "1ABCDE"},   // a 1 has its flag
        {"LABCD", 0, 24, 0.9f, "ABCD"},      // five: a plate of four left
        {"LABC", 0, 24, 0.9f, "LABC"},       // four: as it is
    };
    for (const Case& c : cases) {
        std::vector<CharCandidate> chars = Row(c.text, 15);
        CharCandidate& rim = chars[c.at];
        rim.top -= (c.height - rim.height) / 2, rim.height = c.height, rim.score = c.score;
        EXPECT_EQ(GroupTexts(chars), std::vector<std::string>{c.expected}) << c.text << " " << c.height;
    }
}

TEST(CLPReaderLineGroups, SecondChoicesAndBoxes) {
    Rig rig;
    rig.Init();
    CLPReader& r = rig.reader;
    // A 'B' and an '8' at one place: the stronger stays, the other is its second choice while
    // the difference is below 1 - secondaryStrengthThr.
    r.Chars() = {Char(100, 50, 20, 0.7f, '8'), Char(100.5f, 50, 20, 0.9f, 'B')};
    r.CreateLineGroups();
    ASSERT_EQ(r.LineGroups().size(), 1u);
    const LineGroup& g = r.LineGroups()[0];
    EXPECT_STREQ(g.text, "B");
    EXPECT_STREQ(g.altText, "8");
    EXPECT_EQ(g.altMembers[0], 0);
    EXPECT_EQ(r.GetCounters().altAccepted, 1u);
    r.SetSecondaryStrengthThr(0.85f);  // 0.9 - 0.7 >= 0.15: refused
    r.CreateLineGroups();
    EXPECT_STREQ(r.LineGroups()[0].altText, " ");
    EXPECT_EQ(r.LineGroups()[0].altMembers[0], -1);
    EXPECT_EQ(r.GetCounters().altRejected, 1u);

    // A zero and an O at one place: the other of the two is the second choice whatever the
    // difference, and before any other reading there; other look-alikes are not.
    r.SetSecondaryStrengthThr(0.9f);
    r.Chars() = {Char(100, 50, 20, 0.95f, 'O'), Char(100.5f, 50, 20, 0.3f, '0'), Char(101, 50, 20, 0.6f, 'Q')};
    r.CreateLineGroups();
    EXPECT_STREQ(r.LineGroups()[0].text, "O");
    EXPECT_STREQ(r.LineGroups()[0].altText, "0");
    EXPECT_EQ(r.LineGroups()[0].altMembers[0], 1);
    r.Chars() = {Char(100, 50, 20, 0.95f, '8'), Char(100.5f, 50, 20, 0.3f, 'B')};
    r.CreateLineGroups();
    EXPECT_STREQ(r.LineGroups()[0].altText, " ");
    // In a line, the letter/digit check then takes the zero from its digits.
    r.Chars() = {Char(70, 50, 20, 0.95f, '4'),  Char(85, 50, 20, 0.95f, 'O'),  Char(85.5f, 50, 20, 0.4f, '0'),
                 Char(100, 50, 20, 0.95f, '5'), Char(130, 50, 20, 0.95f, 'H'), Char(145, 50, 20, 0.95f, 'Q')};
    r.CreateLineGroups();
    r.CheckLetterNumberCollisions();
    ASSERT_EQ(r.LineGroups().size(), 1u);
    EXPECT_STREQ(r.LineGroups()[0].text, "405HQ");

    // One character: a char box of no width at its centre, a plate box 1.6 heights wide.
    r.Chars() = {Char(100, 50, 20, 0.9f, 'K')};
    r.CreateLineGroups();
    const float charQuad[8] = {100, 50, 100, 50, 100, 70, 100, 70};
    const float plateQuad[8] = {84, 42, 116, 42, 116, 78, 84, 78};
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(r.LineGroups()[0].charQuad[k], charQuad[k]) << k;
        EXPECT_FLOAT_EQ(r.LineGroups()[0].plateQuad[k], plateQuad[k]) << k;
    }
    r.Chars().clear();
    r.CreateLineGroups();
    EXPECT_TRUE(r.LineGroups().empty());
}

// ---- Letter/digit collisions ----

LineGroup Group(const char* text, const char* alt, std::vector<float> xs, std::vector<CharCandidate>& chars) {
    LineGroup g;
    g.count = static_cast<uint32_t>(std::strlen(text));
    for (uint32_t i = 0; i < g.count; ++i) {
        g.members[i] = static_cast<uint32_t>(chars.size());
        chars.push_back(Char(xs[i], 50, 20, 0.9f, text[i]));
        chars.back().meanX = xs[i];
        g.text[i] = text[i];
        g.altText[i] = alt[i];
        g.altMembers[i] = -1;
        if (alt[i] != ' ') {
            g.altMembers[i] = static_cast<int32_t>(chars.size());
            chars.push_back(Char(xs[i], 50, 20, 0.5f, alt[i]));
        }
    }
    return g;
}

// A group of first and second choices at centres xs, the texts the check leaves.
struct CollisionCase {
    const char* text;
    const char* alt;
    std::vector<float> xs;
    const char* expected;
    const char* expectedAlt;
};

// Runs the check on the case's group and compares; every member still names its character.
void ExpectSettled(const CollisionCase& c) {
    Rig rig;
    rig.Init();
    std::vector<CharCandidate> chars;
    rig.reader.LineGroups() = {Group(c.text, c.alt, c.xs, chars)};
    rig.reader.Chars() = chars;
    rig.reader.CheckLetterNumberCollisions();
    const LineGroup& out = rig.reader.LineGroups()[0];
    EXPECT_STREQ(out.text, c.expected) << c.text;
    EXPECT_STREQ(out.altText, c.expectedAlt) << c.text;
    for (uint32_t i = 0; i < out.count; ++i) EXPECT_EQ(rig.reader.Chars()[out.members[i]].code, out.text[i]) << c.text;
}

TEST(CLPReaderCollisions, OpenPositionsTakeTheKindOfTheNearerSettledNeighbour) {
    const CollisionCase cases[] = {
        {"A8C", " B ", {100, 115, 140}, "ABC", " 8 "},                             // 8 nearer A: a letter
        {"AB8123", "  B   ", {100, 115, 150, 165, 180, 195}, "AB8123", "  B   "},  // nearer the digits
        {"0O", "O0", {100, 115}, "0O", "O0"},                                      // both open: nothing settles
        {"8", "B", {100}, "8", "B"},                                               // one character
        {"AB", "  ", {100, 115}, "AB", "  "},                                      // nothing open
        {"1I11", "I1II", {100, 115, 130, 145}, "1I11", "I1II"},                    // every position open
        {"K1M", " I ", {100, 115, 130}, "KIM", " 1 "},
    };
    for (const CollisionCase& c : cases) ExpectSettled(c);
}

// The groups of a plate, parted by gaps, change kind there as often as not: a kind does not
// cross a gap, and a character alone on its side keeps its first choice (a group of look-alikes
// alone is the one that does, below). Pitch 15, gaps 25.
TEST(CLPReaderCollisions, NoKindIsTakenAcrossAGap) {
    const CollisionCase cases[] = {
        {"A67HAX", "4     ", {100, 125, 140, 165, 180, 195}, "A67HAX", "4     "},  // a lone letter first
        {"AB123S", "     5", {100, 115, 140, 155, 170, 195}, "AB123S", "     5"},  // a lone letter last
        {"K80HAX", " BO   ", {100, 125, 140, 165, 180, 195}, "K80HAX", " BO   "},  // a doubtful pair
        {"12B45", "  8  ", {100, 115, 140, 165, 180}, "12B45", "  8  "},           // alone inside
        {"A8C", " B ", {100, 100, 100}, "ABC", " 8 "},  // stacked at one place: no gap, the nearer
        // A wide letter of a proportional font 1.16 usual gaps off its neighbour: no gap.
        {"O5123", "0    ", {100, 117.4f, 132.4f, 147.4f, 162.4f}, "05123", "O    "},
        {"O5123", "0    ", {100, 119, 134, 149, 164}, "O5123", "0    "},  // 1.27: a gap
    };
    for (const CollisionCase& c : cases) ExpectSettled(c);
}

// A group of look-alikes alone (every member open) takes the other kind than the groups beside
// it when each of those is of one kind and they agree; else it keeps its first choices.
TEST(CLPReaderCollisions, AGroupOfLookAlikesAloneTakesTheOtherKindThanItsNeighbours) {
    const std::vector<float> threeGroups = {100, 115, 140, 155, 180, 195, 210};
    const CollisionCase cases[] = {
        {"KLOODMH", "  00   ", threeGroups, "KL00DMH", "  OO   "},                          // beside letters
        {"5900296", "  OO   ", threeGroups, "59OO296", "  00   "},                          // beside digits
        {"X1234O0", "     0O", {100, 125, 140, 155, 170, 195, 210}, "X1234OO", "     00"},  // one group beside it
        {"BOO1234", " 00    ", {100, 125, 140, 165, 180, 195, 210}, "BOO1234", " 00    "},  // letters and digits
        {"A1OOBCD", "  00   ", threeGroups, "A1OOBCD", "  00   "},                          // a neighbour of both kinds
        {"AO12345", "  0    ", {100, 115, 130, 145, 160, 175, 190}, "AO12345", "  0    "},  // no gap: one group
        // A single character: beyond a plain space (1.67 usual gaps) as a group; beyond a gap
        // just over a space's (1.33: a wide letter's own) it keeps its first choice.
        {"0380WX", "O     ", {100, 125, 140, 155, 180, 195}, "O380WX", "0     "},
        {"12ABCO", "     0", {100, 115, 140, 155, 170, 190}, "12ABCO", "     0"},
    };
    for (const CollisionCase& c : cases) ExpectSettled(c);
}

// A proportional face's gaps blur the groups: a gap inside a group can read over a space's. A
// character parted from both neighbours goes with the much nearer one.
TEST(CLPReaderCollisions, ACharacterPartedFromBothNeighboursGoesWithTheNearer) {
    const CollisionCase cases[] = {
        // `EZ 30 RIU`: the 0 1.23 usual gaps from the 3, 1.85 from the R.
        {"EZ3ORIU", "   0   ", {100, 115, 145, 165, 195, 210, 225}, "EZ30RIU", "   O   "},
        // Both gaps under a plain space: which side is the O's own is not told.
        {"19KIO53", "    0  ", {100, 112, 137, 149, 170, 188, 205}, "19KIO53", "    0  "},
    };
    for (const CollisionCase& c : cases) ExpectSettled(c);
}

// The nets often read only one of a zero and an O at a place: a member read as either with no
// second choice of the other kind turns into the other where all its group's neighbours are of
// that kind.
TEST(CLPReaderCollisions, AZeroOrAnOWithoutItsTwinReadIsStillSettled) {
    const std::vector<float> twoGroups = {100, 115, 130, 155, 170, 185};
    const CollisionCase cases[] = {
        {"AB1O6", "     ", {100, 115, 140, 155, 170}, "AB106", "   O "},  // between digits
        {"AB1O6", "   Q ", {100, 115, 140, 155, 170}, "AB106", "   O "},  // a second choice of its own kind
        {"J0BKLM", "      ", twoGroups, "JOBKLM", " 0    "},              // between letters
        {"AO123", "     ", {100, 115, 130, 145, 160}, "AO123", "     "},  // neighbours of both kinds
        {"ABO", "   ", {100, 115, 140}, "ABO", "   "},                     // alone beyond a space
    };
    for (const CollisionCase& c : cases) ExpectSettled(c);
}

// ---- Plates ----

TEST(CLPReaderPlates, LinesOfFourOrMoreThatAreNotAllOnes) {
    Rig rig;
    rig.Init();
    rig.SetFrame(320, 200, 128);
    CLPReader& r = rig.reader;
    auto group = [](const char* text) {
        LineGroup g;
        g.count = static_cast<uint32_t>(std::strlen(text));
        std::strcpy(g.text, text);
        std::memset(g.altText, ' ', g.count);
        g.height = 20;
        g.charQuad[0] = 100, g.charQuad[1] = 50, g.charQuad[2] = 160, g.charQuad[3] = 50;
        return g;
    };
    r.LineGroups() = {group("AB1"), group("AB12"), group("1I11"), group("1I1L")};
    r.MutablePlates().resize(3);
    r.MutablePlates()[0].textList.push_back({"x", "y"});
    r.CreatePlates();
    ASSERT_EQ(r.Plates().size(), 2u);
    EXPECT_STREQ(r.Plates()[0].text, "AB12");
    EXPECT_STREQ(r.Plates()[0].altText, "    ");
    EXPECT_STREQ(r.Plates()[1].text, "1I1L");
    EXPECT_TRUE(r.Plates()[0].textList.empty());
    r.LineGroups().clear();
    r.CreatePlates();
    EXPECT_TRUE(r.Plates().empty());
}

TEST(CLPReaderPlates, BrightnessOfTheCharacterArea) {
    struct Case {
        const char* what;
        std::function<uint8_t(uint32_t x, uint32_t y)> pixel;
        float lx, rx;
        uint8_t bin0, bin15;
        float index;
        int8_t cls;
    };
    const Case cases[] = {
        {"black", [](uint32_t, uint32_t) { return uint8_t{0}; }, 100, 160, 255, 0, -15, -1},
        {"gray 250", [](uint32_t, uint32_t) { return uint8_t{250}; }, 100, 160, 0, 255, 15, 1},
        {"half 30, half 220", [](uint32_t x, uint32_t) { return static_cast<uint8_t>(x % 2 ? 220 : 30); }, 100, 160, 0, 0, -1, -1},
        {"mid gray", [](uint32_t, uint32_t) { return uint8_t{130}; }, 100, 160, 0, 0, 1, 0},
        {"stacked characters", [](uint32_t, uint32_t) { return uint8_t{0}; }, 100, 100.5f, 0, 0, 0, 0},
        {"right of left", [](uint32_t, uint32_t) { return uint8_t{0}; }, 160, 100, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.Init();
        rig.frame.Create(320, 200);
        for (uint32_t y = 0; y < 200; ++y)
            for (uint32_t x = 0; x < 320; ++x) rig.frame.At(x, y) = c.pixel(x, y);
        rig.Refresh();
        PlateCandidate p;
        p.height = 24;
        p.charQuad[0] = c.lx, p.charQuad[1] = 50, p.charQuad[2] = c.rx, p.charQuad[3] = 50;
        rig.reader.MutablePlates() = {p};
        rig.reader.RunHistogramCalc();
        const PlateCandidate& q = rig.reader.Plates()[0];
        EXPECT_EQ(q.histogram[0], c.bin0) << c.what;
        EXPECT_EQ(q.histogram[15], c.bin15) << c.what;
        EXPECT_EQ(q.brightnessIndex, c.index) << c.what;
        EXPECT_EQ(q.brightnessClass, c.cls) << c.what;
    }
}

TEST(CLPReaderPlates, PlateTextsFile) {
    Rig rig;
    rig.Init();
    lprtest::ScratchDir dir;
    EXPECT_FALSE(rig.reader.WritePlateTexts(dir.File("missing/texts.txt").c_str()));
    rig.reader.MutablePlates().resize(2);
    EXPECT_TRUE(rig.reader.WritePlateTexts(dir.File("empty.txt").c_str()));
    EXPECT_TRUE(lprtest::ReadAll(dir.File("empty.txt")).empty());
    rig.reader.MutablePlates()[0].textList = {{"AB123", "x"}, {"", "y"}};
    rig.reader.MutablePlates()[1].textList = {{"Z", ""}};
    EXPECT_TRUE(rig.reader.WritePlateTexts(dir.File("t.txt").c_str()));
    const std::vector<uint8_t> bytes = lprtest::ReadAll(dir.File("t.txt"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "AB123  x\r\n  y\r\nZ  \r\n");
}

// ---- The pipeline ----

const std::set<std::string> kStages = {
    "CLPReader::ProcessImage",          "CLPReader::UpdateDetAreaRLE",   "CLPReader::RunMotionFilters",
    "CLPReader::AddLineGroupsToMotionFilter", "CLPReader::RunAVGABRecount", "CLPReader::RunTopFilterNet",
    "CLPReader::InitLineSearchPosVect", "CLPReader::RunAngleLineSearch", "CLPReader::FindCharLines",
    "CLPReader::RunOCROnLSP",           "CLPReader::CreateLineGroups",   "CLPReader::CheckLetterNumberCollisions",
    "CLPReader::CreatePlates",          "CLPReader::RunHistogramCalc"};

std::vector<std::string> Stages(const std::vector<const char*>& trace) {
    std::vector<std::string> out;
    for (const char* s : trace)
        if (kStages.count(s)) out.emplace_back(s);
    return out;
}

std::vector<std::string> StageList(bool area, bool lineGroups) {
    std::vector<std::string> v = {"CLPReader::ProcessImage"};
    if (area) v.push_back("CLPReader::UpdateDetAreaRLE");
    v.push_back("CLPReader::RunMotionFilters");
    if (lineGroups) v.push_back("CLPReader::AddLineGroupsToMotionFilter");
    for (const char* s : {"CLPReader::RunAVGABRecount", "CLPReader::RunTopFilterNet", "CLPReader::InitLineSearchPosVect",
                          "CLPReader::RunAngleLineSearch", "CLPReader::FindCharLines", "CLPReader::RunOCROnLSP",
                          "CLPReader::CreateLineGroups", "CLPReader::CheckLetterNumberCollisions",
                          "CLPReader::CreatePlates", "CLPReader::RunHistogramCalc"})
        v.push_back(s);
    return v;
}

TEST(CLPReaderPipeline, BranchesOfFirstSameAndResizedFrames) {
    Rig rig({{"cm3tfa.net", kReject}});
    CLPReader& r = rig.reader;
    ASSERT_TRUE(r.Init(rig.model.Tree().GetRoot()));
    // No pyramid yet: 87 and nothing touched.
    r.LineGroups().resize(1);
    r.MutablePlates().resize(2);
    EXPECT_EQ(r.ProcessImage(), CLPReader::kNotReady);
    EXPECT_EQ(r.LineGroups().size(), 1u);
    EXPECT_EQ(r.Plates().size(), 2u);

    r.SetMipMapper(&rig.pyramid);
    rig.Noise(320, 240);
    std::vector<const char*> trace;
    r.TraceScopes(&trace);
    EXPECT_EQ(r.ProcessImage(), 0);
    EXPECT_EQ(Stages(trace), StageList(true, false));
    EXPECT_FALSE(r.SettingsChanged());
    EXPECT_TRUE(r.LineGroups().empty());
    EXPECT_TRUE(r.Plates().empty());
    EXPECT_STREQ(*r.CurrentScope(), "CLPReader::RunHistogramCalc");
    // The first frame counts the whole area as changed.
    EXPECT_EQ(r.MotionFilter(1)->ChangedRuns().Runs(), r.DetAreaRuns(1)->Runs());

    // The same frame again: nothing changed but the rectangle of the last frame's line group.
    CharCandidate c = Char(100, 100, 20, 0.9f, 'A');
    r.Chars() = {c};
    LineGroup g;
    g.x = 100, g.y = 100, g.height = 20, g.count = 1;
    r.LineGroups() = {g};
    trace.clear();
    EXPECT_EQ(r.ProcessImage(), 0);
    EXPECT_EQ(Stages(trace), StageList(false, true));
    EXPECT_EQ(r.MotionFilter(1)->ChangedRuns().Runs(), (std::vector<LPRun>{{11, 12, 2}, {11, 13, 2}}));
    EXPECT_TRUE(r.MotionFilter(2)->ChangedRuns().Empty());

    // Another area between frames of one size: the runs are rebuilt and the groups dropped.
    r.LineGroups() = {g};
    r.SetDetectionArea(std::make_unique<std::vector<int16_t>>(std::vector<int16_t>{0, 0, 8192, 0, 8192, 8192}));
    trace.clear();
    EXPECT_EQ(r.ProcessImage(), 0);
    EXPECT_EQ(Stages(trace), StageList(true, true));
    EXPECT_TRUE(r.MotionFilter(1)->ChangedRuns().Empty());

    // Another size: the area is rebuilt, the old groups never reach the motion filters.
    r.LineGroups() = {g};
    rig.Noise(400, 240);
    trace.clear();
    EXPECT_EQ(r.ProcessImage(), 0);
    EXPECT_EQ(Stages(trace), StageList(true, false));
    EXPECT_EQ(r.MotionFilter(1)->ChangedRuns().Runs(), r.DetAreaRuns(1)->Runs());

    // Frames too small to hold a character line are refused.
    rig.Noise(63, 240);
    trace.clear();
    EXPECT_EQ(r.ProcessImage(), CLPReader::kNotReady);
    EXPECT_EQ(Stages(trace), std::vector<std::string>{"CLPReader::ProcessImage"});
    // The profiler timed every call, refused ones included, and every timed stage once a frame.
    EXPECT_EQ(r.GetRunCount("CLPReader::ProcessImage"), 6u);
    EXPECT_EQ(r.GetRunCount("CLPReader::RunTopFilterNet"), 4u);
    EXPECT_EQ(r.GetRunCount("CLPReader::UpdateDetAreaRLE"), 0u);  // not timed
}

TEST(CLPReaderPipeline, HostileAreasSizesAndParametersStayInBounds) {
    // Frames of many sizes, detection areas of any values (negative and far outside), character
    // sizes and levels out of range, adjustments that turn lines upside down: every stage runs
    // with accepting nets and stays inside its images (the sanitizers watch).
    std::mt19937 rng(5);
    std::size_t read = 0;
    for (int round = 0; round < 24; ++round) {
        Rig rig;
        CData& p = Params(rig.model);
        p.Add(p.KeyForName("LPRlsptopadjust"), -2.0 + 5.0 * (rng() % 1000) / 1000.0);
        p.Add(p.KeyForName("LPRlspbottomadjust"), -2.0 + 5.0 * (rng() % 1000) / 1000.0);
        p.Add(p.KeyForName("FCLsamplingedgedist"), (rng() % 100) / 100.0);
        p.Add(p.KeyForName("LPRmscontthr1"), -1.0 + 400.0 * (rng() % 1000) / 1000.0);
        rig.Init();
        // Mostly the sizes these frames can hold characters of; now and then any.
        const uint32_t pick = rng() % 4;
        if (pick == 0) rig.reader.SetCharSizes(rng() % 600, rng() % 600);
        else if (pick == 1) rig.reader.SetSearchLevels(rng() % 8, rng() % 8);
        else rig.reader.SetCharSizes(8 + rng() % 30, 16 + rng() % 60);
        const uint32_t w = 64 + rng() % 260, h = 64 + rng() % 200;
        rig.frame.Create(w, h);
        // A flat frame with patches of stripes or noise of a few blocks, some at the edges.
        rig.frame.Fill(static_cast<uint8_t>(rng()));
        for (int patch = 0; patch < 3; ++patch) {
            const uint32_t pw = 24 + rng() % 120, ph = 12 + rng() % 60;
            const uint32_t px = rng() % w, py = rng() % h;
            const bool noise = rng() % 2;
            for (uint32_t y = py; y < std::min(h, py + ph); ++y)
                for (uint32_t x = px; x < std::min(w, px + pw); ++x)
                    rig.frame.At(x, y) = static_cast<uint8_t>(noise ? rng() : ((x - px) / 3) % 2 * 200 + 20);
        }
        rig.Refresh();
        auto area = std::make_unique<std::vector<int16_t>>();
        for (uint32_t k = rng() % 13; k > 0; --k) area->push_back(static_cast<int16_t>(rng()));
        if (rng() % 3) rig.reader.SetDetectionArea(std::move(area));
        for (int frame = 0; frame < 2; ++frame) {
            ASSERT_EQ(rig.reader.ProcessImage(), 0);
            for (const PlateCandidate& q : rig.reader.Plates()) {
                EXPECT_LE(std::strlen(q.text), 16u);
                EXPECT_GE(std::strlen(q.text), 4u);
            }
            for (const LineGroup& g : rig.reader.LineGroups()) EXPECT_LE(g.count, 16u);
            read += rig.reader.Chars().size();
        }
        rig.reader.FindCharLinesByProfiles();
    }
    EXPECT_GT(read, 0u);  // the rounds reached the OCR
}

// ---- A synthetic plate read end to end ----

std::string Describe(const CLPReader& reader) {
    std::string out = "plates:";
    for (const PlateCandidate& p : reader.Plates()) out += std::string(" [") + p.text + "]";
    out += " groups:";
    for (const LineGroup& g : reader.LineGroups()) out += std::string(" [") + g.text + "/" + g.altText + "]";
    out += " chars: " + std::to_string(reader.Chars().size());
    CLPReader& r = const_cast<CLPReader&>(reader);
    for (uint32_t l = 0; l < 5; ++l)
        if (r.TopFilterRuns(l)) {
            out += "\nlevel " + std::to_string(l) + " changed " + std::to_string(r.MotionFilter(l)->ChangedRuns().Count()) + " top:";
            for (const LPRun& run : r.TopFilterRuns(l)->Runs())
                out += " (" + std::to_string(run.x) + "," + std::to_string(run.row) + "," + std::to_string(run.length) + ")";
        }
    for (const LineSearchPos& q : r.LineSearchPositions())
        out += "\npos L" + std::to_string(q.level) + " x" + std::to_string(q.x) + " y" + std::to_string(q.y) + " l" +
               std::to_string(q.leftRow) + " r" + std::to_string(q.rightRow) + " v" + std::to_string(q.valid) + " x0 " +
               std::to_string(q.x0) + " x1 " + std::to_string(q.x1) + " t " + std::to_string(q.top0) + " b " + std::to_string(q.bottom0);
    out += "\nmiddle hits " + std::to_string(reader.MiddleNetHits().size());
    for (const CharCandidate& c : reader.Chars())
        out += " " + std::string(1, static_cast<char>(c.code)) + "@" + std::to_string(static_cast<int>(c.x)) + ":" + std::to_string(c.score).substr(0, 4);
    return out;
}

// The committed character, middle, line and top-filter nets are the ones training gives: with
// KW_LPR_RETRAIN=1 they are trained again and the files rewritten (some minutes; a list of file
// names instead of 1 retrains those only); every run reads them back whole.
TEST(CLPReaderEndToEnd, TheCommittedNetsReadBack) {
    struct Case {
        const char* file;
        lprtest::HiddenLayerNet (*train)(uint32_t, double*);
        std::string labels;
        uint32_t inputs;
    };
    const Case cases[] = {{"character-net.txt", lprtest::TrainCharacterNet, lprtest::kPlateCharacters, 360},
                          {"middle-net.txt", lprtest::TrainMiddleNet, "M", 369},
                          {"top-line-net.txt", lprtest::TrainTopLineNet, "T", 96},
                          {"bottom-line-net.txt", lprtest::TrainBottomLineNet, "B", 96},
                          {"top-filter-net.txt", lprtest::TrainTopFilterNet, "F", 297}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = lprtest::CommittedNetPath(c.file);
        const char* retrain = std::getenv("KW_LPR_RETRAIN");
        if (retrain && (std::string(retrain) == "1" || std::string(retrain).find(c.file) != std::string::npos)) {
            double accuracy = 0;
            const lprtest::HiddenLayerNet trained = c.train(7, &accuracy);
            ASSERT_TRUE(lprtest::SaveHiddenLayerNet(path, trained, accuracy));
        }
        lprtest::HiddenLayerNet net;
        double accuracy = 0;
        ASSERT_TRUE(lprtest::LoadHiddenLayerNet(path, net, accuracy)) << path;
        EXPECT_EQ(net.labels, c.labels);
        EXPECT_EQ(net.inputs, c.inputs);
        EXPECT_GT(net.Hidden(), 0u);
        EXPECT_GT(accuracy, 0.9);
        // A file cut inside a unit is refused, not read as zeros.
        lprtest::ScratchDir dir;
        std::vector<uint8_t> bytes = lprtest::ReadAll(path);
        bytes.resize(bytes.size() / 2);
        lprtest::WriteAll(dir.File("cut.txt"), bytes);
        EXPECT_FALSE(lprtest::LoadHiddenLayerNet(dir.File("cut.txt"), net, accuracy));
        EXPECT_EQ(net.Hidden(), 0u);
    }
}

TEST(CLPReaderEndToEnd, ReadsASyntheticPlateAndKeepsReadingItWhenNothingMoves) {
    double accuracy = 0;
    lprtest::SharedCharacterNet(&accuracy);
    EXPECT_GT(accuracy, 0.97);  // on its own training windows
    Rig rig({}, false);
    lprtest::AddPlateReaderModel(rig.model);
    rig.reader.SetCharSizes(32, 64);
    rig.Init();
    ASSERT_TRUE(rig.initOk);
    const DrawnPlate drawn = DrawScene(rig.frame, "HK 4725", 200, 200, 40);
    rig.Refresh();
    ASSERT_EQ(rig.reader.ProcessImage(), 0);
    ASSERT_EQ(rig.reader.Plates().size(), 1u) << Describe(rig.reader);
    const PlateCandidate& p = rig.reader.Plates()[0];
    EXPECT_STREQ(p.text, "HK4725") << Describe(rig.reader);
    // The character line runs from the first character's centre to the last one's, on the
    // top of the capitals, one capital high.
    // (within the half width of a character place, 0.15 heights)
    EXPECT_NEAR(p.charQuad[0], drawn.centres.front(), 0.15 * drawn.cap);
    EXPECT_NEAR(p.charQuad[2], drawn.centres.back(), 0.15 * drawn.cap);
    EXPECT_NEAR(p.charQuad[1], drawn.baseline - drawn.cap, 3);
    EXPECT_NEAR(p.height, drawn.cap, 3);
    EXPECT_EQ(p.brightnessClass, 0);  // dark characters on a bright plate: both ends

    // The same frame again: no block changed, the plate is searched again where it was read.
    rig.Refresh();
    ASSERT_EQ(rig.reader.ProcessImage(), 0);
    ASSERT_EQ(rig.reader.Plates().size(), 1u) << Describe(rig.reader);
    EXPECT_STREQ(rig.reader.Plates()[0].text, "HK4725");

    // The plate moves 36 pixels right and 12 down: read again where it now is.
    const DrawnPlate moved = DrawScene(rig.frame, "HK 4725", 236, 212, 40);
    rig.Refresh();
    ASSERT_EQ(rig.reader.ProcessImage(), 0);
    ASSERT_EQ(rig.reader.Plates().size(), 1u) << Describe(rig.reader);
    EXPECT_STREQ(rig.reader.Plates()[0].text, "HK4725");
    EXPECT_NEAR(rig.reader.Plates()[0].charQuad[0], moved.centres.front(), 0.15 * moved.cap);
    EXPECT_NEAR(rig.reader.Plates()[0].charQuad[1], moved.baseline - moved.cap, 3);
}

// The shipped model on street frames of fonts and layouts it was not trained on (1280 x 720,
// one plate each, then frames of clutter alone); kw_lpr_model_bench measures the same on 1,200.
TEST(CLPReaderEndToEnd, TheShippedModelReadsHeldOutFontsAndLittleInClutter) {
    ASSERT_EQ(lprtrain::MissingFontFiles(), "") << "scripts/install-deps installs the fonts";
    HAData model;
    ASSERT_TRUE(model.ReadFile(KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat"));
    CLPReader reader;
    ASSERT_TRUE(reader.Init(model.GetRoot()));
    CMipMapper pyramid;
    reader.SetMipMapper(&pyramid);
    CLPImage frame;
    int whole = 0, clutterPlates = 0;
    size_t chars = 0, charsRight = 0;
    for (int i = 0; i < 30; ++i) {
        std::mt19937 rng(300001u + static_cast<uint32_t>(i));
        lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(rng, true, 20, 60, 1280, 720);
        o.plate = i < 24;
        lprtrain::DrawScene(frame, rng, o);
        pyramid.SetImage(&frame);
        ASSERT_EQ(reader.ProcessImage(), 0);
        if (!o.plate) {
            clutterPlates += static_cast<int>(reader.Plates().size());
            continue;
        }
        const std::string truth = lprtrain::PlateCharacters(o.text);
        size_t best = truth.size();
        for (const PlateCandidate& p : reader.Plates()) best = std::min(best, lprtrain::EditDistance(p.text, truth));
        whole += best == 0;
        chars += truth.size();
        charsRight += truth.size() - best;
    }
    const double charPct = 100.0 * static_cast<double>(charsRight) / static_cast<double>(chars);
    std::printf("held-out fonts and layouts: %d of 24 plates read whole, %.1f %% of characters, %d plates in 6 clutter frames\n",
                whole, charPct, clutterPlates);
    // Floors a little under what the shipped model reads here (docs/plate-reader.md).
    EXPECT_GE(whole, 20);
    EXPECT_GE(charPct, 97.0);
    EXPECT_LE(clutterPlates, 1);
}

// A plate of large characters between textured surroundings: on the coarsest level its text
// blocks run into theirs, one stretch longer than a plate, searched in pieces.
TEST(CLPReaderEndToEnd, ReadsALargePlateWhoseBlocksRunIntoItsSurroundings) {
    Rig rig({}, false);
    lprtest::AddPlateReaderModel(rig.model);
    rig.Init();
    const DrawnPlate drawn = DrawScene(rig.frame, "HK 4725", 420, 300, 80, 1280, 720);
    // Checks of 16 pixels from the plate's sides outwards, and above and below it.
    const float left = drawn.centres.front() - 48, right = drawn.centres.back() + 48;
    for (uint32_t y = 120; y < 400; ++y)
        for (uint32_t x = 0; x < 1280; ++x)
            if (static_cast<float>(x) < left || static_cast<float>(x) > right)
                rig.frame.At(x, y) = (x / 16 + y / 16) % 2 ? uint8_t{40} : uint8_t{210};
    rig.Refresh();
    ASSERT_EQ(rig.reader.ProcessImage(), 0);
    std::vector<std::string> texts;
    for (const PlateCandidate& p : rig.reader.Plates()) texts.emplace_back(p.text);
    EXPECT_EQ(texts, std::vector<std::string>{"HK4725"}) << Describe(rig.reader);
    uint32_t longest = 0;
    for (const LPRun& run : rig.reader.TopFilterRuns(3)->Runs()) longest = std::max(longest, run.length);
    EXPECT_GT(longest, CLPReader::kMaxSearchRun);
}

// A character the cascade is less sure of (its net under the mark) leaves a hole in its line,
// which the reader reads again with lower marks; the space between the groups, as wide as a
// hole, stays a space. The letters' marks are the digits' (the test nets read weak letters in
// digits), the 7's and its look-alike T's raised.
TEST(CLPReaderEndToEnd, AHoleInALineIsReadAgainWithLowerMarks) {
    struct Case {
        double mark;  // of the 7's and the T's own nets; 0 leaves them
        const char* expected;
    };
    const Case cases[] = {
        {0, "HK4725"},    // read at once
        {1.3, "HK4725"},  // read in the hole: 0.7 x 1.3 is under the 7's output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark);
        Rig rig({}, false);
        lprtest::AddPlateReaderModel(rig.model);
        for (const char ch : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            rig.model.SetGroupThreshold(std::string("C") + ch, 'c',
                                        c.mark > 0 && (ch == '7' || ch == 'T') ? c.mark : 0.98);
        rig.Init();
        DrawScene(rig.frame, "HK 4725", 200, 200, 40);
        rig.Refresh();
        ASSERT_EQ(rig.reader.ProcessImage(), 0);
        std::vector<std::string> texts;
        for (const PlateCandidate& p : rig.reader.Plates()) texts.emplace_back(p.text);
        EXPECT_EQ(texts, std::vector<std::string>{c.expected}) << Describe(rig.reader);
    }
}

// A reader of the shipped model over a frame of `text` drawn at a cap height of `cap`.
struct ShippedModelScene {
    CLPReader reader;
    CMipMapper pyramid;
    CLPImage frame;
    DrawnPlate drawn;
    bool Open(HAData& model, const char* text, double cap) {
        if (!reader.Init(model.GetRoot())) return false;
        reader.SetMipMapper(&pyramid);
        drawn = DrawScene(frame, text, 300, 200, cap);
        pyramid.SetImage(&frame);
        return true;
    }
};

// A narrow character missing between two members leaves a gap a little wider than the usual
// one: the second look reads its middle for an I alone. The members about the hole are the H
// and the K drawn, the others stand at the usual gap (no ink there) that gives the hole its width
// in usual gaps. Read with the shipped model.
TEST(CLPReaderEndToEnd, ANarrowGapIsReadAgainForANarrowCharacter) {
    struct Case {
        const char* text;  // H, the character, K
        double gap;        // H to K in usual gaps
        const char* expected;
    };
    const Case cases[] = {
        {"HIK", 1.45, "HIK"},  // an I in a gap too narrow for a hole
        {"H7K", 1.45, "HK"},   // a wide character there is no narrow one
        {"HIK", 1.15, "HK"},   // no wider than a gap may stand in a proportional font
        {"H7K", 2.0, "H7K"},   // a hole takes any
    };
    HAData model;
    ASSERT_TRUE(model.ReadFile(KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.gap));
        const double cap = 40;
        ShippedModelScene scene;
        ASSERT_TRUE(scene.Open(model, c.text, cap));
        CLPReader& reader = scene.reader;
        const float h = scene.drawn.centres[0], k = scene.drawn.centres[2], usual = static_cast<float>((k - h) / c.gap);
        const float top = static_cast<float>(200 - cap);
        std::vector<CharCandidate>& chars = reader.Chars();
        LineGroup g;
        const std::pair<float, char> members[] = {
            {h - 2 * usual, 'A'}, {h - usual, 'B'}, {h, 'H'}, {k, 'K'}, {k + usual, 'C'}};
        for (const auto& [x, code] : members) {
            CharCandidate m = Char(x, top, static_cast<float>(cap), 0.99f, code);
            m.meanX = x, m.meanTop = top, m.meanHeight = m.height, m.suppressed = 1;
            g.members[g.count++] = static_cast<uint32_t>(chars.size());
            chars.push_back(m);
        }
        reader.ReadHoles(g);
        std::string read;
        for (uint32_t i = 2; i + 1 < g.count; ++i) read += static_cast<char>(chars[g.members[i]].code);
        EXPECT_EQ(read, c.expected);
    }
}

// A hole read again after the ink test refused a reading (a separator's, beside the missing
// character) leaves out the windows about the refused one: the next reading stands farther than
// the reach from it, and a reach over the whole hole reads nothing. The H and the K drawn are the
// members about the hole, the refused place in usual gaps from the H. Read with the shipped model.
TEST(CLPReaderEndToEnd, AHoleReadAgainLeavesOutARefusedReading) {
    struct Case {
        const char* what;
        double refusedAt;  // usual gaps from the H; < 0: none refused
        double reach;      // usual gaps
        bool found;
    };
    const Case cases[] = {
        {"nothing refused", -1, 0, true},
        {"the 7's own place refused", 1, 0.15, true},
        {"a place beside it refused", 0.9, 0.15, true},
        {"the whole hole refused", 1, 1.5, false},
    };
    HAData model;
    ASSERT_TRUE(model.ReadFile(KW_SOURCE_ROOT "/main/lib/lpr/model/lpr.lprdat"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double cap = 40;
        ShippedModelScene scene;
        ASSERT_TRUE(scene.Open(model, "H7K", cap));
        const float h = scene.drawn.centres[0], k = scene.drawn.centres[2], usual = (k - h) / 2;
        const float top = static_cast<float>(200 - cap), height = static_cast<float>(cap);
        std::vector<float> refused;
        if (c.refusedAt >= 0) refused.push_back(h + static_cast<float>(c.refusedAt) * usual);
        const float reach = static_cast<float>(c.reach) * usual;
        CharCandidate found;
        const bool read = scene.reader.ReadHole(h + 0.75f * usual, top, k - 0.75f * usual, top, height, found, nullptr,
                                                refused, reach);
        EXPECT_EQ(read, c.found);
        if (!read) continue;
        EXPECT_EQ(found.code, '7');
        for (const float r : refused) EXPECT_GE(std::fabs(found.x - r), reach);
    }
}

// The second look in a hole takes a reading only where its ink is a character of its own: not a
// separator (a hyphen, a dot, a space, a screw) and not the other half of a wide letter or an M's
// stem beside it, each of which a window at the cascade's lowered marks reads as a letter now and
// then (`A-587-FX` read `A587HFX`, `W126NI` read `WV126VI`). Each case: the two members about the
// hole and the reading's place, by the drawn characters' ink centres.
TEST(CLPReaderEndToEnd, AHoleTakesNoSeparatorAndNoHalfOfAWideLetter) {
    struct Case {
        const char* what;
        const char* text;
        int a, b;        // members: the characters (their ink centres, in order, spaces giving none)
        double aShift;   // the first member this many caps right of its character's centre
        int at;          // the reading: at this character's centre, or -1 halfway between a and b
        double atShift;  // ... and this many caps right of it
        char code;       // what the reading reads
        bool screw;      // a screw head drawn halfway between a and b
        bool character;
    };
    const double cap = 40;
    const Case cases[] = {
        {"a narrow letter in a hole", "HIK", 0, 2, 0, 1, 0, 'I', false, true},
        {"a digit in a hole", "HK4725", 2, 4, 0, 3, 0, '7', false, true},
        {"a hyphen", "A-587-FX", 0, 2, 0, 1, 0, 'H', false, false},
        {"a dot", "Y190.CF", 3, 5, 0, 4, 0, 'H', false, false},
        {"a space", "HK 4725", 1, 2, 0, -1, 0, 'I', false, false},
        {"a screw in a space", "HK  4725", 1, 2, 0, -1, 0, 'O', true, false},
        {"a W's right half beside it", "W126NI", 0, 1, 0, 0, 0.28, 'V', false, false},
        {"a W's right half beside its left", "5WD9101", 1, 2, -0.28, 1, 0.28, 'V', false, false},
        {"an M's first stem beside it", "FM5", 0, 1, 0, 1, -0.3, 'I', false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({}, false);
        lprtest::AddPlateReaderModel(rig.model);
        rig.Init();
        const DrawnPlate drawn = DrawScene(rig.frame, c.text, 200, 200, cap);
        const float xa = drawn.centres[static_cast<size_t>(c.a)] + static_cast<float>(c.aShift * cap);
        const float xb = drawn.centres[static_cast<size_t>(c.b)];
        const float top = static_cast<float>(200 - cap);
        const float x = (c.at < 0 ? (xa + xb) / 2 : drawn.centres[static_cast<size_t>(c.at)]) + static_cast<float>(c.atShift * cap);
        if (c.screw) {
            const int32_t r = static_cast<int32_t>(0.18 * cap), cx = static_cast<int32_t>(x);
            const int32_t cy = static_cast<int32_t>(200 - cap / 2);
            lprtest::FillRect(rig.frame, cx - r, cy - r, cx + r, cy + r, 40);
        }
        rig.Refresh();
        EXPECT_EQ(rig.reader.InkStandsApart(xa, top, xb, top, static_cast<float>(cap), x, c.code), c.character);
    }
}

// A window over a hyphen between two characters holds their stems about the bar and reads an H;
// such a member is left out, a real H (its stems the line's height) stays. The members are the
// drawn characters, the H at the separator's or the letter's centre.
TEST(CLPReaderEndToEnd, AnHReadOverAHyphenIsLeftOut) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"A-587", "A587"},   // the hyphen
        {"AH587", "AH587"},  // a letter
        {"4-MG", "4MG"},
        {"4HMG", "4HMG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rig rig({}, false);
        lprtest::AddPlateReaderModel(rig.model);
        rig.Init();
        const double cap = 40;
        const DrawnPlate drawn = DrawScene(rig.frame, c.text, 200, 200, cap);
        rig.Refresh();
        const float top = static_cast<float>(200 - cap);
        std::vector<CharCandidate>& chars = rig.reader.Chars();
        chars.clear();
        LineGroup g;
        for (size_t i = 0; c.text[i]; ++i) {
            const char code = c.text[i] == '-' ? 'H' : c.text[i];
            CharCandidate m = Char(drawn.centres[i], top, static_cast<float>(cap), 0.99f, code);
            m.meanX = m.x, m.meanTop = top, m.meanHeight = m.height, m.suppressed = 1;
            g.members[g.count++] = static_cast<uint32_t>(chars.size());
            chars.push_back(m);
        }
        rig.reader.DropSeparators(g);
        std::string read;
        for (uint32_t i = 0; i < g.count; ++i) read += static_cast<char>(chars[g.members[i]].code);
        EXPECT_EQ(read, c.expected);
    }
}

TEST(CLPReaderEndToEnd, ReadsPlatesOfOtherSizesPlacesAndLevels) {
    struct Case {
        const char* text;
        const char* expected;
        double left, baseline, cap;
        uint32_t minSize, maxSize;
    };
    const Case cases[] = {
        {"HK 4725", "HK4725", 200, 200, 40, 16, 128},  // the default sizes: levels 1 to 3
        {"MP 5579", "MP5579", 150, 150, 54, 32, 64},
        // The tallest characters of the last level searched: 60 of up to 64 pixels on level 2.
        {"MP 5579", "MP5579", 150, 150, 60, 32, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Rig rig({}, false);
        lprtest::AddPlateReaderModel(rig.model);
        rig.reader.SetCharSizes(c.minSize, c.maxSize);
        rig.Init();
        DrawScene(rig.frame, c.text, c.left, c.baseline, c.cap);
        rig.Refresh();
        ASSERT_EQ(rig.reader.ProcessImage(), 0);
        std::vector<std::string> texts;
        for (const PlateCandidate& p : rig.reader.Plates()) texts.emplace_back(p.text);
        EXPECT_EQ(texts, std::vector<std::string>{c.expected}) << Describe(rig.reader);
        // The line is one capital high (the reading tolerates a line somewhat off).
        for (const PlateCandidate& p : rig.reader.Plates()) EXPECT_NEAR(p.height, c.cap, 0.08 * c.cap);
    }
}

}  // namespace
}  // namespace kwlib
