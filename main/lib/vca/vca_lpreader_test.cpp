#include "main/lib/vca/vca_lpreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/event_server.h"
#include "main/lib/base/osd.h"
#include "main/lib/lpr/lpmodelfile.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"
#include "main/lib/lpr/trainer/plate_scenes.h"
#include "main/lib/detector/alarm_event.h"
#include "main/lib/vca/testing/mask_test_support.h"
#include "main/lib/vca/testing/vca_test_support.h"

namespace kwlib {
namespace {

constexpr int32_t kWidth = 640, kHeight = 360;

// The trained model written once per process, as the product keeps it: one HAData file.
const std::string& TrainedModelPath() {
    static const std::string path = [] {
        lprtest::ModelWriter model;
        lprtest::AddReaderNets(model);
        lprtest::AddPlateReaderModel(model);
        lprtest::Params(model);
        const std::string p = ::testing::TempDir() + "lpr_model_" + std::to_string(getpid()) + ".lprdat";
        HAData back;
        EXPECT_TRUE(model.RoundTrip(p, back));
        return p;
    }();
    // Registered once the path is built, so it runs before the path is destroyed.
    static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

struct PlateEvent {
    std::string text, direction;
    int64_t timestamp;
};

class VCALPReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = &test::FreshLog();
        detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), true, &frames.cache);
        brightness = GetComponent<CEventServer>()->Subscribe<events::PlateReaderResult>(
            [this](const events::PlateReaderResult& r) { brightnessValues.push_back(r.value); });
    }
    void TearDown() override { GetComponent<CEventServer>()->Unsubscribe(brightness); }

    CVCALPReader& Reader() { return detector->GetPlateReader(); }
    void Configure(const CData& config, const std::string& model) {
        Reader().SetModelPath(model);
        ASSERT_TRUE(Succeeded(detector->Configure(config, false)));
        ASSERT_TRUE(Succeeded(detector->Activate()));
    }
    // The scene with a plate (or none for an empty text) becomes the frame at `timeMs`.
    void Show(int64_t timeMs, const std::string& text = {}, double left = 200, double baseline = 200,
              double cap = 40) {
        CLPImage picture;
        if (text.empty()) {
            lprtest::DrawScene(picture, "", -1000, -1000, 10, kWidth, kHeight);
        } else {
            lprtest::DrawScene(picture, text, left, baseline, cap, kWidth, kHeight);
        }
        frames.Paint([&](int32_t x, int32_t y) { return picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); });
        frames.Show(timeMs);
    }
    CData Step() {
        CData status;
        bool alarm = false;
        EXPECT_TRUE(Succeeded(detector->Process(status, alarm)));
        return status;
    }
    std::vector<PlateEvent> PlateEvents() const {
        std::vector<PlateEvent> out;
        for (const auto& e : receiver.events) {
            if (e->EventCode.value != kEventCodePlate) continue;
            if (!e->EventInfo.value) continue;
            const CData& info = *e->EventInfo.value;
            out.push_back({info.GetString(tk::Text, ""), info.GetString(tk::Direction, ""),
                           info.GetTime(tk::LastPlateTimestamp, -1)});
        }
        return out;
    }
    // The first plate in view: its direction and its outline's centre, in pixels of the frame.
    struct Shown {
        std::string direction;
        double x = -1, y = -1;
    };
    static Shown FirstInView(const CData& status) {
        Shown out;
        const CData* list = status.Find(tk::PlateData) >= 0 ? status.GetData(tk::PlateData) : nullptr;
        const CData* plate = list && list->Count() > 0 ? list->At(0).value.GetData() : nullptr;
        if (!plate) return out;
        out.direction = plate->GetString(tk::Direction, "");
        const int at = plate->Find(kPlateFrameKey);
        const CData* frame = at >= 0 ? plate->At(at).value.GetData() : nullptr;
        const CInt16Array* corners = frame && frame->Count() > 0 ? frame->At(0).value.GetInt16Array() : nullptr;
        if (!corners || corners->size() != 8) return out;
        out.x = out.y = 0;
        for (size_t k = 0; k < 8; k += 2) out.x += (*corners)[k] / 4.0 * kWidth / 16384, out.y += (*corners)[k + 1] / 4.0 * kWidth / 16384;
        return out;
    }
    static std::vector<std::string> InView(const CData& status) {
        std::vector<std::string> texts;
        if (status.Find(tk::PlateData) < 0) return texts;
        const CData* list = status.GetData(tk::PlateData);
        for (int i = 0; i < list->Count(); ++i)
            if (const CData* plate = list->At(i).value.GetData()) texts.push_back(plate->GetString(tk::Text, ""));
        return texts;
    }

    test::CCapturingLogger* log = nullptr;
    test::CLumaFrames frames{kWidth, kHeight};
    test::CRecordingReceiver receiver;
    std::unique_ptr<CAlarmDetectorANPR> detector;
    CEventServer::Subscription brightness;
    std::vector<int32_t> brightnessValues;
};

TEST_F(VCALPReaderTest, UnconfiguredRefusesAndTheFirstFrameOnlyLoadsTheModel) {
    CData status;
    bool alarm = false;
    EXPECT_FALSE(Succeeded(Reader().Process(status, alarm)));
    EXPECT_EQ(CurrentReaderScope.load(), Reader().ReaderScope());
    EXPECT_EQ(CurrentTrackerScope.load(), Reader().Tracker().CurrentScope());

    COsdTree osd;
    SetOsdTree(&osd);
    Configure(CData(), TrainedModelPath());
    Show(1000, "HK 4725");
    status = Step();
    EXPECT_TRUE(Reader().ModelReady());
    EXPECT_TRUE(PlateEvents().empty());
    EXPECT_LT(status.Find(tk::PlateData), 0);
    EXPECT_LT(status.Find(tk::Masks), 0);
    EXPECT_TRUE(brightnessValues.empty());
    const std::string empty = "ANPR\n    Process time: 0 ms\n    Linegroups on frame: ()\n    Events sent: ()\n";
    EXPECT_EQ(Reader().DiagnosticText(), empty);
    COsdNodePtr node = osd.GetNode("ANPR");
    ASSERT_EQ(node->text.lines.size(), 1u);
    EXPECT_EQ(node->text.lines[0].text, empty);
    SetOsdTree(nullptr);
    EXPECT_TRUE(log->Lines().empty());

    // The next frame reads: the plate is in view and the masks are written.
    Show(1040, "HK 4725");
    status = Step();
    EXPECT_EQ(InView(status), std::vector<std::string>{"HK4725"});
    EXPECT_GE(status.Find(tk::Masks), 0);
    EXPECT_EQ(brightnessValues, std::vector<int32_t>{0});  // dark on bright: both ends

    detector.reset();
    EXPECT_EQ(CurrentReaderScope.load(), nullptr);
    EXPECT_EQ(CurrentTrackerScope.load(), nullptr);
}

TEST_F(VCALPReaderTest, AMissingOrCorruptModelLogsOnceAndTheDetectorRunsWithoutPlates) {
    const std::string corrupt = ::testing::TempDir() + "lpr_corrupt_" + std::to_string(getpid()) + ".lprdat";
    {
        std::ifstream in(TrainedModelPath(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() / 3);  // cut inside the nets
        for (size_t i = 40; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        std::ofstream(corrupt, std::ios::binary) << bytes;
    }
    for (const std::string& path : {std::string("/nonexistent/lpr.lprdat"), corrupt}) {
        SCOPED_TRACE(path);
        log->Clear();
        receiver.Clear();
        detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), true, &frames.cache);
        Configure(CData(), path);
        for (int64_t t = 0; t < 400; t += 40) {
            Show(t, "HK 4725");
            const CData status = Step();
            EXPECT_LT(status.Find(tk::PlateData), 0);
        }
        EXPECT_FALSE(Reader().ModelReady());
        EXPECT_TRUE(PlateEvents().empty());
        const auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_EQ(lines[0].source, kVCALPReaderSource);
        EXPECT_TRUE(lines[0].text == "LPR DoInit FAILED: unable to load lpr.lprdat" ||
                    lines[0].text == "LPR DoInit FAILED: lpreader_->Init")
            << lines[0].text;
    }
    EXPECT_EQ(log->Lines()[0].text.find("LPR DoInit FAILED"), 0u);
    std::remove(corrupt.c_str());
}

TEST_F(VCALPReaderTest, CharSizesAreSwappedAndOneMaskKeepsTheReaderInside) {
    CData config;
    config.Add(tk::MinCharSize, int32_t{200});
    config.Add(tk::MaxCharSize, int32_t{50});
    config.Add(tk::EventResendDelay, int64_t{100});  // below its limit: kept at 1000
    Configure(config, TrainedModelPath());
    uint32_t minSize = 0, maxSize = 0;
    Reader().GetCharSizes(minSize, maxSize);
    EXPECT_EQ(minSize, 50u);
    EXPECT_EQ(maxSize, 200u);
    EXPECT_EQ(Reader().Configuration().MinCharSize.value, 50);
    EXPECT_EQ(Reader().Configuration().MaxCharSize.value, 200);
    bool enabled = true;
    int64_t delay = 0;
    uint32_t count = 0;
    Reader().Tracker().GetEventResend(enabled, delay, count);
    EXPECT_EQ(delay, 1000);

    // One mask over the right part: a plate on the left is never read, also after the first
    // frame has loaded the model; two masks mean the whole frame.
    struct Case {
        int masks;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{1, {}}, Case{2, {"HK4725"}}, Case{0, {"HK4725"}}}) {
        SCOPED_TRACE(c.masks);
        detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), true, &frames.cache);
        CData masked;
        CData& list = *masked.AddData(tk::Masks);
        for (int m = 0; m < c.masks; ++m) list.Add(Token{0}, test::VirtualRect(kWidth, 460, 0, 640, 350));
        masked.Add(tk::MaxCharSize, int32_t{64});
        Configure(masked, TrainedModelPath());
        Show(0, "HK 4725");
        Step();
        Show(40, "HK 4725");
        EXPECT_EQ(InView(Step()), c.expected);
    }
}

// A plate driving towards the camera through 30 frames, its characters growing from 40 to 47.25 px,
// or away from it (the same frames backwards); a direction filter raises only plates moving its
// way.
TEST_F(VCALPReaderTest, APlateDrivingThroughGivesOneEventWithItsTextAndDirection) {
    struct Case {
        int32_t filter;
        bool away;
        size_t events;
    };
    for (const Case& c : {Case{0, false, 1}, Case{1, false, 1}, Case{2, false, 0}, Case{0, true, 1},
                          Case{1, true, 0}, Case{2, true, 1}}) {
        SCOPED_TRACE(::testing::Message() << "filter " << c.filter << (c.away ? ", moving away" : ", approaching"));
        receiver.Clear();
        detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), true, &frames.cache);
        CData config;
        config.Add(tk::DirectionFilter, c.filter);
        config.Add(tk::MaxCharSize, int32_t{64});
        Configure(config, TrainedModelPath());
        int64_t lastRead = -1;
        int framesInView = 0;
        const int64_t start = 1'700'000'000'000;
        Show(start - 40);
        Step();  // loads the model
        for (int i = 0; i < 30; ++i) {
            const int64_t t = start + 40 * i;
            const int step = c.away ? 29 - i : i;
            Show(t, "HK 4725", 200 + 2 * step, 200 + step / 2.0, 40 + step * 0.25);
            const CData status = Step();
            const auto texts = InView(status);
            // The tests' small OCR misreads some placements; the track's vote keeps the text.
            if (texts == std::vector<std::string>{"HK4725"}) ++framesInView;
            if (!texts.empty()) {
                lastRead = t;
                // In view with its outline on the characters drawn, and once decided its way.
                const Shown shown = FirstInView(status);
                const double left = 200 + 2 * step, cap = 40 + step * 0.25, baseline = 200 + step / 2.0;
                EXPECT_GT(shown.x, left);
                EXPECT_LT(shown.x, left + lprtest::TextWidth("HK 4725", cap));
                EXPECT_GT(shown.y, baseline - cap);
                EXPECT_LT(shown.y, baseline);
                if (i == 29) {
                    EXPECT_EQ(shown.direction, c.away ? "lmdAway" : "lmdApproach");
                }
            }
        }
        for (int i = 30; i < 60; ++i) {  // the plate has gone
            Show(start + 40 * i);
            EXPECT_LT(Step().Find(tk::PlateData), 0);
        }
        EXPECT_GE(framesInView, 20);
        const std::vector<PlateEvent> events = PlateEvents();
        ASSERT_EQ(events.size(), c.events);
        if (c.events) {
            EXPECT_EQ(events[0].text, "HK4725");
            EXPECT_EQ(events[0].direction, c.away ? "lmdAway" : "lmdApproach");
            EXPECT_GE(events[0].timestamp, start + kFileTimeEpochOffsetMs);
            EXPECT_LE(events[0].timestamp, lastRead + kFileTimeEpochOffsetMs);
        }
    }
}

TEST_F(VCALPReaderTest, TwoPlatesOfOneTextDecidedInOneFrameSendOneEvent) {
    CData config;
    config.Add(tk::MaxCharSize, int32_t{64});
    Configure(config, TrainedModelPath());
    auto showTwo = [&](int64_t t) {
        CLPImage picture;
        lprtest::DrawScene(picture, "HK 4725", 60, 110, 40, kWidth, kHeight);
        const double w = lprtest::TextWidth("HK 4725", 40);
        lprtest::FillRect(picture, 224, 156, static_cast<int32_t>(236 + w + 12), 228, 232);
        lprtest::DrawText(picture, "HK 4725", 236, 212, 40, 24);
        frames.Paint([&](int32_t x, int32_t y) { return picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); });
        frames.Show(t);
    };
    showTwo(0);
    Step();
    showTwo(40);
    ASSERT_EQ(InView(Step()), (std::vector<std::string>{"HK4725", "HK4725"}));
    showTwo(80);
    Step();
    // Both tracks decide in the first frame more than 500 ms after their last reads.
    for (int64_t t = 120; t <= 700; t += 40) {
        Show(t);
        Step();
    }
    ASSERT_EQ(Reader().Tracker().Tracks().size(), 2u);
    EXPECT_TRUE(Reader().Tracker().Tracks()[0].decided && Reader().Tracker().Tracks()[1].decided);
    const std::vector<PlateEvent> events = PlateEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "HK4725");
    EXPECT_EQ(events[0].direction, "lmdUndefined");
    EXPECT_EQ(events[0].timestamp, 80 + kFileTimeEpochOffsetMs);
}

TEST_F(VCALPReaderTest, TheDiagnosticTextIsCutAt1023Characters) {
    Configure(CData(), "/nonexistent/lpr.lprdat");
    for (int i = 0; i < 100; ++i) {
        LineGroup g;
        std::snprintf(g.text, sizeof g.text, "%016d", i);
        Reader().LineGroups().push_back(g);
    }
    Show(0);
    Step();
    // 58 whole texts and their commas fit in the list's 999 characters; the text is then cut.
    std::string list;
    for (int i = 0; i < 58; ++i) list += (i ? "," : "") + std::string(Reader().LineGroups()[i].text);
    const std::string full = "ANPR\n    Process time: 0 ms\n    Linegroups on frame: (" + list + ")\n    Events sent: ()\n";
    ASSERT_GT(full.size(), 1023u);
    EXPECT_EQ(Reader().DiagnosticText(), full.substr(0, 1023));
}

// Seeds of the detector's fuzz program: mode byte, configuration length, the configuration's
// serial form, then steps of 6 bytes (time step, patch x, y, width, stripes, flags). With
// KW_FUZZ_SEEDS_ROOT=<repo> they are written under main/lib/vca/fuzz-corpus/vca_lpreader/; every
// run checks that their configurations read back whole and that a detector takes them.
TEST(VCALPReaderFuzzSeeds, SeedsHoldTheirConfigurations) {
    struct Seed {
        const char* name;
        uint8_t mode;
        CData config;
        std::vector<uint8_t> steps;
    };
    auto serial = [](const CData& config) {
        std::vector<uint8_t> bytes(static_cast<size_t>(CDataSerialSize(config)));
        CDataSerialWrite(config, reinterpret_cast<char*>(bytes.data()));
        return bytes;
    };
    CData sizes;
    sizes.Add(tk::MinCharSize, int32_t{8});
    sizes.Add(tk::MaxCharSize, int32_t{40});
    sizes.Add(tk::DirectionFilter, int32_t{1});
    sizes.Add(tk::EventResendEnabled, true);
    sizes.Add(tk::EventResendDelay, int64_t{500});
    CData masked = sizes;
    CData& list = *masked.AddData(tk::Masks);
    list.Add(Token{0}, test::VirtualRect(160, 0, 0, 80, 120));
    std::vector<Seed> seeds = {
        // Forward in time, a dark-on-bright patch moving right, one reconfiguration.
        {"accepting-stripes", 0, CData(), {40, 40, 60, 80, 0x12, 0x00, 40, 48, 60, 80, 0x12, 0x00, 40, 56, 62, 84, 0x12, 0x02,
                                            40, 64, 64, 84, 0x12, 0x10, 40, 72, 66, 88, 0x12, 0x20}},
        // Drawn plates, then time going back and standing still, a reset and a new detector.
        {"drawn-backwards", 4, sizes, {40, 30, 80, 120, 0x3a, 0x40, 40, 34, 80, 120, 0x3a, 0x41, 0xf0, 38, 80, 120, 0x3a, 0x44,
                                       0, 38, 80, 120, 0x3a, 0x40, 40, 40, 82, 120, 0x3a, 0x88}},
        {"masked-wide", 8, masked, {40, 10, 100, 250, 0x1b, 0x00, 40, 150, 100, 250, 0x1b, 0x20, 40, 200, 30, 60, 0x05, 0x11}},
        {"missing-model", 1, sizes, {40, 40, 60, 80, 0x12, 0x00, 40, 48, 60, 80, 0x12, 0x04}},
        {"cut-model", 2, CData(), {40, 40, 60, 80, 0x12, 0x00, 40, 48, 60, 80, 0x12, 0x00}},
    };
    const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT");
    const std::filesystem::path folder = std::filesystem::path(root ? root : "") / "main/lib/vca/fuzz-corpus/vca_lpreader";
    if (root) std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        const std::vector<uint8_t> config = serial(seed.config);
        ASSERT_LT(config.size(), 65536u);
        std::vector<uint8_t> bytes = {seed.mode, static_cast<uint8_t>(config.size()), static_cast<uint8_t>(config.size() >> 8)};
        bytes.insert(bytes.end(), config.begin(), config.end());
        bytes.insert(bytes.end(), seed.steps.begin(), seed.steps.end());
        ASSERT_EQ(seed.steps.size() % 6, 0u);
        if (root) std::ofstream(folder / seed.name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                          static_cast<std::streamsize>(bytes.size()));
        CData back;
        ASSERT_TRUE(CDataSerialRead(back, reinterpret_cast<const char*>(bytes.data() + 3), static_cast<unsigned>(config.size()), 0));
        EXPECT_EQ(back.Count(), seed.config.Count());
        test::CRecordingReceiver receiver;
        test::CLumaFrames frames(160, 120);
        CAlarmDetectorANPR detector(&receiver, CGuid(), false, &frames.cache);
        EXPECT_TRUE(Succeeded(detector.Configure(back, false)));
    }
}

// The detector as a user gets it: the model installed with the library (here beside the test
// program, where the build puts it), found without configuration, reading frames drawn in fonts
// and layouts the model was not trained on.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VCALPReaderShippedModelTest : public VCALPReaderTest {
protected:
    void SetUp() override {
        if (const char* v = std::getenv(kLPRModelVariable)) savedVariable = v, hadVariable = true;
        ::unsetenv(kLPRModelVariable);
        VCALPReaderTest::SetUp();
    }
    void TearDown() override {
        VCALPReaderTest::TearDown();
        if (hadVariable) ::setenv(kLPRModelVariable, savedVariable.c_str(), 1);
        else ::unsetenv(kLPRModelVariable);
    }
    void ConfigureFoundModel() { Configure(CData(), ""); }
    void ShowPicture(int64_t timeMs, const CLPImage& picture) {
        frames.Paint([&](int32_t x, int32_t y) { return picture.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); });
        frames.Show(timeMs);
    }
    std::vector<std::string> EventTexts() const {
        std::vector<std::string> out;
        for (const PlateEvent& e : PlateEvents()) out.push_back(e.text);
        return out;
    }

    std::string savedVariable;
    bool hadVariable = false;
};

TEST_F(VCALPReaderShippedModelTest, TheInstalledModelIsFoundAndReadsHeldOutPlates) {
    ASSERT_EQ(lprtrain::MissingFontFiles(), "") << "scripts/install-deps installs the fonts";
    // The build puts the shipped model where an install has it, beside the library folder.
    const std::string installed = InstalledLPRModelFile();
    ASSERT_EQ(LocateLPRModelFile(), installed) << "no model where the install puts it";
    ConfigureFoundModel();
    CLPImage picture;
    std::mt19937 first(1);
    lprtrain::SceneOptions none;
    none.width = kWidth, none.height = kHeight, none.plate = false;
    lprtrain::DrawScene(picture, first, none);
    ShowPicture(0, picture);
    Step();  // the first frame loads the model
    ASSERT_TRUE(detector->GetPlateReader().ModelReady());

    // 50 frames of held-out fonts and layouts, each plate shown twice (100 ms apart): the texts
    // the detector's reader reads against the drawn ones, whole and by character. (The texts in
    // view, "PlateData", are those of the tracks: a second read of one plate joins its track.)
    const int kPlates = 50;
    std::vector<std::string> truths;
    int whole = 0;
    size_t chars = 0, charsRight = 0;
    int64_t t = 1000;
    for (int i = 0; i < kPlates; ++i) {
        std::mt19937 rng(500001u + static_cast<uint32_t>(i));
        lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(rng, true, 34, 56, kWidth, kHeight);
        const std::string truth = lprtrain::PlateCharacters(o.text);
        truths.push_back(truth);
        lprtrain::DrawScene(picture, rng, o);
        size_t best = truth.size();
        for (int k = 0; k < 2; ++k, t += 100) {
            ShowPicture(t, picture);
            const std::vector<std::string> inView = InView(Step());
            EXPECT_EQ(inView.empty(), Reader().Plates().empty());
            for (const PlateCandidate& p : Reader().Plates())
                best = std::min(best, lprtrain::EditDistance(p.text, truth));
        }
        whole += best == 0;
        chars += truth.size();
        charsRight += truth.size() - best;
        t += 2000;  // the next plate is another car
    }
    // Events of the last plates come once their tracks are decided.
    lprtrain::DrawScene(picture, first, none);
    for (int k = 0; k < 10; ++k, t += 100) {
        ShowPicture(t, picture);
        Step();
    }
    int rightEvents = 0, otherEvents = 0;
    for (const std::string& text : EventTexts())
        (std::find(truths.begin(), truths.end(), text) != truths.end() ? rightEvents : otherEvents) += 1;
    const double charPct = 100.0 * static_cast<double>(charsRight) / static_cast<double>(chars);
    std::printf("held-out plates through the detector: %d of %d whole, %.1f %% of characters; events: %d right, %d other\n",
                whole, kPlates, charPct, rightEvents, otherEvents);
    // Floors a little under what the shipped model reads here (docs/plate-reader.md has its
    // figures on the benchmark's 1,200 frames).
    EXPECT_GE(whole, 43);
    EXPECT_GE(charPct, 97.5);
    EXPECT_GE(rightEvents, 38);
    EXPECT_LE(otherEvents, 5);
    EXPECT_TRUE(log->Lines().empty());
}

TEST_F(VCALPReaderShippedModelTest, ACutOrBrokenShippedModelLogsThePartsLineAndReadsNothing) {
    const std::string shipped = ReadBytes(InstalledLPRModelFile());
    ASSERT_GT(shipped.size(), 1000u);
    const std::string path = ::testing::TempDir() + "lpr_shipped_" + std::to_string(::getpid()) + ".lprdat";
    // The model with one net whose neuron reads a slot far outside its pool.
    auto breaking = [&](const char* name) {
        HAData tree;
        EXPECT_TRUE(tree.ReadBuffer(shipped.data(), static_cast<int>(shipped.size())));
        CData& root = tree.Tree();
        const int at = root.Find("nets");
        CData* nets = at >= 0 ? root.At(at).value.GetData() : nullptr;
        if (!nets || nets->Find(name) < 0) {
            ADD_FAILURE() << name;
            return std::string();
        }
        CData* net = nets->SetData(nets->KeyForName(name));
        const int32_t words[] = {1, 369, 1, 0, 1, -1, 1000000, 65536};
        CInt8Array bytes;
        for (int32_t w : words)
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<int8_t>(static_cast<uint32_t>(w) >> (8 * b)));
        net->Add(net->KeyForName("netdata"), new CInt8Array(bytes));
        char* p = nullptr;
        int n = 0;
        tree.WriteBuffer(&p, &n);
        std::string out(p, static_cast<size_t>(n));
        delete[] p;
        return out;
    };
    // The file form has no length of its own: a cut file reads as the tree up to the cut, and
    // the model's nets come last, so the cut leaves a net short, which the reader refuses.
    constexpr const char* kUnreadable = "LPR DoInit FAILED: unable to load lpr.lprdat";
    constexpr const char* kRefused = "LPR DoInit FAILED: lpreader_->Init";
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;  // either
    };
    const Case cases[] = {
        {"", {kUnreadable, kRefused}},
        {shipped.substr(0, 16), {kUnreadable, kRefused}},
        {shipped.substr(0, shipped.size() / 2), {kUnreadable, kRefused}},
        {shipped.substr(0, shipped.size() - 1), {kUnreadable, kRefused}},
        {breaking("LPRms10a.net"), {kRefused}},
        // A broken cascade net refuses the model too (a group the model lacks would not).
        {breaking("OCRL1_B6a.net"), {kRefused}},
        {breaking("OCRC0c.net"), {kRefused}},
    };
    CLPImage picture;
    std::mt19937 rng(3);
    lprtrain::SceneOptions o = lprtrain::RandomSceneOptions(rng, true, 40, 40, kWidth, kHeight);
    lprtrain::DrawScene(picture, rng, o);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        ::setenv(kLPRModelVariable, path.c_str(), 1);
        log->Clear();
        receiver.Clear();
        detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), true, &frames.cache);
        ConfigureFoundModel();
        for (int64_t t = 0; t < 1000; t += 100) {
            ShowPicture(t, picture);
            EXPECT_LT(Step().Find(tk::PlateData), 0);
        }
        EXPECT_FALSE(detector->GetPlateReader().ModelReady());
        EXPECT_TRUE(EventTexts().empty());
        const auto lines = log->Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 1);
        EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), lines[0].text), c.lines.end()) << lines[0].text;
    }
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kwlib
